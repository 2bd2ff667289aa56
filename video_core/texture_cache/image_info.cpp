/*
 * Describes guest surfaces (colour targets, depth targets, display buffers and shader images) in
 * one common form, and relates two such descriptions that share memory. Each constructor decodes
 * its source into format, extent, tiling and sample count; the first two take their sizes from the
 * registers, the other two finish with UpdateSize, which lays out the mip chain level by level.
 * The layout rules depend on the array mode, with macro-tiled levels padded by extents looked up
 * in two static tables. MipOf and SliceOf then use the stored offsets, sizes and pitches to tell
 * whether one surface is a level or slice of another.
 */
#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/assert.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/records/info.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::TileMode;

// One row of a macro-tile extent table: the tile modes sharing it, and per
// sample count the extents for 8, 16, 32, 64 and 128 bits.
struct ExtentRow {
    // Unused entries are filled with 0, which is itself a valid tile mode, so readers must stop at
    // `num_tile_modes`.
    std::array<u32, 5> tile_modes;
    u32 num_tile_modes;
    // The first index is log2 of the sample count (1, 2, 4, 8), the second the element size in the
    // order given above.
    std::array<std::array<MacroTileExtent, 5>, 4> extents;
};

// The two tables of the tiling layout, row by row.
// clang-format off
constexpr std::array<ExtentRow, 11> MACRO_TILE_EXTENT_ROWS{{
    {{0}, 1, {{
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
    }}},
    {{1}, 1, {{
        {{{256, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
    }}},
    {{2, 3}, 2, {{
        {{{256, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 64}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 64}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
    }}},
    {{4}, 1, {{
        {{{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
    }}},
    {{6}, 1, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{256, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
    }}},
    {{7}, 1, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {64, 64}}},
        {{{256, 128}, {128, 128}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
    }}},
    {{10, 14, 15}, 3, {{
        {{{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}},
    }}},
    {{11, 12, 16, 17, 18}, 5, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {64, 64}}},
        {{{256, 128}, {128, 128}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {64, 64}, {64, 64}}},
    }}},
    {{20, 21}, 2, {{
        {{{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
    }}},
    {{22, 23, 24}, 3, {{
        {{{128, 128}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 128}, {128, 64}, {64, 64}, {64, 64}, {64, 64}}},
    }}},
    {{25, 26}, 2, {{
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
        {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}},
    }}},
}};

// Used instead of the first table when `alt_tile` is set. Tile mode 10 with 32 bits and one
// sample, for example, has 128x64 macro tiles in the first table and 128x128 here.
constexpr std::array<ExtentRow, 11> MACRO_TILE_EXTENT_ALT_ROWS{{
    {{0}, 1, {{
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
    }}},
    {{1}, 1, {{
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
        {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}},
    }}},
    {{2, 3}, 2, {{
        {{{256, 128}, {256, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{256, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
    }}},
    {{4}, 1, {{
        {{{256, 128}, {256, 128}, {128, 128}, {128, 128}, {128, 64}}},
        {{{256, 128}, {128, 128}, {128, 128}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
    }}},
    {{6}, 1, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{256, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}}},
    }}},
    {{7}, 1, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {128, 32}}},
        {{{256, 128}, {128, 128}, {128, 64}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 64}, {128, 32}, {128, 32}, {128, 32}}},
        {{{128, 64}, {128, 32}, {128, 32}, {128, 32}, {128, 32}}},
    }}},
    {{10, 14, 15}, 3, {{
        {{{256, 128}, {256, 128}, {128, 128}, {128, 128}, {128, 64}}},
        {{{256, 128}, {128, 128}, {128, 128}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 128}, {128, 64}, {128, 64}}},
    }}},
    {{11, 12, 16, 17, 18}, 5, {{
        {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {128, 32}}},
        {{{256, 128}, {128, 128}, {128, 64}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 32}, {128, 32}}},
    }}},
    {{20, 21}, 2, {{
        {{{128, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 128}, {128, 64}, {128, 64}, {128, 64}}},
    }}},
    {{22, 23, 24}, 3, {{
        {{{128, 128}, {128, 64}, {128, 32}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 64}, {128, 32}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 64}, {128, 32}, {128, 32}, {128, 32}}},
        {{{128, 128}, {128, 64}, {128, 32}, {128, 32}, {128, 32}}},
    }}},
    {{25, 26}, 2, {{
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
        {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}},
    }}},
}};
// clang-format on

