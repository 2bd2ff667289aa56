/*
 * Hands out command buffers and descriptor sets and reuses them by comparing stamped ticks with
 * the GPU's progress. For command buffers each slot carries its own tick, and when no slot is free
 * the base class grows and calls back into the derived Allocate to fill the new slots. Descriptor
 * sets carry no tick of their own: they are allocated in batches per layout, and a whole pool is
 * retired, stamped and later reset at once.
 */
#include "video_core/renderer_vulkan/vk_resource_pool.h"

#include <array>
#include <optional>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

// The pool starts without slots, since the derived Allocate cannot be reached during base
// construction; the first CommitResource grows it.
ResourcePool::ResourcePool(Semaphore* master_semaphore_, u64 grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

ResourcePool::~ResourcePool() = default;

u64 ResourcePool::CommitResource() {
    const auto search = [this](u64 begin, u64 end, u64 gpu) -> std::optional<u64> {
        for (u64 i = begin; i < end; ++i) {
            if (ticks[i] <= gpu) {
                return i;
            }
        }
        return std::nullopt;
    };
    const u64 count = ticks.size();
    // The first pass runs from the hint to the end on the cached tick, which costs no device
    // query. Slots before the hint are tried only after the refresh, as they were handed out most
    // recently.
    std::optional<u64> found = search(hint_iterator, count, master_semaphore->KnownGpuTick());
    if (!found) {
        // The cached tick may be stale; read the device once before growing.
        master_semaphore->Refresh();
        const u64 gpu = master_semaphore->KnownGpuTick();
        found = search(hint_iterator, count, gpu);
        if (!found) {
            found = search(0, hint_iterator, gpu);
        }
    }
    const u64 index = found ? *found : ManageOverflow();
    ticks[index] = master_semaphore->CurrentTick();
    // The size is read after any growth, so an empty pool with a step of 4 takes slot 0 and sets
    // the hint to 1. Taking slot 3 of 4 wraps the hint to 0.
    hint_iterator = (index + 1) % ticks.size();
    return index;
}

u64 ResourcePool::ManageOverflow() {
    const u64 old_capacity = ticks.size();
    const u64 new_capacity = old_capacity + grow_step;
    ticks.resize(new_capacity, 0);
    // Growing from 4 to 8 slots creates objects 4 to 7 and returns 4, which the caller stamps at
    // once; 5 to 7 keep tick 0 and count as free.
    Allocate(old_capacity, new_capacity);
    return old_capacity;
}

constexpr u64 COMMAND_BUFFER_POOL_SIZE = 4;

CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore_)
    : ResourcePool{master_semaphore_, COMMAND_BUFFER_POOL_SIZE}, instance{instance_} {
    // The reset flag lets one command buffer be recorded again while others of the pool are still
    // executing.
    const vk::CommandPoolCreateInfo pool_info{
        vk::CommandPoolCreateFlagBits::eTransient |
            vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
        instance.GetGraphicsQueueFamilyIndex(),
    };
    auto [result, pool] = instance.GetDevice().createCommandPool(pool_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               ResultName(result));
    cmd_pool = pool;
    SetObjectName(instance.GetDevice(), cmd_pool, "CommandPool");
}

CommandPool::~CommandPool() {
    // Destroying the pool frees its command buffers, so dropping the handles is enough here.
    cmd_buffers.clear();
    instance.GetDevice().destroyCommandPool(cmd_pool);
}

void CommandPool::Allocate(u64 begin, u64 end) {
    cmd_buffers.resize(end);
    // The count must equal end - begin. It does because the constructor passes the same constant
    // as the grow step.
    const vk::CommandBufferAllocateInfo buffer_alloc_info{
        cmd_pool,
        vk::CommandBufferLevel::ePrimary,
        COMMAND_BUFFER_POOL_SIZE,
    };
    const vk::Result result =
        instance.GetDevice().allocateCommandBuffers(&buffer_alloc_info, cmd_buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (u64 i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), cmd_buffers[i], "CommandPool: Command Buffer {}", i);
    }
}

