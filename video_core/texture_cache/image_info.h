#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Shader {
struct ImageResource;
}

namespace VideoCore {

// Guest layout of one mip level.
struct MipInfo {
    u32 size = 0;   // bytes over all layers and depth slices
    u32 pitch = 0;  // texels, padded as the tiling requires
    u32 height = 0; // rows, padded as the tiling requires
    u32 offset = 0; // from the image's guest address
};
static_assert(sizeof(MipInfo) == 16);

struct ImageProperties {
    u8 is_volume : 1 = 0;
    u8 is_tiled : 1 = 0;
    u8 is_pow2 : 1 = 0;  // dimensions rounded up to powers of two
    u8 is_block : 1 = 0; // block-compressed, 4x4 texel blocks
    u8 is_depth : 1 = 0;
    u8 has_stencil : 1 = 0;
};
static_assert(sizeof(ImageProperties) == 1);

inline constexpr u32 MAX_MIP_LEVELS = 16;

// The host's description of one guest surface: where it lies in guest memory,
// how many bytes it covers, how it is tiled, and which host format holds it.
// A plain value, built completely by one of its constructors.
struct ImageInfo {
    ImageInfo() = default;
    // A colour render target; a non-zero hint gives the real extent.
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint);
    // A depth/stencil target of `num_slices` layers; `write_buffer` picks the
    // write base registers instead of the read ones.
    ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
              AmdGpu::CbDbExtent hint, bool write_buffer);
    // A registered display buffer.
    ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address);
    // A texture or storage image read through a descriptor.
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);

    [[nodiscard]] bool IsTiled() const {
        return properties.is_tiled;
    }
    [[nodiscard]] bool IsBlockCoded() const {
        return properties.is_block;
    }

    // Recomputes the first `levels` mip entries and `guest_size`.
    void UpdateSize();

    // The bytes a read-back of every layer and slice of level 0 takes, rows
    // at the pitch. 64-bit: a large layered target passes 4 GiB.
    [[nodiscard]] u64 DownloadSize() const;

    // Formats compatible in either direction, equal samples and bit counts.
    [[nodiscard]] bool IsCompatible(const ImageInfo& other) const;

    // The level of `container` that this single-level surface is, or -1.
    [[nodiscard]] s32 MipOf(const ImageInfo& container) const;

    // The layer of level `mip` of `container` at which this surface starts, or -1.
    [[nodiscard]] s32 SliceOf(const ImageInfo& container, s32 mip) const;

    u64 cmask_address = 0;
    u64 fmask_address = 0;
    u64 htile_address = 0;
    u32 htile_clear_mask = ~0u;
    ImageProperties properties{};
    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    u32 levels = 1;
    u32 layers = 1;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    u32 num_bits = 0;
    u32 num_samples = 1;
    u32 pitch = 0;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    std::array<MipInfo, MAX_MIP_LEVELS> mips{};
    u64 guest_address = 0;
    u32 guest_size = 0;
    u8 bank_swizzle = 0;
    bool alt_tile = false;
    u64 stencil_address = 0;
    u32 stencil_size = 0;
};

// Macro-tile extent in texels and rows.
struct MacroTileExtent {
    u32 width;
    u32 height;
    bool operator==(const MacroTileExtent&) const = default;
};

// [log2 samples 0-3][tile mode 0-26][log2 bits - 3 for 8-128 bits].
using MacroTileExtentTable = std::array<std::array<std::array<MacroTileExtent, 5>, 27>, 4>;
extern const MacroTileExtentTable macro_tile_extents;
extern const MacroTileExtentTable macro_tile_extents_alt;

} // namespace VideoCore
