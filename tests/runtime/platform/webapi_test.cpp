// WebAPI answered on this machine. The tables live for the whole process:
// every test deletes its requests and user contexts and the sessions it made;
// library context ids are never reused, so LibraryContextIds is the only test
// that initialises one.

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_platform_services.h"

using namespace platform_test;
using runtime_test::count_of;

namespace {

// The empty answer for a path ending in "/blockList". It is 52 bytes long, and
// BodyIsReadInPiecesThenZero relies on that length.
constexpr char kBlockList[] = R"({"start":0,"size":0,"totalResults":0,"blockList":[]})";
constexpr int32_t kGet = 0;

// The value-initialised id leaves zeros after a short name, so two ids made from the same name
// compare equal byte for byte.
NpOnlineId online_id(const char* name) {
    NpOnlineId id{};
    // Copies no more than the data field holds and adds no terminator: "SixteenCharsLongName"
    // becomes the 16 bytes "SixteenCharsLong", while "Player" is followed by zeros.
    std::memcpy(id.data, name, std::min(std::strlen(name), sizeof id.data));
    return id;
}

// One user context (library context 1, "Player") and the requests of a test.
class WebApi : public testing::Test {
protected:
    // Expects handle 1, which is only given out when the user context table starts empty. A test
    // that left a context behind would fail the next one here, before its body runs.
    void SetUp() override {
        const NpOnlineId id = online_id("Player");
        user = webapi_create_context(1, &id);
        ASSERT_EQ(user, 1);
    }
    // Cleans up requests and user contexts but not sessions: their ids are not recorded, so a test
    // that creates sessions has to delete them itself.
    void TearDown() override {
        for (int64_t id : requests) webapi_delete_request(id);
        // Tries each possible handle instead of tracking which ones a test made. Handles not in
        // use return an error, which is ignored.
        for (int32_t u = 1; u <= kWebApiUserContexts; ++u) webapi_delete_context(u);
    }
    // Creates a request for the fixture's user and records it for TearDown. It uses EXPECT because
    // ASSERT needs a function returning void; after a failure the id is still -1 and the test goes
    // on.
    int64_t request(const char* path, int32_t method) {
        int64_t id = -1;
        EXPECT_EQ(webapi_create_request(user, "sessionInvitation", path, method, nullptr, &id), 0)
            << path;
        requests.push_back(id);
        return id;
    }
    // The whole body, read in pieces of `piece` bytes.
    static std::string read_all(int64_t id, uint64_t piece) {
        // `piece` must not exceed the 600 bytes of the buffer, since it is passed on as the read
        // size unchecked.
        std::string body;
        char buffer[600];
        // Stops at 0, the end of the body, and also at a negative error code, so a failed read
        // looks the same as an end. A 52-byte body read with piece 600 takes two calls: 52, then
        // 0.
        for (int32_t n; (n = webapi_read_data(id, buffer, piece)) > 0;) body.append(buffer, n);
        return body;
    }
    // Creates a session and returns its id.
    std::string create_session() {
        const int64_t id = request("/v1/sessions", WEBAPI_METHOD_POST);
        EXPECT_EQ(webapi_send_request(id, "{}", 2, nullptr), 0);
        const std::string body = read_all(id, 600);
        const std::string prefix = "{\"sessionId\":\"";
        // The expected body is 14 bytes of prefix, 36 of session id and 2 closing characters, 52
        // in all. Any other shape gives an empty string, so callers check for a size of 36 before
        // or by using the id.
        if (body.size() != 52 || body.compare(0, prefix.size(), prefix) != 0) return "";
        return body.substr(prefix.size(), 36);
    }
    // Deletes a session through its DELETE request: the local answer's status.
    int32_t delete_session(const std::string& session) {
        // Whether the path names a live session decides if this request gets a local answer, so
        // the same call gives 204 for a live session and an error once it is gone.
        const int64_t id = request(("/v1/sessions/" + session).c_str(), WEBAPI_METHOD_DELETE);
        const int32_t sent = webapi_send_request(id, nullptr, 0, nullptr);
        int32_t status = -1;
        webapi_get_http_status(id, &status);
        // Mixes two kinds of result: the HTTP status if the send returned 0, otherwise the send's
        // error code. A second deletion of the same session therefore yields
        // WEBAPI_ERR_NOT_SIGNED_IN.
        return sent == 0 ? status : sent;
    }
    int32_t user = 0;
    // Every id handed out by request(), including those a test deletes itself; TearDown's second
    // deletion of them merely returns an ignored error.
    std::vector<int64_t> requests;
};

// Each function's checks in their order: the first failing check decides. The
// fixture's user context 1 and request `r` (no local answer) exist.
struct CheckCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. That is why
    // their output arguments are globals.
    int32_t (*call)(int64_t r);
    int32_t expected;
};

