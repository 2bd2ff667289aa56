#version 450
// Hands a position and one a_value to the next stage, at the location the
// auxiliary shaders read (the emulated clip distances' v_value, or the first
// forwarded fragment input).
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 a_value;
layout(location = 0) out vec4 v_value;

void main() {
    gl_Position = position;
    v_value = a_value;
}
