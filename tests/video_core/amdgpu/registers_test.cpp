/*
 * Packs known bit fields into raw GPU register words and image descriptor dwords, then checks that
 * the accessors unpack them again. The shifts in the setup lines spell out where each field sits,
 * and the expectations show how the stored number is turned into a usable one. Addresses are
 * stored in 256-byte units and most dimensions minus one, so the expected values are scaled back.
 * The tests share no state and can run in any order.
 */
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"

namespace AmdGpu {
namespace {

constexpr CompSwizzle Z = CompSwizzle::Zero;
constexpr CompSwizzle R = CompSwizzle::Red;
constexpr CompSwizzle G = CompSwizzle::Green;
constexpr CompSwizzle B = CompSwizzle::Blue;
constexpr CompSwizzle A = CompSwizzle::Alpha;

// Sets just the format, from bit 2, and the swap, from bit 11, so the number type and the flag
// bits of info stay zero. Format 10 with swap 2 gives 40 | 4096 = 0x1028.
ColorBuffer Target(DataFormat format, u32 swap) {
    ColorBuffer cb;
    cb.info = static_cast<u32>(format) << 2 | swap << 11;
    return cb;
}

TEST(Registers, ColorBufferFields) {
    ColorBuffer cb;
    cb.base = 0x12345;
    // The pitch counts 8-texel tiles minus one: (159 + 1) * 8 = 1280.
    cb.pitch = 159;        // 1280 texels
    cb.slice = 0x3840 - 1; // (1280 x 720) / 64 tiles
    cb.view = 2 | 5u << 13;
    cb.info = 10u << 2 | 1u << 7 | 6u << 8 | 2u << 11 | 1u << 13 | 1u << 14 | 1u << 31;
    // Tile mode index 14 sits in the low bits, and the base-2 logarithm of the sample count starts
    // at bit 15: 1 << 2 = 4 samples.
    cb.attrib = 14 | 2u << 15;
    cb.cmask_base = 0x10;
    cb.fmask_base = 0x20;
    EXPECT_EQ(cb.Address(), 0x1234500u);
    EXPECT_EQ(cb.Pitch(), 1280u);
    EXPECT_EQ(cb.SliceTileMax(), 0x383Fu);
    EXPECT_EQ(cb.SliceStart(), 2u);
    EXPECT_EQ(cb.SliceMax(), 5u);
    EXPECT_EQ(cb.GetDataFmt(), DataFormat::Format8_8_8_8);
    EXPECT_TRUE(cb.IsLinearGeneral());
    EXPECT_EQ(cb.GetTileMode(), TileMode::DisplayLinearGeneral);
    EXPECT_EQ(cb.NumberType(), 6u);
    // The raw number type 6 is translated to the NumberFormat enum, so the two accessors give
    // different numbers for one field.
    EXPECT_EQ(cb.GetNumberFmt(), NumberFormat::Srgb);
    EXPECT_EQ(cb.CompSwap(), ColorBuffer::SwapMode::StandardReverse);
    EXPECT_TRUE(cb.FastClearEnabled());
    EXPECT_TRUE(cb.CompressionEnabled());
    EXPECT_TRUE(cb.AltTileMode());
    EXPECT_EQ(cb.NumSamples(), 4u);
    EXPECT_EQ(cb.CmaskAddress(), 0x1000u);
    EXPECT_EQ(cb.FmaskAddress(), 0x2000u);
    // While bit 7 is set, linear general wins over the index in attrib. Clearing it uncovers index
    // 14.
    cb.info &= ~(1u << 7);
    EXPECT_EQ(cb.GetTileMode(), TileMode::Thin2DThin);
}

TEST(Registers, ColorBufferSwizzle) {
    struct Case {
        DataFormat format;
        u32 swap;
        CompMapping expected;
    };
    using DF = DataFormat;
    // The channel order depends on the swap and on how many components the format has, and some
    // packed formats are reordered on top of that. Format1_5_5_5 with swap 1 would be B, G, R, A
    // like the 8-bit row, and exchanging r and b gives R, G, B, A.
    const Case cases[] = {
        {DF::Format8_8_8_8, 0, {R, G, B, A}},
        {DF::Format8_8_8_8, 1, {B, G, R, A}},
        {DF::Format8_8_8_8, 2, {A, B, G, R}},
        {DF::Format8_8_8_8, 3, {A, R, G, B}},
        {DF::Format8_8, 1, {R, A, Z, Z}},
        {DF::Format8_8, 3, {A, R, Z, Z}},
        {DF::Format10_11_11, 2, {B, G, R, Z}},
        {DF::Format8, 3, {R, Z, Z, Z}}, // A becomes R
        {DF::Format32, 1, {G, Z, Z, Z}},
        {DF::Format5_6_5, 0, {B, G, R, Z}}, // r and b exchanged
        {DF::Format1_5_5_5, 1, {R, G, B, A}},
        {DF::Format10_10_10_2, 0, {A, B, G, R}}, // reversed
        {DF::Format4_4_4_4, 0, {G, B, A, R}},    // rotated
        {DataFormat(15), 3, {A, Z, Z, Z}},       // no components: read as one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} swap {}", static_cast<u32>(c.format), c.swap));
        EXPECT_EQ(Target(c.format, c.swap).Swizzle(), c.expected);
    }
}

TEST(Registers, DepthBufferFields) {
    DepthBuffer db;
    db.z_info = 3 | 2u << 2 | 4u << 20 | 1u << 29;
    db.stencil_info = 1;
    db.z_read_base = 0x100;
    db.stencil_read_base = 0x200;
    db.z_write_base = 0x300;
    db.stencil_write_base = 0x400;
    db.depth_size = 159 | 89u << 11; // 1280 x 720
    db.depth_slice = 14399;          // 1280 x 720 / 64 - 1
    EXPECT_EQ(db.GetZFormat(), DepthBuffer::ZFormat::Z32Float);
    EXPECT_EQ(db.GetStencilFormat(), DepthBuffer::StencilFormat::Stencil8);
    EXPECT_EQ(db.NumSamples(), 4u);
    EXPECT_EQ(db.GetTileMode(), TileMode::Depth2DThin1K);
    EXPECT_TRUE(db.TileSurfaceEnabled());
    EXPECT_EQ(db.ZReadAddress(), 0x10000u);
    EXPECT_EQ(db.StencilReadAddress(), 0x20000u);
    EXPECT_EQ(db.ZWriteAddress(), 0x30000u);
    EXPECT_EQ(db.StencilWriteAddress(), 0x40000u);
    EXPECT_EQ(db.Pitch(), 1280u);
    EXPECT_EQ(db.Height(), 720u);
    // (14399 + 1) tiles * 64 texels * 4 bytes * 4 samples = 14745600 bytes.
    EXPECT_EQ(db.GetDepthSliceSize(), 1280u * 720u * 4u * 4u);
    // A zero z_info holds no depth format, so there is no texel size to multiply by and the call
    // asserts instead of returning a number.
    db.z_info = 0;
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)db.GetDepthSliceSize(); }, "Assertion Failed!"));

    const DepthView view{3 | 7u << 13};
    EXPECT_EQ(view.SliceStart(), 3u);
    EXPECT_EQ(view.SliceMax(), 7u);
    EXPECT_TRUE(DepthControl{1u << 2}.DepthWriteEnabled());
    // 0x3 sets the two bits below the write enable, which must not be taken for it.
    EXPECT_FALSE(DepthControl{0x3}.DepthWriteEnabled());
    EXPECT_EQ(CbDbExtent{1920u | 1080u << 16}.Width(), 1920u);
    EXPECT_EQ(CbDbExtent{1920u | 1080u << 16}.Height(), 1080u);
}

