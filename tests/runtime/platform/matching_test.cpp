// Matching and signaling called in-process: contexts, their start and stop
// reports, requests answered on guest threads, the answers' bytes, and room
// searches over rooms the directory took in from another instance.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "matching_calls.h"
#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_platform_matching.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/loopback_udp.h"

using namespace matching_test;
using platform_test::LogCapture;
using runtime_test::count_of;

namespace {

// Only the address of this cell matters: tests hand kUserdata over as the callback argument and
// compare the pointer that comes back, so a lost or swapped argument shows up as a different
// address. Nothing reads the integer.
int g_userdata_cell = 0;
void* const kUserdata = &g_userdata_cell;
// Sender nonce that Heard::ingest puts into its datagrams. The directory is expected to take them
// in as another instance's rooms, which ingest checks through the return value 1.
constexpr uint64_t kForeignNonce = 0x5EED5EED00000001ull;
constexpr uint32_t kLoopback = 0x0100007F;

// Used to give each test its own log folder. Call it from a running test only, because gtest
// returns a null current_test_info() outside one.
std::string test_name() {
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Drops every remote room: a snapshot a minute from now ages them all out.
void clear_heard_rooms() {
    // The snapshot needs somewhere to copy rooms to, and nobody reads this array. Static storage
    // keeps kRoomsRemote records off the stack.
    static RoomInfo sink[kRoomsRemote];
    rt_rooms_snapshot(sink, kRoomsRemote, rt_rooms_now_ms() + 60000);
}

// A room as another instance announces it, taken in by the directory.
struct Heard {
    // Zero-initialised, and the tests lean on that: attribute counts start at 0 and the unused
    // tail of the owner name is zero bytes.
    RoomInfo room{};
    Heard(uint64_t id, uint32_t world = 1, uint32_t flags = 0) {
        room.room_id = id;
        room.world_id = world;
        room.max_slot = 8;
        room.cur_members = 1;
        room.flags = flags;
        // Copies four letters without a terminator; the zeros after them come from room{}.
        // SearchBlocksDescribeEachRoom later expects "host" followed by 32 zeros in the 36-byte
        // name field.
        std::memcpy(room.owner, "host", 4);
    }
    // Replaces the attributes from index 0 and sets the count to match. The list must fit
    // room.ints, since no bound is checked here. Returns *this so that calls can be chained on a
    // temporary.
    Heard& ints(const std::vector<std::pair<uint16_t, uint32_t>>& attrs) {
        room.n_int = uint8_t(attrs.size());
        for (size_t i = 0; i < attrs.size(); ++i) room.ints[i] = {attrs[i].first, attrs[i].second};
        return *this;
    }
    // Takes the room through the wire format, encode and then ingest, instead of placing it in the
    // directory directly. A past at_ms makes the room look last heard at that time. The ASSERTs
    // leave only this function, so the calling test goes on after a failure.
    void ingest(uint64_t at_ms = rt_rooms_now_ms()) const {
        uint8_t datagram[kRoomsAnnouncementMax];
        const int n = rt_rooms_encode(&room, kForeignNonce, datagram, sizeof datagram);
        ASSERT_GT(n, 0);
        ASSERT_EQ(rt_rooms_ingest(datagram, size_t(n), kLoopback, at_ms), 1);
    }
};

// Fixture for the matching library, whose state belongs to the process and so outlives a test.
// SetUp resets it, registers on_context and empties both the recorder and the directory's heard
// rooms; the helpers below then create contexts and send requests whose answers arrive in
// g_recorder from other threads.
class Matching : public testing::Test {
protected:
    void SetUp() override {
        rt_net_configure(0, 0);
        rt_np_configure(1);
        // Resets whatever ran before in this process. It is fine as the very first call too, since
        // m2_terminate returns 0 even when nothing is initialised.
        m2_terminate();
        ASSERT_EQ(m2_initialize(nullptr), 0);
        // Has to follow m2_initialize: before it, registering answers M2_ERR_NOT_INITIALIZED.
        // started() depends on this callback, because start_context waits for the event it
        // records.
        ASSERT_EQ(m2_register_context_callback(on_context, kUserdata), 0);
        g_recorder.clear();
        clear_heard_rooms();
    }
    void TearDown() override {
        m2_terminate();
        // Let answers still in flight end (dropped) before the next test.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        rt_np_configure(0);
        clear_heard_rooms();
    }
    // Without a player the pointer at offset 0 stays null and the library takes the name from its
    // user-name setting, as ContextsTakeTheFirstFreeSlotUpToFour shows. Failures are EXPECTs
    // because an ASSERT cannot be used in a function that returns a value; the id is then whatever
    // the call left in ctx, initially 0.
    uint16_t create(const char* player = nullptr) {
        Record param;
        NpId id{};
        if (player) {
            std::memcpy(id.handle.data, player, std::strlen(player));
            put_ptr(param.at(0), &id);
        }
        uint16_t ctx = 0;
        EXPECT_EQ(m2_create_context(param.bytes, &ctx), 0);
        return ctx;
    }
    // Leaves a STARTED event in g_recorder, so a test that counts context events clears the
    // recorder afterwards. start_context scans everything recorded, which means an old STARTED
    // event of the same id would satisfy it at once.
    uint16_t started(const char* player = nullptr) {
        const uint16_t ctx = create(player);
        EXPECT_TRUE(start_context(ctx));
        return ctx;
    }
    // A ping request with the test's callback: its request id.
    uint32_t ping(uint16_t ctx, uint64_t room = 7, M2RequestCallback cb = on_request) {
        // The request record is just the room id at offset 0, so a local 64-bit value serves as
        // the record. A null cb sends no option, which leaves the answer to the callback the
        // context was given earlier.
        uint64_t request = room;
        Option option(cb, kUserdata);
        uint32_t req = 0;
        EXPECT_EQ(m2_signaling_get_ping_info(ctx, &request, cb ? option.r.bytes : nullptr, &req),
                  0);
        return req;
    }
    // Creates the process's room; the create-join answer.
    RequestEvent create_room(uint16_t ctx, CreateJoin& request) {
        // The request holds raw pointers to its attribute lists, so the caller's vectors have to
        // outlive this call. The answer is waited for up to 5 s; a missing one comes back as an
        // empty event with no bytes.
        Option option(on_request, kUserdata);
        uint32_t req = 0;
        EXPECT_EQ(m2_create_join_room(ctx, request.r.bytes, option.r.bytes, &req), 0);
        return delivery(req);
    }
    // Searches and returns the answer.
    RequestEvent search(uint16_t ctx, Search& request) {
        // The returned bytes are a copy made while the callback ran. Addresses inside them refer
        // to the original answer, so tests compare them with e.data plus an offset and do not
        // follow them.
        Option option(on_request, kUserdata);
        uint32_t req = 0;
        EXPECT_EQ(m2_search_room(ctx, request.r.bytes, option.r.bytes, &req), 0);
        return delivery(req);
    }
};

// ---------------------------------------------------------------------------
// Checks every entry point makes first

struct Call {
    // Printed when a check fails, but also used as a key:
    // RequestsNeedAStartedContextButTheWorldListDoesNot picks its calls by these names, so a
    // renamed entry would silently drop out of that test.
    const char* what;
    std::function<int32_t(uint16_t ctx)> call;
};

// An all-zero record passed wherever a request is needed. It gets past the null checks, yet its
// contents are not valid for every call: a create-join with 0 slots, for instance, is refused once
// the context is started.
Record g_any;
// Throwaway outputs for calls whose result is not looked at. Being globals, they can be used by
// the lambdas below without a capture.
uint16_t g_u16 = 0;
uint32_t g_u32 = 0;

// Every matching call that names a context, with records good enough to pass
// the argument checks.
std::vector<Call> context_calls() {
    // Several entries change a live context (destroy, start, stop, abort), so running the whole
    // list suits only ids or states where each call is refused. The requests pass no option
    // record, so they bring no callback of their own.
    return {
        {"destroy", [](uint16_t c) { return m2_destroy_context(c); }},
        {"room event callback", [](uint16_t c) { return m2_register_room_event_callback(c, nullptr, nullptr); }},
        {"start", [](uint16_t c) { return m2_context_start(c, 0); }},
        {"stop", [](uint16_t c) { return m2_context_stop(c); }},
        {"abort start", [](uint16_t c) { return m2_abort_context_start(c); }},
        {"server id", [](uint16_t c) { return m2_get_server_id(c, &g_u16); }},
        {"world list", [](uint16_t c) { return m2_get_world_info_list(c, g_any.bytes, nullptr, &g_u32); }},
        {"create-join", [](uint16_t c) { return m2_create_join_room(c, g_any.bytes, nullptr, &g_u32); }},
        {"leave", [](uint16_t c) { return m2_leave_room(c, g_any.bytes, nullptr, &g_u32); }},
        {"set data", [](uint16_t c) { return m2_set_room_data_external(c, g_any.bytes, nullptr, &g_u32); }},
        {"search", [](uint16_t c) { return m2_search_room(c, g_any.bytes, nullptr, &g_u32); }},
        {"ping", [](uint16_t c) { return m2_signaling_get_ping_info(c, g_any.bytes, nullptr, &g_u32); }},
    };
}

TEST_F(Matching, NothingAnswersAfterTerminate) {
    // Created before the terminate, so the id was good a moment ago and the refusals below can
    // only stem from the missing initialisation.
    const uint16_t ctx = create();
    ASSERT_EQ(m2_terminate(), 0);
    std::vector<Call> calls = context_calls();
    // These two name no context and are therefore not in context_calls(); their lambdas ignore the
    // id they are given.
    calls.push_back({"create", [](uint16_t) { return m2_create_context(g_any.bytes, &g_u16); }});
    calls.push_back({"context callback", [](uint16_t) { return m2_register_context_callback(nullptr, nullptr); }});
    for (const Call& c : calls) EXPECT_EQ(c.call(ctx), M2_ERR_NOT_INITIALIZED) << c.what;
    EXPECT_EQ(m2_terminate(), 0); // no initialisation check
}

TEST_F(Matching, ContextIdsOutsideOneToFourAndUnusedAreRefused) {
    create(); // context 1; 2 is in range but unused
    // 0 lies below the range, 2 inside it but unused, 5 above it. The id is judged before the
    // rest: the world list gets server 0 from g_any and still answers INVALID_CONTEXT_ID, not
    // INVALID_SERVER_ID.
    for (uint16_t id : {0, 2, 5})
        for (const Call& c : context_calls())
            EXPECT_EQ(c.call(id), M2_ERR_INVALID_CONTEXT_ID) << c.what << " id " << id;
}

TEST_F(Matching, ContextsTakeTheFirstFreeSlotUpToFour) {
    LogCapture log("m2_" + test_name());
    uint16_t ctx = 0;
    EXPECT_EQ(m2_create_context(nullptr, &ctx), M2_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(m2_create_context(g_any.bytes, nullptr), M2_ERR_INVALID_ARGUMENT);
    Record param;
    // The service label sits at offset 24. The player pointer at offset 0 stays null, so the name
    // has to come from the variable set on the next line, before the context is made.
    put32(param.at(24), 77);
    os_setenv("ORVAND_USER_NAME", "LocalPlayer");
    ASSERT_EQ(m2_create_context(param.bytes, &ctx), 0);
    EXPECT_EQ(ctx, 1);
    EXPECT_EQ(create("SomeoneElseWithALongName"), 2);
    EXPECT_EQ(create(), 3);
    EXPECT_EQ(create(), 4);
    EXPECT_EQ(m2_create_context(param.bytes, &ctx), M2_ERR_CONTEXT_MAX);
    // With 1, 3 and 4 still in use, slot 2 is the only free one, and the next create must return
    // it.
    EXPECT_EQ(m2_destroy_context(2), 0);
    EXPECT_EQ(create("again"), 2);
    os_setenv("ORVAND_USER_NAME", "");
    const std::string text = log.text();
    EXPECT_TRUE(has(text, "] sceNpMatching2CreateContext(player 'LocalPlayer', service label 77) "
                          "-> context 1\n"))
        << text;
    // The name given has 24 letters; the log is expected to show the first 16, "SomeoneElseWithA".
    EXPECT_TRUE(has(text, "] sceNpMatching2CreateContext(player 'SomeoneElseWithA', service "
                          "label 0) -> context 2\n"))
        << text;
    EXPECT_EQ(count_of(text, "] sceNpMatching2CreateContext: all 4 contexts in use -> "
                             "CONTEXT_MAX\n"),
              1u)
        << text;
    EXPECT_TRUE(has(text, "] np: sceNpMatching2DestroyContext(context 2)\n")) << text;
}

// ---------------------------------------------------------------------------
// Start, abort and stop

TEST_F(Matching, StartIsReportedOnceOnItsOwnThread) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = create();
    ASSERT_EQ(m2_context_start(ctx, 123), 0);
    // The start completes later on a thread of its own, so an empty recorder at this point shows
    // that ContextStart did not call the game back itself.
    EXPECT_TRUE(g_recorder.contexts().empty()) << "reported inside ContextStart";
    // Refused while the first start is still pending; the same call is repeated further down after
    // the report, with the same answer.
    EXPECT_EQ(m2_context_start(ctx, 0), M2_ERR_CONTEXT_ALREADY_STARTED);
    ASSERT_TRUE(wait_until([] { return !g_recorder.contexts().empty(); }));
    // wait_until returns at the first report. The extra 150 ms give a wrong second one time to
    // arrive before the events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::vector<ContextEvent> events = g_recorder.contexts();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ctx, ctx);
    // Compared as a number and not through the header's constant, so a wrong constant cannot agree
    // with itself. The guest sees this raw value.
    EXPECT_EQ(events[0].event, 0x6F02);
    EXPECT_EQ(events[0].cause, 11);
    EXPECT_EQ(events[0].error, 0);
    EXPECT_EQ(events[0].userdata, kUserdata);
    EXPECT_EQ(events[0].thread, "NpMatching2");
    EXPECT_EQ(m2_context_start(ctx, 0), M2_ERR_CONTEXT_ALREADY_STARTED);
    // Abort applies to a pending start only. Once the start was reported it answers
    // CONTEXT_NOT_STARTED although the context is running; the last log line checked below shows
    // this very code.
    EXPECT_EQ(m2_abort_context_start(ctx), M2_ERR_CONTEXT_NOT_STARTED);
    char line[160];
    std::snprintf(line, sizeof line,
                  "] sceNpMatching2ContextStart(context %u): reporting the context as started to "
                  "the game's callback %p\n",
                  unsigned(ctx), reinterpret_cast<void*>(on_context));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, line), 1u) << text;
    EXPECT_TRUE(has(text, "] np: sceNpMatching2ContextStart(context 1, timeout 123 us)\n"));
    EXPECT_TRUE(has(text, "] sceNpMatching2ContextStart(context 1): the game's context callback "
                          "returned\n"));
    EXPECT_TRUE(has(text, "] np: sceNpMatching2AbortContextStart(context 1) -> 0x80550c08\n"));
}

