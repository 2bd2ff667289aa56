// Guest mutexes, condition variables, read-write locks and keys, called
// in-process from host threads the way guest threads call them.

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_kernel_sync.h"
#include "runtime/orvand_rt.h"

namespace {

constexpr int kOk = 0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs f on another host thread and returns its result.
template <class F>
auto on_other_thread(F f) {
    // The result type must be default-constructible. The join orders the write of r before its
    // read, so no lock is needed.
    decltype(f()) r{};
    std::thread t([&] { r = f(); });
    t.join();
    return r;
}

// A guest mutex of the given type made through an attribute object (0: no attribute).
uint64_t make_mutex(int type) {
    uint64_t m = 0;
    if (type == 0) {
        EXPECT_EQ(k_mutex_init(&m, nullptr, "m"), kOk);
        return m;
    }
    // The attribute object is destroyed before the mutex is first used, so the callers also show
    // that the mutex keeps its type without it.
    uint64_t attr = 0;
    EXPECT_EQ(k_mutexattr_init(&attr), kOk);
    EXPECT_EQ(k_mutexattr_settype(&attr, type), kOk);
    EXPECT_EQ(k_mutex_init(&m, &attr, "m"), kOk);
    EXPECT_EQ(k_mutexattr_destroy(&attr), kOk);
    return m;
}

// One step of a mutex scenario: who calls what, and the result it must get.
enum class Op { lock, trylock, unlock };
struct Step {
    bool other_thread;
    Op op;
    int expected;
};
struct MutexCase {
    // Becomes the gtest case name once cleaned up below, so it must stay unique after every other
    // character has turned into an underscore.
    const char* name;
    int type; // 0: a zero slot used directly; -1: init without attribute; else the attribute type
    std::vector<Step> steps;
};

int run_op(uint64_t* m, Op op) {
    switch (op) {
    case Op::lock: return k_mutex_lock(m);
    case Op::trylock: return k_mutex_trylock(m);
    case Op::unlock: return k_mutex_unlock(m);
    }
    // Reached only by a value outside the enum; the switch returns for each named operation.
    return -1;
}

class MutexErrors : public testing::TestWithParam<MutexCase> {};

// Plays the steps strictly one after another, on this thread or on one helper thread, against a
// single mutex, and compares each result. Ownership is per thread, so the helper has to be the
// same thread for the whole case.
TEST_P(MutexErrors, StepsGiveTheirResults) {
    const MutexCase& c = GetParam();
    // Type 0 leaves the slot zero, so the first step binds it. Type -1 is mapped to make_mutex(0),
    // the init without an attribute; a positive type goes through an attribute object.
    uint64_t m = c.type == 0 ? 0 : make_mutex(c.type < 0 ? 0 : c.type);
    // The other thread keeps running between steps, so that what it locked stays its own.
    std::mutex mu;
    std::condition_variable cv;
    // The hand-over between the two threads: pending is the step to run, result its answer, done
    // says the answer is ready, and quit ends the helper. All four are guarded by mu, not by the
    // guest mutex under test.
    const Step* pending = nullptr;
    int result = 0;
    bool done = false, quit = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return pending || quit; });
            if (quit) return;
            // Runs with mu held while the main thread waits for done. A step that blocks would
            // therefore hang the test, so a case may use a plain lock only where the mutex is free
            // or the call is refused at once.
            result = run_op(&m, pending->op);
            pending = nullptr;
            done = true;
            cv.notify_all();
        }
    });
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        int r = 0;
        if (s.other_thread) {
            std::unique_lock<std::mutex> lock(mu);
            // Cleared before the step is published; otherwise the wait below would see the flag of
            // the previous step and take its old result.
            done = false;
            pending = &s;
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
            r = result;
        } else {
            r = run_op(&m, s.op);
        }
        EXPECT_EQ(r, s.expected) << c.name << ": step " << i;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // Set under mu so that the helper cannot miss it between testing its condition and going
        // to sleep.
        quit = true;
    }
    cv.notify_all();
    other.join();
    EXPECT_NE(m, 0u) << "the slot is bound after use";
}

Step mine(Op op, int expected) {
    return {false, op, expected};
}
Step theirs(Op op, int expected) {
    return {true, op, expected};
}

