#version 450
// The stand-in module of every compute program the dispatch tests build: it
// declares no resources, so it fits any layout, and does nothing.
layout(local_size_x = 64) in;

void main() {}