TEST_F(Matching, AbortedStartReportsStoppedAndLeavesTheContextNotStarted) {
    const uint16_t ctx = create();
    ASSERT_EQ(m2_context_start(ctx, 0), 0);
    // Has to arrive before the start completes, so nothing may wait between the two calls. The
    // abort itself returns 0, and its outcome follows as a STOPPED event carrying M2_ERR_ABORTED
    // on the library's thread, not on the caller's.
    EXPECT_EQ(m2_abort_context_start(ctx), 0);
    ASSERT_TRUE(wait_until([] { return !g_recorder.contexts().empty(); }));
    const ContextEvent e = g_recorder.contexts()[0];
    EXPECT_EQ(e.event, M2_EVENT_CONTEXT_STOPPED);
    EXPECT_EQ(e.cause, 11);
    EXPECT_EQ(e.error, M2_ERR_ABORTED);
    EXPECT_EQ(e.thread, "NpMatching2");
    uint64_t room = 1;
    EXPECT_EQ(m2_signaling_get_ping_info(ctx, &room, nullptr, &g_u32), M2_ERR_CONTEXT_NOT_STARTED);
    EXPECT_EQ(m2_context_stop(ctx), M2_ERR_CONTEXT_NOT_STARTED);
    g_recorder.clear();
    EXPECT_TRUE(start_context(ctx)); // a new start works
}

