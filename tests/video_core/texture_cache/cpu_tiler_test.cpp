#include "video_core/texture_cache/cpu_tiler.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <numeric>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace VideoCore {
namespace {

using AmdGpu::TileMode;

struct PinnedAddress {
    TileMode mode;
    u32 bits;
    u32 bank_swizzle;
    u32 pitch;
    u32 height;
    u32 x, y, slice;
    u64 address;
};

// Worked out by hand from the bit orders, pipe and bank equations.
TEST(CpuTiler, MatchesHandComputedAddresses) {
    const PinnedAddress cases[] = {
        // Micro thin: x0 y0 x1 y1 x2 y2, 256-byte tiles of 32 bits.
        {TileMode::Thin1DThin, 32, 0, 16, 8, 3, 2, 0, 52},
        {TileMode::Thin1DThin, 32, 0, 16, 8, 9, 1, 0, 268},
        {TileMode::Thin1DThin, 32, 0, 16, 8, 0, 0, 1, 512},
        // Display, 8 bits: x0 x1 x2 y1 y0 y2.
        {TileMode::Display1DThin, 8, 0, 8, 8, 5, 3, 0, 29},
        // Thick: x0 y0 x1 z0 ..., four slices per tile.
        {TileMode::Thick1DThick, 32, 0, 8, 8, 1, 0, 1, 36},
        {TileMode::Thick1DThick, 32, 0, 8, 8, 0, 0, 4, 1024},
        // Macro 2D, 8 pipes (P8_32x32_16x16), 16 banks, 128x64 macro tiles.
        {TileMode::Thin2DThin, 32, 0, 256, 128, 1, 1, 0, 12},
        {TileMode::Thin2DThin, 32, 0, 256, 128, 8, 0, 0, 256},
        {TileMode::Thin2DThin, 32, 0, 256, 128, 64, 8, 0, 18688},
        {TileMode::Thin2DThin, 32, 0, 256, 128, 128, 0, 0, 36864},
        {TileMode::Thin2DThin, 32, 3, 256, 128, 0, 0, 0, 6144},
        // Next slice: bank rotated by 7, one slice of 1024 bytes further.
        {TileMode::Thin2DThin, 32, 0, 256, 128, 0, 0, 1, 145408},
    };
    for (const PinnedAddress& c : cases) {
        const TilingParams params = MakeTilingParams(c.mode, c.bits, 1, false);
        EXPECT_EQ(TiledOffset(params, c.bits, c.bank_swizzle, c.pitch, c.height, c.x, c.y,
                              c.slice),
                  c.address)
            << AmdGpu::NameOf(c.mode) << " " << c.bits << " (" << c.x << ", " << c.y << ", "
            << c.slice << ")";
    }
}

// No tile mode of the table has two pipes, so the parameters are set by hand:
// 2D thin, 32 bits, two banks, 16x16 macro tiles of 256 bytes.
TEST(CpuTiler, TwoPipesTakeTheirBitFromX3AndY3) {
    TilingParams p{};
    p.num_samples = 1;
    p.micro_tile_mode = 1;
    p.micro_tile_thickness = 1;
    p.array_mode = 4;
    p.pipe_config = 0;
    p.bank_width = 1;
    p.bank_height = 1;
    p.num_banks = 2;
    p.num_bank_bits = 1;
    p.tile_split_bytes = 512;
    p.macro_tile_aspect = 1;
    struct Case {
        u32 x, y;
        u64 address;
    };
    const Case cases[] = {
        {1, 0, 4},      // element offset only
        {8, 0, 256},    // pipe x3
        {0, 8, 768},    // pipe y3, bank y3
        {16, 0, 1536},  // next macro tile: bank x3 of the bank column, offset above both
        {8, 8, 512},    // x3 ^ y3 cancel in the pipe, the bank keeps y3
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TiledOffset(p, 32, 0, 32, 16, c.x, c.y, 0), c.address) << c.x << ", " << c.y;
    }
}

TEST(CpuTiler, MacroParametersComeFromTheTables) {
    const TilingParams p = MakeTilingParams(TileMode::Thin2DThin, 32, 1, true);
    EXPECT_EQ(p.is_tiler, 1u);
    EXPECT_EQ(p.micro_tile_mode, 1u);
    EXPECT_EQ(p.micro_tile_thickness, 1u);
    EXPECT_EQ(p.array_mode, 4u);
    EXPECT_EQ(p.pipe_config, 12u);
    EXPECT_EQ(p.bank_width, 1u);
    EXPECT_EQ(p.bank_height, 1u);
    EXPECT_EQ(p.num_banks, 16u);
    EXPECT_EQ(p.num_bank_bits, 4u);
    EXPECT_EQ(p.tile_split_bytes, 512u);
    EXPECT_EQ(p.macro_tile_aspect, 2u);

    const TilingParams micro = MakeTilingParams(TileMode::Thick1DThick, 64, 1, false);
    EXPECT_EQ(micro.micro_tile_thickness, 4u);
    EXPECT_EQ(micro.array_mode, 0u);
}

// A surface of two macro (or micro) tiles each way and two tile slices.
TilingInfo OneMipSurface(const TilingParams& p, u32 bits) {
    const auto [pitch, height] = TileExtent(p);
    TilingInfo tiling{};
    tiling.num_mips = 1;
    tiling.num_slices = 2 * p.micro_tile_thickness;
    tiling.mips[0] = {2 * pitch * 2 * height * tiling.num_slices * bits / 8, 2 * pitch,
                      2 * height, 0};
    return tiling;
}

