// Kernel event queues: the entry points, user events, timers, VideoOut data,
// kevent changes and the behaviour around deleting a queue in use.

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/loader/symbols_resolver.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/kernel/kernel_test_host.h"

namespace {

using namespace Libraries::Kernel;
using namespace std::chrono_literals;
using Event = OrbisKernelEvent;

// Tests for the kernel event queues work through the exported entry points, and through the object
// GetEqueue returns where a test needs a filter or a payload of its own. A typical test creates a
// queue, registers an event, triggers it or lets its timer expire, then waits and checks the
// reported records. A wait with timeout 0 is a poll, while a null timeout blocks until something
// happens. The clock callback and the descriptor switch are shared by the whole process, so the
// tests that change them put them back. NoQueue only works as an unknown handle while no live
// queue has that number.
constexpr long long NoQueue = 4000;

// A queue created through the entry point and deleted at the end of the test.
class Queue {
public:
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    Queue() {
        EXPECT_EQ(sceKernelCreateEqueue(&handle, "test queue"), ORBIS_OK);
    }
    ~Queue() {
        // After a create that stored nothing the handle is still -1, and there is nothing to
        // delete.
        if (handle >= 0) {
            sceKernelDeleteEqueue(handle);
        }
    }
    // A copy would delete the same handle a second time.
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Events reported within `timeout_us`.
    std::vector<Event> Wait(u32 timeout_us, int num = 8) {
        std::vector<Event> events(num);
        int out = -1;
        // The address is that of the by-value parameter, so whatever the call writes there stays
        // local. The pointer is never null, so this helper cannot block without limit.
        const s32 result = sceKernelWaitEqueue(handle, events.data(), num, &out, &timeout_us);
        // The expected result follows from the count: 0 events must come with ETIMEDOUT, one or
        // more with ORBIS_OK. If the call stores no count, out is still -1 and any error code
        // fails the check.
        EXPECT_EQ(result, out == 0 ? ORBIS_KERNEL_ERROR_ETIMEDOUT : ORBIS_OK);
        // A count of -1 would turn into a huge size, so it is mapped to an empty result.
        events.resize(out < 0 ? 0 : out);
        return events;
    }

