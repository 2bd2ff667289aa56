#version 460
#extension GL_EXT_buffer_reference : require

// Reads words through one device address and writes 2x+1 through another.
layout(local_size_x = 64) in;
layout(buffer_reference, std430) buffer Words {
    uint words[];
};
layout(push_constant) uniform Push {
    Words source;
    Words destination;
    uint count;
};

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < count) {
        destination.words[i] = source.words[i] * 2u + 1u;
    }
}
