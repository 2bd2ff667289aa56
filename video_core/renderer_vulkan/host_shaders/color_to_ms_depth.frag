#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Writes a colour image into a multisampled depth image: sample i takes
// component i of the texel (red, green, blue, alpha for samples 0-3). Runs
// once per sample because it reads the sample index.
layout(binding = 0) uniform texture2D color;
layout(location = 0) in vec2 uv;

void main() {
    const ivec2 coord = ivec2(uv * vec2(textureSize(color, 0)));
    gl_FragDepth = texelFetch(color, coord, 0)[gl_SampleID];
}