    long long handle = -1;
};

TEST(EqueueEntryPoints, ArgumentsAndUnknownHandlesGiveTheirErrors) {
    Queue queue;
    const long long eq = queue.handle;
    // A recognisable value that the failing creates below must leave in place.
    long long created = 77;
    Event ev[2]{};
    int out = 5;
    // Passed by address as a timeout of 0, so that a wait expected to fail cannot hang the test if
    // it is accepted after all.
    u32 zero = 0;
    OrbisKernelTimespec ts{0, 5'000'000};
    // The two names lie on either side of the length limit: 32 bytes are accepted, 33 are refused.
    const std::string name32(32, 'n');
    const std::string name33(33, 'n');

    struct Case {
        const char* what;
        s32 result;
        s32 expected;
    };
    // The calls run here, in the order of the rows, while the array is being filled; the loop
    // below only compares the stored results. The "absent" rows rely on the queue having no events
    // yet, so nothing may be added to it before this point.
    const Case cases[] = {
        {"create, null eq", sceKernelCreateEqueue(nullptr, "q"), ORBIS_KERNEL_ERROR_EINVAL},
        {"create, null name", sceKernelCreateEqueue(&created, nullptr), ORBIS_KERNEL_ERROR_EINVAL},
        {"create, 33-byte name", sceKernelCreateEqueue(&created, name33.c_str()),
         ORBIS_KERNEL_ERROR_ENAMETOOLONG},
        {"wait, null events", sceKernelWaitEqueue(eq, nullptr, 1, &out, &zero),
         ORBIS_KERNEL_ERROR_EFAULT},
        {"wait, null out", sceKernelWaitEqueue(eq, ev, 1, nullptr, &zero),
         ORBIS_KERNEL_ERROR_EFAULT},
        {"trigger absent", sceKernelTriggerUserEvent(eq, 1, nullptr), ORBIS_KERNEL_ERROR_ENOENT},
        {"delete user absent", sceKernelDeleteUserEvent(eq, 1), ORBIS_KERNEL_ERROR_ENOENT},
        {"delete timer absent", sceKernelDeleteTimerEvent(eq, 1), ORBIS_KERNEL_ERROR_ENOENT},
        {"delete HR absent", sceKernelDeleteHRTimerEvent(eq, 1), ORBIS_KERNEL_ERROR_ENOENT},
        {"HR timer, null time", sceKernelAddHRTimerEvent(eq, 1, nullptr, nullptr),
         ORBIS_KERNEL_ERROR_EFAULT},
        {"unknown: delete queue", sceKernelDeleteEqueue(NoQueue), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: negative handle", sceKernelDeleteEqueue(-1), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: wait", sceKernelWaitEqueue(NoQueue, ev, 1, &out, &zero),
         ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: add user", sceKernelAddUserEvent(NoQueue, 1), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: add edge", sceKernelAddUserEventEdge(NoQueue, 1), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: trigger", sceKernelTriggerUserEvent(NoQueue, 1, nullptr),
         ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: delete user", sceKernelDeleteUserEvent(NoQueue, 1), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: add timer", sceKernelAddTimerEvent(NoQueue, 1, 1000, nullptr),
         ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: delete timer", sceKernelDeleteTimerEvent(NoQueue, 1), ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: add HR", sceKernelAddHRTimerEvent(NoQueue, 1, &ts, nullptr),
         ORBIS_KERNEL_ERROR_EBADF},
        {"unknown: delete HR", sceKernelDeleteHRTimerEvent(NoQueue, 1), ORBIS_KERNEL_ERROR_EBADF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    EXPECT_EQ(created, 77) << "a failed create stores nothing";

    long long named = -1;
    // ASSERT, because the two deletes that follow need a real handle.
    ASSERT_EQ(sceKernelCreateEqueue(&named, name32.c_str()), ORBIS_OK) << "32 bytes fit";
    EXPECT_EQ(sceKernelDeleteEqueue(named), ORBIS_OK);
    // No queue is created between the two deletes, so the number cannot have been handed out
    // again.
    EXPECT_EQ(sceKernelDeleteEqueue(named), ORBIS_KERNEL_ERROR_EBADF) << "deleted twice";

    // A nonzero start value, so that reading 0 afterwards proves the call stored it. Even the
    // refused call with num 0 has to write the count.
    out = 5;
    EXPECT_EQ(sceKernelWaitEqueue(eq, ev, 0, &out, &zero), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(out, 0) << "num 0";
    out = 5;
    EXPECT_EQ(sceKernelWaitEqueue(eq, ev, 1, &out, &zero), ORBIS_KERNEL_ERROR_ETIMEDOUT);
    EXPECT_EQ(out, 0) << "timeout 0 on an empty queue";

    // The fields are ident, filter, flags, fflags, data and udata. The four that are read back
    // have different values, so a getter that returns its neighbour fails, and the negative data
    // shows that the sign is kept.
    const Event record{0x1122334455667788ULL, Event::VideoOut, 0, 0, -5, 0xABCDEFULL};
    EXPECT_EQ(sceKernelGetEventId(&record), 0x1122334455667788ULL);
    EXPECT_EQ(sceKernelGetEventFilter(&record), Event::VideoOut);
    EXPECT_EQ(sceKernelGetEventData(&record), -5);
    EXPECT_EQ(sceKernelGetEventUserData(&record), 0xABCDEFULL);
}

TEST(EqueueUserEvents, LevelEventsStayTriggeredEdgeEventsReportOnce) {
    Queue queue;
    ASSERT_EQ(sceKernelAddUserEvent(queue.handle, 1), ORBIS_OK);
    ASSERT_EQ(sceKernelAddUserEventEdge(queue.handle, 2), ORBIS_OK);
    // Only the address matters: it has to come back as the udata of the event, and the value is
    // not read.
    int payload = 0;
    ASSERT_EQ(sceKernelTriggerUserEvent(queue.handle, 1, &payload), ORBIS_OK);
    ASSERT_EQ(sceKernelTriggerUserEvent(queue.handle, 2, nullptr), ORBIS_OK);

    // Both events are already triggered, so a poll is enough. They are expected in the order in
    // which they were added and triggered.
    const auto first = queue.Wait(0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].ident, 1u);
    EXPECT_EQ(first[0].filter, Event::User);
    EXPECT_EQ(first[0].udata, reinterpret_cast<u64>(&payload));
    EXPECT_EQ(first[1].ident, 2u);
    // This compares the whole field and not one bit: the edge event reports Clear and no other
    // flag.
    EXPECT_EQ(first[1].flags, Event::Clear);

    for (int round = 0; round < 2; ++round) {
        // The first wait used up the trigger of event 2, so only event 1 is left. The second round
        // shows that reporting a level event does not reset it.
        const auto later = queue.Wait(0);
        ASSERT_EQ(later.size(), 1u) << "round " << round;
        EXPECT_EQ(later[0].ident, 1u) << "the level event is reported until deleted";
    }
    ASSERT_EQ(sceKernelDeleteUserEvent(queue.handle, 1), ORBIS_OK);
    // Event 2 is still registered here but not triggered, so the queue has nothing to report.
    EXPECT_TRUE(queue.Wait(0).empty());
    ASSERT_EQ(sceKernelTriggerUserEvent(queue.handle, 2, nullptr), ORBIS_OK);
    EXPECT_EQ(queue.Wait(0).size(), 1u) << "the edge event again after a new trigger";
}

TEST(EqueueUserEvents, AWaiterWakesOnATriggerFromAnotherThread) {
    Queue queue;
    ASSERT_EQ(sceKernelAddUserEventEdge(queue.handle, 9), ORBIS_OK);
    // A failed wait is turned into ident 0, which cannot be mistaken for the expected 9. The null
    // timeout means that only an event, and no expiry, can end a successful wait.
    auto waiter = std::async(std::launch::async, [&] {
        Event ev{};
        int out = 0;
        const s32 result = sceKernelWaitEqueue(queue.handle, &ev, 1, &out, nullptr);
        return result == ORBIS_OK && out == 1 ? ev.ident : 0;
    });
    // Gives the other thread time to block in the wait. If it is late the result is the same,
    // because a triggered event stays pending until it is reported.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(sceKernelTriggerUserEvent(queue.handle, 9, nullptr), ORBIS_OK);
    // The bounded wait comes before get(), which would otherwise block for as long as the waiter
    // does.
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 9u);
}

TEST(EqueueEvents, ReAddingChangesOnlyTheUserData) {
    Queue queue;
    const auto q = GetEqueue(queue.handle);
    ASSERT_TRUE(q);
    EqueueEvent event{};
    event.event = {5, Event::GraphicsCore, Event::Add, 0, 0, 0x100};
    ASSERT_TRUE(q->AddEvent(event));
    // The payload parameter is a pointer, but here it carries the plain number 0x42, which is
    // expected back as the data of the event.
    ASSERT_TRUE(q->TriggerEvent(5, Event::GraphicsCore, reinterpret_cast<void*>(0x42)));
    EqueueEvent again{};
    // The ident and filter match the first event, so this addresses the same entry. Data 77 and
    // udata 0x200 both differ from before, which shows which of the two is taken over.
    again.event = {5, Event::GraphicsCore, Event::Add, 0, 77, 0x200};
    ASSERT_TRUE(q->AddEvent(again));

    const auto events = queue.Wait(0);
    ASSERT_EQ(events.size(), 1u) << "still one event, still triggered";
    EXPECT_EQ(events[0].udata, 0x200u);
    EXPECT_EQ(events[0].data, 0x42) << "the payload of the trigger, not the re-added data";
    EXPECT_EQ(events[0].flags, Event::Clear);
}

TEST(EqueueTimers, MillisecondTimerCountsExpiriesSinceTheLastReport) {
    Queue queue;
    int tag = 0;
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddTimerEvent(queue.handle, 3, 16'666, &tag), ORBIS_OK);
    // This report restarts the expiry count, so the later one covers only what happened after it.
    const auto first = queue.Wait(2'000'000, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].filter, Event::Timer);
    EXPECT_EQ(first[0].udata, reinterpret_cast<u64>(&tag));
    std::this_thread::sleep_for(120ms);
    // Several 16 ms periods have passed; the count restarts at each report.
    // A loaded machine may report the first expiry late, so the bound counts
    // the periods since the timer was armed.
    const auto later = queue.Wait(0, 1);
    // Dividing two durations gives a whole number of periods. With a first report at 16 ms and a
    // sleep of 120 ms, 136 / 16 gives 8 and the bound below is 9. The clock is read after the
    // wait, so each counted expiry lies inside the measured span.
    const auto periods = (std::chrono::steady_clock::now() - armed) / 16ms;
    ASSERT_EQ(later.size(), 1u);
    // About seven periods fit into the 120 ms sleep; asking for only 2 leaves room for late
    // scheduling.
    EXPECT_GE(later[0].data, 2);
    EXPECT_LE(later[0].data, periods + 1);
    // ORBIS_OK shows that a timer of this kind stays registered after its reports, unlike the HR
    // timers below.
    EXPECT_EQ(sceKernelDeleteTimerEvent(queue.handle, 3), ORBIS_OK);
}

// A period below one millisecond used to become 0 ns, and the service thread
// fired the timer without pause; through kevent, data 0 gave about 5,000
// expiries a second.
TEST(EqueueTimers, SubMillisecondTimersRunAtOneMillisecond) {
    struct Case {
        const char* what;
        s64 kevent_data; // or, below -100, through sceKernelAddTimerEvent with 500 us
    };
    const Case cases[] = {{"sceKernelAddTimerEvent, 500 us", -1000},
                          {"kevent, data 0", 0},
                          {"kevent, data -5", -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Queue queue;
        const auto armed = std::chrono::steady_clock::now();
        // The limit separates the marker -1000 from -5, which is a real value to be passed to
        // kevent.
        if (c.kevent_data < -100) {
            ASSERT_EQ(sceKernelAddTimerEvent(queue.handle, 4, 500, nullptr), ORBIS_OK);
        } else {
            const Event add{4, Event::Timer, Event::Add, 0, c.kevent_data, 0};
            // With an event count of 0 the call only applies the change and returns 0 at once,
            // without waiting for the timer.
            ASSERT_EQ(posix_kevent(static_cast<int>(queue.handle), &add, 1, nullptr, 0, nullptr),
                      0);
        }
        ASSERT_EQ(queue.Wait(2'000'000, 1).size(), 1u);
        std::this_thread::sleep_for(50ms);
        const auto events = queue.Wait(0, 1);
        // Counted from arming: a first report made late does not shrink the bound.
        const auto periods = (std::chrono::steady_clock::now() - armed) / 1ms;
        ASSERT_EQ(events.size(), 1u);
        // With a first report after 1 ms and a sleep of 50 ms the bound is 51 + 1 = 52. A timer
        // that fires without pause goes far beyond it.
        EXPECT_LE(events[0].data, periods + 1) << "at most one expiry per millisecond";
    }
}

TEST(EqueueTimers, HrTimersAreReportedOnceThenGone) {
    struct Case {
        s64 nsec;
        const char* what;
    };
    // The two lengths are meant to cover both ways of running an HR timer, the small one and the
    // armed one; a caller must see no difference.
    for (const Case c : {Case{1'000'000, "1 ms: a small timer"}, Case{2'000'000, "2 ms: armed"}}) {
        Queue queue;
        OrbisKernelTimespec ts{0, c.nsec};
        int tag = 0;
        // Read before the timer is added, so the measured time includes the whole interval and the
        // lower bound below holds for any timer that does not fire early.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(sceKernelAddHRTimerEvent(queue.handle, 6, &ts, &tag), ORBIS_OK) << c.what;
        // There is room for 8 records, so an event reported twice would show up in the size.
        const auto first = queue.Wait(2'000'000);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(first.size(), 1u) << c.what;
        EXPECT_EQ(first[0].ident, 6u) << c.what;
        EXPECT_EQ(first[0].filter, Event::HrTimer) << c.what;
        EXPECT_EQ(first[0].udata, reinterpret_cast<u64>(&tag)) << c.what;
        EXPECT_GE(elapsed, std::chrono::nanoseconds(c.nsec)) << c.what;
        // 30 ms is many times either interval, so a repeating timer would be seen here.
        EXPECT_TRUE(queue.Wait(30'000).empty()) << c.what;
        // The report has already removed the event, so a delete finds nothing. Code that deletes
        // an HR timer after it fired must expect ENOENT.
        EXPECT_EQ(sceKernelDeleteHRTimerEvent(queue.handle, 6), ORBIS_KERNEL_ERROR_ENOENT)
            << c.what;
    }
}

TEST(EqueueTimers, HrTimerIntervalConversion) {
    struct Case {
        OrbisKernelTimespec ts;
        s64 expected_ns;
    };
    // Each value goes to the timer's own time form and back and must not lose a nanosecond. The
    // row with 2 s and 500,000,000 ns gives 2 * 1,000,000,000 + 500,000,000 = 2,500,000,000, more
    // than a signed 32-bit count can hold.
    const Case cases[] = {
        {{0, 600'000'000}, 600'000'000},
        {{0, 1}, 1},
        {{0, 1'000'000}, 1'000'000},
        {{0, 999'999'999}, 999'999'999},
        {{2, 500'000'000}, 2'500'000'000},
        {{0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HrTimerInterval(ToHrTimerTime(c.ts)).count(), c.expected_ns)
            << c.ts.tv_sec << " s " << c.ts.tv_nsec << " ns";
    }
}

TEST(EqueueVideoOut, DataPacksTheCounterAndTheClock) {
    // The low 16 bits of the first argument are replaced and the rest is kept. Bits 12 to 15 hold
    // the counter, here 0 + 1, and bits 0 to 11 the low 12 bits of the clock: 0xFFF123 gives
    // 0x123, together 0x1123.
    EXPECT_EQ(PackVideoOutData(0x12345678'9ABCDE00ULL, 0, 0xFFF123), 0x12345678'9ABC1123LL);
    // The counter is taken from the previous data: 14 becomes 15, and the low bits are zero
    // because the clock is 0.
    EXPECT_EQ(PackVideoOutData(0xFF00, 14 << 12, 0), 15 << 12);
    EXPECT_EQ(PackVideoOutData(0xFF00, 15 << 12, 0), 15 << 12) << "the counter stops at 15";

    const Common::Host::ClockCallback previous = Common::Host::read_tsc_callback;
    // A fixed clock makes the packed value predictable; only its low 12 bits, 0xABC, can appear in
    // the data.
    Common::Host::read_tsc_callback = [] { return u64{0x7ABC}; };
    Queue queue;
    const auto q = GetEqueue(queue.handle);
    ASSERT_TRUE(q);
    for (const u64 ident : {0u, 1u, 254u}) {
        EqueueEvent event{};
        event.event = {ident, Event::VideoOut, Event::Add, 0, 0, 0};
        ASSERT_TRUE(q->AddEvent(event));
    }
    // The low byte of the trigger data names the event that is packed.
    const u64 trigger = 0xAAAA'0000'5555'0000ULL;
    // Twenty triggers are more than the counter can hold, so it has to stop at 15. The low byte of
    // the data is 0, which names ident 0, so the triggers of ident 1 must leave its data alone.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(q->TriggerEvent(0, Event::VideoOut, reinterpret_cast<void*>(trigger)));
        ASSERT_TRUE(q->TriggerEvent(1, Event::VideoOut, reinterpret_cast<void*>(trigger)));
    }
    // The low byte does name ident 254 here, so the 0 expected below comes from the ident itself
    // and not from a mismatch.
    ASSERT_TRUE(q->TriggerEvent(254, Event::VideoOut, reinterpret_cast<void*>(trigger | 254)));
    auto events = queue.Wait(0);
    ASSERT_EQ(events.size(), 3u);
    // The low 16 bits of the trigger are zero, so the OR simply fills in the counter and the
    // clock.
    EXPECT_EQ(events[0].data, static_cast<s64>(trigger | 0xFABC)) << "counter 15, clock 0xABC";
    EXPECT_EQ(events[1].data, 0) << "ident 1 is not named by the data";
    EXPECT_EQ(events[2].data, 0) << "ident 254 is never packed";

    // The report in between has reset the counter, so one more trigger gives 1 and not 15.
    ASSERT_TRUE(q->TriggerEvent(0, Event::VideoOut, reinterpret_cast<void*>(trigger)));
    events = queue.Wait(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, static_cast<s64>(trigger | 0x1ABC)) << "the count restarts";
    // Restored so that later tests in this process read the previous clock again.
    Common::Host::read_tsc_callback = previous;
}

TEST(EqueueKevent, ChangesAreAppliedInOrder) {
    // The capture has to exist before the queue is created, because the create message is one of
    // the checked lines.
    TestHost::CapturedLog log;
    const int kq = posix_kqueue();
    ASSERT_GE(kq, 0);
    EXPECT_NE(log.Text().find(fmt::format("kqueue created with name kqueue{}", kq)),
              std::string::npos);
    const auto q = GetEqueue(kq);
    ASSERT_TRUE(q);
    // The default name contains the descriptor, so descriptor 5 would give "kqueue5".
    EXPECT_EQ(q->Name(), fmt::format("kqueue{}", kq));

    // The order matters: the first change registers event 7 and the second triggers it, which
    // works only once it exists. The third carries fflags that are not handled; it is logged and
    // does not make the call fail.
    Event changes[3] = {
        {7, Event::User, Event::Add | Event::Clear, 0, 0, 0},
        {7, Event::User, 0, Event::UserTrigger, 0, 0x99},
        {8, Event::User, 0, 0x5, 0, 0},
    };
    Event out[4]{};
    const OrbisKernelTimespec poll{0, 0};
    // The result is the number of events reported, not of changes applied: three changes go in and
    // one event comes out.
    EXPECT_EQ(posix_kevent(kq, changes, 3, out, 4, &poll), 1);
    EXPECT_EQ(out[0].ident, 7u);
    // The udata comes from the trigger change and replaces the 0 given when the event was added.
    EXPECT_EQ(out[0].udata, 0x99u);
    EXPECT_NE(log.Text().find("Unhandled fflags 0x5 for event filter User"), std::string::npos);
    EXPECT_EQ(posix_kevent(kq, changes, 1, nullptr, 0, nullptr), 0) << "nevents 0: no wait";

    const Event bad_filter{1, Event::Read, Event::Add, 0, 0, 0};
    // The posix calls report a failure as -1 and put the reason in errno, where the sceKernel
    // calls return the error code itself.
    EXPECT_EQ(posix_kevent(kq, &bad_filter, 1, nullptr, 0, nullptr), -1);
    EXPECT_NE(log.Text().find("Unsupported event filter Read"), std::string::npos);
    const Event delete_absent{99, Event::User, Event::Delete, 0, 0, 0};
    // Cleared first, so that the value checked afterwards must come from this call.
    KernelTestHost::Errno() = 0;
    EXPECT_EQ(posix_kevent(kq, &delete_absent, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(KernelTestHost::Errno(), 2);
    const Event delete_present{7, Event::User, Event::Delete, 0, 0, 0};
    EXPECT_EQ(posix_kevent(kq, &delete_present, 1, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(q->EventExists(7, Event::User));
    KernelTestHost::Errno() = 0;
    EXPECT_EQ(posix_kevent(NoQueue, nullptr, 0, out, 1, &poll), -1);
    EXPECT_EQ(KernelTestHost::Errno(), 9);
    // A kqueue shares its handles with the other event queues, so the same delete works for it.
    EXPECT_EQ(sceKernelDeleteEqueue(kq), ORBIS_OK);
}

// A timeout past 2^32 microseconds used to wrap: 4,295 s waited 32 ms.
TEST(EqueueKevent, LongTimeoutsSaturateInsteadOfWrapping) {
    const int kq = posix_kqueue();
    ASSERT_GE(kq, 0);
    ASSERT_EQ(sceKernelAddUserEventEdge(kq, 1), ORBIS_OK);
    auto waiter = std::async(std::launch::async, [kq] {
        Event ev{};
        const OrbisKernelTimespec timeout{4'295, 0};
        return posix_kevent(kq, nullptr, 0, &ev, 1, &timeout);
    });
    // The status timeout means that the waiter is still blocked. 4,295 s is 4,295,000,000 us,
    // which is 32,704 more than 2^32, so a wrapped timeout would have ended long before these 300
    // ms.
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    // Ends the wait now; without a trigger it would last for more than an hour.
    ASSERT_EQ(sceKernelTriggerUserEvent(kq, 1, nullptr), ORBIS_OK);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 1);
    EXPECT_EQ(sceKernelDeleteEqueue(kq), ORBIS_OK);
}

// Deleting a queue used to free it under a waiting thread and under the
// handler of an armed timer.
TEST(EqueueDelete, WakesWaitersAndOutlivesNoTimer) {
    // A plain handle is used instead of the Queue helper because the delete is the step under
    // test.
    long long eq = -1;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "deleted in use"), ORBIS_OK);
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), ORBIS_OK);
    // This timer runs for 5 s and the HR timer for 1 s, and the user event is never triggered. All
    // are still pending when the queue is deleted, so only the delete can wake the waiters.
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 2, 5'000'000, nullptr), ORBIS_OK);
    OrbisKernelTimespec one_second{1, 0};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 3, &one_second, nullptr), ORBIS_OK);
    // The weak pointer does not keep the queue alive, so it can show when the last owner lets go.
    // It is taken before the delete, while the handle can still be looked up.
    const std::weak_ptr<EqueueInternal> observed = GetEqueue(eq);

    auto wait = [eq] {
        Event ev{};
        // Starts at 7 so that the 0 expected below proves that a wait cut short still stores its
        // count.
        int out = 7;
        const s32 result = sceKernelWaitEqueue(eq, &ev, 1, &out, nullptr);
        return std::pair{result, out};
    };
    auto first = std::async(std::launch::async, wait);
    auto second = std::async(std::launch::async, wait);
    // Time for both threads to block, so that the delete meets a queue in use.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(sceKernelDeleteEqueue(eq), ORBIS_OK);
    for (auto* waiter : {&first, &second}) {
        ASSERT_EQ(waiter->wait_for(5s), std::future_status::ready);
        // One delete has to wake both waiters, each with EBADF and no events.
        EXPECT_EQ(waiter->get(), (std::pair{ORBIS_KERNEL_ERROR_EBADF, 0}));
    }
    // The cancelled timers' handlers let the queue go on the service thread.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The release happens on another thread, so it is polled for up to the deadline instead of
    // being expected at once.
    while (!observed.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(observed.expired());
}

// With no free descriptor the create used to answer 0 and store -1.
TEST(EqueueCreate, NoFreeDescriptorCreatesNothing) {
    // The switch affects each later create in the process, so it must be turned off again before
    // the test ends.
    KernelTestHost::SetDescriptorsExhausted(true);
    long long eq = 1234;
    EXPECT_EQ(sceKernelCreateEqueue(&eq, "no room"), ORBIS_KERNEL_ERROR_ENOMEM);
    EXPECT_EQ(eq, 1234);
    KernelTestHost::Errno() = 0;
    EXPECT_EQ(posix_kqueue(), -1);
    EXPECT_EQ(KernelTestHost::Errno(), 12);
    KernelTestHost::SetDescriptorsExhausted(false);
    // Nothing may have been stored in the handle table under the failed descriptor -1.
    EXPECT_FALSE(GetEqueue(-1));
}

// Queues created at once from several threads share one handle table: every
// descriptor is distinct and is given back by the delete.
TEST(EqueueCreate, ConcurrentCreatesShareOneHandleTable) {
    const auto before = KernelTestHost::LiveDescriptors();
    constexpr int Threads = 8;
    // Sized in advance, so each thread writes only its own element and the vector never moves its
    // storage.
    std::vector<long long> handles(Threads, -1);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            ++ready;
            // Holds each thread back until all eight have started, so that the creates overlap as
            // much as possible.
            while (ready < Threads) {
            }
            EXPECT_EQ(sceKernelCreateEqueue(&handles[i], "concurrent"), ORBIS_OK);
        });
    }
    // All threads must be done before the handles are read.
    for (auto& thread : threads) {
        thread.join();
    }
    // A set drops duplicates, so a descriptor given out twice makes it smaller than the thread
    // count.
    std::set<long long> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(Threads));
    for (const long long handle : handles) {
        EXPECT_EQ(sceKernelDeleteEqueue(handle), ORBIS_OK);
    }
    EXPECT_EQ(KernelTestHost::LiveDescriptors(), before);
}