TEST_F(Matching, StopReportsOnTheCallingThread) {
    const uint16_t ctx = started();
    // Drops the STARTED event that started() left, so that the count of one below stands for the
    // stop alone.
    g_recorder.clear();
    // Unlike start and abort, stop calls back before it returns. That is why the events are read
    // straight afterwards without a wait: waiting would also accept a late report from another
    // thread.
    ASSERT_EQ(m2_context_stop(ctx), 0);
    // Reported before the call returned.
    const std::vector<ContextEvent> events = g_recorder.contexts();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, M2_EVENT_CONTEXT_STOPPED);
    EXPECT_EQ(events[0].cause, 11);
    EXPECT_EQ(events[0].error, 0);
    EXPECT_EQ(events[0].userdata, kUserdata);
    EXPECT_EQ(events[0].thread, rt_current_thread_name());
    EXPECT_EQ(m2_context_stop(ctx), M2_ERR_CONTEXT_NOT_STARTED);
    uint64_t room = 1;
    EXPECT_EQ(m2_signaling_get_ping_info(ctx, &room, nullptr, &g_u32), M2_ERR_CONTEXT_NOT_STARTED);
    // Without a callback the stop still succeeds.
    ASSERT_TRUE(start_context(ctx));
    // Removed only after start_context, which needs the callback to see the STARTED event.
    ASSERT_EQ(m2_register_context_callback(nullptr, kUserdata), 0);
    g_recorder.clear();
    EXPECT_EQ(m2_context_stop(ctx), 0);
    EXPECT_TRUE(g_recorder.contexts().empty());
}

TEST_F(Matching, DestroyedContextsGetNothingReported) {
    LogCapture log("m2_" + test_name());
    // A start, then its slot destroyed and made again before the 30 ms passed.
    const uint16_t ctx = create();
    ASSERT_EQ(m2_context_start(ctx, 0), 0);
    ASSERT_EQ(m2_destroy_context(ctx), 0);
    // Slot 1 is the first free one, so the new context gets the old id. The pending start must
    // notice that this is a different context; matching on the id alone would report a start
    // nobody asked for.
    ASSERT_EQ(create(), ctx);
    // A request pending on another context that is destroyed.
    const uint16_t other = started();
    // Clears the STARTED event of the second context so that the emptiness checks mean something.
    // For the first start, the log line checked below is the evidence that it was dropped.
    g_recorder.clear();
    const uint32_t req = ping(other);
    ASSERT_EQ(m2_destroy_context(other), 0);
    // Long enough for both the pending start and the pending ping to come due.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(g_recorder.contexts().empty());
    EXPECT_TRUE(g_recorder.requests().empty());
    char gone[120];
    std::snprintf(gone, sizeof gone,
                  "] Matching2 request %u (event 0x0e01): the context is gone; nothing reported\n",
                  req);
    const std::string text = log.text();
    EXPECT_TRUE(has(text, "] sceNpMatching2ContextStart(context 1): the context was destroyed "
                          "before the start completed; nothing reported\n"))
        << text;
    EXPECT_EQ(count_of(text, gone), 1u) << text;
    // The remade context was never started.
    EXPECT_EQ(m2_context_stop(ctx), M2_ERR_CONTEXT_NOT_STARTED);
}

