/*
 * Turns arithmetic, comparison, logic, conversion and composite instructions of the IR into SPIR-V
 * operations on `ctx`, each function returning the Id of its result. Integers travel as unsigned
 * types throughout, so signed behaviour comes from the opcode and not from the operand type. The
 * type arrays of the context are indexed by component count less one: index 0 is the scalar and
 * index 3 the four-component vector. Operations that the instruction sets offer only for 32-bit
 * values are built for 64 bits from two halves or from masks, and three-operand min, max and
 * median have a portable fallback beside the AMD extension.
 */
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {
namespace {

// Results of these may not be fused or reassociated by the device compiler:
// guest float results must round as the guest's instructions round.
Id Exact(EmitContext& ctx, Id result) {
    // The decoration names an existing result, so the operation has to be emitted first; handing
    // the same Id back lets a caller wrap the operation in one expression.
    ctx.Decorate(result, spv::Decoration::NoContraction);
    return result;
}

// Instruction numbers within the AMD trinary min/max extended set. They are written into the
// module as they stand, so the values are fixed by that extension and must not be renumbered.
enum class TrinaryAmd : u32 {
    FMin3 = 1,
    UMin3 = 2,
    SMin3 = 3,
    FMax3 = 4,
    UMax3 = 5,
    SMax3 = 6,
    FMid3 = 7,
    UMid3 = 8,
    SMid3 = 9,
};

// Does not test for device support itself: a caller must have checked `supports_trinary_minmax`
// first. `op` has to agree with `type`, F for floats and U or S for integers.
Id Trinary(EmitContext& ctx, Id type, TrinaryAmd op, Id a, Id b, Id c) {
    const Id ids[]{a, b, c};
    return ctx.OpExtInst(type, SpvAsm::ExtSet::AmdShaderTrinaryMinmax, static_cast<u32>(op), ids);
}

// min(a, min(b, c)) and the like.
Id Fold3(EmitContext& ctx, Id type, GLSLstd450 op, Id a, Id b, Id c) {
    return Glsl(ctx, type, op, a, Glsl(ctx, type, op, b, c));
}

// max(min(a, b), min(max(a, b), c)).
Id Median3(EmitContext& ctx, Id type, GLSLstd450 min, GLSLstd450 max, Id a, Id b, Id c) {
    // With a=5, b=2, c=9 the upper bound is min(5, 9)=5, the lower is 2 and the result is 5. With
    // c=1 the upper bound drops to 1, the lower stays 2, and 2 is the median.
    const Id upper = Glsl(ctx, type, min, Glsl(ctx, type, max, a, b), c);
    const Id lower = Glsl(ctx, type, min, a, b);
    return Glsl(ctx, type, max, lower, upper);
}

// When all arguments are immediates the parts are constants, so the composite can be declared as a
// constant too. OpConstantComposite accepts only constant parts, hence the check; otherwise the
// composite is built at run time in the current block.
Id Construct(EmitContext& ctx, IR::Inst* inst, Id type, std::initializer_list<Id> parts) {
    const SpvAsm::Span<Id> ids(parts.begin(), parts.size());
    return inst->AreAllArgsImmediates() ? ctx.ConstantComposite(type, ids)
                                        : ctx.OpCompositeConstruct(type, ids);
}

} // namespace

// Floating point.
Id EmitFPAbs32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450FAbs, value); }
Id EmitFPAbs64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450FAbs, value); }
// The instruction parameter is accepted but unused here and in the other functions that leave it
// unnamed.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFAdd(ctx.f32_types[0], a, b)); }
Id EmitFPAdd64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFAdd(ctx.f64_types[0], a, b)); }
Id EmitFPSub32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFSub(ctx.f32_types[0], a, b)); }
Id EmitFPMul32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFMul(ctx.f32_types[0], a, b)); }
Id EmitFPMul64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFMul(ctx.f64_types[0], a, b)); }
Id EmitFPDiv32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFDiv(ctx.f32_types[0], a, b)); }
Id EmitFPDiv64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return Exact(ctx, ctx.OpFDiv(ctx.f64_types[0], a, b)); }
// The product and the sum are one extended instruction, and it is the result of that instruction
// which carries the decoration.
Id EmitFPFma32(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) { return Exact(ctx, Glsl(ctx, ctx.f32_types[0], GLSLstd450Fma, a, b, c)); }
Id EmitFPFma64(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) { return Exact(ctx, Glsl(ctx, ctx.f64_types[0], GLSLstd450Fma, a, b, c)); }
// FMax and FMin leave open which operand is returned if one of them is NaN, so nothing may rely on
// NaN handling from these four functions.
Id EmitFPMax32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450FMax, a, b); }
Id EmitFPMax64(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450FMax, a, b); }
Id EmitFPMin32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450FMin, a, b); }
Id EmitFPMin64(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450FMin, a, b); }