// WebApi already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WebApiChecks : public WebApi, public testing::WithParamInterface<CheckCase> {};

// Runs once per table row, each time with a fresh fixture and a fresh request that has not been
// sent. The friend list path has no local answer, which the "send" and "empty body" rows depend
// on.
TEST_P(WebApiChecks, FirstFailingCheckDecides) {
    const int64_t r = request("/v1/users/Player/friendList", kGet);
    EXPECT_EQ(GetParam().call(r), GetParam().expected) << GetParam().what;
}

// Request ids count up by one, so the largest value is far out of reach of the ids made here.
constexpr int64_t kNever = INT64_MAX; // never created
// Same name as the fixture's user context, so that creating it again under library context 1 is a
// duplicate.
NpOnlineId g_id = online_id("Player");
NpId g_np_id;
int32_t g_status;
int64_t g_req;
char g_buffer[8];

// Rows with two bad arguments pin the order of the checks: library id 0 with a null online id must
// report the library id. Rows around a limit pin the range: 32767 is accepted as an id and then
// not found, 32768 is refused outright. The initialize row must fail without using up an id,
// because LibraryContextIds expects to get 1 first.
const CheckCase kChecks[] = {
        {"initialize: pool 0", [](int64_t) { return webapi_initialize(1, 0); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"terminate: 0", [](int64_t) { return webapi_terminate(0); }, WEBAPI_ERR_INVALID_LIB_CONTEXT_ID},
        {"terminate: -1", [](int64_t) { return webapi_terminate(-1); }, WEBAPI_ERR_INVALID_LIB_CONTEXT_ID},
        {"terminate: 32768", [](int64_t) { return webapi_terminate(32768); }, WEBAPI_ERR_INVALID_LIB_CONTEXT_ID},
        {"terminate: 32767 not found", [](int64_t) { return webapi_terminate(32767); }, WEBAPI_ERR_LIB_CONTEXT_NOT_FOUND},
        {"create context: library id before online id", [](int64_t) { return webapi_create_context(0, nullptr); }, WEBAPI_ERR_INVALID_LIB_CONTEXT_ID},
        {"create context: library id 32768", [](int64_t) { return webapi_create_context(32768, &g_id); }, WEBAPI_ERR_INVALID_LIB_CONTEXT_ID},
        {"create context: null online id", [](int64_t) { return webapi_create_context(1, nullptr); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"create context: same library and id", [](int64_t) { return webapi_create_context(1, &g_id); }, WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST},
        {"delete context: 0", [](int64_t) { return webapi_delete_context(0); }, WEBAPI_ERR_USER_CONTEXT_NOT_FOUND},
        {"delete context: 9", [](int64_t) { return webapi_delete_context(9); }, WEBAPI_ERR_USER_CONTEXT_NOT_FOUND},
        {"delete context: free", [](int64_t) { return webapi_delete_context(2); }, WEBAPI_ERR_USER_CONTEXT_NOT_FOUND},
        {"create request: id pointer before user", [](int64_t) { return webapi_create_request(2, "g", "/x", 0, nullptr, nullptr); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"create request: free user", [](int64_t) { return webapi_create_request(2, "g", "/x", 0, nullptr, &g_req); }, WEBAPI_ERR_USER_CONTEXT_NOT_FOUND},
        {"create request: user 0", [](int64_t) { return webapi_create_request(0, "g", "/x", 0, nullptr, &g_req); }, WEBAPI_ERR_USER_CONTEXT_NOT_FOUND},
        {"send: not found", [](int64_t) { return webapi_send_request(kNever, nullptr, 0, nullptr); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"send: no local answer", [](int64_t r) { return webapi_send_request(r, nullptr, 0, nullptr); }, WEBAPI_ERR_NOT_SIGNED_IN},
        {"read: id before buffer", [](int64_t) { return webapi_read_data(kNever, nullptr, 0); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"read: null buffer", [](int64_t r) { return webapi_read_data(r, nullptr, 8); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"read: size 0", [](int64_t r) { return webapi_read_data(r, g_buffer, 0); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"read: empty body", [](int64_t r) { return webapi_read_data(r, g_buffer, 8); }, 0},
        {"abort: not found", [](int64_t) { return webapi_abort_request(kNever); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"delete: not found", [](int64_t) { return webapi_delete_request(kNever); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"delete: id 0", [](int64_t) { return webapi_delete_request(0); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"status: pointer before id", [](int64_t) { return webapi_get_http_status(kNever, nullptr); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"status: not found", [](int64_t) { return webapi_get_http_status(kNever, &g_status); }, WEBAPI_ERR_REQUEST_NOT_FOUND},
        {"parse: null text", [](int64_t) { return webapi_parse_np_id(nullptr, &g_np_id); }, WEBAPI_ERR_INVALID_ARGUMENT},
        {"parse: null record", [](int64_t) { return webapi_parse_np_id(R"({"onlineId":"a"})", nullptr); }, WEBAPI_ERR_INVALID_ARGUMENT},
};

// The generated tests are numbered by position in the table, so inserting a row shifts the numbers
// of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, WebApiChecks, testing::ValuesIn(kChecks));

// Expects absolute ids, starting at 1, so it holds only while no other test in the process
// initialises a library context successfully.
TEST(WebApiLibrary, LibraryContextIds) {
    LogCapture log("webapi_library");
    EXPECT_EQ(webapi_initialize(5, 65536), 1);
    EXPECT_EQ(webapi_terminate(1), 0);
    EXPECT_EQ(webapi_initialize(5, 65536), 2);
    // Context 1 is gone and 2 is live, so adding 3 to 9 makes eight live contexts, which is the
    // limit the next call runs into.
    for (int32_t want = 3; want <= 9; ++want) EXPECT_EQ(webapi_initialize(5, 1), want);
    EXPECT_EQ(webapi_initialize(5, 1), WEBAPI_ERR_LIB_CONTEXT_MAX);
    EXPECT_EQ(webapi_terminate(1), WEBAPI_ERR_LIB_CONTEXT_NOT_FOUND); // never reused
    EXPECT_EQ(webapi_terminate(4), 0);
    // The id is 10 and not 11: the refused call above did not consume one.
    EXPECT_EQ(webapi_initialize(5, 1), 10); // a free slot, a fresh id
    // 1 and 4 are left out because they were terminated above; this empties the table again.
    for (int32_t id : {2, 3, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(webapi_terminate(id), 0) << id;
    const std::string text = log.text();
    // Initialize ran twice with these arguments, but the second call returned context 2, so the
    // line naming context 1 appears once.
    EXPECT_EQ(count_of(text, "] sceNpWebApiInitialize(http ctx 5, pool 65536) -> library context 1 "
                             "(bookkeeping only)\n"),
              1u)
        << text;
}

TEST_F(WebApi, UserContextsPerLibraryContextAndOnlineId) {
    LogCapture log("webapi_users");
    // Each test that looks for lines marked "np:" sets this to 1 first and puts it back to 0
    // afterwards, so that the setting does not carry over into later tests.
    rt_np_configure(1);
    NpOnlineId id = online_id("Player");
    // The same id under another library context, which need not exist.
    EXPECT_EQ(webapi_create_context(2, &id), 2);
    // A duplicate is the pair of library context and online id; neither half alone is enough.
    EXPECT_EQ(webapi_create_context(2, &id), WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST);
    // Only the first 16 bytes count.
    id.term = 'x';
    // `term` lies outside the compared bytes, so changing it does not make a different id.
    EXPECT_EQ(webapi_create_context(1, &id), WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST);
    const NpOnlineId long_name = online_id("SixteenCharsLongName");
    // `want` is both the library context and the expected handle. The varying library context
    // keeps the equal names from being duplicates while the remaining handles are filled in order.
    for (int32_t want = 3; want <= kWebApiUserContexts; ++want)
        EXPECT_EQ(webapi_create_context(want, &long_name), want);
    // Library context 100 has not been used, so this is no duplicate and only the full table can
    // refuse it.
    EXPECT_EQ(webapi_create_context(100, &long_name), WEBAPI_ERR_OUT_OF_MEMORY);
    // A deleted context is free again; its requests stay.
    const int64_t r = request("/blockList", kGet);
    // `r` was made for this user before the deletion, and the send below still succeeds: a request
    // does not need its user context to stay alive.
    EXPECT_EQ(webapi_delete_context(user), 0);
    EXPECT_EQ(webapi_send_request(r, nullptr, 0, nullptr), 0);
    // Handle 1 is the only free one, so it is given out again. User contexts are reused, unlike
    // library context and request ids.
    EXPECT_EQ(webapi_create_context(1, &id), 1);
    EXPECT_EQ(webapi_delete_context(9), WEBAPI_ERR_USER_CONTEXT_NOT_FOUND);
    rt_np_configure(0);
    const std::string text = log.text();
    // The name is logged cut to 16 characters. User context 3 comes from the first pass of the
    // loop.
    EXPECT_EQ(count_of(text, "] sceNpWebApiCreateContext(library context 3, online id "
                             "'SixteenCharsLong') -> user context 3 (local bookkeeping; no "
                             "PlayStation Network service is contacted)\n"),
              1u)
        << text;
    // The trace comes before the check.
    EXPECT_EQ(count_of(text, "] np: sceNpWebApiDeleteContext(user context 9)\n"), 1u) << text;
}

TEST_F(WebApi, SessionsAreCreatedAndDeletedHere) {
    LogCapture log("webapi_sessions");
    rt_np_configure(1);
    // The log checks below show the methods as numbers: 1 for this POST and 3 for DELETE.
    const int64_t create = request("/v1/sessions", WEBAPI_METHOD_POST);
    int32_t status = -1;
    EXPECT_EQ(webapi_get_http_status(create, &status), 0);
    EXPECT_EQ(status, 0); // not sent yet
    EXPECT_EQ(webapi_send_request(create, "{}", 2, nullptr), 0);
    EXPECT_EQ(webapi_get_error_code(), 0);
    EXPECT_EQ(webapi_get_http_status(create, &status), 0);
    EXPECT_EQ(status, 200);
    const std::string body = read_all(create, 600);
    ASSERT_EQ(body.size(), 52u) << body;
    // 8-4-4-4-12 lowercase hexadecimal digits.
    const std::regex shape(
            R"re(\{"sessionId":"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"\})re");
    // regex_match must cover the whole body, so nothing may follow the closing brace. Group 1 is
    // the bare session id.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, shape)) << body;
    const std::string session = m[1];

    const int64_t del = request(("/v1/sessions/" + session).c_str(), WEBAPI_METHOD_DELETE);
    EXPECT_EQ(webapi_send_request(del, nullptr, 0, nullptr), 0);
    EXPECT_EQ(webapi_get_http_status(del, &status), 0);
    EXPECT_EQ(status, 204);
    // A successful deletion has status 204 and no body, so the first read already reports the end.
    EXPECT_EQ(webapi_read_data(del, g_buffer, sizeof g_buffer), 0);
    // The slot is free: a second deletion has no local answer.
    EXPECT_EQ(delete_session(session), WEBAPI_ERR_NOT_SIGNED_IN);
    // delete_session asks for the HTTP status after the failed send, and that successful call must
    // not clear the last error.
    EXPECT_EQ(webapi_get_error_code(), WEBAPI_ERR_NOT_SIGNED_IN);
    rt_np_configure(0);

    const std::string text = log.text();
    char line[200];
    std::snprintf(line, sizeof line,
                  "] sceNpWebApiCreateRequest(user context 1, 'sessionInvitation' "
                  "'/v1/sessions', method 1) -> request %lld (answered locally; no service is "
                  "contacted)\n",
                  static_cast<long long>(create));
    EXPECT_EQ(count_of(text, line), 1u) << text;
    // Uses the body actually received, so the log has to show the same session id the caller got.
    EXPECT_EQ(count_of(text, "'/v1/sessions') -> answered on this machine: " + body + "\n"), 1u)
        << text;
    EXPECT_EQ(count_of(text, "'/v1/sessions/" + session + "') -> answered on this machine: \n"),
              1u)
        << text;
    // Two DELETE requests were created: `del` and the one inside delete_session.
    EXPECT_EQ(count_of(text, "', method 3) -> request "), 2u) << text;
    // Logged at creation. Only the second DELETE gets this remark, because by then its session is
    // gone.
    EXPECT_EQ(count_of(text, "(it cannot be sent: there is no PlayStation Network session on this "
                             "machine)\n"),
              1u)
        << text;
    EXPECT_EQ(count_of(text, "'/v1/sessions/" + session + "', method 3) -> NOT_SIGNED_IN (no "
                             "local answer; no PlayStation Network is contacted)\n"),
              1u)
        << text;
}

TEST_F(WebApi, FourSessionSlotsTakenAtCreation) {
    // Created and never sent, each still holds its slot.
    std::vector<int64_t> made;
    // The slot is taken when the request is created, not when it is sent, so these unsent requests
    // already fill the table.
    for (int i = 0; i < kWebApiSessions; ++i) made.push_back(request("/v1/sessions", WEBAPI_METHOD_POST));
    // Creation still succeeds with no slot left, as request() checks; the refusal only shows on
    // sending.
    const int64_t fifth = request("/v1/sessions", WEBAPI_METHOD_POST);
    EXPECT_EQ(webapi_send_request(fifth, nullptr, 0, nullptr), WEBAPI_ERR_NOT_SIGNED_IN);
    // Deleting the requests leaves the sessions.
    std::vector<std::string> sessions;
    for (int64_t id : made) {
        EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), 0);
        // 14 is the length of the text before the id and 36 the length of the id, as in
        // create_session.
        sessions.push_back(read_all(id, 600).substr(14, 36));
        EXPECT_EQ(webapi_delete_request(id), 0);
    }
    // The four requests are deleted by now, yet there is still no slot: only a DELETE on the
    // session's path gives one back.
    const int64_t sixth = request("/v1/sessions", WEBAPI_METHOD_POST);
    EXPECT_EQ(webapi_send_request(sixth, nullptr, 0, nullptr), WEBAPI_ERR_NOT_SIGNED_IN);
    // Compares each pair once; four sessions give six pairs.
    for (size_t i = 0; i < sessions.size(); ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_NE(sessions[i], sessions[j]);
    for (const std::string& s : sessions) EXPECT_EQ(delete_session(s), 204) << s;
    // A free slot again.
    const std::string again = create_session();
    EXPECT_EQ(again.size(), 36u);
    // Leaves the session table empty for the next test, which TearDown does not do.
    EXPECT_EQ(delete_session(again), 204);
}

TEST_F(WebApi, PathsWithAndWithoutALocalAnswer) {
    // The session has to be live, so that the refusals below come from the shape of the path or
    // the method and not from a missing session.
    const std::string s = create_session();
    ASSERT_EQ(s.size(), 36u);
    struct PathCase {
        std::string path;
        int32_t method;
        int32_t status; // after sending; 0 when there is no local answer
        const char* body;
    };
    // A session path is deleted only if it matches exactly: one character more or less, a query or
    // a further part gets no answer. The "/blockList" ending is answered whatever the method, so
    // DELETE on such a path under the session gives 200 and deletes nothing. In the last row 150 +
    // 10 = 160 characters are cut to 159, leaving "/blockLis".
    const PathCase cases[] = {
            {"/v1/sessions/" + s + "?x", WEBAPI_METHOD_DELETE, 0, ""},
            {"/v1/sessions/" + s + "/members", WEBAPI_METHOD_DELETE, 0, ""},
            {"/v1/sessions/" + s + "/members", kGet, 0, ""},
            {"/v1/sessions/" + s + "x", WEBAPI_METHOD_DELETE, 0, ""},
            {"/v1/sessions/" + s.substr(0, 35), WEBAPI_METHOD_DELETE, 0, ""},
            {"/v1/sessions/" + s, kGet, 0, ""},
            {"/v1/sessions/" + s + "/blockList", WEBAPI_METHOD_DELETE, 200, kBlockList},
            {"/v1/sessions", WEBAPI_METHOD_DELETE, 0, ""},
            {"/v1/sessionsX", WEBAPI_METHOD_POST, 0, ""},
            {"/v1/users/Player/blockList", kGet, 200, kBlockList},
            {"/v1/users/Other/blockList", WEBAPI_METHOD_POST, 200, kBlockList},
            {"/blockList", kGet, 200, kBlockList},
            {"blockList", kGet, 0, ""},
            {"/v1/users/Player/blockList?offset=0&limit=100", kGet, 0, ""},
            {"/v1/users/Player/blockListX", kGet, 0, ""},
            {"", kGet, 0, ""},
            // Cut to 159 characters, the path no longer ends in the block list.
            {std::string(150, 'p') + "/blockList", kGet, 0, ""},
    };
    for (const PathCase& c : cases) {
        const int64_t id = request(c.path.c_str(), c.method);
        const int32_t sent = webapi_send_request(id, nullptr, 0, nullptr);
        // The expected status also tells whether sending works: 0 stands for no local answer and
        // so for the error.
        EXPECT_EQ(sent, c.status ? 0 : WEBAPI_ERR_NOT_SIGNED_IN) << c.path;
        int32_t status = -1;
        EXPECT_EQ(webapi_get_http_status(id, &status), 0);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(read_all(id, 600), c.body) << c.path;
        // Frees the request at once, so that the cases do not add up in a table of limited size.
        EXPECT_EQ(webapi_delete_request(id), 0);
    }
    // None of them touched the session.
    EXPECT_EQ(delete_session(s), 204);
}

TEST_F(WebApi, NullPathAndGroupAreEmpty) {
    LogCapture log("webapi_null_path");
    int64_t id = -1;
    // Calls the function directly because request() has a fixed group. The id is recorded by hand
    // below so that TearDown deletes it.
    EXPECT_EQ(webapi_create_request(user, nullptr, nullptr, kGet, nullptr, &id), 0);
    requests.push_back(id);
    EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), WEBAPI_ERR_NOT_SIGNED_IN);
    EXPECT_EQ(count_of(log.text(), "] sceNpWebApiCreateRequest(user context 1, '' '', method 0)"),
              1u);
}

TEST_F(WebApi, RequestIdsAreNeverReused) {
    const int64_t a = request("/x", kGet);
    EXPECT_EQ(webapi_delete_request(a), 0);
    EXPECT_EQ(webapi_delete_request(a), WEBAPI_ERR_REQUEST_NOT_FOUND);
    const int64_t b = request("/x", kGet);
    // The freed slot is used again, but the id moves on, so a stale id cannot reach a newer
    // request.
    EXPECT_EQ(b, a + 1);
    // Starts at 1 because `b` already holds one place; afterwards the table is exactly full.
    for (int i = 1; i < kWebApiRequests; ++i) request("/x", kGet);
    int64_t id = -1;
    EXPECT_EQ(webapi_create_request(user, "g", "/x", kGet, nullptr, &id), WEBAPI_ERR_OUT_OF_MEMORY);
    // A refused creation leaves the output argument untouched.
    EXPECT_EQ(id, -1);
}

TEST_F(WebApi, BodyIsReadInPiecesThenZero) {
    LogCapture log("webapi_read");
    rt_np_configure(1);
    const int64_t id = request("/v1/users/Player/blockList", kGet);
    EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), 0);
    std::string body;
    std::vector<int32_t> sizes;
    char piece[8];
    for (int32_t n; (n = webapi_read_data(id, piece, sizeof piece)) > 0;) {
        sizes.push_back(n);
        body.append(piece, n);
    }
    // 52 bytes in pieces of 8 are six full reads and one of 4. The last piece is short, not
    // padded, and the loop ends on the read after it.
    EXPECT_EQ(sizes, (std::vector<int32_t>{8, 8, 8, 8, 8, 8, 4}));
    EXPECT_EQ(body, kBlockList);
    // Reading past the end is no error and can be repeated.
    EXPECT_EQ(webapi_read_data(id, piece, sizeof piece), 0);
    // Sending again starts the body over.
    EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), 0);
    EXPECT_EQ(read_all(id, 600), kBlockList);
    rt_np_configure(0);
    char line[100];
    std::snprintf(line, sizeof line, "] np: sceNpWebApiReadData(request %lld) -> 0 (end of the body)\n",
                  static_cast<long long>(id));
    // Three reads hit the end: the last one in the loop, the extra one after it, and the last one
    // in read_all.
    EXPECT_EQ(count_of(log.text(), line), 3u);
}

TEST_F(WebApi, StatusIsZeroUntilALocalAnswerIsSent) {
    LogCapture log("webapi_status");
    rt_np_configure(1);
    const int64_t id = request("/v1/users/Player/friendList", kGet);
    int32_t status = -1;
    EXPECT_EQ(webapi_get_http_status(id, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), WEBAPI_ERR_NOT_SIGNED_IN);
    // Reset to -1, so that the 0 checked below must have been written by the second call and is
    // not left over from the first.
    status = -1;
    EXPECT_EQ(webapi_get_http_status(id, &status), 0);
    EXPECT_EQ(status, 0);
    rt_np_configure(0);
    char line[100];
    std::snprintf(line, sizeof line, "] np: sceNpWebApiGetHttpStatusCode(request %lld) -> 0\n",
                  static_cast<long long>(id));
    EXPECT_EQ(count_of(log.text(), line), 2u);
}

TEST_F(WebApi, AbortedRequestSendsAborted) {
    const int64_t fresh = request("/blockList", kGet);
    // One path with a local answer and one without, to show that the abort wins over both
    // outcomes.
    for (const char* path : {"/blockList", "/v1/users/Player/friendList"}) {
        const int64_t id = request(path, kGet);
        // Sending another, answerable request sets the last error to 0, so the ABORTED seen after
        // the abort comes from the abort itself. In the second pass it also shows that aborting
        // one request leaves others usable.
        EXPECT_EQ(webapi_send_request(fresh, nullptr, 0, nullptr), 0);
        EXPECT_EQ(webapi_get_error_code(), 0);
        EXPECT_EQ(webapi_abort_request(id), 0);
        // The abort returns 0 for success and still records ABORTED as the thread's last error.
        EXPECT_EQ(webapi_get_error_code(), WEBAPI_ERR_ABORTED);
        EXPECT_EQ(webapi_send_request(id, nullptr, 0, nullptr), WEBAPI_ERR_ABORTED) << path;
        EXPECT_EQ(webapi_get_error_code(), WEBAPI_ERR_ABORTED);
        int32_t status = -1;
        EXPECT_EQ(webapi_get_http_status(id, &status), 0);
        EXPECT_EQ(status, 0) << path;
    }
}

TEST_F(WebApi, LastErrorIsPerThread) {
    const int64_t local = request("/blockList", kGet);
    const int64_t remote = request("/v1/users/Player/friendList", kGet);
    EXPECT_EQ(webapi_send_request(remote, nullptr, 0, nullptr), WEBAPI_ERR_NOT_SIGNED_IN);
    int32_t before = -1, after = -1;
    // The new thread must start with 0 although this one already has NOT_SIGNED_IN. Aborting is a
    // handy way to set an error there, as it does so even when it succeeds.
    std::thread other([&] {
        before = webapi_get_error_code();
        webapi_abort_request(remote);
        after = webapi_get_error_code();
    });
    // `before` and `after` may be read only once the other thread has finished.
    other.join();
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, WEBAPI_ERR_ABORTED);
    // The abort concerned a request made here, yet this thread's last error is unchanged.
    EXPECT_EQ(webapi_get_error_code(), WEBAPI_ERR_NOT_SIGNED_IN);
    // A successful send clears the error left by the earlier failure.
    EXPECT_EQ(webapi_send_request(local, nullptr, 0, nullptr), 0);
    EXPECT_EQ(webapi_get_error_code(), 0);
}

TEST(WebApiParse, OnlineIdByTextSearch) {
    struct ParseCase {
        const char* json;
        const char* name; // null: refused
    };
    // The first "onlineId" key wins, its case matters, and blanks or tabs around the colon are
    // skipped. The value must be a closed string of at most 16 characters: 17 are refused, not
    // cut, and an empty name is accepted.
    const ParseCase cases[] = {
            {R"({"onlineId":"SomePlayer"})", "SomePlayer"},
            {R"({"onlineId" : "Spaced"})", "Spaced"},
            {"{\"a\":1, \"onlineId\":\t\"Tabbed\", \"onlineId\":\"Second\"}", "Tabbed"},
            {R"({"onlineId":"Exactly16Letters"})", "Exactly16Letters"},
            {R"({"onlineId":"SeventeenLetters1"})", nullptr},
            {R"({"onlineId":""})", ""},
            {R"({"onlineId":"Open)", nullptr},
            {R"({"onlineId":12})", nullptr},
            {R"({"onlineId")", nullptr},
            {R"({"onlineid":"lower"})", nullptr},
            {R"({"other":1})", nullptr},
            {"", nullptr},
    };
    for (const ParseCase& c : cases) {
        NpId id;
        // The fill pattern makes it visible which bytes the parser wrote.
        std::memset(&id, 0xAA, sizeof id);
        const int32_t r = webapi_parse_np_id(c.json, &id);
        if (!c.name) {
            EXPECT_EQ(r, WEBAPI_ERR_INVALID_ARGUMENT) << c.json;
            // A refusal must leave the whole record as it was, so each byte still has to hold the
            // pattern.
            for (size_t i = 0; i < sizeof id; ++i)
                ASSERT_EQ(reinterpret_cast<uint8_t*>(&id)[i], 0xAA) << c.json;
            continue;
        }
        EXPECT_EQ(r, 0) << c.json;
        // The comparison covers the entire record, so on success the parser has to overwrite
        // everything after the name with zeros too; a single leftover 0xAA byte would fail it.
        NpId want{};
        std::memcpy(want.handle.data, c.name, std::strlen(c.name));
        EXPECT_EQ(std::memcmp(&id, &want, sizeof id), 0) << c.json;
    }
}

} // namespace
