#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

// The display port's flip labels, as the graphics interpreter waits on them.
// The VideoOut port implements it and registers itself in `vo_port` when the
// guest opens it; the interface keeps the GPU model below the guest library.
// The port's driver calls Liverpool::NotifyCpEvent after it writes a label.
class VoLabelPort {
public:
    // True when `address` is one of the port's 16 label words.
    [[nodiscard]] virtual bool HoldsLabel(u64 address) const = 0;

protected:
    ~VoLabelPort() = default;
};

// A mapped compute ring, as the Gnm driver's queue mapping describes it.
struct AscQueueInfo {
    static constexpr u32 ScratchDwords = 1024;

    u64 map_addr = 0;          // guest base of the ring
    u32* read_addr = nullptr;  // the guest's read-pointer word
    u32 ring_size_dw = 0;
    u32 pipe_id = 0;
    // A packet that wraps around the ring's end is gathered here.
    std::array<u32, ScratchDwords> tmp_packet{};
    u32 tmp_dwords = 0;
    // Which mapping of its slot this is: work submitted to an earlier one,
    // since unmapped, is dropped.
    u64 generation = 0;
};

// The last headers one graphics task read, for the dump before a fatal error.
// Fixed size: recording a header allocates nothing.
class Pm4Ring {
public:
    // Headers a dump shows.
    static constexpr u32 NumEntries = 40;
    // Headers kept: a power of two, so that a header's slot is the low bits
    // of the count, with no wrap test per packet.
    static constexpr u32 NumSlots = 64;
    static_assert(NumSlots >= NumEntries && (NumSlots & (NumSlots - 1)) == 0);

    // Where the next header goes. A packet loop holds it in a local, which
    // stays in a register, and stores it back before it dumps or returns:
    // members would be reloaded after every call the loop makes.
    struct Position {
        u64 count = 0;
    };

    void Reset(std::span<const u32> buffer);
    [[nodiscard]] Position GetPosition() const {
        return {count};
    }
    void SetPosition(Position position) {
        count = position.count;
    }
    // The dword offset of `at` (inside the buffer) from the buffer start.
    [[nodiscard]] u32 OffsetOf(const u32* at) const {
        return static_cast<u32>(at - base);
    }
    // Records `header`, read at `at` (inside the buffer): two stores; the
    // offset is worked out only for a dump.
    void Record(Position& position, u32 header, const u32* at) {
        const u64 slot = position.count % NumSlots;
        packets[slot] = at;
        headers[slot] = header;
        ++position.count;
    }
    // Records the header at `at` (inside the buffer).
    void Record(const u32* at) {
        Position position = GetPosition();
        Record(position, *at, at);
        SetPosition(position);
    }
    // Logs `msg`, the dwords around `at` and the headers, and writes the whole
    // buffer to "{data}/pm4-failing-buffer-{address:x}.bin".
    void Dump(const char* msg, const u32* at) const;

private:
    const u32* base = nullptr;
    u32 size = 0;
    u64 count = 0;
    // Where each header was read, and the header.
    std::array<const u32*, NumSlots> packets{};
    std::array<u32, NumSlots> headers{};
};

// The emulated command processor: the register file, the graphics queue and
// the 56 compute queues, the host commands other threads post, and the one
// thread that interprets the guest's command buffers as coroutine tasks.
// Guest threads submit and return at once. One per process, never destroyed
// in a run.
class Liverpool {
public:
    static constexpr u32 NumGfxQueues = 1;
    static constexpr u32 NumComputePipes = 7;
    static constexpr u32 NumQueuesPerPipe = 8;
    static constexpr u32 NumComputeQueues = NumComputePipes * NumQueuesPerPipe;
    static constexpr u32 NumTotalQueues = NumGfxQueues + NumComputeQueues;
    static constexpr u32 GfxQueueId = 0;
    static constexpr u32 CopyBufferDwords = 0x80000; // 2 MiB each
    static constexpr size_t MaxDumpDwords = 0x100000; // 4 MiB

