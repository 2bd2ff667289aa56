#pragma once

#include <array>
#include <string_view>

#include "common/types.h"

// Tiling parameters of the guest GPU: the fixed tile-mode table, the macro
// tile (bank) parameters in their base and 16-pipe (alternative) variants,
// and the two derived calculations. Pure functions of their arguments.
namespace AmdGpu {

// Hardware array-mode encoding.
enum class ArrayMode : u32 {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Thick = 4,
};

// Hardware pipe-configuration encoding.
enum class PipeConfig : u32 {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16 = 16,
};

// Index into the console's fixed tile-mode table.
enum class TileMode : u32 {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

// Index into the macro-tile (bank) parameter table, 0-15.
enum class MacroTileMode : u32 {};

struct TileModeRow {
    TileMode mode;
    std::string_view name;
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    PipeConfig pipe_config;
    PipeConfig alt_pipe_config;
    u32 sample_split; // multiplier of the colour tile split
    u32 tile_split;   // bytes, for depth tile modes
};

struct MacroTileModeRow {
    u32 bank_height;
    u32 num_banks;
    u32 macrotile_aspect;
    u32 alt_bank_height;
    u32 alt_num_banks;
    u32 alt_macrotile_aspect;
};

// The 28 tile modes (0-26 and 31) and the 16 macro tile modes.
extern const std::array<TileModeRow, 28> TILE_MODES;
extern const std::array<MacroTileModeRow, 16> MACRO_TILE_MODES;

// Empty for an unnamed tile mode.
std::string_view NameOf(TileMode mode);

// Tile-mode getters; a tile mode outside 0-26 and 31 is fatal.
ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
PipeConfig GetPipeConfig(TileMode mode);
PipeConfig GetAltPipeConfig(TileMode mode);
u32 GetSampleSplit(TileMode mode);
u32 GetTileSplitHw(TileMode mode);

// Macro-tile-mode getters; a mode above 15 is fatal.
u32 GetBankWidth(MacroTileMode mode);
u32 GetBankHeight(MacroTileMode mode);
u32 GetNumBanks(MacroTileMode mode);
u32 GetMacrotileAspect(MacroTileMode mode);
u32 GetAltBankWidth(MacroTileMode mode);
u32 GetAltBankHeight(MacroTileMode mode);
u32 GetAltNumBanks(MacroTileMode mode);
u32 GetAltMacrotileAspect(MacroTileMode mode);

// Array-mode functions; a mode above 15 is fatal.
bool IsMacroTiled(ArrayMode mode);
bool IsPrt(ArrayMode mode);
u32 GetMicroTileThickness(ArrayMode mode);

// 2, 8, 8, 16 pipes; any other configuration is fatal.
u32 GetPipeCount(PipeConfig config);

// Bytes of one tile split: the hardware value for depth tiles, else the colour
// split (sample split times one micro tile of one sample) clamped to 256..1024.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp);

// The macro tile mode of a macro-tiled surface; 0xFFFFFFFF for a non-PRT
// surface whose tile holds less than 64 bytes.
u32 CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples);

} // namespace AmdGpu
