/*
 * Rewrites class tests, masked bit counts and bit field extracts from the packed ancillary input
 * into simpler IR, block by block. The first two are finished on the spot. An ancillary extract is
 * replaced by the attribute its bits stand for, while the packed read is only listed, and its
 * remaining uses are dealt with after the last block. Class masks and ancillary bit ranges that
 * have no lowering end in UNREACHABLE.
 */
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// Operations that mirror GCN hardware with no direct SPIR-V counterpart.
namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::U32;
using IR::Value;

// Class-test mask bits.
constexpr u32 CLASS_NAN = 0x3;
constexpr u32 CLASS_INFINITY = (1u << 2) | (1u << 9);
constexpr u32 CLASS_FINITE = 0x1F8;

void LowerClassTest(IREmitter& ir, Inst& inst) {
    const Value mask_value = inst.Arg(1);
    ASSERT_MSG(mask_value.IsImmediate(), "Unable to resolve compare operation");
    const u32 mask = mask_value.U32();
    // Each test asks for all bits of its group: 0x204 covers both infinity bits, while 0x4 alone
    // matches no group and ends in UNREACHABLE.
    if ((mask & CLASS_NAN) == CLASS_NAN) {
        inst.ReplaceOpcode(Opcode::FPIsNan32);
    } else if ((mask & CLASS_INFINITY) == CLASS_INFINITY) {
        inst.ReplaceOpcode(Opcode::FPIsInf32);
    } else if ((mask & CLASS_FINITE) == CLASS_FINITE) {
        const IR::F32 x{inst.Arg(0)};
        // Finite is expressed as neither NaN nor infinite.
        inst.ReplaceUsesWith(ir.LogicalNot(ir.LogicalOr(ir.FPIsNan(x), ir.FPIsInf(x))));
    } else {
        UNREACHABLE();
    }
}

void LowerMaskedBitCount(IREmitter& ir, Inst& inst) {
    const U32 value{inst.Arg(0)};
    const U32 base{inst.Arg(1)};
    const u32 component = inst.Arg(2).U1() ? 1 : 0;
    // The mask has a bit set for each invocation below the current one. For invocation 5 it is
    // 0b11111, so a value of 0b101101 leaves 0b01101 and the result is base + 3. Component 1
    // covers invocations 32 to 63.
    const U32 lt_mask = ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, component);
    inst.ReplaceUsesWith(ir.IAdd(ir.BitCount(ir.BitwiseAnd(value, lt_mask)), base));
}

bool IsAncillaryRead(const Value& value) {
    const Inst* const producer = value.TryInstRecursive();
    return producer != nullptr && producer->GetOpcode() == Opcode::GetAttributeU32 &&
           producer->Arg(0).Attribute() == IR::Attribute::PackedAncillary;
}

/// One field of the packed ancillary input, from the attribute it holds.
Value AncillaryField(IREmitter& ir, u32 offset, u32 count) {
    const auto field = [&](IR::Attribute attribute, u32 start, u32 width) -> Value {
        const U32 source = ir.GetAttributeU32(attribute, 0);
        // The attribute holds the field already shifted down. Offset 8 with 4 bits is the whole
        // sample index; offset 9 with 2 bits becomes an extract at bit 1.
        if (offset == start && count == width) {
            return source;
        }
        return ir.BitFieldExtract(source, ir.Imm32(offset - start), ir.Imm32(count));
    };
    if (offset >= 8 && offset + count <= 12) {
        return field(IR::Attribute::SampleIndex, 8, 4);
    }
    if (offset >= 16 && offset + count <= 27) {
        return field(IR::Attribute::RenderTargetIndex, 16, 11);
    }
    UNREACHABLE_MSG("Unhandled bitfield extract from ancillary VGPR offset={}, bits={}", offset,
                    count);
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    // Ancillary reads whose extracts have been lowered; their other uses
    // become 0 once every extract of them is done.
    std::vector<Inst*> ancillary_reads;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            IREmitter ir{*block, it};
            switch (inst.GetOpcode()) {
            case Opcode::FPCmpClass32:
                LowerClassTest(ir, inst);
                break;
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(ir, inst);
                break;
            case Opcode::BitFieldUExtract: {
                if (!IsAncillaryRead(inst.Arg(0)) || !inst.Arg(1).IsImmediate() ||
                    !inst.Arg(2).IsImmediate()) {
                    break;
                }
                Inst* const read = inst.Arg(0).TryInstRecursive();
                inst.ReplaceUsesWith(AncillaryField(ir, inst.Arg(1).U32(), inst.Arg(2).U32()));
                // Zeroing the read now would hide it from IsAncillaryRead in the extracts still to
                // come.
                ancillary_reads.push_back(read);
                break;
            }
            default:
                break;
            }
        }
    }
    for (Inst* const read : ancillary_reads) {
        // A read is listed once per lowered extract, so it can turn up again after it has become
        // Void.
        if (read->GetOpcode() != Opcode::Void) {
            read->ReplaceUsesWith(Value{0u});
        }
    }
}

} // namespace Shader::Optimization
