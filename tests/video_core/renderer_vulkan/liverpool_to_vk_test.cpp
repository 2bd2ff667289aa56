/*
 * Checks how guest GPU enums and register fields are translated into Vulkan values. The tests
 * separate several outcomes: an exact match, a nearest substitute with a logged warning, a clear
 * colour left at its defaults with a logged error, and a fatal stop for values that have no
 * translation. Fatal cases run inside TestHost::FatalWith, which is given the message to expect,
 * and logged ones inside a CapturedLog that lives for one case. For clear colours, Target builds
 * the register words, ColorBufferClearValue decodes them and Lanes exposes the raw bits for
 * comparison.
 */
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan::LiverpoolToVK {
namespace {

using DF = AmdGpu::DataFormat;
using NF = AmdGpu::NumberFormat;
using ZF = AmdGpu::DepthBuffer::ZFormat;
using SF = AmdGpu::DepthBuffer::StencilFormat;
using F = vk::Format;

TEST(LiverpoolToVK, FormatListsAreOrderedAndComplete) {
    // The sizes are pinned, so adding or removing a row means changing these numbers as well.
    ASSERT_EQ(SurfaceFormats().size(), 80u);
    ASSERT_EQ(DepthFormats().size(), 6u);
    u32 previous = 0;
    for (const SurfaceFormatEntry& row : SurfaceFormats()) {
        // The number format takes the low four bits, so the list is sorted by data format first:
        // data format 1 with number format 2 gives key 18. Strictly rising keys also rule out
        // duplicate pairs.
        const u32 key = static_cast<u32>(row.data_format) << 4 | static_cast<u32>(row.num_format);
        // previous starts at 0, so a first row with key 0 cannot be greater than it and is let
        // through by the second condition.
        EXPECT_TRUE(key > previous || key == 0) << key;
        previous = key;
        // Every row is reachable through the lookup.
        EXPECT_EQ(SurfaceFormat(row.data_format, row.num_format), row.vk_format);
        EXPECT_TRUE(row.features & vk::FormatFeatureFlagBits2::eSampledImage);
    }
    for (const DepthFormatEntry& row : DepthFormats()) {
        EXPECT_EQ(DepthFormat(row.z_format, row.stencil_format), row.vk_format);
        // Depth rows must have exactly this one feature, while surface rows need sampling and may
        // have more.
        EXPECT_EQ(row.features,
                  vk::FormatFeatureFlags2{vk::FormatFeatureFlagBits2::eDepthStencilAttachment});
    }
}

TEST(LiverpoolToVK, InstanceTablesCarryEveryRow) {
    const Vulkan::FormatTables tables = InstanceFormatTables();
    // ASSERT rather than EXPECT, since the loops below use the same index in both lists and would
    // run past the end of a shorter table.
    ASSERT_EQ(tables.surface_formats.size(), SurfaceFormats().size());
    ASSERT_EQ(tables.depth_formats.size(), DepthFormats().size());
    for (std::size_t i = 0; i < SurfaceFormats().size(); ++i) {
        const SurfaceFormatEntry& entry = SurfaceFormats()[i];
        const Vulkan::FormatRow& row = tables.surface_formats[i];
        EXPECT_EQ(row.guest_format, static_cast<u32>(entry.data_format));
        EXPECT_EQ(row.guest_second_format, static_cast<u32>(entry.num_format));
        EXPECT_EQ(row.vk_format, entry.vk_format);
        EXPECT_EQ(row.flags, entry.features);
    }
    for (std::size_t i = 0; i < DepthFormats().size(); ++i) {
        const DepthFormatEntry& entry = DepthFormats()[i];
        const Vulkan::FormatRow& row = tables.depth_formats[i];
        EXPECT_EQ(row.guest_format, static_cast<u32>(entry.z_format));
        EXPECT_EQ(row.guest_second_format, static_cast<u32>(entry.stencil_format));
        EXPECT_EQ(row.vk_format, entry.vk_format);
    }
}

TEST(LiverpoolToVK, SurfaceAndDepthFormats) {
    // An invalid data format is an accepted input: it gives eUndefined with each of the sixteen
    // number formats instead of stopping.
    for (u32 n = 0; n < 16; ++n) {
        EXPECT_EQ(SurfaceFormat(DF::FormatInvalid, NF(n)), F::eUndefined);
    }
    EXPECT_EQ(SurfaceFormat(DF::Format8_8_8_8, NF::Srgb), F::eR8G8B8A8Srgb);
    // SnormNz has no Vulkan format of its own here and shares the plain Snorm one.
    EXPECT_EQ(SurfaceFormat(DF::Format16_16_16_16, NF::SnormNz), F::eR16G16B16A16Snorm);
    EXPECT_EQ(SurfaceFormat(DF::Format2_10_10_10, NF::Unorm), F::eA2B10G10R10UnormPack32);
    EXPECT_EQ(SurfaceFormat(DF::FormatBc6, NF::Snorm), F::eBc6HSfloatBlock);
    EXPECT_EQ(SurfaceFormat(DF::Format4_4_4_4, NF::Unorm), F::eB4G4R4A4UnormPack16);
    // Both halves of these pairs are valid enum values; it is the combination that has no row, and
    // the message gives both codes in decimal.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)SurfaceFormat(DF::Format11_11_10, NF::Float); },
                                    "Unknown data_format=7 and num_format=7"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)SurfaceFormat(DF::Format8, NF::Uscaled); },
                                    "Unknown data_format=1 and num_format=2"));

    // A stencil-only target still gets a combined format, with a 32-bit float depth part. Only
    // when both parts are invalid is the result eUndefined.
    EXPECT_EQ(DepthFormat(ZF::Invalid, SF::Stencil8), F::eD32SfloatS8Uint);
    EXPECT_EQ(DepthFormat(ZF::Invalid, SF::Invalid), F::eUndefined);
    EXPECT_EQ(DepthFormat(ZF::Z16, SF::Stencil8), F::eD16UnormS8Uint);
    EXPECT_EQ(DepthFormat(ZF::Z32Float, SF::Invalid), F::eD32Sfloat);
    EXPECT_TRUE(TestHost::FatalWith([] { (void)DepthFormat(ZF::Z24, SF::Invalid); },
                                    "Assertion Failed!\nUnknown z_format=2 and stencil_format=0"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)DepthFormat(ZF(4), SF(2)); },
                                    "Unknown z_format=4 and stencil_format=2"));

    // The choice follows the width of the single channel: either 32-bit format becomes D32, 16-bit
    // unorm becomes D16, and an 8-bit one is fatal.
    EXPECT_EQ(PromoteFormatToDepth(F::eR32Uint), F::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(F::eR32Sfloat), F::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(F::eR16Unorm), F::eD16Unorm);
    EXPECT_TRUE(TestHost::FatalWith([] { (void)PromoteFormatToDepth(F::eR8Unorm); },
                                    "Unexpected depth format R8Unorm"));
}

