/*
 * Checks the tile-mode and macro-tile-mode tables and the calculations built on them. A tile mode
 * leads to an array mode and a micro tile mode, these with the element size give a tile split, and
 * the split limits the tile size from which the macro tile mode is picked. The expected numbers
 * are literals, apart from one test that compares the lookups with the table's own rows. The last
 * test covers the inputs that end in a fatal error.
 */
#include "video_core/amdgpu/tiling.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"

namespace AmdGpu {
namespace {

using AM = ArrayMode;
using TM = TileMode;

TEST(Tiling, TablesHaveTheirRows) {
    EXPECT_EQ(TILE_MODES.size(), 28u);
    EXPECT_EQ(MACRO_TILE_MODES.size(), 16u);
    // Every row of the tile-mode table is found again by its own value.
    for (const TileModeRow& row : TILE_MODES) {
        SCOPED_TRACE(row.name);
        // The row index cannot stand in for the mode value: there are 28 rows, yet value 27 has
        // none, so at least one mode lies above 27. The lookups have to search by value.
        EXPECT_EQ(NameOf(row.mode), row.name);
        EXPECT_EQ(GetArrayMode(row.mode), row.array_mode);
        EXPECT_EQ(GetTileSplitHw(row.mode), row.tile_split);
        // Only the linear-general mode keeps its 2-pipe layout in the alternative set.
        EXPECT_EQ(GetAltPipeConfig(row.mode),
                  row.mode == TM::DisplayLinearGeneral ? PipeConfig::P2 : PipeConfig::P16);
    }
}

// Unlike the walk over the table, this states the values independently, so a wrong entry in a row
// is caught as well as a wrong lookup.
TEST(Tiling, TileModeRows) {
    struct Case {
        TileMode mode;
        std::string_view name;
        ArrayMode array;
        MicroTileMode micro;
        PipeConfig pipe;
        u32 sample_split, tile_split;
    };
    using MT = MicroTileMode;
    using PC = PipeConfig;
    // clang-format off
    const Case cases[] = {
        {TM::Depth2DThin64, "Depth2DThin64", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, 1, 64},
        {TM::Depth2DThin1K, "Depth2DThin1K", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, 1, 1024},
        {TM::Depth2DThinPrt256, "Depth2DThinPrt256", AM::ArrayPrt2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, 1, 256},
        {TM::DisplayThinPrt, "DisplayThinPrt", AM::ArrayPrtTiledThin1, MT::Display, PC::P8_32x32_8x16, 2, 64},
        {TM::Thin3DThinPrt, "Thin3DThinPrt", AM::Array3DTiledThin1, MT::Thin, PC::P8_32x32_16x16, 2, 64},
        {TM::Thick3DThick, "Thick3DThick", AM::Array3DTiledThick, MT::Thick, PC::P8_32x32_8x16, 1, 64},
        {TM::Thick3DXThick, "Thick3DXThick", AM::Array3DTiledXThick, MT::Thick, PC::P8_32x32_8x16, 1, 64},
        {TM::DisplayLinearGeneral, "DisplayLinearGeneral", AM::ArrayLinearGeneral, MT::Display, PC::P2, 1, 64},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOf(c.mode), c.name);
        EXPECT_EQ(GetArrayMode(c.mode), c.array);
        EXPECT_EQ(GetMicroTileMode(c.mode), c.micro);
        EXPECT_EQ(GetPipeConfig(c.mode), c.pipe);
        EXPECT_EQ(GetSampleSplit(c.mode), c.sample_split);
        EXPECT_EQ(GetTileSplitHw(c.mode), c.tile_split);
    }
    // An unknown mode gets an empty name here, while GetArrayMode treats the same value as fatal.
    // Naming a mode for a message is therefore possible before it has been validated.
    EXPECT_EQ(NameOf(TileMode(27)), "");
}

// The plain and alternative sets differ for the same index: mode 0 has 16 banks and aspect 4, but
// 8 banks and aspect 2 in the alternative set. Code that mixes the two gets a layout that matches
// neither.
TEST(Tiling, MacroTileModeRows) {
    const MacroTileMode m0{0}, m8{8}, m12{12};
    EXPECT_EQ(GetBankWidth(m0), 1u);
    EXPECT_EQ(GetAltBankWidth(m8), 1u);
    EXPECT_EQ(GetBankHeight(m0), 4u);
    EXPECT_EQ(GetNumBanks(m0), 16u);
    EXPECT_EQ(GetMacrotileAspect(m0), 4u);
    EXPECT_EQ(GetAltBankHeight(m0), 4u);
    EXPECT_EQ(GetAltNumBanks(m0), 8u);
    EXPECT_EQ(GetAltMacrotileAspect(m0), 2u);
    EXPECT_EQ(GetBankHeight(m8), 8u);
    EXPECT_EQ(GetAltNumBanks(m8), 16u);
    EXPECT_EQ(GetNumBanks(m12), 8u);
    EXPECT_EQ(GetAltNumBanks(m12), 4u);
}

TEST(Tiling, ArrayModes) {
    for (u32 mode = 0; mode < 16; ++mode) {
        SCOPED_TRACE(mode);
        // The macro-tiled modes are exactly those from 4 up, so a range test is enough. The
        // partially resident modes are scattered and have to be listed one by one.
        EXPECT_EQ(IsMacroTiled(ArrayMode(mode)), mode >= 4);
        const bool prt =
            mode == 5 || mode == 6 || mode == 9 || mode == 10 || mode == 11 || mode == 15;
        EXPECT_EQ(IsPrt(ArrayMode(mode)), prt);
    }
    // The thickness is the number of slices in one micro tile, and it multiplies the tile's byte
    // size in the split calculation.
    EXPECT_EQ(GetMicroTileThickness(AM::Array1DTiledThick), 4u);
    EXPECT_EQ(GetMicroTileThickness(AM::ArrayPrt3DTiledThick), 4u);
    EXPECT_EQ(GetMicroTileThickness(AM::Array2DTiledXThick), 8u);
    EXPECT_EQ(GetMicroTileThickness(AM::Array3DTiledXThick), 8u);
    EXPECT_EQ(GetMicroTileThickness(AM::Array3DTiledThin1), 1u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P2), 2u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_8x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_16x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P16), 16u);
}

