#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

class Instance;

// Waits and signals of one submission, value-initialised by the caller. At
// most two waits (the stage table has two entries) and three signals (the
// scheduler appends its own).
struct SubmitInfo {
    std::array<vk::Semaphore, 4> wait_semas;
    std::array<u64, 4> wait_ticks;
    std::array<vk::Semaphore, 4> signal_semas;
    std::array<u64, 4> signal_ticks;
    vk::Fence fence;
    u32 num_wait_semas;
    u32 num_signal_semas;
};

// The attachments of one dynamic-rendering pass. Compared byte for byte, so
// always value-initialised before it is filled.
struct RenderState {
    struct ColorAttachment {
        vk::ImageView image_view;
        vk::ImageLayout image_layout;
        vk::ClearValue clear_value;
        u32 clear;
    };
    std::array<ColorAttachment, 8> color_attachments;
    vk::ImageView depth_stencil_view;
    vk::ImageLayout depth_stencil_layout;
    vk::ClearValue depth_stencil_clear;
    bool has_depth;
    bool clear_depth;
    bool has_stencil;
    bool clear_stencil;
    u16 width;
    u16 height;
    u16 num_layers;
    u16 num_color_attachments;
};

// The one place where GPU work is recorded and submitted: an always-open
// primary command buffer, submitted on the graphics queue and counted in
// ticks of the master semaphore. Recording and submitting belong to the one
// thread that owns the scheduler; DeferPriorityOperation and the tick reads
// may come from any thread. The owner calls Finish before destroying it; a
// priority operation whose tick was never submitted is then dropped unrun.
class Scheduler {
public:
    explicit Scheduler(const Instance& instance);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Serialises every queue submission and present of the process.
    static std::mutex submit_mutex;

    // For a process that is about to end: takes submit_mutex for good, so
    // that nothing new reaches a queue, and waits until the device has
    // finished what it was given, so that no driver thread still runs that
    // work (the software driver compiles on its own threads) while the
    // process takes its libraries down. Gives up after `bound`; true when the
    // device was idle in time.
    static bool StopSubmissionsAndWaitIdle(vk::Device device, std::chrono::milliseconds bound);

    [[nodiscard]] vk::CommandBuffer CommandBuffer() const noexcept {
        return current_cmdbuf;
    }
    [[nodiscard]] u64 CurrentTick() const noexcept {
        return master_semaphore.CurrentTick();
    }
    [[nodiscard]] const std::atomic<u64>& CurrentTickCounter() const noexcept {
        return master_semaphore.CurrentTickCounter();
    }
    [[nodiscard]] bool IsFree(u64 tick) const noexcept {
        return master_semaphore.IsFree(tick);
    }
    [[nodiscard]] Semaphore* GetMasterSemaphore() noexcept {
        return &master_semaphore;
    }
    [[nodiscard]] DynamicState& GetDynamicState() noexcept {
        return dynamic_state;
    }
    [[nodiscard]] bool IsRendering() const noexcept {
        return is_rendering;
    }

    // Runs inside every submission before the command buffer is closed.
    void SetSubmitCallback(Common::UniqueFunction<void, SubmitInfo&> callback) {
        submit_callback = std::move(callback);
    }

    void BeginRendering(const RenderState& state);
    void EndRendering();

    // Submits the open command buffer; `info` gains the master semaphore.
    void Flush(SubmitInfo& info);
    void Flush();

    // Returns once the GPU has reached `tick`, flushing first when the tick
    // is not submitted yet.
    void Wait(u64 tick);

    // Returns once the GPU has finished everything recorded so far.
    void Finish();

    // Runs on the submitting thread once the GPU has passed the current tick.
    void DeferOperation(Common::UniqueFunction<void> func);

    // Runs on the scheduler's own thread once the GPU has passed the current tick.
    void DeferPriorityOperation(Common::UniqueFunction<void> func);

    // Runs the deferred operations whose tick the GPU has reached.
    void PopPendingOperations();

private:
    struct PendingOp {
        Common::UniqueFunction<void> callback;
        u64 gpu_tick;
    };

    void AllocateWorkerCommandBuffers();
    void SubmitExecution(SubmitInfo& info);
    // The submission itself, under `submit_mutex`.
    void SubmitLocked(SubmitInfo& info);
    void PriorityPendingOpsThread(std::stop_token stop);

    const Instance& instance;
    Semaphore master_semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state;
    Common::UniqueFunction<void, SubmitInfo&> submit_callback;
    vk::CommandBuffer current_cmdbuf;
    std::deque<PendingOp> pending_ops;
    std::mutex pending_ops_mutex;
    std::deque<PendingOp> priority_pending_ops;
    std::mutex priority_pending_ops_mutex;
    // A plain condition variable with the stop request in its predicate:
    // waiting with a stop token registers a stop callback whose removal
    // can lose its wake-up under this toolchain's libstdc++ (its atomic wait
    // checks the value and then sleeps on a condition variable that the
    // notifier signals without the lock), which hung destruction.
    std::condition_variable priority_pending_ops_cv;
    RenderState render_state{};
    bool is_rendering = false;
    // Last, so that it stops and joins before anything it uses goes.
    std::jthread priority_pending_ops_thread;
};

} // namespace Vulkan
