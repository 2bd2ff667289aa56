// The guest thread functions, called the way guest code calls them (System V)
// from host start routines, and the host-side thread operations.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace {

// Calls the guest thread API inside the test process and checks results, thread records and log
// text. Tests start and collect threads through create and join, which fail the test on a nonzero
// result. Start routines report through file-wide atomics: wait_for_release counts itself in
// g_started and blocks on g_release, so a test calls reset_release first, wait_started before it
// inspects live threads, and sets g_release before it joins them. g_after_exit turns nonzero if
// code behind a thread exit runs. LogCapture names the runtime's log file, from which
// registered_threads reads the monitor's thread count.
constexpr char kNotGuest[] = "(not a guest thread: a host, GPU or driver thread)";

// The log of one test, read back after the lines were written.
class LogCapture {
public:
    // The path is relative, so the folder appears under the working directory of the test process.
    // It is created before the log is opened; an existing folder is no error.
    explicit LogCapture(const std::string& name) {
        std::filesystem::create_directories("threads-tmp");
        path_ = "threads-tmp/" + name + ".log";
        rt_log_open(path_.c_str());
    }
    std::string text() const { return runtime_test::read_text(path_); }

private:
    std::string path_;
};

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Threads still registered, from the monitor's report.
int registered_threads(const LogCapture& log) {
    // A fresh sample has to be written before the log is read, otherwise the count would be that
    // of an earlier call.
    rt_sample_threads();
    const std::string text = log.text();
    // Tests sample several times into one log, so the search runs from the end to find the newest
    // report. Without any report the result is -1, which no real count can equal.
    const size_t at = text.rfind("thread sample: ");
    if (at == std::string::npos) return -1;
    // atoi stops at the first character that is no digit, so the rest of the report line does no
    // harm.
    return std::atoi(text.c_str() + at + std::strlen("thread sample: "));
}

// The API takes the address of an attribute pointer, so attr is put in a local slot first. A null
// attr is passed on as a null slot address, which asks for the default attributes. The result
// stays null if creation fails without storing a thread.
GuestThread* create(GuestAttr* attr, GuestThreadEntry entry, void* arg, const char* name) {
    GuestThread* t = nullptr;
    GuestAttr* slot = attr;
    EXPECT_EQ(k_pthread_create(&t, attr ? &slot : nullptr, entry, arg, name), 0);
    return t;
}

// Hands back the thread's return value or the value it gave to its exit call. Tests go on reading
// fields of the thread record after this returns.
void* join(GuestThread* t) {
    void* value = nullptr;
    EXPECT_EQ(k_pthread_join(t, &value), 0);
    return value;
}

// A start routine that waits until `release` is set, then returns its argument.
std::atomic<int> g_started{0};
std::atomic<int> g_release{0};
// The attribute is needed because the host compiler's default on Windows is the Microsoft
// convention, which expects the first argument in RCX, while System V passes it in RDI.
__attribute__((sysv_abi)) void* wait_for_release(void* arg) {
    // Counted before the wait begins, so a raised count proves that the thread has reached its own
    // code and is still alive while g_release is 0.
    g_started.fetch_add(1);
    while (!g_release.load()) Sleep(1);
    return arg;
}

// Must run before the threads of a test are created: a g_release left at 1 by an earlier test
// would let them return at once, and an old g_started would end wait_started too early.
void reset_release() {
    g_started = 0;
    g_release = 0;
}

// Here n is the total number of starts since reset_release, not the number of new ones. The wait
// has no time limit, so a thread that never starts hangs the test.
void wait_started(int n) {
    while (g_started.load() < n) Sleep(1);
}

