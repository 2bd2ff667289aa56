#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::IR {
class Inst;
}

namespace Shader::Backend::SPIRV {

// Emits one IR instruction into the open block of `ctx` and stores its
// result Id in the instruction's definition slot.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

} // namespace Shader::Backend::SPIRV
