// Clocks, sleeps, counters, time zone, resource usage, signal mask, errno
// cells, identity values, the descriptor table and the host-table rows.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_kernel_sync.h"
#include "runtime/orvand_kernel_time.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {


using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system's wall clock during a test can't make the elapsed
// time jump or go negative.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Keeps a thread busy for about `ms` milliseconds of wall time.
void spin_for_ms(int ms) {
    // The deadline is fixed once and checked between batches of 10000 additions, so the spin lasts
    // at least `ms` and overshoots by about one batch.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // Volatile makes each addition a real memory access; without it the compiler could drop the
    // inner loop and leave mostly clock reads.
    volatile uint64_t x = 0;
    while (Clock::now() < end)
        for (int i = 0; i < 10000; ++i) x = x + 1;
}

// What the guest's clock ids read: 'r' real-time, 'm' monotonic, 't' thread and
// 'p' process CPU time, 0 unsupported.
struct ClockCase {
    int32_t id;
    // Zero means the id must be refused. The table test treats the letters alike except 'r', which
    // it also compares with the host's time().
    char clock;
};
// Covers 0 to 17 without gaps, then -1 and 1000 to show that ids outside that range are refused
// like the unsupported ones inside it.
constexpr ClockCase kClocks[] = {
    {0, 'r'},  {1, 0},    {2, 0},    {3, 0},    {4, 'm'},  {5, 'm'},  {6, 0},   {7, 'm'}, {8, 'm'},
    {9, 'r'},  {10, 'r'}, {11, 'm'}, {12, 'm'}, {13, 0},   {14, 't'}, {15, 'p'}, {16, 0}, {17, 0},
    {-1, 0},   {1000, 0},
};

TEST(Clocks, IdsAsATable) {
    for (const ClockCase& c : kClocks) {
        KTimespec ts;
        std::memset(&ts, 0xFF, sizeof ts); // both 64-bit fields must be written
        *rt_errno_cell() = 0;
        // The two forms report failure differently: this one returns -1 and leaves the reason in
        // the errno cell, while the sceKernel form returns the KERR_ code itself.
        const int r = k_clock_gettime(c.id, &ts);
        KTimespec ts2;
        std::memset(&ts2, 0xFF, sizeof ts2);
        const int r2 = k_sceKernelClockGettime(c.id, &ts2);
        // An unsupported id ends here, because its timestamps may still hold the 0xFF fill and
        // have nothing to check.
        if (!c.clock) {
            EXPECT_EQ(r, -1) << c.id;
            EXPECT_EQ(r2, KERR_EINVAL) << c.id;
            EXPECT_EQ(*k_error(), 22) << c.id;
            continue;
        }
        EXPECT_EQ(r, 0) << c.id;
        EXPECT_EQ(r2, 0) << c.id;
        // The cell was cleared before the first call and is read after the second, so this covers
        // both forms.
        EXPECT_EQ(*k_error(), 0) << "errno untouched on success, id " << c.id;
        // A field left at the 0xFF fill reads as -1 and fails the lower bound. So does one written
        // only in its low 32 bits, since the high half stays all ones.
        for (const KTimespec& t : {ts, ts2}) {
            EXPECT_GE(t.tv_nsec, 0) << c.id;
            EXPECT_LT(t.tv_nsec, 1000000000) << c.id;
            EXPECT_GE(t.tv_sec, 0) << c.id;
        }
        // Five seconds of slack allows for rounding to whole seconds and a slow machine, yet still
        // catches a wrong epoch.
        if (c.clock == 'r') {
            EXPECT_LE(std::llabs(ts.tv_sec - static_cast<long long>(time(nullptr))), 5) << c.id;
        }
    }
    // The errno cell is set by the platform form too.
    *rt_errno_cell() = 0;
    // The cell was cleared just before and no plain call comes between, so the 22 read below can
    // come only from the sceKernel form.
    KTimespec ts{};
    EXPECT_EQ(k_sceKernelClockGettime(13, &ts), KERR_EINVAL);
    EXPECT_EQ(*k_error(), 22);
    // Id 0 is supported, so these two failures are caused by the null pointer alone.
    EXPECT_EQ(k_clock_gettime(0, nullptr), -1);
    EXPECT_EQ(k_sceKernelClockGettime(0, nullptr), KERR_EINVAL);
}