// Steps share state, so their order matters, and each case ends with the mutex released. In
// "recursive", two locks and a trylock make a depth of 3; after two unlocks the other thread still
// gets KERR_EBUSY, the third unlock frees the mutex, and a fourth gets KERR_EPERM.
const std::vector<MutexCase> kMutexCases = {
        // A zero slot is bound as error-checking.
        MutexCase{"zero slot", 0,
                  {mine(Op::lock, kOk), mine(Op::lock, KERR_EDEADLK), mine(Op::trylock, KERR_EBUSY),
                   theirs(Op::trylock, KERR_EBUSY), theirs(Op::unlock, KERR_EPERM), mine(Op::unlock, kOk),
                   mine(Op::unlock, KERR_EPERM), theirs(Op::trylock, kOk), mine(Op::trylock, KERR_EBUSY),
                   theirs(Op::unlock, kOk)}},
        MutexCase{"init without attribute", -1,
                  {mine(Op::lock, kOk), mine(Op::lock, KERR_EDEADLK), mine(Op::unlock, kOk)}},
        MutexCase{"error-checking", kMutexErrorCheck,
                  {mine(Op::trylock, kOk), mine(Op::lock, KERR_EDEADLK), theirs(Op::unlock, KERR_EPERM),
                   mine(Op::unlock, kOk)}},
        MutexCase{"recursive", kMutexRecursive,
                  {mine(Op::lock, kOk), mine(Op::lock, kOk), mine(Op::trylock, kOk),
                   theirs(Op::trylock, KERR_EBUSY), mine(Op::unlock, kOk), mine(Op::unlock, kOk),
                   theirs(Op::trylock, KERR_EBUSY), mine(Op::unlock, kOk), mine(Op::unlock, KERR_EPERM),
                   theirs(Op::trylock, kOk), theirs(Op::unlock, kOk)}},
        MutexCase{"normal", kMutexNormal,
                  {mine(Op::lock, kOk), mine(Op::trylock, KERR_EBUSY), theirs(Op::trylock, KERR_EBUSY),
                   mine(Op::unlock, kOk), theirs(Op::lock, kOk), theirs(Op::unlock, kOk),
                   mine(Op::unlock, KERR_EPERM)}},
        MutexCase{"adaptive is error-checking", kMutexAdaptive,
                  {mine(Op::lock, kOk), mine(Op::lock, KERR_EDEADLK), mine(Op::unlock, kOk),
                   mine(Op::unlock, KERR_EPERM)}},
};

