#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

/// Component `index` of the address of buffer instruction `inst` (argument
/// 1, which must be a CompositeConstructU32x3 of index, offset and scalar offset).
U32 GetBufferAddressComponent(const Inst* inst, u32 index);

} // namespace Shader::IR
