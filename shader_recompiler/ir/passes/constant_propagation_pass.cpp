/*
 * Visits the blocks from last to first and the instructions of each block front to back, and hands
 * each instruction to the fold for its opcode. A fold points the uses at a simpler value, rewrites
 * the instruction in place, or leaves it alone. Since users further down the block then see the
 * new operand, a chain of constants collapses in a single walk. No state is kept besides the
 * instructions and their use lists. Folded instructions turn Void, and the walk unlinks them once
 * nothing uses them.
 */
#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// Folds instructions whose result the immediates decide, removes identities
// and inverse pairs, and puts the immediate of a commutative operation second
// so that chains of them reassociate. A folded instruction leaves its block.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Reads an immediate as the C++ type T, which has to match the type the value holds. A T other
// than bool, u32, u64 or f32 stops the build at the static_assert.
template <typename T>
T Imm(const Value& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value.U1();
    } else if constexpr (std::is_same_v<T, u32>) {
        return value.U32();
    } else if constexpr (std::is_same_v<T, u64>) {
        return value.U64();
    } else {
        static_assert(std::is_same_v<T, f32>);
        return value.F32();
    }
}

// Args and Indices expand in step: for two u32 arguments this calls func(Imm<u32>(Arg(0)),
// Imm<u32>(Arg(1))). The return type of func picks the type of the new immediate, so a fold with a
// U1 result needs a func that returns bool.
template <typename... Args, typename Func, size_t... Indices>
Value Apply(const Inst& inst, Func&& func, std::index_sequence<Indices...>) {
    return Value{func(Imm<Args>(inst.Arg(Indices))...)};
}

/// Replaces the instruction with func(immediates) when every argument is one.
template <typename... Args, typename Func>
bool FoldWhenAllImmediates(Inst& inst, Func&& func) {
    // Imm can only read immediates, so a single operand known only at run time keeps the whole
    // instruction.
    if (!inst.AreAllArgsImmediates()) {
        return false;
    }
    inst.ReplaceUsesWith(Apply<Args...>(inst, func, std::index_sequence_for<Args...>{}));
    return true;
}

/// The instruction behind `value` when it has opcode `op`.
Inst* InstOf(const Value& value, Opcode op) {
    // An immediate has no instruction behind it and gives null here, so callers can pass any
    // argument without testing it first.
    Inst* const inst = value.TryInstRecursive();
    return inst != nullptr && inst->GetOpcode() == op ? inst : nullptr;
}

// Shifting a u32 by 32 is undefined in C++, hence the separate case for a full mask. Mask32(5) is
// 31.
constexpr u32 Mask32(u32 count) {
    return count >= 32 ? ~0u : (1u << count) - 1;
}

/// IAdd32, IMul32, LogicalAnd and LogicalOr: the immediate goes second, and
/// op(op(x, c2), c1) becomes op(x, c1 op c2).
template <typename T, typename Func>
void FoldCommutative(Inst& inst, Func&& func) {
    // Copies, because the swap below overwrites argument 0 before it stores the old value in
    // argument 1.
    const Value a = inst.Arg(0);
    const Value b = inst.Arg(1);
    if (a.IsImmediate() && b.IsImmediate()) {
        inst.ReplaceUsesWith(Value{func(Imm<T>(a), Imm<T>(b))});
        return;
    }
    const Opcode op = inst.GetOpcode();
    if (a.IsImmediate()) {
        // With 3 + (x + 4), `inner` is x + 4 and this instruction becomes x + 7. Only the inner
        // argument 1 is tested, as an inner instruction visited earlier already has its immediate
        // there. `inner` itself stays unchanged for its other users.
        Inst* const inner = InstOf(b, op);
        if (inner != nullptr && inner->Arg(1).IsImmediate()) {
            inst.SetArg(0, inner->Arg(0));
            inst.SetArg(1, Value{func(Imm<T>(a), Imm<T>(inner->Arg(1)))});
        } else {
            inst.SetArg(0, b);
            inst.SetArg(1, a);
        }
    } else if (b.IsImmediate()) {
        Inst* const inner = InstOf(a, op);
        // The immediate is already second. (x + 4) + 3 becomes x + 7, and without a matching inner
        // instruction nothing changes.
        if (inner != nullptr && inner->Arg(1).IsImmediate()) {
            inst.SetArg(0, inner->Arg(0));
            inst.SetArg(1, Value{func(Imm<T>(inner->Arg(1)), Imm<T>(b))});
        }
    }
}

