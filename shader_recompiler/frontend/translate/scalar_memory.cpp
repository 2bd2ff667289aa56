#include "shader_recompiler/frontend/translate/translate.h"

#include "common/assert.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Gcn {

namespace {

// Bits 32-47 of a buffer instruction's flags: the low half of the code offset
// after the instruction (`pc`). Bits 48-63 (the flat-buffer slot) stay 0 until
// resource-table flattening fills them.
constexpr u32 FlagsPcShift = 32;

// The first of `count` scalar registers from `first`: the register
// arithmetic refuses a run past s103 before anything is emitted.
IR::ScalarReg ScalarRun(u32 first, int count) {
    const IR::ScalarReg reg = IR::ScalarReg{0} + static_cast<int>(first);
    static_cast<void>(reg + (count - 1));
    return reg;
}

} // namespace

void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return S_MEMTIME(inst);
    default:
        LogMissingOpcode(inst);
    }
}

// In dwords. An immediate and the literal count dwords; a register holds
// bytes.
IR::U32 Translator::SmrdOffset(const GcnInst& inst) {
    if (inst.control.smrd.imm) {
        return ir.Imm32(static_cast<u32>(inst.control.smrd.offset));
    }
    const InstOperand& offset = inst.src[1];
    switch (offset.field) {
    case OperandField::Literal:
        return ir.Imm32(offset.code);
    case OperandField::Sgpr:
    case OperandField::VccLo:
    case OperandField::VccHi:
    case OperandField::M0:
        return IR::U32{ir.ShiftRightLogical(GetSrc<IR::U32>(offset), ir.Imm32(2u))};
    default:
        // Anything else names no register that can hold an offset.
        UNREACHABLE_MSG("Unexpected scalar memory offset field {}", offset.field);
    }
}

void Translator::S_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    const IR::ScalarReg base = ScalarRun(inst.src[0].code * 2, 2);
    const IR::ScalarReg dst = ScalarRun(inst.dst[0].code, num_dwords);
    const IR::U32 offset = SmrdOffset(inst);
    const IR::Value address = ir.CompositeConstruct(ir.GetScalarReg(base), ir.GetScalarReg(base + 1));
    for (int i = 0; i < num_dwords; ++i) {
        const IR::U32 index{ir.IAdd(offset, ir.Imm32(static_cast<u32>(i)))};
        ir.SetScalarReg(dst + i, ir.ReadConst(address, index));
    }
}

void Translator::S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    const IR::ScalarReg base = ScalarRun(inst.src[0].code * 2, 4);
    const IR::ScalarReg dst = ScalarRun(inst.dst[0].code, num_dwords);
    const IR::U32 offset = SmrdOffset(inst);
    // The guest's 128-bit buffer descriptor.
    const IR::Value resource =
        ir.CompositeConstruct(ir.GetScalarReg(base), ir.GetScalarReg(base + 1),
                              ir.GetScalarReg(base + 2), ir.GetScalarReg(base + 3));
    const u64 pc_flags = u64{pc & 0xFFFFu} << FlagsPcShift;
    for (int i = 0; i < num_dwords; ++i) {
        const IR::U32 index{ir.IAdd(offset, ir.Imm32(static_cast<u32>(i)))};
        const IR::U32 value = ir.ReadConstBuffer(resource, index, IR::BufferInstInfo{});
        IR::Inst* const read = value.Inst();
        read->SetFlags(read->Flags() | pc_flags);
        ir.SetScalarReg(dst + i, value);
    }
}

void Translator::S_MEMTIME(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir.Memtime());
}

} // namespace Shader::Gcn
