#version 450
// The stand-in module of every vertex-stage compile in the pipeline cache tests.
layout(location = 0) in vec4 position;
void main() {
    gl_Position = position;
}
