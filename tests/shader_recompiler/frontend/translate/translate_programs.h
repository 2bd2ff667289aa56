#pragma once

#include <array>

#include "common/types.h"

// The test programs of translate_programs.inc, one std::array of dwords each.
namespace Shader::Gcn::Test::Programs {

#define GCN_PROGRAM(name, ...) inline constexpr auto name = std::to_array<u32>({__VA_ARGS__});
#include "tests/shader_recompiler/frontend/translate/translate_programs.inc"
#undef GCN_PROGRAM

} // namespace Shader::Gcn::Test::Programs
