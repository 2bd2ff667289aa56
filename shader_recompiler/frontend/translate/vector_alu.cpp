#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

// Vector ALU instructions. No handler of this family exists yet: every opcode
// takes the missing-opcode path.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