// Joins both fields into one count for comparing and subtracting: 2 s and 5 ns give 2000000005.
// The 64-bit result is enough for about 292 years.
int64_t ns(const KTimespec& t) {
    return t.tv_sec * 1000000000 + t.tv_nsec;
}

// Reads id 11 between two reads of id 4. If the two ids had different starting points, the middle
// value would fall outside the outer pair.
TEST(Clocks, MonotonicIdsShareOneClock) {
    KTimespec a{}, b{}, c{};
    ASSERT_EQ(k_clock_gettime(4, &a), 0);
    ASSERT_EQ(k_clock_gettime(11, &b), 0);
    ASSERT_EQ(k_clock_gettime(4, &c), 0);
    EXPECT_LE(ns(a), ns(b));
    EXPECT_LE(ns(b), ns(c));
    EXPECT_LT(ns(c) - ns(a), 1000000000) << "the same clock, read back to back";
    // The time-stamp counter is the same clock in nanoseconds.
    const uint64_t tsc = k_readtsc();
    // `c` is read again so that the counter value lies between `a` and `c`; the earlier `c` was
    // taken before the counter and could not be its upper bound.
    ASSERT_EQ(k_clock_gettime(5, &c), 0);
    EXPECT_LE(tsc, static_cast<uint64_t>(ns(c)));
    EXPECT_GE(tsc, static_cast<uint64_t>(ns(a)));
}

// Ids 14 and 15 are read in the same order before and after the spin, so the thread's and the
// process's intervals nearly coincide.
TEST(Clocks, CpuTimeClocksAdvanceWithWork) {
    KTimespec t0{}, p0{}, t1{}, p1{};
    ASSERT_EQ(k_clock_gettime(14, &t0), 0);
    ASSERT_EQ(k_clock_gettime(15, &p0), 0);
    spin_for_ms(300);
    ASSERT_EQ(k_clock_gettime(14, &t1), 0);
    ASSERT_EQ(k_clock_gettime(15, &p1), 0);
    EXPECT_GT(ns(t1), ns(t0));
    // The process clock's first read comes just after the thread clock's, so its interval can miss
    // a little of this thread's work. The 20 ms allowance covers that and coarse clock steps.
    EXPECT_GE(ns(p1) - ns(p0), ns(t1) - ns(t0) - 20000000) << "the process counts this thread";
    // A thread that only sleeps uses almost no CPU time of its own.
    int64_t slept = -1;
    // The new thread measures itself, since id 14 reads the calling thread's CPU time. The join
    // makes `slept` ready to read without a lock.
    std::thread([&] {
        KTimespec a{}, b{};
        k_clock_gettime(14, &a);
        k_usleep(200000);
        k_clock_gettime(14, &b);
        slept = ns(b) - ns(a);
    }).join();
    EXPECT_GE(slept, 0);
    // The limit is below the 200 ms sleep, so a sleep that busy-waits, or a thread clock that
    // really counts wall time, would fail.
    EXPECT_LT(slept, 150000000);
}