TEST_F(Matching, ServerIdIsOne) {
    const uint16_t ctx = create();
    uint16_t server = 0;
    EXPECT_EQ(m2_get_server_id(ctx, nullptr), M2_ERR_INVALID_ARGUMENT);
    // The context was created but not started, which is enough for this call.
    EXPECT_EQ(m2_get_server_id(ctx, &server), 0);
    EXPECT_EQ(server, 1);
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(Matching, RequestsNeedAStartedContextButTheWorldListDoesNot) {
    const uint16_t ctx = create();
    // Picks the five requests by name, which also keeps destroy and start away from the context
    // the rest of the test needs. All five get the zeroed g_any, so create-join with 0 slots
    // answers NOT_STARTED here: the state is checked before the slot count.
    for (const Call& c : context_calls()) {
        const std::string what = c.what;
        if (what == "create-join" || what == "leave" || what == "set data" || what == "search" ||
            what == "ping") {
            EXPECT_EQ(c.call(ctx), M2_ERR_CONTEXT_NOT_STARTED) << c.what;
        }
    }
    // The context is still not started, yet a null request or a null id output gives
    // INVALID_ARGUMENT, so null pointers are checked before the state.
    EXPECT_EQ(m2_search_room(ctx, nullptr, nullptr, &g_u32), M2_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(m2_search_room(ctx, g_any.bytes, nullptr, nullptr), M2_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(m2_get_world_info_list(ctx, nullptr, nullptr, &g_u32), M2_ERR_INVALID_ARGUMENT);
    // The world list needs no started context, but server 1.
    Record world;
    put16(world.at(0), 2);
    EXPECT_EQ(m2_get_world_info_list(ctx, world.bytes, nullptr, &g_u32), M2_ERR_INVALID_SERVER_ID);
    put16(world.at(0), 1);
    Option option(on_request, kUserdata);
    uint32_t req = 0;
    ASSERT_EQ(m2_get_world_info_list(ctx, world.bytes, option.r.bytes, &req), 0);
    const RequestEvent e = delivery(req);
    EXPECT_EQ(e.event, M2_REQUEST_EVENT_GET_WORLD_INFO_LIST);
    // Answers to requests come on a thread of this name, while start reports come on
    // "NpMatching2".
    EXPECT_EQ(e.thread, "NpMatching2Req");
}

TEST_F(Matching, AnOptionCallbackReplacesTheContexts) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = started();
    // None ever given: logged, nothing reported.
    uint64_t room = 1;
    // This request gets an id even though nobody hears its answer; the next one is expected to be
    // silent + 1.
    uint32_t silent = 0;
    ASSERT_EQ(m2_signaling_get_ping_info(ctx, &room, nullptr, &silent), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(g_recorder.requests().empty());
    char line[120];
    std::snprintf(line, sizeof line,
                  "] Matching2 request %u (event 0x0e01): no request callback was ever given; "
                  "nothing reported\n",
                  silent);
    // Reading the text ends the capture, so this check is made before the later requests, whose
    // lines would go to the spare file.
    EXPECT_EQ(count_of(log.text(), line), 1u);

    const uint32_t first = ping(ctx, 1, on_request);
    EXPECT_EQ(first, silent + 1);
    EXPECT_EQ(delivery(first).callback, 1);
    const uint32_t second = ping(ctx, 2, on_request_2);
    EXPECT_EQ(delivery(second).callback, 2);
    uint32_t third = 0;
    // No option is passed, so the callback given last is used again: on_request_2 from the second
    // ping, together with its argument, and not on_request from the first.
    ASSERT_EQ(m2_signaling_get_ping_info(ctx, &room, nullptr, &third), 0); // the context's
    const RequestEvent e = delivery(third);
    EXPECT_EQ(e.callback, 2);
    EXPECT_EQ(e.arg, kUserdata);
    EXPECT_EQ(e.ctx, ctx);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(third, second + 1);
}

TEST_F(Matching, RequestsInFlightAreEachDeliveredOnce) {
    const uint16_t ctx = started();
    std::vector<uint32_t> reqs;
    // Sent without waiting in between, so several are pending together. reqs[i] asks for room i +
    // 1, which is how each answer is matched to its request below, whatever order they arrive in.
    for (uint64_t room = 1; room <= 6; ++room) reqs.push_back(ping(ctx, room));
    ASSERT_TRUE(wait_until([] { return g_recorder.requests().size() >= 6; }));
    // Time for a duplicate delivery to show, since the wait above ends as soon as six have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(g_recorder.requests().size(), 6u);
    for (size_t i = 0; i < reqs.size(); ++i) {
        const std::vector<RequestEvent> got = g_recorder.deliveries(reqs[i]);
        ASSERT_EQ(got.size(), 1u) << reqs[i];
        // Ping answer: server 1, world 1, the room asked for, rtt 0.
        const std::string& a = got[0].bytes;
        ASSERT_EQ(a.size(), 40u);
        EXPECT_EQ(get16(a, 0), 1);
        EXPECT_EQ(get32(a, 4), 1u);
        EXPECT_EQ(get64(a, 8), uint64_t(i + 1));
        EXPECT_EQ(get32(a, 16), 0u);
        EXPECT_EQ(a.substr(20), std::string(20, '\0'));
        EXPECT_EQ(got[0].event, 0x0E01);
        EXPECT_EQ(got[0].thread, "NpMatching2Req");
    }
}

// ---------------------------------------------------------------------------
// The process's room

TEST_F(Matching, CreateJoinAnswersWithTheRoomAndItsOwner) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = started("Host4");
    CreateJoin request(4, 9, 0x00000310);
    request.team(3).lobby(0x1122334455667788ull);
    timespec before{}, after{};
    // Wall-clock readings on both sides of the request bracket the join time that the answer
    // carries.
    clock_gettime(CLOCK_REALTIME, &before);
    const RequestEvent e = create_room(ctx, request);
    clock_gettime(CLOCK_REALTIME, &after);
    // 216 bytes are a 40-byte head, the room at 40 and one member at 128, each of these two 88
    // bytes long. The offsets below are written as base plus field for that reason.
    ASSERT_EQ(e.bytes.size(), 216u);
    EXPECT_EQ(e.event, 0x0101);
    const std::string& a = e.bytes;
    // Head: pointers inside the allocation.
    EXPECT_EQ(get64(a, 0), e.data + 40);
    EXPECT_EQ(get64(a, 8), e.data + 128);
    EXPECT_EQ(get64(a, 16), 1u);
    EXPECT_EQ(get64(a, 24), e.data + 128);
    EXPECT_EQ(get64(a, 32), e.data + 128);
    // The room.
    EXPECT_EQ(get16(a, 40 + 0), 4);  // public slots
    EXPECT_EQ(get16(a, 40 + 2), 0);  // private slots
    // 4 slots less the one member who made the room.
    EXPECT_EQ(get16(a, 40 + 4), 3);  // open public slots
    EXPECT_EQ(get16(a, 40 + 6), 0);
    EXPECT_EQ(get16(a, 40 + 8), 4);  // max slot
    EXPECT_EQ(get16(a, 40 + 10), 1); // server
    EXPECT_EQ(get32(a, 40 + 12), 9u);
    EXPECT_EQ(get64(a, 40 + 16), 0x1122334455667788ull);
    const uint64_t room_id = get64(a, 40 + 24);
    EXPECT_NE(room_id, 0u);
    EXPECT_EQ(get64(a, 40 + 32), 0u);
    // One bit per member from bit 0 up: 1 member gives 1, and the search test expects 0x7 for 3
    // members.
    EXPECT_EQ(get64(a, 40 + 40), 1u); // joined mask
    EXPECT_EQ(get64(a, 40 + 48), 0u);
    EXPECT_EQ(get64(a, 40 + 56), 0u);
    EXPECT_EQ(get32(a, 40 + 64), 0x310u);
    EXPECT_EQ(get64(a, 40 + 72), 0u);
    EXPECT_EQ(get64(a, 40 + 80), 0u);
    // The one member: this player, the owner.
    EXPECT_EQ(get64(a, 128 + 0), 0u);
    const uint64_t low = uint64_t(before.tv_sec) * 1000000 + uint64_t(before.tv_nsec / 1000);
    const uint64_t high = uint64_t(after.tv_sec) * 1000000 + uint64_t(after.tv_nsec / 1000);
    // The answer counts microseconds from the start of year 1, while clock_gettime counts from
    // 1970. The gap is 719162 days of 86400 s, or 62135596800 s. An answer without that offset
    // would wrap to a huge value and fail the upper bound.
    const uint64_t joined = get64(a, 128 + 8) - 62135596800000000ull;
    EXPECT_GE(joined, low);
    EXPECT_LE(joined, high);
    // The name field is 36 bytes: 5 letters and 31 zeros.
    EXPECT_EQ(a.substr(128 + 16, 36), std::string("Host4") + std::string(31, '\0'));
    EXPECT_EQ(get16(a, 128 + 56), 1);
    EXPECT_EQ(uint8_t(a[128 + 58]), 3);
    EXPECT_EQ(uint8_t(a[128 + 59]), 2);
    EXPECT_EQ(get32(a, 128 + 60), 0x80000000u);
    EXPECT_EQ(get64(a, 128 + 64), 0u);
    EXPECT_EQ(get64(a, 128 + 72), 0u);
    EXPECT_EQ(get64(a, 128 + 80), 0u);

    char line[260];
    std::snprintf(line, sizeof line,
                  "] sceNpMatching2CreateJoinRoom(context %u, world 9, 4 slots, flags 0x00000310, "
                  "0 int / 0 bin search attributes) -> request %u: room %016llx owned by this "
                  "instance, announced on the local network\n",
                  unsigned(ctx), e.req, static_cast<unsigned long long>(room_id));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, line), 1u) << text;
}