// Tile modes without a row (5, 8, 9, 13, 19) stay (0, 0): they are not macro-tiled.
template <std::size_t N>
constexpr MacroTileExtentTable Expand(const std::array<ExtentRow, N>& rows) {
    // Value-initialised to zero, which is what marks a tile mode as having no row; UpdateSize
    // asserts on such an extent.
    MacroTileExtentTable table{};
    for (const ExtentRow& row : rows) {
        for (u32 m = 0; m < row.num_tile_modes; ++m) {
            for (u32 s = 0; s < 4; ++s) {
                table[s][row.tile_modes[m]] = row.extents[s];
            }
        }
    }
    return table;
}

// Holds for any non-zero alignment, not just powers of two: AlignUp(1366, 128) is 1408. An
// alignment of 0 would divide by zero.
constexpr u32 AlignUp(u32 value, u32 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

constexpr bool IsTiledMode(TileMode mode) {
    return mode != TileMode::DisplayLinearAligned && mode != TileMode::DisplayLinearGeneral;
}

// Pitch and height are padded and counted in elements, meaning 4x4 blocks for block-compressed
// formats and texels otherwise. The byte count includes the samples.
struct LevelLayout {
    u32 pitch;
    u32 height;
    u32 bytes; // one layer, one depth slice (or one micro-tile thickness)
};

// Linear aligned: rows padded to 64 bytes (at least 8 elements), and the level
// to a whole number of 256-byte units (at least 64 elements).
LevelLayout LinearAligned(u32 p, u32 h, u32 num_bits, u32 num_samples) {
    // An invalid format has no bits; lay it out as bytes rather than divide by 0.
    const u32 element_bytes = std::max((num_bits + 7) / 8, 1u);
    // For 32-bit elements this gives a pitch step of 16 and a size unit of 64 elements; for
    // 128-bit ones the minimums apply, 8 and 64.
    const u32 pitch_align = std::max(64 / element_bytes, 8u);
    const u32 size_align = std::max(256 / element_bytes, 64u);
    u32 pitch = AlignUp(p, pitch_align);
    // Only the pitch grows, not the height. With 32 bits, p = 100 and h = 3, the pitch starts at
    // 112, but 336 elements are no multiple of 64; the next step, 128, gives 384 elements and 1536
    // bytes. The loop ends at the latest when the pitch itself is a multiple of the size unit.
    while ((pitch * h * num_samples) % size_align != 0) {
        pitch += pitch_align;
    }
    const u32 bytes = (num_bits * pitch * h * num_samples + 7) / 8;
    return {pitch, h, bytes};
}

// Micro-tiled: 8x8 tiles, the level grown by tile columns to 256-byte units.
LevelLayout MicroTiled(u32 p, u32 h, u32 thickness, u32 num_bits, u32 num_samples) {
    u32 pitch = AlignUp(p, 8);
    const u32 height = AlignUp(h, 8);
    u32 bytes = pitch * height * num_bits * num_samples / 8;
    // `bytes` is for one slice, while the 256-byte rule applies to the full tile thickness. A 5x5
    // level of 8 bits starts as 8x8 with 64 bytes: at thickness 4 that is enough, at thickness 1
    // the pitch grows to 32.
    while ((bytes * thickness) % 256 != 0) {
        pitch += 8;
        bytes = pitch * height * num_bits * num_samples / 8;
    }
    return {pitch, height, bytes};
}

// Picks the macro-tile size in texels. A tile mode without a row yields (0, 0), which the caller
// has to check before aligning to it.
MacroTileExtent GetMacroTileExtents(TileMode tile_mode, u32 num_bits, u32 num_samples, bool alt) {
    ASSERT(num_samples != 0 && num_samples <= 8);
    const u32 sample_index = static_cast<u32>(std::bit_width(num_samples) - 1);
    // 8 bits has bit width 4 and so index 0, 32 bits index 2, 128 bits index 4. Anything under 8
    // bits wraps around to a huge index and is stopped by the assertion below.
    const u32 bits_index = static_cast<u32>(std::bit_width(num_bits)) - 4;
    ASSERT(bits_index < 5 && static_cast<u32>(tile_mode) < 27);
    const MacroTileExtentTable& table = alt ? macro_tile_extents_alt : macro_tile_extents;
    return table[sample_index][static_cast<u32>(tile_mode)][bits_index];
}

// The image description's data-format rule, then the remapped number format.
std::pair<DataFormat, AmdGpu::NumberFormat> RemapFormats(DataFormat data,
                                                         AmdGpu::NumberFormat number) {
    // The data format has to be remapped first, because the remapping of the number format depends
    // on the result.
    const DataFormat remapped = AmdGpu::RemapDataFormat(data);
    return {remapped, AmdGpu::RemapNumberFormat(number, remapped)};
}

// The formats accepted here have 32 bits per texel, and the display-buffer constructor relies on
// that when it sets `num_bits`. A format of another size would need a change there too. Unknown
// values are fatal.
vk::Format ConvertPixelFormat(u32 pixel_format) {
    switch (pixel_format) {
    case 0x80000000u: // A8R8G8B8Srgb
    case 0x80002200u: // A8B8G8R8Srgb
        return vk::Format::eR8G8B8A8Srgb;
    case 0x88000000u: // A2R10G10B10Srgb
    case 0x88060000u: // A2R10G10B10
    case 0x88740000u: // A2R10G10B10Bt2020Pq
        return vk::Format::eA2B10G10R10UnormPack32;
    default:
        UNREACHABLE_MSG("Unknown format={}", pixel_format);
    }
}

} // namespace