// Every element lands on its own bytes inside the surface, so tiling and
// detiling are exact inverses.
TEST(CpuTiler, EveryElementHasItsOwnPlace) {
    const TileMode modes[] = {TileMode::Display1DThin,  TileMode::Thin1DThin,
                              TileMode::Depth1DThin,    TileMode::Thick1DThick,
                              TileMode::Display2DThin,  TileMode::Thin2DThin,
                              TileMode::Thin3DThin,     TileMode::Thin2DThinPrt,
                              TileMode::ThinThinPrt,    TileMode::Depth2DThin64,
                              TileMode::Depth2DThin1K,  TileMode::Thick2DThick,
                              TileMode::Thick3DThick,   TileMode::Thick2DXThick,
                              TileMode::DisplayThinPrt, TileMode::DisplayLinearGeneral};
    for (const TileMode mode : modes) {
        for (const u32 bits : {8u, 16u, 32u, 64u, 96u, 128u}) {
            const bool display = AmdGpu::GetMicroTileMode(mode) == AmdGpu::MicroTileMode::Display;
            if (mode == TileMode::DisplayLinearGeneral) {
                continue; // linear is never tiled
            }
            const TilingParams p = MakeTilingParams(mode, bits, 1, false);
            if (bits == 96 && (display || p.array_mode >= 4)) {
                continue; // no display order; macro addresses not element-aligned
            }
            const TilingInfo tiling = OneMipSurface(p, bits);
            const u32 size = tiling.mips[0].size;
            std::vector<u8> linear(size);
            for (std::size_t i = 0; i < linear.size(); ++i) {
                linear[i] = static_cast<u8>(i * 7 + i / 251);
            }
            std::vector<u8> tiled(size, 0);
            const u64 elements = size / (bits / 8);
            std::set<u64> seen;
            // Each element placed at its own address: the reference for the
            // surface walk, which takes whole micro tiles where it can.
            std::vector<u8> expected(size, 0);
            const TilingInfo::MipInfo& m = tiling.mips[0];
            for (u64 t = 0; t < elements; ++t) {
                const u64 offset =
                    TiledOffset(p, bits, 0, m.pitch, m.height, static_cast<u32>(t % m.pitch),
                                static_cast<u32>((t / m.pitch) % m.height),
                                static_cast<u32>(t / (m.pitch * m.height)));
                ASSERT_LE(offset + bits / 8, size) << AmdGpu::NameOf(mode) << " " << bits;
                ASSERT_TRUE(seen.insert(offset).second) << AmdGpu::NameOf(mode) << " " << bits;
                std::memcpy(&expected[offset], &linear[t * (bits / 8)], bits / 8);
            }
            TileOnCpu(p, bits, tiling, elements, linear, tiled);
            EXPECT_EQ(tiled, expected) << AmdGpu::NameOf(mode) << " " << bits;
            std::vector<u8> back(size, 0);
            DetileOnCpu(p, bits, tiling, elements, tiled, back);
            EXPECT_EQ(back, linear) << AmdGpu::NameOf(mode) << " " << bits;
            // Rows off the 16-byte alignment that streamed stores need.
            std::vector<u8> shifted(size + 4, 0);
            DetileOnCpu(p, bits, tiling, elements, tiled, std::span(shifted).subspan(4));
            EXPECT_TRUE(std::equal(linear.begin(), linear.end(), shifted.begin() + 4))
                << AmdGpu::NameOf(mode) << " " << bits << " shifted by 4 bytes";
        }
    }
}

TEST(CpuTiler, WalksTheMipsOneAfterTheOther) {
    const TilingParams p = MakeTilingParams(TileMode::Thin1DThin, 32, 1, false);
    TilingInfo tiling{};
    tiling.num_mips = 2;
    tiling.mips[0] = {16 * 8 * 4, 16, 8, 0};
    tiling.mips[1] = {8 * 8 * 4, 8, 8, 1024};
    std::vector<u8> tiled(1024 + 256);
    for (std::size_t i = 0; i < tiled.size(); ++i) {
        tiled[i] = static_cast<u8>(i ^ (i >> 8));
    }
    std::vector<u8> linear(128 * 4 + 64 * 4);
    DetileOnCpu(p, 32, tiling, linear.size() / 4, tiled, linear);
    // Element 128 is texel (0, 0) of mip 1, at its offset; element 131 is (3, 0):
    // pixel index x0 x1 -> 5, 20 bytes in.
    EXPECT_EQ(0, std::memcmp(&linear[128 * 4], &tiled[1024], 4));
    EXPECT_EQ(0, std::memcmp(&linear[131 * 4], &tiled[1024 + 20], 4));
}

TEST(CpuTiler, BlockImagesGivePitchAndHeightInBlocks) {
    ImageInfo info{};
    info.properties.is_block = 1;
    info.layers = 3;
    info.bank_swizzle = 5;
    info.mips[0] = {4096, 64, 30, 0};
    info.mips[1] = {256, 2, 1, 4096};
    const TilingInfo tiling = MakeTilingInfo(info, 2);
    EXPECT_EQ(tiling.bank_swizzle, 5u);
    EXPECT_EQ(tiling.num_slices, 3u);
    EXPECT_EQ(tiling.mips[0].pitch, 16u);
    EXPECT_EQ(tiling.mips[0].height, 8u);
    EXPECT_EQ(tiling.mips[1].pitch, 1u);
    EXPECT_EQ(tiling.mips[1].height, 1u);
    EXPECT_EQ(tiling.mips[1].offset, 4096u);
    EXPECT_EQ(tiling.mips[2].size, 0u);
}

} // namespace
} // namespace VideoCore
