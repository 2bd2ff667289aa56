/*
 * Checks the conversions from small integer and float codes to 32-bit floats where an error would
 * show: the ends of the normalised ranges, zeros, subnormals, infinities and NaNs. Results are
 * compared exactly, so a different rounding fails too.
 */
#include "video_core/renderer_vulkan/number_utils.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace NumberUtils {
namespace {

TEST(NumberUtils, NormalisedEnds) {
    EXPECT_EQ(U2ToUnorm(3), 1.0f);
    EXPECT_EQ(U4ToUnorm(15), 1.0f);
    EXPECT_EQ(U5ToUnorm(31), 1.0f);
    EXPECT_EQ(U6ToUnorm(63), 1.0f);
    EXPECT_EQ(U8ToUnorm(255), 1.0f);
    EXPECT_EQ(U8ToUnorm(0), 0.0f);
    EXPECT_EQ(U10ToUnorm(1023), 1.0f);
    EXPECT_EQ(U16ToUnorm(65535), 1.0f);
    EXPECT_EQ(S8ToSnorm(127), 1.0f);
    EXPECT_EQ(S10ToSnorm(-511), -1.0f);
    EXPECT_EQ(S16ToSnorm(32767), 1.0f);
    // No clamping: the most negative code lies below -1.
    EXPECT_LT(S8ToSnorm(-128), -1.0f);
    EXPECT_LT(S16ToSnorm(-32768), -1.0f);
    EXPECT_EQ(S2ToSnorm(-2), -2.0f);
    EXPECT_EQ(S2ToSnorm(1), 1.0f);
    // x times the float nearest 1/255, not x / 255.
    EXPECT_EQ(U8ToUnorm(128), 128.0f * (1.0f / 255.0f));
}

TEST(NumberUtils, HalfFloats) {
    EXPECT_EQ(Uf16ToF32(0x3C00), 1.0f);
    EXPECT_EQ(Uf16ToF32(0xC000), -2.0f);
    EXPECT_EQ(Uf16ToF32(0x7BFF), 65504.0f);
    EXPECT_EQ(Uf16ToF32(0x0001), std::ldexp(1.0f, -24)); // smallest subnormal
    // Compared as bits, because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<u32>(Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_EQ(Uf16ToF32(0x7C00), std::numeric_limits<f32>::infinity());
    EXPECT_EQ(Uf16ToF32(0xFC00), -std::numeric_limits<f32>::infinity());
    // The ten mantissa bits move up by 13: 0x201 becomes 0x402000 under the exponent 0x7F800000.
    EXPECT_EQ(std::bit_cast<u32>(Uf16ToF32(0x7E01)), 0x7FC02000u); // payload kept
}

TEST(NumberUtils, SmallUnsignedFloats) {
    EXPECT_EQ(Uf11ToF32(15u << 6), 1.0f);
    // Exponent bias 15 over six mantissa bits: 2^(16 - 15) * (1 + 32/64) = 3.
    EXPECT_EQ(Uf11ToF32(16u << 6 | 32), 3.0f);
    EXPECT_EQ(Uf11ToF32(1), std::ldexp(1.0f, -20));
    EXPECT_EQ(Uf11ToF32(0), 0.0f);
    EXPECT_EQ(Uf11ToF32(31u << 6), std::numeric_limits<f32>::infinity());
    // Here the payload stays in the lowest bits, unlike the half float's NaN above.
    EXPECT_EQ(std::bit_cast<u32>(Uf11ToF32(31u << 6 | 5)), 0x7f800005u);
    EXPECT_EQ(Uf10ToF32(15u << 5), 1.0f);
    EXPECT_EQ(Uf10ToF32(14u << 5 | 16), 0.75f);
    EXPECT_EQ(Uf10ToF32(3), 3.0f * std::ldexp(1.0f, -19));
    EXPECT_EQ(std::bit_cast<u32>(Uf10ToF32(31u << 5 | 1)), 0x7f800001u);
}

} // namespace
} // namespace NumberUtils
