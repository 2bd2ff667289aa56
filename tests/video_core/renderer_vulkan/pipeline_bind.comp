#version 450
// Copies its push constants, its input buffer and one texel of its sampled
// image into the output buffer. Bindings in the pipelines' order: buffers,
// images, samplers.
layout(local_size_x = 1) in;
layout(push_constant) uniform Push {
    uint words[30];
} push;
layout(set = 0, binding = 0) buffer Out {
    uint data[];
} out_buf;
layout(set = 0, binding = 1) readonly buffer In {
    uint data[4];
} in_buf;
layout(set = 0, binding = 2) uniform texture2D tex;
layout(set = 0, binding = 3) uniform sampler samp;

void main() {
    for (int i = 0; i < 30; ++i) {
        out_buf.data[i] = push.words[i];
    }
    for (int i = 0; i < 4; ++i) {
        out_buf.data[30 + i] = in_buf.data[i];
    }
    out_buf.data[34] = packUnorm4x8(textureLod(sampler2D(tex, samp), vec2(0.5), 0.0));
}
