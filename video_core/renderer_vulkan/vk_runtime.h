#pragma once

#include <array>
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

// The image flags the runtime reads and writes.
enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1,
    CpuDirty = 2,
    GpuDirty = 4,
    GpuModified = 8,
};
inline constexpr u32 ImageDirtyFlags = MaybeCpuDirty | CpuDirty | GpuDirty;

// What the image operations read of an image's layout.
struct RuntimeImageInfo {
    vk::Format pixel_format = vk::Format::eUndefined;
    // The Vulkan type of the guest type's class (1D, 2D or 3D).
    vk::ImageType type = vk::ImageType::e2D;
    bool is_depth = false;
    bool is_block_compressed = false;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    u32 levels = 1;
    u32 layers = 1;
    // The guest sample count.
    u32 num_samples = 1;
    u32 pitch = 1;
    std::array<u32, 16> mip_pitch{};
};

// What the image operations use of a texture-cache image: its layout, flags
// and backing images (one host image per sample count, one of them current).
class RuntimeImage : public TrackedImage {
public:
    [[nodiscard]] virtual const RuntimeImageInfo& Info() const = 0;
    [[nodiscard]] virtual vk::ImageAspectFlags AspectMask() const = 0;
    [[nodiscard]] virtual u32& Flags() = 0;
    [[nodiscard]] virtual vk::SampleCountFlags SupportedSamples() const = 0;

    // The current backing; none before the image's first backing exists.
    [[nodiscard]] virtual bool HasBacking() const = 0;
    [[nodiscard]] virtual vk::Image Handle() const = 0;
    [[nodiscard]] virtual u32 BackingSamples() const = 0;

    // Makes the backing recorded with guest count `num_samples` current,
    // first creating it from the current one's create info with the Vulkan
    // count `samples` (and naming it) when there is none.
    virtual void SwitchBacking(u32 num_samples, vk::SampleCountFlagBits samples) = 0;

    // Sets the current backing's tracked state (a draw just wrote it).
    virtual void SetState(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                          vk::ImageLayout layout) = 0;
};

// The multisample draws of the runtime (the texture cache's blit helper).
class MsBlitHelper {
public:
    virtual ~MsBlitHelper() = default;

    virtual void CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst) = 0;
    virtual void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst) = 0;
    // Sample i of `dst` takes sample i of the multisampled depth image `src`
    // (a single-sample `dst` takes sample 0). A depth `dst` takes the value;
    // a colour one, drawn through a view of DepthBitsFormat(src_format) as
    // `dst_format`, the depth's bits.
    virtual void CopyFromMsDepth(u32 width, u32 height, u32 dst_samples, vk::Format src_format,
                                 vk::Format dst_format, bool dst_depth, vk::Image src,
                                 vk::Image dst) = 0;
};

// The unsigned-integer colour format as wide as a depth format's depth
// texel, through which a colour image takes a depth image's bits as a copy
// through a buffer would give them; eUndefined for a format without one.
[[nodiscard]] vk::Format DepthBitsFormat(vk::Format depth_format);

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
    Runtime(const Instance& instance, Scheduler& scheduler, StagingBufferFactory& factory,
            MsBlitHelper& blit_helper);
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

    void UploadImage(RuntimeImage& image, const GpuBuffer& src,
                     std::span<const vk::BufferImageCopy> regions);
    void DownloadImage(RuntimeImage& image, const GpuBuffer& dst,
                       std::span<const vk::BufferImageCopy> regions);
    void CopyImage(RuntimeImage& src, RuntimeImage& dst);
    // Between the images' current backings, which must be single-sample.
    void CopyImageWithBuffer(RuntimeImage& src, RuntimeImage& dst, const GpuBuffer& buffer,
                             u64 offset);
    void CopyColorAndDepth(RuntimeImage& src, RuntimeImage& dst);
    void CopyMip(RuntimeImage& src, RuntimeImage& dst, u32 mip, u32 layer);
    void CopyDepthStencil(RuntimeImage& src, RuntimeImage& dst,
                          const vk::ImageSubresourceRange& range);
    void ClearImage(RuntimeImage& image, const vk::ImageSubresourceRange& range,
                    const vk::ClearValue& value);
    void ResolveImage(RuntimeImage& src, RuntimeImage& dst,
                      const vk::ImageSubresourceRange& src_range,
                      const vk::ImageSubresourceRange& dst_range);

    // Makes the image's backing of `num_samples` current; with `copy` its
    // contents move over with a draw.
    void SetBackingSamples(RuntimeImage& image, u32 num_samples, bool copy);

    // For tests: the batch waiting for the next flush.
    [[nodiscard]] std::size_t PendingImageBarriers() const noexcept {
        return pending_image_barriers.size();
    }
    [[nodiscard]] const vk::MemoryBarrier2& GlobalBarrier() const noexcept {
        return global_barrier;
    }

private:
    void Track(const GpuBuffer& buffer, u64 offset, u64 size, Access access);
    // Ends rendering, moves both images to the transfer layouts at `stage`
    // and flushes when a barrier was queued or `extra_flush` holds.
    void TransferPreamble(RuntimeImage& src, RuntimeImage& dst, vk::PipelineStageFlags2 stage,
                          bool extra_flush = false);
    // Mip 0, layer 0 of a multisampled depth image into `dst` with the blit
    // helper's draw; `dst_format` as CopyFromMsDepth takes it.
    void CopyFromMsDepth(RuntimeImage& src, RuntimeImage& dst, vk::Format dst_format);

    const Instance& instance;
    Scheduler& scheduler;
    MsBlitHelper& blit_helper;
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
