#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BufferCache;

// Turns the pages that shaders touched without residency (one bit per page
// in the fault buffer) into buffer-cache requests: once per submission a
// compute pass lists the set bits into a host-readable slot; once the GPU
// passed that tick, the listed pages are obtained, which makes them
// resident. Command-processor thread only; lives as long as the cache.
class FaultManager {
public:
    static constexpr u64 SlotCount = 8;
    static constexpr u64 SlotSize = 0x2000;
    static constexpr u32 MaxPagesPerSlot = 1023;

    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 BufferCache& buffer_cache, u32 page_bits, u64 num_pages);
    ~FaultManager();
    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    void ProcessFaultBuffer();

    [[nodiscard]] Buffer& FaultBuffer() noexcept {
        return fault_buffer;
    }
    [[nodiscard]] Buffer& DownloadBuffer() noexcept {
        return download_buffer;
    }

private:
    void ProcessSlot(u64 slot);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    BufferCache& buffer_cache;
    u32 page_bits;
    u64 num_pages;
    Buffer fault_buffer;
    Buffer download_buffer;
    std::array<u64, SlotCount> slot_ticks{};
    u64 current_slot = 0;
    vk::DescriptorSetLayout desc_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
};

} // namespace VideoCore