    // An interpreter task: suspended when created and when finished, so that
    // the thread alone resumes it and destroys its frame.
    struct Task {
        struct promise_type {
            Task get_return_object() noexcept {
                return Task{Handle::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept {
                return {};
            }
            std::suspend_always final_suspend() noexcept {
                return {};
            }
            void return_void() noexcept {}
            // Fatal: logs the exception's text and ends the process.
            [[noreturn]] void unhandled_exception();
        };
        using Handle = std::coroutine_handle<promise_type>;

        Handle handle;
    };

    struct GpuQueue {
        std::mutex access;
        // Copy buffers: graphics queue only.
        std::atomic<u32> dcb_copy_offset{0};
        std::atomic<u32> ccb_copy_offset{0};
        std::vector<u32> dcb_copy_buffer;
        std::vector<u32> ccb_copy_buffer;
        std::queue<Task::Handle> submits;
        ComputeProgram compute_state{};
    };

    // Three counters of the constant engine, reset by every graphics task.
    struct ConstantEngine {
        u32 ce_compare_count = 0;
        u32 ce_count = 0;
        u32 de_count = 0;
        // The constant RAM, one for the process.
        static std::array<u8, 0xC000> constants_heap;
    };

    Liverpool();
    // Without the command-processor thread, for a tool that runs the
    // interpreters on its own thread through the Run*Direct calls (the fuzz
    // target); nothing else drives it.
    struct WithoutThread {};
    explicit Liverpool(WithoutThread);
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    // Queues a draw command buffer and its optional constant buffer.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    // Queues compute packets on queue `vqid` (1-56), for the ring mapped
    // there now; nothing (logged) when none is.
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    // A submission run to its end on the calling thread, resumed at most
    // `resumes` times, so that a wait that never ends stops there; true when it
    // ended. For a Liverpool made WithoutThread.
    bool RunGfxDirect(std::span<const u32> dcb, std::span<const u32> ccb, u32 resumes);
    bool RunAscDirect(u32 vqid, std::span<const u32> acb, u32 resumes);
    // Ends a guest frame's submissions.
    void SubmitDone() noexcept;
    // Queues a task on queue `queue_index` and wakes the thread; the path of
    // every submission (tests queue small tasks of their own through it).
    void QueueTask(u32 queue_index, Task task);

    void ReserveCopyBufferSpace();
    std::pair<std::span<const u32>, std::span<const u32>> CopyCmdBuffers(
        std::span<const u32> dcb, std::span<const u32> ccb);

    // Runs `func` on the command-processor thread; with `wait_done` returns
    // only after it ran (never call that from the thread itself).
    template <bool wait_done = false, typename Func>
    void SendCommand(Func&& func) {
        if constexpr (wait_done) {
            PostCommandAndWait([&func] { func(); });
        } else {
            PostCommand(std::forward<Func>(func));
        }
    }
    // Runs the queued host commands, in order, on the calling (the command
    // processor's) thread. Checked often (the graphics loop, once per batch of
    // packets), so the empty case is one relaxed load here: the commands
    // themselves are taken under `submit_mutex`, which orders them.
    void ProcessCommands() {
        if (pending_commands.load(std::memory_order_relaxed) != 0) [[unlikely]] {
            RunQueuedCommands();
        }
    }

    // Sleeps the command-processor thread until the event count is no longer
    // `seen` (a submission, a host command or NotifyCpEvent came), a host
    // command is pending or the thread is asked to stop. `seen` is read before
    // the waits were tested, so a change made meanwhile is not lost.
    void WaitForCpEvent(u64 seen);
    // Wakes a thread that sleeps because every task waits: for the state a
    // wait reads that another thread changed (a display-buffer label).
    void NotifyCpEvent();

    // Registers the rasterizer, unless ORVAND_NULL_GPU is on.
    void SetRasterizer(VideoCore::RasterizerInterface* rasterizer_);

    [[nodiscard]] u32 ActiveQueueCount() const noexcept {
        return active_queue_count.load();
    }
    [[nodiscard]] u32 PendingSubmits() const noexcept {
        return pending_submits.load();
    }
    [[nodiscard]] u32 CommandProcessorThreadId() const noexcept {
        return cp_thread_id.load();
    }