void FoldAdd(Inst& inst) {
    // Unsigned addition wraps like the 32-bit instruction, so regrouping the constants cannot
    // change the result.
    FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a + b; });
    // The opcode is tested again because FoldCommutative may have replaced the instruction
    // already. The zero can also come from regrouping: (x + 3) + 0xFFFFFFFD first becomes x + 0,
    // then x.
    if (inst.GetOpcode() == Opcode::IAdd32 && inst.Arg(1).IsImmediate() &&
        inst.Arg(1).U32() == 0) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

void FoldMul(Inst& inst) {
    FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a * b; });
    // Past this point the instruction is still a multiplication with its one immediate second,
    // where FoldCommutative puts it.
    if (inst.GetOpcode() != Opcode::IMul32 || !inst.Arg(1).IsImmediate()) {
        return;
    }
    // The product of two constants may wrap to zero: (x * 0x10000) * 0x10000 becomes x * 0 and
    // then 0, whatever x is.
    if (inst.Arg(1).U32() == 0) {
        inst.ReplaceUsesWith(Value{0u});
    } else if (inst.Arg(1).U32() == 1) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

void FoldLogicalAnd(Inst& inst) {
    FoldCommutative<bool>(inst, [](bool a, bool b) { return a && b; });
    if (inst.GetOpcode() == Opcode::LogicalAnd && inst.Arg(1).IsImmediate()) {
        // A true operand leaves the other one to decide, and a false one settles the result
        // without it.
        inst.ReplaceUsesWith(inst.Arg(1).U1() ? inst.Arg(0) : Value{false});
    }
}

void FoldLogicalOr(Inst& inst) {
    FoldCommutative<bool>(inst, [](bool a, bool b) { return a || b; });
    if (inst.GetOpcode() == Opcode::LogicalOr && inst.Arg(1).IsImmediate()) {
        // The mirror of the logical and: true settles the result, false passes the other operand
        // through.
        inst.ReplaceUsesWith(inst.Arg(1).U1() ? Value{true} : inst.Arg(0));
    }
}

void FoldLogicalNot(Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(Value{!value.U1()});
    } else if (Inst* const inner = InstOf(value, Opcode::LogicalNot)) {
        // Two negations cancel. The inner one stays in place, as it may have other users.
        inst.ReplaceUsesWith(inner->Arg(0));
    }
}

void FoldSelect(Inst& inst) {
    const Value cond = inst.Arg(0);
    if (cond.IsImmediate()) {
        // Only the chosen side is passed on, so neither side has to be an immediate.
        inst.ReplaceUsesWith(cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // select(c, true, false) is c itself. The opposite order, select(c, false, true), is kept as
    // it is.
    if (inst.GetOpcode() == Opcode::SelectU1 && inst.Arg(1).IsImmediate() &&
        inst.Arg(2).IsImmediate() && inst.Arg(1).U1() && !inst.Arg(2).U1()) {
        inst.ReplaceUsesWith(cond);
    }
}

/// An operation applied to its inverse's result gives the inverse's argument.
void FoldInverseFunc(Inst& inst, Opcode inverse) {
    // Callers pass the opcode that undoes `inst`: for PackUint2x32(UnpackUint2x32(x)) the uses
    // move to x and skip both instructions.
    if (Inst* const inner = InstOf(inst.Arg(0), inverse)) {
        inst.ReplaceUsesWith(inner->Arg(0));
    }
}

template <typename Dest, typename Source>
void FoldBitCast(Inst& inst, Opcode reverse) {
    const Value value = inst.Arg(0);
    if (value.IsImmediate()) {
        // The bits are kept and only the type changes: 1.0f read as u32 gives 0x3F800000.
        inst.ReplaceUsesWith(Value{std::bit_cast<Dest>(Imm<Source>(value))});
        return;
    }
    FoldInverseFunc(inst, reverse);
}

void FoldUnpack32x2(Block& block, Inst& inst, Opcode pack) {
    const Value value = inst.Arg(0);
    if (!value.IsImmediate()) {
        FoldInverseFunc(inst, pack);
        return;
    }
    // The opcode served may take a double or a 64-bit integer, so both kinds of immediate are
    // first brought to the same raw bits.
    const u64 bits = value.Type() == IR::Type::F64 ? std::bit_cast<u64>(value.F64()) : value.U64();
    // The result is a vector, so it is built as a new instruction instead of an immediate. The
    // emitter works at the position of `inst`, which places the construct ahead of all users of
    // `inst`. The low word is component 0: 0x0000000200000001 gives (1, 2).
    IR::IREmitter ir{block, Block::InstructionList::s_iterator_to(inst)};
    inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                               ir.Imm32(static_cast<u32>(bits >> 32))));
}