INSTANTIATE_TEST_SUITE_P(
    Table, MutexErrors, testing::ValuesIn(kMutexCases),
    [](const testing::TestParamInfo<MutexCase>& info) {
        // gtest accepts only letters, digits and underscores in these names: "zero slot" becomes
        // "zero_slot".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(MutexAttr, ErrorsAndTypes) {
    uint64_t attr = 0;
    EXPECT_EQ(k_mutexattr_settype(&attr, 2), KERR_EINVAL) << "empty slot";
    EXPECT_EQ(k_mutexattr_setprotocol(&attr, 0), KERR_EINVAL) << "empty slot";
    EXPECT_EQ(k_mutexattr_settype(nullptr, 2), KERR_EINVAL);
    ASSERT_EQ(k_mutexattr_init(&attr), kOk);
    ASSERT_NE(attr, 0u);
    // The slot holds the address of the attribute object, so the stored type can be read directly.
    // The pointer is good only until the destroy call below.
    const auto* a = reinterpret_cast<const MutexAttr*>(attr);
    EXPECT_EQ(a->type, kMutexErrorCheck);
    // Moves the type away from its default first, so that a refused call which reset it to
    // error-checking would show in the loop.
    EXPECT_EQ(k_mutexattr_settype(&attr, kMutexRecursive), kOk);
    for (int bad : {0, 5, -1, 100}) {
        EXPECT_EQ(k_mutexattr_settype(&attr, bad), KERR_EINVAL) << bad;
        EXPECT_EQ(a->type, kMutexRecursive) << "type kept after " << bad;
    }
    EXPECT_EQ(k_mutexattr_setprotocol(&attr, 2), kOk);
    EXPECT_EQ(k_mutexattr_destroy(&attr), kOk);
    EXPECT_EQ(attr, 0u);
}

TEST(Mutex, DestroyAndInit) {
    uint64_t m = 0;
    EXPECT_EQ(k_mutex_destroy(&m), kOk) << "unbound slot";
    EXPECT_EQ(m, 0u);
    ASSERT_EQ(k_mutex_lock(&m), kOk);
    // Keeps the address that the first lock bound, to compare with the one init puts in its place.
    const uint64_t first = m;
    ASSERT_EQ(k_mutex_unlock(&m), kOk);
    // Init binds a fresh object whatever the slot held.
    ASSERT_EQ(k_mutex_init(&m, nullptr, nullptr), kOk);
    EXPECT_NE(m, first);
    EXPECT_EQ(k_mutex_lock(&m), kOk);
    EXPECT_EQ(k_mutex_unlock(&m), kOk);
    EXPECT_EQ(k_mutex_destroy(&m), kOk);
    EXPECT_EQ(m, 0u);
    // The 256 header bytes of a binding block stay zero.
    ASSERT_EQ(k_mutex_lock(&m), kOk);
    // The lock above bound the slot again after the destroy, so m is the address of a live block.
    // It is read while the mutex is held and before the block is destroyed.
    const auto* header = reinterpret_cast<const uint8_t*>(m);
    for (size_t i = 0; i < kSyncBlockHeader; ++i) ASSERT_EQ(header[i], 0) << i;
    EXPECT_EQ(k_mutex_unlock(&m), kOk);
    EXPECT_EQ(k_mutex_destroy(&m), kOk);
    EXPECT_EQ(k_mutex_lock(nullptr), KERR_EINVAL);
}

// Threads racing on one zero slot all get the same host object.
TEST(Mutex, ThreadsBindingOneSlotShareIt) {
    // Only the first lock of a zero slot can race on binding, so each round starts with a new
    // slot.
    for (int round = 0; round < 20; ++round) {
        uint64_t m = 0;
        constexpr int kThreads = 8, kIters = 500;
        std::atomic<int> ready{0};
        // Start gate: the threads report ready and then spin, so that all eight reach their first
        // lock as close together as possible.
        std::atomic<bool> go{false};
        long counter = 0; // guarded by the guest mutex only
        std::vector<uint64_t> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                for (int i = 0; i < kIters; ++i) {
                    // In a thread's lambda a failed ASSERT leaves only that lambda; the test goes
                    // on to the join and the checks after it.
                    ASSERT_EQ(k_mutex_lock(&m), kOk);
                    // Atomic because other threads may still be accessing the slot at this moment.
                    if (i == 0) seen[t] = __atomic_load_n(&m, __ATOMIC_ACQUIRE);
                    // A plain read and write on purpose: if two threads had locked different
                    // objects, updates could be lost and the sum would miss 8 * 500 = 4000.
                    counter = counter + 1;
                    ASSERT_EQ(k_mutex_unlock(&m), kOk);
                }
            });
        }
        while (ready.load() < kThreads) {
        }
        go.store(true);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counter, long(kThreads) * kIters);
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], m) << "thread " << t;
        EXPECT_EQ(k_mutex_destroy(&m), kOk);
    }
}

// ---------------------------------------------------------------------------
// Condition variables

TEST(Cond, TimedWaitTimesOut) {
    uint64_t c = 0, m = 0;
    ASSERT_EQ(k_mutex_lock(&m), kOk);
    const auto t0 = Clock::now();
    // The time-out is in microseconds, so this is 1.5 s. The lower bound of 1.4 s leaves room for
    // timer rounding, the upper one for a busy machine.
    EXPECT_EQ(k_cond_timedwait(&c, &m, 1500000), KERR_ETIMEDOUT);
    const double s = seconds_since(t0);
    EXPECT_GE(s, 1.4);
    EXPECT_LT(s, 10.0);
    // The mutex is held again after the time-out.
    EXPECT_EQ(k_mutex_lock(&m), KERR_EDEADLK);
    // Asked from a second thread, because the holder's own trylock would not show whether others
    // are kept out.
    EXPECT_EQ(on_other_thread([&] { return k_mutex_trylock(&m); }), KERR_EBUSY);
    EXPECT_EQ(k_mutex_unlock(&m), kOk);
    // A sub-second remainder that carries into the seconds.
    ASSERT_EQ(k_mutex_lock(&m), kOk);
    EXPECT_EQ(k_cond_timedwait(&c, &m, 999999), KERR_ETIMEDOUT);
    // A zero time-out must still report KERR_ETIMEDOUT and leave the mutex held, or the unlock
    // below would fail.
    EXPECT_EQ(k_cond_timedwait(&c, &m, 0), KERR_ETIMEDOUT);
    EXPECT_EQ(k_mutex_unlock(&m), kOk);
}

