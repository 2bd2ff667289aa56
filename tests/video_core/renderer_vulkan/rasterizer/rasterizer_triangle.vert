#version 450
// The draw tests' vertex stage: one triangle over the lower-left half of the
// target, no vertex input.
const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0));
void main() {
    gl_Position = vec4(corners[gl_VertexIndex % 3], 0.5, 1.0);
}
