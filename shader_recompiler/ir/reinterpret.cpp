/*
 * Emits the IR that adapts texel components between the form a read or write uses and the form the
 * shader expects. Nothing is computed here: each function appends instructions through the emitter
 * and returns the resulting value. Number conversions work on one component at a time, while the
 * swizzles rearrange a whole four-component vector. Integer formats travel as raw bits inside F32
 * values, so their conversions begin or end with a bit cast.
 */
#include "shader_recompiler/ir/reinterpret.h"

#include <array>
#include <bit>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Values of AmdGpu::NumberConversion.
enum Conversion : u32 {
    None = 0,
    UintToUscaled = 1,
    SintToSscaled = 2,
    UnormToUbnorm = 3,
    Sint8ToSnormNz = 4,
    Sint16ToSnormNz = 5,
    Uint32ToUnorm = 6,
    SrgbToNorm = 7,
};

// 2^32, the scale of 32-bit unsigned normalised values.
constexpr f32 TWO_POW_32 = 4294967296.0f;
// The exponent field is 0x9f = 159 = 127 + 32 and the mantissa is zero, so the scale is exact.
static_assert(std::bit_cast<u32>(TWO_POW_32) == 0x4f800000);

} // namespace

F32 ApplyGammaToLinear(IREmitter& ir, const F32& c) {
    // The sRGB curve: ((c + 0.055) / 1.055) ^ 2.4 above 0.04045, c / 12.92 below.
    const F32 a = ir.FPAdd(c, ir.Imm32(std::bit_cast<f32>(0x3d6147aeu)));
    const F32 b = ir.FPMul(a, ir.Imm32(std::bit_cast<f32>(0x3f72a76fu)));
    const F32 power = ir.FPPow(b, ir.Imm32(std::bit_cast<f32>(0x4019999au)));
    const F32 linear = ir.FPMul(c, ir.Imm32(std::bit_cast<f32>(0x3d9e8391u)));
    // Both curves are emitted and the select picks one, so no branch enters the control flow.
    const U1 is_power = ir.FPGreaterThan(c, ir.Imm32(std::bit_cast<f32>(0x3d25aee6u)), true);
    return F32{ir.Select(is_power, power, linear)};
}

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              AmdGpu::NumberConversion conversion) {
    switch (static_cast<u32>(conversion)) {
    case None:
        return value;
    case UintToUscaled:
        // The component holds integer bits, not a number: bits 0x00000003 become 3.0. Without the
        // cast they would be read as a tiny float.
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32>(value))};
    case SintToSscaled:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32>(value))};
    case UnormToUbnorm:
        // Stretches 0..1 to -1..1: 0.0 gives -1.0, 0.5 gives 0.0 and 1.0 stays 1.0.
        return F32{ir.FPSub(ir.FPMul(value, ir.Imm32(2.0f)), ir.Imm32(1.0f))};
    case Sint8ToSnormNz:
    case Sint16ToSnormNz: {
        const f32 scale = static_cast<u32>(conversion) == Sint8ToSnormNz ? 255.0f : 65535.0f;
        // Computes (2v + 1) / scale, which is symmetric and has no zero. For 8 bits, 127 gives 255
        // / 255 = 1.0, -128 gives -255 / 255 = -1.0, and 0 gives 1 / 255.
        const U32 doubled = U32{ir.IMul(ir.BitCast<U32>(value), ir.Imm32(2))};
        const U32 biased = U32{ir.IAdd(doubled, ir.Imm32(1))};
        return F32{ir.FPDiv(ir.ConvertSToF(32, 32, biased), ir.Imm32(scale))};
    }
    case Uint32ToUnorm:
        return F32{ir.FPDiv(ir.ConvertUToF(32, 32, ir.BitCast<U32>(value)), ir.Imm32(TWO_POW_32))};
    case SrgbToNorm:
        return ApplyGammaToLinear(ir, value);
    default:
        UNREACHABLE();
    }
}

F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion) {
    switch (static_cast<u32>(conversion)) {
    case None:
        return value;
    case UintToUscaled:
        // The result is an integer whose bits are only typed as F32 so that all conversions share
        // one signature.
        return ir.BitCast<F32>(U32{ir.ConvertFToU(32, value)});
    case SintToSscaled:
        return ir.BitCast<F32>(U32{ir.ConvertFToS(32, value)});
    case UnormToUbnorm:
        return F32{ir.FPDiv(ir.FPAdd(value, ir.Imm32(1.0f)), ir.Imm32(2.0f))};
    case Sint8ToSnormNz:
    case Sint16ToSnormNz: {
        const f32 scale = static_cast<u32>(conversion) == Sint8ToSnormNz ? 255.0f : 65535.0f;
        const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
        const F32 scaled = F32{ir.FPMul(clamped, ir.Imm32(scale))};
        // Inverts (2v + 1) / scale. For 8 bits, 1.0 gives (255 - 1) / 2 = 127 and -1.0 gives (-255
        // - 1) / 2 = -128; the earlier clamp keeps results within those ends.
        const F32 unbiased = F32{ir.FPDiv(ir.FPSub(scaled, ir.Imm32(1.0f)), ir.Imm32(2.0f))};
        return ir.BitCast<F32>(U32{ir.ConvertFToS(32, unbiased)});
    }
    case Uint32ToUnorm: {
        const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(1.0f))};
        const F32 scaled = F32{ir.FPMul(clamped, ir.Imm32(TWO_POW_32))};
        // 1.0 scales to 2^32, which no u32 holds: it stores as all ones.
        const U32 bits = U32{ir.ConvertFToU(32, scaled)};
        const U1 saturated = ir.FPGreaterThanEqual(value, ir.Imm32(1.0f));
        return ir.BitCast<F32>(U32{ir.Select(saturated, ir.Imm32(0xFFFFFFFFu), bits)});
    }
    default:
        UNREACHABLE();
    }
}

Value ApplySwizzle(IREmitter& ir, const Value& vector, const AmdGpu::CompMapping& swizzle) {
    // Shuffle indices 0-3 pick from (0, 1, 0, 0), 4-7 the vector's
    // components: a selector is its own index.
    const Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f),
                                                  ir.Imm32(0.0f));
    // Selectors (4, 0, 0, 1) give (first component, 0.0, 0.0, 1.0).
    return ir.CompositeShuffle(constants, vector, static_cast<size_t>(swizzle.r),
                               static_cast<size_t>(swizzle.g), static_cast<size_t>(swizzle.b),
                               static_cast<size_t>(swizzle.a));
}

Value ApplyInverseSwizzle(IREmitter& ir, const Value& vector,
                          const AmdGpu::CompMapping& swizzle) {
    const std::array<AmdGpu::CompSwizzle, 4> selectors{swizzle.r, swizzle.g, swizzle.b,
                                                       swizzle.a};
    // Index 0 picks the constant 0.0, so a channel that no selector names keeps that default.
    std::array<size_t, 4> indices{};
    for (u32 channel = 0; channel < 4; ++channel) {
        for (u32 position = 0; position < 4; ++position) {
            // With selectors (6, 5, 4, 7), channel 0 is found at position 2 and gets index 6, the
            // vector's third component.
            if (static_cast<u32>(selectors[position]) == 4 + channel) {
                indices[channel] = 4 + position;
                // Stopping here lets the first position win for duplicates: selectors (4, 4, 4, 4)
                // give indices (4, 0, 0, 0).
                break;
            }
        }
    }
    const Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f),
                                                  ir.Imm32(0.0f));
    return ir.CompositeShuffle(constants, vector, indices[0], indices[1], indices[2], indices[3]);
}

} // namespace Shader::IR
