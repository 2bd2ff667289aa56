#pragma once

#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {
class GpuBuffer;
class Instance;
class Scheduler;
class Runtime;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;

// Converts guest surfaces between their tiled and a linear layout with
// compute shaders, one pipeline per tile mode, element width, sample count
// and direction, built on first use. Owned by the texture cache; used on the
// command-processor thread only, so the pipeline map has no lock.
class TileManager {
public:
    // `stream` holds the parameter block of each pass.
    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream);
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // The pipeline for the image's key, created on a miss.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);

    // The (buffer, offset) of the image's texels in the linear layout: the
    // input itself for a linear image or one of sub-byte elements (refused),
    // else a device-local staging
    // allocation of the guest size that a recorded dispatch fills.
    std::pair<const Vulkan::GpuBuffer*, u64> DetileImage(const Buffer* in_buffer, u64 in_offset,
                                                         const ImageInfo& info);

    // Records the copy of the image, laid out as the guest expects, to
    // `out_offset` of `out_buffer`. The copies' buffer offsets are relative
    // to the linear layout's start. Sub-byte elements are refused, the
    // buffer left as it is.
    void TileImage(Image& image, std::span<const vk::BufferImageCopy> copies,
                   const Buffer* out_buffer, u64 out_offset);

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
    // Puts the parameter block of a pass into the stream buffer; its offset.
    u64 UploadTilingInfo(const ImageInfo& info, u32 num_mips);
    // True, with a log line, for elements narrower than a byte.
    static bool RefuseSubByteElements(const ImageInfo& info, bool is_tiler);
    // Binds the pipeline and the three buffers and dispatches one invocation
    // per element of the surface.
    void Dispatch(const ImageInfo& info, bool is_tiler, const Vulkan::GpuBuffer& tiled,
                  u64 tiled_offset, const Vulkan::GpuBuffer& linear, u64 linear_offset,
                  u64 params_offset);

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
    StreamBuffer& stream;
    vk::DescriptorSetLayout desc_layout;
    vk::PipelineLayout pl_layout;
    std::unordered_map<PipelineKey, vk::Pipeline, PipelineKeyHash> tiling_pipelines;
};

} // namespace VideoCore
