#pragma once

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

// Where a constant read's value sits in the flat user-data buffer (its slot,
// a dword index; 0 means not flattened) and whether a ReadConstBuffer supplies
// a resource descriptor dword. ReadConst keeps its slot in flags bits [15:0];
// ReadConstBuffer keeps the source mark in bit 24 and the slot in [63:48].

inline constexpr u64 SharpSourceBit = u64{1} << 24;
inline constexpr u32 ReadConstBufferSlotShift = 48;

[[nodiscard]] inline u16 GetFlatbufOffset(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u16>(inst.Flags());
    case Opcode::ReadConstBuffer:
        return static_cast<u16>(inst.Flags() >> ReadConstBufferSlotShift);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

inline void SetFlatbufOffset(Inst& inst, u16 slot) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        inst.SetFlags((inst.Flags() & ~u64{0xFFFF}) | slot);
        break;
    case Opcode::ReadConstBuffer:
        inst.SetFlags((inst.Flags() & ~(u64{0xFFFF} << ReadConstBufferSlotShift)) |
                      (u64{slot} << ReadConstBufferSlotShift));
        break;
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

[[nodiscard]] inline bool IsSharpSource(const Inst& inst) {
    return inst.GetOpcode() == Opcode::ReadConstBuffer && (inst.Flags() & SharpSourceBit) != 0;
}

inline void MarkSharpSource(Inst& inst) {
    inst.SetFlags(inst.Flags() | SharpSourceBit);
}

} // namespace Shader::IR
