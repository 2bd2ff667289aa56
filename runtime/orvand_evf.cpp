#include "runtime/orvand_rt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "runtime/orvand_kernel_time.h"

// Event flags: 64-bit flag words on which guest threads wait for all or any
// bits of a pattern. One host mutex per flag serialises everything on it; every
// blocked wait sleeps on its own condition variable, so a set wakes exactly the
// waiters it satisfies, in arrival order.

namespace {

// Creation attribute: [3:0] queue order (1 FIFO, 2 priority), [7:4] waiters
// (1 single, 2 multiple).
constexpr uint32_t kAttrMax = 0x32;
constexpr uint32_t kAttrPriority = 0x02;
constexpr uint32_t kAttrMulti = 0x20;

// Wait mode: [3:0] 1 AND, 2 OR; [7:4] 0 keep, 1 clear all, 2 clear the pattern.
constexpr uint32_t kWaitAnd = 0x01;
constexpr uint32_t kWaitOr = 0x02;
enum ClearMode : int { kClearNone = 0, kClearAll = 1, kClearPattern = 2 };

// One blocked wait; lives on the waiting thread's stack while it is queued.
struct Waiter {
    Waiter* next = nullptr;
    std::condition_variable cv;
    uint64_t bits = 0;   // the pattern waited for
    uint64_t result = 0; // flag word handed over by the waker
    int and_mode = 0;
    int clear_mode = kClearNone;
    int prio = 0;        // no source of a waiter priority exists, so arrival order rules
    int ready = 0;       // satisfied by a set
    int canceled = 0;
    int deleted = 0;
};

} // namespace

// One flag; heap-allocated at creation, freed by delete once every waiter left.
struct Evf {
    std::mutex m;                    // guards every field and the waiter list
    std::condition_variable drained; // the last waiter left a deleted flag
    Waiter* head = nullptr;
    uint64_t bits = 0;
    int single = 0;
    int prio_queue = 0;
    int deleted = 0;
    char name[32] = {};
    // Calls still inside the flag's functions, including the moment after they
    // released the mutex: the host mutex may still touch its own memory in the
    // unlock, so the flag is freed only when this is back at zero.
    std::atomic<int> users{0};
};

