#pragma once

#include <span>

#include "common/types.h"
#include "shader_recompiler/records/copy_shader_data.h"

namespace Shader {

// The ring layout a geometry stage's copy shader reads: which ring dword
// becomes which exported attribute component. Fatal for an empty span, code
// that does not start with the copy shader's S_MOV_B32 of VCC_HI, or ring
// offsets it cannot follow.
CopyShaderData ParseCopyShader(std::span<const u32> code);

} // namespace Shader
