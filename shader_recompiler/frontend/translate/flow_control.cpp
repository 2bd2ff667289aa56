#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

// Program-control instructions. Branches emit nothing: the control-flow
// graph carries them.
void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        S_GETPC_B64(inst);
        break;
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
        break;
    default:
        LogMissingOpcode(inst);
    }
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    // `pc` is already the offset after this instruction; the high word of a
    // code address is always 0 here.
    const IR::ScalarReg dst{inst.dst[0].code};
    ir.SetScalarReg(dst, ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(dst + 1, ir.Imm32(0u));
}

} // namespace Shader::Gcn