// Expand is constexpr and its rows are constants, so both tables are ready before any dynamic
// initialisation could read them.
const MacroTileExtentTable macro_tile_extents = Expand(MACRO_TILE_EXTENT_ROWS);
const MacroTileExtentTable macro_tile_extents_alt = Expand(MACRO_TILE_EXTENT_ALT_ROWS);

// Describes a colour target as one level with all its layers. Size and padding come straight from
// the registers, so UpdateSize is not called and `mips[0]` is filled by hand.
ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint) {
    tile_mode = buffer.GetTileMode();
    properties.is_tiled = IsTiledMode(tile_mode);
    array_mode = AmdGpu::GetArrayMode(tile_mode);

    const auto [data, number] = RemapFormats(buffer.GetDataFmt(), buffer.GetNumberFmt());
    pixel_format = Vulkan::LiverpoolToVK::SurfaceFormat(data, number);
    num_bits = AmdGpu::NumBitsPerBlock(data);
    num_samples = buffer.NumSamples();
    type = ImageType::Color2D;

    pitch = buffer.Pitch();
    // The register holds the last index of 64-texel tiles in a slice. A value of 14399 means
    // 921600 texels, which at a pitch of 1280 gives 720 rows. The pitch must not be 0.
    const u32 slice_texels = (buffer.SliceTileMax() + 1) * 64;
    const u32 register_height = slice_texels / pitch;
    // The registers know just the padded size; a valid hint supplies the extent really drawn to,
    // while pitch and tiled size keep the padding.
    if (hint.Valid()) {
        width = hint.Width();
        height = hint.Height();
    } else {
        width = pitch;
        height = register_height;
    }
    depth = 1;
    // SliceMax is the index of the last slice, hence the increment.
    layers = buffer.SliceMax() + 1;

    // An address of 0 stands for "no such metadata", so the register's address is taken only while
    // the feature is on.
    cmask_address = buffer.FastClearEnabled() ? buffer.CmaskAddress() : 0;
    fmask_address = buffer.CompressionEnabled() ? buffer.FmaskAddress() : 0;
    guest_address = buffer.Address();
    if (buffer.IsLinearGeneral()) {
        guest_address += buffer.view & 0xFF;
    }

    u32 level_height;
    // A tiled surface occupies its full padded slice whatever the hint says. A linear one is sized
    // from `height`, so a hint also limits the memory it is taken to cover.
    if (IsTiled()) {
        guest_size = slice_texels * (num_bits / 8) * num_samples * layers;
        level_height = register_height;
    } else {
        guest_size = LinearAligned(pitch, height, num_bits, num_samples).bytes * layers;
        level_height = height;
    }
    mips[0] = {guest_size, pitch, level_height, 0};
    // The buffer's own bit counts only when the console runs in Neo mode; otherwise the standard
    // extents apply.
    alt_tile = Libraries::Kernel::sceKernelIsNeoMode() != 0 && buffer.AltTileMode();
}

