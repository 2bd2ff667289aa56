#version 450
// The draw tests' pixel stage: one opaque colour.
layout(location = 0) out vec4 color;
void main() {
    color = vec4(1.0, 0.0, 0.0, 1.0);
}
