#include "video_core/texture_cache/cpu_tiler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"

namespace VideoCore {

namespace {

constexpr u32 Bit(u32 value, u32 n) {
    return (value >> n) & 1;
}

// Places bit `from` of `value` at bit `to` of the result.
constexpr u32 Move(u32 value, u32 from, u32 to) {
    return Bit(value, from) << to;
}

u32 PipeOf(u32 pipe_config, u32 tx, u32 ty) {
    switch (pipe_config) {
    case 0:
        return Bit(tx, 0) ^ Bit(ty, 0);
    case 10:
        return (Bit(tx, 1) ^ Bit(ty, 0) ^ Bit(tx, 2)) | (Bit(tx, 0) ^ Bit(ty, 1)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
    case 12:
        return (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | (Bit(tx, 1) ^ Bit(ty, 1)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
    default:
        UNREACHABLE_MSG("Unsupported pipe config {}", pipe_config);
    }
}

u32 BankOf(u32 num_banks, u32 tx, u32 ty) {
    switch (num_banks) {
    case 16:
        return (Bit(tx, 0) ^ Bit(ty, 3)) | (Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 1)) << 2 | (Bit(tx, 3) ^ Bit(ty, 0)) << 3;
    case 8:
        return (Bit(tx, 0) ^ Bit(ty, 2)) | (Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 0)) << 2;
    case 4:
        return (Bit(tx, 0) ^ Bit(ty, 1)) | (Bit(tx, 1) ^ Bit(ty, 0)) << 1;
    case 2:
        return Bit(tx, 0) ^ Bit(ty, 0);
    default:
        UNREACHABLE_MSG("Unsupported bank count {}", num_banks);
    }
}

bool Is2DArrayMode(u32 mode) {
    return mode == 4 || mode == 7 || mode == 8;
}

bool Is3DArrayMode(u32 mode) {
    return mode == 12 || mode == 13 || mode == 14;
}

bool IsPrtArrayMode(u32 mode) {
    return mode == 5 || mode == 6 || mode == 9 || mode == 10 || mode == 11 || mode == 15;
}

bool HasTileSplitRotation(u32 mode) {
    return mode == 4 || mode == 6 || mode == 11 || mode == 12;
}

u64 ElementOffset(const TilingParams& p, u32 bits, u32 pixel_index) {
    constexpr u32 sample = 0;
    if (p.micro_tile_mode == static_cast<u32>(AmdGpu::MicroTileMode::Depth)) {
        return (u64{sample} * bits + u64{pixel_index} * bits * p.num_samples) / 8;
    }
    return (u64{sample} * 64 * p.micro_tile_thickness * bits + u64{pixel_index} * bits) / 8;
}

u64 MacroTiledOffset(const TilingParams& p, u32 bits, u32 bank_swizzle, u32 pitch, u32 height,
                     u32 x, u32 y, u32 slice, u64 element_offset) {
    const u32 thickness = p.micro_tile_thickness;
    const u32 pipes = p.pipe_config == 0 ? 2 : 8;
    const u32 pipe_bits = p.pipe_config == 0 ? 1 : 3;

    u64 micro_tile_bytes = u64{64} * thickness * bits * p.num_samples / 8;
    u64 slices_per_tile = 1;
    u64 tile_split_slice = 0;
    if (micro_tile_bytes > p.tile_split_bytes && thickness == 1) {
        slices_per_tile = micro_tile_bytes / p.tile_split_bytes;
        tile_split_slice = element_offset / p.tile_split_bytes;
        element_offset %= p.tile_split_bytes;
        micro_tile_bytes = p.tile_split_bytes;
    }

    const MacroTileExtent extent = TileExtent(p);
    const u32 macro_pitch = extent.width;
    const u32 macro_height = extent.height;
    const u64 macro_tile_bytes =
        micro_tile_bytes * (macro_pitch / 8) * (macro_height / 8) / (pipes * p.num_banks);
    const u64 macro_tiles_per_row = pitch / macro_pitch;
    const u64 slice_bytes = macro_tiles_per_row * (height / macro_height) * macro_tile_bytes;
    const u64 macro_tile_index = u64{y / macro_height} * macro_tiles_per_row + x / macro_pitch;
    const u32 slice_group = slice / thickness;

    const u64 offset =
        slice_bytes * (tile_split_slice + slices_per_tile * slice_group) +
        macro_tile_index * macro_tile_bytes + element_offset +
        (u64{(y / 8) % p.bank_height} * p.bank_width + ((x / 8) / pipes) % p.bank_width) *
            micro_tile_bytes;

    if (IsPrtArrayMode(p.array_mode)) {
        x %= macro_pitch;
        y %= macro_height;
    }

    u32 pipe = PipeOf(p.pipe_config, x / 8, y / 8);
    if (Is3DArrayMode(p.array_mode)) {
        pipe ^= (std::max(1u, pipes / 2 - 1) * slice_group) % pipes;
    }
    pipe &= pipes - 1;

    u32 bank = BankOf(p.num_banks, x / 8 / (p.bank_width * pipes), y / 8 / p.bank_height);
    u32 slice_rotation = 0;
    if (Is2DArrayMode(p.array_mode)) {
        slice_rotation = (p.num_banks / 2 - 1) * slice_group;
    } else if (Is3DArrayMode(p.array_mode)) {
        slice_rotation = std::max(1u, pipes / 2 - 1) * slice_group / pipes;
    }
    const u32 split_rotation = HasTileSplitRotation(p.array_mode)
                                   ? (p.num_banks / 2 + 1) * static_cast<u32>(tile_split_slice)
                                   : 0;
    bank = ((bank ^ (bank_swizzle + slice_rotation)) ^ split_rotation) & (p.num_banks - 1);

    return (offset & 255) | u64{pipe} << 8 | u64{bank} << (8 + pipe_bits) |
           (offset >> 8) << (8 + pipe_bits + p.num_bank_bits);
}

// Calls `move(linear index, tiled byte offset)` for every element a dispatch
// of `elements` invocations touches.
template <typename Move>
void ForEachElement(const TilingParams& p, u32 bits, const TilingInfo& tiling, u64 elements,
                    Move&& move) {
    const u32 element_bytes = bits / 8;
    u64 t = 0;
    u64 linear = 0;
    for (u32 mip = 0; mip < tiling.num_mips && linear < elements; ++mip) {
        const TilingInfo::MipInfo& m = tiling.mips[mip];
        const u64 mip_elements = m.size / element_bytes;
        const u64 count = std::min<u64>(mip_elements, elements - linear);
        for (t = 0; t < count; ++t) {
            const u32 x = static_cast<u32>(t % m.pitch);
            const u32 y = static_cast<u32>((t / m.pitch) % m.height);
            const u32 slice = static_cast<u32>(t / (u64{m.pitch} * m.height));
            move(linear + t,
                 m.offset + TiledOffset(p, bits, tiling.bank_swizzle, m.pitch, m.height, x, y,
                                        slice));
        }
        linear += count;
    }
}

// Both sides are checked: a wrong mip table must not run past either buffer.
void CopyElement(std::span<const u8> from, u64 from_offset, std::span<u8> to, u64 to_offset,
                 u32 bytes) {
    ASSERT(from_offset + bytes <= from.size() && to_offset + bytes <= to.size());
    std::memcpy(&to[to_offset], &from[from_offset], bytes);
}

} // namespace

MacroTileExtent TileExtent(const TilingParams& p) {
    if (p.array_mode < 4) {
        return {8, 8};
    }
    const u32 pipes = p.pipe_config == 0 ? 2 : 8;
    return {8 * p.bank_width * pipes * p.macro_tile_aspect,
            8 * p.bank_height * p.num_banks / p.macro_tile_aspect};
}

TilingParams MakeTilingParams(AmdGpu::TileMode tile_mode, u32 bits, u32 num_samples,
                              bool is_tiler) {
    const AmdGpu::ArrayMode array_mode = AmdGpu::GetArrayMode(tile_mode);
    TilingParams p{};
    p.num_samples = num_samples;
    p.micro_tile_mode = static_cast<u32>(AmdGpu::GetMicroTileMode(tile_mode));
    p.micro_tile_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    p.is_tiler = is_tiler ? 1 : 0;
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return p;
    }
    const auto macro_mode =
        static_cast<AmdGpu::MacroTileMode>(AmdGpu::CalculateMacrotileMode(tile_mode, bits,
                                                                          num_samples));
    p.array_mode = static_cast<u32>(array_mode);
    p.pipe_config = static_cast<u32>(AmdGpu::GetPipeConfig(tile_mode));
    p.bank_width = AmdGpu::GetBankWidth(macro_mode);
    p.bank_height = AmdGpu::GetBankHeight(macro_mode);
    p.num_banks = AmdGpu::GetNumBanks(macro_mode);
    p.num_bank_bits = static_cast<u32>(std::bit_width(p.num_banks) - 1);
    p.tile_split_bytes = AmdGpu::CalculateTileSplit(
        tile_mode, array_mode, AmdGpu::GetMicroTileMode(tile_mode), bits);
    p.macro_tile_aspect = AmdGpu::GetMacrotileAspect(macro_mode);
    return p;
}

TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips) {
    ASSERT_MSG(num_mips <= MAX_MIP_LEVELS, "Too many mips {}", num_mips);
    TilingInfo tiling{};
    tiling.bank_swizzle = info.bank_swizzle;
    tiling.num_slices = info.properties.is_volume ? info.depth : info.layers;
    tiling.num_mips = num_mips;
    for (u32 i = 0; i < num_mips; ++i) {
        const MipInfo& mip = info.mips[i];
        tiling.mips[i] = {mip.size, mip.pitch, mip.height, mip.offset};
        if (info.IsBlockCoded()) {
            tiling.mips[i].pitch = std::max(1u, (mip.pitch + 3) / 4);
            tiling.mips[i].height = std::max(1u, (mip.height + 3) / 4);
        }
    }
    return tiling;
}