// Uses the single AMD instruction where the profile has it, else two nested FMin operations.
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id type = ctx.f32_types[0];
    return ctx.profile.supports_trinary_minmax ? Trinary(ctx, type, TrinaryAmd::FMin3, a, b, c)
                                               : Fold3(ctx, type, GLSLstd450FMin, a, b, c);
}
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id type = ctx.f32_types[0];
    return ctx.profile.supports_trinary_minmax ? Trinary(ctx, type, TrinaryAmd::FMax3, a, b, c)
                                               : Fold3(ctx, type, GLSLstd450FMax, a, b, c);
}
// The fallback costs four min/max operations against one with the extension, and needs both
// opcodes because a median is bounded from each side.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id type = ctx.f32_types[0];
    return ctx.profile.supports_trinary_minmax
               ? Trinary(ctx, type, TrinaryAmd::FMid3, a, b, c)
               : Median3(ctx, type, GLSLstd450FMin, GLSLstd450FMax, a, b, c);
}

Id EmitFPNeg32(EmitContext& ctx, Id value) { return ctx.OpFNegate(ctx.f32_types[0], value); }
Id EmitFPNeg64(EmitContext& ctx, Id value) { return ctx.OpFNegate(ctx.f64_types[0], value); }
// The C++ type of the literal follows the width of the SPIR-V type, 1.0f here and 1.0 in the
// 64-bit form; keep the two matched when copying either function.
Id EmitFPRecip32(EmitContext& ctx, Id value) { return ctx.OpFDiv(ctx.f32_types[0], ctx.Constant(ctx.f32_types[0], 1.0f), value); }
Id EmitFPRecip64(EmitContext& ctx, Id value) { return ctx.OpFDiv(ctx.f64_types[0], ctx.Constant(ctx.f64_types[0], 1.0), value); }
// InverseSqrt has no defined result for zero or negative input, unlike a division by a square root
// worked out in separate steps.
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450InverseSqrt, value); }
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450InverseSqrt, value); }
Id EmitFPSqrt(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Sqrt, value); }
// The IR's angles are in turns.
Id EmitFPSin(EmitContext& ctx, Id value) {
    // Sin expects radians, so the input is scaled first: 0.25 turns becomes about 1.5708, whose
    // sine is 1.
    return Glsl(ctx, ctx.f32_types[0], GLSLstd450Sin, ctx.OpFMul(ctx.f32_types[0], ctx.two_pi_f32, value));
}
Id EmitFPCos(EmitContext& ctx, Id value) {
    // Same scaling as for the sine: 0.5 turns becomes about 3.1416, whose cosine is -1.
    return Glsl(ctx, ctx.f32_types[0], GLSLstd450Cos, ctx.OpFMul(ctx.f32_types[0], ctx.two_pi_f32, value));
}
Id EmitFPExp2(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Exp2, value); }
// Pow is undefined for a negative base, and for a zero base with an exponent of zero or less.
Id EmitFPPow(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Pow, a, b); }
// Computes value * 2^exp with an integer exponent: 3.0 and 4 give 48.0.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exp) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Ldexp, value, exp); }
Id EmitFPLog2(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Log2, value); }
// Clamps to the range 0 to 1, so 1.5 becomes 1.0 and -0.25 becomes 0.0.
Id EmitFPSaturate32(EmitContext& ctx, Id value) {
    const Id t = ctx.f32_types[0];
    return Glsl(ctx, t, GLSLstd450FClamp, value, ctx.Constant(t, 0.0f), ctx.Constant(t, 1.0f));
}
Id EmitFPSaturate64(EmitContext& ctx, Id value) {
    const Id t = ctx.f64_types[0];
    return Glsl(ctx, t, GLSLstd450FClamp, value, ctx.Constant(t, 0.0), ctx.Constant(t, 1.0));
}
// The bounds must satisfy min <= max; FClamp gives no defined result otherwise.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min, Id max) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450FClamp, value, min, max); }
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min, Id max) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450FClamp, value, min, max); }
// Ties go to the even neighbour: 2.5 becomes 2.0 and 3.5 becomes 4.0.
Id EmitFPRoundEven32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450RoundEven, value); }
Id EmitFPRoundEven64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450RoundEven, value); }
// Floor and Trunc differ only below zero: -1.5 floors to -2.0 but truncates to -1.0.
Id EmitFPFloor32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Floor, value); }
Id EmitFPFloor64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450Floor, value); }
Id EmitFPCeil32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Ceil, value); }
Id EmitFPCeil64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450Ceil, value); }
Id EmitFPTrunc32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Trunc, value); }
Id EmitFPTrunc64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450Trunc, value); }
// Fract is x - floor(x), so it is not negative for negative input: -0.25 gives 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[0], GLSLstd450Fract, value); }
Id EmitFPFract64(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f64_types[0], GLSLstd450Fract, value); }
// FrexpStruct returns a pair, significand then exponent, and member 0 is taken here. The
// significand's magnitude lies in [0.5, 1) for finite non-zero input: 8.0 splits into 0.5 and 4.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(ctx.f32_types[0], Glsl(ctx, ctx.frexp_result_f32, GLSLstd450FrexpStruct, value), 0u);
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(ctx.f64_types[0], Glsl(ctx, ctx.frexp_result_f64, GLSLstd450FrexpStruct, value), 0u);
}
// Emits its own FrexpStruct, independent of the one for the significand, and takes member 1. That
// member is signed, so it is bitcast to the unsigned type the IR's integers use: 0.125 is 0.5 *
// 2^-2, and its exponent comes out as 0xFFFFFFFE.
Id EmitFPFrexpExp32(EmitContext& ctx, Id value) {
    const Id exp = ctx.OpCompositeExtract(ctx.s32_types[0], Glsl(ctx, ctx.frexp_result_f32, GLSLstd450FrexpStruct, value), 1u);
    return ctx.OpBitcast(ctx.u32_types[0], exp);
}
// The exponent of a 64-bit input is still a 32-bit integer, so only the result struct differs from
// the 32-bit form.
Id EmitFPFrexpExp64(EmitContext& ctx, Id value) {
    const Id exp = ctx.OpCompositeExtract(ctx.s32_types[0], Glsl(ctx, ctx.frexp_result_f64, GLSLstd450FrexpStruct, value), 1u);
    return ctx.OpBitcast(ctx.u32_types[0], exp);
}