// Describes a depth target, again from the registers and without UpdateSize. Stencil is a separate
// plane with its own address and size, and is not part of `num_bits` or `guest_size`.
ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address_,
                     AmdGpu::CbDbExtent hint, bool write_buffer) {
    tile_mode = buffer.GetTileMode();
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    pixel_format =
        Vulkan::LiverpoolToVK::DepthFormat(buffer.GetZFormat(), buffer.GetStencilFormat());
    type = ImageType::Color2D;
    properties.is_tiled = 1;
    properties.is_depth = 1;
    properties.has_stencil =
        buffer.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid;
    num_samples = buffer.NumSamples();
    // Every depth format other than Z32Float is taken as 16 bits.
    num_bits = buffer.GetZFormat() == AmdGpu::DepthBuffer::ZFormat::Z32Float ? 32 : 16;

    pitch = buffer.Pitch();
    if (hint.Valid()) {
        width = hint.Width();
        height = hint.Height();
    } else {
        width = pitch;
        height = buffer.Height();
    }
    depth = 1;
    layers = num_slices;

    htile_address = buffer.TileSurfaceEnabled() ? htile_address_ : 0;
    // Depth and stencil must be chosen by the same flag, so that both planes belong to the same
    // side, read or write.
    guest_address = write_buffer ? buffer.ZWriteAddress() : buffer.ZReadAddress();
    stencil_address = write_buffer ? buffer.StencilWriteAddress() : buffer.StencilReadAddress();
    // One byte per texel, over the visible height: a 1920x1080 hint with a pitch of 1920 gives
    // 2073600 bytes.
    stencil_size = height * pitch;

    guest_size = buffer.GetDepthSliceSize() * num_slices;
    // The level keeps the register height, which may be larger than `height` when a hint was
    // given.
    mips[0] = {guest_size, pitch, buffer.Height(), 0};
}

// Describes a display buffer: one level, one of two tile modes, and no metadata. Fields not set
// here keep their defaults.
ImageInfo::ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address) {
    const Libraries::VideoOut::BufferAttribute& attrib = group.attrib;
    properties.is_tiled = attrib.tilingMode == 0;
    tile_mode = IsTiled() ? TileMode::Display2DThin : TileMode::DisplayLinearAligned;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    pixel_format = ConvertPixelFormat(static_cast<u32>(attrib.pixelFormat));
    type = ImageType::Color2D;
    width = attrib.width;
    height = attrib.height;
    num_bits = 32;
    // Tiled buffers are padded to 128 texels, so a width of 1366 gets a pitch of 1408 while 1920
    // stays as it is.
    pitch = attrib.tilingMode == 1 ? width : AlignUp(width, 128);
    guest_address = cpu_address;
    // Must come last, since it reads the pitch, height, bit count and array mode set above.
    UpdateSize();
}

