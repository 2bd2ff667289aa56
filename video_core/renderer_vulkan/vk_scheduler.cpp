#include "video_core/renderer_vulkan/vk_scheduler.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/assert.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

std::mutex Scheduler::submit_mutex;

namespace {

// The stage of each wait: the first waits before anything runs, the second
// (a swapchain image) only before colour output.
constexpr std::array<vk::PipelineStageFlags, 2> wait_stage_masks = {
    vk::PipelineStageFlagBits::eAllCommands,
    vk::PipelineStageFlagBits::eColorAttachmentOutput,
};

// The scheduler appends its own signal to the caller's.
constexpr u32 MaxCallerSignals = 3;

} // namespace

bool Scheduler::StopSubmissionsAndWaitIdle(vk::Device device, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Never released: the process ends next. A timed wait, because the
    // thread that ends the process may be the one that holds it.
    while (!submit_mutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The device wait has no time-out of its own, so it runs on a thread
    // that is left behind when the bound passes. Holding submit_mutex keeps
    // every queue externally synchronised, as the wait requires.
    struct IdleWait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    const auto wait = std::make_shared<IdleWait>();
    std::thread([device, wait] {
        (void)device.waitIdle();
        std::scoped_lock lock{wait->mutex};
        wait->done = true;
        wait->cv.notify_all();
    }).detach();
    std::unique_lock lock{wait->mutex};
    return wait->cv.wait_until(lock, deadline, [&wait] { return wait->done; });
}

Scheduler::Scheduler(const Instance& instance_)
    : instance{instance_}, master_semaphore{instance_}, command_pool{instance_, &master_semaphore} {
    AllocateWorkerCommandBuffers();
    priority_pending_ops_thread =
        std::jthread([this](std::stop_token stop) { PriorityPendingOpsThread(stop); });
}

Scheduler::~Scheduler() {
    // The thread finishes what it runs, or drops what it waits for, first.
    priority_pending_ops_thread.request_stop();
    {
        // Taken once after the request: a thread between its predicate and
        // its sleep still holds the mutex, so this notification reaches it.
        std::scoped_lock lock{priority_pending_ops_mutex};
    }
    priority_pending_ops_cv.notify_all();
    if (priority_pending_ops_thread.joinable()) {
        priority_pending_ops_thread.join();
    }
    priority_pending_ops.clear();
    pending_ops.clear();
}

void Scheduler::BeginRendering(const RenderState& new_state) {
    if (is_rendering) {
        if (std::memcmp(&render_state, &new_state, sizeof(RenderState)) == 0) {
            return;
        }
        EndRendering();
    }
    is_rendering = true;
    std::memcpy(&render_state, &new_state, sizeof(RenderState));

    std::array<vk::RenderingAttachmentInfo, 8> color_attachments{};
    for (u32 i = 0; i < render_state.num_color_attachments; ++i) {
        const RenderState::ColorAttachment& attachment = render_state.color_attachments[i];
        color_attachments[i] = vk::RenderingAttachmentInfo{
            attachment.image_view,
            attachment.image_layout,
            vk::ResolveModeFlagBits::eNone,
            {},
            vk::ImageLayout::eUndefined,
            attachment.clear != 0 ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad,
            vk::AttachmentStoreOp::eStore,
            attachment.clear_value,
        };
    }
    // One view serves both aspects; each has its own load and clear value.
    const auto depth_stencil_attachment = [&](bool clear, vk::ClearDepthStencilValue value) {
        return vk::RenderingAttachmentInfo{
            render_state.depth_stencil_view,
            render_state.depth_stencil_layout,
            vk::ResolveModeFlagBits::eNone,
            {},
            vk::ImageLayout::eUndefined,
            clear ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad,
            vk::AttachmentStoreOp::eStore,
            vk::ClearValue{value},
        };
    };
    const vk::ClearDepthStencilValue& clear_value = render_state.depth_stencil_clear.depthStencil;
    const vk::RenderingAttachmentInfo depth_attachment =
        depth_stencil_attachment(render_state.clear_depth, {clear_value.depth, 0});
    const vk::RenderingAttachmentInfo stencil_attachment =
        depth_stencil_attachment(render_state.clear_stencil, {0.0f, clear_value.stencil});
    const vk::RenderingInfo rendering_info{
        {},
        vk::Rect2D{{0, 0}, {render_state.width, render_state.height}},
        render_state.num_layers,
        0,
        render_state.num_color_attachments,
        color_attachments.data(),
        render_state.has_depth ? &depth_attachment : nullptr,
        render_state.has_stencil ? &stencil_attachment : nullptr,
    };
    current_cmdbuf.beginRendering(rendering_info);
}

void Scheduler::EndRendering() {
    if (!is_rendering) {
        return;
    }
    is_rendering = false;
    current_cmdbuf.endRendering();
}

void Scheduler::Flush(SubmitInfo& info) {
    SubmitExecution(info);
}

void Scheduler::Flush() {
    SubmitInfo info{};
    Flush(info);
}

void Scheduler::Wait(u64 tick) {
    if (tick >= CurrentTick()) {
        // The tick's work has not been submitted yet.
        Flush();
    }
    master_semaphore.Wait(tick);
}

void Scheduler::Finish() {
    const u64 presubmit_tick = CurrentTick();
    Flush();
    Wait(presubmit_tick);
}

void Scheduler::DeferOperation(Common::UniqueFunction<void> func) {
    std::scoped_lock lock{pending_ops_mutex};
    pending_ops.push_back({std::move(func), CurrentTick()});
}

void Scheduler::DeferPriorityOperation(Common::UniqueFunction<void> func) {
    {
        std::scoped_lock lock{priority_pending_ops_mutex};
        priority_pending_ops.push_back({std::move(func), CurrentTick()});
    }
    priority_pending_ops_cv.notify_one();
}

void Scheduler::PopPendingOperations() {
    // Taken out under the lock and run after it: a callback takes the texture
    // cache's main mutex, which a thread queueing an operation may hold.
    std::vector<Common::UniqueFunction<void>> due;
    {
        std::scoped_lock lock{pending_ops_mutex};
        // The device is asked only when the cached tick leaves the front waiting.
        if (!pending_ops.empty() && !master_semaphore.IsFree(pending_ops.front().gpu_tick)) {
            master_semaphore.Refresh();
        }
        // Queued in tick order, so the first unreached tick ends the pass; an
        // operation queued by one that runs carries the next tick and waits.
        while (!pending_ops.empty() && master_semaphore.IsFree(pending_ops.front().gpu_tick)) {
            due.push_back(std::move(pending_ops.front().callback));
            pending_ops.pop_front();
        }
    }
    for (Common::UniqueFunction<void>& callback : due) {
        callback();
    }
}

void Scheduler::AllocateWorkerCommandBuffers() {
    current_cmdbuf = command_pool.Commit();
    Check<"Failed to begin command buffer">(
        current_cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    dynamic_state.Invalidate();
}

void Scheduler::SubmitExecution(SubmitInfo& info) {
    SubmitLocked(info);
    {
        // The priority thread waits only for submitted ticks: this one may be
        // the tick its front operation carries.
        std::scoped_lock lock{priority_pending_ops_mutex};
        if (!priority_pending_ops.empty()) {
            priority_pending_ops_cv.notify_one();
        }
    }
    // After the submit lock: the operations may take locks that a thread
    // waiting to submit or present holds.
    PopPendingOperations();
}

void Scheduler::SubmitLocked(SubmitInfo& info) {
    std::scoped_lock lock{submit_mutex};
    const u64 signal_tick = master_semaphore.NextTick();

    if (submit_callback) {
        submit_callback(info);
    }
    // Past these counts the stage table and the signal array overrun.
    ASSERT_MSG(info.num_wait_semas <= wait_stage_masks.size(),
               "A submission carries at most {} waits, not {}", wait_stage_masks.size(),
               info.num_wait_semas);
    ASSERT_MSG(info.num_signal_semas <= MaxCallerSignals,
               "A submission carries at most {} signals of its caller, not {}", MaxCallerSignals,
               info.num_signal_semas);

    EndRendering();
    Check<"Failed to end command buffer">(current_cmdbuf.end());

    info.signal_semas[info.num_signal_semas] = master_semaphore.Handle();
    info.signal_ticks[info.num_signal_semas] = signal_tick;
    ++info.num_signal_semas;

    const vk::TimelineSemaphoreSubmitInfo timeline_si{
        info.num_wait_semas,
        info.wait_ticks.data(),
        info.num_signal_semas,
        info.signal_ticks.data(),
    };
    const vk::SubmitInfo submit_info{
        info.num_wait_semas,   info.wait_semas.data(),   wait_stage_masks.data(), 1,
        &current_cmdbuf,       info.num_signal_semas,    info.signal_semas.data(),
        &timeline_si,
    };
    const vk::Result result = instance.GetGraphicsQueue().submit(1, &submit_info, info.fence);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    // The tick was taken: a submission that did not happen would leave every
    // waiter for it hanging.
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to submit command buffer: {}",
               ResultName(result));

    master_semaphore.Refresh();
    AllocateWorkerCommandBuffers();
}

void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("lumoPS4:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        Common::UniqueFunction<void> callback;
        u64 tick = 0;
        {
            std::unique_lock lock{priority_pending_ops_mutex};
            // A tick not yet submitted may never be: an operation queued after
            // the owner's last submission would hold destruction for ever.
            priority_pending_ops_cv.wait(lock, [&] {
                return stop.stop_requested() ||
                       (!priority_pending_ops.empty() &&
                        priority_pending_ops.front().gpu_tick < master_semaphore.CurrentTick());
            });
            if (stop.stop_requested()) {
                return;
            }
            callback = std::move(priority_pending_ops.front().callback);
            tick = priority_pending_ops.front().gpu_tick;
            priority_pending_ops.pop_front();
        }
        master_semaphore.Wait(tick);
        if (stop.stop_requested()) {
            return;
        }
        callback();
    }
}

} // namespace Vulkan