TEST(Cond, TimedWaitWokenInTime) {
    uint64_t c = 0, m = 0;
    // Guarded by m. The waiting loop tests it before each wait, so neither an early signal nor a
    // spurious wake-up can break the test.
    bool flag = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // If the main thread is already waiting, this lock succeeds only because the wait has
        // released the mutex.
        EXPECT_EQ(k_mutex_lock(&m), kOk);
        flag = true;
        EXPECT_EQ(k_cond_signal(&c), kOk);
        EXPECT_EQ(k_mutex_unlock(&m), kOk);
    });
    ASSERT_EQ(k_mutex_lock(&m), kOk);
    int r = kOk;
    const auto t0 = Clock::now();
    while (!flag && r == kOk) r = k_cond_timedwait(&c, &m, 20000000);
    EXPECT_EQ(r, kOk);
    EXPECT_TRUE(flag);
    // Well below the 20 s time-out, so a wait that merely ran out of time cannot pass as a
    // wake-up.
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_EQ(k_mutex_unlock(&m), kOk);
    waker.join();
}

TEST(Cond, SignalHandsTurnsBetweenThreads) {
    uint64_t c = 0, m = 0; // statically initialised slots
    // 0 is the main thread's turn, 1 the worker's. Both counters are guarded by m. With only two
    // threads, the one that signals is never waiting, so one condition variable and a plain signal
    // are enough.
    int turn = 0;
    int consumed = 0;
    // Each round hands the turn over in both directions, so 2000 rounds make 4000 signals; a lost
    // wake-up would show as a hang.
    constexpr int kRounds = 2000;
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(k_mutex_lock(&m), kOk);
            while (turn != 1) ASSERT_EQ(k_cond_wait(&c, &m), kOk);
            ++consumed;
            turn = 0;
            ASSERT_EQ(k_cond_signal(&c), kOk);
            ASSERT_EQ(k_mutex_unlock(&m), kOk);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(k_mutex_lock(&m), kOk);
        while (turn != 0) ASSERT_EQ(k_cond_wait(&c, &m), kOk);
        turn = 1;
        ASSERT_EQ(k_cond_signal(&c), kOk);
        ASSERT_EQ(k_mutex_unlock(&m), kOk);
    }
    worker.join();
    EXPECT_EQ(consumed, kRounds);
    EXPECT_EQ(k_cond_destroy(&c), kOk);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(k_cond_destroy(&c), kOk) << "unbound slot";
}

// A wait releases the guest mutex in full and gives it back as it was: a
// recursive holder keeps its depth, an error-checking one its ownership. A
// caller that does not hold the mutex is refused.
TEST(Cond, WaitHandsTheMutexBackAsItWas) {
    struct Case {
        int type;
        int depth;
    };
    for (const Case& c : {Case{kMutexErrorCheck, 1}, Case{kMutexRecursive, 3}, Case{kMutexNormal, 1}}) {
        uint64_t m = make_mutex(c.type);
        uint64_t cv = 0;
        if (c.type != kMutexNormal) {
            EXPECT_EQ(k_cond_wait(&cv, &m), KERR_EPERM) << c.type << ": not held";
        }
        // Locked before the other thread starts. In the recursive case the depth is 3, so a wait
        // that released just one level would keep the other thread out and end in a time-out.
        for (int i = 0; i < c.depth; ++i) ASSERT_EQ(k_mutex_lock(&m), kOk);
        // Another thread can take the mutex only while this one waits.
        std::atomic<bool> taken{false};
        std::thread other([&] {
            EXPECT_EQ(k_mutex_lock(&m), kOk);
            taken = true;
            EXPECT_EQ(k_cond_signal(&cv), kOk);
            EXPECT_EQ(k_mutex_unlock(&m), kOk);
        });
        // The first test finds taken false, as this thread still holds the mutex, so at least one
        // wait takes place. A spurious wake-up just goes round again. On leaving the loop this
        // thread holds the mutex once more.
        while (!taken.load()) {
            ASSERT_EQ(k_cond_timedwait(&cv, &m, 20000000), kOk) << c.type;
        }
        other.join();
        if (c.type != kMutexNormal) {
            // Must come from another thread: on a recursive mutex the holder's own trylock would
            // succeed and add a level.
            EXPECT_EQ(on_other_thread([&] { return k_mutex_trylock(&m); }), KERR_EBUSY) << c.type;
            EXPECT_EQ(on_other_thread([&] { return k_mutex_unlock(&m); }), KERR_EPERM) << c.type;
        }
        // Exactly as many unlocks as there were locks must succeed: for depth 3, three pass and
        // the fourth below is refused.
        for (int i = 0; i < c.depth; ++i) EXPECT_EQ(k_mutex_unlock(&m), kOk) << c.type << " " << i;
        EXPECT_EQ(k_mutex_unlock(&m), KERR_EPERM) << c.type << ": released in full";
        EXPECT_EQ(k_mutex_destroy(&m), kOk);
        EXPECT_EQ(k_cond_destroy(&cv), kOk);
    }
}

