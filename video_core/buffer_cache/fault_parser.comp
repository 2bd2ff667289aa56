#version 450
// Lists the set bits of the fault buffer (one bit per page) into a slot:
// word 0 the count, then one 64-bit page number per entry (low word, high
// word). A slot holds 1023 pages; bits that do not fit stay set for the next
// scan, and only the bits listed are cleared.

layout(local_size_x = 64) in;

layout(std430, binding = 0) buffer FaultBuffer {
    uint fault_words[];
};

layout(std430, binding = 1) buffer Slot {
    uint count;
    uint count_high;
    uvec2 pages[];
};

const uint MaxPages = 1023;

void main() {
    const uint index = gl_GlobalInvocationID.x;
    if (index >= fault_words.length()) {
        return;
    }
    uint word = fault_words[index];
    uint listed = 0;
    while (word != 0) {
        const uint bit = findLSB(word);
        word &= word - 1;
        // Take a place only while one is free, so the count never passes it.
        uint place = count;
        while (place < MaxPages) {
            const uint seen = atomicCompSwap(count, place, place + 1);
            if (seen == place) {
                break;
            }
            place = seen;
        }
        if (place >= MaxPages) {
            break;
        }
        pages[place] = uvec2(index * 32 + bit, 0);
        listed |= 1u << bit;
    }
    if (listed != 0) {
        atomicAnd(fault_words[index], ~listed);
    }
}