TEST(GuestThreadAttr, InitGivesTheDefaults) {
    GuestAttr* a = nullptr;
    ASSERT_EQ(k_attr_init(&a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stack, 0x100000u);
    EXPECT_EQ(a->detach, 0);
    EXPECT_EQ(a->prio, 0);
    // All 64 bits set means no restriction on the cores.
    EXPECT_EQ(a->affinity, ~0ull);
    EXPECT_EQ(k_attr_destroy(&a), 0);
    // Destroying also clears the caller's slot, so the old pointer cannot be used again by
    // accident.
    EXPECT_EQ(a, nullptr);
}

TEST(GuestThreadAttr, StackSizeHasAFloorOf64KiB) {
    // The floor is 0x10000, or 65536 bytes. 0xFFFF is one byte short and gets raised, 0x10000 is
    // kept as it is, and larger sizes pass through unchanged.
    const struct {
        size_t given, stored;
    } cases[] = {{4096, 0x10000}, {0, 0x10000}, {0xFFFF, 0x10000}, {0x10000, 0x10000},
                 {0x20000, 0x20000}, {0x400000, 0x400000}};
    for (const auto& c : cases) {
        GuestAttr* a = nullptr;
        k_attr_init(&a);
        EXPECT_EQ(k_attr_setstacksize(&a, c.given), 0);
        EXPECT_EQ(a->stack, c.stored) << c.given;
        k_attr_destroy(&a);
    }
}

TEST(GuestThreadAttr, SettersRecordTheirValues) {
    GuestAttr* a = nullptr;
    k_attr_init(&a);
    EXPECT_EQ(k_attr_setdetachstate(&a, 1), 0);
    EXPECT_EQ(a->detach, 1);
    // The argument is not stored as given: 1 is recorded as 1 (detached) and 2 as 0 (joinable).
    EXPECT_EQ(k_attr_setdetachstate(&a, 2), 0);
    EXPECT_EQ(a->detach, 0);
    EXPECT_EQ(k_attr_setaffinity(&a, 0x3C), 0);
    uint64_t mask = 0;
    EXPECT_EQ(k_attr_getaffinity(&a, &mask), 0);
    EXPECT_EQ(mask, 0x3Cu);
    // Just the first integer is the priority. The 5 behind it must not end up in prio.
    const int32_t param[2] = {700, 5};
    EXPECT_EQ(k_attr_setschedparam(&a, param), 0);
    EXPECT_EQ(a->prio, 700);
    // Accepted and ignored.
    EXPECT_EQ(k_attr_ignore_int(&a, 2), 0);
    EXPECT_EQ(k_attr_setguardsize(&a, 0x4000), 0);
    // The guard size of 0x4000 must not be added to or taken from the 1 MiB stack.
    EXPECT_EQ(a->stack, 0x100000u);
    k_attr_destroy(&a);
}

TEST(GuestThreadAttr, SettersRefuseAnEmptySlot) {
    const int32_t param[1] = {1};
    // Covers both forms of empty: no slot at all, and a slot that holds a null attribute pointer.
    // Each setter has to check the two levels before it writes.
    for (GuestAttr** slot : {static_cast<GuestAttr**>(nullptr), new GuestAttr*(nullptr)}) {
        EXPECT_EQ(k_attr_setstacksize(slot, 0x20000), KERR_EINVAL);
        EXPECT_EQ(k_attr_setdetachstate(slot, 1), KERR_EINVAL);
        EXPECT_EQ(k_attr_setaffinity(slot, 1), KERR_EINVAL);
        EXPECT_EQ(k_attr_ignore_int(slot, 1), KERR_EINVAL);
        EXPECT_EQ(k_attr_setschedparam(slot, param), KERR_EINVAL);
        EXPECT_EQ(k_attr_setguardsize(slot, 1), KERR_EINVAL);
        // Deleting null does nothing, so the first pass needs no special case.
        delete slot;
    }
}

std::atomic<int> g_counter{0};
// Each thread writes just its own element and the test reads it after the join, so the array needs
// no lock.
GuestThread* g_selves[4];

__attribute__((sysv_abi)) void* add_share(void* arg) {
    const intptr_t n = reinterpret_cast<intptr_t>(arg);
    g_selves[n] = k_pthread_self();
    // Thread n adds 1000 * (n + 1), so the four shares are 1000, 2000, 3000 and 4000 and the total
    // is 10000. A lost update would show as a smaller sum.
    for (int i = 0; i < 1000 * (n + 1); ++i) {
        g_counter.fetch_add(1);
        // Yielding on every 64th pass, the first included, offers the scheduler many points at
        // which to interleave the threads.
        if (i % 64 == 0) k_sched_yield();
    }
    // The offset of 100 keeps thread 0 from returning null, which join also yields when no value
    // was stored.
    return reinterpret_cast<void*>(n + 100);
}

TEST(GuestThread, FourThreadsAddToOneCounter) {
    LogCapture log("four");
    g_counter = 0;
    const char* names[4] = {"adder0", "adder1", "adder2", "adder3"};
    GuestThread* t[4];
    for (intptr_t n = 0; n < 4; ++n)
        t[n] = create(nullptr, add_share, reinterpret_cast<void*>(n), names[n]);
    for (intptr_t n = 0; n < 4; ++n) {
        EXPECT_EQ(join(t[n]), reinterpret_cast<void*>(n + 100));
        // The thread's own view of itself must be the same pointer that creation gave to its
        // parent.
        EXPECT_EQ(g_selves[n], t[n]);
        EXPECT_EQ(k_pthread_equal(g_selves[n], t[n]), 1);
        EXPECT_STREQ(t[n]->name, names[n]);
        EXPECT_EQ(t[n]->affinity, ~0ull);
        EXPECT_EQ(t[n]->entry, add_share);
    }
    EXPECT_EQ(k_pthread_equal(t[0], t[1]), 0);
    EXPECT_EQ(g_counter.load(), 10000);
    const std::string text = log.text();
    for (const char* name : names)
        EXPECT_TRUE(has(text, std::string("thread '") + name + "' started\n")) << text;
}

__attribute__((sysv_abi)) void* return_arg(void* arg) {
    return arg;
}

TEST(GuestThread, NamesAreCutOrDefaulted) {
    GuestThread* unnamed = create(nullptr, return_arg, nullptr, nullptr);
    // The given name has 40 characters, of which the first 31 are kept.
    GuestThread* longer = create(nullptr, return_arg, nullptr, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    join(unnamed);
    join(longer);
    EXPECT_STREQ(unnamed->name, "unnamed");
    EXPECT_STREQ(longer->name, "abcdefghijklmnopqrstuvwxyz01234");
}

TEST(GuestThread, DetachStateDecidesWhetherJoinWorks) {
    reset_release();
    GuestAttr* a = nullptr;
    k_attr_init(&a);
    k_attr_setdetachstate(&a, 2);
    GuestThread* joinable = create(a, wait_for_release, reinterpret_cast<void*>(7), "joinable");
    // The same attribute object is changed between the two creations. The first thread must stay
    // joinable, so the state is taken at creation and not looked up later.
    k_attr_setdetachstate(&a, 1);
    GuestThread* detached = create(a, wait_for_release, nullptr, "detached");
    wait_started(2);
    EXPECT_EQ(detached->detached, 1);
    EXPECT_EQ(joinable->detached, 0);
    // Still running, so the host layer knows it is detached.
    EXPECT_EQ(k_pthread_join(detached, nullptr), KERR_EINVAL);
    // Has to come before the join, since the joinable thread spins until it sees this flag.
    g_release = 1;
    EXPECT_EQ(join(joinable), reinterpret_cast<void*>(7));
    k_attr_destroy(&a);
}

// The int result travels as the thread's return value: it is widened to pointer size here, and the
// test casts it back to int32_t, which drops the upper half again.
__attribute__((sysv_abi)) void* join_self(void*) {
    return reinterpret_cast<void*>(intptr_t(k_pthread_join(k_pthread_self(), nullptr)));
}

TEST(GuestThread, HostFailuresArriveAsKernelErrors) {
    GuestThread* t = create(nullptr, join_self, nullptr, "self-join");
    EXPECT_EQ(int32_t(reinterpret_cast<intptr_t>(join(t))), KERR_EDEADLK);
    // Joined already: the host thread is gone.
    EXPECT_EQ(k_pthread_join(t, nullptr), KERR_ESRCH);
}

// Tells which frame wrongly resumed after an exit: 1 is exit_down, 2 exit_nested, 3
// main_exit_down, 4 main_body and 5 foreign_exit. A later frame overwrites the mark of an earlier
// one, and 0 means that none of them continued.
std::atomic<int> g_after_exit{0};

// Being volatile, it has to be read at run time, so the compiler cannot conclude that the code
// after the exit call is unreachable and drop the marks in g_after_exit.
volatile bool g_exit_at_bottom = true;

// Recurses to depth 0 and ends the thread there. Depth 6 gives seven nested activations below
// exit_nested. The work after the recursive call keeps it from being a tail call, so there are
// real frames to leave behind.
__attribute__((sysv_abi, noinline)) long exit_down(long depth) {
    if (depth == 0) {
        if (g_exit_at_bottom) k_pthread_exit(reinterpret_cast<void*>(0x1234));
        return 0;
    }
    const long r = exit_down(depth - 1);
    g_after_exit = 1;
    return r + 1;
}

__attribute__((sysv_abi)) void* exit_nested(void* arg) {
    exit_down(reinterpret_cast<intptr_t>(arg));
    g_after_exit = 2;
    return nullptr;
}

TEST(GuestThread, ExitFromANestedCallEndsTheThreadWithItsValue) {
    LogCapture log("nested-exit");
    g_after_exit = 0;
    // Other tests may have left threads registered, so the count is compared with this starting
    // value and not with 0.
    const int before = registered_threads(log);
    GuestThread* t = create(nullptr, exit_nested, reinterpret_cast<void*>(6), "exit-nested");
    EXPECT_EQ(join(t), reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(g_after_exit.load(), 0);
    EXPECT_EQ(registered_threads(log), before);
    // Runtime helpers end the same way.
    GuestThread* s = nullptr;
    // Stack size 0 and a null name ask for the defaults; the name then reads "net".
    ASSERT_EQ(runtime_thread_spawn(&s, exit_nested, reinterpret_cast<void*>(2), 0, nullptr), 0);
    void* value = nullptr;
    EXPECT_EQ(runtime_thread_join_spawned(s, &value), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(0x1234));
    EXPECT_STREQ(s->name, "net");
    EXPECT_EQ(g_after_exit.load(), 0);
}

TEST(GuestThread, RuntimeSpawnChecksItsArguments) {
    GuestThread* s = nullptr;
    // Each of these three refusals lacks one required pointer: the result slot, the start routine,
    // or the thread to join.
    EXPECT_EQ(runtime_thread_spawn(nullptr, return_arg, nullptr, 0, "x"), KERR_EINVAL);
    EXPECT_EQ(runtime_thread_spawn(&s, nullptr, nullptr, 0, "x"), KERR_EINVAL);
    EXPECT_EQ(runtime_thread_join_spawned(nullptr, nullptr), KERR_EINVAL);
    // A small stack is raised to the floor rather than refused.
    ASSERT_EQ(runtime_thread_spawn(&s, return_arg, reinterpret_cast<void*>(3), 100, "tiny"), 0);
    void* value = nullptr;
    EXPECT_EQ(runtime_thread_join_spawned(s, &value), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(3));
}

std::atomic<int> g_spawned_ran{0};
__attribute__((sysv_abi)) void* note_spawned(void* arg) {
    // The argument doubles as the signal that the thread ran, so it must not be 0 or the waiting
    // test would never go on.
    g_spawned_ran = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    return nullptr;
}

TEST(GuestThread, SpawnedGuestThreadsAreDetached) {
    LogCapture log("spawn");
    g_spawned_ran = 0;
    EXPECT_EQ(rt_spawn_guest_thread(note_spawned, reinterpret_cast<void*>(5), "AvPlayer Event"), 0);
    while (g_spawned_ran.load() == 0) Sleep(1);
    EXPECT_EQ(g_spawned_ran.load(), 5);
    // The log is read once the start routine has run, so the "started" line has to be written
    // before guest code gets control.
    EXPECT_TRUE(has(log.text(), "thread 'AvPlayer Event' started")) << log.text();
}

TEST(GuestThread, PriorityAndAffinityAreOnlyRecorded) {
    reset_release();
    GuestAttr* a = nullptr;
    k_attr_init(&a);
    const int32_t param[1] = {256};
    k_attr_setschedparam(&a, param);
    k_attr_setaffinity(&a, 0x0F);
    k_attr_setstacksize(&a, 0x400000);
    GuestThread* t = create(a, wait_for_release, nullptr, "prio");
    // The thread is held alive until g_release is set, so the calls below work on a running
    // thread.
    wait_started(1);
    int32_t prio = 0;
    uint64_t mask = 0;
    EXPECT_EQ(k_getprio(t, &prio), 0);
    EXPECT_EQ(prio, 256);
    EXPECT_EQ(k_getaffinity(t, &mask), 0);
    EXPECT_EQ(mask, 0x0Fu);
    EXPECT_EQ(k_setprio(t, 767), 0);
    EXPECT_EQ(k_setaffinity(t, 0x30), 0);
    k_getprio(t, &prio);
    k_getaffinity(t, &mask);
    EXPECT_EQ(prio, 767);
    EXPECT_EQ(mask, 0x30u);
    // Asks Windows for the real priority of the underlying host thread. It must still be normal
    // after 256 at creation and 767 later.
    EXPECT_EQ(GetThreadPriority(static_cast<HANDLE>(pthread_gethandle(t->host))),
              THREAD_PRIORITY_NORMAL);
    // The attribute query reports 1 MiB whatever the thread got.
    GuestAttr* got = nullptr;
    EXPECT_EQ(k_attr_get(t, &got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->stack, 0x100000u);
    EXPECT_EQ(got->detach, 0);
    EXPECT_EQ(got->prio, 767);
    EXPECT_EQ(got->affinity, 0x30u);
    g_release = 1;
    join(t);
    // k_attr_get filled the empty slot with an attribute object of its own, which needs its own
    // destroy call.
    k_attr_destroy(&got);
    k_attr_destroy(&a);
}

TEST(GuestThread, HostThreadsAreNoGuestThreads) {
    // Starts as a non-null dummy, so the null seen below must have come from k_pthread_self.
    GuestThread* self = reinterpret_cast<GuestThread*>(1);
    std::string name;
    std::thread([&] {
        self = k_pthread_self();
        name = rt_current_thread_name();
    }).join();
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(name, kNotGuest);
}

// Uses the host convention because pthread_create calls it directly; it crosses into System V code
// through exit_nested. Returning 1 would show that the exit call came back.
void* foreign_exit(void*) {
    exit_nested(reinterpret_cast<void*>(3));
    g_after_exit = 5;
    return reinterpret_cast<void*>(1);
}

TEST(GuestThread, ExitOnAHostThreadEndsJustThatThread) {
    g_after_exit = 0;
    pthread_t host;
    ASSERT_EQ(pthread_create(&host, nullptr, foreign_exit, nullptr), 0);
    void* value = reinterpret_cast<void*>(7);
    EXPECT_EQ(pthread_join(host, &value), 0);
    // What the join yields after such an exit is left open; it just must not be the value of a
    // normal return.
    EXPECT_NE(value, reinterpret_cast<void*>(1));
    EXPECT_EQ(g_after_exit.load(), 0);
}

// Filled in by the new thread and read by the test after the join. It lives on the test's stack,
// so the join must come before the test returns.
struct StartState {
    uint16_t x87 = 0;
    uint64_t* tp = nullptr;
    uint64_t tp_word = 0;
    uintptr_t rsp = 0;
    bool caught = false;
    std::string name;
};

// Kept out of line so that the exception has to unwind through a real frame before it is caught.
__attribute__((noinline)) void throw_host_error() {
    throw std::runtime_error("host error");
}

// Host code on a guest thread may use C++ exceptions: the thread pointer must
// not look like a handler frame to the exception dispatch. (The exception stays
// inside this host-convention function: System V frames carry no unwind data.)
__attribute__((noinline)) void inspect_host_side(StartState* s) {
    // On 64-bit Windows, GS leads to the thread environment block, and the guest thread pointer is
    // expected in its first word.
    asm volatile("movq %%gs:0, %0" : "=r"(s->tp));
    // The thread pointer must point to a word that holds its own address, as System V thread-local
    // storage requires. The test compares the two values.
    s->tp_word = *s->tp;
    s->rsp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    s->name = rt_current_thread_name();
    try {
        throw_host_error();
    } catch (const std::runtime_error&) {
        s->caught = true;
    }
}

__attribute__((sysv_abi)) void* inspect_start(void* arg) {
    StartState* s = static_cast<StartState*>(arg);
    // The control word is read before any other work, so it shows the state in which the thread
    // was started.
    asm volatile("fnstcw %0" : "=m"(s->x87));
    inspect_host_side(s);
    return nullptr;
}

TEST(GuestThread, StartStateOfAGuestThread) {
    StartState s;
    GuestThread* t = create(nullptr, inspect_start, &s, "inspect");
    join(t);
    // 0x037F is the x87 start value of System V: all exceptions masked, 64-bit mantissa, rounding
    // to nearest.
    EXPECT_EQ(s.x87, 0x037F);
    EXPECT_EQ(s.tp, &t->tp[0]);
    EXPECT_EQ(s.tp_word, reinterpret_cast<uint64_t>(s.tp));
    EXPECT_GT(reinterpret_cast<uintptr_t>(s.tp), s.rsp);
    EXPECT_TRUE(s.caught);
    EXPECT_EQ(s.name, "inspect");
}

// Writes 896 KiB below its own frame before anything in between was touched.
__attribute__((sysv_abi)) void* touch_far_below(void*) {
    // 0xE0000 is 917504 bytes. The default stack has 1048576, so the write stays inside it with
    // 128 KiB to spare for the frames above.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(__builtin_frame_address(0)) - 0xE0000;
    *p = 1;
    return reinterpret_cast<void*>(uintptr_t(*p));
}

TEST(GuestThread, StackIsCommittedInFull) {
    // Null attributes give the 1 MiB default on which the offset relies. A stack that grows by
    // guard pages would fault on this jump past untouched pages.
    GuestThread* t = create(nullptr, touch_far_below, nullptr, "far-below");
    EXPECT_EQ(join(t), reinterpret_cast<void*>(1));
}

TEST(GuestThread, RegistryHolds128Threads) {
    LogCapture log("registry");
    reset_release();
    const int before = registered_threads(log);
    // A result of -1 means that no report was found, and the loop below would then start from a
    // wrong number.
    ASSERT_GE(before, 0);
    GuestAttr* a = nullptr;
    k_attr_init(&a);
    // The smallest allowed stack keeps the cost of this many threads low: 128 of them need 8 MiB.
    k_attr_setstacksize(&a, 0x10000);
    std::vector<GuestThread*> threads;
    std::vector<std::string> names;
    // Fills just the free places. With 2 threads registered already it creates reg2 to reg127, so
    // the last one is reg127 whatever the starting count.
    for (int i = before; i < kGuestThreadRegistry; ++i) {
        names.push_back("reg" + std::to_string(i));
        threads.push_back(create(a, wait_for_release, nullptr, names.back().c_str()));
    }
    wait_started(static_cast<int>(threads.size()));
    // One more runs, unregistered.
    GuestThread* late = create(a, wait_for_release, reinterpret_cast<void*>(9), "late");
    wait_started(static_cast<int>(threads.size()) + 1);
    // The late thread is running too, yet the count must stay at the capacity.
    EXPECT_EQ(registered_threads(log), kGuestThreadRegistry);
    const std::string text = log.text();
    EXPECT_FALSE(has(text, "  [late]")) << text;
    EXPECT_TRUE(has(text, "  [reg127] rip=")) << text;
    // These threads run host code alone, so the report finds no guest return addresses on their
    // stacks.
    EXPECT_TRUE(has(text, " guest return addresses on stack: (none)\n")) << text;
    g_release = 1;
    // A thread without a place in the registry can still be joined and delivers its value.
    EXPECT_EQ(join(late), reinterpret_cast<void*>(9));
    for (GuestThread* t : threads) join(t);
    EXPECT_EQ(registered_threads(log), before);
    k_attr_destroy(&a);
}

// The System V counterpart of exit_down for the main thread: depth 4 gives five nested
// activations, and the innermost one exits with 0x77.
__attribute__((sysv_abi, noinline)) void main_exit_down(long depth) {
    if (depth == 0) {
        if (g_exit_at_bottom) k_pthread_exit(reinterpret_cast<void*>(0x77));
        return;
    }
    main_exit_down(depth - 1);
    g_after_exit = 3;
}

void main_body() {
    main_exit_down(4);
    g_after_exit = 4;
}

TEST(GuestMainThread, ExitEndsOnlyTheMainThread) {
    LogCapture log("main");
    g_after_exit = 0;
    void* value = nullptr;
    std::string name;
    GuestThread* self = nullptr;
    int registered = 0;
    // A separate host thread plays the guest main thread, so ending it leaves the test process
    // alive. It has to attach before it asks for its record or name, and before the body is run.
    std::thread([&] {
        rt_thread_attach_main();
        self = k_pthread_self();
        name = rt_current_thread_name();
        registered = registered_threads(log);
        // The body never returns normally, yet this call does: the exit drops the nested frames
        // and its value comes back here.
        value = rt_thread_run_main(main_body);
    }).join();
    EXPECT_EQ(value, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(g_after_exit.load(), 0);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(name, "main");
    // The main thread was attached, not created with a start routine, so it has no entry.
    EXPECT_EQ(self->entry, nullptr);
    EXPECT_EQ(self->affinity, ~0ull);
    // Sampled as a thread that cannot sample itself, and gone once it ended.
    EXPECT_TRUE(has(log.text(), "  [main] (could not be sampled)\n")) << log.text();
    EXPECT_EQ(registered_threads(log), registered - 1);
}

TEST(KernelTable, ThreadRowsAreBoundAndAudited) {
    const struct {
        const char* name;
        void* fn;
    } rows[] = {
        {"scePthreadAttrInit", reinterpret_cast<void*>(&k_attr_init)},
        {"scePthreadAttrSetinheritsched", reinterpret_cast<void*>(&k_attr_ignore_int)},
        {"scePthreadAttrSetschedpolicy", reinterpret_cast<void*>(&k_attr_ignore_int)},
        {"scePthreadCreate", reinterpret_cast<void*>(&k_pthread_create)},
        {"scePthreadExit", reinterpret_cast<void*>(&k_pthread_exit)},
        {"scePthreadYield", reinterpret_cast<void*>(&k_pthread_yield)},
        {"sched_yield", reinterpret_cast<void*>(&k_sched_yield)},
        {"scePthreadGetaffinity", reinterpret_cast<void*>(&k_getaffinity)},
    };
    // Compares the addresses themselves, so a name bound to another function of the same signature
    // is caught. Two of the names share k_attr_ignore_int on purpose of the table.
    for (const auto& r : rows) EXPECT_EQ(rt_find_host(r.name), r.fn) << r.name;
    const char* const thread_rows[] = {
        "scePthreadAttrInit", "scePthreadAttrDestroy", "scePthreadAttrSetstacksize",
        "scePthreadAttrSetdetachstate", "scePthreadAttrSetaffinity",
        "scePthreadAttrSetinheritsched", "scePthreadAttrSetschedpolicy",
        "scePthreadAttrSetschedparam", "scePthreadAttrSetguardsize", "scePthreadAttrGet",
        "scePthreadAttrGetaffinity", "scePthreadCreate", "scePthreadSelf", "scePthreadJoin",
        "scePthreadDetach", "scePthreadExit", "scePthreadEqual", "scePthreadYield", "sched_yield",
        "scePthreadSetprio", "scePthreadGetprio", "scePthreadSetaffinity", "scePthreadGetaffinity"};
    for (const char* name : thread_rows) {
        const HostSymbol* row = nullptr;
        // The loop stops at the first row with this name, so a later duplicate would go unseen.
        for (size_t i = 0; i < kernel_symbols_count && !row; ++i)
            if (std::strcmp(kernel_symbols[i].name, name) == 0) row = &kernel_symbols[i];
        ASSERT_NE(row, nullptr) << name;
        EXPECT_STREQ(row->lib, "libkernel") << name;
        EXPECT_EQ(row->is_data, 0) << name;
        const char* note = nullptr;
        EXPECT_STRNE(rt_audit_status(nullptr, name, "runtime", &note), "unclassified") << name;
    }
    // The key the game uses resolves to the row.
    char nid[12];
    // The buffer holds an 11-character key and its terminator.
    rt_nid("scePthreadJoin", nid);
    EXPECT_EQ(rt_resolve((std::string(nid) + "#libkernel").c_str(), "", 0),
              reinterpret_cast<void*>(&k_pthread_join));
    // The same key with a last argument of 1 must find nothing; the row behind it has is_data 0.
    EXPECT_EQ(rt_resolve((std::string(nid) + "#libkernel").c_str(), "", 1), nullptr);
}

} // namespace