TEST(Clocks, WallClockInMicroseconds) {
    KTimeval tv;
    std::memset(&tv, 0xFF, sizeof tv);
    // Arbitrary marker values, so that any write to the structure would show.
    KTimezone tz{123, 456};
    EXPECT_EQ(k_gettimeofday(&tv, &tz), 0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_LE(std::llabs(tv.tv_sec - static_cast<long long>(time(nullptr))), 5);
    EXPECT_EQ(tz.tz_minuteswest, 123) << "the time-zone argument is ignored";
    // The plain form accepts a null time pointer as success, whereas the sceKernel form below
    // refuses it with KERR_EINVAL.
    EXPECT_EQ(k_gettimeofday(nullptr, nullptr), 0);
    std::memset(&tv, 0xFF, sizeof tv);
    EXPECT_EQ(k_sceKernelGettimeofday(&tv), 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_LE(std::llabs(tv.tv_sec - static_cast<long long>(time(nullptr))), 5);
    EXPECT_EQ(k_sceKernelGettimeofday(nullptr), KERR_EINVAL);
}

TEST(Sleep, UsleepSleepsTheFullTime) {
    struct Case {
        uint32_t usec;
        double max_s;
    };
    // 500 us used to round down to no sleep at all.
    for (const Case& c : {Case{500, 1.0}, Case{1500, 1.0}, Case{300000, 3.0}}) {
        const auto t0 = Clock::now();
        EXPECT_EQ(k_usleep(c.usec), 0);
        const double s = seconds_since(t0);
        // The lower bound is strict: a 1500 us request must take at least 0.0015 s. The upper
        // bound is loose because the scheduler may wake the thread late.
        EXPECT_GE(s, c.usec / 1e6) << c.usec;
        EXPECT_LT(s, c.max_s) << c.usec;
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(k_usleep(0), 0);
    EXPECT_LT(seconds_since(t0), 1.0);
}

TEST(Sleep, NanosleepRequestsAsATable) {
    struct Case {
        int64_t sec, nsec;
        int result;
        double min_s;
    };
    // Nanoseconds must lie in 0 to 999999999, so 1000000000 and negative values give -1. Negative
    // seconds are not an error: -5 s succeeds without sleeping.
    const Case cases[] = {
        {0, 2000000, 0, 0.002}, {0, 250000000, 0, 0.25}, {0, 0, 0, 0},  {-5, 0, 0, 0},
        {0, 1000000000, -1, 0}, {0, -1, -1, 0},          {1, -2, -1, 0},
    };
    for (const Case& c : cases) {
        const KTimespec request{c.sec, c.nsec};
        // The 77s show that a successful sleep really writes a zero remainder and does not just
        // leave the structure alone.
        KTimespec remain{77, 77};
        *rt_errno_cell() = 0;
        const auto t0 = Clock::now();
        EXPECT_EQ(k_nanosleep(&request, &remain), c.result) << c.sec << " " << c.nsec;
        const double s = seconds_since(t0);
        EXPECT_GE(s, c.min_s) << c.nsec;
        EXPECT_LT(s, c.min_s + 2.0) << c.nsec;
        EXPECT_EQ(*k_error(), 0) << "nanosleep never sets errno";
        if (c.result == 0) {
            EXPECT_EQ(remain.tv_sec, 0);
            EXPECT_EQ(remain.tv_nsec, 0);
        }
    }
    const KTimespec request{0, 1000};
    // The remainder pointer is optional, but the request is not.
    EXPECT_EQ(k_nanosleep(&request, nullptr), 0);
    EXPECT_EQ(k_nanosleep(nullptr, nullptr), -1);
}

// At 1000000000 ticks per second one tick is one nanosecond, which is what lets the clock tests
// compare the counter directly with timestamps.
TEST(Counters, TscProcessTimeAndIdentity) {
    EXPECT_EQ(k_tscfreq(), 1000000000u);
    EXPECT_EQ(rt_tsc_frequency(), 1000000000u);
    EXPECT_EQ(k_getpid(), 1);
    EXPECT_EQ(k_getpagesize(), 16384);
    const uint64_t tsc0 = k_readtsc();
    const uint64_t p0 = k_getprocesstime();
    // Taken after the first counter reads, while the matching end is taken after the last ones.
    // The counters' intervals can therefore start slightly earlier, which the 0.05 s allowance
    // absorbs.
    const auto t0 = Clock::now();
    k_usleep(500000);
    // The interval starts with the k_ functions and ends with the rt_ ones, so the differences
    // make sense only if each pair reads the same counter.
    const uint64_t tsc1 = rt_read_tsc();
    const uint64_t p1 = rt_process_time_us();
    const double s = seconds_since(t0);
    const double tsc_s = double(tsc1 - tsc0) / double(k_tscfreq());
    EXPECT_GE(tsc_s, 0.49);
    EXPECT_LT(tsc_s, s + 0.05);
    EXPECT_GE(p1 - p0, 490000u);
    EXPECT_LT(double(p1 - p0) / 1e6, s + 0.05);
    // Process time counts from the runtime's start time.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then borrows from the seconds: from 10.9 s to 12.1 s
    // gives 2000000 - 800000 = 1200000 us.
    const int64_t expected = int64_t(now.tv_sec - g_start.tv_sec) * 1000000 +
                             (now.tv_nsec - g_start.tv_nsec) / 1000;
    EXPECT_LE(std::llabs(static_cast<long long>(k_getprocesstime()) - expected), 100000);
}

// ---------------------------------------------------------------------------
// Time zone, resource usage, signal mask

// Sets TZ for the CRT's local time and restores it afterwards.
struct ZoneOverride {
    std::string old;
    bool had;
    explicit ZoneOverride(const char* tz) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        // Copied into a string because the pointer from getenv may not stay valid once the
        // variable is changed.
        if (had) old = o;
        _putenv_s("TZ", tz);
        // The CRT keeps its own zone data, so changing TZ must be followed by _tzset to take
        // effect; the destructor does the same.
        _tzset();
    }
    ~ZoneOverride() {
        _putenv_s("TZ", had ? old.c_str() : "");
        _tzset();
    }
};

// TZ strings count hours west of UTC as positive, the same sign as the result: EST5 gives 5 * 60 =
// 300, and IST-5:30 gives -(5 * 60 + 30) = -330.
TEST(TimeZone, MinutesWestOfUtc) {
    struct Case {
        const char* tz;
        int32_t minutes_west;
    };
    // Zones without daylight-saving rules, so the answer holds all year.
    for (const Case& c : {Case{"UTC0", 0}, Case{"JST-9", -540}, Case{"EST5", 300},
                          Case{"IST-5:30", -330}}) {
        // Scoped to the loop body, so the old zone is restored before the next case saves and
        // replaces it, even when a check has failed.
        ZoneOverride zone(c.tz);
        KTimezone tz{77, 77};
        EXPECT_EQ(k_gettimezone(&tz), 0) << c.tz;
        EXPECT_EQ(tz.tz_minuteswest, c.minutes_west) << c.tz;
        EXPECT_EQ(tz.tz_dsttime, 0) << c.tz;
    }
    EXPECT_EQ(k_gettimezone(nullptr), KERR_EINVAL);
}

TEST(Usage, UserTimeIsProcessCpuTime) {
    KRusage u;
    std::memset(&u, 0xFF, sizeof u);
    // Burns CPU time first, so that the user time is above zero even with a coarse process clock.
    spin_for_ms(100);
    EXPECT_EQ(k_getrusage(0, &u), 0);
    KTimespec p{};
    // Must be read after k_getrusage: the process clock only grows, so this later value is an
    // upper limit for the user time.
    ASSERT_EQ(k_clock_gettime(15, &p), 0);
    EXPECT_GE(u.utime_us, 0);
    EXPECT_LT(u.utime_us, 1000000);
    const int64_t user_us = u.utime_s * 1000000 + u.utime_us;
    EXPECT_GT(user_us, 0);
    EXPECT_LE(user_us, ns(p) / 1000);
    EXPECT_EQ(u.stime_s, 0);
    EXPECT_EQ(u.stime_us, 0);
    // These were filled with 0xFF, so the zeros must have been written by the call.
    for (int64_t r : u.rest) EXPECT_EQ(r, 0);
    EXPECT_EQ(k_getrusage(-1, &u), 0) << "who is ignored";
    EXPECT_EQ(k_getrusage(0, nullptr), -1);
}

TEST(Signals, MaskChangesAsATable) {
    KSigset all{};
    EXPECT_EQ(k_sigfillset(&all), 0);
    for (uint32_t w : all.bits) EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(k_sigfillset(nullptr), -1);

    // `a` and `b` overlap in bit 0 of the first word and differ elsewhere, so adding or removing
    // one shows whether bits of the other are wrongly changed.
    const KSigset a{{0x1, 0x80000000u, 0, 0x10}};
    const KSigset b{{0x3, 0, 0xFF, 0}};
    struct Case {
        int how;
        const KSigset* set;
        int result;
        KSigset after;
    };
    // The rows build on each other and must stay in order. Adding `b` to `a` makes the first word
    // 0x1 | 0x3 = 0x3, and removing `a` then leaves 0x3 & ~0x1 = 0x2.
    const Case cases[] = {
        {1, &a, 0, {{0x1, 0x80000000u, 0, 0x10}}},      // add
        {1, &b, 0, {{0x3, 0x80000000u, 0xFF, 0x10}}},   // add more
        {2, &a, 0, {{0x2, 0, 0xFF, 0}}},                // remove
        {4, &a, -1, {{0x2, 0, 0xFF, 0}}},               // bad operation: unchanged
        {0, nullptr, 0, {{0x2, 0, 0xFF, 0}}},           // no set: only reads
        {3, &all, 0, {{~0u, ~0u, ~0u, ~0u}}},           // replace
        {2, &all, 0, {{0, 0, 0, 0}}},
    };
    // Runs in a new thread so that the mask starts empty and the main thread's mask stays
    // untouched for the last check of this test.
    std::thread([&] {
        KSigset expected_old{};
        for (const Case& c : cases) {
            KSigset old;
            std::memset(&old, 0xAB, sizeof old);
            *rt_errno_cell() = 0;
            EXPECT_EQ(k_sigprocmask(c.how, c.set, &old), c.result) << c.how;
            // Holds for the refused operation too: the old mask is handed back even when the call
            // returns -1.
            EXPECT_EQ(std::memcmp(&old, &expected_old, sizeof old), 0)
                << "old holds the mask before the change, how " << c.how;
            EXPECT_EQ(*k_error(), c.result ? 22 : 0) << c.how;
            KSigset now{};
            // With a null set the operation is not applied, so this reads the current mask without
            // disturbing the next row.
            EXPECT_EQ(k_sigprocmask(1, nullptr, &now), 0);
            EXPECT_EQ(std::memcmp(&now, &c.after, sizeof now), 0) << c.how;
            expected_old = c.after;
        }
    }).join();
    // One record as both the set and the old mask: the set is applied as it
    // was given (it used to be overwritten with the old mask first).
    std::thread([] {
        KSigset both{{0x5, 0, 0, 0x8}};
        EXPECT_EQ(k_sigprocmask(1, &both, &both), 0);
        for (uint32_t w : both.bits) EXPECT_EQ(w, 0u) << "old mask";
        KSigset now{};
        EXPECT_EQ(k_sigprocmask(1, nullptr, &now), 0);
        EXPECT_EQ(now.bits[0], 0x5u);
        EXPECT_EQ(now.bits[3], 0x8u);
    }).join();
    // The mask is per thread: this thread's is still empty.
    KSigset mine;
    // Filled with a nonzero pattern, so the zeros checked below must come from the call.
    std::memset(&mine, 0xAB, sizeof mine);
    EXPECT_EQ(k_sigprocmask(3, nullptr, &mine), 0);
    for (uint32_t w : mine.bits) EXPECT_EQ(w, 0u);
}

TEST(Errno, OneCellPerThread) {
    int* mine = k_error();
    EXPECT_EQ(mine, rt_errno_cell());
    EXPECT_EQ(mine, k_error()) << "stable address";
    *mine = 5;
    int* theirs = nullptr;
    int their_value = -1;
    std::thread([&] {
        theirs = k_error();
        // Read before the 9 is stored, so it shows the cell's initial value and not the 5 that the
        // main thread stored in its own.
        their_value = *theirs;
        *theirs = 9;
    }).join();
    // Compares addresses only. The other thread has ended, so `theirs` must not be dereferenced
    // here.
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(their_value, 0) << "a new thread's cell starts at zero";
    EXPECT_EQ(*mine, 5);
}

// ---------------------------------------------------------------------------
// Descriptor table

TEST(Descriptors, LowestFirstReusedAndExhausted) {
    const std::string dir = scratch_dir("fd");
    // Opened before the table is filled, so that the message about exhaustion lands in a file this
    // test can read.
    rt_log_open((dir + "/fd.log").c_str());
    // Expecting exactly 3 needs an empty table, which is why the descriptor tests give back the
    // numbers they took.
    EXPECT_EQ(rt_fd_alloc(), 3);
    EXPECT_EQ(rt_fd_alloc(), 4);
    EXPECT_EQ(rt_fd_alloc(), 5);
    rt_fd_free(4);
    EXPECT_EQ(rt_fd_alloc(), 4) << "a freed number is reused first";
    // Numbers below 3 or from 4096 up are ignored. If one of them changed the table, the next
    // allocation might not be 6.
    for (int ignored : {2, 1, 0, -1, 4096, 100000}) rt_fd_free(ignored);
    EXPECT_EQ(rt_fd_alloc(), 6);
    std::vector<int> taken = {3, 4, 5, 6};
    // Takes numbers until the table is full, checking that each is one above the last, so there
    // are no gaps or repeats.
    for (;;) {
        const int fd = rt_fd_alloc();
        if (fd < 0) break;
        ASSERT_EQ(fd, taken.back() + 1);
        taken.push_back(fd);
    }
    // Numbers 3 to 4095 make 4095 - 3 + 1 = 4093 entries.
    EXPECT_EQ(taken.size(), 4093u);
    EXPECT_EQ(taken.back(), 4095);
    EXPECT_EQ(rt_fd_alloc(), -1);
    rt_fd_free(2);
    EXPECT_EQ(rt_fd_alloc(), -1) << "freeing 2 frees nothing";
    // With the table full, 1000 becomes the one free number, so the next allocation must find it.
    // It is already in `taken`, so the clean-up below covers it.
    rt_fd_free(1000);
    EXPECT_EQ(rt_fd_alloc(), 1000);
    for (int fd : taken) rt_fd_free(fd);
    EXPECT_EQ(rt_fd_alloc(), 3);
    rt_fd_free(3);
    rt_log_open((dir + "/other.log").c_str()); // lets go of fd.log
    EXPECT_NE(read_text(dir + "/fd.log").find("] descriptor table exhausted\n"), std::string::npos);
}

TEST(Descriptors, ThreadsNeverShareANumber) {
    constexpr int kThreads = 8, kEach = 200;
    // Sized before the threads start, and each thread appends to its own inner list, so the test
    // needs no lock and the table does the only sharing.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // All threads together take 8 * 200 = 1600 numbers, well under the 4093 available, so
            // no call should fail.
            for (int i = 0; i < kEach; ++i) got[t].push_back(rt_fd_alloc());
        });
    for (std::thread& t : threads) t.join();
    std::vector<int> seen(4096, 0);
    for (const auto& list : got)
        for (int fd : list) {
            // Stops the test before a failed allocation's -1 could be used as an index into
            // `seen`.
            ASSERT_GE(fd, 3);
            // The increment yields the count before it, so a second holder of the same number
            // would see 1.
            EXPECT_EQ(seen[fd]++, 0) << fd;
        }
    for (const auto& list : got)
        for (int fd : list) rt_fd_free(fd);
    EXPECT_EQ(rt_fd_alloc(), 3);
    rt_fd_free(3);
}