TEST(LiverpoolToVKDeathTest, UnknownSurfaceFormatEndsWithCodeFive) {
    // EXPECT_EXIT runs the block in a child process, so the fatal handler installed there does not
    // reach the other tests, and the exit code can be checked along with the message.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)SurfaceFormat(DF::Format8_24, NF::Unorm);
        },
        ::testing::ExitedWithCode(5), "Unknown data_format=20 and num_format=0");
}

TEST(LiverpoolToVK, SampleCounts) {
    using S = vk::SampleCountFlagBits;
    EXPECT_EQ(RawNumSamples(8), S::e8);
    // With 16 samples asked for and 1, 2 and 4 supported, the highest supported count below the
    // request is taken.
    EXPECT_EQ(NumSamples(16, S::e1 | S::e2 | S::e4), S::e4);
    EXPECT_EQ(NumSamples(8, S::e1), S::e1);
    // An empty support mask still gives one sample, so callers get a usable count.
    EXPECT_EQ(NumSamples(2, {}), S::e1);
    // An exact match wins even though the mask has a gap at 2.
    EXPECT_EQ(NumSamples(4, S::e1 | S::e4), S::e4);
    EXPECT_EQ(NumSamples(1, {}), S::e1);
    // Only listed powers of two are accepted. Three is fatal although one sample is supported, so
    // falling back applies to valid requests only.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)NumSamples(3, vk::SampleCountFlagBits::e1); },
                                    "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)RawNumSamples(32); }, "Unreachable code!"));
}

