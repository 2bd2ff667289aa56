/*
 * Carries out the texture cache's GPU requests by passing them to the Vulkan runtime and
 * scheduler. Image operations wrap each cache image in an adapter that lives only for the call,
 * because the runtime works on adapters and not on the cache's own type.
 */
#include "video_core/texture_cache/vulkan_cache_runtime.h"

#include <utility>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_runtime.h"

namespace VideoCore {

// The base class gets the scheduler's tick counter, so the cache measures image age on the
// scheduler's timeline. The scheduler, runtime and instance are held by reference and must outlive
// this object.
VulkanCacheRuntime::VulkanCacheRuntime(const Vulkan::Instance& instance_,
                                       Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime_,
                                       InvalidateFunc invalidate_)
    : CacheRuntime{scheduler_.CurrentTickCounter()}, instance{instance_}, scheduler{scheduler_},
      runtime{runtime_}, invalidate{std::move(invalidate_)} {}

// An empty result means usage cannot be measured, which differs from a usage of 0.
std::optional<u64> VulkanCacheRuntime::DeviceMemoryUsage() const {
    if (!instance.IsMemoryBudgetSupported()) {
        return std::nullopt;
    }
    return instance.GetDeviceMemoryUsage();
}

void VulkanCacheRuntime::EndRendering() {
    scheduler.EndRendering();
}

void VulkanCacheRuntime::Finish() {
    // Pending barriers are flushed first so that they are part of the work being finished.
    runtime.FlushBarriers();
    scheduler.Finish();
}

void VulkanCacheRuntime::UploadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                                     std::span<const vk::BufferImageCopy> copies) {
    RuntimeImageAdapter adapter{image};
    runtime.UploadImage(adapter, buffer, copies);
}

void VulkanCacheRuntime::DownloadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                                       std::span<const vk::BufferImageCopy> copies) {
    RuntimeImageAdapter adapter{image};
    runtime.DownloadImage(adapter, buffer, copies);
}

void VulkanCacheRuntime::CopyImage(Image& src, Image& dst) {
    RuntimeImageAdapter from{src};
    RuntimeImageAdapter to{dst};
    runtime.CopyImage(from, to);
}

// The level and layer name the place in dst, as ResolveOverlap uses them.
void VulkanCacheRuntime::CopyMip(Image& src, Image& dst, u32 level, u32 layer) {
    RuntimeImageAdapter from{src};
    RuntimeImageAdapter to{dst};
    runtime.CopyMip(from, to, level, layer);
}

void VulkanCacheRuntime::CopyColorAndDepth(Image& src, Image& dst) {
    RuntimeImageAdapter from{src};
    RuntimeImageAdapter to{dst};
    runtime.CopyColorAndDepth(from, to);
}

// Asks for host-cached memory, which suits reading by the CPU, unlike TileManager's device-local
// staging.
Vulkan::StagingBufferRef VulkanCacheRuntime::RequestStaging(u64 size, bool hold) {
    return runtime.Staging().Request(size, MemoryType::HostCached, 16, hold);
}

void VulkanCacheRuntime::FreeStaging(const Vulkan::StagingBufferRef& ref) {
    runtime.Staging().FreeDeferred(ref);
}

void VulkanCacheRuntime::InvalidateStaging(const Vulkan::StagingBufferRef& ref) {
    // The callback is optional; a runtime built without one skips the step.
    if (invalidate) {
        invalidate(ref);
    }
}

void VulkanCacheRuntime::DeferOperation(Common::UniqueFunction<void> func) {
    scheduler.DeferOperation(std::move(func));
}

void VulkanCacheRuntime::DeferPriorityOperation(Common::UniqueFunction<void> func) {
    scheduler.DeferPriorityOperation(std::move(func));
}

} // namespace VideoCore
