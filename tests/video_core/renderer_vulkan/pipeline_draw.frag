#version 450
// The colour of the push constants' first four words.
layout(push_constant) uniform Push {
    vec4 color;
} push;
layout(location = 0) out vec4 frag_color;

void main() {
    frag_color = push.color;
}
