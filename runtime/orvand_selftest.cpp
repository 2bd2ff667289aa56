/*
 * Checks the runtime's guest services by calling them as a guest would and counts the results. A
 * run goes through a table of groups in order; the groups look functions up by guest name, call
 * them, and pass each outcome to selftest_report, which logs it and updates two global counters
 * that decide the return value. Lookups are tested before the call, so an absent function fails
 * its check rather than being called through null. Groups mostly stand alone, but group 4 uses and
 * destroys the mutex, condition, lock and key that group 1 leaves in g_shared, so that order must
 * stay.
 */
#include "runtime/orvand_selftest.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/orvand_av.h"
#include "runtime/orvand_avplayer.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_input.h"
#include "runtime/orvand_kernel_sync.h"
#include "runtime/orvand_kernel_time.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_savedata.h"
#include "runtime/orvand_selftest_support.h"
#include "runtime/orvand_system.h"

// Both counters are plain ints that rt_selftest_run sets back to zero. The thread entries below
// therefore report nothing themselves: they leave their results in a struct, and the thread that
// runs the group checks them.
int g_checks = 0;
int g_fail = 0;

// A null file means that the caller has no source position to give, as with fs_check; the failure
// line then carries the name alone. A check counts in g_checks whether it passes or not, so g_fail
// is always a part of g_checks.
void selftest_report(bool ok, const char* name, const char* file, int line) {
    ++g_checks;
    if (ok) {
        rt_logf("selftest ok: %s", name);
        return;
    }
    ++g_fail;
    if (file)
        rt_logf("SELFTEST FAIL: %s (%s:%d)", name, file, line);
    else
        rt_logf("SELFTEST FAIL: %s", name);
}

// Returns null, after logging the name, when the host tables have no such function. The caller has
// to test the pointer before using it.
void* selftest_guest(const char* name) {
    void* fn = rt_find_host(name);
    if (!fn) rt_logf("selftest: %s is not in the host tables", name);
    return fn;
}

