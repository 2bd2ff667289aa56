/*
 * Reads one address component by resolving the address argument to its instruction and asserting
 * its opcode before indexing it.
 */
#include "shader_recompiler/ir/operand_helper.h"

#include "common/assert.h"

namespace Shader::IR {

U32 GetBufferAddressComponent(const Inst* inst, u32 index) {
    const Inst* const address = inst->Arg(1).TryInstRecursive();
    ASSERT(address != nullptr && address->GetOpcode() == Opcode::CompositeConstructU32x3);
    return U32{address->Arg(index)};
}

} // namespace Shader::IR
