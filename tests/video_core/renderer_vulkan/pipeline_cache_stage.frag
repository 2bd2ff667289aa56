#version 450
// The stand-in module of every pixel-stage compile in the pipeline cache tests.
layout(location = 0) out vec4 color;
void main() {
    color = vec4(1.0);
}