TEST(Cond, BroadcastWakesEveryWaiter) {
    uint64_t c = 0, m = 0;
    ASSERT_EQ(k_cond_init(&c, nullptr, "c"), kOk);
    // This and the next two variables are guarded by m; woken is read without it only after the
    // joins.
    int waiting = 0;
    bool open = false;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            ASSERT_EQ(k_mutex_lock(&m), kOk);
            ++waiting;
            while (!open) ASSERT_EQ(k_cond_wait(&c, &m), kOk);
            ++woken;
            ASSERT_EQ(k_mutex_unlock(&m), kOk);
        });
    }
    for (;;) {
        ASSERT_EQ(k_mutex_lock(&m), kOk);
        // A waiter counts itself with m held and gives m up only inside the wait. Seeing 4 with m
        // held therefore means that all four are waiting, and the broadcast cannot come too early
        // for one of them.
        const bool all = waiting == 4;
        if (all) {
            open = true;
            EXPECT_EQ(k_cond_broadcast(&c), kOk);
        }
        ASSERT_EQ(k_mutex_unlock(&m), kOk);
        if (all) break;
        // The mutex is free during this pause, so that waiters which have not counted themselves
        // yet can get in.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken, 4);
    // Signal and broadcast on zero slots bind them.
    uint64_t fresh = 0;
    // Nobody waits here; the signal has no one to wake but still has to bind the slot.
    EXPECT_EQ(k_cond_signal(&fresh), kOk);
    EXPECT_NE(fresh, 0u);
    uint64_t fresh2 = 0;
    EXPECT_EQ(k_cond_broadcast(&fresh2), kOk);
    EXPECT_NE(fresh2, 0u);
    // This thread does not hold m either, yet the null condition variable must give KERR_EINVAL.
    EXPECT_EQ(k_cond_wait(nullptr, &m), KERR_EINVAL);
}

// ---------------------------------------------------------------------------
// Read-write locks

TEST(Rwlock, ReadersShareWritersExclude) {
    uint64_t l = 0; // zero slot
    ASSERT_EQ(k_rw_rdlock(&l), kOk);
    EXPECT_EQ(on_other_thread([&] {
                  const int r = k_rw_tryrdlock(&l);
                  // The second reader lets go again on its own thread. If it stayed, the write
                  // lock further down would wait for ever.
                  if (r == kOk) k_rw_unlock(&l);
                  return r;
              }),
              kOk)
        << "a second reader";
    EXPECT_EQ(on_other_thread([&] { return k_rw_trywrlock(&l); }), KERR_EBUSY);
    ASSERT_EQ(k_rw_unlock(&l), kOk);
    ASSERT_EQ(k_rw_wrlock(&l), kOk);
    EXPECT_EQ(on_other_thread([&] { return k_rw_tryrdlock(&l); }), KERR_EBUSY);
    EXPECT_EQ(on_other_thread([&] { return k_rw_trywrlock(&l); }), KERR_EBUSY);
    ASSERT_EQ(k_rw_unlock(&l), kOk);
    EXPECT_EQ(on_other_thread([&] {
                  // Succeeds only if the write lock above was released in full; it is given back
                  // at once so the lock is free before init.
                  const int r = k_rw_trywrlock(&l);
                  if (r == kOk) k_rw_unlock(&l);
                  return r;
              }),
              kOk);
    const uint64_t bound = l;
    ASSERT_EQ(k_rw_init(&l, nullptr, "rw"), kOk);
    EXPECT_NE(l, bound);
    EXPECT_EQ(k_rw_destroy(&l), kOk);
    EXPECT_EQ(l, 0u);
    // The slot is zero by now: destroying an unbound lock counts as success, as with mutexes and
    // condition variables.
    EXPECT_EQ(k_rw_destroy(&l), kOk);
    EXPECT_EQ(k_rw_rdlock(nullptr), KERR_EINVAL);
}

