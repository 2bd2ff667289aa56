/*
 * Answers questions about guest surface tiling from two constant tables and derives the macro tile
 * mode of a surface. One table is indexed by tile mode, the other by macro tile mode, and the
 * getters go through helpers that check the index first. CalculateMacrotileMode ties the two
 * together: it takes the array mode, micro tile mode and split of a tile mode, works out how many
 * bytes a tile occupies, and yields a row number for the second table. The Alt getters read the
 * 16-pipe values of the same rows. Nothing here keeps mutable state.
 */
#include "video_core/amdgpu/tiling.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"

namespace AmdGpu {

namespace {

using AM = ArrayMode;
using MT = MicroTileMode;
using PC = PipeConfig;
using TM = TileMode;

// Index of a tile mode in TILE_MODES: 0-26 map to themselves, 31 to 27.
std::size_t TileModeIndex(TileMode mode) {
    const u32 value = static_cast<u32>(mode);
    // The table is indexed by position, so its first 27 rows must stay in the order of the enum
    // values 0 to 26, with the row for 31 last.
    if (value <= 26) {
        return value;
    }
    if (value == 31) {
        return 27;
    }
    // Values 27 to 30 have no row. They can still turn up, since a 5-bit descriptor field is cast
    // to TileMode without a check.
    UNREACHABLE_MSG("Unknown tile mode = {}", value);
}

const MacroTileModeRow& MacroRow(MacroTileMode mode) {
    const u32 value = static_cast<u32>(mode);
    // Rows 0 to 7 serve ordinary macro tiled modes and rows 8 to 15 the PRT ones, matching the
    // offset that CalculateMacrotileMode adds.
    if (value >= MACRO_TILE_MODES.size()) {
        UNREACHABLE_MSG("Unknown macro tile mode = {}", value);
    }
    return MACRO_TILE_MODES[value];
}

u32 CheckedArrayMode(ArrayMode mode) {
    const u32 value = static_cast<u32>(mode);
    // IsPrt and GetMicroTileThickness end in a default case, so without this check an unknown mode
    // would pass for a non-PRT mode of thickness 1.
    if (value > 15) {
        UNREACHABLE_MSG("Unknown array mode = {}", value);
    }
    return value;
}

// Bytes of one 8x8 micro tile of one sample.
u32 TileBytes1x(ArrayMode array_mode, u32 bpp) {
    // bpp is in bits. Dividing last keeps formats under 8 bits exact: 4 bpp at thickness 1 gives
    // 32 bytes, 32 bpp gives 256, and 32 bpp at thickness 4 gives 1024.
    return bpp * GetMicroTileThickness(array_mode) * 64 / 8;
}

} // namespace

// clang-format off
const std::array<TileModeRow, 28> TILE_MODES{{
    {TM::Depth2DThin64, "Depth2DThin64", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Depth2DThin128, "Depth2DThin128", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 128},
    {TM::Depth2DThin256, "Depth2DThin256", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 256},
    {TM::Depth2DThin512, "Depth2DThin512", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 512},
    {TM::Depth2DThin1K, "Depth2DThin1K", AM::Array2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 1024},
    {TM::Depth1DThin, "Depth1DThin", AM::Array1DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Depth2DThinPrt256, "Depth2DThinPrt256", AM::ArrayPrt2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 256},
    {TM::Depth2DThinPrt1K, "Depth2DThinPrt1K", AM::ArrayPrt2DTiledThin1, MT::Depth, PC::P8_32x32_16x16, PC::P16, 1, 1024},
    {TM::DisplayLinearAligned, "DisplayLinearAligned", AM::ArrayLinearAligned, MT::Display, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Display1DThin, "Display1DThin", AM::Array1DTiledThin1, MT::Display, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Display2DThin, "Display2DThin", AM::Array2DTiledThin1, MT::Display, PC::P8_32x32_16x16, PC::P16, 2, 64},
    {TM::DisplayThinPrt, "DisplayThinPrt", AM::ArrayPrtTiledThin1, MT::Display, PC::P8_32x32_8x16, PC::P16, 2, 64},
    {TM::Display2DThinPrt, "Display2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Display, PC::P8_32x32_16x16, PC::P16, 2, 64},
    {TM::Thin1DThin, "Thin1DThin", AM::Array1DTiledThin1, MT::Thin, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Thin2DThin, "Thin2DThin", AM::Array2DTiledThin1, MT::Thin, PC::P8_32x32_16x16, PC::P16, 2, 64},
    {TM::Thin3DThin, "Thin3DThin", AM::Array3DTiledThin1, MT::Thin, PC::P8_32x32_8x16, PC::P16, 2, 64},
    {TM::ThinThinPrt, "ThinThinPrt", AM::ArrayPrtTiledThin1, MT::Thin, PC::P8_32x32_8x16, PC::P16, 2, 64},
    {TM::Thin2DThinPrt, "Thin2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Thin, PC::P8_32x32_16x16, PC::P16, 2, 64},
    // Array mode 12, not the PRT 3D mode 11: the console's table says so.
    {TM::Thin3DThinPrt, "Thin3DThinPrt", AM::Array3DTiledThin1, MT::Thin, PC::P8_32x32_16x16, PC::P16, 2, 64},
    {TM::Thick1DThick, "Thick1DThick", AM::Array1DTiledThick, MT::Thick, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Thick2DThick, "Thick2DThick", AM::Array2DTiledThick, MT::Thick, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Thick3DThick, "Thick3DThick", AM::Array3DTiledThick, MT::Thick, PC::P8_32x32_8x16, PC::P16, 1, 64},
    {TM::ThickThickPrt, "ThickThickPrt", AM::ArrayPrtTiledThick, MT::Thick, PC::P8_32x32_8x16, PC::P16, 1, 64},
    {TM::Thick2DThickPrt, "Thick2DThickPrt", AM::ArrayPrt2DTiledThick, MT::Thick, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Thick3DThickPrt, "Thick3DThickPrt", AM::ArrayPrt3DTiledThick, MT::Thick, PC::P8_32x32_8x16, PC::P16, 1, 64},
    {TM::Thick2DXThick, "Thick2DXThick", AM::Array2DTiledXThick, MT::Thick, PC::P8_32x32_16x16, PC::P16, 1, 64},
    {TM::Thick3DXThick, "Thick3DXThick", AM::Array3DTiledXThick, MT::Thick, PC::P8_32x32_8x16, PC::P16, 1, 64},
    {TM::DisplayLinearGeneral, "DisplayLinearGeneral", AM::ArrayLinearGeneral, MT::Display, PC::P2, PC::P2, 1, 64},
}};
// clang-format on

// Bank height, banks, aspect; then the 16-pipe variant. Bank width is 1 throughout.
const std::array<MacroTileModeRow, 16> MACRO_TILE_MODES{{
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 4, 8, 2},
    {1, 16, 2, 2, 8, 1},
    {1, 16, 2, 2, 8, 1},
    {1, 8, 1, 1, 8, 1},
    {1, 4, 1, 1, 8, 1},
    {1, 2, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {8, 16, 4, 4, 16, 2},
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 2, 8, 1},
    {1, 16, 2, 1, 8, 1},
    {1, 8, 1, 1, 4, 1},
    {1, 4, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {1, 2, 1, 1, 2, 1},
}};

// Searches by value instead of indexing, so a mode without a row yields an empty view where the
// other tile mode getters treat it as unreachable.
std::string_view NameOf(TileMode mode) {
    for (const TileModeRow& row : TILE_MODES) {
        if (row.mode == mode) {
            return row.name;
        }
    }
    return {};
}

ArrayMode GetArrayMode(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].array_mode;
}

MicroTileMode GetMicroTileMode(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].micro_tile_mode;
}

PipeConfig GetPipeConfig(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].pipe_config;
}