// Describes an image as a shader sees it. The resource description adds what the guest descriptor
// does not say: whether the shader samples it as depth.
ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc) {
    tile_mode = image.GetTileMode();
    array_mode = AmdGpu::GetArrayMode(tile_mode);

    const DataFormat raw_data = image.GetDataFmt();
    const auto [data, number] = RemapFormats(raw_data, image.GetNumberFmt());
    pixel_format = Vulkan::LiverpoolToVK::SurfaceFormat(data, number);
    if (desc.is_depth) {
        // A depth target and a shader read of the same memory should meet in a depth format, so
        // the colour format found above is swapped for its depth counterpart.
        pixel_format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(pixel_format);
        properties.is_depth = 1;
    }

    // The stored type is reduced to 1D, 2D or 3D, with arrays, cubes and samples expressed through
    // `layers` and `num_samples`. The guest type is kept in a local because the branches below
    // still need the difference.
    const ImageType guest_type = image.GetType();
    switch (guest_type) {
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        type = ImageType::Color2D;
        break;
    case ImageType::Color1DArray:
        type = ImageType::Color1D;
        break;
    default:
        type = guest_type;
        break;
    }
    properties.is_volume = guest_type == ImageType::Color3D;
    properties.is_tiled = IsTiledMode(tile_mode);
    properties.is_pow2 = image.Pow2Pad();
    properties.is_block = AmdGpu::IsBlockCompressed(data);

    width = image.Width();
    height = image.Height();
    pitch = image.Pitch();
    // For anything but a volume the descriptor's depth field counts slices or cubes and goes into
    // `layers` below, so the depth must stay 1 or the size would count them twice.
    depth = guest_type == ImageType::Color3D ? image.Depth() : 1;

    // Layers round up to a power of two with the padding bit (bit_ceil(1) is 1).
    const u32 d = image.Depth();
    const u32 last_level = image.LastLevel();
    const bool is_msaa =
        guest_type == ImageType::Color2DMsaa || guest_type == ImageType::Color2DMsaaArray;
    if (guest_type == ImageType::Cube) {
        levels = last_level + 1;
        // The field counts whole cubes, with six faces to each: 3 cubes are 18 layers, or 32 with
        // padding.
        layers = image.Pow2Pad() ? std::bit_ceil(6 * d) : 6 * d;
    } else if (is_msaa) {
        levels = 1;
        // Multisampled images have no mip chain, and their last-level field holds log2 of the
        // sample count instead: 2 means 4 samples.
        num_samples = 1u << last_level;
        layers = image.Pow2Pad() ? std::bit_ceil(d) : d;
    } else if (guest_type == ImageType::Color3D) {
        levels = last_level + 1;
        layers = 1;
    } else {
        levels = last_level + 1;
        layers = image.Pow2Pad() ? std::bit_ceil(d) : d;
    }
    num_bits = AmdGpu::NumBitsPerBlock(data);

    // The bank bits of the base address, as the alternate tiling swizzles by them.
    if (image.AltTileMode() && raw_data != DataFormat::FormatInvalid &&
        AmdGpu::IsMacroTiled(array_mode)) {
        const u32 samples = is_msaa ? 1u << last_level : 1u;
        const AmdGpu::MacroTileMode macro_mode{
            AmdGpu::CalculateMacrotileMode(tile_mode, AmdGpu::NumBitsPerElement(data), samples)};
        // Subtracting 1 turns the bank count into a bit mask, which needs a power of two: with 8
        // banks the mask is 7, and the swizzle is 0 to 7.
        bank_swizzle = static_cast<u8>((image.BaseAddressField() / 16) &
                                       (AmdGpu::GetAltNumBanks(macro_mode) - 1));
    }

    guest_address = image.Address();
    alt_tile = Libraries::Kernel::sceKernelIsNeoMode() != 0 && image.AltTileMode();
    UpdateSize();
}