u32 MicroTilePixelIndex(u32 micro_tile_mode, u32 thickness, u32 bits, u32 x, u32 y, u32 z) {
    switch (static_cast<AmdGpu::MicroTileMode>(micro_tile_mode)) {
    case AmdGpu::MicroTileMode::Display:
        switch (bits) {
        case 8:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 1, 3) | Move(y, 0, 4) |
                   Move(y, 2, 5);
        case 16:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 0, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 32:
            return Move(x, 0, 0) | Move(x, 1, 1) | Move(y, 0, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 64:
            return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        case 128:
            return Move(y, 0, 0) | Move(x, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
                   Move(y, 2, 5);
        default:
            // No display order is defined for other widths (96 bits).
            return 0;
        }
    case AmdGpu::MicroTileMode::Thin:
    case AmdGpu::MicroTileMode::Depth:
        return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(y, 1, 3) | Move(x, 2, 4) |
               Move(y, 2, 5);
    case AmdGpu::MicroTileMode::Thick: {
        const u32 index = Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(z, 0, 3) |
                          Move(y, 1, 4) | Move(z, 1, 5) | Move(x, 2, 6) | Move(y, 2, 7);
        return thickness == 8 ? index | Move(z, 2, 8) : index;
    }
    }
    UNREACHABLE_MSG("Unknown micro tile mode {}", micro_tile_mode);
}

u64 TiledOffset(const TilingParams& p, u32 bits, u32 bank_swizzle, u32 pitch, u32 height, u32 x,
                u32 y, u32 slice) {
    const u32 thickness = p.micro_tile_thickness;
    const u32 pixel_index = MicroTilePixelIndex(p.micro_tile_mode, thickness, bits, x, y, slice);
    const u64 element_offset = ElementOffset(p, bits, pixel_index);
    if (p.array_mode >= 4) {
        return MacroTiledOffset(p, bits, bank_swizzle, pitch, height, x, y, slice,
                                element_offset);
    }
    const u64 slice_bytes = (u64{pitch} * height * thickness * bits * p.num_samples + 7) / 8;
    const u64 micro_tile_bytes = u64{64} * thickness * bits * p.num_samples / 8;
    return (slice / thickness) * slice_bytes +
           (u64{y / 8} * (pitch / 8) + x / 8) * micro_tile_bytes + element_offset;
}

void DetileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
                 std::span<const u8> tiled, std::span<u8> linear) {
    ForEachElement(params, bits, tiling, elements, [&](u64 index, u64 offset) {
        CopyElement(tiled, offset, linear, index * (bits / 8), bits / 8);
    });
}

void TileOnCpu(const TilingParams& params, u32 bits, const TilingInfo& tiling, u64 elements,
               std::span<const u8> linear, std::span<u8> tiled) {
    ForEachElement(params, bits, tiling, elements, [&](u64 index, u64 offset) {
        CopyElement(linear, index * (bits / 8), tiled, offset, bits / 8);
    });
}

} // namespace VideoCore