namespace {

// Counts a call as a user of the flag; the count drops after the call's lock
// is gone (declare it before the lock).
struct UserScope {
    explicit UserScope(Evf* e) : evf(e) { evf->users.fetch_add(1, std::memory_order_acquire); }
    ~UserScope() { evf->users.fetch_sub(1, std::memory_order_release); }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;
    Evf* evf;
};

bool valid_mode(uint32_t mode) {
    const uint32_t low = mode & 0xF;
    const uint32_t high = mode & ~0xFu;
    return (low == kWaitAnd || low == kWaitOr) && (high == 0x00 || high == 0x10 || high == 0x20);
}

bool satisfied(uint64_t word, uint64_t pattern, int and_mode) {
    return and_mode ? (word & pattern) == pattern : (word & pattern) != 0;
}

void apply_clear(uint64_t* word, uint64_t pattern, int clear_mode) {
    if (clear_mode == kClearAll)
        *word = 0;
    else if (clear_mode == kClearPattern)
        *word &= ~pattern;
}

bool decided(const Waiter* w) {
    return w->ready || w->canceled || w->deleted;
}

void enqueue(Evf* evf, Waiter* w) {
    Waiter** at = &evf->head;
    if (evf->prio_queue) {
        // Before the first waiter of lower priority (a larger number).
        while (*at && (*at)->prio <= w->prio) at = &(*at)->next;
    } else {
        while (*at) at = &(*at)->next;
    }
    w->next = *at;
    *at = w;
}

void dequeue(Evf* evf, Waiter* w) {
    for (Waiter** at = &evf->head; *at; at = &(*at)->next) {
        if (*at == w) {
            *at = w->next;
            return;
        }
    }
}

[[gnu::noinline]] int32_t wait_impl(Evf* evf, uint64_t pattern, uint32_t mode, uint64_t* result,
                                    uint32_t* timeout_us, bool poll) {
    if (!evf) return KERR_ESRCH;
    if (pattern == 0 || !valid_mode(mode)) return KERR_EINVAL;
    const int and_mode = (mode & 0xF) == kWaitAnd;
    const int clear_mode = static_cast<int>((mode >> 4) & 0xF);

    UserScope user(evf);
    std::unique_lock lock(evf->m);
    if (evf->deleted) return KERR_EACCES;
    if (evf->single && evf->head) return KERR_EPERM;
    if (satisfied(evf->bits, pattern, and_mode)) {
        if (result) *result = evf->bits;
        apply_clear(&evf->bits, pattern, clear_mode);
        return 0;
    }
    if (poll) {
        if (result) *result = evf->bits;
        return KERR_EBUSY;
    }

    Waiter w;
    w.bits = pattern;
    w.and_mode = and_mode;
    w.clear_mode = clear_mode;
    enqueue(evf, &w);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool timed_out = false;
    auto woken = [&w] { return decided(&w); };
    if (timeout_us)
        timed_out = !w.cv.wait_until(lock, start + std::chrono::microseconds(*timeout_us), woken);
    else
        w.cv.wait(lock, woken);

    dequeue(evf, &w);
    if (evf->deleted && !evf->head) evf->drained.notify_all();
    const uint64_t word = (w.ready || w.canceled) ? w.result : evf->bits;
    lock.unlock();

    if (result) *result = word;
    if (timed_out) {
        *timeout_us = 0;
        return KERR_ETIMEDOUT;
    }
    if (w.canceled) return KERR_ECANCELED;
    if (w.deleted) return KERR_EACCES;
    if (timeout_us) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        *timeout_us = elapsed >= static_cast<int64_t>(*timeout_us)
                          ? 0
                          : *timeout_us - static_cast<uint32_t>(elapsed);
    }
    return 0;
}

[[gnu::noinline]] int32_t evf_create(Evf** out, const char* name, uint32_t attr, uint64_t init,
                                     const void* option) {
    if (!out || !name || option || attr > kAttrMax) return KERR_EINVAL;
    const size_t len = strnlen(name, sizeof(Evf::name));
    if (len >= sizeof(Evf::name)) return KERR_ENAMETOOLONG;
    Evf* evf = new (std::nothrow) Evf{};
    if (!evf) return KERR_ENOMEM;
    std::memcpy(evf->name, name, len);
    evf->bits = init;
    evf->single = (attr & 0xF0) != kAttrMulti;
    evf->prio_queue = (attr & 0x0F) == kAttrPriority;
    *out = evf;
    return 0;
}

[[gnu::noinline]] int32_t evf_delete(Evf* evf) {
    if (!evf) return KERR_ESRCH;
    {
        std::unique_lock lock(evf->m);
        evf->deleted = 1;
        // A waiter already satisfied or cancelled keeps that outcome: a set may
        // have cleared bits on its behalf.
        for (Waiter* w = evf->head; w; w = w->next) {
            if (decided(w)) continue;
            w->deleted = 1;
            w->cv.notify_one();
        }
        evf->drained.wait(lock, [evf] { return evf->head == nullptr; });
    }
    // The last waiters may still be inside their unlock; see Evf::users.
    while (evf->users.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    delete evf;
    return 0;
}

[[gnu::noinline]] int32_t evf_set(Evf* evf, uint64_t bits) {
    if (!evf) return KERR_ESRCH;
    UserScope user(evf);
    std::lock_guard lock(evf->m);
    evf->bits |= bits;
    // Each waiter's clearing applies at once, so later waiters see the cleared word.
    for (Waiter* w = evf->head; w; w = w->next) {
        if (decided(w) || !satisfied(evf->bits, w->bits, w->and_mode)) continue;
        w->result = evf->bits;
        apply_clear(&evf->bits, w->bits, w->clear_mode);
        w->ready = 1;
        w->cv.notify_one();
    }
    return 0;
}

[[gnu::noinline]] int32_t evf_clear(Evf* evf, uint64_t bits) {
    if (!evf) return KERR_ESRCH;
    UserScope user(evf);
    std::lock_guard lock(evf->m);
    evf->bits &= bits;
    return 0;
}

[[gnu::noinline]] int32_t evf_cancel(Evf* evf, uint64_t pattern, int32_t* waiters) {
    if (!evf) return KERR_ESRCH;
    UserScope user(evf);
    std::lock_guard lock(evf->m);
    int32_t count = 0;
    // Only waiters whose outcome is still open: a satisfied one already got its word.
    for (Waiter* w = evf->head; w; w = w->next) {
        if (decided(w)) continue;
        w->result = pattern;
        w->canceled = 1;
        w->cv.notify_one();
        ++count;
    }
    if (waiters) *waiters = count;
    evf->bits = pattern;
    return 0;
}

} // namespace