// `width` goes into the function name alone. The SPIR-V opcode is the same for both widths and
// takes the width from its operands; the result is a scalar bool either way.
#define COMPARE(name, op, width)                                                                   \
    Id Emit##name##width(EmitContext& ctx, Id a, Id b) {                                           \
        return ctx.op(ctx.bool_types[0], a, b);                                                    \
    }
// Defines the 32-bit and 64-bit functions of one comparison. The integer comparisons in the list
// below go through it as well, with signedness chosen by their opcode.
#define FCOMPARE(name, op) COMPARE(name, op, 32) COMPARE(name, op, 64)
// The Ord and Unord forms differ only if an operand is NaN: an ordered comparison is then false
// and an unordered one true. With a NaN on either side FPOrdNotEqual gives false and
// FPUnordNotEqual gives true, so the two cannot stand in for each other.
FCOMPARE(FPOrdEqual, OpFOrdEqual)
FCOMPARE(FPUnordEqual, OpFUnordEqual)
FCOMPARE(FPOrdNotEqual, OpFOrdNotEqual)
FCOMPARE(FPUnordNotEqual, OpFUnordNotEqual)
FCOMPARE(FPOrdLessThan, OpFOrdLessThan)
FCOMPARE(FPUnordLessThan, OpFUnordLessThan)
FCOMPARE(FPOrdGreaterThan, OpFOrdGreaterThan)
FCOMPARE(FPUnordGreaterThan, OpFUnordGreaterThan)
FCOMPARE(FPOrdLessThanEqual, OpFOrdLessThanEqual)
FCOMPARE(FPUnordLessThanEqual, OpFUnordLessThanEqual)
FCOMPARE(FPOrdGreaterThanEqual, OpFOrdGreaterThanEqual)
FCOMPARE(FPUnordGreaterThanEqual, OpFUnordGreaterThanEqual)
FCOMPARE(SLessThan, OpSLessThan)
FCOMPARE(ULessThan, OpULessThan)
FCOMPARE(IEqual, OpIEqual)
FCOMPARE(INotEqual, OpINotEqual)
FCOMPARE(SLessThanEqual, OpSLessThanEqual)
FCOMPARE(ULessThanEqual, OpULessThanEqual)
FCOMPARE(SGreaterThan, OpSGreaterThan)
FCOMPARE(UGreaterThan, OpUGreaterThan)
FCOMPARE(SGreaterThanEqual, OpSGreaterThanEqual)
FCOMPARE(UGreaterThanEqual, OpUGreaterThanEqual)
#undef FCOMPARE
#undef COMPARE

