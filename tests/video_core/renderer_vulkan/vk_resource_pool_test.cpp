/*
 * Checks that command buffers and descriptor pools are reused only after the semaphore has reached
 * the tick they were handed out or retired at. Each test puts wrapper functions into the global
 * dispatcher, runs a pool against them inside an inner scope, and restores the real functions once
 * that pool is gone. The wrappers record names or allocations and forward to the driver. The
 * fixture's CompleteSubmission moves the tick from the host, so no real GPU work is needed.
 */
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace {

using VulkanTest::HostSignal;

// Keyed by handle, so naming an object twice keeps one entry and the size counts distinct named
// objects.
std::map<u64, std::string> g_names;
PFN_vkSetDebugUtilsObjectNameEXT g_real_set_name = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice device,
                                          const VkDebugUtilsObjectNameInfoEXT* info) {
    g_names[info->objectHandle] = info->pObjectName;
    return g_real_set_name(device, info);
}

class VkResourcePoolTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        // The base has to run first, because the semaphore is built from the instance it provides.
        // TearDown goes the other way round and releases the semaphore while the instance still
        // exists.
        InstanceTest::SetUp();
        semaphore = std::make_unique<Vulkan::Semaphore>(*instance);
    }
    void TearDown() override {
        semaphore.reset();
        InstanceTest::TearDown();
    }

    // As a submission would: take the tick and let the GPU reach it.
    void CompleteSubmission() {
        // Signals the next tick from the host. Refresh then makes the semaphore take in the
        // reached value; without it the pools would go on seeing the old one.
        HostSignal(*instance, semaphore->Handle(), semaphore->NextTick());
        semaphore->Refresh();
    }

    std::unique_ptr<Vulkan::Semaphore> semaphore;
};

TEST_F(VkResourcePoolTest, CommandBuffersGrowByFourAndAreReusedByTick) {
    g_names.clear();
    g_real_set_name = VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT;
    // RecordName forwards through this pointer, so a null here would crash at the first name
    // instead of failing cleanly.
    ASSERT_NE(g_real_set_name, nullptr);
    VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = &RecordName;
    {
        Vulkan::CommandPool pool{*instance, semaphore.get()};
        // Looking up a handle that was never named would add an empty entry, which the size checks
        // below would catch.
        const auto name_of = [](vk::CommandBuffer cmdbuf) {
            return g_names[reinterpret_cast<u64>(static_cast<VkCommandBuffer>(cmdbuf))];
        };
        std::vector<std::string> committed;
        for (int i = 0; i < 4; ++i) {
            committed.push_back(name_of(pool.Commit()));
        }
        // The first Commit creates and names a whole batch, so the three that follow add no names.
        EXPECT_EQ(g_names.size(), 5u) << "the pool and four buffers";
        // Tick 1 is not reached: all four are in flight, so the pool grows.
        committed.push_back(name_of(pool.Commit()));
        // 5 + 4: the fifth Commit brings a second batch of four, although it needs a single
        // buffer.
        EXPECT_EQ(g_names.size(), 9u);
        CompleteSubmission();
        // The search goes on from the last slot handed out: it yields 5, 6 and 7, then wraps round
        // to 0, which is free now that its tick is reached.
        for (int i = 0; i < 4; ++i) {
            committed.push_back(name_of(pool.Commit()));
        }
        EXPECT_EQ(committed, (std::vector<std::string>{
                                 "CommandPool: Command Buffer 0", "CommandPool: Command Buffer 1",
                                 "CommandPool: Command Buffer 2", "CommandPool: Command Buffer 3",
                                 "CommandPool: Command Buffer 4", "CommandPool: Command Buffer 5",
                                 "CommandPool: Command Buffer 6", "CommandPool: Command Buffer 7",
                                 "CommandPool: Command Buffer 0"}));
        EXPECT_EQ(g_names.size(), 9u) << "slot 0 was reused, not grown";
        bool pool_named = false;
        for (const auto& [handle, name] : g_names) {
            pool_named |= name == "CommandPool";
        }
        EXPECT_TRUE(pool_named);
    }
    VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = g_real_set_name;
}