// The guest entry points only call the functions above: System V frames carry
// no cleanup records, so nothing with a destructor may live in them.

__attribute__((sysv_abi)) int32_t k_evf_create(Evf** out, const char* name, uint32_t attr,
                                               uint64_t init, const void* option) {
    return evf_create(out, name, attr, init, option);
}

__attribute__((sysv_abi)) int32_t k_evf_delete(Evf* evf) {
    return evf_delete(evf);
}

__attribute__((sysv_abi)) int32_t k_evf_set(Evf* evf, uint64_t bits) {
    return evf_set(evf, bits);
}

__attribute__((sysv_abi)) int32_t k_evf_clear(Evf* evf, uint64_t bits) {
    return evf_clear(evf, bits);
}

__attribute__((sysv_abi)) int32_t k_evf_cancel(Evf* evf, uint64_t pattern, int32_t* waiters) {
    return evf_cancel(evf, pattern, waiters);
}

__attribute__((sysv_abi)) int32_t k_evf_wait(Evf* evf, uint64_t pattern, uint32_t mode,
                                             uint64_t* result, uint32_t* timeout_us) {
    return wait_impl(evf, pattern, mode, result, timeout_us, false);
}

__attribute__((sysv_abi)) int32_t k_evf_poll(Evf* evf, uint64_t pattern, uint32_t mode,
                                             uint64_t* result) {
    return wait_impl(evf, pattern, mode, result, nullptr, true);
}

int rt_evf_waiter_count(Evf* evf) {
    std::lock_guard<std::mutex> lock(evf->m);
    int count = 0;
    for (const Waiter* w = evf->head; w; w = w->next) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Host table: the event-flag rows, then the process exits, time zone, resource
// usage and signal mask of orvand_kernel_time.
// ---------------------------------------------------------------------------

#define ROW(name, fn) {name, "libkernel", reinterpret_cast<void*>(&fn), 0}

const HostSymbol evf_symbols[] = {
    ROW("sceKernelCreateEventFlag", k_evf_create),
    ROW("sceKernelDeleteEventFlag", k_evf_delete),
    ROW("sceKernelSetEventFlag", k_evf_set),
    ROW("sceKernelClearEventFlag", k_evf_clear),
    ROW("sceKernelCancelEventFlag", k_evf_cancel),
    ROW("sceKernelWaitEventFlag", k_evf_wait),
    ROW("sceKernelPollEventFlag", k_evf_poll),
    ROW("_exit", k_exit),
    ROW("__stack_chk_fail", k_stack_chk_fail),
    ROW("sceKernelGettimezone", k_gettimezone),
    ROW("getrusage", k_getrusage),
    ROW("sigfillset", k_sigfillset),
    ROW("sigprocmask", k_sigprocmask),
    ROW("_sigprocmask", k_sigprocmask),
};
const size_t evf_symbols_count = sizeof evf_symbols / sizeof evf_symbols[0];

#undef ROW