Id EmitFPIsNan32(EmitContext& ctx, Id value) { return ctx.OpIsNan(ctx.bool_types[0], value); }
Id EmitFPIsNan64(EmitContext& ctx, Id value) { return ctx.OpIsNan(ctx.bool_types[0], value); }
// True for both infinities; the sign is not reported.
Id EmitFPIsInf32(EmitContext& ctx, Id value) { return ctx.OpIsInf(ctx.bool_types[0], value); }
Id EmitFPIsInf64(EmitContext& ctx, Id value) { return ctx.OpIsInf(ctx.bool_types[0], value); }
// Has no SPIR-V form here and produces no Id, so the IR must not hold this opcode any more when it
// is emitted.
void EmitFPCmpClass32(EmitContext&) { UNREACHABLE(); }

// Integers.
Id EmitIAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpIAdd(ctx.u32_types[0], a, b); }
// Wraps modulo 2^64, as the other integer adds, subtractions and multiplications wrap at their own
// width; none of them reports overflow.
Id EmitIAdd64(EmitContext& ctx, Id a, Id b) { return ctx.OpIAdd(ctx.u64_type, a, b); }
// Returns a two-member struct, not a scalar: the low 32 bits of the sum, then the carry as 0 or 1.
// 0xFFFFFFFF + 2 gives {1, 1}. Users of the result must extract the member they want.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b) { return ctx.OpIAddCarry(ctx.full_result_u32x2, a, b); }
Id EmitISub32(EmitContext& ctx, Id a, Id b) { return ctx.OpISub(ctx.u32_types[0], a, b); }
Id EmitISub64(EmitContext& ctx, Id a, Id b) { return ctx.OpISub(ctx.u64_type, a, b); }
// The low half of a product is the same for signed and unsigned operands, so one opcode serves
// both; only the high halves below need separate functions.
Id EmitIMul32(EmitContext& ctx, Id a, Id b) { return ctx.OpIMul(ctx.u32_types[0], a, b); }
Id EmitIMul64(EmitContext& ctx, Id a, Id b) { return ctx.OpIMul(ctx.u64_type, a, b); }
// The upper 32 bits of the signed 64-bit product. The operands are bitcast to signed so that they
// match the members of the signed result struct, and member 1, the high half, is cast back.
// 0xFFFFFFFF times 2 is -1 * 2 = -2, whose high half is 0xFFFFFFFF.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id s32 = ctx.s32_types[0];
    const Id product = ctx.OpSMulExtended(ctx.full_result_s32x2, ctx.OpBitcast(s32, a), ctx.OpBitcast(s32, b));
    return ctx.OpBitcast(ctx.u32_types[0], ctx.OpCompositeExtract(s32, product, 1u));
}
// The same bits read as unsigned give another answer: 0xFFFFFFFF times 2 is 0x1FFFFFFFE, whose
// high half is 1.
Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id product = ctx.OpUMulExtended(ctx.full_result_u32x2, a, b);
    return ctx.OpCompositeExtract(ctx.u32_types[0], product, 1u);
}
// OpSDiv reads the operands as signed despite the unsigned type: 0xFFFFFFF9 / 2 is -7 / 2, giving
// -3. A zero divisor has no defined result, here and in the three functions that follow, and
// neither has 0x80000000 / -1.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) { return ctx.OpSDiv(ctx.u32_types[0], a, b); }
Id EmitUDiv32(EmitContext& ctx, Id a, Id b) { return ctx.OpUDiv(ctx.u32_types[0], a, b); }
// OpSMod takes the sign of a non-zero result from the divisor, where OpSRem would take it from the
// dividend.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) { return ctx.OpSMod(ctx.u32_types[0], a, b); }
Id EmitUMod32(EmitContext& ctx, Id a, Id b) { return ctx.OpUMod(ctx.u32_types[0], a, b); }
Id EmitINeg32(EmitContext& ctx, Id value) { return ctx.OpSNegate(ctx.u32_types[0], value); }
Id EmitINeg64(EmitContext& ctx, Id value) { return ctx.OpSNegate(ctx.u64_type, value); }
Id EmitIAbs32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450SAbs, value); }
// The shift amount is passed on unmasked in all six shift functions. SPIR-V defines no result for
// an amount equal to or above the width of the base, so it must already be below 32 or 64 on
// arrival.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftLeftLogical(ctx.u32_types[0], base, shift); }
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftLeftLogical(ctx.u64_type, base, shift); }
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftRightLogical(ctx.u32_types[0], base, shift); }
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftRightLogical(ctx.u64_type, base, shift); }
// Fills with the sign bit although the type is unsigned: 0x80000000 shifted by 4 gives 0xF8000000,
// where the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftRightArithmetic(ctx.u32_types[0], base, shift); }
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) { return ctx.OpShiftRightArithmetic(ctx.u64_type, base, shift); }
Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseAnd(ctx.u32_types[0], a, b); }
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseAnd(ctx.u64_type, a, b); }
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseOr(ctx.u32_types[0], a, b); }
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseOr(ctx.u64_type, a, b); }
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseXor(ctx.u32_types[0], a, b); }
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst*, Id a, Id b) { return ctx.OpBitwiseXor(ctx.u64_type, a, b); }
Id EmitBitwiseNot32(EmitContext& ctx, Id value) { return ctx.OpNot(ctx.u32_types[0], value); }
Id EmitBitwiseNot64(EmitContext& ctx, Id value) { return ctx.OpNot(ctx.u64_type, value); }
// offset + count must not exceed 32; a count of 0 returns `base` unchanged.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) { return ctx.OpBitFieldInsert(ctx.u32_types[0], base, insert, offset, count); }
// Vulkan allows bit-field instructions on 32-bit values only: mask and shift.
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    const Id type = ctx.u64_type;
    const Id all_ones = ctx.Constant(type, ~u64{0});
    // A shift by 64 has no defined result, so a full-width field cannot get its mask from (1 <<
    // count) - 1 and is given all ones instead.
    const Id is_full = ctx.OpUGreaterThanEqual(ctx.bool_types[0], count, ConstU32(ctx, 64u));
    // Both inputs of the select are computed, and the undefined shift is discarded when `is_full`
    // holds. A count of 4 gives 0xF; a count of 0 gives 0, so that `base` passes through
    // unchanged.
    const Id low_mask = ctx.OpSelect(type, is_full, all_ones,
                                     ctx.OpISub(type, ctx.OpShiftLeftLogical(type, ctx.u64_one, count), ctx.u64_one));
    // Moves the mask to the field's position; `offset` must be below 64. Offset 8 with the mask
    // 0xF gives 0xF00.
    const Id mask = ctx.OpShiftLeftLogical(type, low_mask, offset);
    const Id kept = ctx.OpBitwiseAnd(type, base, ctx.OpNot(type, mask));
    // Masking after the shift drops bits of `insert` above the field, which would otherwise spill
    // into the kept part. With base 0xFFFF, insert 0x5, offset 8 and count 4, `kept` is 0xF0FF,
    // `inserted` is 0x500 and the result is 0xF5FF.
    const Id inserted = ctx.OpBitwiseAnd(type, ctx.OpShiftLeftLogical(type, insert, offset), mask);
    return ctx.OpBitwiseOr(type, kept, inserted);
}
// Works on 32-bit values and copies the field's top bit upwards: 0xF0 with offset 4 and count 4
// gives 0xFFFFFFFF, while the unsigned form below gives 0xF.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) { return ctx.OpBitFieldSExtract(ctx.u32_types[0], base, offset, count); }
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) { return ctx.OpBitFieldUExtract(ctx.u32_types[0], base, offset, count); }
Id EmitBitReverse32(EmitContext& ctx, Id value) { return ctx.OpBitReverse(ctx.u32_types[0], value); }
Id EmitBitCount32(EmitContext& ctx, Id value) { return ctx.OpBitCount(ctx.u32_types[0], value); }
// Counts each 32-bit half and adds the counts, returning a 32-bit result. For 0x100000003 the low
// half has 2 bits set and the high half 1, giving 3.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[0];
    const Id halves = ctx.OpBitcast(ctx.u32_types[1], value);
    const Id low = ctx.OpBitCount(u32, ctx.OpCompositeExtract(u32, halves, 0u));
    const Id high = ctx.OpBitCount(u32, ctx.OpCompositeExtract(u32, halves, 1u));
    return ctx.OpIAdd(u32, low, high);
}
// Returns nothing and must not be reached: the opcode has to be gone from the IR before emission.
void EmitMaskedBitCount32(EmitContext&, Id, Id, bool) { UNREACHABLE_MSG("Unreachable instruction"); }
// For a negative value this finds the highest 0 bit instead of the highest 1: 5 gives 2, and
// 0xFFFFFFF0 gives 3. Both 0 and 0xFFFFFFFF give 0xFFFFFFFF, meaning no such bit.
Id EmitFindSMsb32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450FindSMsb, value); }
Id EmitFindUMsb32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450FindUMsb, value); }
Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[0];
    // The bitcast puts the low 32 bits in component 0 and the high 32 bits in component 1.
    const Id halves = ctx.OpBitcast(ctx.u32_types[1], value);
    const Id high = Glsl(ctx, u32, GLSLstd450FindUMsb, ctx.OpCompositeExtract(u32, halves, 1u));
    const Id low = Glsl(ctx, u32, GLSLstd450FindUMsb, ctx.OpCompositeExtract(u32, halves, 0u));
    // FindUMsb answers 0xFFFFFFFF for a zero input, which marks the high half as empty.
    const Id has_high = ctx.OpINotEqual(ctx.bool_types[0], high, ConstU32(ctx, 0xFFFFFFFFu));
    // A bit in the high half wins, since it outranks those in the low half: 0x500000000 has 5
    // there, giving 2 + 32 = 34. If the high half is empty the low index is returned as it is, so
    // an input of 0 still gives 0xFFFFFFFF.
    return ctx.OpSelect(u32, has_high, ctx.OpIAdd(u32, high, ConstU32(ctx, 32u)), low);
}
Id EmitFindILsb32(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450FindILsb, value); }
// The low half's index, else 32 plus the high half's; 0xFFFFFFFF for 0.
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[0];
    const Id halves = ctx.OpBitcast(ctx.u32_types[1], value);
    const Id low = Glsl(ctx, u32, GLSLstd450FindILsb, ctx.OpCompositeExtract(u32, halves, 0u));
    const Id high = Glsl(ctx, u32, GLSLstd450FindILsb, ctx.OpCompositeExtract(u32, halves, 1u));
    const Id none = ConstU32(ctx, 0xFFFFFFFFu);
    // The offset may be added only to a real index: 0xFFFFFFFF + 32 wraps to 31, which would pass
    // for a valid bit if the high half were empty.
    const Id high_index = ctx.OpSelect(u32, ctx.OpINotEqual(ctx.bool_types[0], high, none),
                                       ctx.OpIAdd(u32, high, ConstU32(ctx, 32u)), none);
    // The lowest set bit is wanted, so the low half takes precedence here, the reverse of the
    // search for the highest bit. 0x800000000 has an empty low half and 8 in the high half, giving
    // 3 + 32 = 35.
    return ctx.OpSelect(u32, ctx.OpINotEqual(ctx.bool_types[0], low, none), low, high_index);
}
// The opcode decides how the bits are ordered: of 0xFFFFFFFF and 1, SMin returns 0xFFFFFFFF, being
// -1, and UMin returns 1.
Id EmitSMin32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450SMin, a, b); }
Id EmitUMin32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450UMin, a, b); }
Id EmitSMax32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450SMax, a, b); }
Id EmitUMax32(EmitContext& ctx, Id a, Id b) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450UMax, a, b); }
// Defines one integer min or max of three operands. `amd` and `glsl` must name the same operation
// with the same signedness, or the result would depend on the device's profile.
#define TRI_FOLD(name, amd, glsl)                                                                  \
    Id Emit##name(EmitContext& ctx, Id a, Id b, Id c) {                                            \
        const Id type = ctx.u32_types[0];                                                          \
        return ctx.profile.supports_trinary_minmax ? Trinary(ctx, type, TrinaryAmd::amd, a, b, c)  \
                                                   : Fold3(ctx, type, glsl, a, b, c);              \
    }