    // The compute-shader registers of the queue being executed (the graphics
    // queue's outside a task). Command-processor thread only.
    [[nodiscard]] const ComputeProgram& ExecutingComputeProgram() const {
        return mapped_queues[current_queue < 0 ? GfxQueueId : static_cast<u32>(current_queue)]
            .compute_state;
    }

    // Diagnostics.
    // Counts the draw and logs it when OGPU_TRACE_DRAWS names it. Inline: it
    // runs on every draw, and almost never logs.
    [[gnu::always_inline]] static void TraceDraw(const Regs& regs, const char* name, u32 count) {
        // Only the command-processor thread draws: no locked increment needed.
        // Counted from the range's first draw, so that one comparison tests it.
        const u64 from_first = draws_from_trace_first.load(std::memory_order_relaxed);
        draws_from_trace_first.store(from_first + 1, std::memory_order_relaxed);
        // Plain words, not a guarded static: until the range is read, it holds
        // every draw, and the first draw reads it.
        if (from_first < trace_count.load(std::memory_order_relaxed)) [[unlikely]] {
            TraceDrawInRange(regs, name, count, from_first);
        }
    }
    // The span past a packet of `dwords`, or an empty one (logged) when the
    // packet runs past its end. Inline: it runs once per packet.
    static std::span<const u32> NextPacket(std::span<const u32> span, size_t dwords) {
        if (span.size() < dwords) [[unlikely]] {
            return PacketPastTheEnd(span, dwords);
        }
        return span.subspan(dwords);
    }

    Regs regs{};
    std::array<u32, NumColorBuffers + 1> render_target_extents{};
    // The compute rings by vqid - 1. The Gnm driver maps and unmaps them on
    // guest threads and the command-processor thread reads them: each holds
    // `asc_queues_mutex` while it touches the list or a record in it, and
    // takes no other lock under it.
    Common::SlotVector<AscQueueInfo> asc_queues{};
    std::mutex asc_queues_mutex;
    // Test hook: runs on the command-processor thread while it holds a ring's
    // record.
    static inline std::atomic<void (*)()> asc_record_hook{nullptr};
    // Test hook: when not zero, the microseconds between two polls of a
    // memory wait, watched or not.
    static inline std::atomic<u32> poll_interval_us_hook{0};
    std::array<GpuQueue, NumTotalQueues> mapped_queues{};
    u64 indirect_args_address = 0;
    u32 occlusion_slot_count = 8;
    u64 occlusion_counter = 0;
    ConstantEngine cblock{};
    VideoCore::RasterizerInterface* rasterizer = nullptr;
    // Set by the VideoOut driver while the guest has the port open.
    std::atomic<VoLabelPort*> vo_port{nullptr};
    bool host_markers = false;

private:
    // What a packet that still waits waits on, for the thread's back-off.
    enum class WaitKind : u8 {
        None,    // the turn did more than test a wait again
        Event,   // changed only by this thread's packets or with a counted event
        Watched, // guest memory on a watched page: a write there is an event
        Memory,  // guest memory, which a CPU thread writes without an event: polled
    };
    // Awaited by a packet each time its wait's test fails, which ends the
    // task's turn. From the second time on the turn did nothing but test again:
    // the thread backs off once every queue's turn was such a one.
    class PacketWait {
    public:
        PacketWait(Liverpool& cp_, WaitKind kind_) : cp{cp_}, kind{kind_} {}
        // A wait on the guest memory at `address`: once it has waited a turn,
        // its page is watched where the rasterizer can, so that a write there
        // wakes the thread; polled otherwise.
        PacketWait(Liverpool& cp_, u64 address);
        ~PacketWait();
        PacketWait(const PacketWait&) = delete;
        PacketWait& operator=(const PacketWait&) = delete;
        bool await_ready() const noexcept {
            return false;
        }
        void await_suspend(std::coroutine_handle<>) noexcept {
            if (tested) {
                cp.idle_turn = std::max(cp.idle_turn, TurnKind());
            }
            tested = true;
        }
        void await_resume() noexcept {
            if (state == Watch::Due) {
                ArmBeforeTheTest();
            }
        }

