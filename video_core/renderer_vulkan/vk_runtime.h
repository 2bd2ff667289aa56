#pragma once

#include <optional>
#include <span>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {

class Instance;
class Scheduler;

using ImageBarriers = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

// What the runtime's barrier batching uses of a texture-cache image: its
// tracked layout and access state, moved by appending barriers.
class TrackedImage {
public:
    virtual ~TrackedImage() = default;

    // Appends the barriers that move the image (whole, or the range) from its
    // tracked state to the new one, and stores the new state.
    virtual void GetBarriers(ImageBarriers& barriers, vk::ImageLayout layout,
                             vk::AccessFlags2 access, vk::PipelineStageFlags2 stage,
                             std::optional<vk::ImageSubresourceRange> range) = 0;
};

// Access bits whose buffer accesses are tracked. All 64 bits count: the
// storage and sampled bits live above bit 31.
inline constexpr u64 BufferWriteMask = 0x2011540ull | 0x400000000ull;
inline constexpr u64 BufferReadMask = 0x8aaeull | 0x100000000ull | 0x200000000ull;

// The service through which the caches, the rasterizer and the presenter
// record transfers and synchronisation into the draw scheduler. Barriers are
// batched: image transitions queue until a flush, buffer accesses are
// tracked by range and flushed as one global barrier at the first hazard.
// Command-processor thread only.
class Runtime {
public:
    Runtime(const Instance& instance, Scheduler& scheduler, StagingBufferFactory& factory);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    [[nodiscard]] StagingBufferPool& Staging() noexcept {
        return staging;
    }

    void TickFrame() {
        staging.TickFrame();
    }

    // Queues the image's transition; true when a barrier was queued.
    bool Transit(TrackedImage& image, vk::ImageLayout new_layout, vk::PipelineStageFlags2 dst_stage,
                 vk::AccessFlags2 dst_access,
                 std::optional<vk::ImageSubresourceRange> range = std::nullopt);

    // A write to the range since the last flush, or (also_reads) a read.
    [[nodiscard]] bool IsBufferAccessed(const GpuBuffer& buffer, u64 offset, u64 size,
                                        bool also_reads) const;

    // Records that the commands just recorded access the range.
    void AccessBuffer(const GpuBuffer& buffer, u64 offset, u64 size, vk::PipelineStageFlags2 stage,
                      vk::AccessFlags2 access);

    void FlushBarriers();

    void CopyBuffer(const GpuBuffer& src, const GpuBuffer& dst,
                    std::span<const vk::BufferCopy> regions);
    void FillBuffer(const GpuBuffer& buffer, u64 offset, u64 size, u32 value);
    void InlineData(const GpuBuffer& buffer, u64 offset, u32 value);

    // For tests: the batch waiting for the next flush.
    [[nodiscard]] std::size_t PendingImageBarriers() const noexcept {
        return pending_image_barriers.size();
    }
    [[nodiscard]] const vk::MemoryBarrier2& GlobalBarrier() const noexcept {
        return global_barrier;
    }

private:
    void Track(const GpuBuffer& buffer, u64 offset, u64 size, Access access);

    const Instance& instance;
    Scheduler& scheduler;
    StagingBufferPool staging;
    BarrierTracker barrier_tracker;
    ImageBarriers pending_image_barriers;
    vk::MemoryBarrier2 global_barrier;
};

// The byte length of the buffer range a region touches: one past its last
// texel block. 0 for a format without a block size. 64-bit, as large copies
// pass 4 GiB.
[[nodiscard]] u64 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format);

// One side of a copy as the layer rule sees it.
struct CopyLayers {
    vk::ImageType type;
    u32 layers;
};

// The (source, destination) layer counts of one copy region between images
// of these types; mismatches are coerced with a warning.
[[nodiscard]] std::pair<u32, u32> SanitizeCopyLayers(const CopyLayers& src, const CopyLayers& dst,
                                                     u32 depth);

} // namespace Vulkan