TEST(LiverpoolToVK, EnumerationMaps) {
    using AmdGpu::BlendControl;
    EXPECT_EQ(StencilOp(AmdGpu::StencilFunc::AddWrap), vk::StencilOp::eIncrementAndWrap);
    EXPECT_EQ(CompareOp(AmdGpu::CompareFunc::GreaterEqual), vk::CompareOp::eGreaterOrEqual);
    EXPECT_EQ(DepthCompare(AmdGpu::DepthCompare::Always), vk::CompareOp::eAlways);
    // Vulkan has no rectangle list in its core topologies, so these primitives are drawn as
    // patches.
    EXPECT_EQ(PrimitiveType(AmdGpu::PrimitiveType::RectList), vk::PrimitiveTopology::ePatchList);
    EXPECT_EQ(PrimitiveType(AmdGpu::PrimitiveType::Polygon), vk::PrimitiveTopology::eTriangleFan);
    EXPECT_FALSE(IsPrimitiveCulled(AmdGpu::PrimitiveType::RectList));
    EXPECT_TRUE(IsPrimitiveCulled(AmdGpu::PrimitiveType::QuadList));
    EXPECT_EQ(PolygonMode(AmdGpu::PolygonMode::Line), vk::PolygonMode::eLine);
    EXPECT_EQ(CullMode(AmdGpu::CullMode::FrontAndBack), vk::CullModeFlagBits::eFrontAndBack);
    EXPECT_EQ(FrontFace(AmdGpu::FrontFace::Clockwise), vk::FrontFace::eClockwise);
    EXPECT_EQ(BlendFactor(BlendControl::BlendFactor::InvSrc1Alpha),
              vk::BlendFactor::eOneMinusSrc1Alpha);
    EXPECT_EQ(BlendFactor(BlendControl::BlendFactor::OneMinusConstantAlpha),
              vk::BlendFactor::eOneMinusConstantAlpha);
    // Runs through 32 codes so that both edges of the range are tested: 14 and 19 must be false,
    // 15 to 18 true. Codes without a blend factor must return false here and not stop.
    for (u32 f = 0; f < 32; ++f) {
        EXPECT_EQ(IsDualSourceBlendFactor(BlendControl::BlendFactor(f)), f >= 15 && f <= 18) << f;
    }
    EXPECT_EQ(BlendOp(BlendControl::BlendFunc::ReverseSubtract), vk::BlendOp::eReverseSubtract);
    EXPECT_EQ(LogicOp(AmdGpu::ColorControl::LogicOp::Equiv), vk::LogicOp::eEquivalent);
    EXPECT_EQ(LogicOp(AmdGpu::ColorControl::LogicOp::Copy), vk::LogicOp::eCopy);
    EXPECT_EQ(ClampMode(AmdGpu::ClampMode::ClampBorder), vk::SamplerAddressMode::eClampToBorder);
    // Vulkan's filter enum has no anisotropic value; anisotropy is a separate sampler setting, so
    // only the linear part shows here.
    EXPECT_EQ(Filter(AmdGpu::Filter::AnisoLinear), vk::Filter::eLinear);
    EXPECT_EQ(MipFilter(AmdGpu::MipFilter::None), vk::SamplerMipmapMode::eNearest);
    EXPECT_EQ(BorderColor(AmdGpu::BorderColor::Custom), vk::BorderColor::eFloatCustomEXT);
    // Four different selectors, none in its usual place, so that two exchanged lanes would be
    // noticed.
    const AmdGpu::CompMapping m{AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Zero,
                                AmdGpu::CompSwizzle::One, AmdGpu::CompSwizzle::Red};
    const vk::ComponentMapping vm = ComponentMapping(m);
    EXPECT_EQ(vm.r, vk::ComponentSwizzle::eB);
    EXPECT_EQ(vm.g, vk::ComponentSwizzle::eZero);
    EXPECT_EQ(vm.b, vk::ComponentSwizzle::eOne);
    EXPECT_EQ(vm.a, vk::ComponentSwizzle::eR);
}

