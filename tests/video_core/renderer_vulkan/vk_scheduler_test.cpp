#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using VulkanTest::CounterValue;
using VulkanTest::MappedBuffer;

class VkSchedulerTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
    }
    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        scheduler.reset();
        InstanceTest::TearDown();
    }

    [[nodiscard]] u64 Counter() {
        return CounterValue(*instance, scheduler->GetMasterSemaphore()->Handle());
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
};

// Sets `ran` when called and `destroyed` when the callable goes.
struct Probe {
    std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);

    struct Callable {
        std::shared_ptr<std::atomic<int>> ran;
        std::shared_ptr<std::atomic<bool>> destroyed;
        bool moved_from = false;
        Callable(std::shared_ptr<std::atomic<int>> r, std::shared_ptr<std::atomic<bool>> d)
            : ran{std::move(r)}, destroyed{std::move(d)} {}
        Callable(Callable&& other) noexcept
            : ran{other.ran}, destroyed{other.destroyed} {
            other.moved_from = true;
        }
        ~Callable() {
            if (!moved_from) {
                *destroyed = true;
            }
        }
        void operator()() {
            ++*ran;
        }
    };

    [[nodiscard]] Callable Make() const {
        return Callable{ran, destroyed};
    }
};

TEST_F(VkSchedulerTest, FreshTicksAndWaits) {
    Vulkan::Semaphore& semaphore = *scheduler->GetMasterSemaphore();
    EXPECT_EQ(scheduler->CurrentTick(), 1u);
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    EXPECT_TRUE(scheduler->IsFree(0));
    EXPECT_FALSE(scheduler->IsFree(1));

    // Wait for the current tick submits the recorded fill, then blocks for it.
    MappedBuffer buffer{*instance, 256};
    scheduler->CommandBuffer().fillBuffer(buffer.Handle(), 0, 256, 0xCAFEF00Du);
    scheduler->Wait(scheduler->CurrentTick());
    EXPECT_EQ(scheduler->CurrentTick(), 2u);
    EXPECT_EQ(Counter(), 1u);
    EXPECT_TRUE(scheduler->IsFree(1));
    for (u32 word : buffer.Words()) {
        ASSERT_EQ(word, 0xCAFEF00Du);
    }

    // An older tick needs no submission.
    scheduler->Wait(1);
    EXPECT_EQ(scheduler->CurrentTick(), 2u);

    // Finish with nothing recorded still submits and waits.
    scheduler->Finish();
    EXPECT_EQ(scheduler->CurrentTick(), 3u);
    EXPECT_EQ(Counter(), 2u);
    EXPECT_EQ(scheduler->GetDynamicState().DirtyState(), Vulkan::DynamicState::AllBits);
}