    private:
        enum class Watch : u8 {
            Off,         // not armed yet
            Due,         // armed before the next test
            Armed,       // armed, unless a write fired it since
            Fired,       // fired: polled until the thread has slept once
            Unwatchable, // the rasterizer cannot watch the page: polled
        };
        // What this turn waited on; makes the watch due when it is.
        WaitKind TurnKind() noexcept;
        void ArmBeforeTheTest() noexcept;

        Liverpool& cp;
        WaitKind kind;
        bool tested = false;
        Watch state = Watch::Unwatchable;
        u64 fired_at_sleeps = 0; // poll_sleeps when the firing was seen
        VideoCore::WaitWatch watch{};
    };
    // The thread loop's count of turns since the last one that did work.
    struct IdleTurns {
        u32 turns = 0;
        WaitKind kind = WaitKind::None; // the most demanding wait among them
        u64 seen_events = 0;            // cp_events before the first of them
        bool backing_off = false;
        std::chrono::steady_clock::time_point since{};
    };
    // Called once every queue had an idle turn: spins briefly, then sleeps
    // until an event, or for a short bounded time while a wait polls memory.
    void BackOff(IdleTurns& idle);
    // WaitForCpEvent for at most `timeout`.
    void WaitForCpEventFor(u64 seen, std::chrono::microseconds timeout);
    // The watches of the waiting packets, through the rasterizer that armed
    // each; all come off when the rasterizer changes and when this ends.
    bool ArmWaitWatch(VideoCore::WaitWatch& watch);
    void DisarmWaitWatch(VideoCore::WaitWatch& watch);
    void DisarmAllWaitWatches(); // the caller holds watch_mutex

    // The interpreter tasks; `depth` counts the indirect buffers they run in.
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u32 depth = 0);
    // Why the plain packet loop of a graphics task stopped.
    enum class GraphicsStop {
        End,  // the buffer is done
        Wait, // at a packet that may have to wait: the task runs it
    };
    // Runs the packets from `packets` up to the end or to a packet that may
    // wait, where `packets` then starts. A plain function, not the task: its
    // locals stay in registers instead of the coroutine frame.
    GraphicsStop RunGraphicsPackets(std::span<const u32>& packets, Pm4Ring& ring, Task& ce_task);
    // Runs the packet at `packet` that the loop leaves to a call, a rare one;
    // returns where the next packet starts. Out of line, so that the loop's
    // registers keep its own state.
    [[gnu::noinline]] const u32* RunOtherGraphicsPacket(const u32* packet, const u32* end,
                                                        Pm4Ring& ring, Pm4Ring::Position position,
                                                        Task& ce_task);
    // `generation` names the mapping of queue `vqid` the work was submitted to.
    template <bool is_indirect>
    Task ProcessCompute(std::span<const u32> acb, u32 vqid, u64 generation, u32 depth = 0);
    // The record of the ring in slot `vqid`, or null once its mapping
    // `generation` is gone; the caller holds `asc_queues_mutex`.
    AscQueueInfo* FindAscQueue(u32 vqid, u64 generation);
    // The task over compute packets for queue `vqid` (1-56), for the ring
    // mapped there now; none (logged) when none is.
    std::optional<Task> AscTask(u32 vqid, std::span<const u32> acb);
    // Resumes `task` at most `resumes` times and destroys it; true when it ended.
    static bool RunDirect(Task task, u32 resumes);
    Task ProcessCeUpdate(std::span<const u32> ccb, u32 depth = 0);
    // WAIT_ON_CE_COUNTER at dword `offset`: resumes the constant engine until
    // its count passes the drawing engine's, or it has finished (logged once).
    // Both engines run on this thread, and the constant engine suspends only on
    // the drawing engine's count: once it suspends with the wait still holding,
    // neither count can change. Then the constant engine is destroyed, the
    // error logged once, and false returned: the submission ends.
    bool WaitOnCeCounter(Task& ce_task, u32 offset);
    // Packet bodies shared by the interpreters.
    void EventWrite(std::span<const u32> body);
    // SH offsets 0x200-0x24F go to `compute_state`, the others to the file.
    void SetShRegister(ComputeProgram& compute_state, std::span<const u32> body, u32 header);

