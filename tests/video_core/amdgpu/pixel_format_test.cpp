/*
 * Pins the format helpers to literal expected values: per-format counts, printed names, fatal
 * messages, and the remaps that replace one format with another. The number remap and the
 * conversion are looked up with the same pair of formats, because a caller that substitutes the
 * format needs the matching conversion to get the first meaning back. Codes that a helper refuses
 * are checked through TestHost::FatalWith, which hands its result back to the test, while one
 * death test checks the exit code itself. The tests share no state, so their order does not
 * matter.
 */
#include "video_core/amdgpu/pixel_format.h"

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"

namespace AmdGpu {
namespace {

using DF = DataFormat;
using NF = NumberFormat;

// The 42 rows cover codes 0 to 41, which makes 42 the first code that the lookups must refuse;
// FatalChecks uses it as that boundary.
TEST(PixelFormat, TablesHaveOneRowPerCode) {
    EXPECT_EQ(NUM_COMPONENTS.size(), 42u);
    EXPECT_EQ(BITS_PER_BLOCK.size(), 42u);
    EXPECT_EQ(BITS_PER_ELEMENT.size(), 42u);
}

TEST(PixelFormat, PerFormatCounts) {
    // In these rows the two bit counts differ just for the block-compressed formats, whose block
    // holds 4x4 texels: FormatBc1 has 64 bits per block and 64 / 16 = 4 per element, FormatBc7 has
    // 128 and 8.
    struct Case {
        DataFormat format;
        std::string_view name;
        u32 components, block_bits, element_bits;
    };
    const Case cases[] = {
        {DF::FormatInvalid, "FormatInvalid", 0, 0, 0},
        {DF::Format8, "Format8", 1, 8, 8},
        {DF::Format10_11_11, "Format10_11_11", 3, 32, 32},
        {DF::Format32_32_32, "Format32_32_32", 3, 96, 96},
        {DF::Format5_6_5, "Format5_6_5", 3, 16, 16},
        {DF::FormatX24_8_32, "FormatX24_8_32", 2, 64, 64},
        {DF::FormatGB_GR, "FormatGB_GR", 3, 16, 16},
        {DF::Format5_9_9_9, "Format5_9_9_9", 4, 32, 32},
        {DF::FormatBc1, "FormatBc1", 4, 64, 4},
        {DF::FormatBc4, "FormatBc4", 1, 64, 4},
        {DF::FormatBc5, "FormatBc5", 2, 128, 8},
        {DF::FormatBc7, "FormatBc7", 4, 128, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOf(c.format), c.name);
        EXPECT_EQ(fmt::format("{}", c.format), c.name);
        EXPECT_EQ(NumComponents(c.format), c.components);
        EXPECT_EQ(NumBitsPerBlock(c.format), c.block_bits);
        EXPECT_EQ(NumBitsPerElement(c.format), c.element_bits);
    }
    // Unnamed codes give no components and all-ones bit counts, without a check.
    for (const u32 code : {15u, 23u, 31u}) {
        EXPECT_EQ(NumComponents(DataFormat(code)), 0u);
        EXPECT_EQ(NumBitsPerBlock(DataFormat(code)), 0xFFFFFFFFu);
        EXPECT_EQ(NumBitsPerElement(DataFormat(code)), 0xFFFFFFFFu);
    }
}

TEST(PixelFormat, Names) {
    EXPECT_EQ(NameOf(NF::Unorm), "Unorm");
    EXPECT_EQ(NameOf(NF::Float), "Float");
    EXPECT_EQ(NameOf(NF::Srgb), "Srgb");
    EXPECT_EQ(fmt::format("{}", NF::Unscaled), "Unscaled");
    EXPECT_EQ(fmt::format("{}", ImageType::Color2DMsaaArray), "Color2DMsaaArray");
    EXPECT_EQ(fmt::format("{}", ImageType::Invalid), "Invalid");
    EXPECT_EQ(fmt::format("{}", ImageType(3)), "Unknown");
}

// The count lookups and the names refuse different codes. Code 15 has a row, so NumComponents
// gives 0 for it, but it has no name and is fatal in NameOf; codes from 42 up have no row and are
// fatal in the lookups.
TEST(PixelFormat, FatalChecks) {
    EXPECT_TRUE(TestHost::FatalWith([] { (void)NumComponents(DataFormat(42)); },
                                    "Invalid data format = 42"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)NumBitsPerElement(DataFormat(63)); },
                                    "Invalid data format = 63"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)NameOf(DataFormat(15)); }, "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)NameOf(NumberFormat(8)); }, "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)fmt::format("{}", NumberFormat(14)); },
                                    "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)MapNumberConversion(NF::SnormNz, DF::Format32); },
                                    "Unreachable code!\ndata_fmt = 4"));
}

