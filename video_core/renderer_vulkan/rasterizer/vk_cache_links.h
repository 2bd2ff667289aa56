#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "common/types.h"
#include "video_core/buffer_cache/cache_neighbours.h"
#include "video_core/buffer_cache/image_range_lookup.h"
#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"
#include "video_core/texture_cache/cache_services.h"
#include "video_core/texture_cache/image_info.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {
class BufferCache;
class TextureCache;
class TileManager;
} // namespace VideoCore

namespace Vulkan {

// The connections between the buffer cache, the texture cache and its tile
// manager that the rasterizer wires up. The caches call each other, so each
// sees the other only through its narrow interface; this one object serves
// all of them. The buffer cache's view of images goes through the texture
// cache's range lookup, so that one interface serves that connection. Made
// before the caches and connected once they exist; every call before then
// is a fault of the wiring.
class CacheLinks final : public VideoCore::BufferCacheImages,
                         public VideoCore::ImageDataSource,
                         public TextureCacheMemory {
public:
    void Connect(VideoCore::BufferCache& buffer_cache, VideoCore::TextureCache& texture_cache,
                 VideoCore::TileManager& tile_manager);

    // What the buffer cache asks of images.
    [[nodiscard]] std::optional<MetadataKind> FindMetadata(u64 guest_addr) override;
    [[nodiscard]] std::optional<u32> FindImageFromRange(u64 guest_addr, u64 size) override;
    void TouchImage(u32 image) override;
    [[nodiscard]] ImageLayout Layout(u32 image) override;
    void TileImage(u32 image, std::span<const vk::BufferImageCopy> copies,
                   VideoCore::Buffer& buffer, u64 offset) override;

    // What the texture cache asks of guest bytes on the GPU.
    std::pair<const GpuBuffer*, u64> ObtainBufferForImage(u64 guest_address, u32 size) override;
    std::pair<const GpuBuffer*, u64> DetileImage(const GpuBuffer* buffer, u64 offset,
                                                 const VideoCore::ImageInfo& info) override;

    // Guest-memory changes reaching the texture cache.
    void InvalidateMemory(u64 addr, u64 size) override;
    void UnmapMemory(u64 addr, u64 size) override;

private:
    VideoCore::BufferCache* buffer_cache = nullptr;
    VideoCore::ImageRangeLookup* images = nullptr;
    VideoCore::TextureCache* texture_cache = nullptr;
    VideoCore::TileManager* tile_manager = nullptr;
    // The levels of the latest Layout, which its span points into.
    std::array<Level, VideoCore::MAX_MIP_LEVELS> levels{};
};

// Runs the buffer cache's posted work on the command-processor thread and
// waits for it there.
class LiverpoolPoster final : public VideoCore::CommandPoster {
public:
    explicit LiverpoolPoster(AmdGpu::Liverpool& liverpool_) : liverpool{liverpool_} {}

    void Post(std::function<void()> work) override;

private:
    AmdGpu::Liverpool& liverpool;
};

} // namespace Vulkan