// These inputs have no exact Vulkan counterpart but must not stop the program. Each case pairs the
// substitute value with the warning that has to go with it, so changing either one means updating
// its row.
TEST(LiverpoolToVK, Approximations) {
    struct Case {
        std::function<bool()> check;
        std::string warning;
    };
    const Case cases[] = {
        {[] { return StencilOp(AmdGpu::StencilFunc::Ones) == vk::StencilOp::eReplace; },
         "Unsupported stencil op 2, using Replace."},
        {[] { return StencilOp(AmdGpu::StencilFunc::Xnor) == vk::StencilOp::eKeep; },
         "Unsupported bitwise stencil op 15, using Keep."},
        {[] {
             return PrimitiveType(AmdGpu::PrimitiveType::QuadStrip) ==
                    vk::PrimitiveTopology::eTriangleStrip;
         },
         "Unimplemented primitive type, using TriangleStrip."},
        {[] { return LogicOp(AmdGpu::ColorControl::LogicOp(0x5A)) == vk::LogicOp::eXor; },
         "Unimplemented logic op 0x5a, using closest equivalent"},
        {[] {
             return ClampMode(AmdGpu::ClampMode::MirrorOnceHalfBorder) ==
                    vk::SamplerAddressMode::eMirrorClampToEdge;
         },
         "Unimplemented clamp mode 5, using closest equivalent."},
        {[] {
             return ClampMode(AmdGpu::ClampMode::ClampHalfBorder) ==
                    vk::SamplerAddressMode::eClampToBorder;
         },
         "Unimplemented clamp mode 4, using closest equivalent."},
    };
    for (const Case& c : cases) {
        // Created before the check runs and dropped after each case, so a warning from one case
        // cannot satisfy the next.
        TestHost::CapturedLog log;
        EXPECT_TRUE(c.check()) << c.warning;
        const std::string lines = log.Text();
        EXPECT_NE(lines.find("gpu[Render.Vulkan/warning]"), std::string::npos) << lines;
        EXPECT_NE(lines.find(c.warning), std::string::npos) << lines;
    }
}

// Unlike the approximated values, these have no acceptable substitute, so translation stops. Most
// are made by casting raw numbers, as a register field can hold codes the enum does not name.
TEST(LiverpoolToVK, UnlistedValuesAreFatal) {
    using AmdGpu::BlendControl;
    EXPECT_TRUE(TestHost::FatalWith([] { (void)BlendFactor(BlendControl::BlendFactor(11)); },
                                    "Unreachable code!\nUnknown blend factor: 11"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)BlendFactor(BlendControl::BlendFactor(12)); },
                                    "Unknown blend factor: 12"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)BlendOp(BlendControl::BlendFunc(5)); },
                                    "Unknown blend op: 5"));
    // The code is written in hex here but reported in decimal: 0x12 is 18. The approximation
    // warning for 0x5a prints hex.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)LogicOp(AmdGpu::ColorControl::LogicOp(0x12)); },
                                    "Unknown logic op 18"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)PrimitiveType(AmdGpu::PrimitiveType(7)); },
                                    "Unimplemented primitive type: 7"));
    // None is a named value, yet it has no topology and is as fatal as an unknown code.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)PrimitiveType(AmdGpu::PrimitiveType::None); },
                                    "Unimplemented primitive type: 0"));
    EXPECT_TRUE(
        TestHost::FatalWith([] { (void)CompareOp(AmdGpu::CompareFunc(8)); }, "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)ComponentSwizzle(AmdGpu::CompSwizzle(2)); },
                                    "Unreachable code!"));
    EXPECT_TRUE(
        TestHost::FatalWith([] { (void)CullMode(AmdGpu::CullMode(4)); }, "Unreachable code!"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)IsPrimitiveCulled(AmdGpu::PrimitiveType(7)); },
                                    "Unreachable code!"));
}