TEST_F(Matching, OneRoomAtATimeLeftByAnyContext) {
    const uint16_t ctx = started();
    const uint16_t other = started();
    // The values just outside the allowed 1 to 64; the room made next uses 64 itself.
    for (uint16_t slots : {0, 65}) {
        CreateJoin bad(slots, 1, 0);
        EXPECT_EQ(m2_create_join_room(ctx, bad.r.bytes, nullptr, &g_u32), M2_ERR_INVALID_ARGUMENT)
            << slots;
    }
    CreateJoin request(64, 1, 0);
    const uint64_t room_id = get64(create_room(ctx, request).bytes, 40 + 24);
    // Published: with the room in the directory, three more local rooms fit, not four.
    RoomInfo mine[4] = {Heard(0xA1).room, Heard(0xA2).room, Heard(0xA3).room, Heard(0xA4).room};
    // Counts the directory's free places from outside: it takes four local rooms, so if the
    // created one was published, three more fit and the fourth gets -1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rt_rooms_publish(&mine[i]), 0);
    EXPECT_EQ(rt_rooms_publish(&mine[3]), -1);
    // Withdraws all four, the refused one included, so that only the library's own room is left.
    for (const RoomInfo& r : mine) rt_rooms_unpublish(r.room_id);

    // The limit is one room for the process, not one for each context: the other context is
    // refused as well.
    EXPECT_EQ(m2_create_join_room(other, request.r.bytes, nullptr, &g_u32), M2_ERR_ALREADY_JOINED);
    uint64_t wrong = room_id + 1;
    EXPECT_EQ(m2_leave_room(ctx, &wrong, nullptr, &g_u32), M2_ERR_ROOM_NOT_FOUND);
    uint64_t leave = room_id;
    Option option(on_request, kUserdata);
    uint32_t req = 0;
    // The context that did not make the room may leave it, and the room is then gone for the maker
    // too, as the ROOM_NOT_FOUND below shows.
    ASSERT_EQ(m2_leave_room(other, &leave, option.r.bytes, &req), 0); // not the maker
    const RequestEvent e = delivery(req);
    EXPECT_EQ(e.event, 0x0103);
    ASSERT_EQ(e.bytes.size(), 8u);
    EXPECT_EQ(get64(e.bytes, 0), room_id);
    EXPECT_EQ(m2_leave_room(ctx, &leave, nullptr, &g_u32), M2_ERR_ROOM_NOT_FOUND);
    // Withdrawn: four local rooms fit again.
    for (const RoomInfo& r : mine) EXPECT_EQ(rt_rooms_publish(&r), 0);
    for (const RoomInfo& r : mine) rt_rooms_unpublish(r.room_id);
    // A room can be made again; destroying its maker leaves it.
    create_room(ctx, request);
    EXPECT_EQ(m2_create_join_room(ctx, request.r.bytes, nullptr, &g_u32), M2_ERR_ALREADY_JOINED);
    // Destroying the maker gives the room up. create_room(other) below therefore gets 0; with the
    // room still standing it would be M2_ERR_ALREADY_JOINED, as on the line above.
    ASSERT_EQ(m2_destroy_context(ctx), 0);
    g_recorder.clear();
    create_room(other, request);
    EXPECT_EQ(g_recorder.requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Room search over rooms heard from another instance

struct FilterCase {
    const char* what;
    RoomInfo room;
    // Edits a default search: world 0, from room 1, at most 20.
    std::function<void(Search&)> request;
    bool match;
};

// Reuses Heard::ints to fill the attributes of an existing record. The constructor's arguments do
// not matter, because h.room is overwritten whole on the next line.
RoomInfo with_ints(RoomInfo r, std::vector<std::pair<uint16_t, uint32_t>> attrs) {
    Heard h(r.room_id, r.world_id, r.flags);
    h.room = r;
    return h.ints(attrs).room;
}

std::vector<FilterCase> filter_cases() {
    const RoomInfo plain = Heard(0xF1, 4, 0x0000000C).room;
    // Attribute 2 is 0xFFFFFFF0, which is -16 if read as signed. That makes the two "compares
    // unsigned" cases decisive: 0xFFFFFFF0 > 5 holds unsigned and fails signed.
    const RoomInfo attrs = with_ints(plain, {{1, 10}, {2, 0xFFFFFFF0u}});
    auto op = [](uint8_t o, uint16_t id, uint32_t v) {
        // Captured by value, because o, id and v are gone by the time the test applies the filter.
        return [=](Search& s) { s.filter(o, id, v); };
    };
    // Flags are compared under the filter on both sides. The room has 0xC: filter 0x4 with wanted
    // 0x5 compares 4 with 4 and matches, while filter 0x1 with wanted 0x1 compares 0 with 1 and
    // does not. World 0 stands for any world, so "no filter" finds a room in world 4.
    std::vector<FilterCase> cases = {
        {"no filter", plain, [](Search&) {}, true},
        {"flag 0x10000000 hides the room", Heard(0xF1, 4, 0x10000000).room, [](Search&) {}, false},
        {"world matches", plain, [](Search& s) { put32(s.r.at(4), 4); }, true},
        {"another world", plain, [](Search& s) { put32(s.r.at(4), 5); }, false},
        {"flags agree under the filter", plain, [](Search& s) { s.flags(0x0000000F, 0x0000000C); }, true},
        {"flags differ under the filter", plain, [](Search& s) { s.flags(0x00000001, 0x00000001); }, false},
        {"flags differ outside the filter", plain, [](Search& s) { s.flags(0x00000004, 0x00000005); }, true},
        {"= true", attrs, op(1, 1, 10), true},
        {"= false", attrs, op(1, 1, 11), false},
        {"!= true", attrs, op(2, 1, 11), true},
        {"!= false", attrs, op(2, 1, 10), false},
        {"< true", attrs, op(3, 1, 11), true},
        {"< false", attrs, op(3, 1, 10), false},
        {"<= true", attrs, op(4, 1, 10), true},
        {"<= false", attrs, op(4, 1, 9), false},
        {"> true", attrs, op(5, 1, 9), true},
        {"> false", attrs, op(5, 1, 10), false},
        {">= true", attrs, op(6, 1, 10), true},
        {">= false", attrs, op(6, 1, 11), false},
        {"> compares unsigned", attrs, op(5, 2, 5), true},
        {"< compares unsigned", attrs, op(3, 2, 0x7FFFFFFF), false},
        {"operator 0 passes", attrs, op(0, 1, 99), true},
        {"operator 7 passes", attrs, op(7, 1, 99), true},
        {"unknown operator still needs the attribute", attrs, op(7, 3, 99), false},
        {"missing attribute", attrs, op(1, 3, 0), false},
        {"every filter must pass", attrs, [](Search& s) { s.filter(1, 1, 10).filter(1, 2, 1); }, false},
        {"the last duplicate decides (match)", with_ints(plain, {{1, 5}, {1, 10}}), op(1, 1, 10), true},
        {"the last duplicate decides (no match)", with_ints(plain, {{1, 10}, {1, 5}}), op(1, 1, 10), false},
    };
    return cases;
}

TEST_F(Matching, SearchFilters) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = started();
    for (const FilterCase& c : filter_cases()) {
        // Exactly one room is to be heard per case, so the counts below can only be 1 or 0.
        clear_heard_rooms();
        Heard h(c.room.room_id);
        h.room = c.room;
        h.ingest();
        Search request;
        c.request(request);
        const RequestEvent e = search(ctx, request);
        // The head is 24 bytes; without it the reads at 4 (rooms matching) and 8 (rooms returned)
        // would run past the string.
        ASSERT_GE(e.bytes.size(), 24u) << c.what;
        EXPECT_EQ(get32(e.bytes, 4), c.match ? 1u : 0u) << c.what;
        EXPECT_EQ(get32(e.bytes, 8), c.match ? 1u : 0u) << c.what;
    }
    const std::string text = log.text();
    // One case uses operator 0 and two use operator 7. The second of those names an attribute the
    // room lacks, so the operator is logged there too although the room is excluded.
    EXPECT_EQ(count_of(text, "] Matching2 SearchRoom: unknown operator 0; not used to exclude "
                             "rooms\n"),
              1u);
    EXPECT_EQ(count_of(text, "] Matching2 SearchRoom: unknown operator 7; not used to exclude "
                             "rooms\n"),
              2u);
}

TEST_F(Matching, SearchPages) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = started();
    // 25 rooms with the ids 0xB001 to 0xB019, more than the 20 one answer may return. The ids rise
    // in the order the rooms are taken in, and the answers are expected to keep that order.
    for (uint64_t i = 1; i <= 25; ++i) Heard(0xB000 + i).ingest();
    struct Page {
        uint32_t start, max;
        uint32_t head_start, returned;
        uint64_t first;
    };
    // Start 0 counts as 1, and a maximum of 0 or 21 becomes 20. Start 24 with maximum 5 returns
    // rooms 24 and 25, the first being 0xB018. Starting past the end returns none but still echoes
    // the start that was asked for.
    for (const Page& p : {Page{0, 5, 1, 5, 0xB001}, Page{1, 21, 1, 20, 0xB001},
                          Page{1, 0, 1, 20, 0xB001}, Page{2, 1, 2, 1, 0xB002},
                          Page{24, 5, 24, 2, 0xB018}, Page{25, 20, 25, 1, 0xB019},
                          Page{26, 20, 26, 0, 0}, Page{100, 1, 100, 0, 0}}) {
        Search request(0, p.start, p.max);
        const RequestEvent e = search(ctx, request);
        const std::string& a = e.bytes;
        ASSERT_EQ(a.size(), 24 + 416 * size_t(p.returned)) << p.start << "/" << p.max;
        EXPECT_EQ(get32(a, 0), p.head_start);
        // Counts all matches, not those on the page, so it stays 25 even where nothing is
        // returned.
        EXPECT_EQ(get32(a, 4), 25u);
        EXPECT_EQ(get32(a, 8), p.returned);
        EXPECT_EQ(get64(a, 16), e.data + 24); // also when none is returned
        if (p.returned) {
            EXPECT_EQ(get64(a, 24 + 32), p.first);
            // The chain: each block's next is the following block, the last null.
            for (uint32_t i = 0; i < p.returned; ++i) {
                const size_t at = 24 + 416 * size_t(i);
                EXPECT_EQ(get64(a, at), i + 1 < p.returned ? e.data + at + 416 : 0u);
                EXPECT_EQ(get64(a, at + 32), p.first + i);
            }
        }
    }
    const std::string text = log.text();
    // Neither page of 21 nor page of 0 is logged as asked: the line shows the limit after it was
    // adjusted.
    EXPECT_TRUE(has(text, "] sceNpMatching2SearchRoom(context 1, world 0, from 1 max 20, 0 int "
                          "filters, flags 0x0/0x0) -> request "))
        << text;
    EXPECT_TRUE(has(text, ": 25 room(s) heard on the network, 25 match, 20 returned\n")) << text;
}

