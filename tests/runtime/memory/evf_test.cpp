// Event flags, called in-process as the guest calls them; waiters are real
// host threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_rt.h"

namespace {


// Attributes and wait modes.
constexpr uint32_t kSingle = 0x11;
// Lets several threads wait at once; on a kSingle flag a wait or poll that finds another waiter
// gets KERR_EPERM.
constexpr uint32_t kMulti = 0x21;
// A mode is exactly one of kAnd (all pattern bits set) and kOr (at least one set), plus at most
// one of the two clear bits.
constexpr uint32_t kAnd = 0x01;
constexpr uint32_t kOr = 0x02;
// A satisfied wait or poll sets the whole word to 0.
constexpr uint32_t kClearAll = 0x10;
// A satisfied wait or poll clears the pattern's bits and keeps the rest: 0xFF with pattern 0x0F
// leaves 0xF0.
constexpr uint32_t kClearPattern = 0x20;

Evf* create(uint32_t attr, uint64_t init) {
    Evf* evf = nullptr;
    EXPECT_EQ(k_evf_create(&evf, "test", attr, init, nullptr), 0);
    return evf;
}

// Reads the flag word with a poll that clears nothing. A word of 0 satisfies no pattern, so the
// poll says KERR_EBUSY but still stores the 0. On a kSingle flag this works only while no thread
// waits, since the poll would be refused.
uint64_t word(Evf* evf) {
    uint64_t w = 0;
    const int32_t r = k_evf_poll(evf, ~0ull, kOr, &w);
    EXPECT_TRUE(r == 0 || r == KERR_EBUSY) << r;
    return w;
}

// A blocked wait on its own host thread.
struct Waiter {
    // UINT32_MAX stands for no time-out and makes the wait get a null pointer.
    Waiter(Evf* evf, uint64_t pattern, uint32_t mode, uint32_t timeout = UINT32_MAX)
        : remaining(timeout), with_timeout(timeout != UINT32_MAX) {
        // Started in the body, not in the initializer list: the thread member is declared first,
        // so a thread started there could use the other members before they are initialized. The
        // lambda holds this, so a Waiter must stay at its address; tests that keep several store
        // them through unique_ptr.
        thread = std::thread([=, this] {
            const int32_t r =
                k_evf_wait(evf, pattern, mode, &result, with_timeout ? &remaining : nullptr);
            ret.store(r);
            // Set last, so whoever sees done also sees the final ret.
            done.store(true);
        });
    }
    ~Waiter() {
        // Covers a test that returns early, since destroying a joinable std::thread ends the
        // program. It blocks until something wakes the wait.
        if (thread.joinable()) thread.join();
    }
    // To be called once, as a second join throws. The fields result and remaining are not atomic
    // and may be read only after this returns.
    int32_t join() {
        thread.join();
        return ret.load();
    }
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int32_t> ret{0};
    uint64_t result = 0;
    uint32_t remaining;
    bool with_timeout;
};

// Returns once `count` threads are queued on the flag, so that tests order
// their waiters and wakes without guessing how long a thread takes to start.
void wait_until_queued(Evf* evf, int count = 1) {
    while (rt_evf_waiter_count(evf) < count) std::this_thread::yield();
}

// ---------------------------------------------------------------------------

TEST(EventFlagCreate, ChecksItsArguments) {
    Evf* evf = nullptr;
    int dummy = 0;
    EXPECT_EQ(k_evf_create(nullptr, "a", 0x11, 0, nullptr), KERR_EINVAL);
    EXPECT_EQ(k_evf_create(&evf, nullptr, 0x11, 0, nullptr), KERR_EINVAL);
    EXPECT_EQ(k_evf_create(&evf, "a", 0x11, 0, &dummy), KERR_EINVAL);
    EXPECT_EQ(k_evf_create(&evf, "a", 0x33, 0, nullptr), KERR_EINVAL);
    EXPECT_EQ(k_evf_create(&evf, "a", 0x100, 0, nullptr), KERR_EINVAL);
    // Names may have up to 31 characters: 32 are refused here, and 31 are accepted below.
    EXPECT_EQ(k_evf_create(&evf, std::string(32, 'n').c_str(), 0x11, 0, nullptr), KERR_ENAMETOOLONG);
    // A refused create leaves the caller's handle as it was.
    EXPECT_EQ(evf, nullptr);
    for (uint32_t attr : {0x00u, 0x01u, 0x02u, 0x11u, 0x12u, 0x21u, 0x22u, 0x32u}) {
        ASSERT_EQ(k_evf_create(&evf, std::string(31, 'n').c_str(), attr, 0x77, nullptr), 0) << attr;
        ASSERT_NE(evf, nullptr);
        EXPECT_EQ(word(evf), 0x77u);
        EXPECT_EQ(k_evf_delete(evf), 0);
        evf = nullptr;
    }
}

TEST(EventFlag, NullHandleIsRefusedEverywhere) {
    uint64_t r = 0;
    uint32_t t = 10;
    int32_t n = 0;
    EXPECT_EQ(k_evf_delete(nullptr), KERR_ESRCH);
    EXPECT_EQ(k_evf_set(nullptr, 1), KERR_ESRCH);
    EXPECT_EQ(k_evf_clear(nullptr, 1), KERR_ESRCH);
    EXPECT_EQ(k_evf_cancel(nullptr, 1, &n), KERR_ESRCH);
    EXPECT_EQ(k_evf_wait(nullptr, 1, kOr, &r, &t), KERR_ESRCH);
    EXPECT_EQ(k_evf_poll(nullptr, 1, kOr, &r), KERR_ESRCH);
}

TEST(EventFlag, WaitArgumentsAreChecked) {
    // All the low bits are set, so a call that got past the argument check would succeed at once;
    // the errors can come only from the arguments.
    Evf* evf = create(kMulti, 0xFF);
    uint64_t r = 0x1234;
    uint32_t t = 0;
    EXPECT_EQ(k_evf_wait(evf, 0, kOr, &r, &t), KERR_EINVAL);
    EXPECT_EQ(k_evf_poll(evf, 0, kAnd, &r), KERR_EINVAL);
    // 0x00 and 0x10 name neither kAnd nor kOr, 0x03 names both, 0x31 asks for both kinds of
    // clearing, and the rest carry bits outside the four mode constants.
    for (uint32_t mode : {0x00u, 0x03u, 0x10u, 0x31u, 0x41u, 0x101u, 0x0Fu}) {
        EXPECT_EQ(k_evf_wait(evf, 1, mode, &r, &t), KERR_EINVAL) << mode;
        EXPECT_EQ(k_evf_poll(evf, 1, mode, &r), KERR_EINVAL) << mode;
    }
    // A refused call writes no result.
    EXPECT_EQ(r, 0x1234u);
    EXPECT_EQ(word(evf), 0xFFu);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

struct ImmediateCase {
    uint64_t init;
    uint64_t pattern;
    uint32_t mode;
    bool satisfied;
    uint64_t after; // the flag word afterwards
};

class EventFlagImmediate : public ::testing::TestWithParam<ImmediateCase> {};

// Poll, and a wait with a zero time-out, decide at once with the same word.
TEST_P(EventFlagImmediate, PollAndWaitAgree) {
    const ImmediateCase& c = GetParam();
    for (int form = 0; form < 2; ++form) {
        // Each form gets a flag of its own, because a clearing mode changes the word that the
        // other form would start from.
        Evf* evf = create(kMulti, c.init);
        uint64_t result = 0xDEAD;
        uint32_t timeout = 0;
        const int32_t r = form == 0 ? k_evf_poll(evf, c.pattern, c.mode, &result)
                                    : k_evf_wait(evf, c.pattern, c.mode, &result, &timeout);
        // The same miss is reported as busy by the poll and as timed out by the wait.
        const int32_t miss = form == 0 ? KERR_EBUSY : KERR_ETIMEDOUT;
        EXPECT_EQ(r, c.satisfied ? 0 : miss) << form;
        // The result is the word before any clearing, and it is stored on a miss too: init 0xFF
        // with pattern 0x0F gives 0xFF although 0xF0 remains.
        EXPECT_EQ(result, c.init) << form;
        EXPECT_EQ(word(evf), c.after) << form;
        EXPECT_EQ(k_evf_delete(evf), 0);
    }
}

// With kOr and kClearPattern, word 0x2 and pattern 0x6 share one bit, which is enough, and 0x2
// without the bits of 0x6 leaves 0. The 0xF0 row misses and therefore keeps its word despite
// kClearAll. The last row uses bit 63 to show that all 64 bits take part.
INSTANTIATE_TEST_SUITE_P(
    Table, EventFlagImmediate,
    ::testing::Values(ImmediateCase{0x3, 0x3, kAnd, true, 0x3},
                      ImmediateCase{0x1, 0x3, kAnd, false, 0x1},
                      ImmediateCase{0x1, 0x8, kAnd, false, 0x1},
                      ImmediateCase{0x1, 0x3, kOr, true, 0x1},
                      ImmediateCase{0x5, 0x4, kOr | kClearAll, true, 0x0},
                      ImmediateCase{0xFF, 0x0F, kAnd | kClearPattern, true, 0xF0},
                      ImmediateCase{0x2, 0x6, kOr | kClearPattern, true, 0x0},
                      ImmediateCase{0x8, 0x9, kOr | kClearPattern, true, 0x0},
                      ImmediateCase{0xF0, 0x0F, kOr | kClearAll, false, 0xF0},
                      ImmediateCase{~0ull, 1ull << 63, kAnd | kClearPattern, true, ~0ull >> 1}));

TEST(EventFlag, ClearKeepsOnlyTheGivenBits) {
    Evf* evf = create(kSingle, 0xFF);
    // The argument is a mask of bits to keep, not to remove: 0xFF and 0xF0 give 0xF0. The set
    // below adds bits: 0xF0 or 0x101 gives 0x1F1.
    EXPECT_EQ(k_evf_clear(evf, 0xF0), 0);
    EXPECT_EQ(word(evf), 0xF0u);
    EXPECT_EQ(k_evf_set(evf, 0x101), 0);
    EXPECT_EQ(word(evf), 0x1F1u);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, BlockedAndWaitWakesOnTheMissingBit) {
    Evf* evf = create(kSingle, 0x1);
    Waiter w(evf, 0x3, kAnd);
    wait_until_queued(evf);
    // The word becomes 0x5, which still lacks bit 0x2 of the pattern 0x3; the next set makes it
    // 0x7.
    EXPECT_EQ(k_evf_set(evf, 0x4), 0); // not enough
    // Gives a wrongly woken waiter time to show itself. The sleep can miss a fault on a slow
    // machine, but it cannot fail a correct run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(w.done.load());
    EXPECT_EQ(k_evf_set(evf, 0x2), 0);
    EXPECT_EQ(w.join(), 0);
    EXPECT_EQ(w.result, 0x7u);
    EXPECT_EQ(word(evf), 0x7u);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, SecondWaiterOnASingleFlagIsRefused) {
    Evf* evf = create(kSingle, 0);
    Waiter w(evf, 0x1, kOr);
    wait_until_queued(evf);
    // While a thread waits on a single-waiter flag, even a poll is refused.
    EXPECT_EQ(k_evf_poll(evf, 0x1, kOr, nullptr), KERR_EPERM);
    uint64_t r = 0;
    uint32_t t = 1000000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(k_evf_wait(evf, 0x2, kOr, &r, &t), KERR_EPERM);
    // The time-out is a full second, so returning within half of it shows that the second wait was
    // refused without blocking.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(k_evf_set(evf, 0x1), 0);
    EXPECT_EQ(w.join(), 0);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, ClearPatternServesWaitersInArrivalOrder) {
    for (uint32_t attr : {kMulti, 0x22u}) { // FIFO and priority order behave alike
        Evf* evf = create(attr, 0);
        Waiter first(evf, 0x1, kOr | kClearPattern);
        // The second waiter starts only when the first is queued, which fixes the arrival order.
        wait_until_queued(evf, 1);
        Waiter second(evf, 0x1, kOr | kClearPattern);
        wait_until_queued(evf, 2);
        // The first waiter takes bit 0x1 and clears it, so the second finds 0 and stays queued
        // until the next set.
        EXPECT_EQ(k_evf_set(evf, 0x1), 0);
        EXPECT_EQ(first.join(), 0) << attr;
        EXPECT_EQ(first.result, 0x1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(second.done.load()) << attr;
        EXPECT_EQ(word(evf), 0u);
        EXPECT_EQ(k_evf_set(evf, 0x1), 0);
        EXPECT_EQ(second.join(), 0) << attr;
        EXPECT_EQ(word(evf), 0u);
        EXPECT_EQ(k_evf_delete(evf), 0);
    }
}

TEST(EventFlag, OneSetReleasesSeveralWaiters) {
    Evf* evf = create(kMulti, 0);
    std::vector<std::unique_ptr<Waiter>> waiters;
    const uint64_t patterns[] = {0x1, 0x2, 0x4, 0x6};
    for (uint64_t p : patterns)
        waiters.push_back(std::make_unique<Waiter>(evf, p, p == 0x6 ? kAnd : kOr));
    wait_until_queued(evf, 4);
    for (const auto& w : waiters) EXPECT_FALSE(w->done.load());
    EXPECT_EQ(k_evf_set(evf, 0x7), 0);
    for (const auto& w : waiters) {
        EXPECT_EQ(w->join(), 0);
        EXPECT_EQ(w->result, 0x7u);
    }
    EXPECT_EQ(word(evf), 0x7u);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, LaterWaitersSeeTheClearedWord) {
    Evf* evf = create(kMulti, 0);
    Waiter all(evf, 0x3, kAnd | kClearAll);
    wait_until_queued(evf, 1);
    Waiter any(evf, 0x1, kOr);
    wait_until_queued(evf, 2);
    // The set satisfies both patterns, but the earlier waiter clears the whole word first, and the
    // later one is then checked against 0.
    EXPECT_EQ(k_evf_set(evf, 0x3), 0);
    EXPECT_EQ(all.join(), 0);
    EXPECT_EQ(all.result, 0x3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(any.done.load());
    EXPECT_EQ(word(evf), 0u);
    int32_t count = -1;
    // Also needed to end the remaining wait, which has no time-out and would block the join.
    EXPECT_EQ(k_evf_cancel(evf, 0, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(any.join(), KERR_ECANCELED);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, TimeOutEndsTheWait) {
    Evf* evf = create(kSingle, 0x1);
    uint64_t r = 0;
    uint32_t t = 100000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(k_evf_wait(evf, 0x2, kAnd, &r, &t), KERR_ETIMEDOUT);
    // Time-outs are in microseconds, so 100000 is 100 ms; the 5 ms less allow for clock
    // granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(r, 0x1u);
    // Nothing stays queued behind a timed-out wait.
    EXPECT_EQ(k_evf_poll(evf, 0x1, kOr, &r), 0);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, SatisfiedWaitReturnsTheRemainingTime) {
    Evf* evf = create(kSingle, 0);
    Waiter w(evf, 0x1, kOr, 5000000);
    wait_until_queued(evf);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(k_evf_set(evf, 0x1), 0);
    EXPECT_EQ(w.join(), 0);
    // At least 40 ms of the 50 ms slept must have been taken off the 5 seconds, leaving less than
    // 4960000.
    EXPECT_LT(w.remaining, 5000000u - 40000u);
    EXPECT_GT(w.remaining, 0u);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, CancelWakesEveryWaiter) {
    Evf* evf = create(kMulti, 0x1);
    Waiter a(evf, 0x2, kOr);
    Waiter b(evf, 0x6, kAnd, 5000000);
    wait_until_queued(evf, 2);
    int32_t count = -1;
    // Cancel replaces the word instead of adding to it: the initial 0x1 is gone, and both waiters
    // get 0x10 as their result.
    EXPECT_EQ(k_evf_cancel(evf, 0x10, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(a.join(), KERR_ECANCELED);
    EXPECT_EQ(b.join(), KERR_ECANCELED);
    EXPECT_EQ(a.result, 0x10u);
    EXPECT_EQ(b.result, 0x10u);
    EXPECT_EQ(word(evf), 0x10u);
    // Without waiters only the word changes; the count pointer is optional.
    EXPECT_EQ(k_evf_cancel(evf, 0x20, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(k_evf_cancel(evf, 0x30, nullptr), 0);
    EXPECT_EQ(word(evf), 0x30u);
    EXPECT_EQ(k_evf_delete(evf), 0);
}

TEST(EventFlag, DeleteWakesWaitersAndWaitsForThem) {
    Evf* evf = create(kMulti, 0x8);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Waiter>(evf, 0x1, kAnd));
    wait_until_queued(evf, 3);
    EXPECT_EQ(k_evf_delete(evf), 0);
    for (const auto& w : waiters) {
        // The waiters see their own error code and the word at the time of the delete. From here
        // on only the Waiter objects are read, as the flag itself is gone.
        EXPECT_EQ(w->join(), KERR_EACCES);
        EXPECT_EQ(w->result, 0x8u);
    }
}

// Many rounds of delete racing the waiter's way out; the flag must never be
// freed under a thread that still touches it.
TEST(EventFlag, DeleteRightAfterTheWaiterWasQueued) {
    for (int round = 0; round < 200; ++round) {
        Evf* evf = create(kSingle, 0);
        // The 10-second limit turns a lost wake-up into KERR_ETIMEDOUT, which fails the round
        // instead of hanging it.
        Waiter w(evf, 0x1, kOr, 10000000);
        wait_until_queued(evf);
        ASSERT_EQ(k_evf_delete(evf), 0);
        ASSERT_EQ(w.join(), KERR_EACCES);
        // Only a satisfied or timed-out wait rewrites the time-out.
        ASSERT_EQ(w.remaining, 10000000u);
    }
}

// A waiter woken by a set that then deletes the flag at once, while the setter
// may still be on its way out: the common hand-over at the end of a job.
TEST(EventFlag, WaiterDeletesRightAfterTheSet) {
    for (int round = 0; round < 200; ++round) {
        Evf* evf = create(kSingle, 0);
        std::thread waiter([evf] {
            uint64_t r = 0;
            EXPECT_EQ(k_evf_wait(evf, 0x1, kOr, &r, nullptr), 0);
            // Runs as soon as the wait returns, possibly while the other thread is still inside
            // k_evf_set, so the delete has to cope with a setter that has not left yet.
            EXPECT_EQ(k_evf_delete(evf), 0);
        });
        wait_until_queued(evf);
        EXPECT_EQ(k_evf_set(evf, 0x1), 0);
        // After the set this thread no longer uses the flag, which may already be deleted.
        waiter.join();
    }
}

TEST(EventFlagTable, RowsResolveByNid) {
    struct Row {
        const char* name;
        void* fn;
    };
    const Row rows[] = {
        {"sceKernelCreateEventFlag", reinterpret_cast<void*>(&k_evf_create)},
        {"sceKernelDeleteEventFlag", reinterpret_cast<void*>(&k_evf_delete)},
        {"sceKernelSetEventFlag", reinterpret_cast<void*>(&k_evf_set)},
        {"sceKernelClearEventFlag", reinterpret_cast<void*>(&k_evf_clear)},
        {"sceKernelCancelEventFlag", reinterpret_cast<void*>(&k_evf_cancel)},
        {"sceKernelWaitEventFlag", reinterpret_cast<void*>(&k_evf_wait)},
        {"sceKernelPollEventFlag", reinterpret_cast<void*>(&k_evf_poll)},
    };
    // The event-flag rows come first; the process-exit and signal rows follow.
    ASSERT_EQ(evf_symbols_count, 14u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_STREQ(evf_symbols[i].name, rows[i].name);
        EXPECT_STREQ(evf_symbols[i].lib, "libkernel");
        EXPECT_EQ(evf_symbols[i].is_data, 0);
    }
    for (const Row& r : rows) {
        char nid[12];
        rt_nid(r.name, nid);
        // Goes the way of a guest import, by NID and library; the next check looks up the same
        // function by plain name.
        EXPECT_EQ(rt_resolve((std::string(nid) + "#libkernel").c_str(), r.name, 0), r.fn) << r.name;
        EXPECT_EQ(rt_find_host(r.name), r.fn) << r.name;
    }
}

} // namespace
