// Costs of the scheduler's hot paths against doing the same by hand:
// - DynamicState::Commit of four changed values (their setters included)
//   against recording those four commands directly (goal: at most 1.5x),
//   into a real lavapipe command buffer, and through no-op dispatcher
//   entries that show the bookkeeping alone.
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

// One device for the benchmarks.
Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance{BenchWindow(), -1, false, false, {}};
    return instance;
}

// Where the four commands go: a command buffer of the device, reset now and
// then outside the timing so that it does not grow without bound, or a
// handle that no-op dispatcher entries swallow.
class CommandTarget {
public:
    explicit CommandTarget(bool real) : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
        if (!real) {
            auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
            d.vkCmdSetViewportWithCount = [](VkCommandBuffer, u32, const VkViewport*) {};
            d.vkCmdSetCullMode = [](VkCommandBuffer, VkCullModeFlags) {};
            d.vkCmdSetDepthTestEnable = [](VkCommandBuffer, VkBool32) {};
            d.vkCmdSetLineWidth = [](VkCommandBuffer, float) {};
            cmdbuf = vk::CommandBuffer{reinterpret_cast<VkCommandBuffer>(0x1000)};
            return;
        }
        const vk::Device device = BenchInstance().GetDevice();
        pool = device
                   .createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                       BenchInstance().GetGraphicsQueueFamilyIndex()})
                   .value;
        cmdbuf = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1})
                     .value.front();
        (void)cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    }
    ~CommandTarget() {
        if (pool) {
            (void)cmdbuf.end();
            BenchInstance().GetDevice().destroyCommandPool(pool);
        }
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    }
    CommandTarget(const CommandTarget&) = delete;
    CommandTarget& operator=(const CommandTarget&) = delete;

    [[nodiscard]] const vk::CommandBuffer& Handle() const noexcept {
        return cmdbuf;
    }

    void AfterIteration(benchmark::State& state, u32 i) {
        if (!pool || (i & 4095) != 4095) {
            return;
        }
        state.PauseTiming();
        (void)cmdbuf.end();
        (void)cmdbuf.reset();
        (void)cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        state.ResumeTiming();
    }

private:
    vk::DispatchLoaderDynamic saved;
    vk::CommandPool pool;
    vk::CommandBuffer cmdbuf;
};

// The four values of iteration i; each changes every iteration.
struct FourValues {
    std::array<vk::Viewport, 1> viewports;
    vk::CullModeFlagBits cull_mode;
    bool depth_test;
    f32 line_width;
};

[[nodiscard]] FourValues ValuesOf(u32 i) {
    const f32 size = static_cast<f32>(64 + (i & 1));
    return {{vk::Viewport{0, 0, size, size, 0, 1}},
            (i & 1) != 0 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eFront,
            (i & 1) != 0,
            size};
}

void BM_DynamicStateCommitFour(benchmark::State& state) {
    const Vulkan::Instance& instance = BenchInstance();
    CommandTarget target{state.range(0) != 0};
    // Not invalidated: only the four values that change are ever dirty.
    Vulkan::DynamicState dynamic;
    u32 i = 0;
    for (auto _ : state) {
        const FourValues values = ValuesOf(i);
        dynamic.SetViewports(values.viewports);
        dynamic.SetCullMode(values.cull_mode);
        dynamic.SetDepthTestEnabled(values.depth_test);
        dynamic.SetLineWidth(values.line_width);
        dynamic.Commit(instance, target.Handle());
        target.AfterIteration(state, i++);
    }
}
BENCHMARK(BM_DynamicStateCommitFour)->ArgName("real")->Arg(1)->Arg(0);

void BM_DirectFourCommands(benchmark::State& state) {
    CommandTarget target{state.range(0) != 0};
    const vk::CommandBuffer& cmdbuf = target.Handle();
    u32 i = 0;
    for (auto _ : state) {
        const FourValues values = ValuesOf(i);
        cmdbuf.setViewportWithCount(1, values.viewports.data());
        cmdbuf.setCullMode(values.cull_mode);
        cmdbuf.setDepthTestEnable(values.depth_test);
        cmdbuf.setLineWidth(values.line_width);
        benchmark::ClobberMemory();
        target.AfterIteration(state, i++);
    }
}
BENCHMARK(BM_DirectFourCommands)->ArgName("real")->Arg(1)->Arg(0);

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
