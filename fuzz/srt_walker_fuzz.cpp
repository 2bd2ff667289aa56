// The check of resource-table walker code from the pipeline cache over any
// bytes: the first two bytes give the flat buffer's size in dwords (little
// endian), the rest is the code.
#include <cstddef>
#include <cstdint>

#include "shader_recompiler/ir/passes/srt_walker_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const u32 flat_size_dw = data[0] | (u32{data[1]} << 8);
    (void)Shader::IsSrtWalkerCode(data + 2, size - 2, flat_size_dw);
    return 0;
}