TEST_F(VkSchedulerTest, DeferredOperationsRunInOrderOncePassed) {
    std::vector<int> order;
    scheduler->DeferOperation([&] {
        order.push_back(1);
        // Queued while the pass runs: carries the next tick, waits a pass.
        scheduler->DeferOperation([&] { order.push_back(3); });
    });
    scheduler->DeferOperation([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());

    scheduler->Finish();
    // The flush's own pass may have run before the GPU finished; Finish's
    // wait does not pop, so one more pass decides.
    scheduler->PopPendingOperations();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(VkSchedulerTest, PriorityOperationsRunAfterTheirTick) {
    std::atomic<u64> seen_counter{0};
    std::atomic<bool> done{false};
    const u64 tick = scheduler->CurrentTick();
    scheduler->DeferPriorityOperation([&] {
        seen_counter = Counter();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "ran before its tick was submitted";
    scheduler->Flush();
    for (int i = 0; i < 500 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    EXPECT_GE(seen_counter.load(), tick);
}

TEST_F(VkSchedulerTest, DestructionDropsQueuedOperationsUnrun) {
    Probe deferred;
    Probe priority;
    std::atomic<bool> started{false};
    // Keeps the priority thread busy while the second one is queued.
    scheduler->DeferPriorityOperation([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    scheduler->Finish();
    for (int i = 0; i < 500 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    scheduler->DeferPriorityOperation(priority.Make());
    // Finished, as an owner does before destruction; the stop request comes
    // while the first operation still runs.
    scheduler->Finish();
    scheduler->DeferOperation(deferred.Make());
    scheduler.reset();
    EXPECT_EQ(*priority.ran, 0);
    EXPECT_TRUE(*priority.destroyed);
    EXPECT_EQ(*deferred.ran, 0);
    EXPECT_TRUE(*deferred.destroyed);
}

using VkSchedulerHangDeathTest = VkSchedulerTest;

// Mended: the pass ran its callbacks under the queue's lock. A callback that
// takes a lock (the texture cache's, freeing an image) met a thread holding
// that lock and queueing an operation (an unmap deleting one): each waited for
// the other for good.
TEST_F(VkSchedulerHangDeathTest, ACallbackTakingALockMeetsAThreadQueueingUnderIt) {
    EXPECT_EXIT(TestHost::ExitWhenDone([&] {
                    std::mutex cache_mutex;
                    std::atomic<bool> entered{false};
                    scheduler->DeferOperation([&] {
                        entered = true;
                        std::scoped_lock lock{cache_mutex};
                    });
                    std::unique_lock guest_lock{cache_mutex};
                    std::thread owner{[&] {
                        scheduler->Finish();
                        scheduler->PopPendingOperations();
                    }};
                    while (!entered) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    // The owner now waits for the lock inside its pass.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    scheduler->DeferOperation([] {});
                    guest_lock.unlock();
                    owner.join();
                    scheduler->Finish();
                    scheduler.reset();
                }),
                ::testing::ExitedWithCode(0), "");
}

// Mended: an operation queued after the owner's last Finish carried a tick
// that was never submitted, and destruction waited for it for ever.
TEST_F(VkSchedulerHangDeathTest, DestructionEndsWithAnOperationWhoseTickNeverComes) {
    EXPECT_EXIT(TestHost::ExitWhenDone([&] {
                    Probe priority;
                    scheduler->Finish();
                    scheduler->DeferPriorityOperation(priority.Make());
                    // Time for the thread to take it and wait for its tick.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    scheduler.reset();
                    if (*priority.ran != 0 || !*priority.destroyed) {
                        std::fprintf(stderr, "the operation ran or was kept\n");
                        std::_Exit(1);
                    }
                }),
                ::testing::ExitedWithCode(0), "");
}

int g_begin_rendering_calls = 0;
PFN_vkCmdBeginRendering g_real_begin_rendering = nullptr;

VKAPI_ATTR void VKAPI_CALL CountBeginRendering(VkCommandBuffer cmdbuf,
                                               const VkRenderingInfo* info) {
    ++g_begin_rendering_calls;
    g_real_begin_rendering(cmdbuf, info);
}

TEST_F(VkSchedulerTest, BeginRenderingKeepsAnIdenticalPass) {
    g_begin_rendering_calls = 0;
    g_real_begin_rendering = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering = &CountBeginRendering;

    Vulkan::RenderState state{};
    state.width = 16;
    state.height = 16;
    state.num_layers = 1;
    scheduler->BeginRendering(state);
    scheduler->BeginRendering(state);
    EXPECT_EQ(g_begin_rendering_calls, 1);
    EXPECT_TRUE(scheduler->IsRendering());

    // A byte beyond the attachment count still counts.
    Vulkan::RenderState other{};
    other.width = 16;
    other.height = 16;
    other.num_layers = 1;
    other.color_attachments[5].clear = 1;
    scheduler->BeginRendering(other);
    EXPECT_EQ(g_begin_rendering_calls, 2);

    scheduler->EndRendering();
    EXPECT_FALSE(scheduler->IsRendering());
    scheduler->EndRendering();
    // The submission closes an open pass too.
    scheduler->BeginRendering(state);
    scheduler->Finish();
    EXPECT_FALSE(scheduler->IsRendering());
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering = g_real_begin_rendering;
}

std::vector<VkPipelineStageFlags> g_wait_stages;
std::vector<u64> g_signal_values;
PFN_vkQueueSubmit g_real_queue_submit = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL RecordSubmit(VkQueue queue, u32 count, const VkSubmitInfo* submits,
                                            VkFence fence) {
    g_wait_stages.assign(submits[0].pWaitDstStageMask,
                         submits[0].pWaitDstStageMask + submits[0].waitSemaphoreCount);
    const auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(submits[0].pNext);
    g_signal_values.assign(timeline->pSignalSemaphoreValues,
                           timeline->pSignalSemaphoreValues + timeline->signalSemaphoreValueCount);
    return g_real_queue_submit(queue, count, submits, fence);
}

TEST_F(VkSchedulerTest, SubmissionWaitsSignalsAndCallback) {
    // Two timelines of our own: one already at 5 to wait on, one to signal.
    const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> create{
        {}, {vk::SemaphoreType::eTimeline, 5}};
    const vk::Semaphore wait_a = instance->GetDevice().createSemaphore(create.get()).value;
    const vk::Semaphore wait_b = instance->GetDevice().createSemaphore(create.get()).value;
    const vk::Semaphore signal = instance->GetDevice().createSemaphore(create.get()).value;

    g_real_queue_submit = VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit;
    VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = &RecordSubmit;
    int callbacks = 0;
    scheduler->SetSubmitCallback([&](Vulkan::SubmitInfo& info) {
        ++callbacks;
        info.signal_semas[info.num_signal_semas] = signal;
        info.signal_ticks[info.num_signal_semas++] = 9;
    });

    Vulkan::SubmitInfo info{};
    info.wait_semas[0] = wait_a;
    info.wait_ticks[0] = 4;
    info.wait_semas[1] = wait_b;
    info.wait_ticks[1] = 5;
    info.num_wait_semas = 2;
    scheduler->Flush(info);
    scheduler->Wait(1);
    VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = g_real_queue_submit;

    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(g_wait_stages, (std::vector<VkPipelineStageFlags>{
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT}));
    // The callback's signal, then the master semaphore's tick.
    EXPECT_EQ(g_signal_values, (std::vector<u64>{9, 1}));
    EXPECT_EQ(info.num_signal_semas, 2u);
    EXPECT_EQ(CounterValue(*instance, signal), 9u);
    EXPECT_EQ(Counter(), 1u);
    scheduler->SetSubmitCallback({});
    for (vk::Semaphore semaphore : {wait_a, wait_b, signal}) {
        instance->GetDevice().destroySemaphore(semaphore);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL FailSubmit(VkQueue, u32, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL LoseDeviceOnSubmit(VkQueue, u32, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL LoseDeviceOnWait(VkDevice, const VkSemaphoreWaitInfo*, u64) {
    return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL CounterStaysZero(VkDevice, VkSemaphore, u64* value) {
    *value = 0;
    return VK_SUCCESS;
}

using VkSchedulerDeathTest = VkSchedulerTest;

TEST_F(VkSchedulerDeathTest, SubmitFailuresAreFatal) {
    EXPECT_EXIT(
        {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = &FailSubmit;
            scheduler->Flush();
        },
        ::testing::ExitedWithCode(5),
        "Assertion Failed!\nFailed to submit command buffer: ErrorOutOfDeviceMemory");
    EXPECT_EXIT(
        {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = &LoseDeviceOnSubmit;
            scheduler->Flush();
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nDevice lost during submit");
    // A wait that reports device loss ends the process instead of spinning.
    EXPECT_EXIT(
        {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkWaitSemaphores = &LoseDeviceOnWait;
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetSemaphoreCounterValue = &CounterStaysZero;
            scheduler->GetMasterSemaphore()->Wait(1);
        },
        ::testing::ExitedWithCode(5),
        "Assertion Failed!\nFailed to wait for master semaphore: ErrorDeviceLost");
}

// The end of a run: work still held on the GPU (its submission waits on a
// timeline that the host signals later) has finished when the stop returns,
// a submission after the stop never reaches the queue, and work that never
// finishes gives up at the bound. Each in a child, which keeps the lock.
TEST_F(VkSchedulerDeathTest, StoppingForExitWaitsForHeldWorkAndStartsNoMore) {
    const auto hold_tick_on_gate = [this] {
        const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> create{
            {}, {vk::SemaphoreType::eTimeline, 0}};
        const vk::Semaphore gate = instance->GetDevice().createSemaphore(create.get()).value;
        Vulkan::SubmitInfo info{};
        info.wait_semas[0] = gate;
        info.wait_ticks[0] = 1;
        info.num_wait_semas = 1;
        scheduler->Flush(info);
        return gate;
    };
    EXPECT_EXIT(
        {
            const vk::Semaphore gate = hold_tick_on_gate();
            std::thread opener{[&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                VulkanTest::HostSignal(*instance, gate, 1);
            }};
            const bool idle = Vulkan::Scheduler::StopSubmissionsAndWaitIdle(
                instance->GetDevice(), std::chrono::seconds(30));
            const u64 reached = Counter();
            opener.join();
            std::atomic<bool> submitted{false};
            std::thread{[&] {
                scheduler->Flush();
                submitted = true;
            }}.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::_Exit(!idle ? 11 : reached != 1 ? 12 : submitted ? 13 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            hold_tick_on_gate();
            const bool idle = Vulkan::Scheduler::StopSubmissionsAndWaitIdle(
                instance->GetDevice(), std::chrono::milliseconds(200));
            std::_Exit(!idle && Counter() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VkSchedulerDeathTest, TooManyWaitsOrSignalsAreFatal) {
    EXPECT_EXIT(
        {
            Vulkan::SubmitInfo info{};
            info.num_wait_semas = 3;
            scheduler->Flush(info);
        },
        ::testing::ExitedWithCode(5), "A submission carries at most 2 waits, not 3");
    EXPECT_EXIT(
        {
            Vulkan::SubmitInfo info{};
            info.num_signal_semas = 4;
            scheduler->Flush(info);
        },
        ::testing::ExitedWithCode(5), "A submission carries at most 3 signals of its caller, not 4");
}

} // namespace
