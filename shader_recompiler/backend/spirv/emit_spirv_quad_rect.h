#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : u32 {
    RectListTCS = 0,   // three rectangle corners -> the four of a quad patch
    QuadListTCS = 1,   // four quad vertices -> a quad patch
    PassthroughTES = 2, // the patch corners unchanged
};

// The tessellation stage that draws the guest's rect and quad lists as quad
// patches with all levels 1. Forwards the attributes the fragment stage
// interpolates (`fs_info`'s inputs, except non-flat ones that take a default).
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info);

} // namespace Shader::Backend::SPIRV
