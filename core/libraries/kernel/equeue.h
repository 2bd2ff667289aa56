#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/enum_name.h"
#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisKernelTimespec {
    s64 tv_sec;
    s64 tv_nsec;
};

// The guest's event record (kqueue style), 32 bytes, guest layout.
struct OrbisKernelEvent {
    enum Filter : s16 {
        None = 0,
        Read = -1,
        Write = -2,
        Aio = -3,
        Vnode = -4,
        Proc = -5,
        Signal = -6,
        Timer = -7,
        Fs = -9,
        Lio = -10,
        User = -11,
        Polling = -12,
        VideoOut = -13,
        GraphicsCore = -14,
        HrTimer = -15,
    };
    enum Flags : u16 {
        Add = 0x1,
        Delete = 0x2,
        OneShot = 0x10, // removed when reported
        Clear = 0x20,   // state reset when reported
    };
    // fflags of a User change in posix_kevent: trigger the event.
    static constexpr u32 UserTrigger = 0x1000000;

    u64 ident;
    s16 filter;
    u16 flags;
    u32 fflags;
    s64 data; // trigger count of timers, payload of other events
    u64 udata;
};
static_assert(sizeof(OrbisKernelEvent) == 32);
static_assert(offsetof(OrbisKernelEvent, filter) == 8);
static_assert(offsetof(OrbisKernelEvent, flags) == 10);
static_assert(offsetof(OrbisKernelEvent, fflags) == 12);
static_assert(offsetof(OrbisKernelEvent, data) == 16);
static_assert(offsetof(OrbisKernelEvent, udata) == 24);

ORVAND_ENUM_NAMES(OrbisKernelEvent::Filter, None, Read, Write, Aio, Vnode, Proc, Signal, Timer,
                  Fs, Lio, User, Polling, VideoOut, GraphicsCore, HrTimer)

// The filters a queue accepts.
bool SupportedEqueueFilter(s16 filter);

// An HR timer's interval as the platform carries it: seconds plus a 64-bit
// binary fraction of a second.
struct HrTimerTime {
    u64 seconds;
    u64 fraction;
};

HrTimerTime ToHrTimerTime(const OrbisKernelTimespec& ts);

// Rounded up, so that a timer never expires before its interval: 0.6 s gives
// exactly 600,000,000 ns.
std::chrono::nanoseconds HrTimerInterval(const HrTimerTime& time);

// The bits 0-15 of a VideoOut event's data: a trigger counter in 12-15 that
// stops at 15, and the low 12 bits of the time-stamp counter in 0-11.
s64 PackVideoOutData(u64 trigger_data, s64 previous_data, u64 tsc);

struct EventTimer; // the steady timer on the kernel service context

// One registered event.
struct EqueueEvent {
    OrbisKernelEvent event{};
    std::chrono::steady_clock::time_point time_added{};
    std::chrono::nanoseconds timer_interval{}; // timers only
    HrTimerTime hr_time{};                     // HrTimer only: the carried interval
    std::shared_ptr<EventTimer> timer;         // created on first scheduling, owned here
    bool is_triggered = false;
};

// One guest event queue. Guest threads, the kernel service thread (timers),
// the command-processor and present threads call it; the mutex guards the
// events and small timers. Shared: the queue table, every waiter and every
// armed timer hold it, so a delete never frees it under them.
class EqueueInternal : public std::enable_shared_from_this<EqueueInternal> {
public:
    using TimerHandler = void (*)(EqueueInternal& queue, const OrbisKernelEvent& event);

    // WaitForEvents' answer when the queue was deleted during the wait.
    static constexpr int Closed = -1;

    EqueueInternal(u64 handle, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    u64 Handle() const {
        return m_handle;
    }
    const std::string& Name() const {
        return m_name;
    }

    bool AddEvent(EqueueEvent& event);
    bool RemoveEvent(u64 ident, s16 filter);
    bool TriggerEvent(u64 ident, s16 filter, void* trigger_data);
    bool EventExists(u64 ident, s16 filter);
    // The number of events written to `out`, or Closed.
    int WaitForEvents(OrbisKernelEvent* out, int count, const u32* timeout_us);
    // Caller holds the mutex.
    int GetTriggeredEvents(OrbisKernelEvent* out, int count);
    bool ScheduleEvent(u64 ident, s16 filter, TimerHandler callback);

    void AddSmallTimer(EqueueEvent& event);
    bool RemoveSmallTimer(u64 ident);
    bool HasSmallTimers();
    int WaitForSmallTimer(OrbisKernelEvent* out, int count, u32 timeout_us);

    // Called by the delete: no more scheduling, armed timers cancelled,
    // every waiter woken to answer a bad handle.
    void Close();

private:
    struct SmallTimer {
        OrbisKernelEvent event;
        std::chrono::steady_clock::time_point time_added;
        std::chrono::nanoseconds interval;
    };

    u64 m_handle;
    std::string m_name;
    std::mutex m_mutex;
    std::vector<EqueueEvent> m_events; // registration order; (ident, filter) unique
    std::condition_variable m_cond;
    std::unordered_map<u64, SmallTimer> m_small_timers;
    bool m_closed = false;
};

// Timer expiry handlers: trigger the event; a periodic Timer is armed again.
void TimerCallback(EqueueInternal& queue, const OrbisKernelEvent& event);
void HrTimerCallback(EqueueInternal& queue, const OrbisKernelEvent& event);

// The queue a handle names, null when none.
std::shared_ptr<EqueueInternal> GetEqueue(long long handle);

// Adds the event-queue entry points to the export table.
void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver);

// Guest entry points (module "libkernel").
SYSV_ABI int posix_kqueue();
SYSV_ABI int posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges,
                          OrbisKernelEvent* events, u64 nevents,
                          const OrbisKernelTimespec* timeout);
SYSV_ABI s32 sceKernelCreateEqueue(long long* eq, const char* name);
SYSV_ABI s32 sceKernelDeleteEqueue(long long eq);
SYSV_ABI s32 sceKernelWaitEqueue(long long eq, OrbisKernelEvent* ev, int num, int* out,
                                 u32* timeout_us);
SYSV_ABI s32 sceKernelAddUserEvent(long long eq, int id);
SYSV_ABI s32 sceKernelAddUserEventEdge(long long eq, int id);
SYSV_ABI s32 sceKernelTriggerUserEvent(long long eq, int id, void* udata);
SYSV_ABI s32 sceKernelDeleteUserEvent(long long eq, int id);
SYSV_ABI s32 sceKernelAddTimerEvent(long long eq, int id, u32 usec, void* udata);
SYSV_ABI s32 sceKernelDeleteTimerEvent(long long eq, int id);
SYSV_ABI s32 sceKernelAddHRTimerEvent(long long eq, int id, OrbisKernelTimespec* ts, void* udata);
SYSV_ABI s32 sceKernelDeleteHRTimerEvent(long long eq, int id);
SYSV_ABI u64 sceKernelGetEventId(const OrbisKernelEvent* ev);
SYSV_ABI s16 sceKernelGetEventFilter(const OrbisKernelEvent* ev);
SYSV_ABI s64 sceKernelGetEventData(const OrbisKernelEvent* ev);
SYSV_ABI u64 sceKernelGetEventUserData(const OrbisKernelEvent* ev);

} // namespace Libraries::Kernel