TRI_FOLD(SMinTri32, SMin3, GLSLstd450SMin)
TRI_FOLD(UMinTri32, UMin3, GLSLstd450UMin)
TRI_FOLD(SMaxTri32, SMax3, GLSLstd450SMax)
TRI_FOLD(UMaxTri32, UMax3, GLSLstd450UMax)
#undef TRI_FOLD
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // The signed min and max must be used together here; mixing in an unsigned one would order
    // negative values differently in the two bounds.
    const Id type = ctx.u32_types[0];
    return ctx.profile.supports_trinary_minmax
               ? Trinary(ctx, type, TrinaryAmd::SMid3, a, b, c)
               : Median3(ctx, type, GLSLstd450SMin, GLSLstd450SMax, a, b, c);
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id type = ctx.u32_types[0];
    return ctx.profile.supports_trinary_minmax
               ? Trinary(ctx, type, TrinaryAmd::UMid3, a, b, c)
               : Median3(ctx, type, GLSLstd450UMin, GLSLstd450UMax, a, b, c);
}
// As with the float clamps, min must not exceed max in the signedness of the opcode, or the result
// is undefined.
Id EmitSClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450SClamp, value, min, max); }
Id EmitUClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450UClamp, value, min, max); }

// Logic and select.
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) { return ctx.OpLogicalOr(ctx.bool_types[0], a, b); }
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) { return ctx.OpLogicalAnd(ctx.bool_types[0], a, b); }
// SPIR-V's bitwise xor does not take bools, and two bools differ exactly when their xor is true.
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) { return ctx.OpLogicalNotEqual(ctx.bool_types[0], a, b); }
Id EmitLogicalNot(EmitContext& ctx, Id value) { return ctx.OpLogicalNot(ctx.bool_types[0], value); }
// OpSelect picks between two values that have both been computed already; it does not skip the
// work behind the unused one.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id a, Id b) { return ctx.OpSelect(ctx.bool_types[0], cond, a, b); }
Id EmitSelectU32(EmitContext& ctx, Id cond, Id a, Id b) { return ctx.OpSelect(ctx.u32_types[0], cond, a, b); }
Id EmitSelectF32(EmitContext& ctx, Id cond, Id a, Id b) { return ctx.OpSelect(ctx.f32_types[0], cond, a, b); }
Id EmitSelectU64(EmitContext& ctx, Id cond, Id a, Id b) { return ctx.OpSelect(ctx.u64_type, cond, a, b); }

