/*
 * Puts SpinLock, the lock range helpers, SharedFirstMutex and the recursive guards under real
 * threads. The contention tests change plain variables under the lock, so that a failure of
 * exclusion can show as a lost or half-done update, and use atomics for what threads report
 * outside that protection. To see which holds reach the mutex, one guard test replaces it with
 * CountingMutex, which counts calls and never blocks.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/recursive_lock.h"
#include "common/shared_first_mutex.h"
#include "common/spin_lock.h"

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 4;

TEST(SpinLock, TryLockAndMutualExclusion) {
    Common::SpinLock lock;
    EXPECT_TRUE(lock.try_lock());
    // The lock is not recursive: a second attempt fails even on the thread that holds it.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();

    long counter = 0; // plain: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::scoped_lock guard{lock};
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 * 20000 = 80000. Two threads inside at once could overwrite each other's increment and
    // leave a smaller number.
    EXPECT_EQ(counter, kThreads * 20000L);
}

TEST(LockRange, TryLockRangeReleasesOnFailure) {
    std::array<Common::SpinLock, 4> locks;
    locks[2].lock();
    // The result points at the first lock that could not be taken. When the whole range was taken
    // it is the end pointer, as in the second call below.
    EXPECT_EQ(Common::TryLockRange(locks.data(), locks.data() + 4), &locks[2]);
    // The two it took were released.
    EXPECT_TRUE(locks[0].try_lock());
    EXPECT_TRUE(locks[1].try_lock());
    locks[0].unlock();
    locks[1].unlock();
    locks[2].unlock();
    EXPECT_EQ(Common::TryLockRange(locks.data(), locks.data() + 4), locks.data() + 4);
    for (auto& lock : locks) {
        // After success the locks stay held, so each attempt fails and the unlock belongs to the
        // range call.
        EXPECT_FALSE(lock.try_lock());
        lock.unlock();
    }
    Common::LockRange(locks.data(), locks.data()); // empty: returns at once
}

TEST(LockRange, OverlappingRangesNeitherDeadlockNorOverlap) {
    constexpr int kLocks = 8;
    std::array<Common::SpinLock, kLocks> locks;
    std::array<long, kLocks> counters{};
    std::array<std::atomic<int>, kLocks> holders{};
    std::atomic<bool> overlap{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats the same ranges in every run, though the
            // interleaving still varies.
            std::mt19937 rng(static_cast<unsigned>(t * 7919 + 1));
            for (int i = 0; i < 3000; ++i) {
                int a = static_cast<int>(rng() % kLocks);
                int b = static_cast<int>(rng() % kLocks);
                if (a > b) {
                    std::swap(a, b);
                }
                // Turns b into an exclusive end, so that the range is never empty: draws of 5 and
                // 2 become a = 2 and b = 6, which locks 2 to 5.
                ++b;
                Common::LockRange(&locks[a], &locks[b]);
                for (int k = a; k < b; ++k) {
                    // A count other than zero means that another thread is still inside the same
                    // lock.
                    if (holders[k].fetch_add(1) != 0) {
                        overlap = true;
                    }
                    ++counters[k];
                }
                for (int k = a; k < b; ++k) {
                    // The count has to drop before the unlock. The other way round, the next owner
                    // could still see the old count and report a false overlap.
                    holders[k].fetch_sub(1);
                    locks[k].unlock();
                }
            }
        });
    }
    // join() has no time limit, so it runs in a task of its own whose future can be waited on for
    // a limited time.
    auto joined = std::async(std::launch::async, [&] {
        for (auto& thread : threads) {
            thread.join();
        }
    });
    ASSERT_EQ(joined.wait_for(60s), std::future_status::ready) << "deadlock";
    EXPECT_FALSE(overlap);
    long total = 0;
    for (long c : counters) {
        total += c;
    }
    // The widths are random, so the exact sum is not spelled out here.
    EXPECT_GT(total, 0);
}

TEST(SharedFirstMutex, WritersExcludeReaders) {
    Common::SharedFirstMutex mutex;
    long a = 0;
    long b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::scoped_lock lock{mutex};
                ++a;
                ++b;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::shared_lock lock{mutex};
                // A writer raises both numbers under one exclusive hold, so a difference means
                // that a reader got in between the two increments.
                if (a != b) {
                    torn = true;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(torn);
    // Two writers with 5000 rounds each.
    EXPECT_EQ(a, 10000);
}

// One reader is inside and a writer waits. A mutex that favours writers would stop the second
// reader here until the first had left; this one must let it in and keep the writer out until the
// last shared hold ends.
TEST(SharedFirstMutex, WaitingWriterDoesNotHoldBackReaders) {
    Common::SharedFirstMutex mutex;
    mutex.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        mutex.lock();
        written = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(20ms); // the writer is waiting now
    auto second_reader = std::async(std::launch::async, [&] {
        mutex.lock_shared();
        mutex.unlock_shared();
    });
    EXPECT_EQ(second_reader.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(written);
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(written);
}

// Plain counters suffice, since the one use from another thread is joined before the counts are
// read.
struct CountingMutex {
    void lock() { ++locks; }
    void unlock() { ++unlocks; }
    void lock_shared() { ++shared_locks; }
    void unlock_shared() { ++shared_unlocks; }
    int locks = 0;
    int unlocks = 0;
    int shared_locks = 0;
    int shared_unlocks = 0;
};

TEST(RecursiveLockGuards, TakeTheMutexOnlyOnTheOutermostHold) {
    CountingMutex mutex;
    {
        Common::RecursiveSharedLock outer{mutex};
        {
            Common::RecursiveSharedLock inner{mutex};
            EXPECT_EQ(mutex.shared_locks, 1);
        }
        // The inner guard has ended, but the outer hold remains, so no unlock may reach the mutex
        // yet.
        EXPECT_EQ(mutex.shared_unlocks, 0);
    }
    EXPECT_EQ(mutex.shared_unlocks, 1);
    {
        Common::RecursiveScopedLock outer{mutex};
        Common::RecursiveScopedLock inner{mutex};
    }
    EXPECT_EQ(mutex.locks, 1);
    EXPECT_EQ(mutex.unlocks, 1);

    // Holds are per thread: another thread takes the mutex itself.
    Common::RecursiveSharedLock held{mutex};
    std::thread([&] { Common::RecursiveSharedLock other{mutex}; }).join();
    // One from the first block, one from held and one from the other thread.
    EXPECT_EQ(mutex.shared_locks, 3);
}

TEST(RecursiveLockGuards, ThreadsThatExitWhileTrackingLeaveTheHeapIntact) {
    // Regression: the per-thread table was a thread_local map, whose
    // destructor ran after the thread's TLS block was freed and corrupted the
    // process heap (a later allocation crashed inside the host's heap).
    std::shared_mutex mutex;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                Common::RecursiveSharedLock outer{mutex};
                Common::RecursiveSharedLock inner{mutex};
                // Allocates and frees heap memory in the thread shortly before it exits.
                std::vector<std::string> churn(64, std::string(100, 'x'));
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Allocates blocks of 1 to 17 ints after the threads are gone, so that damage done to the
        // heap at their exit has a chance to surface here.
        std::vector<std::unique_ptr<int[]>> blocks;
        for (int i = 0; i < 256; ++i) {
            blocks.emplace_back(std::make_unique<int[]>(static_cast<std::size_t>(i % 17 + 1)));
        }
    }
    std::scoped_lock lock{mutex}; // nothing left held
}

} // namespace
