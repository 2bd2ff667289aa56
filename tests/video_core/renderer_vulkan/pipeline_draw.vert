#version 450
// Covers the whole target: one triangle (mode 0), a quad of four corners in
// circular order (mode 1) or three corners of a rectangle (mode 2). Writes x
// as the emulated clip distance, negative on the left half.
layout(push_constant) uniform Push {
    vec4 color;
    uint words[26];
} push;
layout(location = 0) out vec4 clip_distance;

const vec2 triangle[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
const vec2 quad[4] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
const vec2 rect[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));

void main() {
    const uint mode = push.words[0];
    vec2 p = mode == 0u ? triangle[gl_VertexIndex]
           : mode == 1u ? quad[gl_VertexIndex] : rect[gl_VertexIndex];
    gl_Position = vec4(p, 0.5, 1.0);
    clip_distance = vec4(p.x, 0.0, 0.0, 0.0);
}