// ---------------------------------------------------------------------------
// SDK version, data rows and the host tables

TEST(Process, SdkVersionOverride) {
    rt_set_test_sdk_version(0x05000000);
    EXPECT_EQ(rt_compiled_sdk_version(), 0x05000000);
    // Zero is a real override and is returned as such; -1 is the value that switches the override
    // off.
    rt_set_test_sdk_version(0);
    EXPECT_EQ(rt_compiled_sdk_version(), 0);
    rt_set_test_sdk_version(-1);
    // With the override off, the version comes from the loaded image, so the image must be
    // unloaded to get -1.
    rt_boot_unload();
    EXPECT_EQ(rt_compiled_sdk_version(), -1) << "no override and no process-parameter record";
    EXPECT_EQ(k_sceKernelGetProcParam(), nullptr);
}

TEST(Process, DataRows) {
    // The low byte is zero while the whole value is not. On a little-endian machine that byte
    // comes first in memory, so a C string operation stops there.
    EXPECT_EQ(g_stack_guard & 0xFF, 0u);
    EXPECT_NE(g_stack_guard, 0u);
    EXPECT_STREQ(g_progname, "eboot.bin");
    EXPECT_EQ(k_RtldSetApplicationHeapAPI(nullptr), 0);
}

struct RowCase {
    const char* name;
    // Holds a function's address in the main table and a variable's address in the data rows at
    // the end of the test.
    void* fn;
};

