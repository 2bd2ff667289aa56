/*
 * Turns instruction operands into IR values and writes 16-bit and packed results back to
 * registers. The readers choose a source by operand field, falling back to the shared constant
 * decoder or, for 64-bit operands, to constants of their own, and then apply the operand's
 * modifiers. The packed and mixed-precision readers handle modifiers themselves, because their
 * flags mean something else there. On the write side, SetDst16 merges one half into the old
 * register, while SetDstPk builds a whole word and passes it to SetDst.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <bit>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

// Single-precision bits of the inline constants 240-248.
constexpr std::array<u32, 9> InlineFloatBits{
    0x3f000000u, 0xbf000000u, 0x3f800000u, 0xbf800000u, 0x40000000u,
    0xc0000000u, 0x40800000u, 0xc0800000u, 0x3e22f983u, // 1 / (2 pi)
};
// Double-precision forms of 240-247; 1 / (2 pi) has none.
constexpr std::array<f64, 8> InlineDoubles{0.5, -0.5, 1.0, -1.0, 2.0, -2.0, 4.0, -4.0};

// Decodes the biased code of an inline integer: 129 gives 1, while 193 gives -1 and 208 gives -16.
// Callers must have checked the field, since anything but IntPositive takes the negative formula.
s32 InlineInteger(const InstOperand& operand) {
    if (operand.field == OperandField::IntPositive) {
        return static_cast<s32>(operand.code) - 128;
    }
    return 192 - static_cast<s32>(operand.code);
}

// Relies on the float enumerators being consecutive and in the order of InlineFloatBits, which
// GetSrcConstant indexes by distance from FloatHalf.
bool IsInlineFloat(OperandField field) {
    return field >= OperandField::FloatHalf && field <= OperandField::FloatInvTwoPi;
}

// Being noreturn, it lets value-returning callers end a branch with this call.
[[noreturn]] void UnexpectedOperand(const InstOperand& operand) {
    UNREACHABLE_MSG("Unexpected operand: {}", static_cast<u32>(operand.field));
}

} // namespace

// Reads the raw 32-bit word without modifiers. The callers that split registers into halves use
// it, and they route just these three fields here.
IR::U32 Translator::GetSrcRegister(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sgpr:
        return ir.GetScalarReg(IR::ScalarReg{operand.code});
    case OperandField::Vgpr:
        return ir.GetVectorReg(IR::VectorReg{operand.code});
    case OperandField::VccLo:
        return ir.GetVccLo();
    default:
        UnexpectedOperand(operand);
    }
}

// Decodes literals and inline constants, without modifiers. An empty result means the operand is
// no constant, which GetSrcMix and GetSrcConstantOrFail turn into their own errors.
template <typename T>
std::optional<T> Translator::GetSrcConstant(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    // Keeps the bits the same for both result types: 0x3f800000 is 1.0 as F32 and 1065353216 as
    // U32.
    const auto bits = [&](u32 value) -> T {
        if constexpr (is_float) {
            return ir.Imm32(std::bit_cast<f32>(value));
        } else {
            return ir.Imm32(value);
        }
    };
    switch (operand.field) {
    case OperandField::IntZero:
        return bits(0);
    case OperandField::IntPositive:
    case OperandField::IntNegative:
        // A float source gets the integer's bit pattern, not its value.
        return bits(static_cast<u32>(InlineInteger(operand)));
    case OperandField::Literal:
        return bits(operand.code);
    default:
        if (IsInlineFloat(operand.field)) {
            const u32 index = static_cast<u32>(operand.field) -
                              static_cast<u32>(OperandField::FloatHalf);
            // FloatNegFour lies 7 past FloatHalf and so yields 0xc0800000, the bits of -4.0.
            return bits(InlineFloatBits[index]);
        }
        return std::nullopt;
    }
}

// For switches whose default branch must be a constant: an operand that is neither a register they
// handle nor a constant stops translation here.
template <typename T>
T Translator::GetSrcConstantOrFail(const InstOperand& operand) {
    const std::optional<T> constant = GetSrcConstant<T>(operand);
    if (!constant) {
        UnexpectedOperand(operand);
    }
    return *constant;
}

// Splits a register into a two-component composite, low half first. The format follows T, so float
// halves are expanded from half precision while integer halves keep their bits.
template <typename T>
IR::Value Translator::GetSrcHalves(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    const auto format = is_float ? AmdGpu::NumberFormat::Float : AmdGpu::NumberFormat::Uint;
    return ir.Unpack2x16(format, GetSrcRegister(operand));
}

// Picks component 1 for the high half and 0 for the low one. For integers, is_signed decides the
// extension to 32 bits: 0xffff becomes -1 when signed and 65535 when not.
template <typename T, bool is_signed>
T Translator::GetHalf(const IR::Value& halves, bool high) {
    const IR::F32 half{ir.CompositeExtract(halves, high ? 1 : 0)};
    if constexpr (std::is_same_v<T, IR::F32>) {
        return half;
    } else {
        // Integer halves arrive as floats holding their bits.
        return ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(half), ir.Imm32(0u),
                                  ir.Imm32(16u), is_signed);
    }
}

// Absolute value comes before negation, so an operand with both flags yields -|x|: an input of
// -3.0 becomes 3.0 and then -3.0. The reverse order would lose the minus sign.
template <typename T>
T Translator::ApplyInputModifiers(const InstOperand& operand, T value) {
    if constexpr (std::is_same_v<T, IR::F32> || std::is_same_v<T, IR::F64>) {
        if (operand.abs) {
            value = T{ir.FPAbs(value)};
        }
        if (operand.neg) {
            value = T{ir.FPNeg(value)};
        }
    } else if constexpr (std::is_same_v<T, IR::U32>) {
        // The same modifiers on the sign bit of the raw word.
        if (operand.abs) {
            value = IR::U32{ir.BitwiseAnd(value, ir.Imm32(0x7fffffffu))};
        }
        if (operand.neg) {
            value = IR::U32{ir.BitwiseXor(value, ir.Imm32(0x80000000u))};
        }
    } else {
        // U64: the sign bit of the high word.
        if (operand.abs || operand.neg) {
            const IR::Value words = ir.UnpackUint2x32(value);
            IR::U32 hi{ir.CompositeExtract(words, 1)};
            if (operand.abs) {
                hi = IR::U32{ir.BitwiseAnd(hi, ir.Imm32(0x7fffffffu))};
            }
            if (operand.neg) {
                hi = IR::U32{ir.BitwiseXor(hi, ir.Imm32(0x80000000u))};
            }
            // The low word goes back untouched, since abs and neg affect nothing but the sign.
            value = ir.PackUint2x32(ir.CompositeConstruct(ir.CompositeExtract(words, 0), hi));
        }
    }
    return value;
}

// A multiplier of 0.0 means none is set. Multiplying precedes clamping: 0.75 with a multiplier of
// 2 becomes 1.5 and saturates to 1.0, whereas clamping first would let 1.5 through.
IR::F32 Translator::ApplyOutputModifiers(const InstOperand& operand, IR::F32 value) {
    if (operand.multiplier != 0.0f) {
        value = IR::F32{ir.FPMul(value, ir.Imm32(operand.multiplier))};
    }
    if (operand.clamp) {
        value = IR::F32{ir.FPSaturate(value)};
    }
    return value;
}

// Reads a 32-bit operand of any supported field. Special registers are produced as U32 and
// reinterpreted for a float T, never converted numerically, and modifiers apply to registers and
// constants alike.
template <typename T>
T Translator::GetSrc(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    const auto from_u32 = [&](const IR::U32& value) -> T {
        if constexpr (is_float) {
            return ir.BitCast<IR::F32, IR::U32>(value);
        } else {
            return value;
        }
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
        value = ir.GetScalarReg<T>(IR::ScalarReg{operand.code});
        break;
    case OperandField::Vgpr:
        value = ir.GetVectorReg<T>(IR::VectorReg{operand.code});
        break;
    case OperandField::VccLo:
        value = from_u32(ir.GetVccLo());
        break;
    case OperandField::VccHi:
        value = from_u32(ir.GetVccHi());
        break;
    case OperandField::M0:
        value = from_u32(ir.GetM0());
        break;
    case OperandField::ExecLo:
    case OperandField::ExecHi: {
        // Exec is kept as a condition per lane, so the mask the instruction expects is rebuilt
        // with a ballot and split into words.
        const IR::Value words = ir.UnpackUint2x32(ir.Ballot(ir.GetExec()));
        const u32 half = operand.field == OperandField::ExecLo ? 0 : 1;
        value = from_u32(IR::U32{ir.CompositeExtract(words, half)});
        break;
    }
    case OperandField::Scc:
        if constexpr (is_float) {
            UNREACHABLE();
        } else {
            // Scc is a boolean in the IR and becomes the integer 1 or 0.
            value = IR::U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
        }
        break;
    case OperandField::Sdwa:
        UNREACHABLE_MSG("unhandled SDWA");
    case OperandField::Dpp:
        UNREACHABLE_MSG("unhandled DPP");
    default:
        value = GetSrcConstantOrFail<T>(operand);
        break;
    }
    return ApplyInputModifiers(operand, value);
}

// Reads a 16-bit operand, with op_sel choosing the half of a register. The is_signed parameter
// matters for integer results alone.
template <typename T, bool is_signed>
T Translator::GetSrc16(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::VccLo:
    case OperandField::Vgpr: {
        const IR::Value halves = GetSrcHalves<T>(operand);
        value = GetHalf<T, is_signed>(halves, operand.op_sel);
        break;
    }
    case OperandField::Sdwa:
    case OperandField::Dpp:
        // Unlike GetSrc, this logs the operand and carries on with zero in its place.
        LOG_ERROR(Render_Recompiler, "{}",
                  operand.field == OperandField::Sdwa ? "unhandled SDWA" : "unhandled DPP");
        if constexpr (is_float) {
            value = ir.Imm32(0.0f);
        } else {
            value = ir.Imm32(0u);
        }
        break;
    default:
        // Constants are not split, so op_sel has no effect on them.
        value = GetSrcConstantOrFail<T>(operand);
        break;
    }
    return ApplyInputModifiers(operand, value);
}

// Reads a 64-bit operand. Registers come in pairs, low word in the named register and high word in
// the next; other sources are widened to 64 bits before the modifiers run.
template <typename T>
T Translator::GetSrc64(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F64>;
    // Takes the low word first; swapping the arguments would exchange the halves of the value.
    const auto join = [&](const IR::U32& lo, const IR::U32& hi) -> T {
        const IR::Value pair = ir.CompositeConstruct(lo, hi);
        if constexpr (is_float) {
            return ir.PackDouble2x32(pair);
        } else {
            return ir.PackUint2x32(pair);
        }
    };
    const auto bits = [&](u64 value) -> T {
        if constexpr (is_float) {
            return ir.Imm64(std::bit_cast<f64>(value));
        } else {
            return ir.Imm64(value);
        }
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
        value = join(ir.GetScalarReg(IR::ScalarReg{operand.code}),
                     ir.GetScalarReg(IR::ScalarReg{operand.code} + 1));
        break;
    case OperandField::Vgpr:
        value = join(ir.GetVectorReg(IR::VectorReg{operand.code}),
                     ir.GetVectorReg(IR::VectorReg{operand.code} + 1));
        break;
    case OperandField::VccLo:
        value = join(ir.GetVccLo(), ir.GetVccHi());
        break;
    case OperandField::ExecLo:
        if constexpr (is_float) {
            UNREACHABLE();
        } else {
            value = ir.Ballot(ir.GetExec());
        }
        break;
    case OperandField::IntZero:
        value = bits(0);
        break;
    case OperandField::IntPositive:
    case OperandField::IntNegative:
        // Widening goes through s64 to sign-extend: -1 becomes 0xffffffffffffffff rather than
        // 0x00000000ffffffff.
        value = bits(static_cast<u64>(static_cast<s64>(InlineInteger(operand))));
        break;
    case OperandField::Literal:
        if constexpr (is_float) {
            // A 64-bit float instruction takes its 32-bit literal as the high
            // word, as the hardware does (1.5 is encoded as 0x3ff80000); the
            // usual description of a low-word literal gives every such
            // operand a wrong value.
            value = bits(u64{operand.code} << 32);
        } else {
            // Integer literals are zero-extended, so 0xffffffff stays 0x00000000ffffffff.
            value = bits(u64{operand.code});
        }
        break;
    default:
        // The range ends at FloatNegFour because InlineDoubles has eight entries; FloatInvTwoPi
        // falls through to the error.
        if (operand.field >= OperandField::FloatHalf &&
            operand.field <= OperandField::FloatNegFour) {
            const f64 constant = InlineDoubles[static_cast<u32>(operand.field) -
                                               static_cast<u32>(OperandField::FloatHalf)];
            // Passed on as bits, so an integer T receives the double's pattern: 0.5 gives
            // 0x3fe0000000000000.
            value = bits(std::bit_cast<u64>(constant));
            break;
        }
        UnexpectedOperand(operand);
    }
    return ApplyInputModifiers(operand, value);
}

// Reads both lanes of a packed operand. The selectors are independent: op_sel 0 with op_sel_hi 1
// takes the halves in order, while 0 and 0 feeds the low half to both lanes.
template <typename T, bool is_signed>
std::pair<T, T> Translator::GetSrcPk(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    const auto zero = [&]() -> T {
        if constexpr (is_float) {
            return ir.Imm32(0.0f);
        } else {
            return ir.Imm32(0u);
        }
    };
    T lo, hi;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::VccLo:
    case OperandField::Vgpr: {
        const IR::Value halves = GetSrcHalves<T>(operand);
        lo = GetHalf<T, is_signed>(halves, operand.op_sel);
        hi = GetHalf<T, is_signed>(halves, operand.op_sel_hi);
        break;
    }
    default: {
        const T constant = GetSrcConstantOrFail<T>(operand);
        // A constant feeds a lane whose selector is 0; the other gets 0.
        lo = operand.op_sel ? zero() : constant;
        hi = operand.op_sel_hi ? zero() : constant;
        break;
    }
    }
    // Negates arithmetically per lane instead of using ApplyInputModifiers, which would flip bit
    // 31 of an integer: lane value 5 has to become -5.
    const auto negate = [&](const T& value) -> T {
        if constexpr (is_float) {
            return T{ir.FPNeg(value)};
        } else {
            return T{ir.INeg(value)};
        }
    };
    if (operand.neg) {
        lo = negate(lo);
    }
    // The neg flag covers the low lane and neg_hi the high one, so each can be negated alone.
    if (operand.neg_hi) {
        hi = negate(hi);
    }
    return {lo, hi};
}

// Reads a mixed-precision operand as F32. For registers, op_sel_hi tells whether the source is
// half or single precision, and op_sel matters in the first case alone.
IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::F32 value;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::Vgpr:
    case OperandField::VccLo: {
        const IR::U32 reg = GetSrcRegister(operand);
        if (operand.op_sel_hi) {
            // The register holds two halves; op_sel picks one.
            const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Float, reg);
            value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        } else {
            value = ir.BitCast<IR::F32, IR::U32>(reg);
        }
        break;
    }
    case OperandField::VccHi:
    case OperandField::M0:
    case OperandField::Scc:
        UNREACHABLE();
    default:
        // Constants are taken as full single-precision values, with both selectors ignored.
        if (const auto constant = GetSrcConstant<IR::F32>(operand)) {
            value = *constant;
            break;
        }
        UNREACHABLE_MSG("Unexpected operand: {}", static_cast<u32>(operand.field));
    }
    // In this family neg_hi means absolute value.
    if (operand.neg_hi) {
        value = ir.FPAbs(value);
    }
    // Comes after the absolute value so that both flags together give -|x|.
    if (operand.neg) {
        value = ir.FPNeg(value);
    }
    return value;
}

// Writes one 16-bit half of a register and preserves the other. Float results get the output
// modifiers while still F32, then narrow to half precision; integers are at most clamped.
template <bool is_signed>
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value) {
    IR::U32F32 result = value;
    if (value.Type() == IR::Type::F32) {
        result = ApplyOutputModifiers(operand, IR::F32{value});
    } else if (operand.clamp) {
        if constexpr (is_signed) {
            // Brings a signed result into 16-bit range: 40000 becomes 32767. The unsigned branch
            // needs just the upper bound, so 70000 becomes 65535.
            result = ir.SClamp(IR::U32{result}, ir.Imm32(-0x8000), ir.Imm32(0x7fff));
        } else {
            result = ir.UMin(IR::U32{result}, ir.Imm32(0xffffu));
        }
    }
    const bool scalar = operand.field == OperandField::Sgpr;
    if (!scalar && operand.field != OperandField::Vgpr) {
        UnexpectedOperand(operand);
    }
    // The old word is needed because registers are written whole; without it the other half would
    // be lost.
    const IR::U32 old = scalar ? ir.GetScalarReg(IR::ScalarReg{operand.code})
                               : ir.GetVectorReg(IR::VectorReg{operand.code});
    IR::U32 payload;
    if (result.Type() == IR::Type::F32) {
        const IR::F16 half{ir.FPConvert(16, IR::F32{result})};
        // The half-precision value is carried as its 16 raw bits, ready for the insertion below.
        payload = IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(half))};
    } else if (result.Type() == IR::Type::U32) {
        payload = IR::U32{result};
    } else {
        UNREACHABLE();
    }
    // Inserts the low 16 bits of the payload at bit 0 or 16: payload 0x1234 with op_sel set turns
    // 0xaaaabbbb into 0x1234bbbb. Higher payload bits are dropped, so an unclamped integer wraps.
    const IR::U32 merged{
        ir.BitFieldInsert(old, payload, ir.Imm32(operand.op_sel ? 16u : 0u), ir.Imm32(16u))};
    if (scalar) {
        ir.SetScalarReg(IR::ScalarReg{operand.code}, merged);
    } else {
        ir.SetVectorReg(IR::VectorReg{operand.code}, merged);
    }
}

// Writes both lanes of a packed result. Each lane is clamped before packing, because the 16-bit
// fields could no longer show an overflow.
template <typename T, bool is_signed>
void Translator::SetDstPk(const InstOperand& operand, const std::pair<T, T>& value) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    auto [lo, hi] = value;
    if (operand.clamp) {
        const auto clamp = [&](const T& lane) -> T {
            if constexpr (is_float) {
                return T{ir.FPSaturate(lane)};
            } else if constexpr (is_signed) {
                return ir.SClamp(lane, ir.Imm32(-0x8000), ir.Imm32(0x7fff));
            } else {
                return ir.UMin(lane, ir.Imm32(0xffffu));
            }
        };
        lo = clamp(lo);
        hi = clamp(hi);
    }
    IR::U32 packed;
    if constexpr (is_float) {
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(lo, hi));
    } else {
        // The packing operation takes two floats holding the integer bits.
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Uint,
                             ir.CompositeConstruct(ir.BitCast<IR::F32, IR::U32>(lo),
                                                   ir.BitCast<IR::F32, IR::U32>(hi)));
    }
    // Both halves are new, so no old value is read, in contrast to SetDst16.
    SetDst(operand, packed);
}

// The template bodies live in this source file, so other translation units can link just to the
// combinations instantiated here; using a new one means adding a line. F32 appears with is_signed
// false alone, as the flag affects integers only.
template IR::U32 Translator::GetSrc<IR::U32>(const InstOperand&);
template IR::F32 Translator::GetSrc<IR::F32>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);
template IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand&);
template IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
template std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32, false>(const InstOperand&);
template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDstPk<IR::U32, false>(const InstOperand&,
                                                   const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::U32, true>(const InstOperand&,
                                                  const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::F32, false>(const InstOperand&,
                                                   const std::pair<IR::F32, IR::F32>&);

} // namespace Shader::Gcn