// A colour target of the given format, number type (the 3-bit register code)
// and swap mode, with its two clear words.
AmdGpu::ColorBuffer Target(DF format, u32 number_type, u32 swap, u32 c0, u32 c1 = 0) {
    AmdGpu::ColorBuffer cb;
    // The format starts at bit 2, the number type takes bits 8 to 10 and the swap mode starts at
    // bit 11. Format8 (1) with UINT and swap 1 gives 4 + 0x400 + 0x800 = 0xC04. Nothing is masked,
    // so a number type above 7 would spill into the swap field.
    cb.info = static_cast<u32>(format) << 2 | number_type << 8 | swap << 11;
    cb.clear_word0 = c0;
    cb.clear_word1 = c1;
    return cb;
}

std::array<u32, 4> Lanes(const vk::ClearValue& value) {
    // Reads the colour union as integers, so comparisons are exact to the bit and integer 1 is
    // told apart from 1.0, which is 0x3F800000.
    return value.color.uint32;
}

u32 Bits(f32 f) {
    return std::bit_cast<u32>(f);
}

// Raw codes for the number type field packed by Target. They are plain numbers and not NF values,
// because NF is used above with codes up to 15, which three bits cannot hold.
constexpr u32 UNORM = 0, SNORM = 1, USCALED = 2, UINT = 4, SINT = 5, SRGB = 6, FLOAT = 7;

TEST(LiverpoolToVK, ClearColours) {
    struct Case {
        const char* what;
        AmdGpu::ColorBuffer cb;
        std::array<u32, 4> lanes;
    };
    const u32 one = Bits(1.0f);
    // Lanes are in r, g, b, a order, and the lowest bits of word 0 normally come first. In
    // 0x80017FFF the low half 0x7FFF is 1.0 and the high half 0x8001 is -32767, so -1.0. In
    // 10_10_10_2 the low two bits, 3, land in alpha and the next ten, 5, in blue. For 10_11_11, 15
    // << 6 is an 11-bit float with exponent 15 and no mantissa, which is 1.0. The four-lane 32-bit
    // case takes r, g and b from word 0 and alpha from word 1.
    const Case cases[] = {
        {"8888 unorm", Target(DF::Format8_8_8_8, UNORM, 0, 0xFF0000FF), {one, 0, 0, one}},
        {"8888 srgb: no conversion",
         Target(DF::Format8_8_8_8, SRGB, 0, 0xFF0000FF),
         {one, 0, 0, one}},
        {"8888 unorm, swap 1 (BGRA)",
         Target(DF::Format8_8_8_8, UNORM, 1, 0x000000FF),
         {0, 0, one, 0}},
        {"32x4 float",
         Target(DF::Format32_32_32_32, FLOAT, 0, Bits(0.5f), Bits(1.0f)),
         {Bits(0.5f), Bits(0.5f), Bits(0.5f), one}},
        {"8 uint keeps all of word 0",
         Target(DF::Format8, UINT, 0, 0x12345678),
         {0x12345678, 0, 0, 0}},
        {"16 sint keeps all of word 0",
         Target(DF::Format16, SINT, 0, 0xFFFF8000),
         {0xFFFF8000, 0, 0, 0}},
        {"8_8 uint, swap 1: g reads lane a (integer one)",
         Target(DF::Format8_8, UINT, 1, 0x1234),
         {0x34, 1, 0, 0}},
        {"8_8 unorm, swap 1: g reads lane a (1.0)",
         Target(DF::Format8_8, UNORM, 1, 0),
         {0, one, 0, 0}},
        {"16 float", Target(DF::Format16, FLOAT, 0, 0xC000), {Bits(-2.0f), 0, 0, 0}},
        {"16_16 snorm", Target(DF::Format16_16, SNORM, 0, 0x80017FFF), {one, Bits(-1.0f), 0, 0}},
        {"8 snorm", Target(DF::Format8, SNORM, 0, 0x81), {Bits(-1.0f), 0, 0, 0}},
        {"2_10_10_10 unorm", Target(DF::Format2_10_10_10, UNORM, 0, 0xC00003FF), {one, 0, 0, one}},
        {"10_10_10_2 uint, reversed swizzle",
         Target(DF::Format10_10_10_2, UINT, 0, 0x3u | 5u << 2),
         {0, 0, 5, 3}},
        {"32_32 uint", Target(DF::Format32_32, UINT, 0, 7, 9), {7, 9, 0, 0}},
        {"16x4 unorm",
         Target(DF::Format16_16_16_16, UNORM, 0, 0xFFFF, 0xFFFF0000u),
         {one, 0, 0, one}},
        {"10_11_11 float lanes also for uint",
         Target(DF::Format10_11_11, UINT, 0, 15u << 6),
         {one, 0, 0, 0}},
        {"5_6_5 unorm, r and b exchanged",
         Target(DF::Format5_6_5, UNORM, 0, 0x001F),
         {0, 0, one, 0}},
        {"1_5_5_5 alpha bit", Target(DF::Format1_5_5_5, UNORM, 0, 0x8000), {0, 0, 0, one}},
        {"4_4_4_4 rotated", Target(DF::Format4_4_4_4, UNORM, 0, 0x000F), {0, 0, 0, one}},
    };
    for (const Case& c : cases) {
        TestHost::CapturedLog log;
        EXPECT_EQ(Lanes(ColorBufferClearValue(c.cb)), c.lanes) << c.what;
        // A supported combination must log nothing, which separates a decoded colour from one that
        // merely equals the defaults.
        EXPECT_TRUE(log.Take().empty()) << c.what;
    }
}