// Computes `mips` and `guest_size` from the fields set before. Levels lie one after another, each
// holding all its layers and depth slices, and both MipOf and SliceOf depend on that order.
void ImageInfo::UpdateSize() {
    // More levels than the mip table holds cannot be described.
    ASSERT_MSG(levels <= MAX_MIP_LEVELS, "Too many mip levels: {}", levels);
    // The running total doubles as the offset of the next level, so it has to start from 0 on each
    // call.
    guest_size = 0;
    for (u32 i = 0; i < levels; ++i) {
        u32 p = pitch >> i;
        u32 h = height >> i;
        // The level is halved in texels first and then rounded up to blocks: a pitch of 20 is 10
        // at level 1, which makes 3 blocks. The maximums below keep small levels from vanishing.
        if (properties.is_block) {
            p = (p + 3) / 4;
            h = (h + 3) / 4;
        }
        p = std::max(p, 1u);
        h = std::max(h, 1u);
        u32 d = std::max(depth >> i, 1u);
        // Padding is applied per level and after the block conversion, so 3 blocks become 4.
        if (properties.is_pow2) {
            p = std::bit_ceil(p);
            h = std::bit_ceil(h);
            d = std::bit_ceil(d);
        }

        LevelLayout level;
        switch (array_mode) {
        case ArrayMode::ArrayLinearAligned:
            level = LinearAligned(p, h, num_bits, num_samples);
            break;
        case ArrayMode::ArrayLinearGeneral:
            UNREACHABLE_MSG("Unhandled array mode: ArrayLinearGeneral");
        default: {
            const u32 thickness = AmdGpu::GetMicroTileThickness(array_mode);
            // Thick tiles hold several depth slices at once, so a depth of 5 at thickness 4 takes
            // up 8 slices.
            d = AlignUp(d, thickness);
            if (!AmdGpu::IsMacroTiled(array_mode)) {
                level = MicroTiled(p, h, thickness, num_bits, num_samples);
                break;
            }
            ASSERT(!properties.is_block);
            const MacroTileExtent extent =
                GetMacroTileExtents(tile_mode, num_bits, num_samples, alt_tile);
            // Catches tile modes without a table row before AlignUp would divide by 0.
            ASSERT(extent.width != 0 && extent.height != 0);
            // Level 0 is padded to macro tiles even if smaller than one. With 128x64 tiles, a
            // 200x100 level 0 becomes 256x128, while its 100x50 level 1 falls below the tile size
            // and becomes 104x56 in micro tiles.
            if (i == 0 || (p >= extent.width && h >= extent.height)) {
                const u32 padded_pitch = AlignUp(p, extent.width);
                const u32 padded_height = AlignUp(h, extent.height);
                const u32 bytes = (num_bits * num_samples * padded_pitch * padded_height + 7) / 8;
                level = {padded_pitch, padded_height, bytes};
            } else {
                // Below one macro tile a level is laid out in micro tiles.
                level = MicroTiled(p, h, thickness, num_bits, num_samples);
            }
            break;
        }
        }

        MipInfo& mip = mips[i];
        mip.pitch = level.pitch;
        mip.height = level.height;
        // Back from blocks to texels, with a minimum of 32. The byte size below is unaffected, as
        // it was computed from the blocks.
        if (properties.is_block) {
            mip.pitch = std::max(mip.pitch * 4, 32u);
            mip.height = std::max(mip.height * 4, 32u);
        }
        mip.size = level.bytes * d * layers;
        mip.offset = guest_size;
        guest_size += mip.size;
    }
}

u64 ImageInfo::DownloadSize() const {
    // Widening the first factor makes the whole product 64 bits wide. It covers the base level
    // without samples: 1920x1080 at 32 bits and a pitch of 1920 is 8294400 bytes.
    return u64{pitch} * height * depth * layers * (num_bits / 8);
}

bool ImageInfo::IsCompatible(const ImageInfo& other) const {
    // The format relation is one-sided, since the classes of one format must contain those of the
    // other, so both directions are tried. This makes the result independent of which surface was
    // cached first.
    return (IsVulkanFormatCompatible(pixel_format, other.pixel_format) ||
            IsVulkanFormatCompatible(other.pixel_format, pixel_format)) &&
           num_samples == other.num_samples && num_bits == other.num_bits;
}