PipeConfig GetAltPipeConfig(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].alt_pipe_config;
}

u32 GetSampleSplit(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].sample_split;
}

u32 GetTileSplitHw(TileMode mode) {
    return TILE_MODES[TileModeIndex(mode)].tile_split;
}

// The row is looked up only to reject an unknown mode; the width itself is not stored in the
// table.
u32 GetBankWidth(MacroTileMode mode) {
    (void)MacroRow(mode);
    return 1;
}

u32 GetBankHeight(MacroTileMode mode) {
    return MacroRow(mode).bank_height;
}

u32 GetNumBanks(MacroTileMode mode) {
    return MacroRow(mode).num_banks;
}

u32 GetMacrotileAspect(MacroTileMode mode) {
    return MacroRow(mode).macrotile_aspect;
}

// The 16-pipe variant has the same bank width, so this shares both the constant and the mode
// check.
u32 GetAltBankWidth(MacroTileMode mode) {
    return GetBankWidth(mode);
}

u32 GetAltBankHeight(MacroTileMode mode) {
    return MacroRow(mode).alt_bank_height;
}

u32 GetAltNumBanks(MacroTileMode mode) {
    return MacroRow(mode).alt_num_banks;
}

u32 GetAltMacrotileAspect(MacroTileMode mode) {
    return MacroRow(mode).alt_macrotile_aspect;
}

