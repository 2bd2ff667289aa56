#include "video_core/amdgpu/liverpool.h"

#include <algorithm>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/pm4_dump.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderdoc.h"

namespace AmdGpu {

std::array<u8, 0xC000> Liverpool::ConstantEngine::constants_heap{};

namespace {

std::atomic<u64> serial{0};

bool CopyGpuBuffers() {
    static const bool enabled = EmulatorSettingsImpl::IsCopyGpuBuffers();
    return enabled;
}

} // namespace

void Liverpool::Task::promise_type::unhandled_exception() {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    UNREACHABLE_MSG("Unhandled exception: {}", what);
}

Liverpool::Liverpool() : Liverpool(WithoutThread{}) {
    process_thread = std::jthread{[this](std::stop_token stoken) { Process(stoken); }};
}

Liverpool::Liverpool(WithoutThread) {
    asc_queues.Reserve(2048);
    if (Common::Host::IsNeoMode()) {
        occlusion_slot_count = 16;
    }
    host_markers = EmulatorSettingsImpl::IsVkHostMarkersEnabled();
}

Liverpool::~Liverpool() {
    if (process_thread.joinable()) {
        process_thread.request_stop();
        {
            std::scoped_lock lock{submit_mutex};
            submit_cv.notify_all();
        }
        process_thread.join();
    }
    // Queued host commands are dropped unrun; task frames still queued stay,
    // but their watches must not wake a thread that is gone.
    {
        std::scoped_lock lock{watch_mutex};
        DisarmAllWaitWatches();
    }
    std::scoped_lock lock{submit_mutex};
    command_queue = {};
}

void Liverpool::QueueTask(u32 queue_index, Task task) {
    GpuQueue& queue = mapped_queues[queue_index];
    {
        std::scoped_lock lock{queue.access};
        queue.submits.push(task.handle);
    }
    AddPendingSubmit(queue_index);
}

void Liverpool::AddPendingSubmit(u32 queue_index) {
    std::scoped_lock lock{submit_mutex};
    active_queue_count = std::max(active_queue_count.load(), queue_index + 1);
    ++pending_submits;
    ++cp_events;
    submit_cv.notify_all();
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    const u64 n = serial++;
    LOG_INFO(Lib_GnmDriver, "SubmitGfx #{}: dcb {:#x} ({} dwords), ccb {:#x} ({} dwords)", n,
             reinterpret_cast<uintptr_t>(dcb.data()), dcb.size(),
             reinterpret_cast<uintptr_t>(ccb.data()), ccb.size());
    if (n < 6) {
        const std::string path = fmt::format("{}/pm4-submit-{:03}.bin", Common::Host::DataDir(), n);
        WriteDwords(path, dcb.first(std::min(dcb.size(), MaxDumpDwords)));
    }
    if (!CopyGpuBuffers()) {
        QueueTask(GfxQueueId, ProcessGraphics(dcb, ccb));
        return;
    }
    GpuQueue& queue = mapped_queues[GfxQueueId];
    {
        // Copied and queued in one hold of `access`: a rewind of the copy
        // buffers never sees a copy without the task that reads it.
        std::scoped_lock lock{queue.access};
        const auto [dcb_copy, ccb_copy] = CopyCmdBuffersLocked(dcb, ccb);
        queue.submits.push(ProcessGraphics(dcb_copy, ccb_copy).handle);
    }
    AddPendingSubmit(GfxQueueId);
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    if (std::optional<Task> task = AscTask(vqid, acb)) {
        QueueTask(vqid, *task);
    }
}

std::optional<Liverpool::Task> Liverpool::AscTask(u32 vqid, std::span<const u32> acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= NumComputeQueues, "Invalid virtual ASC queue index");
    u64 generation = 0;
    {
        std::scoped_lock lock{asc_queues_mutex};
        const Common::SlotId slot{vqid - 1};
        if (!asc_queues.Contains(slot)) {
            LOG_ERROR(Render, "compute queue {} is not mapped: its submission is dropped", vqid);
            return std::nullopt;
        }
        generation = asc_queues[slot].generation;
    }
    return ProcessCompute<false>(acb, vqid - 1, generation);
}

bool Liverpool::RunGfxDirect(std::span<const u32> dcb, std::span<const u32> ccb, u32 resumes) {
    return RunDirect(ProcessGraphics(dcb, ccb), resumes);
}

