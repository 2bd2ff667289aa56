// Trophies and score boards answered locally. The tables live for the whole
// process, so every test frees what it takes; the score boards are never freed
// and only BoardsKeepTheBestScoreOfTheRun records scores.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_platform_services.h"

using namespace platform_test;
using runtime_test::count_of;

namespace {

// Exercises the local trophy and score calls through tables of single calls and through longer
// sequences, checking return codes, output memory and log lines. The Trophies and Score objects
// set up a known state in their constructors and empty the tables in their destructors, so each
// test can rely on ids starting at 1. Log text is captured around them, and the two long constants
// here are the tails of lines that must appear exactly once or not at all. Score boards are the
// exception to the cleanup and keep their values until the process ends.
constexpr char kRegisteredLine[] =
        "): LIMITED SUPPORT - sce_sys/trophy/trophy00.trp is encrypted and is not decrypted by "
        "this port; registering an EMPTY trophy set so the game can continue. No trophy can "
        "unlock and nothing is recorded\n";
// Follows the context and trophy id in the log line. It belongs to the refusal for an empty set;
// ids out of range get the same code without this line.
constexpr char kUnlockLine[] =
        "): LIMITED SUPPORT - the registered trophy set is EMPTY (encrypted trophy pack not "
        "decrypted by this port), so the trophy cannot be unlocked and nothing is recorded; "
        "answering INVALID_TROPHY_ID\n";

// A registered and an unregistered context (user 1, labels 0 and 1) and one handle.
struct Trophies {
    int32_t registered = 0, unregistered = 0, handle = 0;
    // With empty tables this yields contexts 1 and 2 and handle 1. Return values are dropped here,
    // so tests that depend on those ids assert them first. The registration comes last because it
    // needs both a context and a handle.
    Trophies() {
        trophy_create_context(&registered, 1, 0, 0);
        trophy_create_context(&unregistered, 1, 1, 0);
        trophy_create_handle(&handle);
        trophy_register_context(registered, handle, 0);
    }
    ~Trophies() {
        // Sweeps the whole id range rather than the three stored ids, because tests and table rows
        // create more objects. The errors for free ids are ignored.
        for (int32_t id = 1; id <= kTrophyContexts; ++id) trophy_destroy_context(id);
        for (int32_t id = 1; id <= kTrophyHandles; ++id) trophy_destroy_handle(id);
    }
};

// One call on a fresh Trophies object and the code it must return. The function pointer rules out
// captures, so rows use the object or the globals below.
struct TrophyCase {
    const char* what;
    int32_t (*call)(const Trophies& t);
    int32_t expected;
};

class TrophyChecks : public testing::TestWithParam<TrophyCase> {};

TEST_P(TrophyChecks, FirstFailingCheckDecides) {
    const Trophies t;
    // These also show that the tests before this one left the tables empty. The rows use fixed ids
    // such as kFreeContext, which mean nothing if the numbering starts elsewhere.
    ASSERT_EQ(t.registered, 1);
    ASSERT_EQ(t.unregistered, 2);
    ASSERT_EQ(t.handle, 1);
    EXPECT_EQ(GetParam().call(t), GetParam().expected) << GetParam().what;
}

// Shared output targets for the rows. The rows compare return codes only, so old contents do no
// harm.
int32_t g_out = 0;
uint32_t g_count = 0;
uint8_t g_flags[kTrophyFlagBytes];
// The constructor takes contexts 1 and 2, and the one row that adds a context gets 3, so 4 is
// inside the range but not in use.
constexpr int32_t kFreeContext = 4;
// The constructor takes handle 1 only, so the next id is valid but free.
constexpr int32_t kFreeHandle = 2;

// Rows with several bad arguments fix the order of the checks. For an unlock it is context,
// handle, trophy id, pointer, registration and last the empty set. The trophy id must be below 128
// as an unsigned number, so -1 becomes 4294967295 and is refused, while 127 passes and lets the
// null pointer decide. A registered set and trophy 0 end in the same TROPHY_ERR_INVALID_TROPHY_ID,
// this time because the set has no trophies. Registering twice is no error.
const TrophyCase kTrophyCases[] = {
        {"create context: null before options", [](const Trophies&) { return trophy_create_context(nullptr, 1, 0, 0); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"create context: null before a duplicate", [](const Trophies&) { return trophy_create_context(nullptr, 1, 0, 1); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"create context: options before a duplicate", [](const Trophies&) { return trophy_create_context(&g_out, 1, 0, 1); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"create context: same user and label", [](const Trophies&) { return trophy_create_context(&g_out, 1, 1, 0); }, TROPHY_ERR_CONTEXT_ALREADY_EXISTS},
        {"create context: other user", [](const Trophies&) { return trophy_create_context(&g_out, 2, 1, 0); }, 0},
        {"create handle: null", [](const Trophies&) { return trophy_create_handle(nullptr); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"destroy context: 0", [](const Trophies&) { return trophy_destroy_context(0); }, TROPHY_ERR_INVALID_CONTEXT},
        {"destroy context: 5", [](const Trophies&) { return trophy_destroy_context(5); }, TROPHY_ERR_INVALID_CONTEXT},
        {"destroy context: free", [](const Trophies&) { return trophy_destroy_context(kFreeContext); }, TROPHY_ERR_INVALID_CONTEXT},
        {"destroy handle: 0", [](const Trophies&) { return trophy_destroy_handle(0); }, TROPHY_ERR_INVALID_HANDLE},
        {"destroy handle: 5", [](const Trophies&) { return trophy_destroy_handle(5); }, TROPHY_ERR_INVALID_HANDLE},
        {"destroy handle: free", [](const Trophies&) { return trophy_destroy_handle(kFreeHandle); }, TROPHY_ERR_INVALID_HANDLE},
        {"register: context before handle", [](const Trophies&) { return trophy_register_context(kFreeContext, kFreeHandle, 1); }, TROPHY_ERR_INVALID_CONTEXT},
        {"register: handle before options", [](const Trophies& t) { return trophy_register_context(t.unregistered, kFreeHandle, 1); }, TROPHY_ERR_INVALID_HANDLE},
        {"register: options", [](const Trophies& t) { return trophy_register_context(t.unregistered, t.handle, 1); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"register: again", [](const Trophies& t) { return trophy_register_context(t.registered, t.handle, 0); }, 0},
        {"unlock state: context before handle", [](const Trophies&) { return trophy_unlock_state(0, 0, nullptr, nullptr); }, TROPHY_ERR_INVALID_CONTEXT},
        {"unlock state: handle before pointers", [](const Trophies& t) { return trophy_unlock_state(t.registered, 0, nullptr, nullptr); }, TROPHY_ERR_INVALID_HANDLE},
        {"unlock state: flags before registration", [](const Trophies& t) { return trophy_unlock_state(t.unregistered, t.handle, nullptr, &g_count); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"unlock state: count before registration", [](const Trophies& t) { return trophy_unlock_state(t.unregistered, t.handle, g_flags, nullptr); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"unlock state: not registered", [](const Trophies& t) { return trophy_unlock_state(t.unregistered, t.handle, g_flags, &g_count); }, TROPHY_ERR_NOT_REGISTERED},
        {"unlock state: registered", [](const Trophies& t) { return trophy_unlock_state(t.registered, t.handle, g_flags, &g_count); }, 0},
        {"unlock: context 0", [](const Trophies& t) { return trophy_unlock(0, t.handle, 1, &g_out); }, TROPHY_ERR_INVALID_CONTEXT},
        {"unlock: context 5", [](const Trophies& t) { return trophy_unlock(5, t.handle, 1, &g_out); }, TROPHY_ERR_INVALID_CONTEXT},
        {"unlock: handle before trophy id", [](const Trophies& t) { return trophy_unlock(t.registered, kFreeHandle, 500, &g_out); }, TROPHY_ERR_INVALID_HANDLE},
        {"unlock: trophy 128 before pointer and registration", [](const Trophies& t) { return trophy_unlock(t.unregistered, t.handle, 128, nullptr); }, TROPHY_ERR_INVALID_TROPHY_ID},
        {"unlock: trophy -1 compared unsigned", [](const Trophies& t) { return trophy_unlock(t.unregistered, t.handle, -1, nullptr); }, TROPHY_ERR_INVALID_TROPHY_ID},
        {"unlock: pointer before registration", [](const Trophies& t) { return trophy_unlock(t.unregistered, t.handle, 127, nullptr); }, TROPHY_ERR_INVALID_ARGUMENT},
        {"unlock: not registered", [](const Trophies& t) { return trophy_unlock(t.unregistered, t.handle, 0, &g_out); }, TROPHY_ERR_NOT_REGISTERED},
        {"unlock: registered set is empty", [](const Trophies& t) { return trophy_unlock(t.registered, t.handle, 0, &g_out); }, TROPHY_ERR_INVALID_TROPHY_ID},
        {"unlock: registered, null pointer", [](const Trophies& t) { return trophy_unlock(t.registered, t.handle, 0, nullptr); }, TROPHY_ERR_INVALID_ARGUMENT},
};

INSTANTIATE_TEST_SUITE_P(Cases, TrophyChecks, testing::ValuesIn(kTrophyCases));

TEST(Trophy, UnlockIsRefusedLoudlyAndNothingIsWritten) {
    LogCapture log("trophy_unlock");
    {
        const Trophies t;
        EXPECT_EQ(trophy_register_context(t.registered, t.handle, 0), 0); // no second line
        // An odd start value, so that any write to the output would show. It has to survive the
        // refused unlock as well as the two ids out of range.
        int32_t platinum = -7;
        EXPECT_EQ(trophy_unlock(t.registered, t.handle, 12, &platinum), TROPHY_ERR_INVALID_TROPHY_ID);
        EXPECT_EQ(platinum, -7);
        // Ids out of range are refused before the line.
        EXPECT_EQ(trophy_unlock(t.registered, t.handle, 128, &platinum), TROPHY_ERR_INVALID_TROPHY_ID);
        EXPECT_EQ(trophy_unlock(t.registered, t.handle, -1, &platinum), TROPHY_ERR_INVALID_TROPHY_ID);
        EXPECT_EQ(platinum, -7);

        // 16 flag bytes zeroed, count 0; the byte after them stays.
        uint8_t flags[kTrophyFlagBytes + 1];
        std::memset(flags, 0xAA, sizeof flags);
        uint32_t count = 99;
        EXPECT_EQ(trophy_unlock_state(t.registered, t.handle, flags, &count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(flags), kTrophyFlagBytes),
                  std::string(kTrophyFlagBytes, '\0'));
        // Still the fill value, so the clearing stopped after kTrophyFlagBytes.
        EXPECT_EQ(flags[kTrophyFlagBytes], 0xAA);
    }
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceNpTrophyCreateContext(user 1, label 1) -> context 2 (trophy "
                             "pack is encrypted: it will be registered with an EMPTY trophy "
                             "set)\n"),
              1u)
        << text;
    EXPECT_EQ(count_of(text, std::string("] sceNpTrophyRegisterContext(context 1") + kRegisteredLine), 1u)
        << text;
    // Counted without the context number as well: the repeated registration above must not add a
    // line.
    EXPECT_EQ(count_of(text, kRegisteredLine), 1u) << text;
    EXPECT_EQ(count_of(text, std::string("] sceNpTrophyUnlockTrophy(context 1, trophy id 12") + kUnlockLine), 1u)
        << text;
    // Three unlocks were refused, but only the one with trophy id 12 gets as far as this line.
    EXPECT_EQ(count_of(text, kUnlockLine), 1u) << text;
}

TEST(Trophy, ContextsAndHandlesAreLimitedAndReused) {
    const Trophies t; // contexts 1 and 2, handle 1
    int32_t id = 0;
    // User and label together identify a context, so user 2 may reuse labels 0 and 1. These two
    // fill the table of four.
    EXPECT_EQ(trophy_create_context(&id, 2, 0, 0), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(trophy_create_context(&id, 2, 1, 0), 0);
    EXPECT_EQ(id, 4);
    // Reset so that the failed creation can be seen to leave the output alone.
    id = -1;
    EXPECT_EQ(trophy_create_context(&id, 3, 0, 0), TROPHY_ERR_CONTEXT_EXCEEDS_MAX);
    EXPECT_EQ(id, -1);

    // A destroyed context comes back under its id, unregistered.
    EXPECT_EQ(trophy_destroy_context(t.registered), 0);
    // User 1 with label 0 would be a duplicate if destroying the context had not released the
    // pair.
    EXPECT_EQ(trophy_create_context(&id, 1, 0, 0), 0);
    EXPECT_EQ(id, t.registered);
    int32_t platinum = 0;
    // The old context 1 was registered. If that flag survived in the entry, this would answer
    // TROPHY_ERR_INVALID_TROPHY_ID.
    EXPECT_EQ(trophy_unlock(id, t.handle, 0, &platinum), TROPHY_ERR_NOT_REGISTERED);

    // Handle 1 is held by the fixture, so the loop fills the rest of the table.
    for (int32_t want = 2; want <= kTrophyHandles; ++want) {
        EXPECT_EQ(trophy_create_handle(&id), 0);
        EXPECT_EQ(id, want);
    }
    EXPECT_EQ(trophy_create_handle(&id), TROPHY_ERR_HANDLE_EXCEEDS_MAX);
    // Frees an entry in the middle of a full table, which leaves 3 as the only id that can come
    // back.
    EXPECT_EQ(trophy_destroy_handle(3), 0);
    EXPECT_EQ(trophy_create_handle(&id), 0);
    EXPECT_EQ(id, 3);
}

TEST(Trophy, StrictExperimentRefusesRegistration) {
    LogCapture log("trophy_strict");
    // Has to come before the Trophies object, whose constructor already registers context 1.
    rt_set_experiments("trophy-strict");
    {
        const Trophies t; // its registration is refused too
        EXPECT_EQ(trophy_register_context(t.unregistered, t.handle, 0),
                  TROPHY_ERR_TITLE_CONF_NOT_INSTALLED);
        int32_t platinum = 0;
        EXPECT_EQ(trophy_unlock(t.registered, t.handle, 0, &platinum), TROPHY_ERR_NOT_REGISTERED);
        EXPECT_EQ(trophy_unlock(t.unregistered, t.handle, 0, &platinum), TROPHY_ERR_NOT_REGISTERED);
        uint32_t count = 0;
        EXPECT_EQ(trophy_unlock_state(t.unregistered, t.handle, g_flags, &count),
                  TROPHY_ERR_NOT_REGISTERED);
        // The checks before the experiment still decide.
        EXPECT_EQ(trophy_register_context(t.unregistered, t.handle, 1), TROPHY_ERR_INVALID_ARGUMENT);
    }
    // The experiment list outlives the test, and later Trophies objects need their registration to
    // succeed.
    rt_set_experiments("");
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceNpTrophyRegisterContext(context 2): experiment trophy-strict: "
                             "reporting TITLE_CONF_NOT_INSTALLED\n"),
              1u)
        << text;
    // One line from the constructor for context 1 and one from the explicit call for context 2.
    EXPECT_EQ(count_of(text, ": experiment trophy-strict: reporting TITLE_CONF_NOT_INSTALLED\n"),
              2u)
        << text;
    // The refusal replaces the usual registration and its message.
    EXPECT_EQ(count_of(text, kRegisteredLine), 0u) << text;
}

// ---------------------------------------------------------------------------
// Score boards

// One title context (label 7) with one request.
struct Score {
    NpId np_id{};
    int32_t ctx = 0, request = 0;
    // The request is created under the title context, so the context must exist first. Both get id
    // 1 when the tables are empty.
    Score() {
        std::memcpy(np_id.handle.data, "Player", 6);
        ctx = score_create_title_ctx(7, &np_id);
        request = score_create_request(ctx);
    }
    // Deletes by id range, which also catches what a test or table row has added. Recorded scores
    // are not touched by this.
    ~Score() {
        for (int32_t id = 1; id <= kScoreRequests; ++id) score_delete_request(id);
        for (int32_t id = 1; id <= kScoreTitleContexts; ++id) score_delete_title_ctx(id);
    }
};

struct ScoreCase {
    const char* what;
    // Takes the fresh Score object, so a row can use its valid ids next to the fixed invalid ones.
    int32_t (*call)(const Score& s);
    int32_t expected;
};

class ScoreChecks : public testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreChecks, FirstFailingCheckDecides) {
    const Score s;
    // Fails early if an earlier test left entries behind, since rows that expect id 2 for a second
    // object depend on this start.
    ASSERT_EQ(s.ctx, 1);
    ASSERT_EQ(s.request, 1);
    EXPECT_EQ(GetParam().call(s), GetParam().expected) << GetParam().what;
}

int32_t g_result = 0;
// The last id of the table. The constructor holds request 1 and a row adds at most request 2, so
// it is in range but free.
constexpr int32_t kFreeRequest = kScoreRequests;

// The label is checked before the NP id, and the two have different error codes: a bad label gives
// SCORE_ERR_INVALID_ARGUMENT, a null NP id SCORE_ERR_INSUFFICIENT_ARGUMENT. Unlike trophy
// contexts, a second title context with the same label and player is accepted and gets id 2.
// Polling looks at the pointer before the id. The ranking rows pass null arrays, once with a size
// of 64, and still succeed with a live request.
const ScoreCase kScoreCases[] = {
        {"title ctx: label before NP id", [](const Score&) { return score_create_title_ctx(kScoreLabelInvalid, nullptr); }, SCORE_ERR_INVALID_ARGUMENT},
        {"title ctx: null NP id", [](const Score&) { return score_create_title_ctx(0, nullptr); }, SCORE_ERR_INSUFFICIENT_ARGUMENT},
        {"title ctx: second", [](const Score& s) { return score_create_title_ctx(7, &s.np_id); }, 2},
        {"delete title ctx: 0", [](const Score&) { return score_delete_title_ctx(0); }, SCORE_ERR_INVALID_ID},
        {"delete title ctx: 5", [](const Score&) { return score_delete_title_ctx(5); }, SCORE_ERR_INVALID_ID},
        {"delete title ctx: free", [](const Score&) { return score_delete_title_ctx(kScoreTitleContexts); }, SCORE_ERR_INVALID_ID},
        {"create request: free title ctx", [](const Score&) { return score_create_request(2); }, SCORE_ERR_INVALID_ID},
        {"create request: second", [](const Score& s) { return score_create_request(s.ctx); }, 2},
        {"delete request: 0", [](const Score&) { return score_delete_request(0); }, SCORE_ERR_INVALID_ID},
        {"delete request: 9", [](const Score&) { return score_delete_request(9); }, SCORE_ERR_INVALID_ID},
        {"delete request: free", [](const Score&) { return score_delete_request(kFreeRequest); }, SCORE_ERR_INVALID_ID},
        {"abort: free", [](const Score&) { return score_abort_request(kFreeRequest); }, SCORE_ERR_INVALID_ID},
        {"abort", [](const Score& s) { return score_abort_request(s.request); }, 0},
        {"poll: pointer before id", [](const Score&) { return score_poll_async(kFreeRequest, nullptr); }, SCORE_ERR_INVALID_ARGUMENT},
        {"poll: free", [](const Score&) { return score_poll_async(kFreeRequest, &g_result); }, SCORE_ERR_INVALID_ID},
        {"poll", [](const Score& s) { return score_poll_async(s.request, &g_result); }, 0},
        {"record: free", [](const Score&) { return score_record_score_async(kFreeRequest, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }, SCORE_ERR_INVALID_ID},
        {"by range: free", [](const Score&) { return score_get_ranking_by_range_async(kFreeRequest, 1, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, SCORE_ERR_INVALID_ID},
        {"by range", [](const Score& s) { return score_get_ranking_by_range_async(s.request, 1, 1, nullptr, 64, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, 0},
        {"by NP id: free", [](const Score&) { return score_get_ranking_by_np_id_async(kFreeRequest, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, SCORE_ERR_INVALID_ID},
        {"by NP id", [](const Score& s) { return score_get_ranking_by_np_id_async(s.request, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScoreChecks, testing::ValuesIn(kScoreCases));

TEST(Score, TitleContextsAndRequestsAreLimited) {
    LogCapture log("score_limits");
    const Score s;
    NpId long_name{};
    // Fills all 16 name bytes, so no zero ends the name inside the array. The log line must stop
    // there by length and leave out the 'X' that follows.
    std::memcpy(long_name.handle.data, "SixteenCharsLong", 16);
    long_name.handle.term = 'X'; // not part of the name
    for (int32_t want = 2; want <= kScoreTitleContexts; ++want)
        EXPECT_EQ(score_create_title_ctx(uint32_t(want), &long_name), want);
    EXPECT_EQ(score_create_title_ctx(9, &s.np_id), SCORE_ERR_TOO_MANY_OBJECTS);
    // Odd requests go to context 1 and even ones to context 2, while the ids keep counting up: the
    // limit covers all contexts together.
    for (int32_t want = 2; want <= kScoreRequests; ++want)
        EXPECT_EQ(score_create_request(want % 2 ? s.ctx : 2), want);
    EXPECT_EQ(score_create_request(s.ctx), SCORE_ERR_TOO_MANY_OBJECTS);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceNpScoreCreateNpTitleCtx(service label 7, player 'Player') -> "
                             "title context 1 (a local board: there is no ranking service and "
                             "no other players)\n"),
              1u)
        << text;
    // The loop uses the wanted id as the label, so context 4 was created with label 4.
    EXPECT_EQ(count_of(text, "(service label 4, player 'SixteenCharsLong') -> title context 4 ("),
              1u)
        << text;
}

TEST(Score, DeletedTitleContextAbortsAndFreesItsRequests) {
    const Score s;
    NpId id{};
    // Now context 1 owns requests 1 and 2, and context 2 owns request 3.
    const int32_t other = score_create_title_ctx(3, &id);
    const int32_t second = score_create_request(s.ctx);
    const int32_t kept = score_create_request(other);
    ASSERT_EQ(kept, 3);
    EXPECT_EQ(score_delete_title_ctx(s.ctx), 0);
    // Starts at 1, a value the successful poll below replaces with 0. The two failed polls must
    // leave it as it is.
    int32_t result = 1;
    EXPECT_EQ(score_poll_async(s.request, &result), SCORE_ERR_INVALID_ID);
    EXPECT_EQ(score_poll_async(second, &result), SCORE_ERR_INVALID_ID);
    EXPECT_EQ(result, 1);
    // Request 3 hangs on the other context and outlives the deletion.
    EXPECT_EQ(score_poll_async(kept, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(score_create_request(s.ctx), SCORE_ERR_INVALID_ID);
    // The freed entries are taken again, lowest first, with a clean result.
    EXPECT_EQ(score_create_request(other), 1);
    EXPECT_EQ(score_poll_async(1, &result), 0);
    EXPECT_EQ(result, 0);
}

TEST(Score, PollReportsAnAbortWithItsTraceLine) {
    LogCapture log("score_poll");
    // The poll lines counted at the end are written only with the trace on.
    rt_np_configure(1);
    {
        const Score s;
        EXPECT_EQ(score_abort_request(s.request), 0);
        int32_t result = 0;
        // The poll succeeds, and the abort arrives through the result. The trace prints the same
        // code in hex as 0x80550705.
        EXPECT_EQ(score_poll_async(s.request, &result), 0);
        EXPECT_EQ(result, SCORE_ERR_ABORTED);
        // A ranking answer finishes the request again.
        EXPECT_EQ(score_get_ranking_by_range_async(s.request, 1, 1, nullptr, 0, nullptr, 0,
                                                   nullptr, 0, 0, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(score_poll_async(s.request, &result), 0);
        EXPECT_EQ(result, 0);
    }
    rt_np_configure(0);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] np: sceNpScorePollAsync(request 1) -> result 0x80550705\n"), 1u)
        << text;
    EXPECT_EQ(count_of(text, "] np: sceNpScorePollAsync(request 1) -> result 0\n"), 1u) << text;
}

// The arrays of one ranking query, each followed by a guard byte.
struct RankingArrays {
    // The sizes are those the queries pass, 64, 24 and 40, plus the guard byte that cleared()
    // looks at.
    uint8_t rank[64 + 1], comment[24 + 1], info[40 + 1];
    // All bits set, so that a written zero can be told from an untouched value.
    uint64_t last_sort = ~0ull;
    uint32_t total = ~0u;
    RankingArrays() {
        std::memset(rank, 0xAA, sizeof rank);
        std::memset(comment, 0xAA, sizeof comment);
        std::memset(info, 0xAA, sizeof info);
    }
};

// True if the first size bytes are zero and the next one still holds the fill value. The array
// must therefore have at least size + 1 bytes.
bool cleared(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return bytes[size] == 0xAA;
}

TEST(Score, RankingsAreEmptyAndClearOnlyTheGivenSizes) {
    const Score s;
    // Both queries are held to the same results; only the way of choosing the players differs.
    for (bool by_np_id : {false, true}) {
        RankingArrays a;
        const int32_t r =
                by_np_id ? score_get_ranking_by_np_id_async(
                                   s.request, 1, &s.np_id, sizeof s.np_id, a.rank, 64, a.comment,
                                   24, a.info, 40, 1, &a.last_sort, &a.total, nullptr)
                         : score_get_ranking_by_range_async(s.request, 1, 1, a.rank, 64,
                                                            a.comment, 24, a.info, 40, 1,
                                                            &a.last_sort, &a.total, nullptr);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(cleared(a.rank, 64)) << by_np_id;
        EXPECT_TRUE(cleared(a.comment, 24)) << by_np_id;
        EXPECT_TRUE(cleared(a.info, 40)) << by_np_id;
        EXPECT_EQ(a.last_sort, 0u);
        EXPECT_EQ(a.total, 0u);

        // A zero size leaves its array alone; null pointers are skipped.
        RankingArrays b;
        // The info array is null but has a size of 40, while rank has a pointer and size 0.
        // Neither may be written, and the comment array between them must still be cleared.
        EXPECT_EQ(score_get_ranking_by_range_async(s.request, 1, 1, b.rank, 0, b.comment, 24,
                                                   nullptr, 40, 1, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(b.rank[0], 0xAA);
        EXPECT_TRUE(cleared(b.comment, 24));
        EXPECT_EQ(b.last_sort, ~0ull);
        EXPECT_EQ(b.total, ~0u);
    }
}

// Boards are shared by every context and never freed: this is the only test
// that records scores.
TEST(Score, BoardsKeepTheBestScoreOfTheRun) {
    LogCapture log("score_boards");
    const Score s;
    struct Record {
        uint32_t board;
        int64_t score;
        // Not always the best score passed in: a board starts at 0, so negative scores leave it
        // there.
        int64_t kept; // the board's value afterwards
    };
    // The order matters, because each row is checked against what the rows before it left. Board 1
    // goes 500, stays at 500 for the 300, then rises to 501. Board 2 ignores -5 and -1 and takes
    // 9. The extreme values show a plain signed comparison: INT64_MIN leaves 0, INT64_MAX is kept.
    // Boards 1 to 8 use up all the places.
    const Record records[] = {
            {1, 500, 500}, {1, 300, 500}, {1, 501, 501}, {2, -5, 0}, {2, -1, 0}, {2, 9, 9},
            {3, INT64_MIN, 0}, {4, INT64_MAX, INT64_MAX}, {5, 0, 0}, {6, 6, 6}, {7, 7, 7},
            {8, 8, 8},
    };
    for (const Record& r : records) {
        uint32_t rank = 0;
        EXPECT_EQ(score_record_score_async(s.request, r.board, r.score, "comment", nullptr,
                                           &rank, nullptr, nullptr),
                  0);
        // The rank is 1 for each record, even for the 300 that doesn't beat the stored 500.
        EXPECT_EQ(rank, 1u);
        int64_t value = -99;
        EXPECT_TRUE(score_board_value(r.board, &value)) << r.board;
        EXPECT_EQ(value, r.kept) << r.board << " " << r.score;
    }
    // All 8 boards are taken: a ninth board is dropped, the call still succeeds.
    EXPECT_EQ(score_abort_request(s.request), 0);
    EXPECT_EQ(score_record_score_async(s.request, 9, 900, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              0);
    int64_t value = -99;
    // An unknown board gives false and leaves the output alone, so the -99 has to stay.
    EXPECT_FALSE(score_board_value(9, &value));
    EXPECT_EQ(value, -99);
    int32_t result = 1;
    EXPECT_EQ(score_poll_async(s.request, &result), 0);
    EXPECT_EQ(result, 0);
    // Stored boards still take better scores.
    EXPECT_EQ(score_record_score_async(s.request, 8, 80, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              0);
    EXPECT_TRUE(score_board_value(8, &value));
    EXPECT_EQ(value, 80);

    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceNpScoreRecordScoreAsync(board 2, score -5): kept on this "
                             "machine for this session only\n"),
              1u)
        << text;
    // The smallest 64-bit value has to be printed with all its digits and its sign.
    EXPECT_EQ(count_of(text, "] sceNpScoreRecordScoreAsync(board 3, score -9223372036854775808): "),
              1u)
        << text;
    // The line is expected for the dropped board too, so it can't be taken as proof that a score
    // was stored.
    EXPECT_EQ(count_of(text, "] sceNpScoreRecordScoreAsync(board 9, score 900): "), 1u) << text;
}

} // namespace
