// Shader::Info records from the pipeline cache over any bytes, their walker
// code through the check of stored walkers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "shader_recompiler/ir/passes/srt_walker_check.h"
#include "shader_recompiler/records/info.h"

namespace {

// As the system's registrar does: walker code the check refuses is a miss.
const unsigned char* RegisterWalker(const unsigned char* code, unsigned long long size,
                                    u32 flat_size_dw) {
    if (!Shader::IsSrtWalkerCode(code, static_cast<std::size_t>(size), flat_size_dw)) {
        return nullptr;
    }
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
