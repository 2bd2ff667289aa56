/*
 * Translates the vector ALU instructions of a GCN shader into operations of an intermediate
 * representation; values such as IR::U32 stand for what the shader will hold at run time.
 * EmitVectorAlu picks a case by opcode: short ones are built in place by lambdas that read the
 * sources, apply an operation and write the destination, longer ones go to a handler. A condition
 * is one bit per thread in the IR but a 64-bit mask in registers; Ballot makes the mask and
 * InverseBallot reads it back. Compares end in WriteCompareMask, while carries pass through
 * GetCarryIn and SetCarryOut. Handlers take their source values before they write, since a
 * destination register may also be a source.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <array>

#include "common/assert.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

// V_CVT_OFF_F32_I4: the low four bits as a signed nibble, over 16.
constexpr std::array<f32, 16> IntToFloat{
    0.0f,     0.0625f,  0.125f,  0.1875f,  0.25f,   0.3125f,  0.375f,  0.4375f,
    -0.5f,    -0.4375f, -0.375f, -0.3125f, -0.25f,  -0.1875f, -0.125f, -0.0625f,
};

using NumberFormat = AmdGpu::NumberFormat;

} // namespace

// Emits the IR for one instruction. The lambdas capture inst and this by reference, so they are
// valid during this call and must not be stored. When adding an opcode, pick the lambda whose
// operand widths match the instruction: the width decides which accessors are used at both ends,
// and a 32-bit accessor on a 64-bit operand would leave out half of it.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    using enum ConditionOp;
    // The answer a float compare gives when an operand is NaN: Ord makes it false, Unord makes it
    // true.
    constexpr NanResult Ord = NanResult::Ordered;
    constexpr NanResult Unord = NanResult::Unordered;
    // op receives the sources in encoding order, src[0] first. Reversed instructions therefore
    // swap the operands inside their own op, as V_SUBREV_F32 does.
    const auto f32_binary = [&](auto op) {
        SetDst(inst.dst[0], op(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[1])));
    };
    const auto f32_unary = [&](auto op) { SetDst(inst.dst[0], op(GetSrc<IR::F32>(inst.src[0]))); };
    // A double spans a pair of 32-bit registers, hence the 64-bit accessors on both sides. An
    // instruction that mixes widths, such as a double source with a 32-bit result, cannot use this
    // helper and names its accessors itself.
    const auto f64_unary = [&](auto op) {
        SetDst64(inst.dst[0], op(GetSrc64<IR::F64>(inst.src[0])));
    };
    const auto u32_binary = [&](auto op) {
        SetDst(inst.dst[0], op(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1])));
    };
    const auto u32_ternary = [&](auto op) {
        SetDst(inst.dst[0], op(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]),
                               GetSrc<IR::U32>(inst.src[2])));
    };
    const auto f32_ternary = [&](auto op) {
        SetDst(inst.dst[0], op(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[1]),
                               GetSrc<IR::F32>(inst.src[2])));
    };
    const auto f64_binary = [&](auto op) {
        SetDst64(inst.dst[0], op(GetSrc64<IR::F64>(inst.src[0]), GetSrc64<IR::F64>(inst.src[1])));
    };
    // Shifts by the low five bits of the amount.
    const auto amount = [&](const IR::U32& value) { return ir.BitwiseAnd(value, ir.Imm32(31u)); };
    // 64-bit shifts read the amount as 32 bits: only its low six count.
    const auto shift64 = [&](auto op) {
        const IR::U64 base = GetSrc64<IR::U64>(inst.src[0]);
        // An amount of 70 becomes 70 & 63 = 6. The mask keeps the amount below the operand width,
        // which the IR shift needs for a defined result.
        const IR::U32 shift = ir.BitwiseAnd(GetSrc<IR::U32>(inst.src[1]), ir.Imm32(63u));
        SetDst64(inst.dst[0], op(base, shift));
    };
    // The 16-bit halves are handled as F32 values, so op uses the same float operations as the
    // 32-bit instructions; the narrowing happens on the write.
    const auto f16_binary = [&](auto op) {
        SetDst16(inst.dst[0], op(GetSrc16<IR::F32>(inst.src[0]), GetSrc16<IR::F32>(inst.src[1])));
    };
    const auto f16_ternary = [&](auto op) {
        SetDst16(inst.dst[0], op(GetSrc16<IR::F32>(inst.src[0]), GetSrc16<IR::F32>(inst.src[1]),
                                 GetSrc16<IR::F32>(inst.src[2])));
    };
    // For the reversed 16-bit shifts: src[0] is the amount and src[1] the value, and op gets them
    // as (value, amount). The amount counts modulo 16, so 17 shifts by 1.
    const auto shift16 = [&](auto op) {
        const IR::U32 shift = ir.BitwiseAnd(GetSrc16<IR::U32>(inst.src[0]), ir.Imm32(15u));
        SetDst16(inst.dst[0], op(GetSrc16<IR::U32>(inst.src[1]), shift));
    };
    // Packed ops: each half on its own, low first.
    const auto packed = [&]<typename T, bool is_signed>(auto op) {
        // Both sources are split before anything is written, and op runs once per half. No carry
        // can pass from the low half to the high one: adding 1 to 0x0000FFFF leaves the high half
        // at 0, where a 32-bit add would make it 1.
        const auto a = GetSrcPk<T, is_signed>(inst.src[0]);
        const auto b = GetSrcPk<T, is_signed>(inst.src[1]);
        const T lo = op(a.first, b.first);
        const T hi = op(a.second, b.second);
        SetDstPk<T, is_signed>(inst.dst[0], std::pair{lo, hi});
    };
    // T and is_signed appear in no parameter of the packed lambda, so they cannot be deduced and
    // have to be spelled out through template operator().
    const auto pk_f = [&](auto op) { packed.template operator()<IR::F32, false>(op); };
    const auto pk_u = [&](auto op) { packed.template operator()<IR::U32, false>(op); };
    const auto pk_s = [&](auto op) { packed.template operator()<IR::U32, true>(op); };
    // Each half has its own amount in the matching half of src[0], taken modulo 16. The operands
    // are swapped here, so op sees (value, amount) as it does in shift16.
    const auto pk_shift = [&](auto op) {
        pk_u([&](const IR::U32& a, const IR::U32& b) {
            return IR::U32{op(b, ir.BitwiseAnd(a, ir.Imm32(15u)))};
        });
    };

    switch (inst.opcode) {
    case Opcode::V_NOP:
        return;
    case Opcode::V_MOV_B32:
        return SetDst(inst.dst[0], GetSrc<IR::F32>(inst.src[0]));

    // Float compares. The negated forms are true for NaN.
    case Opcode::V_CMP_F_F32:
        // The arguments are the condition, the answer for NaN, whether EXEC is updated as well,
        // and the instruction.
        return V_CMP_F32(F, Ord, false, inst);
    case Opcode::V_CMP_LT_F32:
        return V_CMP_F32(LT, Ord, false, inst);
    case Opcode::V_CMP_EQ_F32:
        return V_CMP_F32(EQ, Ord, false, inst);
    case Opcode::V_CMP_LE_F32:
        return V_CMP_F32(LE, Ord, false, inst);
    case Opcode::V_CMP_GT_F32:
        return V_CMP_F32(GT, Ord, false, inst);
    case Opcode::V_CMP_LG_F32:
        return V_CMP_F32(LG, Ord, false, inst);
    case Opcode::V_CMP_GE_F32:
        return V_CMP_F32(GE, Ord, false, inst);
    case Opcode::V_CMP_U_F32:
        // U asks whether either operand is NaN. It tests for that directly, so the Ord passed here
        // has no effect.
        return V_CMP_F32(U, Ord, false, inst);
    case Opcode::V_CMP_NGE_F32:
        // Not (a >= b) is the same as a < b or unordered, so a negated compare becomes the
        // opposite condition with Unord. With a = NaN and b = 1.0, GE is false and NGE must be
        // true; LT with Ord would give false for both.
        return V_CMP_F32(LT, Unord, false, inst);
    case Opcode::V_CMP_NGT_F32:
        return V_CMP_F32(LE, Unord, false, inst);
    case Opcode::V_CMP_NLE_F32:
        return V_CMP_F32(GT, Unord, false, inst);
    case Opcode::V_CMP_NEQ_F32:
        return V_CMP_F32(LG, Unord, false, inst);
    case Opcode::V_CMP_NLT_F32:
        return V_CMP_F32(GE, Unord, false, inst);
    case Opcode::V_CMPX_F_F32:
        // The CMPX forms pass true for set_exec: besides writing the mask, they switch off the
        // threads that fail the test.
        return V_CMP_F32(F, Ord, true, inst);
    case Opcode::V_CMPX_LT_F32:
        return V_CMP_F32(LT, Ord, true, inst);
    case Opcode::V_CMPX_EQ_F32:
        return V_CMP_F32(EQ, Ord, true, inst);
    case Opcode::V_CMPX_LE_F32:
        return V_CMP_F32(LE, Ord, true, inst);
    case Opcode::V_CMPX_GT_F32:
        return V_CMP_F32(GT, Ord, true, inst);
    case Opcode::V_CMPX_LG_F32:
        return V_CMP_F32(LG, Ord, true, inst);
    case Opcode::V_CMPX_GE_F32:
        return V_CMP_F32(GE, Ord, true, inst);
    case Opcode::V_CMPX_NGE_F32:
        return V_CMP_F32(LT, Unord, true, inst);
    case Opcode::V_CMPX_NLG_F32:
        // Not (a < b or a > b) leaves equal or unordered, hence EQ with Unord.
        return V_CMP_F32(EQ, Unord, true, inst);
    case Opcode::V_CMPX_NGT_F32:
        return V_CMP_F32(LE, Unord, true, inst);
    case Opcode::V_CMPX_NLE_F32:
        return V_CMP_F32(GT, Unord, true, inst);
    case Opcode::V_CMPX_NEQ_F32:
        return V_CMP_F32(LG, Unord, true, inst);
    case Opcode::V_CMPX_NLT_F32:
        return V_CMP_F32(GE, Unord, true, inst);
    case Opcode::V_CMPX_TRU_F32:
        return V_CMP_F32(TRU, Ord, true, inst);
    case Opcode::V_CMP_F_F64:
        return V_CMP_F64(F, Ord, false, inst);
    case Opcode::V_CMP_LT_F64:
        return V_CMP_F64(LT, Ord, false, inst);
    case Opcode::V_CMP_EQ_F64:
        return V_CMP_F64(EQ, Ord, false, inst);
    case Opcode::V_CMP_LE_F64:
        return V_CMP_F64(LE, Ord, false, inst);
    case Opcode::V_CMP_GT_F64:
        return V_CMP_F64(GT, Ord, false, inst);
    case Opcode::V_CMP_LG_F64:
        return V_CMP_F64(LG, Ord, false, inst);
    case Opcode::V_CMP_GE_F64:
        return V_CMP_F64(GE, Ord, false, inst);
    case Opcode::V_CMP_U_F64:
        return V_CMP_F64(U, Ord, false, inst);
    case Opcode::V_CMP_NGE_F64:
        return V_CMP_F64(LT, Unord, false, inst);
    case Opcode::V_CMP_NGT_F64:
        return V_CMP_F64(LE, Unord, false, inst);
    case Opcode::V_CMP_NLE_F64:
        return V_CMP_F64(GT, Unord, false, inst);
    case Opcode::V_CMP_NEQ_F64:
        return V_CMP_F64(LG, Unord, false, inst);
    case Opcode::V_CMP_NLT_F64:
        return V_CMP_F64(GE, Unord, false, inst);

    // Integer compares.
    case Opcode::V_CMP_LT_I32:
        // For integers the two flags are signedness and set_exec, in that order. Both are plain
        // bools, so swapping them compiles without a warning and changes the meaning.
        return V_CMP_U32(LT, true, false, inst);
    case Opcode::V_CMP_EQ_I32:
        return V_CMP_U32(EQ, true, false, inst);
    case Opcode::V_CMP_LE_I32:
        return V_CMP_U32(LE, true, false, inst);
    case Opcode::V_CMP_GT_I32:
        return V_CMP_U32(GT, true, false, inst);
    case Opcode::V_CMP_NE_I32:
        // NE has no condition of its own. LG, less or greater, is the same thing for integers,
        // which have no unordered case.
        return V_CMP_U32(LG, true, false, inst);
    case Opcode::V_CMP_GE_I32:
        return V_CMP_U32(GE, true, false, inst);
    case Opcode::V_CMPX_LT_I32:
        return V_CMP_U32(LT, true, true, inst);
    case Opcode::V_CMPX_EQ_I32:
        return V_CMP_U32(EQ, true, true, inst);
    case Opcode::V_CMPX_LE_I32:
        return V_CMP_U32(LE, true, true, inst);
    case Opcode::V_CMPX_GT_I32:
        return V_CMP_U32(GT, true, true, inst);
    case Opcode::V_CMPX_NE_I32:
        return V_CMP_U32(LG, true, true, inst);
    case Opcode::V_CMPX_GE_I32:
        return V_CMP_U32(GE, true, true, inst);
    case Opcode::V_CMP_F_U32:
        return V_CMP_U32(F, false, false, inst);
    case Opcode::V_CMP_LT_U32:
        return V_CMP_U32(LT, false, false, inst);
    case Opcode::V_CMP_EQ_U32:
        return V_CMP_U32(EQ, false, false, inst);
    case Opcode::V_CMP_LE_U32:
        return V_CMP_U32(LE, false, false, inst);
    case Opcode::V_CMP_GT_U32:
        return V_CMP_U32(GT, false, false, inst);
    case Opcode::V_CMP_NE_U32:
        return V_CMP_U32(LG, false, false, inst);
    case Opcode::V_CMP_GE_U32:
        return V_CMP_U32(GE, false, false, inst);
    case Opcode::V_CMP_T_U32:
        return V_CMP_U32(TRU, false, false, inst);
    case Opcode::V_CMPX_F_U32:
        return V_CMP_U32(F, false, true, inst);
    case Opcode::V_CMPX_LT_U32:
        return V_CMP_U32(LT, false, true, inst);
    case Opcode::V_CMPX_EQ_U32:
        return V_CMP_U32(EQ, false, true, inst);
    case Opcode::V_CMPX_LE_U32:
        return V_CMP_U32(LE, false, true, inst);
    case Opcode::V_CMPX_GT_U32:
        return V_CMP_U32(GT, false, true, inst);
    case Opcode::V_CMPX_NE_U32:
        return V_CMP_U32(LG, false, true, inst);
    case Opcode::V_CMPX_GE_U32:
        return V_CMP_U32(GE, false, true, inst);
    case Opcode::V_CMPX_T_U32:
        return V_CMP_U32(TRU, false, true, inst);
    case Opcode::V_CMP_F_I64:
        return V_CMP_U64(F, true, false, inst);
    case Opcode::V_CMP_LT_I64:
        return V_CMP_U64(LT, true, false, inst);
    case Opcode::V_CMP_EQ_I64:
        return V_CMP_U64(EQ, true, false, inst);
    case Opcode::V_CMP_LE_I64:
        return V_CMP_U64(LE, true, false, inst);
    case Opcode::V_CMP_GT_I64:
        return V_CMP_U64(GT, true, false, inst);
    case Opcode::V_CMP_NE_I64:
        return V_CMP_U64(LG, true, false, inst);
    case Opcode::V_CMP_GE_I64:
        return V_CMP_U64(GE, true, false, inst);
    case Opcode::V_CMP_T_I64:
        return V_CMP_U64(TRU, true, false, inst);
    case Opcode::V_CMPX_EQ_I64:
        return V_CMP_U64(EQ, true, true, inst);
    case Opcode::V_CMP_LT_U64:
        return V_CMP_U64(LT, false, false, inst);
    case Opcode::V_CMP_EQ_U64:
        return V_CMP_U64(EQ, false, false, inst);
    case Opcode::V_CMP_GT_U64:
        return V_CMP_U64(GT, false, false, inst);
    case Opcode::V_CMP_NE_U64:
        return V_CMP_U64(LG, false, false, inst);
    case Opcode::V_CMPX_EQ_U64:
        return V_CMP_U64(EQ, false, true, inst);
    case Opcode::V_CMPX_NE_U64:
        return V_CMP_U64(LG, false, true, inst);
    case Opcode::V_CMP_CLASS_F32:
        return V_CMP_CLASS_F32(inst);

    // Conditional move and carries.
    case Opcode::V_CNDMASK_B32:
        return V_CNDMASK_B32(inst);
    case Opcode::V_ADD_I32:
        return V_ADD_I32(inst);
    case Opcode::V_SUB_I32:
        return V_SUB_I32(inst);
    case Opcode::V_SUBREV_I32:
        return V_SUBREV_I32(inst);
    case Opcode::V_ADDC_U32:
        return V_ADDC_U32(inst);
    case Opcode::V_SUBB_U32:
        return V_SUBB_U32(inst);
    case Opcode::V_SUBBREV_U32:
        return V_SUBBREV_U32(inst);
    case Opcode::V_MAD_U64_U32:
        return V_MAD_U64_U32(inst);

    // Float arithmetic.
    case Opcode::V_ADD_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPAdd(a, b); });
    case Opcode::V_SUB_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPSub(a, b); });
    case Opcode::V_SUBREV_F32:
        // Reversed subtract: src[1] - src[0]. It lets an operand that the encoding accepts in the
        // first slot alone be the one subtracted.
        return f32_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPSub(b, a); });
    case Opcode::V_MUL_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPMul(a, b); });
    case Opcode::V_ADD_F64:
        return f64_binary([&](const IR::F64& a, const IR::F64& b) { return ir.FPAdd(a, b); });
    case Opcode::V_MUL_F64:
        return f64_binary([&](const IR::F64& a, const IR::F64& b) { return ir.FPMul(a, b); });
    case Opcode::V_MAX_F64:
        return f64_binary([&](const IR::F64& a, const IR::F64& b) { return ir.FPMax(a, b); });
    case Opcode::V_MIN_F32:
        return V_MIN_F32(inst, false);
    case Opcode::V_MAX_F32:
        return V_MAX_F32(inst, false);
    case Opcode::V_MIN_LEGACY_F32:
        return V_MIN_F32(inst, true);
    case Opcode::V_MAX_LEGACY_F32:
        return V_MAX_F32(inst, true);
    case Opcode::V_MUL_LEGACY_F32:
        return V_MUL_LEGACY_F32(inst);
    case Opcode::V_MAC_LEGACY_F32:
    case Opcode::V_MAC_F32:
        return V_MAC_F32(inst);
    case Opcode::V_MAD_LEGACY_F32:
    case Opcode::V_MAD_F32:
        return V_MAD_F32(inst);
    case Opcode::V_MADMK_F32:
        return V_MADMK_F32(inst);
    case Opcode::V_MADAK_F32:
    case Opcode::V_FMA_F32:
        return V_FMA_F32(inst);
    case Opcode::V_FMA_F64:
        return V_FMA_F64(inst);
    case Opcode::V_MIN3_F32:
        return f32_ternary([&](const IR::F32& a, const IR::F32& b, const IR::F32& c) {
            return ir.FPMinTri(a, b, c);
        });
    case Opcode::V_MAX3_F32:
        return f32_ternary([&](const IR::F32& a, const IR::F32& b, const IR::F32& c) {
            return ir.FPMaxTri(a, b, c);
        });
    case Opcode::V_MED3_F32:
        return f32_ternary([&](const IR::F32& a, const IR::F32& b, const IR::F32& c) {
            return ir.FPMedTri(a, b, c);
        });

    // Integer arithmetic.
    case Opcode::V_MIN_I32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) { return ir.SMin(a, b); });
    case Opcode::V_MAX_I32:
        return V_MAX_U32(true, inst);
    case Opcode::V_MIN_U32:
        return u32_binary(
            [&](const IR::U32& a, const IR::U32& b) { return ir.IMin(a, b, false); });
    case Opcode::V_MAX_U32:
        return V_MAX_U32(false, inst);
    case Opcode::V_MIN3_I32:
        return V_MIN3_U32(true, inst);
    case Opcode::V_MIN3_U32:
        return V_MIN3_U32(false, inst);
    case Opcode::V_MAX3_I32:
        return V_MAX3_U32(true, inst);
    case Opcode::V_MAX3_U32:
        return V_MAX3_U32(false, inst);
    case Opcode::V_MED3_I32:
        return V_MED3_U32(true, inst);
    case Opcode::V_MED3_U32:
        return V_MED3_U32(false, inst);
    // The low 32 bits of a product are the same for signed and unsigned operands, so both opcodes
    // share one multiply. The high half does differ, which is why V_MUL_HI_U32 takes a flag.
    case Opcode::V_MUL_LO_U32:
    case Opcode::V_MUL_LO_I32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) { return ir.IMul(a, b); });
    case Opcode::V_MUL_HI_U32:
        return V_MUL_HI_U32(false, inst);
    case Opcode::V_MUL_HI_I32:
        return V_MUL_HI_U32(true, inst);
    case Opcode::V_MUL_I32_I24:
        return V_MUL_I32_I24(inst, true);
    case Opcode::V_MUL_U32_U24:
        return V_MUL_I32_I24(inst, false);
    case Opcode::V_MAD_I32_I24:
        return V_MAD_I32_I24(inst, true);
    case Opcode::V_MAD_U32_U24:
        return V_MAD_I32_I24(inst, false);
    case Opcode::V_ADD3_U32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            // Addition wraps modulo 2^32, so the grouping of the three terms does not affect the
            // result.
            return ir.IAdd(a, ir.IAdd(b, c));
        });
    case Opcode::V_SAD_U32:
        return V_SAD_U32(inst);
    case Opcode::V_BCNT_U32_B32:
        // The second source is a running total. Counting one word with a total of 0 and then
        // passing that result along with a second word gives the count for 64 bits.
        return u32_binary(
            [&](const IR::U32& a, const IR::U32& b) { return ir.IAdd(ir.BitCount(a), b); });
    case Opcode::V_MBCNT_LO_U32_B32:
        return V_MBCNT_U32_B32(false, inst);
    case Opcode::V_MBCNT_HI_U32_B32:
        return V_MBCNT_U32_B32(true, inst);
    case Opcode::V_LDEXP_F32:
        return SetDst(inst.dst[0],
                      ir.FPLdexp(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1])));

    // Bit operations.
    case Opcode::V_AND_B32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) { return ir.BitwiseAnd(a, b); });
    case Opcode::V_OR_B32:
        return V_OR_B32(false, inst);
    case Opcode::V_XOR_B32:
        return V_OR_B32(true, inst);
    case Opcode::V_NOT_B32:
        return SetDst(inst.dst[0], ir.BitwiseNot(GetSrc<IR::U32>(inst.src[0])));
    case Opcode::V_BFREV_B32:
        return SetDst(inst.dst[0], ir.BitReverse(GetSrc<IR::U32>(inst.src[0])));
    case Opcode::V_LSHL_B32:
        // The plain shifts take the value first and the amount second, while the REV forms below
        // take the amount first. amount() must wrap the right operand in each: an amount of 33
        // shifts by 1.
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftLeftLogical(a, amount(b));
        });
    case Opcode::V_LSHR_B32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftRightLogical(a, amount(b));
        });
    case Opcode::V_ASHR_I32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftRightArithmetic(a, amount(b));
        });
    case Opcode::V_LSHLREV_B32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftLeftLogical(b, amount(a));
        });
    case Opcode::V_LSHRREV_B32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftRightLogical(b, amount(a));
        });
    case Opcode::V_ASHRREV_I32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.ShiftRightArithmetic(b, amount(a));
        });
    case Opcode::V_LSHL_B64:
        return shift64([&](const IR::U64& a, const IR::U32& s) {
            return ir.ShiftLeftLogical(a, s);
        });
    case Opcode::V_LSHR_B64:
        return shift64([&](const IR::U64& a, const IR::U32& s) {
            return ir.ShiftRightLogical(a, s);
        });
    case Opcode::V_ASHR_I64:
        return shift64([&](const IR::U64& a, const IR::U32& s) {
            return ir.ShiftRightArithmetic(a, s);
        });
    case Opcode::V_LSHL_ADD_U32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            // Shift first, then add: a = 3, b = 4, c = 5 gives (3 << 4) + 5 = 53.
            return ir.IAdd(ir.ShiftLeftLogical(a, amount(b)), c);
        });
    case Opcode::V_ADD_LSHL_U32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            // Add first, then shift, so the amount is the third source here: a = 3, b = 4, c = 5
            // gives (3 + 4) << 5 = 224.
            return ir.ShiftLeftLogical(ir.IAdd(a, b), amount(c));
        });
    case Opcode::V_LSHL_OR_B32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            return ir.BitwiseOr(ir.ShiftLeftLogical(a, amount(b)), c);
        });
    case Opcode::V_AND_OR_B32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            return ir.BitwiseOr(ir.BitwiseAnd(a, b), c);
        });
    case Opcode::V_OR3_B32:
        return u32_ternary([&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            return ir.BitwiseOr(ir.BitwiseOr(a, b), c);
        });
    case Opcode::V_BFM_B32:
        return V_BFM_B32(inst);
    case Opcode::V_BFE_U32:
        return V_BFE_U32(false, inst);
    case Opcode::V_BFE_I32:
        return V_BFE_U32(true, inst);
    case Opcode::V_BFI_B32:
        return V_BFI_B32(inst);
    case Opcode::V_ALIGNBIT_B32:
        return V_ALIGNBIT_B32(inst);
    case Opcode::V_ALIGNBYTE_B32:
        return V_ALIGNBYTE_B32(inst);
    case Opcode::V_FFBL_B32:
        return SetDst(inst.dst[0], ir.FindILsb(GetSrc<IR::U32>(inst.src[0])));
    case Opcode::V_FFBH_U32:
        return V_FFBH_U32(inst);
    case Opcode::V_FFBH_I32:
        return V_FFBH_I32(inst);

    // Conversions.
    case Opcode::V_CVT_F32_I32:
        return SetDst(inst.dst[0], IR::F32{ir.ConvertSToF(32, 32, GetSrc<IR::U32>(inst.src[0]))});
    case Opcode::V_CVT_F32_U32:
        return SetDst(inst.dst[0], IR::F32{ir.ConvertUToF(32, 32, GetSrc<IR::U32>(inst.src[0]))});
    case Opcode::V_CVT_F64_I32:
        return SetDst64(inst.dst[0],
                        IR::F64{ir.ConvertSToF(64, 32, GetSrc<IR::U32>(inst.src[0]))});
    case Opcode::V_CVT_F64_U32:
        return SetDst64(inst.dst[0],
                        IR::F64{ir.ConvertUToF(64, 32, GetSrc<IR::U32>(inst.src[0]))});
    case Opcode::V_CVT_I32_F32:
        return SetDst(inst.dst[0], IR::U32{ir.ConvertFToS(32, GetSrc<IR::F32>(inst.src[0]))});
    case Opcode::V_CVT_U32_F32:
        return SetDst(inst.dst[0], IR::U32{ir.ConvertFToU(32, GetSrc<IR::F32>(inst.src[0]))});
    case Opcode::V_CVT_I32_F64:
        return SetDst(inst.dst[0], IR::U32{ir.ConvertFToS(32, GetSrc64<IR::F64>(inst.src[0]))});
    case Opcode::V_CVT_F32_F64:
        return SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, GetSrc64<IR::F64>(inst.src[0]))});
    case Opcode::V_CVT_F64_F32:
        return SetDst64(inst.dst[0], IR::F64{ir.FPConvert(64, GetSrc<IR::F32>(inst.src[0]))});
    case Opcode::V_CVT_RPI_I32_F32: {
        // Rounds to the nearest integer with ties going up: 2.5 gives floor(3.0) = 3 and -2.5
        // gives floor(-2.0) = -2. Rounding to even would turn 2.5 into 2.
        const IR::F32 rounded = ir.FPFloor(ir.FPAdd(GetSrc<IR::F32>(inst.src[0]), ir.Imm32(0.5f)));
        return SetDst(inst.dst[0], IR::U32{ir.ConvertFToI(32, true, rounded)});
    }
    case Opcode::V_CVT_FLR_I32_F32:
        // The floor has to come before the conversion, which drops the fraction: -1.5 must become
        // -2, while dropping the fraction directly would give -1.
        return SetDst(inst.dst[0], IR::U32{ir.ConvertFToI(
                                       32, true, ir.FPFloor(GetSrc<IR::F32>(inst.src[0])))});
    case Opcode::V_CVT_F32_UBYTE0:
        return V_CVT_F32_UBYTE(0, inst);
    case Opcode::V_CVT_F32_UBYTE1:
        return V_CVT_F32_UBYTE(1, inst);
    case Opcode::V_CVT_F32_UBYTE2:
        return V_CVT_F32_UBYTE(2, inst);
    case Opcode::V_CVT_F32_UBYTE3:
        return V_CVT_F32_UBYTE(3, inst);
    case Opcode::V_CVT_OFF_F32_I4:
        return V_CVT_OFF_F32_I4(inst);
    case Opcode::V_CVT_F16_F32:
        return V_CVT_F16_F32(inst);
    case Opcode::V_CVT_F32_F16:
        return V_CVT_F32_F16(inst);
    case Opcode::V_CVT_PKNORM_U16_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) {
            return ir.Pack2x16(NumberFormat::Unorm, ir.CompositeConstruct(a, b));
        });
    case Opcode::V_CVT_PKNORM_I16_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) {
            return ir.Pack2x16(NumberFormat::Snorm, ir.CompositeConstruct(a, b));
        });
    case Opcode::V_CVT_PKRTZ_F16_F32:
        return f32_binary([&](const IR::F32& a, const IR::F32& b) {
            return ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(a, b));
        });
    case Opcode::V_CVT_PK_U16_U32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            // The pack operation takes a vector of floats, so the integers are handed over by
            // their bits. A bit cast keeps them exact, where a numeric conversion to float would
            // alter the values being packed.
            return ir.Pack2x16(NumberFormat::Uint,
                               ir.CompositeConstruct(ir.BitCast<IR::F32>(a), ir.BitCast<IR::F32>(b)));
        });
    case Opcode::V_CVT_PK_I16_I32:
        return u32_binary([&](const IR::U32& a, const IR::U32& b) {
            return ir.Pack2x16(NumberFormat::Sint,
                               ir.CompositeConstruct(ir.BitCast<IR::F32>(a), ir.BitCast<IR::F32>(b)));
        });
    case Opcode::V_CVT_PK_U8_F32:
        return V_CVT_PK_U8_F32(inst);

    // Single-source float operations.
    case Opcode::V_FLOOR_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPFloor(a); });
    case Opcode::V_FRACT_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPFract(a); });
    case Opcode::V_TRUNC_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPTrunc(a); });
    case Opcode::V_CEIL_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPCeil(a); });
    case Opcode::V_RNDNE_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPRoundEven(a); });
    case Opcode::V_EXP_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPExp2(a); });
    case Opcode::V_LOG_F32:
    case Opcode::V_LOG_CLAMP_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPLog2(a); });
    case Opcode::V_RCP_F32:
    case Opcode::V_RCP_CLAMP_F32:
    case Opcode::V_RCP_IFLAG_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPRecip(a); });
    case Opcode::V_RSQ_F32:
    case Opcode::V_RSQ_CLAMP_F32:
    case Opcode::V_RSQ_LEGACY_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPRecipSqrt(a); });
    case Opcode::V_SQRT_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPSqrt(a); });
    case Opcode::V_SIN_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPSin(a); });
    case Opcode::V_COS_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPCos(a); });
    case Opcode::V_FREXP_MANT_F32:
        return f32_unary([&](const IR::F32& a) { return ir.FPFrexpSig(a); });
    case Opcode::V_FREXP_EXP_I32_F32:
        // The result is an integer exponent rather than a float. Together with the mantissa
        // instruction it splits a value so that mantissa times 2 to the exponent restores it.
        return SetDst(inst.dst[0], ir.FPFrexpExp(GetSrc<IR::F32>(inst.src[0])));
    case Opcode::V_FLOOR_F64:
        return f64_unary([&](const IR::F64& a) { return ir.FPFloor(a); });
    case Opcode::V_FRACT_F64:
        return f64_unary([&](const IR::F64& a) { return ir.FPFract(a); });
    case Opcode::V_RCP_F64:
        return f64_unary([&](const IR::F64& a) { return ir.FPRecip(a); });
    case Opcode::V_FREXP_MANT_F64:
        return f64_unary([&](const IR::F64& a) { return ir.FPFrexpSig(a); });
    case Opcode::V_FREXP_EXP_I32_F64:
        // A 64-bit source with a 32-bit result: f64_unary ends in SetDst64 and would write a
        // register pair.
        return SetDst(inst.dst[0], ir.FPFrexpExp(GetSrc64<IR::F64>(inst.src[0])));
    case Opcode::V_RCP_LEGACY_F32:
        return V_RCP_LEGACY_F32(inst);

    // 16-bit halves.
    case Opcode::V_ADD_F16:
        return f16_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPAdd(a, b); });
    case Opcode::V_SUB_F16:
        return f16_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPSub(a, b); });
    case Opcode::V_MUL_F16:
        return f16_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPMul(a, b); });
    case Opcode::V_MAX_F16:
        return f16_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPMax(a, b); });
    case Opcode::V_MIN_F16:
        return f16_binary([&](const IR::F32& a, const IR::F32& b) { return ir.FPMin(a, b); });
    case Opcode::V_MIN3_F16:
        // The pack v forwards the three operands in source order, which saves spelling out their
        // types.
        return f16_ternary([&](const auto&... v) { return ir.FPMinTri(v...); });
    case Opcode::V_MAX3_F16:
        return f16_ternary([&](const auto&... v) { return ir.FPMaxTri(v...); });
    case Opcode::V_MED3_F16:
        return f16_ternary([&](const auto&... v) { return ir.FPMedTri(v...); });
    case Opcode::V_LSHLREV_B16:
        return shift16([&](const IR::U32& a, const IR::U32& s) {
            return ir.ShiftLeftLogical(a, s);
        });
    case Opcode::V_LSHRREV_B16:
        return shift16([&](const IR::U32& a, const IR::U32& s) {
            return ir.ShiftRightLogical(a, s);
        });
    // Written out because shift16 reads its value without a sign. An arithmetic shift copies the
    // top bit of the 32-bit word, so the half must arrive sign-extended: 0x8000 shifted by 4
    // should give 0xF800, whereas a zero-extended 0x8000 would give 0x0800.
    case Opcode::V_ASHRREV_I16: {
        const IR::U32 shift = ir.BitwiseAnd(GetSrc16<IR::U32>(inst.src[0]), ir.Imm32(15u));
        const IR::U32 value = GetSrc16<IR::U32, true>(inst.src[1]);
        return SetDst16<true>(inst.dst[0], IR::U32{ir.ShiftRightArithmetic(value, shift)});
    }

    // Packed halves.
    case Opcode::V_PK_ADD_F16:
        return pk_f([&](const IR::F32& a, const IR::F32& b) { return IR::F32{ir.FPAdd(a, b)}; });
    case Opcode::V_PK_MUL_F16:
        return pk_f([&](const IR::F32& a, const IR::F32& b) { return IR::F32{ir.FPMul(a, b)}; });
    case Opcode::V_PK_MIN_F16:
        return pk_f([&](const IR::F32& a, const IR::F32& b) { return IR::F32{ir.FPMin(a, b)}; });
    case Opcode::V_PK_MAX_F16:
        return pk_f([&](const IR::F32& a, const IR::F32& b) { return IR::F32{ir.FPMax(a, b)}; });
    case Opcode::V_PK_FMA_F16: {
        // packed handles two sources, so the three-source forms split and join their halves by
        // hand. Both results exist before the single write, which matters if dst[0] is also one of
        // the sources.
        const auto a = GetSrcPk<IR::F32>(inst.src[0]);
        const auto b = GetSrcPk<IR::F32>(inst.src[1]);
        const auto c = GetSrcPk<IR::F32>(inst.src[2]);
        const IR::F32 lo{ir.FPFma(a.first, b.first, c.first)};
        const IR::F32 hi{ir.FPFma(a.second, b.second, c.second)};
        return SetDstPk<IR::F32>(inst.dst[0], std::pair{lo, hi});
    }
    case Opcode::V_PK_ADD_U16:
        return pk_u([&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IAdd(a, b)}; });
    case Opcode::V_PK_SUB_U16:
        return pk_u([&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.ISub(a, b)}; });
    case Opcode::V_PK_MUL_LO_U16:
        return pk_u([&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IMul(a, b)}; });
    case Opcode::V_PK_ADD_I16:
        // Goes through the signed form of the packed accessors, unlike V_PK_ADD_U16. The addition
        // itself is the same operation in both cases.
        return pk_s([&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IAdd(a, b)}; });
    case Opcode::V_PK_SUB_I16:
        return pk_s([&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.ISub(a, b)}; });
    case Opcode::V_PK_MAX_U16:
        return pk_u([&](const IR::U32& a, const IR::U32& b) { return ir.UMax(a, b); });
    case Opcode::V_PK_MIN_U16:
        return pk_u([&](const IR::U32& a, const IR::U32& b) { return ir.UMin(a, b); });
    case Opcode::V_PK_MAD_U16: {
        const auto a = GetSrcPk<IR::U32>(inst.src[0]);
        const auto b = GetSrcPk<IR::U32>(inst.src[1]);
        const auto c = GetSrcPk<IR::U32>(inst.src[2]);
        // The product and sum are formed in 32 bits for each half, so neither half can disturb the
        // other.
        const IR::U32 lo{ir.IAdd(ir.IMul(a.first, b.first), c.first)};
        const IR::U32 hi{ir.IAdd(ir.IMul(a.second, b.second), c.second)};
        return SetDstPk<IR::U32>(inst.dst[0], std::pair{lo, hi});
    }
    case Opcode::V_PK_LSHLREV_B16:
        return pk_shift([&](const IR::U32& a, const IR::U32& s) {
            return ir.ShiftLeftLogical(a, s);
        });
    case Opcode::V_PK_LSHRREV_B16:
        return pk_shift([&](const IR::U32& a, const IR::U32& s) {
            return ir.ShiftRightLogical(a, s);
        });

    // Mixed precision.
    case Opcode::V_MAD_MIX_F32:
        return V_MAD_MIX_F32(inst);
    case Opcode::V_MAD_MIXLO_F16:
        // The last argument is the bit position of the destination half: 0 writes the low one, 16
        // the high one.
        return V_MAD_MIXLO_F16(inst, 0);
    case Opcode::V_MAD_MIXHI_F16:
        return V_MAD_MIXLO_F16(inst, 16);

    // Cube maps.
    case Opcode::V_CUBEID_F32:
        return V_CUBEID_F32(inst);
    case Opcode::V_CUBESC_F32:
        return V_CUBESC_F32(inst);
    case Opcode::V_CUBETC_F32:
        return V_CUBETC_F32(inst);
    case Opcode::V_CUBEMA_F32:
        return V_CUBEMA_F32(inst);

    // Lane-relative moves.
    case Opcode::V_MOVRELS_B32:
        return V_MOVRELS_B32(inst);
    case Opcode::V_MOVRELD_B32:
        return V_MOVRELD_B32(inst);
    case Opcode::V_MOVRELSD_B32:
        return V_MOVRELSD_B32(inst);

    // Lane access; the handlers live with the data-share family.
    case Opcode::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case Opcode::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);
    case Opcode::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);

    default:
        return LogMissingOpcode(inst);
    }
}

// Joins the two VCC halves into one 64-bit mask with VCC_LO in the low word, the form
// InverseBallot takes. The order of the halves must match SetVccMask, or threads 0 to 31 and 32 to
// 63 would trade places.
IR::U64 Translator::GetVccMask() {
    return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVccLo(), ir.GetVccHi()));
}

// The inverse of GetVccMask: component 0 is the low word.
void Translator::SetVccMask(const IR::U64& mask) {
    const IR::Value halves = ir.UnpackUint2x32(mask);
    ir.SetVccLo(IR::U32{ir.CompositeExtract(halves, 0)});
    ir.SetVccHi(IR::U32{ir.CompositeExtract(halves, 1)});
}

// Common end of the compares. cond is this thread's own answer, and Ballot gathers the answers
// into a mask with one bit per thread. The mask goes to dst[1], which compares use as their
// destination instead of dst[0].
void Translator::WriteCompareMask(const GcnInst& inst, const IR::U1& cond, bool set_exec) {
    IR::U1 result = cond;
    if (set_exec) {
        // A thread that was already off must stay off, so the new EXEC is the old one and the
        // condition. The same value is then balloted, which makes the mask in dst[1] agree with
        // the new EXEC. EXEC has to be read here, before SetExec replaces it.
        result = ir.LogicalAnd(ir.GetExec(), cond);
        ir.SetExec(result);
    }
    SetDst64(inst.dst[1], ir.Ballot(result));
}

namespace {

// Builds the one-bit result of a float compare for F32 or F64. F and TRU are constants and U is a
// NaN test, so those three ignore nan; the others pass it on as a flag.
template <typename T>
IR::U1 FloatCondition(IR::IREmitter& ir, ConditionOp op, NanResult nan, const T& a, const T& b) {
    // With ordered true, a NaN operand makes a comparison false; with ordered false it makes it
    // true. LG shows the effect: NaN against 1.0 gives false when ordered and true when unordered.
    const bool ordered = nan == NanResult::Ordered;
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, ordered);
    case ConditionOp::LG:
        return ir.FPNotEqual(a, b, ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, ordered);
    case ConditionOp::U:
        // Two values are unordered when at least one of them is NaN, hence the or.
        return ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
    }
    // Each condition handled above returns, so this is reached for a value outside them. A new
    // condition needs a case here and, if it applies to integers, in IntegerCondition too.
    UNREACHABLE();
}

} // namespace

void Translator::V_CMP_F32(ConditionOp op, NanResult nan, bool set_exec, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    // The condition is built from values already read, so writing the mask afterwards cannot
    // affect the operands.
    WriteCompareMask(inst, FloatCondition(ir, op, nan, a, b), set_exec);
}

void Translator::V_CMP_F64(ConditionOp op, NanResult nan, bool set_exec, const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.src[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.src[1]);
    WriteCompareMask(inst, FloatCondition(ir, op, nan, a, b), set_exec);
}

// Integer counterpart of FloatCondition, for 32-bit or 64-bit operands; a and b must have the same
// width. Signedness matters for the four ordering tests: 0xFFFFFFFF < 1 is true when signed (-1 <
// 1) and false when unsigned. Equality compares bits, so it takes no flag.
IR::U1 IntegerCondition(IR::IREmitter& ir, ConditionOp op, bool is_signed, const IR::U32U64& a,
                        const IR::U32U64& b) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::LG:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    // U lands here: integers have no NaN, so an unordered test is not a valid request.
    default:
        UNREACHABLE();
    }
}

void Translator::V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    // The same path as the float compares: a one-bit condition first, then the shared mask write
    // with optional EXEC update.
    WriteCompareMask(inst, IntegerCondition(ir, op, is_signed, a, b), set_exec);
}

void Translator::V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U64 a = GetSrc64<IR::U64>(inst.src[0]);
    const IR::U64 b = GetSrc64<IR::U64>(inst.src[1]);
    WriteCompareMask(inst, IntegerCondition(ir, op, is_signed, a, b), set_exec);
}

// Tests which class a float belongs to, with src[1] as a bit mask of the classes asked for. An
// immediate mask is matched during translation against groups that have a cheap direct test.
void Translator::V_CMP_CLASS_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    const IR::U32 mask = GetSrc<IR::U32>(inst.src[1]);
    IR::U1 cond;
    // A mask held in a register is unknown during translation, so the whole class test is left to
    // an IR operation that takes it as an operand.
    if (!mask.IsImmediate()) {
        cond = ir.FPCmpClass32(value, mask);
    } else if (const u32 m = mask.U32(); (m & 3) == 3) {
        // Bits 0 and 1 are the two NaN classes; with both requested, a plain NaN test answers the
        // question.
        cond = ir.FPIsNan(value);
    } else if ((m & 0x204) == 0x204) {
        // Bits 2 and 9 are negative and positive infinity, so this pair needs no look at the sign.
        cond = ir.FPIsInf(value);
    } else if ((m & 0x3c) == 0x3c) {
        // The negative classes: the sign bit set on anything but a NaN.
        const IR::U1 negative =
            ir.ILessThan(ir.BitCast<IR::U32>(value), ir.Imm32(0u), true);
        // The sign is tested on the raw bits as a signed integer, so that -0.0, stored as
        // 0x80000000, counts as negative; a float compare with zero would miss it. A NaN may have
        // its sign bit set too, and the second term removes it.
        cond = ir.LogicalAnd(negative, ir.LogicalNot(ir.FPIsNan(value)));
    } else {
        UNREACHABLE_MSG("Unsupported float class mask: {:#x}", m);
    }
    WriteCompareMask(inst, cond, false);
}

// Picks src[1] for threads whose mask bit is set and src[0] for the others. The mask comes from
// src[2] when the encoding has that operand, otherwise from VCC.
void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    const IR::U64 mask = inst.src[2].field != OperandField::Undefined
                             ? GetSrc64<IR::U64>(inst.src[2])
                             : GetVccMask();
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    // Select takes the value for true first, so b comes before a. Swapping them would invert the
    // condition without any type error.
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.InverseBallot(mask), b, a)});
}

// Gives this thread's carry or borrow as 0 or 1. Instructions with three sources name the mask in
// src[2]; those with two use VCC.
IR::U32 Translator::GetCarryIn(const GcnInst& inst) {
    const IR::U64 mask = inst.src_count == 3 ? GetSrc64<IR::U64>(inst.src[2]) : GetVccMask();
    return IR::U32{ir.Select(ir.InverseBallot(mask), ir.Imm32(1u), ir.Imm32(0u))};
}

// Counterpart of GetCarryIn. With two destinations the mask goes to the pair in dst[1], otherwise
// to VCC. Callers must fetch the incoming carry before calling this, because both may use VCC.
void Translator::SetCarryOut(const GcnInst& inst, const IR::U1& carry) {
    const IR::U64 mask = ir.Ballot(carry);
    if (inst.dst_count == 2) {
        SetDst64(inst.dst[1], mask);
    } else {
        SetVccMask(mask);
    }
}

// Adds and reports the unsigned carry. A 32-bit sum has wrapped exactly when it is smaller than
// either operand: 0xFFFFFFFF + 2 gives 1, and 1 < 0xFFFFFFFF, so the carry is set. Despite the I32
// in the name, the compare has to be unsigned.
void Translator::V_ADD_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 result = ir.IAdd(a, b);
    SetDst(inst.dst[0], result);
    SetCarryOut(inst, ir.ILessThan(result, a, false));
}

// The borrow is set when more is taken away than is there: 3 - 5 gives 0xFFFFFFFE with a borrow,
// since 5 > 3 unsigned. The test uses the operand values read above, so it holds even when dst[0]
// is one of the sources.
void Translator::V_SUB_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{ir.ISub(a, b)});
    SetCarryOut(inst, ir.IGreaterThan(b, a, false));
}

// V_SUB_I32 with the operands exchanged: src[1] - src[0]. The borrow test turns round with them.
void Translator::V_SUBREV_I32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{ir.ISub(b, a)});
    SetCarryOut(inst, ir.IGreaterThan(a, b, false));
}

// Adds two words and the incoming carry, the upper step of a wider addition. It runs as two
// additions, since each may carry: with a = 0xFFFFFFFF, b = 0 and carry 1, the first sum does not
// wrap but the second becomes 0 with a carry.
void Translator::V_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 carry_in = GetCarryIn(inst);
    // IAddCarry returns a pair, with the sum in component 0 and the carry in component 1.
    const IR::Value first = ir.IAddCarry(a, b);
    const IR::Value second = ir.IAddCarry(IR::U32{ir.CompositeExtract(first, 0)}, carry_in);
    SetDst(inst.dst[0], IR::U32{ir.CompositeExtract(second, 0)});
    // At most one of the two carries can be 1: if a + b wraps, its sum is at most 0xFFFFFFFE, and
    // adding 1 cannot wrap again. The or is therefore the exact carry.
    const IR::U32 carries = ir.BitwiseOr(IR::U32{ir.CompositeExtract(first, 1)},
                                         IR::U32{ir.CompositeExtract(second, 1)});
    SetCarryOut(inst, ir.INotEqual(carries, ir.Imm32(0u)));
}

// Subtracts with an incoming borrow, the upper step of a wider subtraction: a - b - borrow.
void Translator::V_SUBB_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 borrow_in = GetCarryIn(inst);
    const IR::U32 difference = ir.ISub(a, b);
    SetDst(inst.dst[0], IR::U32{ir.ISub(difference, borrow_in)});
    // Two ways to borrow: b is larger than a, or the difference is 0 and there is a borrow still
    // to take. With a = b = 5 and borrow 1 the difference is 0, the result 0xFFFFFFFF, and the
    // second test sets the borrow that the first would miss.
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(b, a, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

// V_SUBB_U32 with the operands exchanged: src[1] - src[0] - borrow.
void Translator::V_SUBBREV_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 borrow_in = GetCarryIn(inst);
    // The borrow is compared with this intermediate difference and not with the final result, so
    // it needs a value of its own.
    const IR::U32 difference = ir.ISub(b, a);
    SetDst(inst.dst[0], IR::U32{ir.ISub(difference, borrow_in)});
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(a, b, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

// Multiplies two unsigned words into 64 bits and adds a 64-bit value.
void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U64 c = GetSrc64<IR::U64>(inst.src[2]);
    // Both factors are widened before the multiply; widening a 32-bit product afterwards would
    // have lost its upper half. The largest product, 0xFFFFFFFF squared, still fits in 64 bits, so
    // a carry can come from the addition alone.
    const IR::U64 product{ir.IMul(IR::U64{ir.UConvert(64, a)}, IR::U64{ir.UConvert(64, b)})};
    const IR::U64 sum{ir.IAdd(product, c)};
    SetDst64(inst.dst[0], sum);
    // The carry goes to the scalar pair the instruction names (it only has a
    // 64-bit encoding, whose dst[1] the decoder always fills), not to VCC.
    const IR::U1 carry =
        ir.LogicalOr(ir.ILessThan(sum, product, false), ir.ILessThan(sum, c, false));
    SetDst64(inst.dst[1], ir.Ballot(carry));
}

// Minimum, with a fixed NaN rule in the legacy form.
void Translator::V_MIN_F32(const GcnInst& inst, bool is_legacy) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    IR::F32 result = ir.FPMin(a, b);
    if (is_legacy) {
        // The legacy form acts like a < b ? a : b, where a NaN on either side fails the test and
        // yields b: min(NaN, 2.0) is 2.0, but min(2.0, NaN) is NaN. The operand order therefore
        // matters.
        result = IR::F32{ir.Select(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)), b, result)};
    }
    SetDst(inst.dst[0], result);
}

void Translator::V_MAX_F32(const GcnInst& inst, bool is_legacy) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    IR::F32 result = ir.FPMax(a, b);
    if (is_legacy) {
        // The same NaN rule as in V_MIN_F32: src[1] is the result when either source is NaN.
        result = IR::F32{ir.Select(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)), b, result)};
    }
    SetDst(inst.dst[0], result);
}

// Multiplication in which zero wins: 0 times infinity or NaN gives 0 instead of the NaN that IEEE
// rules require.
void Translator::V_MUL_LEGACY_F32(const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 zero = ir.Imm32(0.0f);
    // The equality also holds for -0.0, so either zero counts; the result is then +0.0 whatever
    // the signs were.
    const IR::U1 any_zero = ir.LogicalOr(ir.FPEqual(a, zero), ir.FPEqual(b, zero));
    SetDst(inst.dst[0], IR::F32{ir.Select(any_zero, zero, ir.FPMul(a, b))});
}

// Multiply and accumulate: dst[0] is also the third input. Its old value is read while the sum is
// built, before SetDst replaces it.
void Translator::V_MAC_F32(const GcnInst& inst) {
    const IR::F32 product = ir.FPMul(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[1]));
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(product, GetSrc<IR::F32>(inst.dst[0]))});
}

// Multiply and add as two operations, with the addend in src[2].
void Translator::V_MAD_F32(const GcnInst& inst) {
    const IR::F32 product = ir.FPMul(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[1]));
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(product, GetSrc<IR::F32>(inst.src[2]))});
}

// Computes src[0] * literal + src[1]. The operand roles differ from V_MAD_F32, so the two cannot
// share a handler.
void Translator::V_MADMK_F32(const GcnInst& inst) {
    // The decoder puts the literal multiplier in src[2].
    const IR::F32 product = ir.FPMul(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[2]));
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(product, GetSrc<IR::F32>(inst.src[1]))});
}

// A single fused operation: the product goes into the addition unrounded and the result is rounded
// once.
void Translator::V_FMA_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPFma(GetSrc<IR::F32>(inst.src[0]), GetSrc<IR::F32>(inst.src[1]),
                                         GetSrc<IR::F32>(inst.src[2]))});
}

void Translator::V_FMA_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0],
             IR::F64{ir.FPFma(GetSrc64<IR::F64>(inst.src[0]), GetSrc64<IR::F64>(inst.src[1]),
                              GetSrc64<IR::F64>(inst.src[2]))});
}

// The flag changes the answer for operands with the top bit set: the maximum of 0xFFFFFFFF and 1
// is the first when unsigned, but 1 when signed, because the first then means -1.
void Translator::V_MAX_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.dst[0],
           ir.IMax(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]), is_signed));
}

void Translator::V_MIN3_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.dst[0], ir.IMinTri(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]),
                                   GetSrc<IR::U32>(inst.src[2]), is_signed));
}

void Translator::V_MAX3_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.dst[0], ir.IMaxTri(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]),
                                   GetSrc<IR::U32>(inst.src[2]), is_signed));
}

// The median of three values. With a value and its two bounds as sources this is a clamp: the
// median of 12, 0 and 10 is 10.
void Translator::V_MED3_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.dst[0], ir.IMedTri(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]),
                                   GetSrc<IR::U32>(inst.src[2]), is_signed));
}

// The upper 32 bits of the 64-bit product, which depend on signedness: 0xFFFFFFFF * 2 has the
// upper word 1 when unsigned, but 0xFFFFFFFF when signed, the product being -2.
void Translator::V_MUL_HI_U32(bool is_signed, const GcnInst& inst) {
    SetDst(inst.dst[0],
           ir.IMulHi(GetSrc<IR::U32>(inst.src[0]), GetSrc<IR::U32>(inst.src[1]), is_signed));
}

// Multiplies the low 24 bits of each source and keeps the low 32 bits of the product. The top byte
// of a source is ignored.
void Translator::V_MUL_I32_I24(const GcnInst& inst, bool is_signed) {
    // With the signed flag, bit 23 acts as the sign: 0x00FFFFFF reads as -1, and as 16777215
    // without it. The extraction cannot be skipped for small values, as the top byte may hold
    // unrelated bits.
    const IR::U32 a = ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[0]), ir.Imm32(0u),
                                         ir.Imm32(24u), is_signed);
    const IR::U32 b = ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[1]), ir.Imm32(0u),
                                         ir.Imm32(24u), is_signed);
    SetDst(inst.dst[0], IR::U32{ir.IMul(a, b)});
}

// The 24-bit multiply of V_MUL_I32_I24 plus a third source. The addend uses its full 32 bits, so
// it is not narrowed like the factors.
void Translator::V_MAD_I32_I24(const GcnInst& inst, bool is_signed) {
    const IR::U32 a = ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[0]), ir.Imm32(0u),
                                         ir.Imm32(24u), is_signed);
    const IR::U32 b = ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[1]), ir.Imm32(0u),
                                         ir.Imm32(24u), is_signed);
    SetDst(inst.dst[0], IR::U32{ir.IAdd(IR::U32{ir.IMul(a, b)}, GetSrc<IR::U32>(inst.src[2]))});
}

// Absolute difference of two unsigned words added to a running sum: a = 3, b = 10, c = 5 gives 7 +
// 5 = 12.
void Translator::V_SAD_U32(const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 c = GetSrc<IR::U32>(inst.src[2]);
    // U32() reads a value known during translation, so IsImmediate has to be checked first; the
    // short-circuit keeps that order.
    const auto is_zero = [](const IR::U32& value) {
        return value.IsImmediate() && value.U32() == 0;
    };
    IR::U32 difference;
    // With one side zero, the unsigned difference is the other side itself, so no minimum or
    // maximum need be emitted.
    if (is_zero(a)) {
        difference = b;
    } else if (is_zero(b)) {
        difference = a;
    } else {
        // Subtracting the smaller from the larger cannot wrap. A plain a - b with 3 and 10 would
        // give 0xFFFFFFF9 instead of 7.
        difference = ir.ISub(ir.IMax(a, b, false), ir.IMin(a, b, false));
    }
    SetDst(inst.dst[0], IR::U32{ir.IAdd(difference, c)});
}

// Counts the mask bits of threads below the current one and adds src[1]. is_high tells which half
// of the 64-bit mask src[0] is, and a LO whose result feeds a HI covers both.
void Translator::V_MBCNT_U32_B32(bool is_high, const GcnInst& inst) {
    SetDst(inst.dst[0], ir.MaskedBitCount(GetSrc<IR::U32>(inst.src[0]),
                                          GetSrc<IR::U32>(inst.src[1]), is_high));
}

void Translator::V_OR_B32(bool is_xor, const GcnInst& inst) {
    const IR::U32 a = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 b = GetSrc<IR::U32>(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b)});
}

// Builds a mask of width one bits starting at offset: width 8 and offset 4 give 0xFF << 4 = 0xFF0.
void Translator::V_BFM_B32(const GcnInst& inst) {
    const IR::U32 width =
        ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[0]), ir.Imm32(0u), ir.Imm32(5u));
    const IR::U32 offset =
        ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[1]), ir.Imm32(0u), ir.Imm32(5u));
    // Width is at most 31 after the extraction, so the shift stays in range. A width of 0 gives 1
    // - 1 = 0, an empty mask.
    const IR::U32 ones = ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), width), ir.Imm32(1u));
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(ones, offset)});
}

// Extracts count bits of src[0] starting at offset. From 0x0000F000 with offset 8 and count 8 the
// field is 0xF0; the signed form copies its top bit upward and gives 0xFFFFFFF0.
void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    // Immediates pass as they are: a count of 32 is the whole word.
    const auto field = [&](const IR::U32& value) {
        // An amount from a register can hold any value, so it is reduced to its low five bits at
        // run time.
        return value.IsImmediate() ? value : IR::U32{ir.BitwiseAnd(value, ir.Imm32(31u))};
    };
    const IR::U32 base = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 offset = field(GetSrc<IR::U32>(inst.src[1]));
    const IR::U32 count = field(GetSrc<IR::U32>(inst.src[2]));
    SetDst(inst.dst[0], ir.BitFieldExtract(base, offset, count, is_signed));
}

// Merges two words bit by bit: where the mask has a 1 the bit comes from src[1], where it has a 0
// from src[2]. Mask 0x0000FFFF, insert 0x11112222 and base 0x33334444 give 0x33332222.
void Translator::V_BFI_B32(const GcnInst& inst) {
    const IR::U32 mask = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 insert = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 base = GetSrc<IR::U32>(inst.src[2]);
    SetDst(inst.dst[0], IR::U32{ir.BitwiseOr(ir.BitwiseAnd(mask, insert),
                                             ir.BitwiseAnd(ir.BitwiseNot(mask), base))});
}

namespace {

// The low 32 bits of {hi, lo} >> shift, shift in 0..31. A shift of 0 is lo
// itself: the left shift of hi by 32 it would need is undefined.
IR::U32 AlignBits(IR::IREmitter& ir, const IR::U32& hi, const IR::U32& lo, const IR::U32& shift) {
    // With hi = 0x11223344, lo = 0x55667788 and shift 8, the parts are 0x00556677 and 0x44000000,
    // which join to 0x44556677. Callers must reduce the shift to 0..31 first.
    const IR::U32 shifted = ir.BitwiseOr(ir.ShiftRightLogical(lo, shift),
                                         ir.ShiftLeftLogical(hi, ir.ISub(ir.Imm32(32u), shift)));
    return IR::U32{ir.Select(ir.IEqual(shift, ir.Imm32(0u)), lo, shifted)};
}

} // namespace

// src[0] is the upper word and src[1] the lower one. With the same register in both, this rotates
// it right by the amount.
void Translator::V_ALIGNBIT_B32(const GcnInst& inst) {
    const IR::U32 hi = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 lo = GetSrc<IR::U32>(inst.src[1]);
    const IR::U32 shift = ir.BitwiseAnd(GetSrc<IR::U32>(inst.src[2]), ir.Imm32(31u));
    SetDst(inst.dst[0], AlignBits(ir, hi, lo, shift));
}

// The same funnel shift counted in bytes.
void Translator::V_ALIGNBYTE_B32(const GcnInst& inst) {
    const IR::U32 hi = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 lo = GetSrc<IR::U32>(inst.src[1]);
    // The low two bits select the byte and the shift by 3 turns that into bits: 2 becomes 16, so
    // the result takes the upper half of lo and the lower half of hi. The amount is then at most
    // 24, within the range AlignBits accepts.
    const IR::U32 shift = ir.ShiftLeftLogical(
        ir.BitwiseAnd(GetSrc<IR::U32>(inst.src[2]), ir.Imm32(3u)), ir.Imm32(3u));
    SetDst(inst.dst[0], AlignBits(ir, hi, lo, shift));
}

// Counts the zero bits above the highest set bit. FindUMsb numbers from bit 0, while the
// instruction counts from the top, hence 31 minus the position: 0x00010000 has its top bit at 16
// and gives 15.
void Translator::V_FFBH_U32(const GcnInst& inst) {
    const IR::U32 value = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 position = ir.ISub(ir.Imm32(31u), ir.FindUMsb(value));
    // Zero has no set bit, so the subtraction would mean nothing; the result is then all ones,
    // that is -1.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.INotEqual(value, ir.Imm32(0u)), position,
                                          ir.Imm32(0xFFFFFFFFu))});
}

// Finds, counting from the top, the first bit that differs from the sign bit. For 0xFFFFFFFE that
// is bit 0, so the result is 31.
void Translator::V_FFBH_I32(const GcnInst& inst) {
    const IR::U32 value = GetSrc<IR::U32>(inst.src[0]);
    const IR::U32 position = ir.ISub(ir.Imm32(31u), ir.FindSMsb(value));
    // In 0 and 0xFFFFFFFF every bit equals the sign, so there is no position to report and both
    // give -1. The unsigned version has this case for 0 alone.
    const IR::U1 has_bit = ir.LogicalAnd(ir.INotEqual(value, ir.Imm32(0u)),
                                         ir.INotEqual(value, ir.Imm32(0xFFFFFFFFu)));
    SetDst(inst.dst[0], IR::U32{ir.Select(has_bit, position, ir.Imm32(0xFFFFFFFFu))});
}

// Converts one byte of the source to its plain value as a float, 0.0 to 255.0, without scaling.
// Index 1 takes bits 8 to 15, so 0x0000FF00 gives 255.0.
void Translator::V_CVT_F32_UBYTE(u32 byte_index, const GcnInst& inst) {
    const IR::U32 byte = ir.BitFieldExtract(GetSrc<IR::U32>(inst.src[0]),
                                            ir.Imm32(byte_index * 8), ir.Imm32(8u));
    SetDst(inst.dst[0], IR::F32{ir.ConvertUToF(32, 32, byte)});
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const IR::U32 value = GetSrc<IR::U32>(inst.src[0]);
    // The table is looked up during translation, so the operand must already be known then; one
    // held in a register stops here.
    ASSERT(value.IsImmediate());
    // The mask keeps the index within the 16 entries and drops the upper bits: 0x19 uses entry 9,
    // which is -0.4375, or -7 over 16.
    SetDst(inst.dst[0], ir.Imm32(IntToFloat[value.U32() & 0xF]));
}

void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
    if (profile.support_float16) {
        // The half is cast to an integer before it is widened. Converting its numeric value would
        // turn 1.0 into 1 rather than 0x3C00.
        const IR::F16 half{ir.FPConvert(16, value)};
        return SetDst(inst.dst[0], IR::U32{ir.UConvert(32, ir.BitCast<IR::U16>(half))});
    }
    // Without 16-bit types, a two-component pack does the conversion. The second component is a
    // filler, and the extraction below keeps the first one.
    const IR::U32 packed =
        ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(value, ir.Imm32(0.0f)));
    SetDst(inst.dst[0], ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(16u)));
}

// The reverse of V_CVT_F16_F32: the low 16 bits of the source are read as a half float and the
// upper bits are ignored.
void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    const IR::U32 bits = GetSrc<IR::U32>(inst.src[0]);
    if (profile.support_float16) {
        const IR::F16 half = ir.BitCast<IR::F16>(IR::U16{ir.UConvert(16, bits)});
        return SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, half)});
    }
    // Component 0 of the unpacked pair is the low half, matching the place where the value went in
    // on the pack side.
    SetDst(inst.dst[0], IR::F32{ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, bits), 0)});
}

// Converts a float to an integer and puts its low eight bits into one byte of src[2], keeping the
// other three. Four of these in a row can build a packed colour.
void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    const IR::U32 value{ir.ConvertFToU(32, GetSrc<IR::F32>(inst.src[0]))};
    // Only the low two bits pick the byte: a larger index would shift out
    // of the word.
    const IR::U32 byte = ir.BitwiseAnd(GetSrc<IR::U32>(inst.src[1]), ir.Imm32(3u));
    const IR::U32 base = GetSrc<IR::U32>(inst.src[2]);
    // The byte number times 8 is the bit offset: 0xAA into byte 2 of 0x11223344 gives 0x11AA3344.
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(base, value,
                                                  ir.ShiftLeftLogical(byte, ir.Imm32(3u)),
                                                  ir.Imm32(8u))});
}

// Reciprocal in which an infinite result becomes zero, so dividing by zero yields 0 instead of
// infinity.
void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    const IR::F32 recip = ir.FPRecip(GetSrc<IR::F32>(inst.src[0]));
    // Reads the sign from the raw bits, so that the replacement zero keeps it: 1 / -0.0 is minus
    // infinity and becomes -0.0.
    const IR::U1 negative = ir.ILessThan(ir.BitCast<IR::U32>(recip), ir.Imm32(0u), true);
    const IR::F32 zero{ir.Select(negative, ir.Imm32(-0.0f), ir.Imm32(0.0f))};
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.FPIsInf(recip), zero, recip)});
}

// Multiply and add in 32 bits. The sources go through GetSrcMix instead of the usual accessor, as
// the mixed forms let each operand have its own precision.
void Translator::V_MAD_MIX_F32(const GcnInst& inst) {
    const IR::F32 product = ir.FPMul(GetSrcMix(inst.src[0]), GetSrcMix(inst.src[1]));
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(product, GetSrcMix(inst.src[2]))});
}

// The same sum as V_MAD_MIX_F32, rounded to a half float and put into one half of the destination.
// offset must be 0 or 16.
void Translator::V_MAD_MIXLO_F16(const GcnInst& inst, u32 offset) {
    const IR::F32 product = ir.FPMul(GetSrcMix(inst.src[0]), GetSrcMix(inst.src[1]));
    const IR::F32 sum = ir.FPAdd(product, GetSrcMix(inst.src[2]));
    const IR::F16 half{ir.FPConvert(16, sum)};
    const IR::U32 bits{ir.UConvert(32, ir.BitCast<IR::U16>(half))};
    // The old destination is an input here: its other half must survive, so that a LO and a HI
    // instruction can fill one register between them.
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(GetSrc<IR::U32>(inst.dst[0]), bits,
                                                  ir.Imm32(offset), ir.Imm32(16u))});
}

// Picks among three ready-made results by the axis with the largest magnitude. The four cube
// handlers share it, which keeps their choice of face consistent; were the tie rules to differ,
// the face and its coordinates would not belong together.
IR::F32 Translator::SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z,
                                     const IR::F32& x_res, const IR::F32& y_res,
                                     const IR::F32& z_res) {
    const IR::F32 abs_x = ir.FPAbs(x);
    const IR::F32 abs_y = ir.FPAbs(y);
    const IR::F32 abs_z = ir.FPAbs(z);
    // Ties go to z first, then y, then x, which is why the comparisons include equality: (1, 1,
    // 0.5) picks y, and (1, 1, 1) picks z.
    const IR::U1 z_major = ir.LogicalAnd(ir.FPGreaterThanEqual(abs_z, abs_x),
                                         ir.FPGreaterThanEqual(abs_z, abs_y));
    // No comparison with z is needed, since this is consulted when z has already lost.
    const IR::U1 y_major = ir.FPGreaterThanEqual(abs_y, abs_x);
    return IR::F32{ir.Select(z_major, z_res, ir.Select(y_major, y_res, x_res))};
}

// Gives the face number as a float. Where the device offers the AMD shader extension one operation
// does it, otherwise the number is built from compares.
void Translator::V_CUBEID_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.src[2]);
    if (profile.supports_amd_gcn_shader) {
        return SetDst(inst.dst[0], ir.CubeFaceIndex(ir.CompositeConstruct(x, y, z)));
    }
    const IR::F32 zero = ir.Imm32(0.0f);
    // The even numbers are the positive directions and the odd ones the negative: (0, -1, 0) has y
    // as its major axis, below zero, and gives 3.0. An axis of exactly zero counts as positive.
    const auto face = [&](const IR::F32& axis, f32 negative, f32 positive) {
        return IR::F32{ir.Select(ir.FPLessThan(axis, zero), ir.Imm32(negative),
                                 ir.Imm32(positive))};
    };
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, face(x, 1.0f, 0.0f), face(y, 3.0f, 2.0f),
                                         face(z, 5.0f, 4.0f)));
}

// The horizontal face coordinate, not yet divided by the major axis. Its source and sign depend on
// the face; on the two y faces it is x in both directions, so no select is needed there.
void Translator::V_CUBESC_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.src[2]);
    const IR::F32 zero = ir.Imm32(0.0f);
    // The two x faces look along the axis from opposite sides, so z runs the other way: the
    // direction (1, 0, 0.5) gives -0.5, and (-1, 0, 0.5) gives 0.5.
    const IR::F32 x_res{ir.Select(ir.FPLessThan(x, zero), z, ir.FPNeg(z))};
    const IR::F32 z_res{ir.Select(ir.FPLessThan(z, zero), ir.FPNeg(x), x)};
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, x_res, x, z_res));
}

// The vertical face coordinate. It is -y on the four side faces, whatever their sign, and comes
// from z on the two y faces.
void Translator::V_CUBETC_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.src[2]);
    const IR::F32 neg_y = ir.FPNeg(y);
    const IR::F32 y_res{ir.Select(ir.FPLessThan(y, ir.Imm32(0.0f)), ir.FPNeg(z), z)};
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, neg_y, y_res, neg_y));
}

// Twice the major axis, with its sign: (-3, 1, 2) gives -6. A face coordinate is at most as large
// as the major axis, so dividing it by the magnitude of this value puts it between -0.5 and 0.5.
void Translator::V_CUBEMA_F32(const GcnInst& inst) {
    const IR::F32 x = GetSrc<IR::F32>(inst.src[0]);
    const IR::F32 y = GetSrc<IR::F32>(inst.src[1]);
    const IR::F32 z = GetSrc<IR::F32>(inst.src[2]);
    const IR::F32 two = ir.Imm32(2.0f);
    SetDst(inst.dst[0],
           SelectCubeResult(x, y, z, ir.FPMul(two, x), ir.FPMul(two, y), ir.FPMul(two, z)));
}

// Reads the VGPR at src_vgpr + m0, where m0 is known at run time alone. With src_vgpr = 4 and m0 =
// 2 the select for i = 2 matches and v6 is returned. The result starts as v0, so an index that
// matches no allocated register yields v0.
IR::U32 Translator::VMovRelSHelper(u32 src_vgpr, const IR::U32& m0) {
    // No indexed register access in the IR: one select per candidate VGPR.
    IR::U32 result = ir.GetVectorReg(IR::VectorReg{0});
    const IR::VectorReg base{src_vgpr};
    // The number of selects grows with the registers from src_vgpr to the end of the allocation.
    // m0 can equal one i at most, so the order of the selects does not matter.
    for (u32 i = 0; src_vgpr + i < runtime_info.num_allocated_vgprs; ++i) {
        const IR::U32 value = ir.GetVectorReg(base + static_cast<int>(i));
        result = IR::U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), value, result)};
    }
    return result;
}

// Writes value to the VGPR at dst_vgpr + m0. As the target is unknown during translation, every
// candidate is rewritten, either with value or with its own old contents. An index past the
// allocated registers changes nothing.
void Translator::VMovRelDHelper(u32 dst_vgpr, const IR::U32& value, const IR::U32& m0) {
    const IR::VectorReg base{dst_vgpr};
    for (u32 i = 0; dst_vgpr + i < runtime_info.num_allocated_vgprs; ++i) {
        const IR::VectorReg reg = base + static_cast<int>(i);
        const IR::U32 old = ir.GetVectorReg(reg);
        // value was obtained before the loop, so these writes cannot change it, even when its
        // source register is among the candidates.
        ir.SetVectorReg(reg, IR::U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), value, old)});
    }
}

void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    // The source is passed as a register number and not read through GetSrc, because it is the
    // base of the indexed range rather than the operand itself.
    SetDst(inst.dst[0], VMovRelSHelper(inst.src[0].code, ir.GetM0()));
}

void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    // Here src[0] is an ordinary operand and the destination is the indexed one.
    VMovRelDHelper(inst.dst[0].code, GetSrc<IR::U32>(inst.src[0]), ir.GetM0());
}

// Both sides are indexed by the same M0, which is read once. The source value is complete before
// the destination helper starts to write, so overlapping ranges still copy the old contents.
void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const IR::U32 m0 = ir.GetM0();
    VMovRelDHelper(inst.dst[0].code, VMovRelSHelper(inst.src[0].code, m0), m0);
}

} // namespace Shader::Gcn
