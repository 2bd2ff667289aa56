/*
 * Replaces 64-bit float operations with 32-bit ones, block by block and in place. Most
 * instructions only change their opcode and have their F64 constants narrowed. Conversions between
 * the two float widths vanish, because both sides are now 32-bit. Where a float is built from or
 * split into two 32-bit words, PackedF64ToF32 and F32ToPackedF64 emit integer arithmetic that
 * moves the sign, exponent and mantissa between the two layouts.
 */
#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// 64-bit float arithmetic done in binary32 for hosts without 64-bit floats.
// Registers keep binary64 bit patterns, so only the places where raw bits
// become a float (and back) need a real conversion; everything else maps to
// its 32-bit opcode.
namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::U1;
using IR::U32;
using IR::Value;

// binary64 exponent bias minus binary32 exponent bias.
constexpr u32 EXPONENT_REBIAS = 1023 - 127;
// An exponent field with all bits set marks infinity or NaN, so both conversions map one of these
// constants to the other instead of rebiasing it.
constexpr u32 F64_EXPONENT_ALL_ONES = 2047;
constexpr u32 F32_EXPONENT_ALL_ONES = 255;

// Opcodes without an entry come back unchanged, so the caller can pass any instruction through. A
// 64-bit opcode missing from the list would stay 64-bit while its inputs become 32-bit.
Opcode Fp32Counterpart(Opcode op) {
    switch (op) {
    case Opcode::FPAbs64: return Opcode::FPAbs32;
    case Opcode::FPAdd64: return Opcode::FPAdd32;
    case Opcode::FPFma64: return Opcode::FPFma32;
    case Opcode::FPMax64: return Opcode::FPMax32;
    case Opcode::FPMin64: return Opcode::FPMin32;
    case Opcode::FPMul64: return Opcode::FPMul32;
    case Opcode::FPDiv64: return Opcode::FPDiv32;
    case Opcode::FPNeg64: return Opcode::FPNeg32;
    case Opcode::FPRecip64: return Opcode::FPRecip32;
    case Opcode::FPRecipSqrt64: return Opcode::FPRecipSqrt32;
    case Opcode::FPSaturate64: return Opcode::FPSaturate32;
    case Opcode::FPClamp64: return Opcode::FPClamp32;
    case Opcode::FPRoundEven64: return Opcode::FPRoundEven32;
    case Opcode::FPFloor64: return Opcode::FPFloor32;
    case Opcode::FPCeil64: return Opcode::FPCeil32;
    case Opcode::FPTrunc64: return Opcode::FPTrunc32;
    case Opcode::FPFract64: return Opcode::FPFract32;
    case Opcode::FPFrexpSig64: return Opcode::FPFrexpSig32;
    case Opcode::FPFrexpExp64: return Opcode::FPFrexpExp32;
    case Opcode::FPOrdEqual64: return Opcode::FPOrdEqual32;
    case Opcode::FPUnordEqual64: return Opcode::FPUnordEqual32;
    case Opcode::FPOrdNotEqual64: return Opcode::FPOrdNotEqual32;
    case Opcode::FPUnordNotEqual64: return Opcode::FPUnordNotEqual32;
    case Opcode::FPOrdLessThan64: return Opcode::FPOrdLessThan32;
    case Opcode::FPUnordLessThan64: return Opcode::FPUnordLessThan32;
    case Opcode::FPOrdGreaterThan64: return Opcode::FPOrdGreaterThan32;
    case Opcode::FPUnordGreaterThan64: return Opcode::FPUnordGreaterThan32;
    case Opcode::FPOrdLessThanEqual64: return Opcode::FPOrdLessThanEqual32;
    case Opcode::FPUnordLessThanEqual64: return Opcode::FPUnordLessThanEqual32;
    case Opcode::FPOrdGreaterThanEqual64: return Opcode::FPOrdGreaterThanEqual32;
    case Opcode::FPUnordGreaterThanEqual64: return Opcode::FPUnordGreaterThanEqual32;
    case Opcode::FPIsNan64: return Opcode::FPIsNan32;
    case Opcode::FPIsInf64: return Opcode::FPIsInf32;
    case Opcode::ConvertS32F64: return Opcode::ConvertS32F32;
    case Opcode::ConvertF64S32: return Opcode::ConvertF32S32;
    case Opcode::ConvertF64U32: return Opcode::ConvertF32U32;
    default: return op;
    }
}

/// An inline 64-bit constant becomes the nearest binary32 value.
Value Narrow(const Value& value) {
    // Only constants are changed here. An argument that refers to an instruction is left alone, as
    // that instruction is rewritten where it is defined.
    if (value.IsImmediate() && value.Type() == IR::Type::F64) {
        return Value{static_cast<f32>(value.F64())};
    }
    return value;
}

