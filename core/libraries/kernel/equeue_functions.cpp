// The guest's event-queue entry points, the queue table and their export rows.

#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/handle_table.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/loader/symbols_resolver.h"
#include "formats/nid.h"

namespace Libraries::Kernel {

namespace {

// Turns guest calls into operations on shared queue objects. A guest passes an integer handle,
// which GetEqueue looks up in one process-wide table; the lookup returns a counted reference, and
// the work then runs on the queue itself without the table's lock. Creation takes a number from
// the handle table and enters a queue under it, and deletion undoes this in reverse before closing
// the queue. The sceKernel calls that can fail return an ORBIS error code, while the two POSIX
// calls return -1 and store the reason through __Error(). RegisterEventQueue publishes the entry
// points to the loader's resolver.
constexpr std::size_t MaxQueueName = 32;
// An HR timer this short is polled by the waiter instead of armed.
constexpr s64 SmallTimerLimitNs = 1'199'999;
// Stored through __Error() when a kevent change names an unsupported filter.
constexpr int POSIX_EINVAL = 22;

// kqueues: handle -> queue. Waiters and armed timers hold a queue too, so
// removing it here never frees it under them.
struct QueueTable {
    // Guards the map and not the queues in it. It is held for a lookup, an insertion or an erase
    // and released before a queue method runs, so a long wait on one queue doesn't block access to
    // the others.
    std::mutex mutex;
    // The key is 32 bits wide while guest handles arrive as long long, so every lookup has to
    // check the range before narrowing.
    std::unordered_map<u32, std::shared_ptr<EqueueInternal>> queues;
};

// Never destroyed: guest threads may still wait on a queue while the
// process exits.
QueueTable& Kqueues() {
    // Initialisation of a local static is thread-safe, so guest threads making the first call
    // together still get the same table.
    static QueueTable* const table = new QueueTable;
    return *table;
}

Core::FileSys::HandleTable& Handles() {
    return *Common::Singleton<Core::FileSys::HandleTable>::Instance();
}

// A new queue entered in the table; -1 (nothing created) when the host has
// no free descriptor. `name` null gives "kqueue<handle>".
int CreateQueue(const char* name) {
    const int fd = Handles().CreateHandle();
    if (fd < 0) {
        return -1;
    }
    // Marks the descriptor as an event queue before the queue can be found in the table.
    Handles().GetFile(fd)->kind = Core::FileSys::HandleKind::EventQueue;
    // The queue is built before the lock is taken, so allocation and name formatting don't hold up
    // other threads' lookups.
    auto queue = std::make_shared<EqueueInternal>(
        static_cast<u64>(fd), name ? std::string(name) : fmt::format("kqueue{}", fd));
    std::scoped_lock lock{Kqueues().mutex};
    Kqueues().queues[static_cast<u32>(fd)] = std::move(queue);
    return fd;
}

// `*eq` is written on success alone; each error path leaves the guest's variable as it was.
[[gnu::noinline]] s32 CreateEqueue(long long* eq, const char* name) {
    if (!eq) {
        LOG_ERROR(Kernel_Event, "Event queue is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (!name) {
        LOG_ERROR(Kernel_Event, "Event queue name is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The scan stops after 33 bytes, so an overlong or unterminated name isn't read further. A
    // name of 32 characters gives 32 and passes; a longer one gives 33 and is refused.
    if (strnlen(name, MaxQueueName + 1) > MaxQueueName) {
        LOG_ERROR(Kernel_Event, "Event queue name exceeds 32 bytes!");
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    LOG_INFO(Kernel_Event, "name = {}", name);
    const int handle = CreateQueue(name);
    if (handle < 0) {
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    *eq = handle;
    return ORBIS_OK;
}

// The POSIX way to create a queue: same table and handle numbers as CreateEqueue, but the handle
// is the return value and failure goes through __Error(). The null name selects the generated one.
[[gnu::noinline]] int Kqueue() {
    const int handle = CreateQueue(nullptr);
    if (handle < 0) {
        *__Error() = POSIX_ENOMEM;
        return -1;
    }
    LOG_INFO(Kernel_Event, "kqueue created with name kqueue{}", handle);
    return handle;
}

// Whoever erases the table entry owns the rest of the delete: when two threads delete the same
// handle, the second finds no entry and gets EBADF. The moved-out reference keeps the queue alive
// until Close has returned, even if nobody else holds it.
[[gnu::noinline]] s32 DeleteEqueue(long long eq) {
    std::shared_ptr<EqueueInternal> queue;
    {
        std::scoped_lock lock{Kqueues().mutex};
        auto& queues = Kqueues().queues;
        // The range is checked before the cast because narrowing would alias handles: 0x100000005
        // would otherwise find queue 5.
        const auto it = (eq < 0 || eq > std::numeric_limits<u32>::max())
                            ? queues.end()
                            : queues.find(static_cast<u32>(eq));
        if (it == queues.end()) {
            return ORBIS_KERNEL_ERROR_EBADF;
        }
        queue = std::move(it->second);
        queues.erase(it);
    }
    // The number is given back after its entry is gone. In the opposite order a concurrent
    // CreateQueue could receive the same number and enter its new queue, which the erase above
    // would then remove.
    Handles().DeleteHandle(static_cast<int>(eq));
    // Runs outside the table's lock. Waiters that already hold the queue wake with Closed, which
    // WaitEqueue and Kevent turn into a bad-handle error.
    queue->Close();
    return ORBIS_OK;
}

// The checks run in a fixed order: handle, pointers, then count. `*out` stays untouched for a bad
// handle or a null pointer; on every later path it is set, to 0 when nothing was reported.
[[gnu::noinline]] s32 WaitEqueue(long long eq, OrbisKernelEvent* ev, int num, int* out,
                                 u32* timeout_us) {
    LOG_TRACE(Kernel_Event, "equeue = {} num = {}", eq, num);
    // This reference is held for the whole wait, so a delete from another thread can close the
    // queue but not free it.
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    if (!ev || !out) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (num < 1) {
        *out = 0;
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    const int count = queue->WaitForEvents(ev, num, timeout_us);
    if (count == EqueueInternal::Closed) {
        *out = 0;
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    *out = count;
    // Zero events means the wait ran out of time, which this interface reports as an error; Kevent
    // returns the same outcome as a plain 0.
    return count == 0 ? ORBIS_KERNEL_ERROR_ETIMEDOUT : ORBIS_OK;
}

// AddEvent gives a bare bool; the add calls report its failure as ENOMEM.
s32 AddEventResult(EqueueInternal& queue, EqueueEvent& event) {
    return queue.AddEvent(event) ? ORBIS_OK : ORBIS_KERNEL_ERROR_ENOMEM;
}

// The int id is sign-extended to the 64-bit ident, so -1 becomes 0xFFFFFFFFFFFFFFFF. Trigger and
// delete use the same cast, and must, or they would miss the event registered here.
[[gnu::noinline]] s32 AddUserEvent(long long eq, int id, u16 flags) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    EqueueEvent event{};
    event.event = {static_cast<u64>(id), OrbisKernelEvent::User, flags, 0, 0, 0};
    return AddEventResult(*queue, event);
}

// `udata` is handed on as the trigger's data; it isn't stored by this function. ENOENT means the
// queue didn't accept a trigger for this id under the User filter.
[[gnu::noinline]] s32 TriggerUserEvent(long long eq, int id, void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return queue->TriggerEvent(static_cast<u64>(id), OrbisKernelEvent::User, udata)
               ? ORBIS_OK
               : ORBIS_KERNEL_ERROR_ENOENT;
}

// Shared by the user and timer deletes. The filter is part of the key, so a timer and a user event
// with the same id are removed independently.
[[gnu::noinline]] s32 DeleteEvent(long long eq, int id, s16 filter) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return queue->RemoveEvent(static_cast<u64>(id), filter) ? ORBIS_OK
                                                            : ORBIS_KERNEL_ERROR_ENOENT;
}

// The period travels to the queue in the event's data field, in milliseconds with the remainder
// dropped: 2500 us becomes 2, and 999 us becomes 0, which the queue raises to its minimum.
[[gnu::noinline]] s32 AddTimerEvent(long long eq, int id, u32 usec, void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    // Whole milliseconds (the queue makes the shortest period 1 ms).
    const s64 ms = usec / 1000;
    EqueueEvent event{};
    event.event = {static_cast<u64>(id), OrbisKernelEvent::Timer, OrbisKernelEvent::Add, 0, ms,
                   reinterpret_cast<u64>(udata)};
    return AddEventResult(*queue, event);
}

// The interval picks one of two stores. With tv_sec 0, 1,199,999 ns goes to the small timers and
// 1,200,000 ns becomes a regular event. The event is one-shot in both cases, and hr_time is filled
// before the choice so that both paths carry the interval.
[[gnu::noinline]] s32 AddHrTimerEvent(long long eq, int id, OrbisKernelTimespec* ts,
                                      void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    if (!ts) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    EqueueEvent event{};
    event.event = {static_cast<u64>(id), OrbisKernelEvent::HrTimer,
                   OrbisKernelEvent::Add | OrbisKernelEvent::OneShot, 0, 0,
                   reinterpret_cast<u64>(udata)};
    event.hr_time = ToHrTimerTime(*ts);
    if (ts->tv_sec * 1'000'000'000 + ts->tv_nsec <= SmallTimerLimitNs) {
        queue->AddSmallTimer(event);
        return ORBIS_OK;
    }
    return AddEventResult(*queue, event);
}

// The guest doesn't say how long the timer was, so the id may be in either store. The small timers
// are tried first; if none is removed there, the regular events are searched, and ENOENT is
// returned when both fail.
[[gnu::noinline]] s32 DeleteHrTimerEvent(long long eq, int id) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    if (queue->HasSmallTimers() && queue->RemoveSmallTimer(static_cast<u64>(id))) {
        return ORBIS_OK;
    }
    return queue->RemoveEvent(static_cast<u64>(id), OrbisKernelEvent::HrTimer)
               ? ORBIS_OK
               : ORBIS_KERNEL_ERROR_ENOENT;
}

// Microseconds of a kevent timeout; beyond the 32-bit range it saturates
// instead of wrapping to a short wait, and a negative one polls.
u32 KeventTimeoutUs(const OrbisKernelTimespec& ts) {
    // Floating point keeps a huge tv_sec from overflowing the multiplication. Nanoseconds are cut
    // to whole microseconds: 1 s plus 500,000,999 ns gives 1,500,000, and 999 ns alone gives 0.
    const long double us = static_cast<long double>(ts.tv_sec) * 1'000'000.0L +
                           static_cast<long double>(ts.tv_nsec / 1000);
    if (us <= 0) {
        return 0;
    }
    // Must precede the cast, since converting a floating value outside the u32 range is undefined.
    // A timeout of 5000 s is 5,000,000,000 us and ends up here.
    if (us >= static_cast<long double>(std::numeric_limits<u32>::max())) {
        return std::numeric_limits<u32>::max();
    }
    return static_cast<u32>(us);
}

// Applies all changes in order, then waits. The first failing change ends the call with -1;
// changes before it stay in effect and no events are collected.
[[gnu::noinline]] int Kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges,
                             OrbisKernelEvent* events, u64 nevents,
                             const OrbisKernelTimespec* timeout) {
    LOG_INFO(Kernel_Event, "called, eq = {}, nchanges = {}, nevents = {}", kq, nchanges,
             nevents);
    const auto queue = GetEqueue(kq);
    if (!queue) {
        *__Error() = POSIX_EBADF;
        return -1;
    }
    for (u64 i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changes[i];
        if (!SupportedEqueueFilter(change.filter)) {
            LOG_ERROR(Kernel_Event, "Unsupported event filter {}",
                      static_cast<OrbisKernelEvent::Filter>(change.filter));
            *__Error() = POSIX_EINVAL;
            return -1;
        }
        // Add, Delete and trigger are separate tests in this order, so one record can combine
        // them: Add with UserTrigger registers a user event and triggers it at once.
        if (change.flags & OrbisKernelEvent::Add) {
            EqueueEvent event{};
            event.event = change;
            if (!queue->AddEvent(event)) {
                *__Error() = POSIX_ENOMEM;
                return -1;
            }
        }
        if (change.flags & OrbisKernelEvent::Delete) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                *__Error() = POSIX_ENOENT;
                return -1;
            }
        }
        // The comparison is for equality, so a User change with further fflags bits set is logged
        // as unhandled and doesn't trigger.
        if (change.filter == OrbisKernelEvent::User &&
            change.fflags == OrbisKernelEvent::UserTrigger) {
            queue->TriggerEvent(change.ident, OrbisKernelEvent::User,
                                reinterpret_cast<void*>(change.udata));
        } else if (change.fflags != 0) {
            LOG_ERROR(Kernel_Event, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      static_cast<OrbisKernelEvent::Filter>(change.filter));
        }
    }
    // A call without room for events just applies the changes; it returns at once whatever the
    // timeout says.
    if (nevents == 0) {
        return 0;
    }
    // WaitForEvents takes an int, so the 64-bit count is clamped first; a plain cast would turn
    // 0x100000000 into 0.
    const int count =
        static_cast<int>(std::min<u64>(nevents, std::numeric_limits<int>::max()));
    u32 timeout_us = 0;
    if (timeout) {
        timeout_us = KeventTimeoutUs(*timeout);
    }
    // A null timeout is passed on as null rather than as a pointer to 0, which would poll.
    const int reported = queue->WaitForEvents(events, count, timeout ? &timeout_us : nullptr);
    if (reported == EqueueInternal::Closed) {
        *__Error() = POSIX_EBADF;
        return -1;
    }
    return reported;
}

} // namespace

// The reference is copied under the lock, so the result stays valid even if the handle is deleted
// right afterwards. Callers still have to expect a closed queue.
std::shared_ptr<EqueueInternal> GetEqueue(long long handle) {
    if (handle < 0 || handle > std::numeric_limits<u32>::max()) {
        return nullptr;
    }
    std::scoped_lock lock{Kqueues().mutex};
    const auto it = Kqueues().queues.find(static_cast<u32>(handle));
    return it == Kqueues().queues.end() ? nullptr : it->second;
}

// ---- Guest entry points: thin wrappers, the guest's calling convention -----

SYSV_ABI int posix_kqueue() {
    return Kqueue();
}

SYSV_ABI int posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges,
                          OrbisKernelEvent* events, u64 nevents,
                          const OrbisKernelTimespec* timeout) {
    return Kevent(kq, changes, nchanges, events, nevents, timeout);
}

SYSV_ABI s32 sceKernelCreateEqueue(long long* eq, const char* name) {
    return CreateEqueue(eq, name);
}

SYSV_ABI s32 sceKernelDeleteEqueue(long long eq) {
    return DeleteEqueue(eq);
}

SYSV_ABI s32 sceKernelWaitEqueue(long long eq, OrbisKernelEvent* ev, int num, int* out,
                                 u32* timeout_us) {
    return WaitEqueue(eq, ev, num, out, timeout_us);
}

SYSV_ABI s32 sceKernelAddUserEvent(long long eq, int id) {
    return AddUserEvent(eq, id, OrbisKernelEvent::Add);
}

// Differs from the plain add by Clear, which resets the event's state once it has been reported.
SYSV_ABI s32 sceKernelAddUserEventEdge(long long eq, int id) {
    return AddUserEvent(eq, id, OrbisKernelEvent::Add | OrbisKernelEvent::Clear);
}

SYSV_ABI s32 sceKernelTriggerUserEvent(long long eq, int id, void* udata) {
    return TriggerUserEvent(eq, id, udata);
}

SYSV_ABI s32 sceKernelDeleteUserEvent(long long eq, int id) {
    return DeleteEvent(eq, id, OrbisKernelEvent::User);
}

SYSV_ABI s32 sceKernelAddTimerEvent(long long eq, int id, u32 usec, void* udata) {
    return AddTimerEvent(eq, id, usec, udata);
}

SYSV_ABI s32 sceKernelDeleteTimerEvent(long long eq, int id) {
    return DeleteEvent(eq, id, OrbisKernelEvent::Timer);
}

SYSV_ABI s32 sceKernelAddHRTimerEvent(long long eq, int id, OrbisKernelTimespec* ts,
                                      void* udata) {
    return AddHrTimerEvent(eq, id, ts, udata);
}

SYSV_ABI s32 sceKernelDeleteHRTimerEvent(long long eq, int id) {
    return DeleteHrTimerEvent(eq, id);
}

// This getter and the three after it read the record directly, so `ev` must point to a valid
// event.
SYSV_ABI u64 sceKernelGetEventId(const OrbisKernelEvent* ev) {
    return ev->ident;
}

SYSV_ABI s16 sceKernelGetEventFilter(const OrbisKernelEvent* ev) {
    return ev->filter;
}

SYSV_ABI s64 sceKernelGetEventData(const OrbisKernelEvent* ev) {
    return ev->data;
}

SYSV_ABI u64 sceKernelGetEventUserData(const OrbisKernelEvent* ev) {
    return ev->udata;
}

// ---- Export rows -------------------------------------------------------------

namespace {

struct ExportRow {
    const char* name;
    const char* library;
    u64 address;
    // The name the NID is taken from, where it differs from the function's:
    // the POSIX entry points are exported under their plain names.
    const char* symbol = nullptr;
};

// Accepts a function of any signature, so entry points with different parameters fit the same
// address column.
template <typename F>
u64 Address(F* function) {
    return reinterpret_cast<u64>(function);
}

} // namespace

// Each row's symbol name is hashed to a NID, and the resolver receives that with the library,
// module and address. posix_kqueue, for instance, is hashed as "kqueue" but registered with its
// function name alongside. A new entry point needs a row here to be exported by this function.
void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver) {
    const ExportRow rows[] = {
        {"posix_kqueue", "libScePosix", Address(&posix_kqueue), "kqueue"},
        {"posix_kevent", "libScePosix", Address(&posix_kevent), "kevent"},
        {"sceKernelCreateEqueue", "libkernel", Address(&sceKernelCreateEqueue)},
        {"sceKernelDeleteEqueue", "libkernel", Address(&sceKernelDeleteEqueue)},
        {"sceKernelWaitEqueue", "libkernel", Address(&sceKernelWaitEqueue)},
        {"sceKernelGetEventUserData", "libkernel", Address(&sceKernelGetEventUserData)},
        {"sceKernelAddUserEvent", "libkernel", Address(&sceKernelAddUserEvent)},
        {"sceKernelAddUserEventEdge", "libkernel", Address(&sceKernelAddUserEventEdge)},
        {"sceKernelAddHRTimerEvent", "libkernel", Address(&sceKernelAddHRTimerEvent)},
        {"sceKernelDeleteHRTimerEvent", "libkernel", Address(&sceKernelDeleteHRTimerEvent)},
        {"sceKernelAddTimerEvent", "libkernel", Address(&sceKernelAddTimerEvent)},
        {"sceKernelDeleteTimerEvent", "libkernel", Address(&sceKernelDeleteTimerEvent)},
        {"sceKernelTriggerUserEvent", "libkernel", Address(&sceKernelTriggerUserEvent)},
        {"sceKernelDeleteUserEvent", "libkernel", Address(&sceKernelDeleteUserEvent)},
        {"sceKernelGetEventId", "libkernel", Address(&sceKernelGetEventId)},
        {"sceKernelGetEventFilter", "libkernel", Address(&sceKernelGetEventFilter)},
        {"sceKernelGetEventData", "libkernel", Address(&sceKernelGetEventData)},
    };
    for (const ExportRow& row : rows) {
        const char* symbol = row.symbol ? row.symbol : row.name;
        char nid[12];
        // No buffer size is passed, so the array above has to be large enough for what nid_of
        // writes.
        tundra::nid::nid_of(symbol, std::strlen(symbol), nid);
        resolver->AddSymbol(nid, row.library, "libkernel", Core::Loader::SymbolType::Function,
                            row.address, row.name);
    }
}

} // namespace Libraries::Kernel