bool Liverpool::RunAscDirect(u32 vqid, std::span<const u32> acb, u32 resumes) {
    std::optional<Task> task = AscTask(vqid, acb);
    return !task || RunDirect(*task, resumes);
}

bool Liverpool::RunDirect(Task task, u32 resumes) {
    // Destroyed however the run ends, a fatal path that unwinds included.
    struct Destroy {
        Task::Handle handle;
        ~Destroy() {
            handle.destroy();
        }
    } const destroy{task.handle};
    for (u32 i = 0; i < resumes && !task.handle.done(); ++i) {
        task.handle.resume();
    }
    return task.handle.done();
}

AscQueueInfo* Liverpool::FindAscQueue(u32 vqid, u64 generation) {
    const Common::SlotId slot{vqid};
    if (!asc_queues.Contains(slot) || asc_queues[slot].generation != generation) {
        return nullptr;
    }
    if (const auto hook = asc_record_hook.load(std::memory_order_relaxed)) [[unlikely]] {
        hook();
    }
    return &asc_queues[slot];
}

void Liverpool::SubmitDone() noexcept {
    {
        std::scoped_lock lock{mapped_queues[GfxQueueId].access};
        copy_rewind_pending = true;
        RewindCopyBuffersIfUnused();
    }
    std::scoped_lock lock{submit_mutex};
    frame_done = true;
    submit_cv.notify_one();
}

void Liverpool::RewindCopyBuffersIfUnused() {
    GpuQueue& queue = mapped_queues[GfxQueueId];
    if (!copy_rewind_pending || !queue.submits.empty()) {
        return;
    }
    queue.ccb_copy_offset = 0;
    queue.dcb_copy_offset = 0;
    copy_rewind_pending = false;
}

void Liverpool::ReserveCopyBufferSpace() {
    GpuQueue& queue = mapped_queues[GfxQueueId];
    std::scoped_lock lock{queue.access};
    queue.ccb_copy_buffer.reserve(CopyBufferDwords);
    queue.dcb_copy_buffer.reserve(CopyBufferDwords);
}

std::pair<std::span<const u32>, std::span<const u32>> Liverpool::CopyCmdBuffers(
    std::span<const u32> dcb, std::span<const u32> ccb) {
    std::scoped_lock lock{mapped_queues[GfxQueueId].access};
    return CopyCmdBuffersLocked(dcb, ccb);
}

std::pair<std::span<const u32>, std::span<const u32>> Liverpool::CopyCmdBuffersLocked(
    std::span<const u32> dcb, std::span<const u32> ccb) {
    GpuQueue& queue = mapped_queues[GfxQueueId];
    ASSERT_MSG(queue.dcb_copy_buffer.capacity() >= queue.dcb_copy_offset + dcb.size(),
               "dcb copy buffer out of reserved space");
    ASSERT_MSG(queue.ccb_copy_buffer.capacity() >= queue.ccb_copy_offset + ccb.size(),
               "ccb copy buffer out of reserved space");
    // Within the reserved capacity resize never moves the earlier copies.
    const auto copy = [](std::vector<u32>& buffer, std::atomic<u32>& offset,
                         std::span<const u32> words) -> std::span<const u32> {
        if (words.empty()) {
            return words;
        }
        const u32 at = offset;
        buffer.resize(at + words.size());
        std::ranges::copy(words, buffer.begin() + at);
        offset = at + static_cast<u32>(words.size());
        return std::span<const u32>{buffer}.subspan(at, words.size());
    };
    const auto dcb_copy = copy(queue.dcb_copy_buffer, queue.dcb_copy_offset, dcb);
    const auto ccb_copy = copy(queue.ccb_copy_buffer, queue.ccb_copy_offset, ccb);
    return {dcb_copy, ccb_copy};
}

void Liverpool::PostCommand(Common::UniqueFunction<void>&& command) {
    std::scoped_lock lock{submit_mutex};
    command_queue.push(std::move(command));
    ++pending_commands;
    ++cp_events;
    submit_cv.notify_all();
}