TEST_F(Matching, SearchBlocksDescribeEachRoom) {
    const uint16_t ctx = started();
    Heard three(0xC3, 6, 0x00000042);
    three.room.max_slot = 8;
    three.room.cur_members = 3;
    // Exactly 16 letters, so the name has no zero byte behind them and a reader that looks for one
    // would run on into the next field.
    std::memcpy(three.room.owner, "OwnerWithSixteen", 16); // no terminator
    three.ints({{7, 70}, {8, 80}});
    three.room.n_bin = 2;
    three.room.bins[0] = {21, 3, {'a', 'b', 'c'}};
    three.room.bins[1].id = 22;
    three.room.bins[1].len = 64;
    std::memset(three.room.bins[1].data, 'z', 64);
    // The first room taken in is the first block of the answer, so `three` is checked at 24 and
    // `full` 416 bytes later.
    three.ingest();
    Heard full(0xC4, 6);
    full.room.max_slot = 64;
    full.room.cur_members = 64;
    full.ingest();

    Search request;
    const RequestEvent e = search(ctx, request);
    ASSERT_EQ(e.bytes.size(), 24 + 2 * 416u);
    const std::string& a = e.bytes;
    const size_t b = 24;
    // Where the first block lay during the callback; every pointer in the block is checked
    // relative to it.
    const uintptr_t base = e.data + b;
    EXPECT_EQ(get64(a, b + 0), base + 416);
    EXPECT_EQ(get16(a, b + 8), 8);
    EXPECT_EQ(get16(a, b + 10), 3);
    EXPECT_EQ(get32(a, b + 12), 0x42u);
    EXPECT_EQ(get16(a, b + 16), 1);
    EXPECT_EQ(get32(a, b + 20), 6u);
    EXPECT_EQ(get64(a, b + 24), 0u);
    EXPECT_EQ(get64(a, b + 32), 0xC3u);
    EXPECT_EQ(get64(a, b + 40), 0u);
    EXPECT_EQ(get64(a, b + 48), 0x7u);
    EXPECT_EQ(get16(a, b + 56), 8);
    EXPECT_EQ(get16(a, b + 58), 0);
    // 8 slots less 3 members.
    EXPECT_EQ(get16(a, b + 60), 5);
    EXPECT_EQ(get16(a, b + 62), 0);
    EXPECT_EQ(get64(a, b + 64), base + 136);
    EXPECT_EQ(get64(a, b + 72), 0u);
    EXPECT_EQ(get64(a, b + 80), 0u);
    // How the 416 bytes are shared out: the owner at 136, integer attributes of 8 bytes from 176,
    // binary attributes of 24 bytes from 240, and their data from 288.
    EXPECT_EQ(get64(a, b + 88), base + 176);
    EXPECT_EQ(get64(a, b + 96), 2u);
    EXPECT_EQ(get64(a, b + 104), base + 240);
    EXPECT_EQ(get64(a, b + 112), 2u);
    EXPECT_EQ(get64(a, b + 120), 0u);
    EXPECT_EQ(get64(a, b + 128), 0u);
    EXPECT_EQ(a.substr(b + 136, 36), std::string("OwnerWithSixteen") + std::string(20, '\0'));
    EXPECT_EQ(get16(a, b + 176), 7);
    EXPECT_EQ(get32(a, b + 180), 70u);
    EXPECT_EQ(get16(a, b + 184), 8);
    EXPECT_EQ(get32(a, b + 188), 80u);
    EXPECT_EQ(get16(a, b + 240), 21);
    EXPECT_EQ(get64(a, b + 248), base + 288);
    EXPECT_EQ(get64(a, b + 256), 3u);
    EXPECT_EQ(get16(a, b + 264), 22);
    // The first attribute has 3 bytes of data, yet the second one's data starts at 288 + 64 = 352:
    // each has a fixed 64-byte place. The second fills its own up to 416, the end of the block.
    EXPECT_EQ(get64(a, b + 272), base + 352);
    EXPECT_EQ(get64(a, b + 280), 64u);
    EXPECT_EQ(a.substr(b + 288, 3), "abc");
    EXPECT_EQ(a.substr(b + 352, 64), std::string(64, 'z'));

    // A full room of 64 with no attributes.
    const size_t f = b + 416;
    EXPECT_EQ(get64(a, f + 0), 0u);
    // 64 members set all 64 bits. This is the edge case for building the mask, since shifting a
    // 64-bit value by 64 is undefined in C++.
    EXPECT_EQ(get64(a, f + 48), ~0ull);
    EXPECT_EQ(get16(a, f + 60), 0);
    EXPECT_EQ(a.substr(f + 136, 36), std::string("host") + std::string(32, '\0'));
    // With no attributes both the pointers and the counts are zero, instead of pointing at an
    // empty area in the block.
    EXPECT_EQ(get64(a, f + 88), 0u);
    EXPECT_EQ(get64(a, f + 96), 0u);
    EXPECT_EQ(get64(a, f + 104), 0u);
    EXPECT_EQ(get64(a, f + 112), 0u);
}

