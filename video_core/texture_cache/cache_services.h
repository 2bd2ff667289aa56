#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <utility>

#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace VideoCore {

class Image;
struct ImageInfo;

// Guest memory as the texture cache reads and writes it.
class GuestMemory {
public:
    virtual ~GuestMemory() = default;
    // Copies `size` guest bytes; what cannot be read becomes zeros.
    virtual void Read(u64 address, u8* destination, u64 size) = 0;
    // Writes downloaded bytes into guest memory.
    virtual void Write(u64 address, const u8* source, u64 size) = 0;
};

// The page manager's write watches over guest pages.
class PageWatchers {
public:
    virtual ~PageWatchers() = default;
    virtual void UpdatePageWatchers(bool track, u64 address, u64 size) = 0;
};

// What the texture cache asks of the buffer cache and the tile manager: the
// guest bytes of an image as a GPU buffer, and their linear form.
class ImageDataSource {
public:
    virtual ~ImageDataSource() = default;
    // (buffer, offset) holding the guest bytes of the range.
    virtual std::pair<const Vulkan::GpuBuffer*, u64> ObtainBufferForImage(u64 guest_address,
                                                                         u32 size) = 0;
    // (buffer, offset) of the bytes in linear order; untiled data passes through.
    virtual std::pair<const Vulkan::GpuBuffer*, u64> DetileImage(const Vulkan::GpuBuffer* buffer,
                                                                 u64 offset,
                                                                 const ImageInfo& info) = 0;
};

// The transfers, staging memory and ticks the texture cache records through.
// The Vulkan runtime and draw scheduler in the product; tests record.
class CacheRuntime {
public:
    // `current_tick` is the counter of the tick the next submission signals;
    // it outlives the runtime.
    explicit CacheRuntime(const std::atomic<u64>& current_tick_) : current_tick{current_tick_} {}
    virtual ~CacheRuntime() = default;

    // Read on every lookup: a load, not a virtual call.
    [[nodiscard]] u64 CurrentTick() const noexcept {
        return current_tick.load(std::memory_order_acquire);
    }
    // Bytes in use on the device, when the device reports them.
    [[nodiscard]] virtual std::optional<u64> DeviceMemoryUsage() const = 0;
    virtual void EndRendering() = 0;
    // Submits and waits until the GPU is idle.
    virtual void Finish() = 0;

    virtual void UploadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                             std::span<const vk::BufferImageCopy> copies) = 0;
    virtual void DownloadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                               std::span<const vk::BufferImageCopy> copies) = 0;
    virtual void CopyImage(Image& src, Image& dst) = 0;
    virtual void CopyMip(Image& src, Image& dst, u32 level, u32 layer) = 0;
    virtual void CopyColorAndDepth(Image& src, Image& dst) = 0;

    // Host-cached staging memory; `hold` keeps it until FreeStaging.
    virtual Vulkan::StagingBufferRef RequestStaging(u64 size, bool hold) = 0;
    virtual void FreeStaging(const Vulkan::StagingBufferRef& ref) = 0;
    // Makes the GPU's writes to the staging range visible to the host.
    virtual void InvalidateStaging(const Vulkan::StagingBufferRef& ref) = 0;

    // Runs once the GPU has passed the current tick, where the scheduler pops
    // its deferred work.
    virtual void DeferOperation(Common::UniqueFunction<void> func) = 0;
    // Likewise, on the scheduler's priority thread.
    virtual void DeferPriorityOperation(Common::UniqueFunction<void> func) = 0;

private:
    const std::atomic<u64>& current_tick;
};

} // namespace VideoCore