TEST(PixelFormatDeathTest, FatalEndsTheProcessWithCodeFive) {
    // The fatal handler ends the process, so the statement runs in a child. Installing the handler
    // inside the statement keeps it out of the test process.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)NumBitsPerBlock(DataFormat(50));
        },
        ::testing::ExitedWithCode(5), "Invalid data format = 50");
}

TEST(PixelFormat, RemapAndConversionAgree) {
    struct Case {
        NumberFormat num;
        DataFormat data;
        NumberFormat remapped;
        NumberConversion conversion;
    };
    using NC = NumberConversion;
    // Unorm on Format32 becomes Uint with Uint32ToUnorm: the raw integer is fetched and the
    // conversion scales it. Srgb takes three routes: FormatBc6 becomes Unorm with a conversion,
    // FormatBc4 becomes Unorm without one, and FormatBc7 stays Srgb.
    const Case cases[] = {
        {NF::Unorm, DF::Format8_8_8_8, NF::Unorm, NC::None},
        {NF::Unorm, DF::Format32, NF::Uint, NC::Uint32ToUnorm},
        {NF::Unorm, DF::Format32_32_32_32, NF::Uint, NC::Uint32ToUnorm},
        {NF::Uscaled, DF::Format16_16, NF::Uint, NC::UintToUscaled},
        {NF::Sscaled, DF::Format8_8, NF::Sint, NC::SintToSscaled},
        {NF::SnormNz, DF::Format8_8_8_8, NF::Sint, NC::Sint8ToSnormNz},
        {NF::SnormNz, DF::Format16, NF::Sint, NC::Sint16ToSnormNz},
        {NF::SnormNz, DF::Format16_16_16_16, NF::Sint, NC::Sint16ToSnormNz},
        {NF::Ubnorm, DF::Format8, NF::Unorm, NC::UnormToUbnorm},
        {NF::Float, DF::Format8, NF::Uint, NC::None},
        {NF::Float, DF::Format16, NF::Float, NC::None},
        {NF::Srgb, DF::FormatBc6, NF::Unorm, NC::SrgbToNorm},
        {NF::Srgb, DF::FormatBc4, NF::Unorm, NC::None},
        {NF::Srgb, DF::FormatBc7, NF::Srgb, NC::None},
        {NF::Srgb, DF::Format8_8_8_8, NF::Srgb, NC::None},
        {NF::Snorm, DF::Format32, NF::Snorm, NC::None},
        {NF::Ubint, DF::Format8, NF::Ubint, NC::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.num, c.data));
        EXPECT_EQ(RemapNumberFormat(c.num, c.data), c.remapped);
        EXPECT_EQ(MapNumberConversion(c.num, c.data), c.conversion);
    }
}

TEST(PixelFormat, DataFormatRemapAndSelectors) {
    EXPECT_EQ(RemapDataFormat(DF::Format10_10_10_2), DF::Format2_10_10_10);
    EXPECT_EQ(RemapDataFormat(DF::Format5_5_5_1), DF::Format1_5_5_5);
    EXPECT_EQ(RemapDataFormat(DF::Format11_11_10), DF::Format10_11_11);
    EXPECT_EQ(RemapDataFormat(DF::Format8), DF::Format8);

    // The lanes all differ, so a result shows which one was picked, and 99 is none of them, so One
    // is seen to return the caller's value and not a lane or a fixed 1.
    const std::array<u32, 4> lanes{10, 20, 30, 40};
    EXPECT_EQ(CompMapping::ApplySingle(lanes, CompSwizzle::Zero, 99u), 0u);
    EXPECT_EQ(CompMapping::ApplySingle(lanes, CompSwizzle::One, 99u), 99u);
    EXPECT_EQ(CompMapping::ApplySingle(lanes, CompSwizzle::Blue, 99u), 30u);
    EXPECT_EQ(CompMapping::ApplySingle(lanes, CompSwizzle::Alpha, 99u), 40u);
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { (void)CompMapping::ApplySingle(lanes, CompSwizzle(2), 99u); }, "Unreachable code!"));
}

} // namespace
} // namespace AmdGpu
