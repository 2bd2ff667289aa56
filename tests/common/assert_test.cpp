#include <gtest/gtest.h>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/recursive_lock.h"
#include "test_host.h"

namespace {

int CheckedDivide(int a, int b) {
    ASSERT_MSG(b != 0, "divisor {} of {}", b, a);
    return a / b;
}

int Pick(int kind) {
    switch (kind) {
    case 0:
        return 10;
    default:
        UNREACHABLE_MSG("Invalid PM4 type {}", kind);
    }
}

TEST(AssertDeathTest, FailedCheckLogsThenEndsWithCode5) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            ASSERT(1 + 1 == 3);
        },
        ::testing::ExitedWithCode(5),
        "gpu\\[Debug/critical\\] assert_test.cpp:\\d+ TestBody: Assertion Failed!\n"
        "GPU FATAL: assertion failed \\(see the preceding gpu\\[...critical\\] log line\\)");
}

TEST(AssertDeathTest, DetailFollowsOnTheSameLogLine) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)CheckedDivide(7, 0);
        },
        ::testing::ExitedWithCode(5),
        "\\] assert_test.cpp:\\d+ CheckedDivide: Assertion Failed!\ndivisor 0 of 7\n"
        "GPU FATAL: assertion failed");
}

TEST(AssertDeathTest, UnreachableEndsWithCode5) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)Pick(3);
        },
        ::testing::ExitedWithCode(5),
        "gpu\\[Debug/critical\\] assert_test.cpp:\\d+ Pick: Unreachable code!\nInvalid PM4 type 3\n"
        "GPU FATAL: unreachable code reached");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            UNREACHABLE();
        },
        ::testing::ExitedWithCode(5), ": Unreachable code!\nGPU FATAL: unreachable code reached");
}

TEST(AssertDeathTest, CriticalLinePassesEveryThreshold) {
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_GPU_LOG", "error");
            TestHost::InstallRuntimeFatal();
            ASSERT(false);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nGPU FATAL");
}

TEST(AssertDeathTest, WithoutHostFatalPrintsAndAborts) {
    ASSERT_EQ(Common::Host::fatal_callback, nullptr);
    EXPECT_DEATH(ASSERT(false), "Assertion Failed!\ngpu fatal: assertion failed");
}

TEST(AssertDeathTest, FatalCallbackThatReturnsStillEnds) {
    EXPECT_DEATH(
        {
            Common::Host::fatal_callback = [](const char*) {};
            UNREACHABLE();
        },
        "gpu fatal: unreachable code reached");
}

TEST(AssertDeathTest, NoLineWhenTheCheckHolds) {
    TestHost::CapturedLog log;
    EXPECT_EQ(CheckedDivide(8, 2), 4);
    EXPECT_TRUE(log.Take().empty());
}

TEST(RecursiveLock, CountsHoldsPerMutexAndKind) {
    using Common::Detail::DecrementRecursiveLock;
    using Common::Detail::IncrementRecursiveLock;
    using Common::Detail::RecursiveLockType;
    int mutex_a = 0;
    int mutex_b = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&mutex_a, RecursiveLockType::Shared));
    EXPECT_FALSE(IncrementRecursiveLock(&mutex_a, RecursiveLockType::Shared));
    EXPECT_TRUE(IncrementRecursiveLock(&mutex_b, RecursiveLockType::Exclusive));
    EXPECT_FALSE(DecrementRecursiveLock(&mutex_a, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&mutex_a, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&mutex_b, RecursiveLockType::Exclusive));
    // Released records are gone: the next hold is a first one again.
    EXPECT_TRUE(IncrementRecursiveLock(&mutex_a, RecursiveLockType::Exclusive));
    EXPECT_TRUE(DecrementRecursiveLock(&mutex_a, RecursiveLockType::Exclusive));
}

TEST(RecursiveLockDeathTest, OneReleaseTooManyAsserts) {
    using Common::Detail::DecrementRecursiveLock;
    using Common::Detail::IncrementRecursiveLock;
    using Common::Detail::RecursiveLockType;
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            int mutex = 0;
            IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            DecrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            DecrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            DecrementRecursiveLock(&mutex, RecursiveLockType::Shared);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!");
}

TEST(RecursiveLockDeathTest, AnotherKindWhileHeldAsserts) {
    using Common::Detail::IncrementRecursiveLock;
    using Common::Detail::RecursiveLockType;
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            int mutex = 0;
            IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            IncrementRecursiveLock(&mutex, RecursiveLockType::Exclusive);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!");
}

TEST(RecursiveLockDeathTest, TooManyMutexesHeldAtOnceAsserts) {
    using Common::Detail::IncrementRecursiveLock;
    using Common::Detail::RecursiveLockType;
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            static char mutexes[1000];
            for (char& mutex : mutexes) {
                IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
            }
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nMore than 64 mutexes held by one thread");
}

} // namespace