/// binary64 bits (lo, hi) to a binary32 value; the mantissa is truncated.
/// Exponents beyond binary32 give infinity, below its normal range zero,
/// with the sign kept; infinities and NaNs keep their top payload bits.
Value PackedF64ToF32(IREmitter& ir, const Value& packed) {
    const U32 lo{ir.CompositeExtract(packed, 0)};
    const U32 hi{ir.CompositeExtract(packed, 1)};
    const U32 sign = ir.BitFieldExtract(hi, ir.Imm32(31u), ir.Imm32(1u));
    const U32 exponent = ir.BitFieldExtract(hi, ir.Imm32(20u), ir.Imm32(11u));
    // The 23 mantissa bits are the 20 from hi, moved up by 3, and the top 3 of lo. The low 29 bits
    // of lo are lost.
    const U32 mantissa = U32{ir.BitwiseOr(
        ir.ShiftLeftLogical(ir.BitFieldExtract(hi, ir.Imm32(0u), ir.Imm32(20u)), ir.Imm32(3u)),
        ir.BitFieldExtract(lo, ir.Imm32(29u), ir.Imm32(3u)))};
    const U1 special = ir.IEqual(exponent, ir.Imm32(F64_EXPONENT_ALL_ONES));
    // 896 itself counts as too small, since it would rebias to 0, the exponent of zero and
    // subnormals. The smallest exponent kept is 897, which becomes 1.
    const U1 too_small = ir.ILessThanEqual(exponent, ir.Imm32(EXPONENT_REBIAS), false);
    // The limit is 896 + 255 = 1151, where the rebiased exponent would reach the infinity pattern.
    // The largest finite one is 1150, which becomes 254.
    const U1 too_large =
        ir.IGreaterThanEqual(exponent, ir.Imm32(EXPONENT_REBIAS + F32_EXPONENT_ALL_ONES), false);
    // For 1.0 this is 1023 - 896 = 127. Below 896 the subtraction wraps around, which does no harm
    // because the select on too_small discards the result.
    const U32 rebiased = U32{ir.ISub(exponent, ir.Imm32(EXPONENT_REBIAS))};
    const U32 new_exponent{ir.Select(too_small, ir.Imm32(0u),
                                     ir.Select(too_large, ir.Imm32(F32_EXPONENT_ALL_ONES), rebiased))};
    // Infinities and NaNs also count as too_large, as 2047 is above 1151, so special has to be
    // tested separately to keep a NaN's mantissa. A finite value that overflows must lose its
    // mantissa, or it would turn into a NaN.
    const U1 keep_mantissa = ir.LogicalOr(special, ir.LogicalNot(ir.LogicalOr(too_small, too_large)));
    const U32 new_mantissa{ir.Select(keep_mantissa, mantissa, ir.Imm32(0u))};
    const U32 bits = U32{ir.BitwiseOr(
        ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(31u)),
                     ir.ShiftLeftLogical(new_exponent, ir.Imm32(23u))),
        new_mantissa)};
    return ir.BitCast<IR::F32, U32>(bits);
}

} // namespace

// The inverse of PackedF64ToF32: returns the binary64 bits of a binary32 value as a (lo, hi) pair.
// For 1.5f the exponent 127 becomes 1023 and the mantissa 0x400000 becomes 0x80000 in hi, giving
// hi = 0x3FF80000 and lo = 0.
Value F32ToPackedF64(IREmitter& ir, const Value& value) {
    const IR::F32 f32_value{value};
    const U32 bits = ir.BitCast<U32, IR::F32>(f32_value);
    const U32 sign = ir.BitFieldExtract(bits, ir.Imm32(31u), ir.Imm32(1u));
    const U32 exponent = ir.BitFieldExtract(bits, ir.Imm32(23u), ir.Imm32(8u));
    const U32 mantissa = ir.BitFieldExtract(bits, ir.Imm32(0u), ir.Imm32(23u));
    const U1 special = ir.IEqual(exponent, ir.Imm32(F32_EXPONENT_ALL_ONES));
    const U1 zero = ir.IEqual(exponent, ir.Imm32(0u));
    // Exponents 1 to 254 become 897 to 1150. The two ends cannot simply be rebiased: 0 would turn
    // zero into a small nonzero number, and 255 would turn infinity into a finite one.
    const U32 new_exponent{
        ir.Select(special, ir.Imm32(F64_EXPONENT_ALL_ONES),
                  ir.Select(zero, ir.Imm32(0u), ir.IAdd(exponent, ir.Imm32(EXPONENT_REBIAS))))};
    // binary32 subnormals have no binary64 counterpart with the same
    // mantissa bits; they flush to zero, as the arithmetic does.
    const U32 kept_mantissa{ir.Select(zero, ir.Imm32(0u), mantissa)};
    const U32 hi = U32{ir.BitwiseOr(
        ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(31u)),
                     ir.ShiftLeftLogical(new_exponent, ir.Imm32(20u))),
        ir.ShiftRightLogical(kept_mantissa, ir.Imm32(3u)))};
    // hi has room for only the top 20 of the 23 mantissa bits, so the low 3 go to the top of lo.
    const U32 lo = U32{ir.ShiftLeftLogical(ir.BitwiseAnd(kept_mantissa, ir.Imm32(7u)), ir.Imm32(29u))};
    return ir.CompositeConstruct(lo, hi);
}

void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            const Opcode op = inst.GetOpcode();
            // New instructions go in before the current one, so the walk does not visit them
            // again.
            IREmitter ir{*block, it};
            switch (op) {
            case Opcode::ConvertF32F64:
            case Opcode::ConvertF64F32:
                // The users take the operand directly. If it is an F64 constant it is narrowed
                // first, as no later step would see it as an argument of this instruction.
                inst.ReplaceUsesWith(Narrow(inst.Arg(0)));
                continue;
            case Opcode::PackDouble2x32:
                inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
                continue;
            case Opcode::UnpackDouble2x32:
                // F32ToPackedF64 works on binary32 bits, so a constant operand has to be narrowed
                // beforehand.
                inst.ReplaceUsesWith(F32ToPackedF64(ir, Narrow(inst.Arg(0))));
                continue;
            default:
                break;
            }
            inst.ReplaceOpcode(Fp32Counterpart(op));
            // Runs for opcodes that were not replaced as well, so F64 constants in phis and other
            // untouched instructions are narrowed too.
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                const Value arg = inst.Arg(i);
                const Value narrowed = Narrow(arg);
                // Comparing types limits SetArg to arguments that Narrow really changed.
                if (narrowed.Type() != arg.Type()) {
                    inst.SetArg(i, narrowed);
                }
            }
        }
    }
}

} // namespace Shader::Optimization
