#pragma once

#include <unordered_map>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {
class Instance;
class Scheduler;
class Runtime;
} // namespace Vulkan

namespace VideoCore {

// Converts guest surfaces between their tiled and a linear layout with
// compute shaders, one pipeline per tile mode, element width, sample count
// and direction, built on first use.
class TileManager {
public:
    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime);
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // The pipeline for the image's key, created on a miss.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);

    [[nodiscard]] vk::DescriptorSetLayout DescriptorSetLayout() const noexcept {
        return desc_layout;
    }
    [[nodiscard]] vk::PipelineLayout PipelineLayout() const noexcept {
        return pl_layout;
    }
    [[nodiscard]] std::size_t PipelineCount() const noexcept {
        return tiling_pipelines.size();
    }

private:
    struct PipelineKey {
        u32 tile_mode;
        u32 bits;
        u32 samples;
        bool is_tiler;

        bool operator==(const PipelineKey&) const = default;
    };
    struct PipelineKeyHash {
        std::size_t operator()(const PipelineKey& key) const noexcept {
            return (std::size_t{key.tile_mode} << 40) ^ (std::size_t{key.bits} << 16) ^
                   (std::size_t{key.samples} << 1) ^ std::size_t{key.is_tiler};
        }
    };

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    vk::DescriptorSetLayout desc_layout;
    vk::PipelineLayout pl_layout;
    std::unordered_map<PipelineKey, vk::Pipeline, PipelineKeyHash> tiling_pipelines;
};

} // namespace VideoCore