// Finds the level of `container` that this single-level surface occupies, or -1. Address, slice
// boundary, pitch, extent and type must all agree, since an address match alone could be an
// unrelated surface in reused memory.
s32 ImageInfo::MipOf(const ImageInfo& container) const {
    if (!IsCompatible(container) || array_mode != container.array_mode || levels != 1) {
        return -1;
    }
    // A shift by 2 turns texels into 4x4 blocks. It lets an uncompressed surface match a
    // compressed one: level 2 of a 256-wide compressed container is 16 blocks wide and fits a
    // 16-texel surface.
    const u32 sc = IsBlockCoded() ? 2 : 0;
    const u32 si = container.IsBlockCoded() ? 2 : 0;
    for (u32 i = 0; i < container.levels; ++i) {
        const MipInfo& mip = container.mips[i];
        const u64 start = container.guest_address + mip.offset;
        // The end is exclusive, so an address on the border belongs to the next level, and a level
        // of size 0 matches nothing.
        if (guest_address < start || guest_address >= start + mip.size) {
            continue;
        }
        // A level smaller than its layer count has no slice to start at.
        const u32 slice_size = mip.size / container.layers;
        if (slice_size == 0) {
            return -1;
        }
        // The surface has to begin at the start of a layer. Levels do not overlap, so moving on
        // after a mismatch here leads to -1.
        if ((guest_address - start) % slice_size != 0) {
            continue;
        }
        if ((pitch >> sc) != (mip.pitch >> si)) {
            continue;
        }
        if (std::max(container.width >> (si + i), 1u) != std::max(width >> sc, 1u) ||
            std::max(container.height >> (si + i), 1u) != std::max(height >> sc, 1u)) {
            return -1;
        }
        // A volume can be addressed as a 2D array of its slices, but then all slices of the level
        // must be there: a depth of 8 at level 1 needs exactly 4 layers.
        if (container.type == ImageType::Color3D && type == ImageType::Color2D) {
            return std::max(container.depth >> i, 1u) == layers ? static_cast<s32>(i) : -1;
        }
        return type == container.type ? static_cast<s32>(i) : -1;
    }
    return -1;
}

// Finds where in level `mip` of `container` this surface starts, or -1. A negative level is
// refused up front, so a failed MipOf result can be passed in as it is.
s32 ImageInfo::SliceOf(const ImageInfo& container, s32 mip) const {
    if (!IsCompatible(container) || type != container.type || mip < 0 ||
        static_cast<u32>(mip) >= MAX_MIP_LEVELS) {
        return -1;
    }
    const u32 m = static_cast<u32>(mip);
    const u32 sc = IsBlockCoded() ? 2 : 0;
    const u32 si = container.IsBlockCoded() ? 2 : 0;
    const MipInfo& level = container.mips[m];
    if (std::max(container.width >> (si + m), 1u) != std::max(width >> sc, 1u) ||
        std::max(container.height >> (si + m), 1u) != std::max(height >> sc, 1u) ||
        std::max(level.pitch >> si, 1u) != std::max(pitch >> sc, 1u)) {
        return -1;
    }
    // Zero slice or candidate sizes relate nothing (and must not be divided by).
    const u32 slice_size = level.size / container.layers;
    // The surface must span a whole number of the container's layers.
    if (slice_size == 0 || guest_size == 0 || guest_size % slice_size != 0) {
        return -1;
    }
    const u64 start = container.guest_address + level.offset;
    if (guest_address < start || (guest_address - start) % guest_size != 0) {
        return -1;
    }
    // For a one-layer surface of 0x10000 bytes that starts 0x30000 bytes into the level, the
    // result is 3.
    return static_cast<s32>((guest_address - start) / guest_size);
}

} // namespace VideoCore
