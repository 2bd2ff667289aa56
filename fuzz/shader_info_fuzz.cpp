// Shader::Info records from the pipeline cache over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "shader_recompiler/records/info.h"

namespace {

const unsigned char* RegisterWalker(const unsigned char* code, unsigned long long size, u32) {
    static unsigned char copy[1 << 16];
    // The record's own bound keeps the walker code small; copy what fits.
    for (unsigned long long i = 0; i < size && i < sizeof copy; ++i) copy[i] = code[i];
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const u8> in(data, size);
    std::size_t offset = 0;
    // Records follow each other in a cache file: read as many as there are.
    for (int i = 0; i < 8; ++i) {
        Shader::Info info{};
        if (!info.Deserialize(in, offset, RegisterWalker)) break;
    }
    return 0;
}