TEST(Registers, ImageDescriptorFields) {
    Image t;
    t.dwords[0] = 0x89ABCDEFu;
    // The bits of 0xC0 lie just above the address field, so they show that the address is masked.
    // The number format is stored directly as 9 here, while the colour buffer uses 6 for the same
    // Srgb.
    t.dwords[1] = 0xC0 | 0x123u << 8 | 10u << 20 | 9u << 26; // address bits 37:32 = 0; bit 38 set
    t.dwords[2] = 1279 | 719u << 14;
    t.dwords[3] =
        4 | 5u << 3 | 6u << 6 | 7u << 9 | 2u << 12 | 9u << 16 | 14u << 20 | 1u << 25 | 13u << 28;
    // Depth and pitch are stored minus one, and this pitch counts texels, not tiles. The array
    // bounds in the next dword are returned as stored.
    t.dwords[4] = 5 | 1279u << 13;
    t.dwords[5] = 1 | 4u << 13;
    t.dwords[6] = 1u << 24;
    EXPECT_EQ(t.BaseAddressField(), 0x89ABCDEFu);
    EXPECT_EQ(t.Address(), 0x89ABCDEF00u);
    EXPECT_EQ(t.MinLod(), 0x123u);
    EXPECT_EQ(t.GetDataFmt(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(t.GetNumberFmt(), NumberFormat::Srgb);
    EXPECT_EQ(t.Width(), 1280u);
    EXPECT_EQ(t.Height(), 720u);
    EXPECT_EQ(t.DstSelect(), (CompMapping{R, G, B, A}));
    EXPECT_EQ(t.BaseLevel(), 2u);
    EXPECT_EQ(t.LastLevel(), 9u);
    EXPECT_EQ(t.GetTileMode(), TileMode::Thin2DThin);
    EXPECT_TRUE(t.Pow2Pad());
    EXPECT_EQ(t.GetType(), ImageType::Color2DArray);
    EXPECT_EQ(t.Depth(), 6u);
    EXPECT_EQ(t.Pitch(), 1280u);
    EXPECT_EQ(t.BaseArray(), 1u);
    EXPECT_EQ(t.LastArray(), 4u);
    EXPECT_TRUE(t.AltTileMode());
}

} // namespace
} // namespace AmdGpu