TEST_F(Matching, WorldListCountsTheRoomsStillHeard) {
    LogCapture log("m2_" + test_name());
    const uint16_t ctx = create();
    const uint64_t now = rt_rooms_now_ms();
    // 6 s ago is past the 5 s a room stays visible, so these three are not counted and the answer
    // is 2, not 5.
    for (uint64_t i = 1; i <= 3; ++i) Heard(0xD000 + i).ingest(now - 6000); // aged out
    for (uint64_t i = 4; i <= 5; ++i) Heard(0xD000 + i).ingest(now);
    Record world;
    put16(world.at(0), 1);
    Option option(on_request, kUserdata);
    uint32_t req = 0;
    ASSERT_EQ(m2_get_world_info_list(ctx, world.bytes, option.r.bytes, &req), 0);
    const RequestEvent e = delivery(req);
    const std::string& a = e.bytes;
    // A 16-byte head followed by one world entry of 40 bytes. The entry's fields follow from 16
    // on: next pointer at 16, world id at 24, room count at 40.
    ASSERT_EQ(a.size(), 56u);
    EXPECT_EQ(get64(a, 0), e.data + 16);
    EXPECT_EQ(get64(a, 8), 1u);
    EXPECT_EQ(get64(a, 16), 0u);
    EXPECT_EQ(get32(a, 24), 1u);
    EXPECT_EQ(a.substr(28, 12), std::string(12, '\0'));
    EXPECT_EQ(get32(a, 40), 2u);
    EXPECT_EQ(a.substr(44, 12), std::string(12, '\0'));
    char line[200];
    std::snprintf(line, sizeof line,
                  "] sceNpMatching2GetWorldInfoList(context %u, server 1) -> request %u: one "
                  "local world (id 1), 2 room(s) heard on the network\n",
                  unsigned(ctx), req);
    EXPECT_EQ(count_of(log.text(), line), 1u);
}

