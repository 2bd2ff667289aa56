/*
 * Turns packed channel values into floats: the normalised conversions scale by the reciprocal of
 * the largest positive code, and the small-float conversions split out exponent and mantissa. All
 * three small-float widths share one helper for finite values, while the 16-bit form adds its sign
 * and handles infinities and NaNs itself.
 */
#include "video_core/renderer_vulkan/number_utils.h"

#include <bit>
#include <cmath>

namespace NumberUtils {

namespace {

// An unsigned float with `mantissa_bits` bits below a 5-bit exponent of bias 15.
f32 UnsignedSmallFloat(u32 exponent, u32 mantissa, u32 mantissa_bits) {
    if (exponent == 0) {
        // Subnormals have no implicit leading 1: with 6 mantissa bits, mantissa 1 gives 2^-20, and
        // mantissa 0 gives zero.
        return std::ldexp(static_cast<f32>(mantissa), -14 - static_cast<int>(mantissa_bits));
    }
    if (exponent == 31) {
        // Zero mantissa gives infinity; any other stays non-zero in the low bits, so the result
        // remains a NaN.
        return std::bit_cast<f32>(0x7f800000u | mantissa);
    }
    const f32 significand =
        1.0f + static_cast<f32>(mantissa) / static_cast<f32>(1u << mantissa_bits);
    return std::ldexp(significand, static_cast<int>(exponent) - 15);
}

} // namespace

f32 U2ToUnorm(u8 x) {
    return x * (1.0f / 3.0f);
}

f32 U4ToUnorm(u8 x) {
    return x * (1.0f / 15.0f);
}

f32 U5ToUnorm(u8 x) {
    return x * (1.0f / 31.0f);
}

f32 U6ToUnorm(u8 x) {
    return x * (1.0f / 63.0f);
}

f32 U8ToUnorm(u8 x) {
    return x * (1.0f / 255.0f);
}

f32 U10ToUnorm(u16 x) {
    return x * (1.0f / 1023.0f);
}

f32 U16ToUnorm(u16 x) {
    return x * (1.0f / 65535.0f);
}

f32 S2ToSnorm(s8 x) {
    // The largest 2-bit signed value is 1, so no scaling is needed; -2 stays -2.0.
    return static_cast<f32>(x);
}

f32 S8ToSnorm(s8 x) {
    return x * (1.0f / 127.0f);
}

f32 S10ToSnorm(s16 x) {
    return x * (1.0f / 511.0f);
}

f32 S16ToSnorm(s16 x) {
    return x * (1.0f / 32767.0f);
}

f32 Uf16ToF32(u16 x) {
    const u32 sign = static_cast<u32>(x & 0x8000u) << 16;
    const u32 exponent = (x >> 10) & 0x1Fu;
    const u32 mantissa = x & 0x3FFu;
    if (exponent == 31) {
        return std::bit_cast<f32>(sign | 0x7f800000u | mantissa << 13);
    }
    const f32 magnitude = UnsignedSmallFloat(exponent, mantissa, 10);
    // Negating, rather than subtracting from zero, keeps -0.0 for input 0x8000.
    return sign != 0 ? -magnitude : magnitude;
}

f32 Uf11ToF32(u16 x) {
    return UnsignedSmallFloat((x >> 6) & 0x1Fu, x & 0x3Fu, 6);
}

f32 Uf10ToF32(u16 x) {
    return UnsignedSmallFloat((x >> 5) & 0x1Fu, x & 0x1Fu, 5);
}

} // namespace NumberUtils