// An unsupported combination is reported as an error but still returns a value. The defaults are
// zero for r, g and b and one for alpha, and the swizzle of the format still applies to them.
TEST(LiverpoolToVK, UnsupportedClearColoursKeepTheDefaults) {
    struct Case {
        AmdGpu::ColorBuffer cb;
        std::array<u32, 4> lanes;
        std::string error;
    };
    const u32 one = Bits(1.0f);
    // The clear word is 5 in each case and must not show up in the lanes. Formats that have an
    // alpha lane, such as 8_8_8_8, return the default 1.0 there; for Format16 the lane stays 0. In
    // the last case swap 3 makes the first lane read alpha, and as the number type is UINT that
    // default is integer 1, not 1.0.
    const Case cases[] = {
        {Target(DF::Format32, UNORM, 0, 5),
         {0, 0, 0, 0},
         "Unsupported number type Unorm for format Format32"},
        {Target(DF::Format8_8_8_8, FLOAT, 0, 5),
         {0, 0, 0, one},
         "Unsupported number type Float for format Format8_8_8_8"},
        {Target(DF::Format16, SRGB, 0, 5),
         {0, 0, 0, 0},
         "Unsupported number type Srgb for format Format16"},
        {Target(DF::Format8_8_8_8, USCALED, 0, 5),
         {0, 0, 0, one},
         "Unsupported number type Uscaled for format Format8_8_8_8"},
        {Target(DF::Format32_32_32, FLOAT, 0, 5),
         {0, 0, 0, 0},
         "Unsupported color buffer format: Format32_32_32"},
        {Target(DF::Format8_24, UINT, 0, 5),
         {0, 0, 0, 0},
         "Unsupported color buffer format: Format8_24"},
        // A code without a name is reported by number; its one lane-row reads a.
        {Target(DF(15), UINT, 3, 5), {1, 0, 0, 0}, "Unsupported color buffer format: 15"},
    };
    for (const Case& c : cases) {
        TestHost::CapturedLog log;
        EXPECT_EQ(Lanes(ColorBufferClearValue(c.cb)), c.lanes) << c.error;
        const std::string lines = log.Text();
        // The level is checked apart from the text, so the same message logged as a warning would
        // fail.
        EXPECT_NE(lines.find("gpu[Render.Vulkan/error]"), std::string::npos) << lines;
        EXPECT_NE(lines.find(c.error), std::string::npos) << lines;
    }
}

} // namespace
} // namespace Vulkan::LiverpoolToVK