// Conversions.
Id EmitConvertS32F32(EmitContext& ctx, Id value) { return ctx.OpConvertFToS(ctx.u32_types[0], value); }
// Rounds toward zero and keeps the two's complement bits in the unsigned type: -1.5 gives
// 0xFFFFFFFF. Nothing is clamped in the float-to-integer functions, and SPIR-V defines no result
// for a value that does not fit the destination.
Id EmitConvertS32F64(EmitContext& ctx, Id value) { return ctx.OpConvertFToS(ctx.u32_types[0], value); }
Id EmitConvertU32F32(EmitContext& ctx, Id value) { return ctx.OpConvertFToU(ctx.u32_types[0], value); }
Id EmitConvertF16F32(EmitContext& ctx, Id value) { return ctx.OpFConvert(ctx.f16_types[0], value); }
Id EmitConvertF32F16(EmitContext& ctx, Id value) { return ctx.OpFConvert(ctx.f32_types[0], value); }
Id EmitConvertF32F64(EmitContext& ctx, Id value) { return ctx.OpFConvert(ctx.f32_types[0], value); }
Id EmitConvertF64F32(EmitContext& ctx, Id value) { return ctx.OpFConvert(ctx.f64_types[0], value); }
// The opcode supplies the signedness the operand type lacks: 0xFFFFFFFF becomes -1.0 here and
// about 4294967296.0 in the unsigned form below.
Id EmitConvertF32S32(EmitContext& ctx, Id value) { return ctx.OpConvertSToF(ctx.f32_types[0], value); }
Id EmitConvertF32U32(EmitContext& ctx, Id value) { return ctx.OpConvertUToF(ctx.f32_types[0], value); }
Id EmitConvertF64S32(EmitContext& ctx, Id value) { return ctx.OpConvertSToF(ctx.f64_types[0], value); }
Id EmitConvertF64U32(EmitContext& ctx, Id value) { return ctx.OpConvertUToF(ctx.f64_types[0], value); }
Id EmitConvertF32U16(EmitContext& ctx, Id value) { return ctx.OpConvertUToF(ctx.f32_types[0], value); }
// Narrowing keeps the low bits only: 0x12345 becomes 0x2345.
Id EmitConvertU16U32(EmitContext& ctx, Id value) { return ctx.OpUConvert(ctx.u16_type, value); }
// OpUConvert fills the new upper bits with zeros when widening, so 0x8000 stays 0x8000.
Id EmitConvertU32U16(EmitContext& ctx, Id value) { return ctx.OpUConvert(ctx.u32_types[0], value); }
Id EmitConvertU64U32(EmitContext& ctx, Id value) { return ctx.OpUConvert(ctx.u64_type, value); }
Id EmitConvertU8U32(EmitContext& ctx, Id value) { return ctx.OpUConvert(ctx.u8_type, value); }
Id EmitConvertU32U8(EmitContext& ctx, Id value) { return ctx.OpUConvert(ctx.u32_types[0], value); }
// OpSConvert to an unsigned type still extends the sign.
Id EmitConvertS32S8(EmitContext& ctx, Id value) { return ctx.OpSConvert(ctx.u32_types[0], value); }
// 0x8000 becomes 0xFFFF8000, in contrast to the zero extension of EmitConvertU32U16.
Id EmitConvertS32S16(EmitContext& ctx, Id value) { return ctx.OpSConvert(ctx.u32_types[0], value); }

