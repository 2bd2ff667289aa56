#version 450
// The stand-in module of a program that writes its three buffers: word i of
// buffer b becomes 0xA0000000 + (b << 24) | i.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) buffer First {
    uint first[];
};
layout(set = 0, binding = 1, std430) buffer Second {
    uint second[];
};
layout(set = 0, binding = 2, std430) buffer Third {
    uint third[];
};

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < first.length()) {
        first[i] = 0xA0000000u | i;
    }
    if (i < second.length()) {
        second[i] = 0xA1000000u | i;
    }
    if (i < third.length()) {
        third[i] = 0xA2000000u | i;
    }
}