TEST(Rwlock, WritersKeepACounterWhole) {
    uint64_t l = 0;
    long value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(k_rw_wrlock(&l), kOk);
                // Not atomic, so only the write lock keeps it whole: 4 threads * 2000 rounds =
                // 8000.
                value = value + 1;
                ASSERT_EQ(k_rw_unlock(&l), kOk);
                ASSERT_EQ(k_rw_rdlock(&l), kOk);
                // The volatile copy keeps the read in the code, so the read-locked section really
                // touches the value beside the writers.
                volatile long v = value;
                (void)v;
                ASSERT_EQ(k_rw_unlock(&l), kOk);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(value, 8000);
}

// ---------------------------------------------------------------------------
// Thread-specific keys

TEST(Keys, ExhaustionAndReuse) {
    std::vector<uint32_t> keys;
    // Expecting key i in round i needs every key to be free at the start. Keys are shared by the
    // whole process, so each test here must delete the ones it creates.
    for (uint32_t i = 0; i < kSyncKeyCount; ++i) {
        uint32_t k = 0xFFFF;
        ASSERT_EQ(k_key_create(&k, nullptr), kOk) << i;
        EXPECT_EQ(k, i) << "lowest free key first";
        keys.push_back(k);
    }
    // A recognisable value, to show that the failed call does not write to the key.
    uint32_t k = 0xABCD;
    EXPECT_EQ(k_key_create(&k, nullptr), KERR_EAGAIN);
    EXPECT_EQ(k, 0xABCDu) << "key left unchanged";
    ASSERT_EQ(k_key_delete(5), kOk);
    int destructor_stand_in = 0; // accepted and never called
    ASSERT_EQ(k_key_create(&k, &destructor_stand_in), kOk);
    // With all others taken, key 5 is the only free one, so it has to come back.
    EXPECT_EQ(k, 5u);
    // Key 5 is in the list once and in use again, so each delete succeeds exactly once.
    for (uint32_t key : keys) EXPECT_EQ(k_key_delete(key), kOk) << key;
    EXPECT_EQ(k_key_delete(5), KERR_EINVAL) << "not in use any more";
}

TEST(Keys, ErrorsAsATable) {
    struct Case {
        uint32_t key;
        int set_result;
    };
    // Three keys beyond the range and one within it that nobody created. The last one relies on
    // the other tests having deleted their keys.
    for (const Case& c : {Case{256, KERR_EINVAL}, Case{300, KERR_EINVAL}, Case{0xFFFFFFFFu, KERR_EINVAL},
                          Case{7, KERR_EINVAL} /* not in use */}) {
        int value = 0;
        EXPECT_EQ(k_setspecific(c.key, &value), c.set_result) << c.key;
        // The read has no error code: a bad key looks the same as a key without a value.
        EXPECT_EQ(k_getspecific(c.key), nullptr) << c.key;
        EXPECT_EQ(k_key_delete(c.key), KERR_EINVAL) << c.key;
    }
    EXPECT_EQ(k_key_create(nullptr, nullptr), KERR_EINVAL);
}

TEST(Keys, ValuesArePerThreadAndStartEmpty) {
    uint32_t k = 0;
    ASSERT_EQ(k_key_create(&k, nullptr), kOk);
    int a = 1, b = 2;
    EXPECT_EQ(k_getspecific(k), nullptr);
    ASSERT_EQ(k_setspecific(k, &a), kOk);
    EXPECT_EQ(k_getspecific(k), &a);
    // Returns what the new thread saw before its own set; null shows that &a, stored by the main
    // thread, is not visible there.
    EXPECT_EQ(on_other_thread([&]() -> void* {
                  void* before = k_getspecific(k);
                  EXPECT_EQ(k_setspecific(k, &b), kOk);
                  EXPECT_EQ(k_getspecific(k), &b);
                  return before;
              }),
              nullptr);
    // The other thread's set must not have replaced this thread's value.
    EXPECT_EQ(k_getspecific(k), &a);
    // A deleted and re-created key starts without a value.
    ASSERT_EQ(k_key_delete(k), kOk);
    uint32_t again = 0;
    ASSERT_EQ(k_key_create(&again, nullptr), kOk);
    // The lowest free key is handed out first, so the deleted number comes back.
    EXPECT_EQ(again, k);
    // This thread had &a stored under the same number when the key was deleted; the old value must
    // not show through.
    EXPECT_EQ(k_getspecific(again), nullptr);
    EXPECT_EQ(k_key_delete(again), kOk);
}

} // namespace
