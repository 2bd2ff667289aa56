/*
 * Turns GCN scalar ALU instructions into IR, one handler per opcode or family of related opcodes.
 * EmitScalarAlu sends the SOPK and SOPC encodings to their own dispatchers and picks the handler
 * for other encodings from the opcode. A handler typically reads its operands into IR values,
 * computes a result, writes the destination and then sets SCC if the instruction defines it. SCC
 * is the state that links instructions: carry chains, selects and conditional moves read what an
 * earlier handler left there, so a handler that leaves SCC alone does so as part of its result.
 * The 32-bit logic forms set SCC from the whole result, while the 64-bit logic forms set it per
 * lane.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <utility>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// The base operation, kept apart from NegateMode so that one helper can build the derived forms:
// And with InvertSecond is ANDN2, Or with InvertResult is NOR, Xor with InvertResult is XNOR.
enum class BitOp { And, Or, Xor };

// a OP b with the inversion `negate` asks for.
IR::U32U64 Bitwise(IR::IREmitter& ir, BitOp op, NegateMode negate, const IR::U32U64& a,
                   const IR::U32U64& b) {
    // Only b can be inverted on its own, so operand order matters to callers. With a = 0b1100 and
    // b = 0b1010, And with InvertSecond keeps 0b0100, the bits of a that b lacks.
    const IR::U32U64 second = negate == NegateMode::InvertSecond ? ir.BitwiseNot(b) : b;
    IR::U32U64 result;
    switch (op) {
    case BitOp::And:
        result = ir.BitwiseAnd(a, second);
        break;
    case BitOp::Or:
        result = ir.BitwiseOr(a, second);
        break;
    case BitOp::Xor:
        result = ir.BitwiseXor(a, second);
        break;
    }
    // At most one inversion applies, since `negate` holds a single mode: either b was inverted
    // above or the result is inverted here.
    return negate == NegateMode::InvertResult ? ir.BitwiseNot(result) : result;
}

// Moves the sign bit down to bit 0, so the result is 0 or 1 and two signs can be compared as plain
// integers: 0x80000000 gives 1, 0x7FFFFFFF gives 0.
IR::U32 Sign(IR::IREmitter& ir, const IR::U32& value) {
    return IR::U32{ir.ShiftRightLogical(value, ir.Imm32(31u))};
}

// Signed overflow of result = a + b (or a - b): the operands' signs agree
// (differ, for a subtraction) and the result's sign is not theirs.
IR::U1 SignedOverflow(IR::IREmitter& ir, bool is_sub, const IR::U32& a, const IR::U32& b,
                      const IR::U32& result) {
    const IR::U32 sign_a = Sign(ir, a);
    const IR::U32 sign_b = Sign(ir, b);
    // For an add, 0x7FFFFFFF + 1 has equal signs 0 and 0, and the result 0x80000000 has sign 1, so
    // it overflows. For a subtraction, 0x80000000 - 1 has signs 1 and 0, and the result 0x7FFFFFFF
    // has sign 0 instead of a's 1, so it overflows too.
    const IR::U1 operands = is_sub ? ir.INotEqual(sign_a, sign_b) : ir.IEqual(sign_a, sign_b);
    return ir.LogicalAnd(operands, ir.INotEqual(sign_a, Sign(ir, result)));
}

// The compare kind of an opcode in a run of twelve: EQ, LG, GT, GE, LT, LE
// signed, then the same six unsigned.
std::pair<ConditionOp, bool> CompareOf(Opcode opcode, Opcode first) {
    // This relies on the opcodes being consecutive and on ConditionOp listing its values from EQ
    // to LE in the same order. Index 9, for instance, gives 9 % 6 = 3, which is GE, and 9 >= 6
    // makes it unsigned. `opcode` must not be below `first`, or the unsigned difference wraps.
    const u32 index = static_cast<u32>(opcode) - static_cast<u32>(first);
    return {static_cast<ConditionOp>(static_cast<u32>(ConditionOp::EQ) + index % 6), index < 6};
}

// Narrows IntegerCondition to the six kinds that scalar compares have. CompareOf yields just these
// as long as its enum order holds, so the check catches a caller that passes another kind.
IR::U1 ScalarCondition(IR::IREmitter& ir, ConditionOp op, bool is_signed, const IR::U32& a,
                       const IR::U32& b) {
    if (op < ConditionOp::EQ || op > ConditionOp::LE) {
        UNREACHABLE_MSG("Unexpected scalar comparison {}", static_cast<u32>(op));
    }
    return IntegerCondition(ir, op, is_signed, a, b);
}

} // namespace

void Translator::EmitScalarAlu(const GcnInst& inst) {
    // The encoding is tested before the opcode, so SOPK and SOPC instructions never reach the
    // switch below. A new opcode of either encoding belongs in its own dispatcher.
    if (inst.encoding == InstEncoding::SOPK) {
        EmitSOPK(inst);
        return;
    }
    if (inst.encoding == InstEncoding::SOPC) {
        EmitSOPC(inst);
        return;
    }
    switch (inst.opcode) {
    // SOP2.
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    case Opcode::S_MIN_I32:
        // Signed and unsigned variants share a handler named after the unsigned one; the flag
        // selects the comparison.
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::Plain, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::InvertSecond, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::InvertResult, inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::Plain, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::InvertSecond, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::InvertResult, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(inst);
    case Opcode::S_XOR_B32:
        return S_XOR_B32(inst);
    case Opcode::S_OR_B64:
        // The OR and XOR families share S_OR_B64: the flag chooses XOR over OR, and the mode adds
        // the inversion, so XNOR is XOR with its result inverted.
        return S_OR_B64(NegateMode::Plain, false, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::InvertSecond, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::InvertResult, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::Plain, true, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::InvertResult, true, inst);
    case Opcode::S_LSHL_B32:
        return S_LSHL_B32(inst);
    case Opcode::S_LSHL_B64:
        return S_LSHL_B64(inst);
    case Opcode::S_LSHR_B32:
        return S_LSHR_B32(inst);
    case Opcode::S_ASHR_I32:
        return S_ASHR_I32(inst);
    case Opcode::S_ASHR_I64:
        return S_ASHR_I64(inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    case Opcode::S_MUL_I32:
        return S_MUL_I32(inst);
    case Opcode::S_BFE_U32:
        return S_BFE(inst, false);
    case Opcode::S_BFE_I32:
        return S_BFE(inst, true);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);

    // SOP1.
    case Opcode::S_MOV_B32:
        // Moves are emitted in place because they need only a read and a write; SCC keeps its
        // earlier value.
        return SetDst(inst.dst[0], GetSrc<IR::U32>(inst.src[0]));
    case Opcode::S_MOV_B64:
        return SetDst64(inst.dst[0], GetSrc64<IR::U64>(inst.src[0]));
    case Opcode::S_NOT_B32:
        return S_NOT_B32(inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_WQM_B64:
        // Fragment quads run whole on the host, helper lanes included, so
        // the mask needs no widening.
        return;
    case Opcode::S_BREV_B32:
        return SetDst(inst.dst[0], ir.BitReverse(GetSrc<IR::U32>(inst.src[0])));
    case Opcode::S_BCNT1_I32_B32:
        return S_BCNT1_I32_B32(inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    case Opcode::S_FF1_I32_B32:
        return S_FF1_I32_B32(inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_BITSET0_B32:
        // The last argument is the value to store in the chosen bit, not the bit's position, which
        // comes from the source operand at run time.
        return S_BITSET_B32(inst, 0);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(inst, 1);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(inst, 0);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(inst, 1);
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Plain, false, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::InvertSecond, true, inst);
    case Opcode::S_ABS_I32:
        return S_ABS_I32(inst);
    default:
        LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPK(const GcnInst& inst) {
    const Opcode op = inst.opcode;
    switch (op) {
    case Opcode::S_MOVK_I32:
        return S_MOVK(inst, false);
    case Opcode::S_CMOVK_I32:
        return S_MOVK(inst, true);
    case Opcode::S_ADDK_I32:
        return S_ADDK_I32(inst);
    case Opcode::S_MULK_I32:
        return S_MULK_I32(inst);
    default:
        // Compares are matched as a range after the named cases, so any opcode placed between
        // these two bounds in the enum would be taken for a compare.
        if (op >= Opcode::S_CMPK_EQ_I32 && op <= Opcode::S_CMPK_LE_U32) {
            const auto [cond, is_signed] = CompareOf(op, Opcode::S_CMPK_EQ_I32);
            return S_CMPK(cond, is_signed, inst);
        }
        LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPC(const GcnInst& inst) {
    const Opcode op = inst.opcode;
    switch (op) {
    case Opcode::S_BITCMP0_B32:
        return S_BITCMP(false, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(true, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(false, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(true, 64, inst);
    default:
        if (op >= Opcode::S_CMP_EQ_I32 && op <= Opcode::S_CMP_LE_U32) {
            // The base passed here must be the first opcode of the SOPC run, since CompareOf works
            // from the distance to it; the SOPK run has its own base.
            const auto [cond, is_signed] = CompareOf(op, Opcode::S_CMP_EQ_I32);
            return S_CMP(cond, is_signed, inst);
        }
        LogMissingOpcode(inst);
    }
}

// SCC rule shared by many handlers with a 32-bit result: SCC is set when any bit of the value is
// set. It takes only a U32, so 64-bit handlers set SCC themselves.
void Translator::SetSccNonZero(const IR::U32& value) {
    ir.SetScc(ir.INotEqual(value, ir.Imm32(0u)));
}

// SOP2.

void Translator::S_ADD_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{ir.IAdd(s0, s1)};
    SetDst(inst.dst[0], result);
    // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives 1, which
    // is below s0, so SCC is set. The compare must be unsigned, hence the false.
    ir.SetScc(ir.ILessThan(result, s0, false)); // carry out
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{ir.ISub(s0, s1)});
    // Compares the operands, not the result: 3 - 5 stores 0xFFFFFFFE and sets SCC because 5 > 3.
    // Equal operands borrow nothing.
    ir.SetScc(ir.IGreaterThan(s1, s0, false)); // borrow out
}

void Translator::S_ADD_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{ir.IAdd(s0, s1)};
    SetDst(inst.dst[0], result);
    // Here SCC means signed overflow, not carry, so this form cannot start an S_ADDC_U32 chain:
    // 0xFFFFFFFF + 1 carries out but leaves SCC clear.
    ir.SetScc(SignedOverflow(ir, false, s0, s1, result));
}

void Translator::S_SUB_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{ir.ISub(s0, s1)};
    SetDst(inst.dst[0], result);
    ir.SetScc(SignedOverflow(ir, true, s0, s1, result));
}

void Translator::S_ADDC_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // SCC is a boolean in the IR, so it has to become 0 or 1 before it can be added. It is read
    // before this handler sets SCC again; a later read would see the new carry.
    const IR::U32 carry_in{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::U32 sum{ir.IAdd(s0, s1)};
    // The sum is built in two steps so that each step can be checked for a wrap. With s0 =
    // 0xFFFFFFFF, s1 = 0 and SCC set, the first step does not wrap, the second gives 0, and 0 <
    // 0xFFFFFFFF reports the carry.
    const IR::U32 result{ir.IAdd(sum, carry_in)};
    SetDst(inst.dst[0], result);
    // The ISA sets SCC to the carry out of s0 + s1 + SCC: the next
    // S_ADDC_U32 of a wider add, or an S_CBRANCH_SCC*, reads it. At most one
    // of the two additions carries.
    ir.SetScc(ir.LogicalOr(ir.ILessThan(sum, s0, false), ir.ILessThan(result, sum, false)));
}

void Translator::S_SUBB_U32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // The incoming borrow is used twice, in the subtraction and in the new SCC, so it is captured
    // once before SCC is overwritten.
    const IR::U1 scc = ir.GetScc();
    const IR::U32 borrow_in{ir.Select(scc, ir.Imm32(1u), ir.Imm32(0u))};
    SetDst(inst.dst[0], IR::U32{ir.ISub(ir.ISub(s0, s1), borrow_in)});
    // The ISA's borrow is s1 + SCC > s0 without wrapping: with s1 =
    // 0xFFFFFFFF and SCC set the 32-bit sum would be 0 and hide the borrow.
    ir.SetScc(ir.LogicalOr(ir.ILessThan(s0, s1, false), ir.LogicalAnd(ir.IEqual(s0, s1), scc)));
}

// The ISA sets SCC when s0 is the one chosen; it does not say which operand
// equal ones choose, and this takes s0.
void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // Signedness changes which operand wins: for 0xFFFFFFFF and 1 the signed minimum is 0xFFFFFFFF
    // (-1) and the unsigned minimum is 1.
    const IR::U32 result = ir.IMin(s0, s1, is_signed);
    SetDst(inst.dst[0], result);
    ir.SetScc(ir.IEqual(result, s0));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result = ir.IMax(s0, s1, is_signed);
    SetDst(inst.dst[0], result);
    // As in S_MIN_U32, comparing the result with s0 sets SCC for equal operands as well.
    ir.SetScc(ir.IEqual(result, s0));
}

void Translator::S_CSELECT_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // Reads SCC without changing it, so several selects in a row can use the same condition.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), s0, s1)});
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U64 s1 = GetSrc64<IR::U64>(inst.src[1]);
    SetDst64(inst.dst[0], IR::U64{ir.Select(ir.GetScc(), s0, s1)});
}

void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // NAND and ANDN2 arrive here too, and SCC is taken from the value after the inversion: the
    // NAND of 0xFFFFFFFF with itself is 0 and clears SCC.
    const IR::U32 result{Bitwise(ir, BitOp::And, negate, s0, s1)};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

// The 64-bit bitwise forms work on lane masks, so SCC is taken per lane as
// the lane's bit of the result, where the ISA has D != 0: a later
// S_CBRANCH_SCC* then branches the lanes that the mask holds.
void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U64 s1 = GetSrc64<IR::U64>(inst.src[1]);
    const IR::U64 result{Bitwise(ir, BitOp::And, negate, s0, s1)};
    SetDst64(inst.dst[0], result);
    // A result of 0b0100 sets SCC in lane 2 and clears it in lanes 0, 1 and 3, so SCC may differ
    // between lanes after this. A scalar test for nonzero would give every lane the same answer.
    ir.SetScc(ir.InverseBallot(result));
}

void Translator::S_OR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{Bitwise(ir, BitOp::Or, NegateMode::Plain, s0, s1)};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U64 s1 = GetSrc64<IR::U64>(inst.src[1]);
    // The order of s0 and s1 matters only for InvertSecond, where ORN2 is s0 | ~s1.
    const IR::U64 result{Bitwise(ir, is_xor ? BitOp::Xor : BitOp::Or, negate, s0, s1)};
    SetDst64(inst.dst[0], result);
    ir.SetScc(ir.InverseBallot(result));
}

void Translator::S_XOR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{Bitwise(ir, BitOp::Xor, NegateMode::Plain, s0, s1)};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_LSHL_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // Only the low five bits of the count are used, so a count of 33 shifts by 1 and a count of 32
    // leaves s0 unchanged.
    const IR::U32 result{ir.ShiftLeftLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(31u))})};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

// The 64-bit shifts take their count from the low six bits of src1, a
// 32-bit operand.
void Translator::S_LSHL_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U64 result{ir.ShiftLeftLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(63u))})};
    SetDst64(inst.dst[0], result);
    // Unlike the 64-bit bitwise forms, the shift treats its result as a number: SCC is one test of
    // all 64 bits and does not pick out the lane's bit.
    ir.SetScc(ir.INotEqual(result, ir.Imm64(u64{0})));
}

void Translator::S_LSHR_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result{ir.ShiftRightLogical(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(31u))})};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_ASHR_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // The sign bit fills the vacated places: 0x80000000 shifted by 4 gives 0xF8000000, where
    // S_LSHR_B32 gives 0x08000000.
    const IR::U32 result{
        ir.ShiftRightArithmetic(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(31u))})};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_ASHR_I64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U64 result{
        ir.ShiftRightArithmetic(s0, IR::U32{ir.BitwiseAnd(s1, ir.Imm32(63u))})};
    SetDst64(inst.dst[0], result);
    ir.SetScc(ir.INotEqual(result, ir.Imm64(u64{0})));
}

void Translator::S_BFM_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 width{ir.BitwiseAnd(s0, ir.Imm32(31u))};
    const IR::U32 offset{ir.BitwiseAnd(s1, ir.Imm32(31u))};
    // Builds `width` ones at the bottom, then moves them up: width 4 and offset 8 give 0xF and
    // then 0xF00. Width 0 gives an empty mask, and a width operand of 32 is masked to 0 as well.
    // SCC is not touched.
    const IR::U32 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), width), ir.Imm32(1u))};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(mask, offset)});
}

void Translator::S_MUL_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // Keeps the low 32 bits of the product, which are the same for signed and unsigned operands,
    // so no signedness flag is needed. SCC is left alone.
    SetDst(inst.dst[0], IR::U32{ir.IMul(s0, s1)});
}

// s1 holds the offset in bits 0-4 and the width in bits 16-22.
void Translator::S_BFE(const GcnInst& inst, bool is_signed) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 offset{ir.BitwiseAnd(s1, ir.Imm32(31u))};
    // The width field is seven bits wide, so unlike the 5-bit offset it can express a full 32.
    const IR::U32 width = ir.BitFieldExtract(s1, ir.Imm32(16u), ir.Imm32(7u));
    // With s1 = 0x00080004 the offset is 4 and the width 8. From s0 = 0xF80 the unsigned form
    // extracts 0xF8; the signed form copies the field's top bit upward and gives 0xFFFFFFF8.
    const IR::U32 result = ir.BitFieldExtract(s0, offset, width, is_signed);
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // The difference is taken first and its sign dropped afterwards: 3 and 7 give -4, then 4. SCC
    // ends up clear only when the result is 0, as for equal operands.
    const IR::U32 result = ir.IAbs(IR::U32{ir.ISub(s0, s1)});
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

// SOP1.

void Translator::S_NOT_B32(const GcnInst& inst) {
    const IR::U32 result{ir.BitwiseNot(GetSrc<IR::U32>(inst.src[0]))};
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    const IR::U64 result{ir.BitwiseNot(GetSrc64<IR::U64>(inst.src[0]))};
    SetDst64(inst.dst[0], result);
    ir.SetScc(ir.InverseBallot(result)); // per lane, as the other 64-bit bitwise forms
}

void Translator::S_BCNT1_I32_B32(const GcnInst& inst) {
    const IR::U32 result = ir.BitCount(GetSrc<IR::U32>(inst.src[0]));
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    // The source is a register pair but the count is at most 64, so the result goes to a single
    // 32-bit destination through SetDst, and the 32-bit SCC rule applies.
    const IR::U32 result = ir.BitCount(GetSrc64<IR::U64>(inst.src[0]));
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

void Translator::S_FF1_I32_B32(const GcnInst& inst) {
    // Gives the position of the lowest set bit, counted from bit 0: 0x8 gives 3. SCC is not
    // written.
    SetDst(inst.dst[0], ir.FindILsb(GetSrc<IR::U32>(inst.src[0])));
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.BallotFindLsb(GetSrc64<IR::U64>(inst.src[0])));
}

// The count of leading zeros; -1 for a zero source.
void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    // FindUMsb counts positions from bit 0, so subtracting from 31 turns the position into a count
    // of zeros above it: 0x00010000 has its top bit at 16, which gives 15.
    const IR::U32 count{ir.ISub(ir.Imm32(31u), ir.FindUMsb(s0))};
    // Zero has no highest bit, so the subtraction has no meaningful answer for it; the select
    // replaces it with -1.
    SetDst(inst.dst[0],
           IR::U32{ir.Select(ir.INotEqual(s0, ir.Imm32(0u)), count, ir.Imm32(-1))});
}

void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    // The same conversion with 63 as the top position: a source with only bit 32 set gives 31. The
    // count still fits a 32-bit destination.
    const IR::U32 count{ir.ISub(ir.Imm32(63u), ir.FindUMsb(s0))};
    SetDst(inst.dst[0],
           IR::U32{ir.Select(ir.INotEqual(s0, ir.Imm64(u64{0})), count, ir.Imm32(-1))});
}

void Translator::S_BITSET_B32(const GcnInst& inst, u32 bit) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    // The destination is also an input here, because the other 31 bits must survive. It has to be
    // read before SetDst replaces it.
    const IR::U32 old = GetSrc<IR::U32>(inst.dst[0]);
    // The low five bits select the position, so a source of 35 addresses bit 3.
    const IR::U32 index = ir.BitFieldExtract(s0, ir.Imm32(0u), ir.Imm32(5u));
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(old, ir.Imm32(bit), index, ir.Imm32(1u))});
}

void Translator::S_BITSET_B64(const GcnInst& inst, u32 bit) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U64 old = GetSrc64<IR::U64>(inst.dst[0]);
    // Six bits are kept because the target is a pair: a source of 35 addresses bit 35, which is
    // bit 3 of the high word.
    const IR::U32 index{ir.BitwiseAnd(s0, ir.Imm32(63u))};
    SetDst64(inst.dst[0],
             IR::U64{ir.BitFieldInsert(old, ir.Imm64(u64{bit}), index, ir.Imm32(1u))});
}

// D takes the old EXEC before anything changes; EXEC and SCC then take the
// lane's bit of the new mask.
void Translator::S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst) {
    // EXEC is held as one boolean per lane, while the instruction works on a 64-bit mask. Ballot
    // gathers the lanes into that mask, and InverseBallot below takes each lane's own bit back
    // out.
    const IR::U64 exec = ir.Ballot(ir.GetExec());
    const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
    // The source is read above, before this write, so an instruction that names the same pair as
    // source and destination still combines the old source value.
    SetDst64(inst.dst[0], exec);
    // InvertSecond inverts EXEC (the ISA's S0 | ~EXEC), so EXEC goes second.
    const IR::U64 result{Bitwise(ir, is_or ? BitOp::Or : BitOp::And, negate, s0, exec)};
    // For the AND form with EXEC 0b1111 and s0 0b0101, the destination holds 0b1111 and the result
    // is 0b0101: lanes 0 and 2 stay active and see SCC set, lanes 1 and 3 are off.
    const IR::U1 lane = ir.InverseBallot(result);
    ir.SetExec(lane);
    ir.SetScc(lane);
}

void Translator::S_ABS_I32(const GcnInst& inst) {
    const IR::U32 result = ir.IAbs(GetSrc<IR::U32>(inst.src[0]));
    SetDst(inst.dst[0], result);
    SetSccNonZero(result);
}

// SOPK.

namespace {

// The SOPK immediate, sign-extended.
IR::U32 SignedImmediate(IR::IREmitter& ir, const GcnInst& inst) {
    // The cast to s16 makes bit 15 the sign, and widening to s32 copies it upward: 0xFFFF becomes
    // -1 and 0x7FFF stays 32767.
    return ir.Imm32(static_cast<s32>(static_cast<s16>(inst.control.sopk.simm)));
}

} // namespace

void Translator::S_MOVK(const GcnInst& inst, bool is_conditional) {
    const IR::U32 k = SignedImmediate(ir, inst);
    if (!is_conditional) {
        SetDst(inst.dst[0], k);
        return;
    }
    const IR::U32 old = GetSrc<IR::U32>(inst.dst[0]);
    // SCC is known only when the shader runs, so the condition cannot skip the write at
    // translation time. The destination is written either way, with its old value when SCC is
    // clear.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), k, old)});
}

void Translator::S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    // The ISA zero-extends the immediate of the unsigned compares, so 0x8000
    // is 32768 there, not 0xFFFF8000.
    const IR::U32 k = is_signed ? SignedImmediate(ir, inst)
                                : ir.Imm32(static_cast<u32>(inst.control.sopk.simm));
    // In this encoding the left operand comes from the destination field, which is only read; the
    // sole output is SCC. Keep d first, since GT and LT depend on the order.
    const IR::U32 d = GetSrc<IR::U32>(inst.dst[0]);
    ir.SetScc(ScalarCondition(ir, cond, is_signed, d, k));
}

void Translator::S_ADDK_I32(const GcnInst& inst) {
    const IR::U32 k = SignedImmediate(ir, inst);
    const IR::U32 old = GetSrc<IR::U32>(inst.dst[0]);
    const IR::U32 result{ir.IAdd(old, k)};
    SetDst(inst.dst[0], result);
    // The check uses the old destination value and the sign-extended immediate, so adding -1 to
    // 0x80000000 gives 0x7FFFFFFF and reports overflow.
    ir.SetScc(SignedOverflow(ir, false, old, k, result));
}

void Translator::S_MULK_I32(const GcnInst& inst) {
    const IR::U32 k = SignedImmediate(ir, inst);
    const IR::U32 old = GetSrc<IR::U32>(inst.dst[0]);
    // Unlike S_ADDK_I32, this reports no overflow and leaves SCC as it was.
    SetDst(inst.dst[0], IR::U32{ir.IMul(old, k)});
}

// SOPC.

void Translator::S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    // SCC is the only output; no register is written.
    ir.SetScc(ScalarCondition(ir, cond, is_signed, s0, s1));
}

// SCC = whether bit s1 of s0 equals `bit_value`. The 64-bit form compares
// the bit at 64 bits: the IR has no narrowing conversion from U64.
void Translator::S_BITCMP(bool bit_value, u32 bit_count, const GcnInst& inst) {
    // The bit index is a 32-bit operand in both forms, so it is read once here; only s0 changes
    // size with `bit_count`.
    const IR::U32 s1 = GetSrc<IR::U32>(inst.src[1]);
    switch (bit_count) {
    case 32: {
        const IR::U32 s0 = GetSrc<IR::U32>(inst.src[0]);
        const IR::U32 index{ir.BitwiseAnd(s1, ir.Imm32(31u))};
        const IR::U32 bit{ir.BitwiseAnd(ir.ShiftRightLogical(s0, index), ir.Imm32(1u))};
        // Comparing with the wanted value serves both opcodes: for s0 = 0b100 and s1 = 1 the bit
        // is 0, so S_BITCMP0_B32 sets SCC and S_BITCMP1_B32 clears it.
        ir.SetScc(ir.IEqual(bit, ir.Imm32(bit_value ? 1u : 0u)));
        break;
    }
    case 64: {
        const IR::U64 s0 = GetSrc64<IR::U64>(inst.src[0]);
        // The mask follows the operand size: index 33 tests bit 33 here but bit 1 in the 32-bit
        // form.
        const IR::U32 index{ir.BitwiseAnd(s1, ir.Imm32(63u))};
        const IR::U64 bit{ir.BitwiseAnd(ir.ShiftRightLogical(s0, index), ir.Imm64(u64{1}))};
        ir.SetScc(ir.IEqual(bit, ir.Imm64(u64{bit_value ? 1u : 0u})));
        break;
    }
    default:
        UNREACHABLE_MSG("Unexpected bit count {}", bit_count);
    }
}

} // namespace Shader::Gcn