TEST(Tiling, TileSplit) {
    // Depth tiles take the hardware split whatever the element size.
    for (const u32 bpp : {8u, 32u, 128u}) {
        EXPECT_EQ(CalculateTileSplit(TM::Depth2DThin512, AM::Array2DTiledThin1,
                                     MicroTileMode::Depth, bpp),
                  512u);
    }
    struct Case {
        TileMode mode;
        u32 bpp, split;
    };
    // For colour tiles the split is 64 texels * bytes per texel * thickness * sample split, held
    // between 256 and 1024. At 8 bits that is 64 * 2 = 128, raised to 256; at 128 bits 1024 * 2 =
    // 2048, lowered to 1024.
    const Case cases[] = {
        {TM::Thin2DThin, 8, 256},                                   // 2 x 64 bytes, raised to 256
        {TM::Thin2DThin, 32, 512},                                  // 2 x 256
        {TM::Thin2DThin, 128, 1024},                                // 2 x 1024, capped
        {TM::Display2DThin, 16, 256}, {TM::Thick2DThick, 32, 1024}, // 4 slices x 256
        {TM::Thin1DThin, 32, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", NameOf(c.mode), c.bpp));
        EXPECT_EQ(CalculateTileSplit(c.mode, GetArrayMode(c.mode), GetMicroTileMode(c.mode), c.bpp),
                  c.split);
    }
}

TEST(Tiling, MacrotileMode) {
    struct Case {
        TileMode mode;
        u32 bpp, samples, macro;
    };
    // The index is the base-2 logarithm of (tile bytes * samples, capped by the split) / 64, plus
    // 8 for partially resident modes. 32 bits with 2 samples is 512 bytes, and 512 / 64 = 8 gives
    // 3. A 4-bit element makes a 32-byte tile and an index of -1: with the 8 added it is 7,
    // without it the unsigned result wraps to 0xFFFFFFFF, which is no row of the 16-row table.
    const Case cases[] = {
        {TM::Thin2DThin, 32, 1, 2},
        {TM::Thin2DThin, 32, 2, 3},
        {TM::Depth2DThin1K, 32, 1, 2},
        {TM::Depth2DThin1K, 32, 4, 4},
        {TM::Depth2DThinPrt256, 8, 1, 8}, // PRT adds 8
        {TM::Depth2DThin256, 8, 1, 0},
        {TM::Depth2DThin64, 32, 8, 0},   // capped by the 64-byte split
        {TM::Thin2DThin, 128, 16, 4},    // capped by 1024
        {TM::Depth2DThinPrt1K, 4, 1, 7}, // 32 bytes: -1 + 8
        {TM::Depth2DThin1K, 4, 1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", NameOf(c.mode), c.bpp, c.samples));
        EXPECT_EQ(CalculateMacrotileMode(c.mode, c.bpp, c.samples), c.macro);
    }
}

TEST(Tiling, FatalChecks) {
    EXPECT_TRUE(TestHost::FatalWith([] { (void)GetArrayMode(TileMode(27)); },
                                    "Unreachable code!\nUnknown tile mode = 27"));
    EXPECT_TRUE(
        TestHost::FatalWith([] { (void)GetSampleSplit(TileMode(32)); }, "Unknown tile mode = 32"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)GetNumBanks(MacroTileMode(16)); },
                                    "Unreachable code!\nUnknown macro tile mode = 16"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)GetBankWidth(MacroTileMode(16)); },
                                    "Unknown macro tile mode = 16"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)IsPrt(ArrayMode(16)); },
                                    "Unreachable code!\nUnknown array mode = 16"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)GetPipeCount(PipeConfig(1)); },
                                    "Unreachable code!\nUnknown pipe config = 1"));
    // 3 is refused because it is not a power of two, and 32 because it is above 16, the largest
    // count the table of cases accepts.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)CalculateMacrotileMode(TM::Thin2DThin, 32, 3); },
                                    "Assertion Failed!\nInvalid sample count 3"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)CalculateMacrotileMode(TM::Thin2DThin, 32, 32); },
                                    "Invalid sample count 32"));
    // The sample count is checked before the element size.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)CalculateMacrotileMode(TM::Thin2DThin, 0, 0); },
                                    "Invalid sample count 0"));
    EXPECT_TRUE(TestHost::FatalWith([] { (void)CalculateMacrotileMode(TM::Thin2DThin, 256, 1); },
                                    "Invalid bpp 256"));
    // A micro-tiled mode has no macro tile mode, although CalculateTileSplit accepts the same
    // mode.
    EXPECT_TRUE(TestHost::FatalWith([] { (void)CalculateMacrotileMode(TM::Thin1DThin, 32, 1); },
                                    "Tile mode not macro tiled"));
}

} // namespace
} // namespace AmdGpu