// The room as the directory announces it to a peer: the test's socket. The
// directory then runs for the rest of the process, so this comes last.
TEST_F(Matching, RoomsAreAnnouncedWithTheAttributesKept) {
    LogCapture log("m2_" + test_name());
    uint16_t peer_port = 0;
    // Opened first, because the port the system picks is needed for the peer address handed to the
    // directory below.
    const OsUdp peer = runtime_test::open_bound(0, &peer_port);
    ASSERT_NE(peer, OS_UDP_NONE);
    rt_net_configure(1, 0);
    rt_rooms_configure(runtime_test::free_port(),
                       ("127.0.0.1:" + std::to_string(peer_port)).c_str());
    // The next announcement of `room_id` that satisfies `done`.
    auto heard = [&](uint64_t room_id, const std::function<bool(const RoomInfo&)>& done) {
        // Overwritten by each datagram that decodes, so after a timeout it holds the last one
        // seen, or zeros.
        RoomInfo room{};
        const bool got = wait_until([&] {
            uint8_t buffer[1500];
            OsUdpAddr from{};
            int err = 0;
            // A timeout of 0 empties the queue without blocking; wait_until does the pacing.
            // Announcements that do not match are dropped here, which matters after a change, when
            // older ones may still be queued.
            while (os_udp_wait(peer, 0) == 1) {
                const int64_t n = os_udp_recvfrom(peer, buffer, sizeof buffer, 0, &from, &err);
                if (n > 0 && rt_rooms_decode(buffer, size_t(n), &room, nullptr) >= 0 &&
                    room.room_id == room_id && done(room))
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(got) << "room " << room_id;
        return room;
    };

    const uint16_t ctx = started("Announcer");
    // Ids 1 to 10 with values 101 to 110. The room keeps the first eight, so 108 is the last value
    // announced.
    std::vector<std::pair<uint16_t, uint32_t>> ten;
    for (uint16_t i = 1; i <= 10; ++i) ten.push_back({i, 100u + i});
    uint8_t blob[100];
    // Bytes 1 to 100 and no zero among the first 64, so a cut or zero-filled copy differs from the
    // original.
    for (int i = 0; i < 100; ++i) blob[i] = uint8_t(i + 1);
    // ints and bins are named variables because the request stores only their addresses, and the
    // library reads them when the room is created.
    const std::vector<uint8_t> ints = int_attrs(ten);
    const std::vector<uint8_t> bins = bin_attrs({{5, blob, sizeof blob}});
    CreateJoin request(6, 2, 0x4);
    request.ints(ints, 10).bins(bins, 1);
    const uint64_t room_id = get64(create_room(ctx, request).bytes, 40 + 24);
    const RoomInfo made = heard(room_id, [](const RoomInfo&) { return true; });
    EXPECT_EQ(std::string(made.owner, 16), std::string("Announcer") + std::string(7, '\0'));
    EXPECT_EQ(made.world_id, 2u);
    EXPECT_EQ(made.max_slot, 6);
    EXPECT_EQ(made.cur_members, 1);
    EXPECT_EQ(made.flags, 0x4u);
    ASSERT_EQ(made.n_int, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(made.ints[i].id, i + 1);
        EXPECT_EQ(made.ints[i].value, 101u + unsigned(i));
    }
    ASSERT_EQ(made.n_bin, 1);
    EXPECT_EQ(made.bins[0].id, 5);
    ASSERT_EQ(made.bins[0].len, 64);
    EXPECT_EQ(std::memcmp(made.bins[0].data, blob, 64), 0);

    // New binary attributes only: the first without data keeps the bytes it had.
    const std::vector<uint8_t> update = bin_attrs({{6, nullptr, 10}, {7, "xy", 2}});
    Record set;
    put64(set.at(0), room_id);
    // Only the binary list at 24 and its count at 32 are filled in. The rest of the record stays
    // zero, and the eight integer attributes are expected to survive the update.
    put_ptr(set.at(24), update.data());
    put64(set.at(32), 2);
    Option option(on_request, kUserdata);
    uint32_t req = 0;
    ASSERT_EQ(m2_set_room_data_external(ctx, set.bytes, option.r.bytes, &req), 0);
    const RequestEvent e = delivery(req);
    EXPECT_EQ(e.event, 0x0004);
    // This answer is a bare notice: the callback gets a null pointer and no bytes.
    EXPECT_EQ(e.data, 0u);
    // Waits for the new id, since the old state may have been announced again before the update
    // took effect.
    const RoomInfo changed = heard(room_id, [](const RoomInfo& r) { return r.bins[0].id == 6; });
    EXPECT_EQ(changed.n_int, 8);
    ASSERT_EQ(changed.n_bin, 2);
    ASSERT_EQ(changed.bins[0].len, 10);
    EXPECT_EQ(std::memcmp(changed.bins[0].data, blob, 10), 0);
    EXPECT_EQ(changed.bins[1].id, 7);
    ASSERT_EQ(changed.bins[1].len, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(changed.bins[1].data), 2), "xy");
    uint64_t wrong = room_id + 1;
    put64(set.at(0), wrong);
    EXPECT_EQ(m2_set_room_data_external(ctx, set.bytes, nullptr, &g_u32), M2_ERR_ROOM_NOT_FOUND);
    uint64_t leave = room_id;
    // Without an option the answer goes to the callback given with the earlier requests, so
    // delivery(req) can still wait for the leave to finish before the socket is closed.
    ASSERT_EQ(m2_leave_room(ctx, &leave, nullptr, &req), 0);
    delivery(req);
    os_udp_close(peer);
    rt_net_configure(0, 0);

    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] Matching2: 10 int search attributes given, 8 kept\n"), 1u) << text;
    EXPECT_EQ(count_of(text, "] Matching2: bin search attribute 5 is 100 bytes; 64 kept\n"), 1u);
    char line[200];
    std::snprintf(line, sizeof line,
                  "] sceNpMatching2SetRoomDataExternal(context %u, room %016llx, 8 int / 2 bin "
                  "search attributes) -> request %u\n",
                  unsigned(ctx), static_cast<unsigned long long>(room_id), e.req);
    EXPECT_EQ(count_of(text, line), 1u) << text;
}

// ---------------------------------------------------------------------------
// Signaling

class Signaling : public testing::Test {
protected:
    void SetUp() override {
        // Resets the contexts and the point from which the next id is searched, so the test can
        // expect 1 first.
        sig_terminate();
        ASSERT_EQ(sig_initialize(nullptr), 0);
    }
    void TearDown() override { sig_terminate(); }
    NpId id{};
};

TEST_F(Signaling, IdsGoRoundRobin) {
    LogCapture log("sig_round_robin");
    std::memcpy(id.handle.data, "peer", 4);
    int32_t ctx = 0;
    // Neither refused call uses up an id: the first context made afterwards is still 1.
    EXPECT_EQ(sig_create_context(nullptr, nullptr, nullptr, &ctx), SIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(sig_create_context(&id, nullptr, nullptr, nullptr), SIG_ERR_INVALID_ARGUMENT);
    for (int32_t want = 1; want <= 8; ++want) {
        ASSERT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), 0);
        EXPECT_EQ(ctx, want);
    }
    // Eight contexts are the limit; the ninth is refused until one is deleted.
    EXPECT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), SIG_ERR_CTXID_NOT_AVAILABLE);
    EXPECT_EQ(sig_delete_context(3), 0);
    EXPECT_EQ(sig_delete_context(3), 0); // no such context: still 0
    EXPECT_EQ(sig_delete_context(9), 0);
    // The last id given was 8, so the search wraps to 1 and finds 3 as the first free one.
    ASSERT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx, 3);
    // After 3 the next free one is searched from 4 on, wrapping.
    EXPECT_EQ(sig_delete_context(2), 0);
    EXPECT_EQ(sig_delete_context(5), 0);
    // 2 and 5 are both free and the last id given was 3, so 5 comes before 2. Matching contexts
    // differ here: they take the lowest free slot.
    ASSERT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx, 5);
    ASSERT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx, 2);
    // Terminate frees everything and starts from 1 again.
    EXPECT_EQ(sig_terminate(), 0);
    EXPECT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), SIG_ERR_NOT_INITIALIZED);
    EXPECT_EQ(sig_delete_context(1), SIG_ERR_NOT_INITIALIZED);
    ASSERT_EQ(sig_initialize(nullptr), 0);
    ASSERT_EQ(sig_create_context(&id, nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx, 1);
    const std::string text = log.text();
    EXPECT_TRUE(has(text, "] sceNpSignalingCreateContext(player 'peer', handler "));
    EXPECT_TRUE(has(text, ") -> context 8 (no connection can be made yet)\n"));
    EXPECT_EQ(count_of(text, "] sceNpSignalingCreateContext: all 8 contexts in use\n"), 1u);
}

} // namespace
