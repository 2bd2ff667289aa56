#version 450
// Writes the interpolated a_value as the colour.
layout(location = 0) in vec4 v_value;
layout(location = 0) out vec4 color;

void main() {
    color = v_value;
}