// Composites.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id a, Id b) { return Construct(ctx, inst, ctx.u32_types[1], {a, b}); }
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c) { return Construct(ctx, inst, ctx.u32_types[2], {a, b, c}); }
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c, Id d) { return Construct(ctx, inst, ctx.u32_types[3], {a, b, c, d}); }
// The two parts are themselves two-component vectors, and the result is one flat vector of four:
// `a` fills components 0 and 1, `b` components 2 and 3.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id a, Id b) { return Construct(ctx, inst, ctx.u32_types[3], {a, b}); }
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id a, Id b) { return Construct(ctx, inst, ctx.f32_types[1], {a, b}); }
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c) { return Construct(ctx, inst, ctx.f32_types[2], {a, b, c}); }
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c, Id d) { return Construct(ctx, inst, ctx.f32_types[3], {a, b, c, d}); }
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id a, Id b) { return Construct(ctx, inst, ctx.f32_types[3], {a, b}); }
// `types` names the scalar and vector family. An extract yields the scalar, types[0], and an
// insert yields a whole new vector of n components, types[n - 1]. OpCompositeInsert takes the
// object before the composite, the reverse of the emitter's own parameters. `index` is a literal
// in the instruction and must be below n.
#define COMPOSITE_ACCESS(family, types, n)                                                         \
    Id EmitCompositeExtract##family##x##n(EmitContext& ctx, Id composite, u32 index) {            \
        return ctx.OpCompositeExtract(ctx.types[0], composite, index);                             \
    }                                                                                              \
    Id EmitCompositeInsert##family##x##n(EmitContext& ctx, Id composite, Id object, u32 index) {  \
        return ctx.OpCompositeInsert(ctx.types[n - 1], object, composite, index);                  \
    }
