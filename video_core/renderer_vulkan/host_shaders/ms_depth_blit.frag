#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Copies sample i of a multisampled depth image to sample i of the target;
// reading the sample index makes the shader run once per sample, and a
// single-sample target reads sample 0. A source with fewer samples than the
// target gives its last sample to the rest. A depth target takes the value;
// a colour target, viewed as unsigned integers of the depth's width, takes
// the depth's bits, as a copy through a buffer would give them.
layout(binding = 0) uniform texture2DMS depth;

#ifndef DEPTH_TARGET
layout(location = 0) out uint out_bits;
#endif

void main() {
    const int sample_index = min(gl_SampleID, textureSamples(depth) - 1);
    const float value = texelFetch(depth, ivec2(gl_FragCoord.xy), sample_index).r;
#if defined(DEPTH_TARGET)
    gl_FragDepth = value;
#elif defined(UNORM16)
    out_bits = uint(round(value * 65535.0));
#else
    out_bits = floatBitsToUint(value);
#endif
}
