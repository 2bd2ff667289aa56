// Costs of the scheduler's hot paths against doing the same by hand:
// - DynamicState::Commit of four changed values against recording those
//   four commands directly (goal: at most 1.5x). Both go through no-op
//   dispatcher entries, so only the CPU side is measured.
// - Scheduler::Flush of an empty command buffer against a hand-made end,
//   timeline-signalled submit and begin of the next buffer (goal: at most 1.3x).

#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

Frontend::WindowSDL& BenchWindow();

namespace {

const vk::CommandBuffer kFakeCmdbuf{reinterpret_cast<VkCommandBuffer>(0x1000)};

// Dispatcher entries that record nothing, for the duration of one benchmark.
class NoOpCommands {
public:
    NoOpCommands() : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdSetViewportWithCount = [](VkCommandBuffer, u32, const VkViewport*) {};
        d.vkCmdSetCullMode = [](VkCommandBuffer, VkCullModeFlags) {};
        d.vkCmdSetDepthTestEnable = [](VkCommandBuffer, VkBool32) {};
        d.vkCmdSetLineWidth = [](VkCommandBuffer, float) {};
    }
    ~NoOpCommands() {
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    }

private:
    vk::DispatchLoaderDynamic saved;
};

void BM_DynamicStateCommitFour(benchmark::State& state) {
    NoOpCommands commands;
    // Not invalidated: only the four values that change are ever dirty, and
    // only their entries are filled.
    Vulkan::DynamicState dynamic;
    u32 i = 0;
    for (auto _ : state) {
        const f32 size = static_cast<f32>(64 + (i & 1));
        const std::array viewports = {vk::Viewport{0, 0, size, size, 0, 1}};
        dynamic.SetViewports(viewports);
        dynamic.SetCullMode((i & 1) != 0 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eFront);
        dynamic.SetDepthTestEnabled((i & 1) != 0);
        dynamic.SetLineWidth(size);
        dynamic.Commit(Vulkan::DynamicStateSupport{}, kFakeCmdbuf);
        ++i;
    }
}
BENCHMARK(BM_DynamicStateCommitFour);

void BM_DirectFourCommands(benchmark::State& state) {
    NoOpCommands commands;
    u32 i = 0;
    for (auto _ : state) {
        const f32 size = static_cast<f32>(64 + (i & 1));
        const std::array viewports = {vk::Viewport{0, 0, size, size, 0, 1}};
        kFakeCmdbuf.setViewportWithCount(1, viewports.data());
        kFakeCmdbuf.setCullMode((i & 1) != 0 ? vk::CullModeFlagBits::eBack
                                             : vk::CullModeFlagBits::eFront);
        kFakeCmdbuf.setDepthTestEnable((i & 1) != 0);
        kFakeCmdbuf.setLineWidth(size);
        benchmark::ClobberMemory();
        ++i;
    }
}
BENCHMARK(BM_DirectFourCommands);

// One device for the submission benchmarks.
Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance{BenchWindow(), -1, false, false, {}};
    return instance;
}

void BM_SchedulerFlushEmpty(benchmark::State& state) {
    Vulkan::Scheduler scheduler{BenchInstance()};
    for (auto _ : state) {
        scheduler.Flush();
    }
    scheduler.Finish();
}
BENCHMARK(BM_SchedulerFlushEmpty);

void BM_HandMadeFlushEmpty(benchmark::State& state) {
    const Vulkan::Instance& instance = BenchInstance();
    const vk::Device device = instance.GetDevice();
    const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> create{
        {}, {vk::SemaphoreType::eTimeline, 0}};
    const vk::Semaphore timeline = device.createSemaphore(create.get()).value;
    const vk::CommandPool pool =
        device
            .createCommandPool({vk::CommandPoolCreateFlagBits::eTransient |
                                    vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                instance.GetGraphicsQueueFamilyIndex()})
            .value;
    // As many buffers as the scheduler reaches in steady state; a buffer is
    // reused once the timeline has passed its last submission.
    constexpr u64 kBuffers = 8;
    std::vector<vk::CommandBuffer> buffers =
        device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, kBuffers}).value;
    std::array<u64, kBuffers> ticks{};
    u64 tick = 1;
    (void)buffers[0].begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    for (auto _ : state) {
        const vk::CommandBuffer cmdbuf = buffers[tick % kBuffers];
        (void)cmdbuf.end();
        const vk::TimelineSemaphoreSubmitInfo timeline_info{0, nullptr, 1, &tick};
        const vk::SubmitInfo submit{0, nullptr, nullptr, 1, &cmdbuf, 1, &timeline, &timeline_info};
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            (void)instance.GetGraphicsQueue().submit(1, &submit, {});
        }
        ticks[tick % kBuffers] = tick;
        ++tick;
        const u64 next = tick % kBuffers;
        if (ticks[next] != 0) {
            const vk::SemaphoreWaitInfo wait{{}, 1, &timeline, &ticks[next]};
            (void)device.waitSemaphores(wait, ~u64{0});
        }
        (void)buffers[next].begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    }
    (void)buffers[tick % kBuffers].end();
    (void)device.waitIdle();
    device.destroyCommandPool(pool);
    device.destroySemaphore(timeline);
}
BENCHMARK(BM_HandMadeFlushEmpty);

} // namespace