void FoldInverseBallot(Inst& inst) {
    const Value mask = inst.Arg(0);
    if (Inst* const ballot = InstOf(mask, Opcode::Ballot)) {
        // Testing the caller's own bit in a ballot of a condition gives that condition back.
        inst.ReplaceUsesWith(ballot->Arg(0));
    } else if (mask.IsImmediate() && (mask.U64() == 0 || mask.U64() == ~u64{0})) {
        // With no bits or all bits set, every invocation reads the same answer. Any other mask
        // depends on which invocation asks, so it stays.
        inst.ReplaceUsesWith(Value{mask.U64() != 0});
    }
}

void FoldDiscardCond(Inst& inst) {
    const IR::U1 cond{inst.Arg(0)};
    if (!cond.IsImmediate()) {
        return;
    }
    if (cond.U1()) {
        // The condition holds for certain, so the discard becomes unconditional. Clearing comes
        // before the change of opcode, which keeps the rule that slots past an opcode's arguments
        // are empty.
        inst.ClearArgs();
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        // The discard can never happen. Invalidate makes the instruction Void, and the pass loop
        // then unlinks it.
        inst.Invalidate();
    }
}

/// Walks a chain of inserts down to the construct that provides element `index`.
std::optional<Value> FoldCompositeExtractImpl(Value vector, Opcode insert, Opcode construct,
                                              u32 index) {
    while (true) {
        Inst* const inst = vector.TryInstRecursive();
        // The chain ended without a construct, so the element is unknown here. The same holds
        // below for an instruction that is neither a construct nor an insert, such as a phi.
        if (inst == nullptr) {
            return std::nullopt;
        }
        if (inst->GetOpcode() == construct) {
            // Indices come in range from the front end; one that does not is left alone.
            if (index >= inst->NumArgs()) {
                return std::nullopt;
            }
            return inst->Arg(index);
        }
        if (inst->GetOpcode() != insert) {
            return std::nullopt;
        }
        const Value insert_index = inst->Arg(2);
        // An insert at a run-time index may have written the wanted element, so the search cannot
        // look past it.
        if (!insert_index.IsImmediate()) {
            return std::nullopt;
        }
        // The walk starts at the newest insert, so the first match is the value that was written
        // last. Taking element 0 of insert(insert(v, a, 0), b, 1) passes over b, since its index
        // is 1, and returns a.
        if (insert_index.U32() == index) {
            return inst->Arg(1);
        }
        // This insert wrote some other element, so the wanted one is the same in the vector it
        // started from.
        vector = inst->Arg(0);
    }
}

void FoldCompositeExtract(Inst& inst, Opcode construct, Opcode insert) {
    const Value vector = inst.Arg(0);
    const Value index = inst.Arg(1);
    if (!vector.IsInst() || !index.IsImmediate()) {
        return;
    }
    // The helper takes `insert` before `construct`, the reverse of this function's parameters.
    // Both are of type Opcode, so the compiler would not notice a swap.
    if (const std::optional<Value> element =
            FoldCompositeExtractImpl(vector, insert, construct, index.U32())) {
        inst.ReplaceUsesWith(*element);
    }
}

/// BitFieldInsert32 and BitFieldInsert64 (base, insert, offset, count). The
/// insert is masked to `count` bits, as the run-time instruction takes it.
template <typename T>
void FoldBitFieldInsert(Inst& inst) {
    if (!inst.AreAllArgsImmediates()) {
        return;
    }
    constexpr u32 BITS = sizeof(T) * 8;
    const T base = Imm<T>(inst.Arg(0));
    const T insert = Imm<T>(inst.Arg(1));
    const u32 offset = inst.Arg(2).U32();
    const u32 count = inst.Arg(3).U32();
    // Out of range the result is undefined: the run-time instruction decides.
    if (offset >= BITS || count >= BITS) {
        return;
    }
    // For offset 4 and count 4 the mask is 0xF0, so inserting 5 into 0xFFFFFFFF gives 0xFFFFFF5F.
    // A count of 0 makes an empty mask and returns the base. Because count is below the width
    // here, the shift of T{1} is defined.
    const T mask = static_cast<T>(((T{1} << count) - 1) << offset);
    inst.ReplaceUsesWith(Value{static_cast<T>((base & ~mask) | ((insert << offset) & mask))});
}

