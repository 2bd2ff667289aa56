/*
 * Passes calls between the buffer cache, the texture cache and the tile manager, which see each
 * other through interfaces. Connect stores plain pointers to all three, so the caches must live as
 * long as calls arrive here. Images travel as bare slot indices: a lookup returns one, and later
 * calls rebuild the SlotId from it. LiverpoolPoster forwards work to the command processor in the
 * same thin way.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_cache_links.h"

#include <algorithm>

#include "common/assert.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache.h"
#include "video_core/texture_cache/tile_manager.h"

namespace Vulkan {

void CacheLinks::Connect(VideoCore::BufferCache& buffer_cache_,
                         VideoCore::TextureCache& texture_cache_,
                         VideoCore::TileManager& tile_manager_) {
    buffer_cache = &buffer_cache_;
    texture_cache = &texture_cache_;
    images = &texture_cache_;
    tile_manager = &tile_manager_;
}

std::optional<CacheLinks::MetadataKind> CacheLinks::FindMetadata(u64 guest_addr) {
    ASSERT(images != nullptr);
    const std::optional<VideoCore::MetaDataInfo> meta = images->FindMetaData(guest_addr);
    if (!meta) {
        return std::nullopt;
    }
    // The cast keeps the number, so both enumerations must number their kinds alike.
    return static_cast<MetadataKind>(meta->type);
}

std::optional<u32> CacheLinks::FindImageFromRange(u64 guest_addr, u64 size) {
    ASSERT(images != nullptr);
    // Only an image the GPU wrote, and guest memory has not changed since,
    // holds newer bytes than the buffer.
    const Common::SlotId id = images->FindImageFromRange(guest_addr, size, true);
    if (!id) {
        return std::nullopt;
    }
    return id.index;
}

void CacheLinks::TouchImage(u32 image) {
    ASSERT(images != nullptr);
    images->TouchImage(images->GetImage(Common::SlotId{image}));
}

CacheLinks::ImageLayout CacheLinks::Layout(u32 image) {
    ASSERT(images != nullptr);
    const VideoCore::Image& found = images->GetImage(Common::SlotId{image});
    const VideoCore::ImageInfo& info = found.info;
    // Levels past the array's size are left out of the result.
    const u32 count = std::min(info.levels, VideoCore::MAX_MIP_LEVELS);
    for (u32 i = 0; i < count; ++i) {
        const VideoCore::MipInfo& mip = info.mips[i];
        levels[i] = Level{mip.offset, mip.size, mip.pitch, mip.height};
    }
    // The span refers to the member array, so the next Layout call overwrites what an earlier
    // result shows; a caller has to finish with one image before asking about another.
    return ImageLayout{info.guest_address, info.width,           info.height,
                       info.depth,         info.layers,          found.aspect_mask,
                       std::span<const Level>{levels.data(), count}};
}

void CacheLinks::TileImage(u32 image, std::span<const vk::BufferImageCopy> copies,
                           VideoCore::Buffer& buffer, u64 offset) {
    ASSERT(images != nullptr && tile_manager != nullptr);
    tile_manager->TileImage(images->GetImage(Common::SlotId{image}), copies, &buffer, offset);
}

std::pair<const GpuBuffer*, u64> CacheLinks::ObtainBufferForImage(u64 guest_address, u32 size) {
    ASSERT(buffer_cache != nullptr);
    return buffer_cache->ObtainBufferForImage(guest_address, size);
}

std::pair<const GpuBuffer*, u64> CacheLinks::DetileImage(const GpuBuffer* buffer, u64 offset,
                                                         const VideoCore::ImageInfo& info) {
    ASSERT(tile_manager != nullptr);
    // A linear image gets its own buffer and offset back before the cast, so that buffer may be of
    // any type.
    if (!info.IsTiled()) {
        return {buffer, offset};
    }
    // Every buffer the buffer cache hands out is one of its own.
    const auto* cache_buffer = dynamic_cast<const VideoCore::Buffer*>(buffer);
    ASSERT_MSG(cache_buffer != nullptr, "Detiling from a buffer the buffer cache does not own");
    return tile_manager->DetileImage(cache_buffer, offset, info);
}

void CacheLinks::InvalidateMemory(u64 addr, u64 size) {
    ASSERT(texture_cache != nullptr);
    texture_cache->InvalidateMemory(addr, size);
}

void CacheLinks::UnmapMemory(u64 addr, u64 size) {
    ASSERT(texture_cache != nullptr);
    texture_cache->UnmapMemory(addr, size);
}

void LiverpoolPoster::Post(std::function<void()> work) {
    // The lambda holds work by reference, which is valid because the call waits until it has run;
    // without the wait the reference would outlive the parameter.
    liverpool.SendCommand<true>([&work] { work(); });
}

} // namespace Vulkan
