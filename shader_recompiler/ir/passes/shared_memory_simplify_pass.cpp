/*
 * Rebuilds 16-bit and, where possible, 64-bit shared accesses of compute programs from 32-bit
 * ones. Each matching instruction is expanded in place: the new instructions go in front of it,
 * then its uses are redirected or it is invalidated. A program without 64-bit shared atomics is
 * left with one access width, so a later SharedMemoryToStoragePass has no mixed widths to resolve.
 * In the opposite order, this pass would find no workgroup accesses left to narrow.
 */
#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/passes/shared_memory_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"

// Without explicit workgroup layouts the host declares shared memory once, as
// 32-bit words: narrower and wider accesses are rebuilt from word accesses.
namespace Shader::Optimization {

namespace {

using IR::Opcode;

// The word holding byte address `address`, and the bit offset of its 16-bit half.
IR::U32 WordAddress(IR::IREmitter& ir, const IR::U32& address) {
    // Clears the two low bits: byte address 6 lies in the word at 4.
    return ir.BitwiseAnd(address, ir.Imm32(~3u));
}

IR::U32 HalfShift(IR::IREmitter& ir, const IR::U32& address) {
    // Bit 1 of the address selects the half: address 6 gives 2 * 8 = 16, address 4 gives 0.
    return ir.IMul(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(8u));
}

} // namespace

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.stage != HwStage::Compute ||
        profile.supports_workgroup_explicit_memory_layout) {
        return;
    }
    // A 64-bit atomic cannot be split into two word atomics without losing its atomicity. Once one
    // occurs the wide view has to exist anyway, so 64-bit loads and writes keep their form as
    // well.
    const bool keep_64 =
        (CalculateSpecialSharedAtomicTypes(program) & IR::Type::U64) != IR::Type::Void;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            // The iterator moves on before the rewrite, so it does not depend on the replaced
            // instruction, and the instructions emitted before that one are not visited.
            IR::Inst& inst = *it++;
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::LoadSharedU16 && op != Opcode::WriteSharedU16 &&
                (keep_64 || (op != Opcode::LoadSharedU64 && op != Opcode::WriteSharedU64))) {
                continue;
            }
            // GDS accesses share these opcodes but do not touch workgroup memory, so its layout
            // does not concern them.
            if (IsGdsAccess(inst)) {
                continue;
            }
            IR::IREmitter ir{inst};
            const IR::U32 address{inst.Arg(0)};
            switch (op) {
            case Opcode::LoadSharedU16: {
                const IR::U32 word{ir.LoadShared(32, false, WordAddress(ir, address))};
                const IR::U32 half =
                    ir.BitFieldExtract(word, HalfShift(ir, address), ir.Imm32(16u), false);
                inst.ReplaceUsesWith(ir.UConvert(16, half));
                break;
            }
            case Opcode::WriteSharedU16: {
                // Two atomics rather than a read-modify-write: a neighbour lane
                // writing the other half of the same word in the same
                // instruction must not be overwritten.
                const IR::U32 word = WordAddress(ir, address);
                const IR::U32 shift = HalfShift(ir, address);
                // Zero extension leaves the upper 16 bits clear, so the OR below cannot set bits
                // in the neighbouring half.
                const IR::U32 value{ir.UConvert(32, IR::U16{inst.Arg(1)})};
                // For address 6 the shift is 16 and the mask 0x0000FFFF: the AND clears the upper
                // half, then the OR fills it. The AND must come first, or it would erase the new
                // value.
                const IR::U32 mask{ir.BitwiseNot(ir.ShiftLeftLogical(ir.Imm32(0xFFFFu), shift))};
                (void)ir.SharedAtomicAnd(word, mask, false);
                (void)ir.SharedAtomicOr(word, ir.ShiftLeftLogical(value, shift), false);
                inst.Invalidate();
                break;
            }
            case Opcode::LoadSharedU64: {
                // The low word sits at the lower address, matching the write case below. Both
                // halves must keep the same order, or values would come back with their words
                // swapped.
                const IR::U32 high_address = ir.IAdd(address, ir.Imm32(4u));
                const IR::Value low = ir.LoadShared(32, false, address);
                const IR::Value high = ir.LoadShared(32, false, high_address);
                inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
                break;
            }
            // The opcode filter above lets only WriteSharedU64 get this far.
            default: {
                const IR::Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
                ir.WriteShared(32, ir.CompositeExtract(halves, 0), address);
                ir.WriteShared(32, ir.CompositeExtract(halves, 1),
                               ir.IAdd(address, ir.Imm32(4u)));
                inst.Invalidate();
                break;
            }
            }
        }
    }
}

} // namespace Shader::Optimization