void FoldBitFieldExtract(Inst& inst, bool is_signed) {
    if (!inst.AreAllArgsImmediates()) {
        return;
    }
    const u32 base = inst.Arg(0).U32();
    const u32 offset = inst.Arg(1).U32();
    const u32 count = inst.Arg(2).U32();
    // The sum is taken in 64 bits because it could wrap in 32: offset 0xFFFFFFFF with count 1
    // would come out as 0 and pass the test.
    if (u64{offset} + count > 32 || (is_signed && count == 0)) {
        return; // undefined: left to the run-time instruction
    }
    // Has to come before the shifts: offset 32 with count 0 passes the range test, and shifting a
    // u32 by 32 is undefined.
    if (count == 0) {
        inst.ReplaceUsesWith(Value{0u});
        return;
    }
    if (is_signed) {
        // The left shift moves the field's top bit to bit 31, and the arithmetic right shift then
        // copies it downwards. For base 0xF0, offset 4 and count 4, the shifts are by 24 and 28:
        // 0xF0000000 becomes 0xFFFFFFFF, or -1.
        const s32 field = static_cast<s32>(base << (32 - offset - count)) >> (32 - count);
        inst.ReplaceUsesWith(Value{static_cast<u32>(field)});
    } else {
        // The same field read unsigned gives 15. Mask32 also covers count 32, which the range test
        // admits with offset 0.
        inst.ReplaceUsesWith(Value{(base >> offset) & Mask32(count)});
    }
}

u32 BitReverse(u32 value) {
    u32 result = 0;
    for (u32 bit = 0; bit < 32; ++bit) {
        // Bit n lands at 31 - n, so 1 becomes 0x80000000.
        result |= ((value >> bit) & 1u) << (31 - bit);
    }
    return result;
}

} // namespace

// Rebuilding a vector from all its own components in order gives the vector itself:
// construct(extract(v, 0), extract(v, 1)) becomes v. Unlike the helpers around it, this function
// has external linkage, which is why the unnamed namespace closes before it and opens again after
// it.
void FoldCompositeConstruct(Inst& inst, Opcode extract) {
    Value vector;
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        Inst* const element = InstOf(inst.Arg(i), extract);
        // Component i has to be element i of its source, so a swizzle such as (v.y, v.x) is kept.
        if (element == nullptr || !element->Arg(1).IsImmediate() || element->Arg(1).U32() != i) {
            return;
        }
        if (i == 0) {
            // The first component fixes the source vector, and each later one has to come from the
            // same one.
            vector = element->Arg(0);
        } else if (element->Arg(0) != vector) {
            return;
        }
    }
    inst.ReplaceUsesWith(vector);
}

namespace {

// Looks at one instruction once. `block` is needed only by the folds that insert a new
// instruction; opcodes without a case are left untouched.
void ConstantPropagation(Block& block, Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::DiscardCond:
        return FoldDiscardCond(inst);
    case Opcode::CompositeConstructU32x2:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x2);
    case Opcode::CompositeConstructU32x3:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x3);
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x4);
    case Opcode::CompositeExtractU32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x2,
                                    Opcode::CompositeInsertU32x2);
    case Opcode::CompositeExtractU32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x3,
                                    Opcode::CompositeInsertU32x3);
    case Opcode::CompositeExtractU32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x4,
                                    Opcode::CompositeInsertU32x4);
    case Opcode::CompositeExtractF32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x2,
                                    Opcode::CompositeInsertF32x2);
    case Opcode::CompositeExtractF32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x3,
                                    Opcode::CompositeInsertF32x3);
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x4,
                                    Opcode::CompositeInsertF32x4);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast<u32, f32>(inst, Opcode::BitCastF32U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast<f32, u32>(inst, Opcode::BitCastU32F32);
    case Opcode::PackUint2x32:
        return FoldInverseFunc(inst, Opcode::UnpackUint2x32);
    case Opcode::UnpackUint2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
    case Opcode::PackDouble2x32:
        return FoldInverseFunc(inst, Opcode::UnpackDouble2x32);
    case Opcode::UnpackDouble2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);
    // The other pack and unpack pairs cancel in both directions.