// Every name reaches its function through the index, as an import does.
TEST(HostTables, RowsResolveByNid) {
    const RowCase rows[] = {
        {"scePthreadMutexattrInit", reinterpret_cast<void*>(&k_mutexattr_init)},
        {"scePthreadMutexattrDestroy", reinterpret_cast<void*>(&k_mutexattr_destroy)},
        {"scePthreadMutexattrSettype", reinterpret_cast<void*>(&k_mutexattr_settype)},
        {"scePthreadMutexattrSetprotocol", reinterpret_cast<void*>(&k_mutexattr_setprotocol)},
        {"scePthreadMutexInit", reinterpret_cast<void*>(&k_mutex_init)},
        {"scePthreadMutexDestroy", reinterpret_cast<void*>(&k_mutex_destroy)},
        {"scePthreadMutexLock", reinterpret_cast<void*>(&k_mutex_lock)},
        {"scePthreadMutexTrylock", reinterpret_cast<void*>(&k_mutex_trylock)},
        {"scePthreadMutexUnlock", reinterpret_cast<void*>(&k_mutex_unlock)},
        {"scePthreadCondInit", reinterpret_cast<void*>(&k_cond_init)},
        {"scePthreadCondDestroy", reinterpret_cast<void*>(&k_cond_destroy)},
        {"scePthreadCondWait", reinterpret_cast<void*>(&k_cond_wait)},
        {"scePthreadCondTimedwait", reinterpret_cast<void*>(&k_cond_timedwait)},
        {"scePthreadCondSignal", reinterpret_cast<void*>(&k_cond_signal)},
        {"scePthreadCondBroadcast", reinterpret_cast<void*>(&k_cond_broadcast)},
        {"scePthreadRwlockInit", reinterpret_cast<void*>(&k_rw_init)},
        {"scePthreadRwlockDestroy", reinterpret_cast<void*>(&k_rw_destroy)},
        {"scePthreadRwlockRdlock", reinterpret_cast<void*>(&k_rw_rdlock)},
        {"scePthreadRwlockWrlock", reinterpret_cast<void*>(&k_rw_wrlock)},
        {"scePthreadRwlockTryrdlock", reinterpret_cast<void*>(&k_rw_tryrdlock)},
        {"scePthreadRwlockTrywrlock", reinterpret_cast<void*>(&k_rw_trywrlock)},
        {"scePthreadRwlockUnlock", reinterpret_cast<void*>(&k_rw_unlock)},
        {"scePthreadOnce", reinterpret_cast<void*>(&k_once)},
        {"scePthreadKeyCreate", reinterpret_cast<void*>(&k_key_create)},
        {"scePthreadKeyDelete", reinterpret_cast<void*>(&k_key_delete)},
        {"scePthreadSetspecific", reinterpret_cast<void*>(&k_setspecific)},
        {"scePthreadGetspecific", reinterpret_cast<void*>(&k_getspecific)},
        {"sceKernelGetProcParam", reinterpret_cast<void*>(&k_sceKernelGetProcParam)},
        {"_sceKernelRtldSetApplicationHeapAPI", reinterpret_cast<void*>(&k_RtldSetApplicationHeapAPI)},
        {"__error", reinterpret_cast<void*>(&k_error)},
        {"__tls_get_addr", reinterpret_cast<void*>(&k_tls_get_addr)},
        {"clock_gettime", reinterpret_cast<void*>(&k_clock_gettime)},
        {"sceKernelClockGettime", reinterpret_cast<void*>(&k_sceKernelClockGettime)},
        {"gettimeofday", reinterpret_cast<void*>(&k_gettimeofday)},
        {"sceKernelGettimeofday", reinterpret_cast<void*>(&k_sceKernelGettimeofday)},
        {"sceKernelUsleep", reinterpret_cast<void*>(&k_usleep)},
        {"nanosleep", reinterpret_cast<void*>(&k_nanosleep)},
        {"sceKernelGetProcessTime", reinterpret_cast<void*>(&k_getprocesstime)},
        {"sceKernelReadTsc", reinterpret_cast<void*>(&k_readtsc)},
        {"sceKernelGetTscFrequency", reinterpret_cast<void*>(&k_tscfreq)},
        {"getpid", reinterpret_cast<void*>(&k_getpid)},
        {"getpagesize", reinterpret_cast<void*>(&k_getpagesize)},
        {"_exit", reinterpret_cast<void*>(&k_exit)},
        {"__stack_chk_fail", reinterpret_cast<void*>(&k_stack_chk_fail)},
        {"sceKernelGettimezone", reinterpret_cast<void*>(&k_gettimezone)},
        {"getrusage", reinterpret_cast<void*>(&k_getrusage)},
        {"sigfillset", reinterpret_cast<void*>(&k_sigfillset)},
        {"sigprocmask", reinterpret_cast<void*>(&k_sigprocmask)},
        {"_sigprocmask", reinterpret_cast<void*>(&k_sigprocmask)},
    };
    rt_index_rebuild(nullptr, 0);
    for (const RowCase& r : rows) {
        // Room for 11 characters and the terminating zero; the result is used as a C string to
        // build the key.
        char nid[12];
        rt_nid(r.name, nid);
        const std::string key = std::string(nid) + "#libkernel";
        // The last argument picks the kind of row: 0 looks for a function and 1 for data. The same
        // key must succeed for one kind and give null for the other.
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 0), r.fn) << r.name;
        // Checked right after the successful lookup, before the data lookup that is meant to fail.
        EXPECT_STREQ(rt_resolve_name(), r.name);
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 1), nullptr) << r.name << " is no data row";
    }
    for (const RowCase& r : rows) {
        // Functions need just some classification here, while the two data rows below must be
        // exactly "verified".
        const char* note = nullptr;
        EXPECT_STRNE(rt_audit_status(nullptr, r.name, "runtime", &note), "unclassified") << r.name;
    }
    // The address given is that of the variable itself, so `__progname` resolves to the pointer
    // variable and not to the text it points at.
    for (const RowCase& r : {RowCase{"__stack_chk_guard", &g_stack_guard},
                             RowCase{"__progname", &g_progname}}) {
        char nid[12];
        rt_nid(r.name, nid);
        const std::string key = std::string(nid) + "#libkernel";
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 1), r.fn) << r.name;
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 0), nullptr) << r.name << " is no function row";
        const char* note = nullptr;
        EXPECT_STREQ(rt_audit_status(nullptr, r.name, "runtime", &note), "verified") << r.name;
    }
}

} // namespace