void Liverpool::PostCommandAndWait(Common::UniqueFunction<void>&& command) {
    // One per calling thread, which waits for one command at a time: making a
    // condition variable costs kernel objects, too much for every readback.
    struct Completion {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    thread_local Completion completion;
    completion.done = false;
    Completion* const waiter = &completion;
    PostCommand([&command, waiter] {
        command();
        std::scoped_lock lock{waiter->mutex};
        waiter->done = true;
        waiter->cv.notify_one();
    });
    std::unique_lock lock{waiter->mutex};
    waiter->cv.wait(lock, [waiter] { return waiter->done; });
}

void Liverpool::RunQueuedCommands() {
    while (pending_commands != 0) {
        Common::UniqueFunction<void> command;
        {
            std::scoped_lock lock{submit_mutex};
            command = std::move(command_queue.front());
            command_queue.pop();
            --pending_commands;
        }
        command();
    }
}

void Liverpool::WaitForCpEvent(u64 seen) {
    const std::stop_token stop = process_thread.get_stop_token();
    std::unique_lock lock{submit_mutex};
    submit_cv.wait(lock, [&] {
        return cp_events != seen || stop.stop_requested() || pending_commands != 0;
    });
}

void Liverpool::WaitForCpEventFor(u64 seen, std::chrono::microseconds timeout) {
    const std::stop_token stop = process_thread.get_stop_token();
    std::unique_lock lock{submit_mutex};
    submit_cv.wait_for(lock, timeout, [&] {
        return cp_events != seen || stop.stop_requested() || pending_commands != 0;
    });
}

Liverpool::PacketWait::PacketWait(Liverpool& cp_, u64 address)
    : cp{cp_}, kind{WaitKind::Memory}, state{Watch::Off} {
    watch.address = address;
    watch.wake = [](void* context) { static_cast<Liverpool*>(context)->NotifyCpEvent(); };
    watch.context = &cp;
}

Liverpool::PacketWait::~PacketWait() {
    // Also after it fired or could not be armed again: it is still listed.
    if (state != Watch::Off) {
        cp.DisarmWaitWatch(watch);
    }
}

Liverpool::WaitKind Liverpool::PacketWait::TurnKind() noexcept {
    switch (state) {
    case Watch::Unwatchable:
    case Watch::Due:
        return kind;
    case Watch::Off:
        // Armed when the task resumes, before it tests again: a write after
        // that test then cannot go unseen. This turn was still a poll's.
        state = Watch::Due;
        return kind;
    case Watch::Armed:
        if (watch.armed.load(std::memory_order_acquire)) {
            return WaitKind::Watched;
        }
        // A write fired it, which lands only when the writer retries: test
        // again at once, spinning, and arm anew only after a poll's sleep, so
        // that the retry finds the page open.
        state = Watch::Fired;
        fired_at_sleeps = cp.poll_sleeps;
        return WaitKind::None;
    case Watch::Fired:
        if (cp.poll_sleeps != fired_at_sleeps) {
            state = Watch::Due;
        }
        return kind;
    }
    return kind;
}

void Liverpool::PacketWait::ArmBeforeTheTest() noexcept {
    state = cp.ArmWaitWatch(watch) ? Watch::Armed : Watch::Unwatchable;
}

bool Liverpool::ArmWaitWatch(VideoCore::WaitWatch& watch) {
    std::scoped_lock lock{watch_mutex};
    VideoCore::RasterizerInterface* const watcher = rasterizer;
    if (watcher == nullptr || !watcher->ArmWaitWatch(watch)) {
        return false;
    }
    // A watch that fired is still listed: armed again, it stays once.
    const auto it = std::ranges::find(armed_watches, &watch, &ArmedWatch::watch);
    if (it == armed_watches.end()) {
        armed_watches.push_back({&watch, watcher});
    } else {
        it->watcher = watcher;
    }
    return true;
}

void Liverpool::DisarmWaitWatch(VideoCore::WaitWatch& watch) {
    std::scoped_lock lock{watch_mutex};
    const auto it = std::ranges::find(armed_watches, &watch, &ArmedWatch::watch);
    if (it != armed_watches.end()) {
        it->watcher->DisarmWaitWatch(watch);
        armed_watches.erase(it);
    }
}

void Liverpool::DisarmAllWaitWatches() {
    for (const ArmedWatch& armed : armed_watches) {
        armed.watcher->DisarmWaitWatch(*armed.watch);
    }
    armed_watches.clear();
}

void Liverpool::BackOff(IdleTurns& idle) {
    // A wait often ends within microseconds (another queue, a host thread
    // answering), and a sleep costs more than that.
    static constexpr auto SpinTime = std::chrono::microseconds(20);
    // Memory is polled after each such sleep, which bounds the wake-up after a
    // CPU write. Each sleep and wake costs 20-25 us of CPU under Wine (measured
    // on the build machine), so this one, about 0.55 ms with the host's slack,
    // keeps a waiting thread below 0.05 CPU seconds per second.
    static constexpr auto PollSleep = std::chrono::microseconds(450);
    // Watched memory wakes the thread with its write's fault; this poll only
    // catches a write that raised none, and each one costs a sleep and wake.
    static constexpr auto WatchedPollSleep = std::chrono::microseconds(8000);
    const u32 hooked_interval = poll_interval_us_hook.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (!idle.backing_off) {
        idle.backing_off = true;
        idle.since = now;
    }
    if (now - idle.since < SpinTime) {
        __builtin_ia32_pause();
    } else if (idle.kind == WaitKind::Memory) {
        Common::ShortSleep(hooked_interval != 0 ? std::chrono::microseconds(hooked_interval)
                                                : PollSleep);
        ++poll_sleeps;
    } else if (idle.kind == WaitKind::Watched) {
        WaitForCpEventFor(idle.seen_events, hooked_interval != 0
                                                ? std::chrono::microseconds(hooked_interval)
                                                : WatchedPollSleep);
    } else {
        WaitForCpEvent(idle.seen_events);
    }
    // The next round tests every wait again.
    idle.turns = 0;
    idle.kind = WaitKind::None;
}

void Liverpool::NotifyCpEvent() {
    std::scoped_lock lock{submit_mutex};
    ++cp_events;
    submit_cv.notify_all();
}

void Liverpool::SetRasterizer(VideoCore::RasterizerInterface* rasterizer_) {
    if (EmulatorSettingsImpl::IsNullGpu()) {
        return;
    }
    // The watches came from the rasterizer that goes: the waits poll until
    // they arm again.
    std::scoped_lock watch_lock{watch_mutex};
    DisarmAllWaitWatches();
    // Taken only now: a firing watch holds the page manager's lock while it
    // notifies under this one.
    std::scoped_lock lock{submit_mutex};
    rasterizer = rasterizer_;
}

void Liverpool::Process(std::stop_token stoken) {
    Common::SetCurrentThreadName("lumoPS4:GpuCommandProcessor");
    cp_thread_id = Common::GetCurrentThreadNativeId();
    while (!stoken.stop_requested()) {
        {
            std::unique_lock lock{submit_mutex};
            submit_cv.wait(lock, [this, &stoken] {
                return pending_submits != 0 || pending_commands != 0 || frame_done ||
                       stoken.stop_requested();
            });
        }
        if (stoken.stop_requested()) {
            return;
        }
        VideoCore::StartCapture();

        current_queue = -1;
        IdleTurns idle{};
        // A task may still wait when the stop comes; its frame stays queued.
        while ((pending_submits != 0 || pending_commands != 0) && !stoken.stop_requested()) {
            if (pending_commands != 0) {
                RunQueuedCommands();
                idle = {};
            }
            if (idle.turns == 0) {
                idle.seen_events = cp_events.load();
            }
            current_queue = static_cast<s32>((current_queue + 1) % active_queue_count);
            GpuQueue& queue = mapped_queues[current_queue];
            Task::Handle task;
            {
                std::scoped_lock lock{queue.access};
                if (!queue.submits.empty()) {
                    task = queue.submits.front();
                }
            }
            if (task) {
                idle_turn = WaitKind::None;
                task.resume();
                if (!task.done() && idle_turn == WaitKind::None) {
                    idle = {};
                    continue; // waits; resumed again at the queue's next turn
                }
            }
            if (!task || !task.done()) {
                // Nothing to run, or only a wait tested again.
                if (task) {
                    idle.kind = std::max(idle.kind, idle_turn);
                }
                if (++idle.turns >= active_queue_count) {
                    BackOff(idle);
                }
                continue;
            }
            idle = {};
            task.destroy();
            {
                std::scoped_lock lock{queue.access};
                queue.submits.pop();
                if (current_queue == GfxQueueId) {
                    RewindCopyBuffersIfUnused();
                }
            }
            // Only this thread waits on `submit_cv`: nothing to wake.
            --pending_submits;
        }

        if (frame_done) {
            VideoCore::EndCapture();
            if (rasterizer) {
                rasterizer->OnSubmit();
                rasterizer->Flush();
            }
            frame_done = false;
        }
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            Platform::InterruptId::GpuIdle);
    }
}

} // namespace AmdGpu
