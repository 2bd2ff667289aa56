#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Reads every sample of a multisampled image into a buffer: invocation
// (x, y, s) writes texel (x, y) sample s at index (y * width + x) * samples + s.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(binding = 0) uniform texture2DMS image;
layout(std430, binding = 1) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    const ivec3 id = ivec3(gl_GlobalInvocationID);
    const int width = textureSize(image).x;
    const int samples = int(gl_NumWorkGroups.z);
    texels[(id.y * width + id.x) * samples + id.z] = texelFetch(image, id.xy, id.z);
}