vk::CommandBuffer CommandPool::Commit() {
    return cmd_buffers[CommitResource()];
}

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* master_semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 sets_per_pool_)
    : device{instance.GetDevice()}, master_semaphore{master_semaphore_},
      sets_per_pool{sets_per_pool_}, pool_sizes{pool_sizes_} {
    // The span is kept, not copied, and is read again for each later pool, so the caller's array
    // must outlive the heap.
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    device.destroyDescriptorPool(current_pool);
    while (!pending_pools.empty()) {
        const PendingPool& pending = pending_pools.front();
        // Submitted work may still use sets of a retired pool, so it is destroyed only after its
        // stamped tick. The front entry is the oldest.
        master_semaphore->Wait(pending.gpu_tick);
        device.destroyDescriptorPool(pending.pool);
        pending_pools.pop_front();
    }
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout set_layout,
                                         std::array<vk::DescriptorSet, DescriptorSetBatch>& sets) {
    std::array<vk::DescriptorSetLayout, DescriptorSetBatch> layouts;
    layouts.fill(set_layout);
    const vk::DescriptorSetAllocateInfo alloc_info{current_pool, DescriptorSetBatch,
                                                   layouts.data()};
    return device.allocateDescriptorSets(&alloc_info, sets.data());
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout set_layout) {
    const VkDescriptorSetLayout key = set_layout;
    if (const auto it = free_sets.find(key); it != free_sets.end() && !it->second.empty()) {
        const vk::DescriptorSet set = it->second.back();
        // The map's iterator gives const access through it->second; value() is its way to a
        // mutable element.
        it.value().pop_back();
        return set;
    }
    std::array<vk::DescriptorSet, DescriptorSetBatch> sets;
    vk::Result result = AllocateBatch(set_layout, sets);
    if (result == vk::Result::eErrorOutOfPoolMemory || result == vk::Result::eErrorFragmentedPool) {
        // The stamp is the current tick because sets from this pool may already be in the commands
        // being recorded.
        pending_pools.push_back({current_pool, master_semaphore->CurrentTick()});
        // Only the oldest retired pool is looked at, on the cached tick.
        if (master_semaphore->KnownGpuTick() < pending_pools.front().gpu_tick) {
            CreateDescriptorPool();
        } else {
            // A reset returns all the pool's sets at once, which is valid only because the GPU has
            // reached the tick of its retirement.
            current_pool = pending_pools.front().pool;
            pending_pools.pop_front();
            // Vulkan-Hpp drops this call's result; the C entry point keeps it.
            const auto reset = static_cast<vk::Result>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool(device, current_pool, 0));
            ASSERT_MSG(reset == vk::Result::eSuccess,
                       "Unexpected error resetting descriptor pool: {}", ResultName(reset));
        }
        result = AllocateBatch(set_layout, sets);
        ASSERT_MSG(result == vk::Result::eSuccess, "Unexpected error during descriptor set allocation {}",
                   ResultName(result));
        // Every free list held sets of the retired pool.
        free_sets.clear();
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation: {}", ResultName(result));
    }
    // Of 32 new sets, 31 are stored and the last is returned. This must follow the clear above, or
    // the fresh sets would be lost.
    free_sets[key] = SetList(sets.begin(), sets.end() - 1);
    return sets.back();
}

void DescriptorHeap::CreateDescriptorPool() {
    // No flag for freeing single sets is given, so space comes back only by a reset. The default
    // of 1024 sets allows at most 32 batches of 32.
    const vk::DescriptorPoolCreateInfo pool_info{
        vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
        sets_per_pool,
        static_cast<u32>(pool_sizes.size()),
        pool_sizes.data(),
    };
    auto [result, pool] = device.createDescriptorPool(pool_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               ResultName(result));
    current_pool = pool;
}

} // namespace Vulkan
