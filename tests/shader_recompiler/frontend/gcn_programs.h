#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/decoder/decode.h"

// The test programs of gcn_programs.inc, one std::array of dwords each.
namespace Shader::Gcn::Test::Programs {

#define GCN_PROGRAM(name, ...) inline constexpr auto name = std::to_array<u32>({__VA_ARGS__});
#include "tests/shader_recompiler/frontend/gcn_programs.inc"
#undef GCN_PROGRAM

} // namespace Shader::Gcn::Test::Programs

namespace Shader::Gcn::Test {

// Every instruction of `code`, in order.
inline std::vector<GcnInst> DecodeAll(std::span<const u32> code) {
    GcnCodeSlice slice{code};
    GcnDecodeContext context;
    std::vector<GcnInst> insts;
    while (!slice.atEnd()) {
        context.DecodeInstruction(slice, insts.emplace_back());
    }
    return insts;
}

} // namespace Shader::Gcn::Test