#define INVERSE_PAIR(pack, unpack)                                                                 \
    case Opcode::pack:                                                                             \
        return FoldInverseFunc(inst, Opcode::unpack);                                              \
    case Opcode::unpack:                                                                           \
        return FoldInverseFunc(inst, Opcode::pack);
        // Each line expands to two cases, one per direction, so an opcode named here must not have
        // a case of its own elsewhere in the switch.
        INVERSE_PAIR(PackUnorm2x16, UnpackUnorm2x16)
        INVERSE_PAIR(PackSnorm2x16, UnpackSnorm2x16)
        INVERSE_PAIR(PackUint2x16, UnpackUint2x16)
        INVERSE_PAIR(PackSint2x16, UnpackSint2x16)
        INVERSE_PAIR(PackHalf2x16, UnpackHalf2x16)
        INVERSE_PAIR(PackUnorm4x8, UnpackUnorm4x8)
        INVERSE_PAIR(PackSnorm4x8, UnpackSnorm4x8)
        INVERSE_PAIR(PackUint4x8, UnpackUint4x8)
        INVERSE_PAIR(PackSint4x8, UnpackSint4x8)
        INVERSE_PAIR(PackUfloat10_11_11, UnpackUfloat10_11_11)
        INVERSE_PAIR(PackUnorm2_10_10_10, UnpackUnorm2_10_10_10)
        INVERSE_PAIR(PackSnorm2_10_10_10, UnpackSnorm2_10_10_10)
        INVERSE_PAIR(PackUint2_10_10_10, UnpackUint2_10_10_10)
        INVERSE_PAIR(PackSint2_10_10_10, UnpackSint2_10_10_10)
        INVERSE_PAIR(ConvertF16F32, ConvertF32F16)
#undef INVERSE_PAIR
    case Opcode::FPNeg32:
        // Flips the sign bit of the raw bits, so 0.0 becomes -0.0.
        FoldWhenAllImmediates<f32>(
            inst, [](f32 a) { return std::bit_cast<f32>(std::bit_cast<u32>(a) ^ 0x80000000u); });
        return;
    case Opcode::IAdd32:
        return FoldAdd(inst);
    case Opcode::ISub32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a - b; });
        return;
    case Opcode::IMul32:
        return FoldMul(inst);
    case Opcode::UDiv32:
    case Opcode::UMod32: {
        // An immediate divisor 0 is guest code's business: the run-time
        // instruction gives its result, so the fold leaves it alone.
        if (!inst.AreAllArgsImmediates() || inst.Arg(1).U32() == 0) {
            return;
        }
        const u32 a = inst.Arg(0).U32();
        const u32 b = inst.Arg(1).U32();
        inst.ReplaceUsesWith(Value{inst.GetOpcode() == Opcode::UDiv32 ? a / b : a % b});
        return;
    }
    case Opcode::ShiftLeftLogical32:
        // Only the low five bits of the count are used, so a shift by 33 is a shift by 1. The mask
        // also keeps the C++ shift defined, here and in the two right shifts below.
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a << (b & 31); });
        return;
    case Opcode::ShiftRightLogical32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a >> (b & 31); });
        return;
    case Opcode::ShiftRightArithmetic32:
        // The cast to s32 makes the shift copy the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000.
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) {
            return static_cast<u32>(static_cast<s32>(a) >> (b & 31));
        });
        return;
    case Opcode::BitwiseAnd32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a & b; });
        return;
    case Opcode::BitwiseOr32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a | b; });
        return;
    case Opcode::BitwiseXor32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a ^ b; });
        return;
    case Opcode::BitwiseAnd64:
        FoldWhenAllImmediates<u64, u64>(inst, [](u64 a, u64 b) { return a & b; });
        return;
    case Opcode::BitwiseOr64:
        FoldWhenAllImmediates<u64, u64>(inst, [](u64 a, u64 b) { return a | b; });
        return;
    case Opcode::BitFieldInsert32:
        return FoldBitFieldInsert<u32>(inst);
    case Opcode::BitFieldInsert64:
        return FoldBitFieldInsert<u64>(inst);
    case Opcode::BitFieldSExtract:
        return FoldBitFieldExtract(inst, true);
    case Opcode::BitFieldUExtract:
        return FoldBitFieldExtract(inst, false);
    case Opcode::BitReverse32:
        FoldWhenAllImmediates<u32>(inst, BitReverse);
        return;
    case Opcode::BitCount32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return static_cast<u32>(std::popcount(a)); });
        return;
    case Opcode::BitCount64:
        // The count is a u32 although the operand is 64 bits wide, and the cast makes the new
        // immediate one as well.
        FoldWhenAllImmediates<u64>(inst, [](u64 a) { return static_cast<u32>(std::popcount(a)); });
        return;
    case Opcode::BitwiseNot32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return ~a; });
        return;
    case Opcode::UMin32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return std::min(a, b); });
        return;
    case Opcode::UMax32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return std::max(a, b); });
        return;