namespace {

// Taking the array by reference keeps its length in the type, so sizeof gives 1024 and not the
// size of a pointer. A path that is too long is cut, but still terminated.
void scratch_path(char (&out)[1024], const char* scratch, const char* name) {
    std::snprintf(out, sizeof out, "%s/%s", scratch, name);
}

// Builds the value from single bytes, so neither the alignment of p nor the host's byte order
// matters. The bytes 80 BB 00 00 give 0xBB80, which is 48000. Each byte is widened to unsigned
// before its shift, because a top byte of 0x80 or more would otherwise reach the sign bit of an
// int.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Callers that read audio samples cast the result to int16_t to get the sign back: the bytes 01 E0
// give 0xE001, which becomes -8191.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Objects that later groups use again (the "t" objects of group 1 are
// destroyed in group 4).
struct Shared {
    // Group 1 fills these handles and leaves the objects alive; group 4 locks, waits on and
    // finally destroys them. A run that holds group 4 without group 1 would hand it zero handles.
    uint64_t mutex = 0;
    uint64_t cond = 0;
    uint64_t rwlock = 0;
    uint32_t key = 0;
} g_shared;

// ---------------------------------------------------------------------------
// Guest-convention callbacks. They hold no locals that need clean-up: a
// System V function with unwind work cannot be assembled for this target.

std::atomic<int> once_hits{0};

// The count is global and outlives a run, so the group sets it to zero before its two calls.
// Otherwise a second run in the same process would not end at 1.
__attribute__((sysv_abi)) void once_routine() {
    once_hits.fetch_add(1);
}

// The argument must point to an int that lives until the join. The value 0x1234 differs from the
// null that the caller puts in its variable beforehand, so a join that delivers nothing is
// noticed.
__attribute__((sysv_abi)) void* entry_count(void* arg) {
    ++*static_cast<int*>(arg);
    return reinterpret_cast<void*>(uintptr_t{0x1234});
}

// entry_exit has only its thread argument to work with, so the exit function reaches it through
// this global. group_threads must set it before it creates the thread that runs entry_exit.
decltype(&k_pthread_exit) g_thread_exit = nullptr;

__attribute__((sysv_abi)) void* entry_exit(void*) {
    // The thread is expected to end here and hand 119 to the join. Should the call come back, the
    // null returned below reaches the join instead, and the check fails.
    g_thread_exit(reinterpret_cast<void*>(uintptr_t{119}));
    return nullptr;
}

__attribute__((sysv_abi)) void* entry_nothing(void*) {
    return nullptr;
}

// Carries what the waiting thread needs: the looked-up functions, the two handles, and the two
// ints through which both threads talk. The struct must be filled before the thread is created and
// must live until the join.
struct CondWaiter {
    decltype(&k_mutex_lock) lock;
    decltype(&k_mutex_unlock) unlock;
    decltype(&k_cond_wait) wait;
    uint64_t* mutex;
    uint64_t* cond;
    int flag;  // under the mutex
    int woke;  // read after the join
};

__attribute__((sysv_abi)) void* entry_cond_wait(void* arg) {
    CondWaiter* w = static_cast<CondWaiter*>(arg);
    // The flag is read only with the mutex held. The loop below tests it before the first wait, so
    // a flag that is already set means no wait at all, and tests it again after each wake-up, so a
    // wake-up without the flag goes back to waiting.
    w->lock(w->mutex);
    while (!w->flag) w->wait(w->cond, w->mutex);
    w->woke = 1;
    w->unlock(w->mutex);
    return nullptr;
}

// done is atomic because the group reads it while the waiter may still be running. rc and result
// are ordinary fields, and the group reads them only after joining the thread.
struct EvfWaiter {
    decltype(&k_evf_wait) wait;
    Evf* evf;
    uint64_t pattern;
    uint32_t mode;
    uint64_t result;
    int rc;
    std::atomic<int> done;
};

__attribute__((sysv_abi)) void* entry_evf_wait(void* arg) {
    EvfWaiter* w = static_cast<EvfWaiter*>(arg);
    w->rc = w->wait(w->evf, w->pattern, w->mode, &w->result, nullptr);
    // Stored only after the wait has returned, so a value of 1 proves that the thread was woken.
    // The group uses a lasting 0 as the sign that it is still blocked.
    w->done.store(1);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Groups 1-6: kernel services

constexpr int32_t kClockRealtime = 0;
// The numbers are the guest's, which follow FreeBSD: the monotonic clock is 4 there but 1 on
// Linux, so the host's own constant would not do.
constexpr int32_t kClockMonotonic = 4;
constexpr int32_t kJoinable = 0;
constexpr int32_t kDetached = 1;

// Event flag attribute (FIFO, several waiters) and wait modes.
constexpr uint32_t kEvfAttrMulti = 0x21;
// A wait mode joins one of the two conditions, AND or OR, with an optional clearing bit. For
// example kEvfAnd | kEvfClearAll is 0x11: wait for the whole pattern, then empty the flag.
constexpr uint32_t kEvfAnd = 0x01;
constexpr uint32_t kEvfOr = 0x02;
constexpr uint32_t kEvfClearAll = 0x10;
constexpr uint32_t kEvfClearPattern = 0x20;

// A tick of 2022-01-08 12:00 UTC, in microseconds since 0001-01-01.
constexpr uint64_t kTick20220108 = kRtcEpochTick + 1641643200ull * 1000000ull;

// Whole microseconds, with the rest cut off: 2 s and 5999 ns give 2000005. Only differences
// between two readings are used, so the clock's starting point does not matter. The caller must
// have checked that clock is not null.
int64_t mono_us(decltype(&k_clock_gettime) clock) {
    KTimespec ts{};
    clock(kClockMonotonic, &ts);
    return ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Creates the shared mutex, condition, read-write lock and key, and leaves them alive for group 4.
// Each step that locks the mutex unlocks it again, because the following steps depend on finding
// it free.
void group_sync_clocks_memory(const char*) {
    GUEST(mutex_init, "scePthreadMutexInit", k_mutex_init);
    GUEST(mutex_lock, "scePthreadMutexLock", k_mutex_lock);
    GUEST(mutex_trylock, "scePthreadMutexTrylock", k_mutex_trylock);
    GUEST(mutex_unlock, "scePthreadMutexUnlock", k_mutex_unlock);
    GUEST(cond_init, "scePthreadCondInit", k_cond_init);
    GUEST(cond_timedwait, "scePthreadCondTimedwait", k_cond_timedwait);
    GUEST(cond_signal, "scePthreadCondSignal", k_cond_signal);
    GUEST(process_time, "sceKernelGetProcessTime", k_getprocesstime);
    GUEST(rw_init, "scePthreadRwlockInit", k_rw_init);
    GUEST(rw_rdlock, "scePthreadRwlockRdlock", k_rw_rdlock);
    GUEST(rw_unlock, "scePthreadRwlockUnlock", k_rw_unlock);
    GUEST(key_create, "scePthreadKeyCreate", k_key_create);
    GUEST(setspecific, "scePthreadSetspecific", k_setspecific);
    GUEST(getspecific, "scePthreadGetspecific", k_getspecific);
    GUEST(once, "scePthreadOnce", k_once);
    GUEST(clock_gettime, "clock_gettime", k_clock_gettime);
    GUEST(usleep, "sceKernelUsleep", k_usleep);
    GUEST(dm_allocate, "sceKernelAllocateDirectMemory", k_dm_allocate);
    GUEST(dm_release, "sceKernelReleaseDirectMemory", k_dm_release);
    GUEST(error, "__error", k_error);
    GUEST(pagesize, "getpagesize", k_getpagesize);
    GUEST(current_tick, "sceRtcGetCurrentTick", r_current_tick);
    GUEST(set_tick, "sceRtcSetTick", r_set_tick);
    GUEST(day_of_week, "sceRtcGetDayOfWeek", r_day_of_week);

    Shared& s = g_shared;
    ST_CHECK(have(mutex_init) && mutex_init(&s.mutex, nullptr, "t") == 0, "mutex init");
    ST_CHECK(have(mutex_lock) && mutex_lock(&s.mutex) == 0, "mutex lock");
    // The thread that holds the mutex tries to lock it again. This fails only because the mutex
    // was made with null attributes; a recursive one, as in group 2, would let its owner in a
    // second time.
    ST_CHECK(have(mutex_trylock) && mutex_trylock(&s.mutex) != 0,
             "trylock on a held mutex fails");
    ST_CHECK(have(mutex_unlock) && mutex_unlock(&s.mutex) == 0, "mutex unlock");
    // The unlock stands in a statement of its own so that it runs only after a successful trylock.
    // Its result counts too, so the check covers the pair.
    bool free_trylock = have(mutex_trylock, mutex_unlock) && mutex_trylock(&s.mutex) == 0;
    if (free_trylock) free_trylock = mutex_unlock(&s.mutex) == 0;
    ST_CHECK(free_trylock, "trylock on a free mutex succeeds");

    ST_CHECK(have(cond_init) && cond_init(&s.cond, nullptr, "t") == 0, "cond init");
    // Both start values are chosen to fail. If a function is absent or the lock is refused, 0
    // matches neither timeout code and -1 lies below the shortest accepted wait.
    int timed_rc = 0;
    int64_t waited_us = -1;
    if (have(mutex_lock, mutex_unlock, cond_timedwait, process_time) &&
        mutex_lock(&s.mutex) == 0) {
        const uint64_t before = process_time();
        // The timeout is in microseconds, as is the process time around it. The wait gives the
        // mutex up and takes it back before it returns, even on a timeout, so the unlock after it
        // is still needed.
        timed_rc = cond_timedwait(&s.cond, &s.mutex, 20000);
        waited_us = int64_t(process_time() - before);
        mutex_unlock(&s.mutex);
    }
    // Compared as unsigned because the codes have their top bit set, which makes them negative as
    // the int that the call returns.
    ST_CHECK(uint32_t(timed_rc) == 0x8002003Cu || uint32_t(timed_rc) == 0x8002008Au,
             "cond timed wait times out with the SCE ETIMEDOUT code");
    // The lower bound lets the wait end up to 1 ms early. The upper one leaves room for a busy
    // host, yet still catches a timeout taken in the wrong unit: 20000 read as milliseconds would
    // last 20 seconds.
    ST_CHECK(waited_us >= 19000 && waited_us < 400000,
             "cond timed wait lasts about the requested 20 ms");
    ST_CHECK(have(cond_signal) && cond_signal(&s.cond) == 0, "cond signal without waiters");

    ST_CHECK(have(rw_init) && rw_init(&s.rwlock, nullptr, "t") == 0, "rwlock init");
    ST_CHECK(have(rw_rdlock, rw_unlock) && rw_rdlock(&s.rwlock) == 0 && rw_unlock(&s.rwlock) == 0,
             "rwlock read lock/unlock");

    ST_CHECK(have(key_create) && key_create(&s.key, nullptr) == 0, "key create");
    // Only the address matters, as a value that nothing else would store under the key; the int
    // itself is never read.
    static int marker;
    ST_CHECK(have(setspecific, getspecific) && setspecific(s.key, &marker) == 0 &&
                 getspecific(s.key) == &marker,
             "key set/get round trip");

    // The control word starts at zero and is shared by both calls. The second call must succeed
    // too, but without running the routine, which leaves once_hits at 1.
    int32_t once_control = 0;
    once_hits = 0;
    const bool once_ok = have(once) && once(&once_control, &once_routine) == 0 &&
                         once(&once_control, &once_routine) == 0;
    ST_CHECK(once_ok && once_hits == 1, "once runs its function exactly once");

    KTimespec ts{};
    ST_CHECK(have(clock_gettime) && clock_gettime(kClockMonotonic, &ts) == 0,
             "clock_gettime monotonic");
    int64_t slept_us = -1;
    if (have(clock_gettime, usleep)) {
        const int64_t before = mono_us(clock_gettime);
        usleep(15000);
        slept_us = mono_us(clock_gettime) - before;
    }
    ST_CHECK(slept_us >= 14000 && slept_us < 300000,
             "sceKernelUsleep sleeps at least the requested time");
    bool monotonic = have(process_time);
    if (monotonic) {
        const uint64_t first = process_time();
        monotonic = process_time() >= first;
    }
    ST_CHECK(monotonic, "process time is monotonic");

    uint64_t start = 0;
    // Asks for 0x10000 bytes, four pages of 16384, aligned to the same size, anywhere in direct
    // memory. The offset must not be negative when read as signed, and the release below has to
    // name the same start and length.
    const bool allocated =
        have(dm_allocate) && dm_allocate(0, kDirectMemorySize, 0x10000, 0x10000, 0, &start) == 0;
    ST_CHECK(allocated && int64_t(start) >= 0, "direct memory extent allocation");
    ST_CHECK(allocated && have(dm_release) && dm_release(start, 0x10000) == 0,
             "direct memory release of the same extent");

    // Calls the function that returns the address of the calling thread's errno, not its value. A
    // null address fails the check before it is read.
    const int* cell = have(error) ? error() : nullptr;
    ST_CHECK(cell && *cell >= 0, "errno cell reachable");
    ST_CHECK(have(pagesize) && pagesize() == 16384, "page size is the console's 16384");

    uint64_t tick = 0;
    RtcDateTime now{};
    ST_CHECK(have(current_tick, set_tick) && current_tick(&tick) == 0 &&
                 set_tick(&now, &tick) == 0 && now.year > 2023,
             "rtc tick -> date");
    RtcDateTime known{};
    // A fixed tick makes this check independent of the host's clock, unlike the one above, which
    // needs the clock to be set to 2024 or later. The tick lies at noon, so the date has twelve
    // hours of room on either side.
    const uint64_t known_tick = kTick20220108;
    ST_CHECK(have(set_tick) && set_tick(&known, &known_tick) == 0 && known.year == 2022 &&
                 known.month == 1 && known.day == 8,
             "rtc known tick converts to 2022-01-08");
    ST_CHECK(have(day_of_week) && day_of_week(2022, 1, 8) == 6, "2022-01-08 is a Saturday");
}

// Threads a and b share one attribute object, so it is destroyed only after both have been
// created. The counter handed to thread a is a local of this function and is read only after the
// join.
void group_threads(const char*) {
    GUEST(attr_init, "scePthreadAttrInit", k_attr_init);
    GUEST(attr_stack, "scePthreadAttrSetstacksize", k_attr_setstacksize);
    GUEST(attr_detach, "scePthreadAttrSetdetachstate", k_attr_setdetachstate);
    GUEST(attr_destroy, "scePthreadAttrDestroy", k_attr_destroy);
    GUEST(create, "scePthreadCreate", k_pthread_create);
    GUEST(join, "scePthreadJoin", k_pthread_join);
    GUEST(self, "scePthreadSelf", k_pthread_self);
    GUEST(equal, "scePthreadEqual", k_pthread_equal);
    GUEST(yield, "scePthreadYield", k_pthread_yield);
    GUEST(sched_yield, "sched_yield", k_sched_yield);
    GUEST(mutexattr_init, "scePthreadMutexattrInit", k_mutexattr_init);
    GUEST(mutexattr_settype, "scePthreadMutexattrSettype", k_mutexattr_settype);
    GUEST(mutexattr_destroy, "scePthreadMutexattrDestroy", k_mutexattr_destroy);
    GUEST(mutex_init, "scePthreadMutexInit", k_mutex_init);
    GUEST(mutex_lock, "scePthreadMutexLock", k_mutex_lock);
    GUEST(mutex_unlock, "scePthreadMutexUnlock", k_mutex_unlock);
    GUEST(mutex_destroy, "scePthreadMutexDestroy", k_mutex_destroy);
    // Has to come before thread b is created, because entry_exit calls through this pointer. The
    // condition for creating b tests it along with the create function.
    g_thread_exit = selftest_guest_as<decltype(&k_pthread_exit)>("scePthreadExit");

    GuestAttr* attr = nullptr;
    ST_CHECK(have(attr_init) && attr_init(&attr) == 0, "thread attr init");
    ST_CHECK(have(attr_stack) && attr_stack(&attr, 0x40000) == 0, "thread attr stack size");
    ST_CHECK(have(attr_detach) && attr_detach(&attr, kJoinable) == 0, "thread attr joinable");

    GuestThread* a = nullptr;
    int counter = 0;
    const bool a_made = have(create) && create(&a, &attr, &entry_count, &counter, "st-a") == 0;
    ST_CHECK(a_made, "thread create");
    void* value = nullptr;
    ST_CHECK(a_made && have(join) && join(a, &value) == 0 && counter == 1 &&
                 value == reinterpret_cast<void*>(uintptr_t{0x1234}),
             "thread join returns the entry's value and ran the entry");

    GuestThread* b = nullptr;
    const bool b_made =
        have(create, g_thread_exit) && create(&b, &attr, &entry_exit, nullptr, "st-b") == 0;
    ST_CHECK(b_made, "thread create (exit)");
    // The first join left 0x1234 here. Clearing it makes sure that 119 can only come from the
    // second join.
    value = nullptr;
    ST_CHECK(b_made && have(join) && join(b, &value) == 0 &&
                 value == reinterpret_cast<void*>(uintptr_t{119}),
             "scePthreadExit value reaches join");

    GuestThread* me = have(self) ? self() : nullptr;
    ST_CHECK(me && a_made && have(equal) && equal(me, me) && !equal(me, a), "self/equal");

    GuestAttr* detached_attr = nullptr;
    GuestThread* c = nullptr;
    // Nobody joins this thread, so it may still be running when the group has ended. That is why
    // it gets a null argument and an entry that touches nothing.
    const bool c_made = have(attr_init, attr_detach, create) && attr_init(&detached_attr) == 0 &&
                        attr_detach(&detached_attr, kDetached) == 0 &&
                        create(&c, &detached_attr, &entry_nothing, nullptr, "st-c") == 0;
    if (have(yield)) yield();
    ST_CHECK(c_made, "detached thread create");
    ST_CHECK(have(attr_destroy) && attr_destroy(&attr) == 0 && attr_destroy(&detached_attr) == 0,
             "thread attr destroy");
    ST_CHECK(have(sched_yield) && sched_yield() == 0, "sched_yield");

    uint64_t mattr = 0;
    ST_CHECK(have(mutexattr_init, mutexattr_settype) && mutexattr_init(&mattr) == 0 &&
                 mutexattr_settype(&mattr, kMutexRecursive) == 0,
             "mutex attr recursive");
    uint64_t rec = 0;
    // The attribute must already be set to recursive when the mutex is made from it. With an
    // ordinary mutex the second lock by the same thread would not succeed.
    bool twice = have(mutex_init, mutex_lock, mutex_unlock) &&
                 mutex_init(&rec, &mattr, "rec") == 0 && mutex_lock(&rec) == 0;
    if (twice) {
        // Keeps the result of the second lock while still undoing each lock that was taken: two
        // unlocks if both succeeded, one if only the first did.
        twice = mutex_lock(&rec) == 0;
        if (twice) mutex_unlock(&rec);
        mutex_unlock(&rec);
    }
    ST_CHECK(twice, "recursive mutex locks twice");
    ST_CHECK(have(mutex_destroy, mutexattr_destroy) && mutex_destroy(&rec) == 0 &&
                 mutexattr_destroy(&mattr) == 0,
             "mutex and attr destroy");
}

// A handle's value is the address of memory that the guest can write. The group overwrites that
// memory and then uses the objects as usual, which works only if the runtime does not rely on what
// is stored there.
void group_poked_objects(const char*) {
    GUEST(mutex_init, "scePthreadMutexInit", k_mutex_init);
    GUEST(mutex_lock, "scePthreadMutexLock", k_mutex_lock);
    GUEST(mutex_unlock, "scePthreadMutexUnlock", k_mutex_unlock);
    GUEST(mutex_destroy, "scePthreadMutexDestroy", k_mutex_destroy);
    GUEST(cond_init, "scePthreadCondInit", k_cond_init);
    GUEST(cond_signal, "scePthreadCondSignal", k_cond_signal);
    GUEST(cond_destroy, "scePthreadCondDestroy", k_cond_destroy);
    GUEST(rw_init, "scePthreadRwlockInit", k_rw_init);
    GUEST(rw_rdlock, "scePthreadRwlockRdlock", k_rw_rdlock);
    GUEST(rw_unlock, "scePthreadRwlockUnlock", k_rw_unlock);
    GUEST(rw_destroy, "scePthreadRwlockDestroy", k_rw_destroy);
    GUEST(attr_init, "scePthreadAttrInit", k_attr_init);
    GUEST(attr_destroy, "scePthreadAttrDestroy", k_attr_destroy);

    uint64_t m = 0, c = 0, rw = 0;
    GuestAttr* attr = nullptr;
    const bool made = have(mutex_init, cond_init, rw_init, attr_init) &&
                      mutex_init(&m, nullptr, "poke") == 0 && cond_init(&c, nullptr, "poke") == 0 &&
                      rw_init(&rw, nullptr, "poke") == 0 && attr_init(&attr) == 0;
    // The guest may write anything into the memory its handles point to.
    if (made && m && c && rw && attr) {
        // The handle itself serves as the address. Each object's memory has to be at least 256
        // bytes long for these writes; a runtime that gives out smaller blocks must shrink them
        // here as well.
        std::memset(reinterpret_cast<void*>(m), 0xA5, 256);
        std::memset(reinterpret_cast<void*>(c), 0xA5, 256);
        std::memset(reinterpret_cast<void*>(rw), 0xA5, 256);
        std::memset(attr, 0, 256);
        reinterpret_cast<uint32_t*>(m + 32)[0] |= 0x100;
    }
    ST_CHECK(made && have(mutex_lock, mutex_unlock) && mutex_lock(&m) == 0 && mutex_unlock(&m) == 0,
             "mutex still works after the guest wrote into its object");
    ST_CHECK(made && have(cond_signal) && cond_signal(&c) == 0,
             "cond still works after the guest wrote into its object");
    ST_CHECK(made && have(rw_rdlock, rw_unlock) && rw_rdlock(&rw) == 0 && rw_unlock(&rw) == 0,
             "rwlock still works after the guest wrote into its object");
    ST_CHECK(made && have(mutex_destroy, cond_destroy, rw_destroy) && mutex_destroy(&m) == 0 &&
                 cond_destroy(&c) == 0 && rw_destroy(&rw) == 0,
             "poked objects destroy cleanly");
    if (made && have(attr_destroy)) attr_destroy(&attr);
}

// Goes on with the objects that group 1 created and destroys them one by one, so it can run only
// once for each run of group 1. The mutex has to be free at the start.
void group_more_sync_time(const char*) {
    GUEST(mutex_lock, "scePthreadMutexLock", k_mutex_lock);
    GUEST(mutex_unlock, "scePthreadMutexUnlock", k_mutex_unlock);
    GUEST(mutex_destroy, "scePthreadMutexDestroy", k_mutex_destroy);
    GUEST(cond_wait, "scePthreadCondWait", k_cond_wait);
    GUEST(cond_broadcast, "scePthreadCondBroadcast", k_cond_broadcast);
    GUEST(cond_destroy, "scePthreadCondDestroy", k_cond_destroy);
    GUEST(create, "scePthreadCreate", k_pthread_create);
    GUEST(join, "scePthreadJoin", k_pthread_join);
    GUEST(usleep, "sceKernelUsleep", k_usleep);
    GUEST(rw_wrlock, "scePthreadRwlockWrlock", k_rw_wrlock);
    GUEST(rw_tryrdlock, "scePthreadRwlockTryrdlock", k_rw_tryrdlock);
    GUEST(rw_trywrlock, "scePthreadRwlockTrywrlock", k_rw_trywrlock);
    GUEST(rw_unlock, "scePthreadRwlockUnlock", k_rw_unlock);
    GUEST(rw_destroy, "scePthreadRwlockDestroy", k_rw_destroy);
    GUEST(key_delete, "scePthreadKeyDelete", k_key_delete);
    GUEST(clock_gettime, "clock_gettime", k_clock_gettime);
    GUEST(kernel_clock, "sceKernelClockGettime", k_sceKernelClockGettime);
    GUEST(gettimeofday, "gettimeofday", k_gettimeofday);
    GUEST(kernel_gettimeofday, "sceKernelGettimeofday", k_sceKernelGettimeofday);
    GUEST(nanosleep, "nanosleep", k_nanosleep);
    GUEST(getpid, "getpid", k_getpid);

    Shared& s = g_shared;
    // Static, so the address given to the thread stays valid whatever this function does. It also
    // keeps its values between runs, hence the full assignment below, which sets flag and woke
    // back to 0 before the thread starts.
    static CondWaiter waiter;
    waiter = CondWaiter{mutex_lock, mutex_unlock, cond_wait, &s.mutex, &s.cond, 0, 0};
    bool woke = false;
    GuestThread* t = nullptr;
    if (have(mutex_lock, mutex_unlock, cond_wait, cond_broadcast, create, join, usleep) &&
        create(&t, nullptr, &entry_cond_wait, &waiter, "st-wait") == 0) {
        // Gives the thread time to reach its wait, so that the broadcast really has someone to
        // wake. If the thread is slower than that, it finds the flag set and does not wait, so the
        // test cannot hang on the timing.
        usleep(30000);
        // The flag changes under the mutex. Without it, the waiter could read 0, miss the
        // broadcast that comes before it starts waiting, and then sleep for good, with the join
        // below waiting for it.
        mutex_lock(&s.mutex);
        waiter.flag = 1;
        const int rc = cond_broadcast(&s.cond);
        mutex_unlock(&s.mutex);
        woke = join(t, nullptr) == 0 && rc == 0 && waiter.woke == 1;
    }
    ST_CHECK(woke, "cond broadcast wakes a waiting thread");
    ST_CHECK(have(cond_destroy, mutex_destroy) && cond_destroy(&s.cond) == 0 &&
                 mutex_destroy(&s.mutex) == 0,
             "cond destroy");

    bool excluded = have(rw_wrlock, rw_tryrdlock, rw_unlock) && rw_wrlock(&s.rwlock) == 0;
    if (excluded) {
        const bool refused = rw_tryrdlock(&s.rwlock) != 0;
        // The unlock is the left operand so that it runs even when the reader was let in. Were
        // refused tested first, one failure would leave the write lock held and spoil the next
        // check.
        excluded = (rw_unlock(&s.rwlock) == 0) && refused;
    }
    ST_CHECK(excluded, "rwlock write lock excludes readers");
    ST_CHECK(have(rw_trywrlock, rw_unlock, rw_destroy) && rw_trywrlock(&s.rwlock) == 0 &&
                 rw_unlock(&s.rwlock) == 0 && rw_destroy(&s.rwlock) == 0,
             "rwlock trywrlock/destroy");
    ST_CHECK(have(key_delete) && key_delete(s.key) == 0, "key delete");

    KTimespec ts{};
    // 1700000000 seconds falls in November 2023, so this check and the two on gettimeofday need a
    // host clock that is set correctly.
    ST_CHECK(have(clock_gettime) && clock_gettime(kClockRealtime, &ts) == 0 &&
                 ts.tv_sec > 1700000000,
             "clock_gettime realtime is after 2023");
    ST_CHECK(have(kernel_clock) && kernel_clock(kClockMonotonic, &ts) == 0,
             "sceKernelClockGettime monotonic");
    KTimeval tv{};
    ST_CHECK(have(gettimeofday) && gettimeofday(&tv, nullptr) == 0 && tv.tv_sec > 1700000000,
             "gettimeofday");
    // Cleared so that the seconds left by the previous call cannot make this check pass.
    tv = KTimeval{};
    ST_CHECK(have(kernel_gettimeofday) && kernel_gettimeofday(&tv) == 0 && tv.tv_sec > 1700000000,
             "sceKernelGettimeofday");
    const KTimespec one_ms{0, 1000000};
    ST_CHECK(have(nanosleep) && nanosleep(&one_ms, nullptr) == 0, "nanosleep returns");
    int64_t slept_us = -1;
    if (have(nanosleep, clock_gettime)) {
        const KTimespec five_ms{0, 5000000};
        const int64_t before = mono_us(clock_gettime);
        nanosleep(&five_ms, nullptr);
        slept_us = mono_us(clock_gettime) - before;
    }
    // Half a millisecond of the 5 ms is allowed for the clock's and the timer's coarseness. There
    // is no upper bound, so a slow host does not fail here.
    ST_CHECK(slept_us > 4500, "nanosleep sleeps at least the requested time");
    ST_CHECK(have(getpid) && getpid() == 1, "getpid is the fixed pid 1");
}

// The checks share one flag and build on its contents. It starts at 0, gets bit 0x1, loses it to
// the clear-pattern wait, and is empty when the waiting thread starts. A check moved or added in
// between must leave the flag as the next one expects it.
void group_event_flags(const char*) {
    GUEST(create, "sceKernelCreateEventFlag", k_evf_create);
    GUEST(remove, "sceKernelDeleteEventFlag", k_evf_delete);
    GUEST(set, "sceKernelSetEventFlag", k_evf_set);
    GUEST(clear, "sceKernelClearEventFlag", k_evf_clear);
    GUEST(cancel, "sceKernelCancelEventFlag", k_evf_cancel);
    GUEST(wait, "sceKernelWaitEventFlag", k_evf_wait);
    GUEST(poll, "sceKernelPollEventFlag", k_evf_poll);
    GUEST(thread_create, "scePthreadCreate", k_pthread_create);
    GUEST(thread_join, "scePthreadJoin", k_pthread_join);
    GUEST(usleep, "sceKernelUsleep", k_usleep);
    const int32_t busy = kernel_error(K_EBUSY);

    Evf* evf = nullptr;
    const bool made = have(create) && create(&evf, "st", kEvfAttrMulti, 0, nullptr) == 0 && evf;
    ST_CHECK(made, "event flag create (multi)");
    uint64_t result = 0;
    ST_CHECK(made && have(poll) && poll(evf, 0x1, kEvfOr, &result) == busy,
             "poll of an unmet pattern is EBUSY");
    // Passed by address because it works both ways: 20000 microseconds go in, and the time left
    // comes back, which is 0 after a timeout.
    uint32_t timeout = 20000;
    ST_CHECK(made && have(wait) && wait(evf, 0x1, kEvfAnd, &result, &timeout) == KERR_ETIMEDOUT &&
                 timeout == 0,
             "timed wait times out with ETIMEDOUT and zeroes the timeout");
    result = 0;
    // This wait has no clearing bit, so 0x1 stays set. The next check relies on that: its wait has
    // no timeout and would block on an empty flag.
    ST_CHECK(made && have(set, wait) && set(evf, 0x1) == 0 &&
                 wait(evf, 0x1, kEvfOr, &result, nullptr) == 0 && result == 0x1,
             "wait on an already-set bit returns at once with the pattern");
    ST_CHECK(made && have(wait) && wait(evf, 0x1, kEvfOr | kEvfClearPattern, &result, nullptr) == 0,
             "wait with clear-pattern");
    ST_CHECK(made && have(poll) && poll(evf, 0x1, kEvfOr, &result) == busy,
             "clear-pattern consumed the bit");
    ST_CHECK(made && have(wait) && wait(evf, 0, kEvfOr, &result, nullptr) == KERR_EINVAL,
             "wait with an empty pattern is EINVAL");

    static EvfWaiter waiter;
    // The fields are set one at a time because the atomic member makes the struct impossible to
    // assign as a whole. All of them must be in place before the thread is created.
    waiter.wait = wait;
    waiter.evf = evf;
    waiter.pattern = 0x6;
    waiter.mode = kEvfAnd | kEvfClearAll;
    waiter.result = 0;
    waiter.rc = -1;
    waiter.done = 0;
    GuestThread* t = nullptr;
    const bool started = made && have(set, wait, thread_create, thread_join, usleep) &&
                         thread_create(&t, nullptr, &entry_evf_wait, &waiter, "st-evf") == 0;
    bool half_ignored = false;
    if (started) {
        // Waits until the thread is queued on the flag, for 200 rounds of 5 ms, or about a second,
        // at most. Without this, done could be 0 just because the thread had not started, and the
        // check would prove nothing.
        for (int i = 0; i < 200 && rt_evf_waiter_count(evf) == 0; ++i) usleep(5000);
        const bool queued = rt_evf_waiter_count(evf) == 1;
        set(evf, 0x2);
        // A waiter woken by mistake needs time to store done. Reading it straight away could miss
        // the wake-up.
        usleep(30000);
        half_ignored = queued && waiter.done == 0;
    }
    ST_CHECK(half_ignored, "an AND waiter is not woken by half of its pattern");
    bool woken = false;
    if (started) {
        set(evf, 0x4);
        // The two sets add up to 0x2 | 0x4 = 0x6, the whole pattern. The result shows the flag as
        // it was before clear-all emptied it, and it is read after the join, when the thread no
        // longer writes to it.
        woken = thread_join(t, nullptr) == 0 && waiter.rc == 0 && waiter.result == 0x6;
    }
    ST_CHECK(woken,
             "an AND waiter is woken when its whole pattern is set and sees the full pattern");
    ST_CHECK(woken && have(poll) && poll(evf, 0x6, kEvfOr, &result) == busy,
             "the clear-all wake-up emptied the flag");
    result = 0;
    // The argument names the bits to keep: 0xFF & 0x0F leaves 0x0F, which is 15. If it named the
    // bits to remove, 0xF0, or 240, would be left. Polling for any of all 64 bits returns the
    // whole flag.
    ST_CHECK(made && have(set, clear, poll) && set(evf, 0xFF) == 0 && clear(evf, 0x0F) == 0 &&
                 poll(evf, ~0ull, kEvfOr, &result) == 0 && result == 15,
             "clear ANDs the flag with its argument");
    // Starts at -1 so that a cancel that never writes the count does not look like one that
    // reports 0.
    int32_t waiters = -1;
    ST_CHECK(made && have(cancel) && cancel(evf, 0, &waiters) == 0 && waiters == 0,
             "cancel with no waiters reports 0");
    ST_CHECK(made && have(remove) && remove(evf) == 0, "event flag delete");
    ST_CHECK(have(set) && set(nullptr, 0x1) == KERR_ESRCH, "operations on a null flag are ESRCH");
}

void group_signals_time_zone(const char*) {
    GUEST(sigfillset, "sigfillset", k_sigfillset);
    GUEST(sigprocmask, "sigprocmask", k_sigprocmask);
    GUEST(gettimezone, "sceKernelGettimezone", k_gettimezone);
    // FreeBSD's number for replacing the mask; Linux uses 2 for the same request.
    constexpr int kSigSetmask = 3;

    KSigset set{};
    bool filled = have(sigfillset) && sigfillset(&set) == 0;
    for (uint32_t word : set.bits) filled = filled && word == 0xFFFFFFFFu;
    ST_CHECK(filled, "sigfillset fills the 16-byte set");
    // Bits in the first and the last word show whether all 16 bytes are carried over. The first
    // call installs this mask and saves the old one in before; the second puts the old one back
    // and returns this mask in back, so the thread's own mask ends up unchanged.
    const KSigset mask{{0x5, 0, 0, 0x80000000u}};
    KSigset before{}, back{};
    ST_CHECK(have(sigprocmask) && sigprocmask(kSigSetmask, &mask, &before) == 0 &&
                 sigprocmask(kSigSetmask, &before, &back) == 0 &&
                 std::memcmp(&back, &mask, sizeof mask) == 0,
             "sigprocmask returns the previous mask");
    KTimezone tz{};
    // 899 minutes is just under 15 hours. Real zones stay inside that: UTC+14 is -840 minutes west
    // and UTC-12 is 720.
    ST_CHECK(have(gettimezone) && gettimezone(&tz) == 0 && tz.tz_minuteswest >= -899 &&
                 tz.tz_minuteswest <= 899,
             "time zone offset is plausible");
}

// ---------------------------------------------------------------------------
// Group 8: audio output into a dump, with the host device off

// Up to `capacity` bytes of a file; 0 when it cannot be opened.
size_t read_file(const char* path, uint8_t* out, size_t capacity) {
    FILE* f = os_fopen(path, "rb");
    if (!f) return 0;
    const size_t n = std::fread(out, 1, capacity, f);
    std::fclose(f);
    return n;
}

// Plays known buffers with the host device off and then compares the dump file with the expected
// samples. The file is read only after the port has been closed. The first port must get handle 1,
// so no earlier group may leave an audio port open.
void group_audio_out(const char* scratch) {
    GUEST(open, "sceAudioOutOpen", a_open);
    GUEST(output, "sceAudioOutOutput", a_output);
    GUEST(close, "sceAudioOutClose", a_close);
    constexpr uint32_t kFrames = 256;
    constexpr uint32_t kFloatStereo = 4;
    constexpr uint32_t kFloat8Channels = 5;
    constexpr int32_t kSystemUser = 255;

    rt_audio_set_device_enabled(0);
    char prefix[1024];
    scratch_path(prefix, scratch, "audio-dump");
    rt_audio_set_dump(prefix);
    const int32_t port = have(open) ? open(kSystemUser, 0, 0, kFrames, 48000, kFloatStereo) : -1;
    ST_CHECK(port == 1, "AudioOut: a float-stereo port opens as handle 1");
    // Left: a sine of two periods a buffer at half scale; right: -0.25.
    static float buffer[kFrames * 2];
    for (uint32_t i = 0; i < kFrames; ++i) {
        buffer[2 * i] = 0.5f * std::sin(6.28318530718f * float(i) / 128.0f);
        buffer[2 * i + 1] = -0.25f;
    }
    bool all_out = port == 1 && have(output);
    for (int n = 0; n < 4 && all_out; ++n) all_out = output(port, buffer) == int32_t(kFrames);
    ST_CHECK(all_out, "AudioOut: Output returns the frame count");
    ST_CHECK(port == 1 && have(close) && close(port) == 0, "AudioOut: close succeeds");

    char path[1100];
    std::snprintf(path, sizeof path, "%s.port1.wav", prefix);
    // Larger than the expected 44 + 4096 = 4140 bytes, so a dump that is too long shows up as a
    // wrong size instead of being cut to the right one.
    static uint8_t wav[8192];
    const size_t size = read_file(path, wav, sizeof wav);
    ST_CHECK(size >= 44 && std::memcmp(wav, "RIFF", 4) == 0 &&
                 std::memcmp(wav + 8, "WAVEfmt ", 8) == 0 && std::memcmp(wav + 36, "data", 4) == 0,
             "audio dump: the WAV header is well formed");
    // The sizes follow from the loop above: 4 buffers of 256 frames are 1024 frames, and each
    // frame holds two 16-bit samples, so 4 bytes. That makes 4096 bytes after the 44-byte header.
    ST_CHECK(size == 44 + 4096 && le32(wav + 40) == 4096 && le32(wav + 24) == 48000 &&
                 le16(wav + 22) == 2 && le16(wav + 34) == 16,
             "audio dump: four 256-frame buffers = 4096 bytes of 48 kHz stereo S16 and the header "
             "says so");
    bool samples = size == 44 + 4096;
    // A frame is 4 bytes with the left sample first, hence the extra 2. The value is -0.25 * 32767
    // = -8191.75 with its fraction cut off; rounding would give -8192 and fail.
    for (size_t f = 0; f < 1024 && samples; ++f)
        samples = int16_t(le16(wav + 44 + 4 * f + 2)) == -8191;
    // Takes the left sample of frame 1, at 44 + 4, because the sine is 0 in frame 0 and would say
    // nothing. 0.5 * sin(2 pi / 128) is about 0.0245, or roughly 804 in 16 bits.
    const int16_t left1 = size >= 52 ? int16_t(le16(wav + 48)) : 0;
    ST_CHECK(samples && left1 >= 801 && left1 <= 819,
             "audio dump: samples are the submitted ones (right channel -0.25, left follows the "
             "sine)");

    // Front left 0.3 and centre (1.024 - 0.3) / downmix weight sum to 1.024.
    scratch_path(prefix, scratch, "audio-limit");
    rt_audio_set_dump(prefix);
    // Static, so it starts as silence. The loop fills only channels 0 and 2 of the eight, and the
    // other six add nothing to the downmix.
    static float surround[kFrames * 8];
    for (uint32_t i = 0; i < kFrames; ++i) {
        surround[8 * i] = 0.3f;
        surround[8 * i + 2] = (1.024f - 0.3f) / kAoDownmix;
    }
    // The handle is not assumed to be 1 here; the file name below is built from what open returns.
    // If it fails, no such file is found, limited stays 0 and the check fails.
    const int32_t limit_port =
        have(open) ? open(kSystemUser, 0, 0, kFrames, 48000, kFloat8Channels) : -1;
    if (limit_port > 0 && have(output, close)) {
        output(limit_port, surround);
        close(limit_port);
    }
    // Turns the dump off again, so that ports opened after this group write no files.
    rt_audio_set_dump(nullptr);
    std::snprintf(path, sizeof path, "%s.port%d.wav", prefix, limit_port);
    const size_t limit_size = read_file(path, wav, sizeof wav);
    const int16_t limited = limit_size >= 46 ? int16_t(le16(wav + 44)) : 0;
    // 0.985 of full scale is about 32275, well inside the window. A hard clip at 32767 lies above
    // it, and a mix turned down too far falls below 31000.
    ST_CHECK(limited > 31000 && limited < 32700,
             "audio limiter: a downmix sum of 1.024 is soft-limited to about 0.985 of full scale "
             "(a hard clip would give 32767)");
}

// ---------------------------------------------------------------------------
// Group 9: the pad script

void group_pad_script(const char* scratch) {
    // Writes a script, loads it and reads the pad once. The presses at 0.00 last long enough to be
    // held at that read, while CIRCLE at 500 is still to come, so the read must follow the load
    // without a long pause.
    GUEST(open, "scePadOpen", p_open);
    GUEST(read, "scePadReadState", p_read);
    constexpr int32_t kUser = 1;

    char path[1024];
    scratch_path(path, scratch, "pad-script.txt");
    if (FILE* f = os_fopen(path, "wb")) {
        std::fputs("# selftest\n"
                   "at 0.00 press CROSS for 100000\n"
                   "at 0.00 stick left 0 255 for 100000\n"
                   "at 0.00 press L2+UP for 100000\n"
                   "at 500 press CIRCLE\n"
                   "every 200 from 1000 to 2000 press OPTIONS for 50\n"
                   "bogus line\n",
                   f);
        std::fclose(f);
    }
    // The last line of the script is invalid on purpose, so a nonzero result is the expected one
    // here. The checks below then show that the lines before it took effect.
    ST_CHECK(rt_input_load_script(path) != 0,
             "pad script: unrecognised lines are reported (load returns an error) but valid lines "
             "are kept");
    static PadData pad;
    pad = PadData{};
    const bool read_ok = have(open, read) && open(kUser, 0, 0, nullptr) == 1 && read(1, &pad) == 0;
    ST_CHECK(read_ok, "pad: open returns handle 1 and read succeeds");
    const uint32_t b = pad.buttons;
    ST_CHECK(read_ok && (b & PADBTN_CROSS) && (b & PADBTN_UP) && (b & PADBTN_L2) &&
                 !(b & PADBTN_CIRCLE),
             "pad script: CROSS+UP+L2 held, CIRCLE not yet (console button bits)");
    // Pressing L2 by name must also drive its analog value to the full 255, not only set the
    // button bit. The script never moves the right stick, so that one must rest at 0x80.
    ST_CHECK(read_ok && pad.left[0] == 0 && pad.left[1] == 255 && pad.right[0] == 0x80 &&
                 pad.right[1] == 0x80 && pad.l2 == 255,
             "pad script: left stick (0,255), right stick centred, L2 analog 255");
}

// ---------------------------------------------------------------------------
// Group 21: Sony controller report codecs on byte images of known reports

// Reflected CRC-32, one bit at a time: an oracle apart from the codec's table.
uint32_t crc32_bitwise(const uint8_t* data, size_t n, uint32_t crc) {
    // Takes and returns the running value without inverting it, so that calls can be chained; the
    // caller supplies the start value and the final inversion.
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied only for a set bit. A crc of 1 becomes 0xEDB88320, and a crc of 2 becomes
        // just 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// The Bluetooth output report's checksum over 0xA2 and bytes 0-73.
uint32_t bt_crc(const uint8_t* report) {
    // The byte 0xA2 is part of the checksum but not of the report. It goes in first, and its
    // running value starts the pass over the 74 report bytes, which equals one pass over all 75.
    // The inversion comes once, at the end.
    const uint8_t header = 0xA2;
    return ~crc32_bitwise(report, 74, crc32_bitwise(&header, 1, 0xFFFFFFFFu));
}

bool same_state(const OsPadState& a, const OsPadState& b) {
    return a.buttons == b.buttons && a.lx == b.lx && a.ly == b.ly && a.rx == b.rx &&
           a.ry == b.ry && a.l2 == b.l2 && a.r2 == b.r2;
}

bool parses_to(const uint8_t* report, size_t length, int dualsense, int bluetooth,
               const OsPadState& want) {
    OsPadState got{};
    return os_sonypad_parse(report, length, dualsense, bluetooth, &got) == 1 &&
           same_state(got, want);
}

bool sony_dualsense_usb() {
    // Bytes 1-4 are the sticks and 5-6 the triggers. Byte 8 holds two things: the low four bits
    // are the hat's direction, 2 for right, and the high four are the face buttons, so the value
    // set below is 0xA2.
    uint8_t r[64] = {0x01, 0x10, 0x20, 0xE0, 0xF0, 0x40, 0xC0};
    r[8] = 0x02 | 0x20 | 0x80; // hat right, CROSS, TRIANGLE
    r[9] = 0x01 | 0x02 | 0x20 | 0x80; // L1, R1, OPTIONS, R3
    r[10] = 0x02; // touchpad
    const OsPadState want{PADBTN_RIGHT | PADBTN_CROSS | PADBTN_TRIANGLE | PADBTN_L1 | PADBTN_R1 |
                              PADBTN_OPTIONS | PADBTN_R3 | PADBTN_TOUCHPAD,
                          0x10, 0x20, 0xE0, 0xF0, 0x40, 0xC0};
    return parses_to(r, sizeof r, 1, 0, want);
}

bool sony_short_usb() {
    // Ten bytes with the sticks moved and the CROSS bit set, so a codec that read them anyway
    // would change the state. The call must return 0 and leave the neutral state as it was.
    const uint8_t r[10] = {0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x00, 0x20, 0x00};
    OsPadState got = kOsPadNeutral;
    return os_sonypad_parse(r, sizeof r, 1, 0, &got) == 0 && same_state(got, kOsPadNeutral);
}

bool sony_dualsense_bt() {
    // One more byte follows the report number than over USB, so everything moves up by one: sticks
    // at 2-5, triggers at 6-7, buttons at 9-11. The last four bytes stay 0, so the parser is
    // expected to accept a report without a valid checksum.
    uint8_t r[78] = {0x31, 0x00, 0x00, 0xFF, 0x80, 0x7F, 0x11, 0x22};
    r[9] = 0x08 | 0x10;  // hat released, SQUARE
    r[10] = 0x10 | 0x40; // create (not mapped), L3
    r[11] = 0x01;        // PS (not mapped)
    const OsPadState want{PADBTN_SQUARE | PADBTN_L3, 0x00, 0xFF, 0x80, 0x7F, 0x11, 0x22};
    return parses_to(r, sizeof r, 1, 1, want);
}

bool sony_ds4_usb() {
    // The DualShock 4 has its buttons at 5-7, before the triggers at 8-9. L2 and R2 appear twice,
    // as button bits and as analog values, and both have to arrive.
    uint8_t r[64] = {0x01, 0x81, 0x82, 0x83, 0x84};
    r[5] = 0x28;        // hat none, CROSS
    r[6] = 0x04 | 0x08; // L2, R2
    r[8] = 0xFF;
    r[9] = 0x80;
    const OsPadState want{PADBTN_CROSS | PADBTN_L2 | PADBTN_R2, 0x81, 0x82, 0x83, 0x84, 0xFF, 0x80};
    return parses_to(r, sizeof r, 0, 0, want);
}

bool sony_ds4_bt() {
    // Two extra bytes come before the sticks, so each field sits two places later than over USB.
    // The hat value 1 is a diagonal and has to turn into two buttons, UP and RIGHT.
    uint8_t r[78] = {0x11, 0xC0, 0x00, 0x05, 0x06, 0x07, 0x08};
    r[7] = 0x01 | 0x40; // hat up-right, CIRCLE
    r[8] = 0x40;        // L3
    r[9] = 0x02;        // touchpad
    r[10] = 0x33;
    r[11] = 0x44;
    const OsPadState want{PADBTN_UP | PADBTN_RIGHT | PADBTN_CIRCLE | PADBTN_L3 | PADBTN_TOUCHPAD,
                          0x05, 0x06, 0x07, 0x08, 0x33, 0x44};
    return parses_to(r, sizeof r, 0, 1, want);
}

bool sony_bt_basic() {
    // The same report number and length that sony_short_usb expects to be refused are accepted
    // over Bluetooth. The layout is that of the DualShock 4, with the triggers at 8-9, even though
    // the call names a DualSense.
    const uint8_t r[10] = {0x01, 0x40, 0x50, 0x60, 0x70, 0x08 | 0x10, 0x00, 0x00, 0x09, 0x0A};
    const OsPadState want{PADBTN_SQUARE, 0x40, 0x50, 0x60, 0x70, 0x09, 0x0A};
    return parses_to(r, sizeof r, 1, 1, want);
}

bool sony_tap_once() {
    // Pressed and released between two reads: the second read shows it, the third does not.
    const uint32_t first = os_sonypad_buttons(0, PADBTN_CROSS, 0);
    return first == PADBTN_CROSS && os_sonypad_buttons(0, 0, first) == 0;
}

bool sony_release_next_read() {
    return os_sonypad_buttons(0, PADBTN_CROSS, PADBTN_CROSS) == 0;
}

bool sony_held_stays() {
    return os_sonypad_buttons(PADBTN_CROSS, PADBTN_CROSS, PADBTN_CROSS) == PADBTN_CROSS;
}

// Builds a report into a buffer filled with 0xEE so that every byte the codec
// leaves alone shows, and compares it with `want` over `length` bytes.
bool rumble_is(const uint8_t* want, size_t length, int dualsense, int bluetooth, size_t out_len,
               int seq) {
    // Has to hold the longest report built here, the 547 bytes of the DualShock 4 over Bluetooth.
    static uint8_t got[600];
    std::memset(got, 0xEE, sizeof got);
    // The motor strengths 200 and 100 differ so that swapping them shows; in the reports the 100
    // comes first. The returned length must match as well, since the comparison covers only that
    // many bytes.
    return os_sonypad_rumble_report(got, sizeof got, dualsense, bluetooth, out_len, seq, 200, 100) ==
               length &&
           std::memcmp(got, want, length) == 0;
}

bool sony_rumble_dualsense_usb() {
    // The bytes not listed are 0, so the codec must clear them itself; one it skipped would still
    // hold 0xEE and fail the comparison.
    uint8_t want[48] = {0x02, 0x03, 0x00, 100, 200};
    return rumble_is(want, sizeof want, 1, 0, 48, 0);
}

bool sony_rumble_ds4_usb() {
    uint8_t want[32] = {0x05, 0x01, 0x00, 0x00, 100, 200};
    return rumble_is(want, sizeof want, 0, 0, 32, 0);
}

bool sony_rumble_dualsense_bt() {
    // The sequence number goes into the upper half of byte 1, so 5 becomes 5 * 16 = 0x50. The
    // checksum covers bytes 0-73 and is stored in 74-77, lowest byte first, so those four must not
    // be part of the sum.
    uint8_t want[78] = {0x31, 5 * 16, 0x10, 0x03, 0x00, 100, 200};
    const uint32_t crc = bt_crc(want);
    for (int i = 0; i < 4; ++i) want[74 + i] = uint8_t(crc >> (8 * i));
    return rumble_is(want, sizeof want, 1, 1, 78, 5);
}

bool sony_rumble_ds4_bt() {
    static uint8_t want[547];
    // Needed on each call, because the static buffer still holds the checksum of the previous run.
    // The zeros from byte 78 to 546 are the expected padding; the checksum stays at 74 and does
    // not cover them.
    std::memset(want, 0, sizeof want);
    want[0] = 0x11;
    want[1] = 0xC0;
    want[3] = 0x01;
    want[6] = 100;
    want[7] = 200;
    const uint32_t crc = bt_crc(want);
    for (int i = 0; i < 4; ++i) want[74 + i] = uint8_t(crc >> (8 * i));
    return rumble_is(want, sizeof want, 0, 1, 547, 0);
}

// Two ways to get no report, both answered with length 0: a device that gives an output length of
// 0, and a buffer of 40 bytes for a report that needs 78.
bool sony_rumble_no_room() {
    uint8_t buffer[80];
    return os_sonypad_rumble_report(buffer, sizeof buffer, 0, 0, 0, 0, 200, 100) == 0 &&
           os_sonypad_rumble_report(buffer, 40, 1, 1, 78, 0, 200, 100) == 0;
}

const SelftestCheck kSonyChecks[] = {
    {"sony pad: DualSense USB report (sticks, triggers, hat, face, shoulder, options, R3, "
     "touchpad)",
     &sony_dualsense_usb},
    {"sony pad: a short USB report is ignored", &sony_short_usb},
    {"sony pad: DualSense Bluetooth 0x31 report; create and PS stay with the system",
     &sony_dualsense_bt},
    {"sony pad: DualShock 4 USB report", &sony_ds4_usb},
    {"sony pad: DualShock 4 Bluetooth 0x11 report", &sony_ds4_bt},
    {"sony pad: Bluetooth basic report, hat released", &sony_bt_basic},
    {"sony pad: a tap between two reads is reported once", &sony_tap_once},
    {"sony pad: a release is reported at the next read", &sony_release_next_read},
    {"sony pad: a held button stays pressed", &sony_held_stays},
    {"sony pad: DualSense USB rumble report", &sony_rumble_dualsense_usb},
    {"sony pad: DualShock 4 USB rumble report", &sony_rumble_ds4_usb},
    {"sony pad: DualSense Bluetooth rumble report and CRC-32", &sony_rumble_dualsense_bt},
    {"sony pad: DualShock 4 Bluetooth rumble report padded to the device length, CRC-32",
     &sony_rumble_ds4_bt},
    {"sony pad: no rumble report without an output report length or room", &sony_rumble_no_room},
};

void group_sony_reports(const char*) {
    rt_selftest_checks(kSonyChecks, std::size(kSonyChecks));
}

// ---------------------------------------------------------------------------
// Group 22 and the ornet self-test

const OrnetSymbol kOrnetSymbols[] = {
    {"sceNpMatching2JoinRoom", "libSceNpMatching2"},
    {"sceNpMatching2CreateJoinRoom", "libSceNpMatching2"},
    {"sceNpMatching2SearchRoom", "libSceNpMatching2"},
    {"sceNpSignalingCreateContext", "libSceNpSignaling"},
    {"sceNpSignalingGetConnectionStatus", "libSceNpSignaling"},
    {"sceNetSocket", "libSceNet"},
    {"sceNetCtlGetState", "libSceNetCtl"},
    {"sceNpCheckNpAvailability", "libSceNpManager"},
    {"sceNpWebApiCreateRequest", "libSceNpWebApi"},
};

constexpr int kOrnetSdkVersion = 0x5050001;

void ornet_checks(const char* scratch) {
    // Without the library no check is counted, so this group alone gives a result of 0 with 0
    // checks. Only the log tells that apart from a pass.
    if (!rt_ornet_available()) {
        rt_logf("selftest: no online library is available; the ornet checks do not run");
        return;
    }
    // The version and the setup come before the first lookup, and the scratch folder has to exist
    // by then; rt_selftest_run makes it before it calls a group.
    rt_set_test_sdk_version(kOrnetSdkVersion);
    rt_ornet_setup(scratch);
    for (const OrnetSymbol& s : kOrnetSymbols) {
        char key[128];
        rt_import_key(s.name, s.lib, key, sizeof key);
        void* const library = rt_ornet_resolve(key);
        char what[160];
        std::snprintf(what, sizeof what, "lumoNet libraries provide %s", s.name);
        // Two lookups must agree: the library's own, and the general one that takes the same key.
        // Equal pointers show that the general lookup picks the library's function over any other
        // under that name.
        ST_CHECK(library && rt_resolve(key, s.name, 0) == library, what);
    }
}

// Group 7: the areas test themselves through their internal entry points.
void group_area_selftests(const char* scratch) {
    // Each area reports through fs_check, which has already counted every failure, so the returned
    // values are dropped here; adding them to g_fail would count failures twice.
    rt_fs_selftest(scratch, &fs_check);
    rt_savedata_selftest(&fs_check);
    rt_avplayer_selftest(&fs_check);
}

// The host self-test's groups in their order.
const SelftestGroup kHostGroups[] = {
    {1, "synchronisation objects, clocks and memory", &group_sync_clocks_memory},
    {2, "threads", &group_threads},
    {3, "objects written by the guest", &group_poked_objects},
    {4, "more synchronisation and time", &group_more_sync_time},
    {5, "event flags", &group_event_flags},
    {6, "signals and time zone", &group_signals_time_zone},
    {7, "area self-tests: file system, save data, AvPlayer", &group_area_selftests},
    {8, "audio output", &group_audio_out},
    {9, "pad script", &group_pad_script},
    {10, "trophies", &selftest_group_trophies},
    {11, "sockets", &selftest_group_sockets},
    {12, "NP state", &selftest_group_np_state},
    {13, "matching", &selftest_group_matching},
    {14, "rooms", &selftest_group_rooms},
    {15, "room codec", &selftest_group_room_codec},
    {16, "signaling", &selftest_group_signaling},
    {17, "NP requests", &selftest_group_np_requests},
    {18, "WebAPI", &selftest_group_webapi},
    {19, "score", &selftest_group_score},
    {20, "error dialog", &selftest_group_error_dialog},
    {21, "Sony controller reports", &group_sony_reports},
    {22, "ornet checks", &ornet_checks},
};

} // namespace

// Fits selftest_report to the callback type that the area self-tests take. It hands ok back, so an
// area can decide on the result whether to go on.
bool fs_check(bool ok, const char* what) {
    selftest_report(ok, what, nullptr, 0);
    return ok;
}

void rt_selftest_checks(const SelftestCheck* checks, size_t count) {
    for (size_t i = 0; i < count; ++i) ST_CHECK(checks[i].run(), checks[i].name);
}

const SelftestGroup* rt_selftest_host_groups(size_t* count) {
    *count = std::size(kHostGroups);
    // The table is static and constant: it stays valid for the whole program, and the caller must
    // not free it. The symbol table further down is handed out in the same way.
    return kHostGroups;
}

// Returns 1 if any check failed and 0 otherwise, not the number of failures. An empty table, or
// one whose groups make no checks, also gives 0.
int rt_selftest_run(const SelftestGroup* groups, size_t count, const char* scratch_dir,
                    const char* title) {
    g_checks = 0;
    g_fail = 0;
    // Thread-bound services (errno cells, thread ids, keys) need a guest thread.
    if (!t_self) rt_thread_attach_main();
    // A folder left by an earlier run is accepted, and its old files stay in it. Any other error
    // is only logged and the run goes on, since many groups need no files.
    const int made = os_mkdir(scratch_dir);
    if (made != OS_OK && made != OS_E_EXIST)
        rt_logf("selftest: cannot make the scratch folder %s", scratch_dir);
    for (size_t i = 0; i < count; ++i) {
        const SelftestGroup& g = groups[i];
        // A table may hold a number and a name without a function. Such a group is logged and
        // skipped, and it changes neither counter.
        if (!g.run) {
            rt_logf("selftest: group %d (%s) is not built yet", g.number, g.name);
            continue;
        }
        g.run(scratch_dir);
    }
    rt_logf("%s: %d checks, %d failed", title, g_checks, g_fail);
    return g_fail ? 1 : 0;
}

int rt_selftest_host(const char* scratch_dir) {
    return rt_selftest_run(kHostGroups, std::size(kHostGroups), scratch_dir, "selftest-host");
}

const OrnetSymbol* rt_selftest_ornet_symbols(size_t* count) {
    *count = std::size(kOrnetSymbols);
    return kOrnetSymbols;
}

int rt_selftest_ornet(const char* scratch_dir) {
    // Runs the last group of the host table alone. That works because it takes nothing from
    // g_shared and needs only the scratch folder, which rt_selftest_run provides.
    const SelftestGroup ornet{22, "ornet checks", &ornet_checks};
    return rt_selftest_run(&ornet, 1, scratch_dir, "selftest-ornet");
}