TEST(EqueueExports, SeventeenRowsUnderTheirNids) {
    Core::Loader::SymbolsResolver resolver;
    RegisterEventQueue(&resolver);
    struct Row {
        const char* key;
        u64 address;
        const char* name;
    };
    // Turns a function pointer of any signature into the integer form in which the addresses are
    // compared.
    const auto at = [](auto* function) { return reinterpret_cast<u64>(function); };
    // A key is the symbol's NID, a '#' and its library. The two posix calls are expected under
    // libScePosix, the other fifteen under libkernel.
    const Row rows[] = {
        {"nh2IFMgKTv8#libScePosix", at(&posix_kqueue), "posix_kqueue"},
        {"RW-GEfpnsqg#libScePosix", at(&posix_kevent), "posix_kevent"},
        {"D0OdFMjp46I#libkernel", at(&sceKernelCreateEqueue), "sceKernelCreateEqueue"},
        {"jpFjmgAC5AE#libkernel", at(&sceKernelDeleteEqueue), "sceKernelDeleteEqueue"},
        {"fzyMKs9kim0#libkernel", at(&sceKernelWaitEqueue), "sceKernelWaitEqueue"},
        {"vz+pg2zdopI#libkernel", at(&sceKernelGetEventUserData), "sceKernelGetEventUserData"},
        {"4R6-OvI2cEA#libkernel", at(&sceKernelAddUserEvent), "sceKernelAddUserEvent"},
        {"WDszmSbWuDk#libkernel", at(&sceKernelAddUserEventEdge), "sceKernelAddUserEventEdge"},
        {"R74tt43xP6k#libkernel", at(&sceKernelAddHRTimerEvent), "sceKernelAddHRTimerEvent"},
        {"J+LF6LwObXU#libkernel", at(&sceKernelDeleteHRTimerEvent),
         "sceKernelDeleteHRTimerEvent"},
        {"57ZK+ODEXWY#libkernel", at(&sceKernelAddTimerEvent), "sceKernelAddTimerEvent"},
        {"YWQFUyXIVdU#libkernel", at(&sceKernelDeleteTimerEvent), "sceKernelDeleteTimerEvent"},
        {"F6e0kwo4cnk#libkernel", at(&sceKernelTriggerUserEvent), "sceKernelTriggerUserEvent"},
        {"LJDwdSNTnDg#libkernel", at(&sceKernelDeleteUserEvent), "sceKernelDeleteUserEvent"},
        {"mJ7aghmgvfc#libkernel", at(&sceKernelGetEventId), "sceKernelGetEventId"},
        {"23CPPI1tyBY#libkernel", at(&sceKernelGetEventFilter), "sceKernelGetEventFilter"},
        {"kwGyyjohI50#libkernel", at(&sceKernelGetEventData), "sceKernelGetEventData"},
    };
    for (const Row& row : rows) {
        // Address and name are checked separately, so a row that is bound to the right function
        // under a wrong name still fails.
        EXPECT_EQ(ogpu_resolve(row.key), row.address) << row.key;
        EXPECT_STREQ(ogpu_symbol_name(row.key), row.name) << row.key;
    }
}

} // namespace
