// The NP manager answered locally: offline, online and with "online-probe".

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_platform.h"

using namespace platform_test;
using runtime_test::count_of;

namespace {

// Calls the NP functions in-process and compares return codes, output records and log text, with
// the state driven by the network switch, the experiment list and the ORVAND_ environment
// variables. NpChecks runs a table of single calls, each offline and with two fresh request ids,
// to pin down which check answers first. The Np tests run longer sequences, and their fixture
// resets the mode and deletes the request ids it was told about. Request table, callback
// registration and settings belong to the process, so a test has to undo what later tests depend
// on.
enum class Mode { offline, online, probe };

// Writes both settings each time, so no mode leaves a trace of the one before: going from probe to
// online also empties the experiment list. Probe keeps the network switch off, which means its
// signed-in answers come from the experiment alone.
void set_mode(Mode m) {
    rt_net_configure(m == Mode::online, 0);
    rt_set_experiments(m == Mode::probe ? "online-probe" : "");
}

class Np : public testing::Test {
protected:
    void SetUp() override {
        set_mode(Mode::offline);
        // An empty value counts as unset, so a name, country or language in the environment of the
        // test run can't replace the expected defaults.
        os_setenv("ORVAND_USER_NAME", "");
        os_setenv("ORVAND_COUNTRY", "");
        os_setenv("ORVAND_LANG_CODE", "");
    }
    void TearDown() override {
        // Ids that a test has deleted itself are still in the list; the error they give here is
        // ignored.
        for (int32_t id : requests) np_delete_request(id);
        set_mode(Mode::offline);
        rt_np_configure(0);
    }
    // Hands back the id or the error code unchanged and remembers only positive ids, so a refused
    // creation leaves nothing for TearDown to delete.
    int32_t request(bool async) {
        // The first word is the size of the block, 3 * 8 = 24 bytes. It is checked: kBadSize with
        // 23 gets NP_ERR_INVALID_SIZE.
        const uint64_t param[3] = {24, 0, 0};
        const int32_t id = async ? np_create_async_request(param) : np_create_request();
        if (id > 0) requests.push_back(id);
        return id;
    }
    std::vector<int32_t> requests;
};

// Each function's checks in their order: the first failing one decides.
struct CheckCase {
    const char* what;
    // A plain function pointer, so the lambdas in kChecks can't capture. What they need comes in
    // as the two ids or from the globals below.
    int32_t (*call)(int32_t sync_request, int32_t async_request);
    int32_t expected;
};

class NpChecks : public testing::TestWithParam<CheckCase> {};

// The answer of one case, offline, with one request of each kind.
int32_t run_check(const CheckCase& c) {
    // The table's answers hold only for a signed-out user, and these cases don't run under the Np
    // fixture that would set this.
    set_mode(Mode::offline);
    const uint64_t param[3] = {24, 0, 0};
    const int32_t sync_request = np_create_request();
    const int32_t async_request = np_create_async_request(param);
    const int32_t r = c.call(sync_request, async_request);
    // Giving both ids back in each case keeps the table empty between cases, so the next one
    // starts with the same two lowest ids.
    np_delete_request(sync_request);
    np_delete_request(async_request);
    // Without both requests the answer says nothing about the check order, so INT32_MIN replaces
    // it and makes the comparison fail.
    return sync_request > 0 && async_request > 0 ? r : INT32_MIN;
}

TEST_P(NpChecks, FirstFailingCheckDecides) {
    EXPECT_EQ(run_check(GetParam()), GetParam().expected) << GetParam().what;
}

// Valid output targets for the capture-free lambdas. The cases look at return codes only, so what
// is left in here from one case to the next doesn't matter.
NpOnlineId g_id = {};
NpId g_np_id = {};
int32_t g_int = 0;
char g_record[16] = {};
// The highest id of the table. Ids are handed out lowest first and a case holds two, which leaves
// this one free.
constexpr int32_t kUnused = kNpFirstRequest + kNpRequests - 1; // never taken by these cases
constexpr uint64_t kBadSize[3] = {23, 0, 0};

// Offered while on_state is registered, in order to be refused. The attribute gives it the System
// V calling convention, as on_state has.
__attribute__((sysv_abi)) void ignore_state(int32_t, int32_t, const NpId*, void*) {}

// Rows named "x before y" break two rules at once, and the expected code tells which check ran
// first. np_get_state(2, nullptr) has a null pointer and an unknown user and must answer
// NP_INVALID_ARG; with a valid pointer the same user gives NP_USER_NOT_FOUND. User 1 is the one
// that is found, 0 and 2 are not. Rows named "is a result" return 0 while signed out, because the
// refusal is stored in the request for polling. The two rows about a missing callback need the
// callback test to end unregistered.
const CheckCase kChecks[] = {
        CheckCase{"register: null callback", [](int32_t, int32_t) { return np_register_state_cb(nullptr, nullptr); }, NP_INVALID_ARG},
        CheckCase{"unregister: none registered", [](int32_t, int32_t) { return np_unregister_state_cb(); }, NP_ERR_CALLBACK_NOT_REGISTERED},
        CheckCase{"state: null before user", [](int32_t, int32_t) { return np_get_state(2, nullptr); }, NP_INVALID_ARG},
        CheckCase{"state: user 2", [](int32_t, int32_t) { return np_get_state(2, &g_int); }, NP_USER_NOT_FOUND},
        CheckCase{"online id: null before user", [](int32_t, int32_t) { return np_get_online_id(2, nullptr); }, NP_INVALID_ARG},
        CheckCase{"online id: user before sign-in", [](int32_t, int32_t) { return np_get_online_id(2, &g_id); }, NP_USER_NOT_FOUND},
        CheckCase{"online id: signed out", [](int32_t, int32_t) { return np_get_online_id(1, &g_id); }, NP_SIGNED_OUT},
        CheckCase{"NP id: null before user", [](int32_t, int32_t) { return np_get_np_id(2, nullptr); }, NP_INVALID_ARG},
        CheckCase{"NP id: user before sign-in", [](int32_t, int32_t) { return np_get_np_id(0, &g_np_id); }, NP_USER_NOT_FOUND},
        CheckCase{"NP id: signed out", [](int32_t, int32_t) { return np_get_np_id(1, &g_np_id); }, NP_SIGNED_OUT},
        CheckCase{"async request: null before size", [](int32_t, int32_t) { return np_create_async_request(nullptr); }, NP_INVALID_ARG},
        CheckCase{"async request: size 23", [](int32_t, int32_t) { return np_create_async_request(kBadSize); }, NP_ERR_INVALID_SIZE},
        CheckCase{"delete: below the range", [](int32_t, int32_t) { return np_delete_request(kNpFirstRequest - 1); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"delete: above the range", [](int32_t, int32_t) { return np_delete_request(kNpFirstRequest + kNpRequests); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"delete: not in use", [](int32_t, int32_t) { return np_delete_request(kUnused); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"abort: not in use", [](int32_t, int32_t) { return np_abort_request(kUnused); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"poll: null before id", [](int32_t, int32_t) { return np_poll_async(kUnused, nullptr); }, NP_INVALID_ARG},
        CheckCase{"poll: id before kind", [](int32_t, int32_t) { return np_poll_async(kUnused, &g_int); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"poll: not an async request", [](int32_t s, int32_t) { return np_poll_async(s, &g_int); }, NP_ERR_INVALID_ID},
        CheckCase{"poll: async request", [](int32_t, int32_t a) { return np_poll_async(a, &g_int); }, 0},
        CheckCase{"availability: null before id", [](int32_t, int32_t) { return np_check_availability(kUnused, nullptr); }, NP_INVALID_ARG},
        CheckCase{"availability: id", [](int32_t, int32_t) { return np_check_availability(kUnused, &g_id); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"availability A: id before user", [](int32_t, int32_t) { return np_check_availability_a(kUnused, 2); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"availability A: user", [](int32_t s, int32_t) { return np_check_availability_a(s, 2); }, NP_USER_NOT_FOUND},
        CheckCase{"availability A: signed out is a result", [](int32_t s, int32_t) { return np_check_availability_a(s, 1); }, 0},
        CheckCase{"country: null online id", [](int32_t, int32_t) { return np_get_account_country(nullptr, g_record); }, NP_INVALID_ARG},
        CheckCase{"country: null record", [](int32_t, int32_t) { return np_get_account_country(&g_id, nullptr); }, NP_INVALID_ARG},
        CheckCase{"country: signed out", [](int32_t, int32_t) { return np_get_account_country(&g_id, g_record); }, NP_SIGNED_OUT},
        CheckCase{"language: null online id before id", [](int32_t, int32_t) { return np_get_account_language(kUnused, nullptr, g_record); }, NP_INVALID_ARG},
        CheckCase{"language: null record before id", [](int32_t, int32_t) { return np_get_account_language(kUnused, &g_id, nullptr); }, NP_INVALID_ARG},
        CheckCase{"language: id", [](int32_t, int32_t) { return np_get_account_language(kUnused, &g_id, g_record); }, NP_ERR_REQUEST_NOT_FOUND},
        CheckCase{"language: signed out is a result", [](int32_t s, int32_t) { return np_get_account_language(s, &g_id, g_record); }, 0},
        CheckCase{"compare: null a", [](int32_t, int32_t) { return np_cmp_np_id(nullptr, &g_np_id); }, NP_INVALID_ARG},
        CheckCase{"compare: null b", [](int32_t, int32_t) { return np_cmp_np_id(&g_np_id, nullptr); }, NP_INVALID_ARG},
        CheckCase{"title id: null is fine", [](int32_t, int32_t) { return np_set_title_id(nullptr, nullptr); }, 0},
        CheckCase{"content restriction", [](int32_t, int32_t) { return np_set_restriction(nullptr); }, 0},
        CheckCase{"check callback: nothing registered", [](int32_t, int32_t) { return np_check_callback(); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NpChecks, testing::ValuesIn(kChecks));

TEST_F(Np, OfflineUserIsSignedOut) {
    LogCapture log("np_offline");
    int32_t state = -1;
    EXPECT_EQ(np_get_state(1, &state), 0);
    EXPECT_EQ(state, NP_STATE_SIGNED_OUT);
    NpOnlineId id;
    // The fill pattern makes any write to the record visible in the loop further down.
    std::memset(&id, 0xAA, sizeof id);
    EXPECT_EQ(np_get_online_id(1, &id), NP_SIGNED_OUT);
    char country[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(np_get_account_country(&id, country), NP_SIGNED_OUT);
    char language[16];
    std::memset(language, 'x', sizeof language);
    // The request has to be asynchronous, since polling the other kind answers NP_ERR_INVALID_ID.
    const int32_t req = request(true);
    // Calls with a request succeed even when signed out and leave the reason in the request. The
    // country call above takes no request and so returns NP_SIGNED_OUT directly.
    EXPECT_EQ(np_get_account_language(req, &id, language), 0);
    int32_t result = 0;
    EXPECT_EQ(np_poll_async(req, &result), 0);
    EXPECT_EQ(result, NP_SIGNED_OUT);
    EXPECT_EQ(np_check_availability(req, &id), 0);
    EXPECT_EQ(np_poll_async(req, &result), 0);
    EXPECT_EQ(result, NP_SIGNED_OUT);
    // Refused answers leave the records alone.
    for (size_t i = 0; i < sizeof id; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&id)[i], 0xAA);
    EXPECT_EQ(std::string(country, 4), "xxxx");
    EXPECT_EQ(std::string(language, 16), std::string(16, 'x'));
    // The expected line has no "np: " prefix, so it is an ordinary log line and not one of the
    // trace.
    char line[80];
    std::snprintf(line, sizeof line, "] sceNpCheckNpAvailability(request %#x) -> signed out\n",
                  unsigned(req));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, line), 1u) << text;
}

TEST_F(Np, SignedInAnswersFromTheEnvironment) {
    // One body for both modes: the experiment must give the same answers as a configured network.
    for (Mode mode : {Mode::online, Mode::probe}) {
        set_mode(mode);
        LogCapture log(mode == Mode::online ? "np_online" : "np_probe");
        // The log checks at the end of the body look for "np: " lines, which are written only with
        // the trace on.
        rt_np_configure(1);
        int32_t state = -1;
        EXPECT_EQ(np_get_state(1, &state), 0);
        EXPECT_EQ(state, NP_STATE_SIGNED_IN);

        // A name longer than 16 bytes is cut; the terminating byte stays 0.
        os_setenv("ORVAND_USER_NAME", "AVeryLongPlayerName20");
        NpOnlineId id;
        // Filled with 0xAA so that the zeros in term and pad prove they were written.
        std::memset(&id, 0xAA, sizeof id);
        EXPECT_EQ(np_get_online_id(1, &id), 0);
        EXPECT_EQ(std::string(id.data, 16), "AVeryLongPlayerN");
        EXPECT_EQ(id.term, 0);
        EXPECT_EQ(std::string(id.pad, 3), std::string(3, '\0'));
        os_setenv("ORVAND_USER_NAME", ""); // empty counts as unset
        // Fetched again on purpose: the country and language lines in the log are expected to name
        // 'Player', which they take from this id.
        EXPECT_EQ(np_get_online_id(1, &id), 0);
        EXPECT_STREQ(id.data, "Player");

        NpId np_id;
        std::memset(&np_id, 0xAA, sizeof np_id);
        EXPECT_EQ(np_get_np_id(1, &np_id), 0);
        NpId expected{};
        std::memcpy(expected.handle.data, "Player", 6);
        // Compares the whole record, so the bytes after the name have to be cleared too, not just
        // the six of "Player" set.
        EXPECT_EQ(std::memcmp(&np_id, &expected, sizeof np_id), 0);

        struct CountryCase {
            const char* value;
            const char* code;
        };
        // Two characters are passed on as they are, even in lower case. "F" shows that another
        // length falls back to "US", and "USA" ends at the same code. The expected text adds two
        // zero bytes, so all four bytes of the record must be written.
        for (const CountryCase& c : {CountryCase{"", "US"}, CountryCase{"GB", "GB"},
                                     CountryCase{"de", "de"}, CountryCase{"USA", "US"},
                                     CountryCase{"F", "US"}}) {
            os_setenv("ORVAND_COUNTRY", c.value);
            char country[4] = {'x', 'x', 'x', 'x'};
            EXPECT_EQ(np_get_account_country(&id, country), 0);
            EXPECT_EQ(std::string(country, 4), std::string(c.code) + std::string(2, '\0'))
                << c.value;
        }

        // The synchronous kind serves here as well, since only the return code and the record are
        // checked and nothing is polled.
        const int32_t req = request(false);
        // The tag is cut to five bytes: "fr-CA" just fits, "zh-Hant-TW" becomes "zh-Ha". The rest
        // of the 16-byte record must be zero, which the 'x' fill would otherwise reveal.
        for (const CountryCase& c : {CountryCase{"", "en"}, CountryCase{"fr-CA", "fr-CA"},
                                     CountryCase{"zh-Hant-TW", "zh-Ha"}}) {
            os_setenv("ORVAND_LANG_CODE", c.value);
            char language[16];
            std::memset(language, 'x', sizeof language);
            EXPECT_EQ(np_get_account_language(req, &id, language), 0);
            std::string want(16, '\0');
            want.replace(0, std::strlen(c.code), c.code);
            EXPECT_EQ(std::string(language, 16), want) << c.value;
        }
        EXPECT_EQ(np_check_availability(req, &id), 0);

        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "] np: sceNpGetState(user 1) -> state 2\n"), 1u) << text;
        EXPECT_EQ(count_of(text, "] np: sceNpGetOnlineId(user 1) -> 'AVeryLongPlayerN'\n"), 1u)
            << text;
        EXPECT_EQ(count_of(text, "] np: sceNpGetAccountCountry('Player') -> 'de'\n"), 1u) << text;
        EXPECT_EQ(count_of(text, ", 'Player') -> 'zh-Ha'\n"), 1u) << text;
        EXPECT_EQ(count_of(text, ") -> available\n"), 1u) << text;
    }
}

TEST_F(Np, RequestIdsAreReusedLowestFirst) {
    // Odd steps create asynchronous requests and even steps synchronous ones, yet the ids run on
    // without a gap: both kinds share one table and one limit.
    for (int i = 0; i < kNpRequests; ++i) EXPECT_EQ(request(i % 2), kNpFirstRequest + i);
    EXPECT_EQ(np_create_request(), NP_ERR_REQUEST_MAX);
    const uint64_t param[3] = {24, 0, 0};
    EXPECT_EQ(np_create_async_request(param), NP_ERR_REQUEST_MAX);
    // Entry 5 is freed before entry 0, so getting entry 0 back first shows that the lowest free id
    // is chosen and not the one freed earliest.
    EXPECT_EQ(np_delete_request(kNpFirstRequest + 5), 0);
    EXPECT_EQ(np_delete_request(kNpFirstRequest), 0);
    EXPECT_EQ(np_delete_request(kNpFirstRequest), NP_ERR_REQUEST_NOT_FOUND);
    // These two ids come from direct calls, but the loop above already put the same numbers in the
    // list that TearDown deletes.
    EXPECT_EQ(np_create_request(), kNpFirstRequest);
    EXPECT_EQ(np_create_request(), kNpFirstRequest + 5);
}

TEST_F(Np, AbortedAsyncRequestPollsAsAborted) {
    LogCapture log("np_abort");
    const int32_t req = request(true);
    // Aborting doesn't free the request. It can still be polled, the poll itself returns 0, and
    // NP_ERR_ABORTED arrives as the result.
    EXPECT_EQ(np_abort_request(req), 0);
    int32_t result = 0;
    EXPECT_EQ(np_poll_async(req, &result), 0);
    EXPECT_EQ(result, NP_ERR_ABORTED);
    char line[128];
    std::snprintf(line, sizeof line,
                  "] sceNpCreateAsyncRequest -> request %#x (completed locally; no network "
                  "service is contacted)\n",
                  unsigned(req));
    EXPECT_EQ(count_of(log.text(), line), 1u);
}

TEST_F(Np, CompareLooksAtTheFirst16Bytes) {
    NpId a{}, b{};
    std::memcpy(a.handle.data, "SamePlayerName16", 16);
    b = a;
    // The terminator and the opt bytes lie outside the compared name, so changing them keeps the
    // ids equal. Byte 15 is the last one that counts, and a difference there gives 1, not an error
    // code.
    b.handle.term = 'x';
    b.opt[0] = 1;
    EXPECT_EQ(np_cmp_np_id(&a, &b), 0);
    b.handle.data[15] = '7';
    EXPECT_EQ(np_cmp_np_id(&a, &b), 1);
}

TEST_F(Np, TitleIdIsLoggedWithoutTheSecret) {
    LogCapture log("np_title");
    // The title id is logged up to its 12th character, which drops "EXTRA". The second argument
    // must not show up in the log at all.
    EXPECT_EQ(np_set_title_id("CUSA04826_00EXTRA", "SECRETSECRET"), 0);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceNpSetNpTitleId('CUSA04826_00')\n"), 1u) << text;
    EXPECT_EQ(count_of(text, "SECRET"), 0u) << text;
}

struct Delivery {
    int32_t user, state;
    // A copy of the record, not the pointer, so that the test can read it after the callback has
    // returned.
    NpId id;
    void* userdata;
    std::thread::id thread;
};
// Nothing clears this list. The test below reads entries 0 and 1 by position, so on_state must not
// be registered by another test.
std::vector<Delivery> g_deliveries;

// The record is kept by a host function: gcc cannot emit the unwind data of a
// System V function that may throw.
[[gnu::noinline]] void record(int32_t user, int32_t state, const NpId* id, void* ud) {
    g_deliveries.push_back({user, state, *id, ud, std::this_thread::get_id()});
}

__attribute__((sysv_abi)) void on_state(int32_t user, int32_t state, const NpId* id, void* ud) {
    record(user, state, id, ud);
}

// The pending and delivered states live for the whole run, so the sequence is one test.
TEST_F(Np, StateIsDeliveredOnceOnTheCallersThread) {
    LogCapture log("np_callback");
    os_setenv("ORVAND_USER_NAME", "Tester");
    int tag = 0;
    EXPECT_EQ(np_register_state_cb(on_state, &tag), 0);
    // A second registration is refused while one is active; the delivery that follows shows that
    // on_state and its tag stayed in place.
    EXPECT_EQ(np_register_state_cb(ignore_state, nullptr), NP_ERR_CALLBACK_ALREADY_REGISTERED);
    EXPECT_TRUE(g_deliveries.empty()); // only sceNpCheckCallback delivers
    EXPECT_EQ(np_check_callback(), 0);
    ASSERT_EQ(g_deliveries.size(), 1u);
    // This reference points into the vector and must not be used after the next delivery, which
    // may move the elements.
    const Delivery& d = g_deliveries[0];
    EXPECT_EQ(d.user, 1);
    EXPECT_EQ(d.state, NP_STATE_SIGNED_OUT);
    EXPECT_STREQ(d.id.handle.data, "Tester"); // the local id even when signed out
    EXPECT_EQ(d.userdata, &tag);
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    EXPECT_EQ(np_check_callback(), 0);
    EXPECT_EQ(g_deliveries.size(), 1u);

    // Registering again with the state unchanged delivers nothing.
    EXPECT_EQ(np_unregister_state_cb(), 0);
    EXPECT_EQ(np_register_state_cb(on_state, &tag), 0);
    EXPECT_EQ(np_check_callback(), 0);
    EXPECT_EQ(g_deliveries.size(), 1u);

    // Online, the next registration delivers the signed-in state once.
    EXPECT_EQ(np_unregister_state_cb(), 0);
    // The mode changes while nothing is registered, so it is the following registration that has
    // to notice the new state.
    set_mode(Mode::online);
    int other = 0;
    EXPECT_EQ(np_register_state_cb(on_state, &other), 0);
    EXPECT_EQ(np_check_callback(), 0);
    EXPECT_EQ(np_check_callback(), 0);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[1].state, NP_STATE_SIGNED_IN);
    EXPECT_EQ(g_deliveries[1].userdata, &other);
    EXPECT_EQ(np_unregister_state_cb(), 0);

    const std::string text = log.text();
    // Two registrations succeed while signed out, and the announcement is expected twice although
    // SIGNED_OUT is delivered once.
    EXPECT_EQ(count_of(text, "): the state SIGNED_OUT will be delivered from the game's next "
                          "sceNpCheckCallback\n"),
              2u)
        << text;
    EXPECT_EQ(count_of(text, "] sceNpCheckCallback: delivering NP state SIGNED_OUT to the game's "
                          "callback "),
              1u)
        << text;
    EXPECT_EQ(count_of(text, "] sceNpCheckCallback: delivering NP state SIGNED_IN to the game's "
                          "callback "),
              1u)
        << text;
    EXPECT_EQ(count_of(text, "] sceNpCheckCallback: the game's NP state callback returned\n"), 2u)
        << text;
}

} // namespace