COMPOSITE_ACCESS(U32, u32_types, 2)
COMPOSITE_ACCESS(U32, u32_types, 3)
COMPOSITE_ACCESS(U32, u32_types, 4)
COMPOSITE_ACCESS(F32, f32_types, 2)
COMPOSITE_ACCESS(F32, f32_types, 3)
COMPOSITE_ACCESS(F32, f32_types, 4)
#undef COMPOSITE_ACCESS
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1) { return ctx.OpVectorShuffle(ctx.u32_types[1], a, b, i0, i1); }
// The indices count through the components of `a` and then those of `b`. If both have three
// components, index 1 is a's second component and index 4 is b's second. The number of indices
// sets the width of the result.
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) { return ctx.OpVectorShuffle(ctx.u32_types[2], a, b, i0, i1, i2); }
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) { return ctx.OpVectorShuffle(ctx.u32_types[3], a, b, i0, i1, i2, i3); }
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1) { return ctx.OpVectorShuffle(ctx.f32_types[1], a, b, i0, i1); }
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2) { return ctx.OpVectorShuffle(ctx.f32_types[2], a, b, i0, i1, i2); }
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id a, Id b, u32 i0, u32 i1, u32 i2, u32 i3) { return ctx.OpVectorShuffle(ctx.f32_types[3], a, b, i0, i1, i2, i3); }

// Undefined values.
Id EmitUndefU1(EmitContext& ctx) { return ctx.OpUndef(ctx.bool_types[0]); }
// An undefined value has no stable content: SPIR-V allows each use of the same Id to see different
// bits, so it suits only results whose value does not matter.
Id EmitUndefU32(EmitContext& ctx) { return ctx.OpUndef(ctx.u32_types[0]); }
Id EmitUndefU32x2(EmitContext& ctx) { return ctx.OpUndef(ctx.u32_types[1]); }
Id EmitUndefU32x3(EmitContext& ctx) { return ctx.OpUndef(ctx.u32_types[2]); }
Id EmitUndefU32x4(EmitContext& ctx) { return ctx.OpUndef(ctx.u32_types[3]); }
Id EmitUndefF32(EmitContext& ctx) { return ctx.OpUndef(ctx.f32_types[0]); }
Id EmitUndefU8(EmitContext& ctx) { return ctx.OpUndef(ctx.u8_type); }
Id EmitUndefU16(EmitContext& ctx) { return ctx.OpUndef(ctx.u16_type); }
Id EmitUndefU64(EmitContext& ctx) { return ctx.OpUndef(ctx.u64_type); }

} // namespace Shader::Backend::SPIRV
