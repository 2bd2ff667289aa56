// Once-controls from several host threads.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "once_routines.h"
#include "runtime/orvand_kernel_sync.h"
#include "runtime/orvand_rt.h"

namespace {

constexpr int kOk = 0;

// Regression: a second caller used to return while the first still ran the
// routine, and then read state the routine had not set up yet.
TEST(Once, RunsOnceAndNobodyReturnsBeforeItEnded) {
    int32_t control = 0;
    g_once_runs = 0;
    g_once_finished = false;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> early{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            EXPECT_EQ(k_once(&control, slow_once_routine), kOk);
            if (!g_once_finished.load()) early.fetch_add(1);
        });
    }
    while (ready.load() < 4) {
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_once_runs.load(), 1);
    EXPECT_EQ(early.load(), 0) << "callers returned before the routine ended";
    EXPECT_EQ(control, 1);
    // Later calls return at once without running it.
    EXPECT_EQ(k_once(&control, slow_once_routine), kOk);
    EXPECT_EQ(g_once_runs.load(), 1);
}

TEST(Once, ControlWordAndErrors) {
    int32_t started = 1;
    g_once_runs = 0;
    EXPECT_EQ(k_once(&started, slow_once_routine), kOk);
    EXPECT_EQ(g_once_runs.load(), 0) << "a non-zero control word counts as done";
    EXPECT_EQ(started, 1);
    int32_t control = 0;
    EXPECT_EQ(k_once(&control, nullptr), KERR_EINVAL);
    EXPECT_EQ(control, 0);
    EXPECT_EQ(k_once(nullptr, slow_once_routine), KERR_EINVAL);
    EXPECT_EQ(k_once(&g_reentrant_control, reentrant_routine), kOk);
    EXPECT_EQ(g_reentrant_inner, kOk);
    EXPECT_EQ(g_reentrant_control, 1);
}

} // namespace
