#pragma once

#include <deque>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

// Interchangeable objects in slots that grow in fixed steps; a slot handed
// out is stamped with the current tick and is free again once the GPU has
// reached it. Used by the thread that submits for the semaphore's scheduler.
class ResourcePool {
public:
    ResourcePool(Semaphore* master_semaphore, u64 grow_step);
    virtual ~ResourcePool();
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

protected:
    // Creates the objects of the new slots [begin, end).
    virtual void Allocate(u64 begin, u64 end) = 0;

    // The index of a free slot, stamped with the current tick.
    u64 CommitResource();

    // Adds grow_step slots; the index of the first new one.
    u64 ManageOverflow();

private:
    Semaphore* master_semaphore;
    u64 grow_step;
    u64 hint_iterator = 0;
    std::vector<u64> ticks;
};

// One primary command buffer per submission of a scheduler.
class CommandPool final : public ResourcePool {
public:
    CommandPool(const Instance& instance, Semaphore* master_semaphore);
    ~CommandPool() override;

    void Allocate(u64 begin, u64 end) override;

    [[nodiscard]] vk::CommandBuffer Commit();

private:
    const Instance& instance;
    vk::CommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

// Descriptor sets by layout, 32 at a time from one pool; an exhausted pool is
// retired with the current tick and reset for reuse once the GPU passes it.
// Sets are never freed one by one. Command-processor thread only.
class DescriptorHeap {
public:
    static constexpr u32 DescriptorSetBatch = 32;

    DescriptorHeap(const Instance& instance, Semaphore* master_semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes, u32 sets_per_pool = 1024);
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    // A set nobody else holds, valid for the current tick's submission.
    [[nodiscard]] vk::DescriptorSet Commit(vk::DescriptorSetLayout set_layout);

private:
    using SetList = boost::container::static_vector<vk::DescriptorSet, DescriptorSetBatch>;

    void CreateDescriptorPool();
    [[nodiscard]] vk::Result AllocateBatch(vk::DescriptorSetLayout set_layout,
                                           std::array<vk::DescriptorSet, DescriptorSetBatch>& sets);

    struct PendingPool {
        vk::DescriptorPool pool;
        u64 gpu_tick;
    };

    vk::Device device;
    Semaphore* master_semaphore;
    u32 sets_per_pool;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool current_pool;
    std::deque<PendingPool> pending_pools;
    tsl::robin_map<VkDescriptorSetLayout, SetList> free_sets;
};

} // namespace Vulkan
