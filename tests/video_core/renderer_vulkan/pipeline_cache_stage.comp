#version 450
// The stand-in module of every compute compile in the pipeline cache tests.
layout(local_size_x = 64) in;
void main() {
}
