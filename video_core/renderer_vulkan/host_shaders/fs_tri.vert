#version 450

// One triangle that covers the viewport, from the vertex index alone:
// vertices 0, 1, 2 land at (-1, -1), (3, -1), (-1, 3), and uv runs 0 to 1
// across the visible part.
layout(location = 0) out vec2 uv;

void main() {
    vec2 pos = vec2(float((gl_VertexIndex & 1) << 2), float((gl_VertexIndex & 2) << 1));
    gl_Position = vec4(pos - vec2(1.0, 1.0), 0.0, 1.0);
    uv = pos * 0.5;
}