// `op` is an expression over the lambda's parameters a and b. It yields a bool, so the folded
// value is a U1 whatever the operand width.
#define COMPARE(name, type, op)                                                                    \
    case Opcode::name:                                                                             \
        FoldWhenAllImmediates<u##type, u##type>(inst, [](u##type a, u##type b) { return op; });    \
        return;
// Immediates are read as unsigned, so signed comparisons convert them first: 0xFFFFFFFF is less
// than 0 under SLessThan32, where it counts as -1, but not under ULessThan32.
#define SIGNED(type, x) static_cast<s##type>(x)
        COMPARE(SLessThan32, 32, SIGNED(32, a) < SIGNED(32, b))
        COMPARE(SLessThan64, 64, SIGNED(64, a) < SIGNED(64, b))
        COMPARE(ULessThan32, 32, a < b)
        COMPARE(ULessThan64, 64, a < b)
        COMPARE(IEqual32, 32, a == b)
        COMPARE(IEqual64, 64, a == b)
        COMPARE(SLessThanEqual32, 32, SIGNED(32, a) <= SIGNED(32, b))
        COMPARE(SLessThanEqual64, 64, SIGNED(64, a) <= SIGNED(64, b))
        COMPARE(ULessThanEqual32, 32, a <= b)
        COMPARE(ULessThanEqual64, 64, a <= b)
        COMPARE(SGreaterThan32, 32, SIGNED(32, a) > SIGNED(32, b))
        COMPARE(SGreaterThan64, 64, SIGNED(64, a) > SIGNED(64, b))
        COMPARE(UGreaterThan32, 32, a > b)
        COMPARE(UGreaterThan64, 64, a > b)
        COMPARE(INotEqual32, 32, a != b)
        COMPARE(INotEqual64, 64, a != b)
        COMPARE(SGreaterThanEqual32, 32, SIGNED(32, a) >= SIGNED(32, b))
        COMPARE(SGreaterThanEqual64, 64, SIGNED(64, a) >= SIGNED(64, b))
        COMPARE(UGreaterThanEqual32, 32, a >= b)
        COMPARE(UGreaterThanEqual64, 64, a >= b)
#undef SIGNED
#undef COMPARE
    case Opcode::LogicalOr:
        return FoldLogicalOr(inst);
    case Opcode::LogicalAnd:
        return FoldLogicalAnd(inst);
    case Opcode::LogicalNot:
        return FoldLogicalNot(inst);
    case Opcode::ConvertF32U32:
        // Integers above 2^24 may not fit a float exactly and are rounded: 16777217 becomes
        // 16777216.0.
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return static_cast<f32>(a); });
        return;
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    default:
        return;
    }
}

} // namespace

void ConstantPropagationPass(std::vector<IR::Block*>& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        Block& block = **it;
        auto& instructions = block.Instructions();
        // A fold inserts only before the instruction it folds, so the next
        // one stays valid when that instruction goes.
        for (auto inst_it = instructions.begin(); inst_it != instructions.end();) {
            // The iterator moves on before the fold, as the erase below may unlink the current
            // instruction.
            Inst& inst = *inst_it++;
            ConstantPropagation(block, inst);
            // Left in the list as a Void, a folded instruction would stay
            // there for every walk up to dead code elimination: in a large
            // program they are a sixth to a third of what those walks meet.
            if (inst.GetOpcode() == Opcode::Void && !inst.HasUses()) {
                instructions.erase(Block::InstructionList::s_iterator_to(inst));
            }
        }
    }
}

} // namespace Shader::Optimization