// lavapipe does not enforce a pool's limits, so the wrapper does: at most
// 32 sets per pool until it is reset. It also counts the allocations.
std::map<VkDescriptorPool, u32> g_sets_in_pool;
// One entry for each successful batch, not for each set, so its size tells how often the heap went
// to the driver.
std::vector<VkDescriptorPool> g_allocations;
PFN_vkAllocateDescriptorSets g_real_allocate = nullptr;
PFN_vkResetDescriptorPool g_real_reset = nullptr;

// A refused call returns before it is recorded or forwarded. A first batch of 32 fits, as 0 + 32
// is not above 32; a second one makes 64 and gets VK_ERROR_OUT_OF_POOL_MEMORY, the signal for the
// heap to change pools.
VKAPI_ATTR VkResult VKAPI_CALL LimitedAllocate(VkDevice device,
                                               const VkDescriptorSetAllocateInfo* info,
                                               VkDescriptorSet* sets) {
    u32& used = g_sets_in_pool[info->descriptorPool];
    if (used + info->descriptorSetCount > 32) {
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    }
    used += info->descriptorSetCount;
    g_allocations.push_back(info->descriptorPool);
    return g_real_allocate(device, info, sets);
}

VKAPI_ATTR VkResult VKAPI_CALL CountedReset(VkDevice device, VkDescriptorPool pool,
                                            VkDescriptorPoolResetFlags flags) {
    // Without this the count would stay at 32 and a reset pool would be refused for good.
    g_sets_in_pool[pool] = 0;
    return g_real_reset(device, pool, flags);
}

TEST_F(VkResourcePoolTest, DescriptorHeapSwitchesPoolsAndEmptiesFreeLists) {
    g_sets_in_pool.clear();
    g_allocations.clear();
    g_real_allocate = VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets;
    g_real_reset = VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets = &LimitedAllocate;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool = &CountedReset;

    const vk::Device device = instance->GetDevice();
    // Both layouts use this one binding but are separate handles, and the heap keeps free sets by
    // layout.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    const vk::DescriptorSetLayout layout_a = device.createDescriptorSetLayout({{}, binding}).value;
    const vk::DescriptorSetLayout layout_b = device.createDescriptorSetLayout({{}, binding}).value;
    static constexpr std::array sizes = {
        vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 32}};
    {
        // With 32 sets and 32 storage buffers, one for each set, a pool is used up by a single
        // batch.
        Vulkan::DescriptorHeap heap{*instance, semaphore.get(), sizes, 32};
        std::vector<vk::DescriptorSet> sets_a;
        for (int i = 0; i < 2; ++i) {
            sets_a.push_back(heap.Commit(layout_a));
        }
        // One batch of 32 serves both.
        ASSERT_EQ(g_allocations.size(), 1u);
        // Kept to recognise this pool when it comes back after its reset.
        const VkDescriptorPool first_pool = g_allocations[0];
        EXPECT_NE(sets_a[0], sets_a[1]);

        // The first pool is full: a second pool; every free list is emptied.
        (void)heap.Commit(layout_b);
        ASSERT_EQ(g_allocations.size(), 2u);
        const VkDescriptorPool second_pool = g_allocations[1];
        EXPECT_NE(second_pool, first_pool);
        // A's 30 free sets belonged to the first pool. The second pool is
        // full, and the GPU has not passed the first one's retirement: a third.
        (void)heap.Commit(layout_a);
        ASSERT_EQ(g_allocations.size(), 3u) << "A took a stale free set";
        EXPECT_NE(g_allocations[2], first_pool);
        EXPECT_NE(g_allocations[2], second_pool);

        // B's free list went with the switch too. Now the GPU has passed the
        // first pool's retirement tick: it is reset and reused.
        CompleteSubmission();
        (void)heap.Commit(layout_b);
        ASSERT_EQ(g_allocations.size(), 4u);
        EXPECT_EQ(g_allocations[3], first_pool);
        // The Commit above took one set of the new batch, so these 31 use up the rest of the 32
        // without another allocation.
        for (int i = 0; i < 31; ++i) {
            (void)heap.Commit(layout_b);
        }
        EXPECT_EQ(g_allocations.size(), 4u) << "the batch serves 31 more";
        CompleteSubmission();
    }
    // Restored after the heap is destroyed, so the wrappers cover its whole life. The layouts are
    // plain handles and are released last, by hand.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateDescriptorSets = g_real_allocate;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool = g_real_reset;
    device.destroyDescriptorSetLayout(layout_a);
    device.destroyDescriptorSetLayout(layout_b);
}

} // namespace
