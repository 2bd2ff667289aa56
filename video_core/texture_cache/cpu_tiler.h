#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/image_info.h"

// The guest GPU's tiled addressing on the CPU: the same parameters and the
// same per-element addresses the tiling compute shaders use, so that the two
// can be checked against each other and the CPU path measured on its own.
namespace VideoCore {

// Parameter block of one tiling pass (scalar layout, 268 bytes).
struct TilingInfo {
    struct MipInfo {
        u32 size;
        u32 pitch;
        u32 height;
        u32 offset;
    };
    u32 bank_swizzle;
    u32 num_slices;
    u32 num_mips;
    std::array<MipInfo, MAX_MIP_LEVELS> mips;
};
static_assert(sizeof(TilingInfo) == 268);

// The tiling shaders' specialisation constants, in constant-id order.
struct TilingParams {
    u32 num_samples;
    u32 micro_tile_mode;
    u32 micro_tile_thickness;
    u32 is_tiler;
    // Macro-tiled array modes only.
    u32 array_mode;
    u32 pipe_config;
    u32 bank_width;
    u32 bank_height;
    u32 num_banks;
    u32 num_bank_bits;
    u32 tile_split_bytes;
    u32 macro_tile_aspect;
};
static_assert(sizeof(TilingParams) == 48);

inline constexpr u32 MICRO_TILING_CONSTANTS = 4;
inline constexpr u32 MACRO_TILING_CONSTANTS = 12;

TilingParams MakeTilingParams(AmdGpu::TileMode tile_mode, u32 bits, u32 num_samples,
                              bool is_tiler);

// `num_mips` entries of the image's mip table; pitch and height in blocks for
// block-compressed images.
TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips);

// Texels and rows of one macro tile (one 8x8 micro tile when micro tiled).
MacroTileExtent TileExtent(const TilingParams& params);

// Bit index of texel (x, y, z) within its 8x8 (xthickness) micro tile.
u32 MicroTilePixelIndex(u32 micro_tile_mode, u32 thickness, u32 bits, u32 x, u32 y, u32 z);

// Byte offset of element (x, y, slice), sample 0, within a mip of the given
// padded pitch and height, relative to the mip's offset.
u64 TiledOffset(const TilingParams& params, u32 bits, u32 bank_swizzle, u32 pitch, u32 height,
                u32 x, u32 y, u32 slice);

// Moves every element between `tiled` (guest layout) and `linear` (every mip
// at its padded pitch, height and slice count, one after the other), exactly
// as one tiling dispatch of `elements` invocations does.
void DetileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
                 std::span<const u8> tiled, std::span<u8> linear);
void TileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
               std::span<const u8> linear, std::span<u8> tiled);

} // namespace VideoCore
