#version 450

// Fills a multisampled RGBA8 image with a value that differs per texel and
// per sample, the one the test computes on the CPU.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(binding = 0, rgba8) uniform writeonly image2DMS image;

void main() {
    const uvec3 id = gl_GlobalInvocationID;
    const uint value = id.x * 16u + id.y * 4u + id.z;
    imageStore(image, ivec2(id.xy), int(id.z),
               vec4(uvec4(value, value + 64u, value + 128u, 255u - value)) / 255.0);
}
