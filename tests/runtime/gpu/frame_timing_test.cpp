// Frame timing: the flip-rate replacement and the statistics lines.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_host_fixture.h"
#include "runtime/orvand_gpu_host.h"

using namespace gpu_host_test;

namespace {

using Call10 = __attribute__((sysv_abi)) uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t,
                                                      uint64_t, uint64_t, uint64_t, uint64_t,
                                                      uint64_t, uint64_t);

uint64_t set_flip_rate(uint64_t handle, uint64_t rate) {
    return reinterpret_cast<Call10>(rt_gpu_resolve(kSetFlipRateKey))(handle, rate, 0, 0, 0, 0, 0,
                                                                     0, 0, 0);
}

void submit() {
    reinterpret_cast<Call10>(rt_gpu_resolve(kSubmitFlipKey))(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
}

// The game's requested rate is remembered across cases; each case asks for a
// rate the one before did not, so that its line is logged.
TEST(FrameTiming, FlipRateOverrideFromTheStart) {
    start_gpu();
    LogFile log;
    rt_gpu_timing_configure(0, 0, 0);
    g_set_flip_rate.result = 0;
    EXPECT_EQ(set_flip_rate(0x55, 1), 0u);
    EXPECT_EQ(g_set_flip_rate.args[0], 0x55u);
    EXPECT_EQ(g_set_flip_rate.args[1], 0u); // the override, not the game's 1
    EXPECT_TRUE(log.contains("frame timing: the game asks for flip rate 1 (a frame every 2 "
                             "vblanks); overridden by --flip-rate (experiment)"))
        << log.text();
}

TEST(FrameTiming, DelayedOverrideIsTriedOnceOnTheNextSubmission) {
    start_gpu();
    LogFile log;
    rt_gpu_timing_configure(0, 1, 10);
    g_set_flip_rate.result = 0;
    EXPECT_EQ(set_flip_rate(0x77, 0), 0u);
    EXPECT_EQ(g_set_flip_rate.args[1], 0u); // the game's own rate until second 10
    EXPECT_TRUE(log.contains("frame timing: the game asks for flip rate 0 (a frame every 1 "
                             "vblank); --flip-rate is pending (--flip-rate-after)"))
        << log.text();

    const int calls = g_set_flip_rate.calls;
    rt_gpu_timing_tick(9);
    submit();
    EXPECT_EQ(g_set_flip_rate.calls, calls);
    rt_gpu_timing_tick(10);
    g_set_flip_rate.result = 0x80290001; // the attempt fails
    submit();
    EXPECT_EQ(g_set_flip_rate.calls, calls + 1);
    EXPECT_EQ(g_set_flip_rate.args[0], 0x77u);
    EXPECT_EQ(g_set_flip_rate.args[1], 1u);
    EXPECT_TRUE(log.contains("frame timing: delayed --flip-rate 1 attempt on guest submission "
                             "(threshold 10 s; game requested 0; result -2144796671; override "
                             "failed; game rate retained)"))
        << log.text();
    rt_gpu_timing_tick(11);
    submit();
    EXPECT_EQ(g_set_flip_rate.calls, calls + 1); // never retried
    // The game's own rate still passes.
    g_set_flip_rate.result = 0;
    set_flip_rate(0x77, 2);
    EXPECT_EQ(g_set_flip_rate.args[1], 2u);
}

TEST(FrameTiming, DelayedOverrideSucceedsWithAKnownHandle) {
    start_gpu();
    LogFile log;
    rt_gpu_timing_configure(0, 1, 3);
    g_set_flip_rate.result = 0;
    set_flip_rate(0x99, 3);
    rt_gpu_timing_tick(3);
    submit();
    EXPECT_EQ(g_set_flip_rate.args[1], 1u);
    EXPECT_TRUE(log.contains("result 0; override active)")) << log.text();
    set_flip_rate(0x99, 0);
    EXPECT_EQ(g_set_flip_rate.args[1], 1u); // the game's later calls are replaced too
}

TEST(FrameTiming, NoOverrideWithoutASuccessfulGameCall) {
    start_gpu();
    rt_gpu_timing_configure(0, 1, 2);
    g_set_flip_rate.result = 0x80290001;
    set_flip_rate(0x11, 2); // fails: no handle is remembered
    const int calls = g_set_flip_rate.calls;
    rt_gpu_timing_tick(5);
    submit();
    submit();
    EXPECT_EQ(g_set_flip_rate.calls, calls);
    g_set_flip_rate.result = 0;
}

// Time stamps of the tests: one tick is 1 ms.
std::vector<uint64_t> g_stamps;
size_t g_next_stamp = 0;
uint64_t test_now() {
    return g_stamps[g_next_stamp++];
}
uint64_t test_frequency() {
    return 1000;
}

TEST(FrameTiming, StatisticsUseTheNewest4095Intervals) {
    start_gpu();
    rt_gpu_timing_configure(1, -1, 0);
    rt_gpu_timing_tick(5); // closes the count of the earlier tests
    LogFile log;
    // 7000 submissions: the 2905 intervals before the newest 4095 are 100 s
    // each, so any of them would show in the maximum; the newest are a
    // permutation of 1..4095 ms.
    g_stamps.assign(7000, 0);
    uint64_t t = 1'000'000'000;
    for (size_t i = 0; i < g_stamps.size(); ++i) {
        const size_t newest = i >= 2905 ? i - 2905 : 0; // 0..4094
        t += i < 2905 ? 100'000 : (newest * 7919) % 4095 + 1;
        g_stamps[i] = t;
    }
    g_next_stamp = 0;
    rt_gpu_timing_set_clock(&test_now, &test_frequency);
    for (int i = 0; i < 7000; ++i) submit();
    rt_gpu_timing_tick(7); // not a multiple of 5
    rt_gpu_timing_tick(10);
    rt_gpu_timing_tick(15);
    rt_gpu_timing_set_clock(nullptr, nullptr);
    // Sorted, the intervals are 1..4095: p50 is element 2047, p95 element
    // 3890, p99 element 4054.
    EXPECT_TRUE(log.contains("frame timing t=10s: 7000 guest frames in 5 s = 1400.00 fps; frame "
                             "time ms p50 2048.00 p95 3891.00 p99 4055.00 max 4095.00 (game flip "
                             "rate "))
        << log.text();
    EXPECT_FALSE(log.contains("t=7s")) << log.text();
    EXPECT_TRUE(log.contains("frame timing t=15s: 0 guest frames in the last 5 s")) << log.text();
    rt_gpu_timing_configure(0, -1, 0);
}

} // namespace