    void Process(std::stop_token stoken);
    void RunQueuedCommands();
    // The draws first .. first + count - 1, with the count cut to the end of
    // the serials: a draw is in it when serial - first < count, without a
    // wrap.
    struct TraceRange {
        u64 first = ~u64{0};
        u64 count = 0;
    };
    static TraceRange ReadTraceRange() noexcept;
    // Reads the range into `trace_first` and `trace_count` on the first call,
    // and counts the draws from its first from then on; logs the draw when the
    // range holds it.
    [[gnu::noinline]] static void TraceDrawInRange(const Regs& regs, const char* name, u32 count,
                                                   u64 from_first);
    static void LogDraw(const Regs& regs, const char* name, u32 count, u64 serial);
    // A draw's serial less `trace_first`.
    static inline std::atomic<u64> draws_from_trace_first{0};
    static inline std::atomic<u64> trace_first{0};
    static inline std::atomic<u64> trace_count{~u64{0}};
    static std::span<const u32> PacketPastTheEnd(std::span<const u32> span, size_t dwords);
    // Counts a queued task and wakes the thread; `queue_index` raises the
    // number of queues it visits.
    void AddPendingSubmit(u32 queue_index);
    // CopyCmdBuffers with the graphics queue's `access` held by the caller.
    std::pair<std::span<const u32>, std::span<const u32>> CopyCmdBuffersLocked(
        std::span<const u32> dcb, std::span<const u32> ccb);
    void PostCommand(Common::UniqueFunction<void>&& command);
    // The caller sleeps on a condition variable kept per calling thread.
    void PostCommandAndWait(Common::UniqueFunction<void>&& command);
    // Rewinds the copy buffers once no graphics task reads them; the caller
    // holds the graphics queue's `access`.
    void RewindCopyBuffersIfUnused();

    // Counter waits that can never end, each logged the first time.
    struct CounterWaitsLogged {
        bool each_other = false;  // each engine waits on the other
        bool finished_de = false; // the constant engine, after the drawing engine's end
        bool finished_ce = false; // the drawing engine, on a finished constant engine
    };
    CounterWaitsLogged counter_waits_logged{};

    std::atomic<u32> active_queue_count{1};
    std::atomic<u32> pending_submits{0};
    std::atomic<u32> pending_commands{0};
    std::atomic<bool> frame_done{false};
    // Set by SubmitDone while graphics tasks still read their copies.
    bool copy_rewind_pending = false; // guarded by the graphics queue's access
    std::mutex submit_mutex;
    // A plain condition variable: the destructor notifies it after the stop
    // request. Waiting on a stop token registers a stop callback whose
    // removal can wait on a libstdc++ 12 semaphore, which can miss its
    // wake-up on this platform.
    std::condition_variable submit_cv;
    std::queue<Common::UniqueFunction<void>> command_queue; // guarded by submit_mutex
    // Counts the submissions, host commands and notifications, so that
    // WaitForCpEvent sees one that came and went; changed under submit_mutex.
    std::atomic<u64> cp_events{0};
    // The kind of wait the task being resumed ended its turn on, if it did
    // nothing else. Command-processor thread only.
    WaitKind idle_turn = WaitKind::None;
    std::atomic<u32> cp_thread_id{0};
    s32 current_queue = -1;
    // The bounded sleeps of polling memory waits so far. Command-processor
    // thread only.
    u64 poll_sleeps = 0;
    struct ArmedWatch {
        VideoCore::WaitWatch* watch;
        VideoCore::RasterizerInterface* watcher;
    };
    std::mutex watch_mutex;
    std::vector<ArmedWatch> armed_watches; // guarded by watch_mutex
    std::jthread process_thread;
};

} // namespace AmdGpu
