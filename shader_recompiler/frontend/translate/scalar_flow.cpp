#include "shader_recompiler/frontend/translate/translate.h"

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Gcn {

// Program-control instructions. Branches emit nothing: the control-flow
// graph carries them.
void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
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
        return;
    case Opcode::S_BARRIER:
        return S_BARRIER();
    case Opcode::S_SETPRIO:
        LOG_WARNING(Render_Vulkan, "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING(Render_Vulkan, "S_TRAP instruction!");
        return;
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    default:
        UNREACHABLE_MSG("Unhandled flow-control instruction {}", inst.opcode);
    }
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    // `pc` is already the offset after this instruction; the high word of a
    // code address is always 0 here.
    const IR::ScalarReg dst{inst.dst[0].code};
    ir.SetScalarReg(dst, ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(dst + 1, ir.Imm32(0u));
}

// The immediate's bits 0-3 are the message, bits 4-5 its operation; the
// geometry stream bits are not read.
void Translator::S_SENDMSG(const GcnInst& inst) {
    constexpr u32 MsgGs = 2;
    constexpr u32 MsgGsDone = 3;
    constexpr u32 GsOpNop = 0;
    constexpr u32 GsOpCut = 1;
    constexpr u32 GsOpEmit = 2;
    constexpr u32 GsOpEmitCut = 3;
    const u32 simm = static_cast<u32>(inst.control.sopp.simm);
    const u32 message = simm & 0xF;
    const u32 operation = (simm >> 4) & 0x3;
    switch (message) {
    case MsgGs:
        switch (operation) {
        case GsOpNop:
            return;
        case GsOpCut:
            return ir.EmitPrimitive();
        case GsOpEmit:
            return ir.EmitVertex();
        case GsOpEmitCut:
            ir.EmitVertex();
            return ir.EmitPrimitive();
        }
        break;
    case MsgGsDone:
        return;
    default:
        UNREACHABLE_MSG("Unhandled message {:#x}", simm);
    }
}

void Translator::S_BARRIER() {
    ir.Barrier();
}

} // namespace Shader::Gcn
