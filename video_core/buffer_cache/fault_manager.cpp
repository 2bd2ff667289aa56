/*
 * Finds guest pages that shaders touched before they were resident and requests buffers for them.
 * ProcessFaultBuffer records a compute pass that reads the fault bitmap and fills one slot of a
 * host-readable ring, then defers ProcessSlot until the GPU is done with that work. ProcessSlot
 * merges the listed pages into contiguous ranges and hands them to the buffer cache. Both share
 * slot_ticks, where zero marks a slot with no results outstanding; a slot has to be read before it
 * is cleared and reused.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/shaders/FAULT_PARSER_COMP.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace VideoCore {

namespace {
constexpr u32 WorkgroupSize = 64;
} // namespace

FaultManager::FaultManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           BufferCache& buffer_cache_, u32 page_bits_, u64 num_pages_)
    : instance{instance_}, scheduler{scheduler_}, buffer_cache{buffer_cache_},
      page_bits{page_bits_}, num_pages{num_pages_},
      fault_buffer{instance, 0, num_pages / 8, MemoryType::DeviceLocal, "Fault Buffer"},
      download_buffer{instance, 0, SlotCount * SlotSize, MemoryType::HostCached,
                      "Fault Buffer Download"} {
    const vk::Device device = instance.GetDevice();
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    desc_layout = Vulkan::Check(device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    pipeline_layout = Vulkan::Check(device.createPipelineLayout({{}, desc_layout}));
    Vulkan::SetObjectName(device, pipeline_layout, "Fault Buffer Parser");
    const vk::ShaderModule module = Vulkan::CompileSPV(FAULT_PARSER_COMP, device);
    const vk::ComputePipelineCreateInfo info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        pipeline_layout};
    auto [result, made] = device.createComputePipeline(nullptr, info);
    // The module is needed only while the pipeline is being created. Destroying it ahead of the
    // Check releases it when creation failed as well.
    device.destroyShaderModule(module);
    Vulkan::Check(result);
    pipeline = made;
    Vulkan::SetObjectName(device, pipeline, "Fault Buffer Parser Pipeline");
}

FaultManager::~FaultManager() {
    const vk::Device device = instance.GetDevice();
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(desc_layout);
}

void FaultManager::ProcessFaultBuffer() {
    const u64 slot = current_slot;
    // A nonzero tick means the results from eight calls ago are still unread. Waiting and then
    // popping lets the deferred ProcessSlot consume them first; otherwise the memset below would
    // erase the list.
    if (slot_ticks[slot] != 0) {
        scheduler.Wait(slot_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    // The old count and page numbers must not leak into this pass. The flush makes the zeros reach
    // the device even if the memory is not host-coherent.
    std::memset(download_buffer.MappedData() + slot * SlotSize, 0, SlotSize);
    download_buffer.Flush(slot * SlotSize, SlotSize);

    // Vulkan does not allow a dispatch inside a render pass instance.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Fault bits written by earlier commands must be visible before the compute pass reads the
    // bitmap.
    const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eMemoryWrite,
                                    vk::PipelineStageFlagBits2::eComputeShader,
                                    vk::AccessFlagBits2::eShaderStorageRead |
                                        vk::AccessFlagBits2::eShaderStorageWrite};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before});
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    const vk::DescriptorBufferInfo fault_info{fault_buffer.Handle(), 0, VK_WHOLE_SIZE};
    const vk::DescriptorBufferInfo slot_info{download_buffer.Handle(), slot * SlotSize, SlotSize};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &fault_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &slot_info},
    };
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
    // Each 32-bit word covers 32 pages, and the group count rounds up so a partial last group
    // still runs: 2^24 pages give 524288 words and 8192 groups.
    const u64 words = num_pages / 32;
    cmdbuf.dispatch(static_cast<u32>((words + WorkgroupSize - 1) / WorkgroupSize), 1, 1);
    // The host stage is named because ProcessSlot reads the slot through its mapping; waiting for
    // the tick alone does not make shader writes visible to the host.
    const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eComputeShader,
                                   vk::AccessFlagBits2::eShaderStorageWrite,
                                   vk::PipelineStageFlagBits2::eHost |
                                       vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eHostRead |
                                       vk::AccessFlagBits2::eMemoryRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after});

    slot_ticks[slot] = scheduler.CurrentTick();
    // The callback keeps `this`, so the manager must outlive every operation it deferred.
    scheduler.DeferOperation([this, slot] { ProcessSlot(slot); });
    current_slot = (current_slot + 1) % SlotCount;
}

void FaultManager::ProcessSlot(u64 slot) {
    slot_ticks[slot] = 0;
    // Host-cached memory may hold stale lines, so they are dropped before the first read.
    download_buffer.Invalidate(slot * SlotSize, SlotSize);
    const u8* base = download_buffer.MappedData() + slot * SlotSize;
    u64 count = 0;
    std::memcpy(&count, base, sizeof(count));
    // The clamp keeps the copy inside the slot: 8 bytes of count plus 1023 * 8 bytes of pages is
    // exactly 0x2000.
    count = std::min<u64>(count, MaxPagesPerSlot);
    std::vector<u64> pages(count);
    std::memcpy(pages.data(), base + sizeof(u64), count * sizeof(u64));
    // The run search below compares neighbours only, so it depends on ascending order.
    std::sort(pages.begin(), pages.end());
    std::size_t i = 0;
    while (i < pages.size()) {
        std::size_t j = i + 1;
        // Allowing equal values as well as the next page absorbs duplicates: 5, 6, 6, 9 becomes
        // one run of two pages at 5 and another of one page at 9.
        while (j < pages.size() && pages[j] <= pages[j - 1] + 1) {
            ++j;
        }
        const u64 address = pages[i] << page_bits;
        const u64 size = (pages[j - 1] + 1 - pages[i]) << page_bits;
        LOG_INFO(Render_Vulkan, "Accessed non-GPU cached memory at {:#x}", address);
        // ObtainBuffer is given a 32-bit size, which a larger run would silently truncate.
        ASSERT_MSG(size < (1ull << 32), "Buffer size is too large");
        buffer_cache.ObtainBuffer(address, static_cast<u32>(size), false, false);
        i = j;
    }
}

} // namespace VideoCore
