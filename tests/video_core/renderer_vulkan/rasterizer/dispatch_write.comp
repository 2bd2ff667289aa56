#version 450
// The stand-in module of a program that writes both of its buffers: word i of
// the first becomes 0xA0000000 | i, of the second 0xB0000000 | i.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) buffer First {
    uint first[];
};
layout(set = 0, binding = 1, std430) buffer Second {
    uint second[];
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < first.length()) {
        first[i] = 0xA0000000u | i;
    }
    if (i < second.length()) {
        second[i] = 0xB0000000u | i;
    }
}
