/*
 * Checks thread priorities, thread names, the precise sleep and the periodic timer against the
 * Windows host. Tests that change the calling thread do so on a short-lived thread, which leaves
 * the test runner's own name and priority alone. Timing checks use measured times or loose bounds,
 * as the scheduler may delay a thread.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThreadPriority, Table) {
    using Common::ThreadPriority;
    EXPECT_EQ(Common::NativeThreadPriority(ThreadPriority::BelowNormal), -1);
    EXPECT_EQ(Common::NativeThreadPriority(ThreadPriority::Normal), 0);
    EXPECT_EQ(Common::NativeThreadPriority(ThreadPriority::AboveNormal), 1);
    EXPECT_EQ(Common::NativeThreadPriority(ThreadPriority::Highest), 2);
    EXPECT_EQ(Common::NativeThreadPriority(ThreadPriority::TimeCritical), 15);
    // A value outside the table counts as Normal.
    EXPECT_EQ(Common::NativeThreadPriority(static_cast<ThreadPriority>(7)), 0);
}

TEST(ThreadPriority, SetsTheCallingThread) {
    std::thread([] {
        Common::SetCurrentThreadPriority(Common::ThreadPriority::BelowNormal);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
        // Starting from below normal, this shows that an unknown value really sets Normal rather
        // than being skipped.
        Common::SetCurrentThreadPriority(static_cast<Common::ThreadPriority>(7));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    }).join();
}

TEST(ThreadName, SetAsGivenWhereTheHostHasDescriptions) {
    std::thread([] {
        Common::SetCurrentThreadName("lumoPS4:PresentThread");
        const std::string name = Common::GetCurrentThreadName();
        if (name == "<unknown name>") {
            // Leaves only this lambda; the join still runs.
            GTEST_SKIP() << "host without thread descriptions";
        }
        EXPECT_EQ(name, "lumoPS4:PresentThread");
        // Longer than some platforms allow: still given whole.
        const std::string long_name = "lumoPS4:GpuSchedPriorityPendingOpsRunner-" + std::string(40, 'x');
        Common::SetCurrentThreadName(long_name.c_str());
        EXPECT_EQ(Common::GetCurrentThreadName(), long_name);
        Common::SetCurrentThreadName("\xe6\x97\xa5\xe6\x9c\xac");
        EXPECT_EQ(Common::GetCurrentThreadName(), "\xe6\x97\xa5\xe6\x9c\xac");
    }).join();
}

TEST(ThreadName, OtherThreadByHandle) {
    // Holds the worker back until its name has been set from outside; otherwise it could read the
    // name too early.
    std::promise<void> named;
    std::string seen;
    std::thread worker([&] {
        named.get_future().wait();
        seen = Common::GetCurrentThreadName();
    });
    // Turns the pthread id into the Windows handle that the call takes.
    Common::SetThreadName(pthread_gethandle(worker.native_handle()), "lumoPS4:Worker");
    named.set_value();
    worker.join();
    // Read only after the join, so the worker's write to `seen` is complete.
    if (seen != "<unknown name>") {
        EXPECT_EQ(seen, "lumoPS4:Worker");
    }
}

TEST(AccurateSleep, FullSleepLeavesNothingRemaining) {
    // Starts at -1 so that the expected 0 must have been written by the sleep.
    std::chrono::nanoseconds remaining{-1};
    const auto begin = Clock::now();
    EXPECT_TRUE(Common::AccurateSleep(1ms, &remaining, false));
    const auto elapsed = Clock::now() - begin;
    EXPECT_EQ(remaining.count(), 0);
    EXPECT_GE(elapsed, 900us);
    EXPECT_LT(elapsed, 500ms);

    EXPECT_TRUE(Common::AccurateSleep(0ns, nullptr, true));
}

TEST(AccurateTimer, LongPeriodIsPaidBackNextTime) {
    constexpr auto period = std::chrono::nanoseconds{16'666'667};
    Common::AccurateTimer timer{period};
    timer.Start();
    std::this_thread::sleep_for(20ms); // work longer than the period
    timer.End();
    // What is left to wait: about 16.7 - 20 = -3.3 ms, or less if the sleep ran long.
    const auto first = timer.TotalWait();
    EXPECT_LE(first, period - 20ms) << "the overrun is owed";

    // Bounds from the measured times, so that a loaded machine does not
    // make the accounting look wrong.
    auto begin = Clock::now();
    timer.Start();
    const auto start_took = Clock::now() - begin;
    timer.End();
    const auto second_period = Clock::now() - begin;
    EXPECT_LT(start_took, -first) << "a period in debt sleeps nothing";
    const auto owed = timer.TotalWait();
    // The debt carries over: with -3.3 ms owed and almost no work, about 13.3 ms remain. The lower
    // bound also takes off the time this period really took.
    EXPECT_LE(owed, first + period + 1ms);
    EXPECT_GE(owed, first + period - second_period - 1ms);

    // On a slow machine little or nothing may be left to sleep, and then there is nothing to
    // measure.
    if (owed > 2ms) {
        begin = Clock::now();
        timer.Start(); // sleeps what is owed
        const auto slept = Clock::now() - begin;
        EXPECT_GE(slept, owed - 2ms);
        EXPECT_LT(slept, owed + 200ms);
    }
}

TEST(AccurateTimer, PacesALoopToItsPeriod) {
    constexpr auto period = 5ms;
    Common::AccurateTimer timer{period};
    const auto begin = Clock::now();
    // Each Start sleeps off what the End before it left, so the last period is never slept: 19 * 5
    // = 95 ms, of which 80 are demanded.
    for (int i = 0; i < 20; ++i) {
        timer.Start();
        timer.End();
    }
    const auto elapsed = Clock::now() - begin;
    // 19 full sleeps; loose bounds for a loaded machine.
    EXPECT_GE(elapsed, 80ms);
    EXPECT_LT(elapsed, 1000ms);
}

} // namespace