// Modes 0 to 3 are the linear and 1D tiled ones, which have no bank or pipe macro layout; from 4
// up, all are macro tiled.
bool IsMacroTiled(ArrayMode mode) {
    return CheckedArrayMode(mode) >= 4;
}

bool IsPrt(ArrayMode mode) {
    switch (CheckedArrayMode(mode)) {
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 15:
        return true;
    default:
        return false;
    }
}

// Counts the depth slices stored together in one micro tile: 4 for thick modes, 8 for extra thick
// ones, 1 for the rest, linear modes included.
u32 GetMicroTileThickness(ArrayMode mode) {
    switch (CheckedArrayMode(mode)) {
    case 3:
    case 7:
    case 9:
    case 10:
    case 13:
    case 15:
        return 4;
    case 8:
    case 14:
        return 8;
    default:
        return 1;
    }
}

u32 GetPipeCount(PipeConfig config) {
    switch (config) {
    case PipeConfig::P2:
        return 2;
    case PipeConfig::P8_32x32_8x16:
    case PipeConfig::P8_32x32_16x16:
        return 8;
    case PipeConfig::P16:
        return 16;
    }
    UNREACHABLE_MSG("Unknown pipe config = {}", static_cast<u32>(config));
}

// array_mode and micro_tile_mode are expected to be those of tile_mode, as CalculateMacrotileMode
// passes them; only the split values are looked up here.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp) {
    // Depth tiles use the fixed split of their row, whatever the bpp, and skip the clamp below, so
    // Depth2DThin64 really yields 64.
    if (micro_tile_mode == MicroTileMode::Depth) {
        return GetTileSplitHw(tile_mode);
    }
    const u32 color_split = GetSampleSplit(tile_mode) * TileBytes1x(array_mode, bpp);
    // For Thin2DThin, with a sample split of 2, 32 bpp gives 2 * 256 = 512. At 8 bpp the product
    // 128 is raised to 256, and at 128 bpp 2048 is lowered to 1024.
    return std::clamp(color_split, 256u, 1024u);
}

u32 CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples) {
    // Zero samples fail here too, since zero has no single set bit.
    ASSERT_MSG(std::has_single_bit(num_samples) && num_samples <= 16, "Invalid sample count {}",
               num_samples);
    ASSERT_MSG(bpp > 0 && bpp <= 128, "Invalid bpp {}", bpp);
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    ASSERT_MSG(IsMacroTiled(array_mode), "Tile mode not macro tiled");

    // With the present table neither kind of split exceeds 1024; the cap would matter only for a
    // depth row with a larger one.
    const u32 tile_split = std::min(
        CalculateTileSplit(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp), 1024u);
    // A tile holds all its samples until the split cuts it. Thin2DThin at 32 bpp takes 256 bytes
    // with one sample, but with four the 1024 bytes are cut to the split of 512.
    const u32 tile_bytes = std::min(tile_split, num_samples * TileBytes1x(array_mode, bpp));
    // floor(log2(tile bytes / 64)); below one 64-byte unit the index is -1.
    const u32 units = tile_bytes / 64;
    // bit_width is one more than the floor of log2, hence the subtraction: 256 bytes are 4 units
    // and index 2, 512 bytes are 8 units and index 3. The 1024 cap keeps the index at 4 or below.
    const u32 index = units == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::bit_width(units) - 1);
    // PRT modes use the second half of MACRO_TILE_MODES, so index 2 becomes row 10 for
    // Thin2DThinPrt.
    return IsPrt(array_mode) ? index + 8 : index;
}

} // namespace AmdGpu
