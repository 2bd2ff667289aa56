#pragma once

#include <optional>
#include <span>

#include "video_core/buffer_cache/cache_neighbours.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace CacheTest {

// Page protection that only counts: the page bytes of the page manager are
// the oracle.
class NoProtection final : public VideoCore::PageManager::Impl {
public:
    void Protect(u64, u64, Core::MemoryPermission) override {}
};

// Nothing here draws between multisample backings.
class NoBlits final : public Vulkan::MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {}
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {}
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {}
};

// A texture cache without images or metadata.
class NoImages final : public VideoCore::BufferCacheImages {
public:
    std::optional<MetadataKind> FindMetadata(u64) override {
        return std::nullopt;
    }
    std::optional<u32> FindImageFromRange(u64, u64) override {
        return std::nullopt;
    }
    void TouchImage(u32) override {}
    ImageLayout Layout(u32) override {
        return {};
    }
    void TileImage(u32, std::span<const vk::BufferImageCopy>, VideoCore::Buffer&, u64) override {}
};

} // namespace CacheTest
