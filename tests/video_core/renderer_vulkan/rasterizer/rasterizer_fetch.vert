#version 450
// The draw tests' vertex stage behind a fetch shader: the position comes from
// the first vertex attribute.
layout(location = 0) in vec4 position;
void main() {
    gl_Position = position;
}
