#pragma once

#include "common/unique_function.h"
#include "video_core/texture_cache/cache_services.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// The texture cache's transfers and ticks on the Vulkan runtime and the draw
// scheduler. Staging buffers are the buffer cache's; it supplies how their
// GPU writes are made visible to the host.
class VulkanCacheRuntime final : public CacheRuntime {
public:
    using InvalidateFunc = Common::UniqueFunction<void, const Vulkan::StagingBufferRef&>;

    VulkanCacheRuntime(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                       Vulkan::Runtime& runtime, InvalidateFunc invalidate);

    [[nodiscard]] std::optional<u64> DeviceMemoryUsage() const override;
    void EndRendering() override;
    void Finish() override;
    void UploadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                     std::span<const vk::BufferImageCopy> copies) override;
    void DownloadImage(Image& image, const Vulkan::GpuBuffer& buffer,
                       std::span<const vk::BufferImageCopy> copies) override;
    void CopyImage(Image& src, Image& dst) override;
    void CopyMip(Image& src, Image& dst, u32 level, u32 layer) override;
    void CopyColorAndDepth(Image& src, Image& dst) override;
    Vulkan::StagingBufferRef RequestStaging(u64 size, bool hold) override;
    void FreeStaging(const Vulkan::StagingBufferRef& ref) override;
    void InvalidateStaging(const Vulkan::StagingBufferRef& ref) override;
    void DeferOperation(Common::UniqueFunction<void> func) override;
    void DeferPriorityOperation(Common::UniqueFunction<void> func) override;

private:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    InvalidateFunc invalidate;
};

} // namespace VideoCore
