/*
 * Keeps small fixed tables of trophy contexts, trophy handles, score title contexts, score
 * requests and boards, and answers each call from them at once. Table ids are the index plus 1,
 * and each call checks its ids before it touches an entry. For trophies, a context and a handle
 * are created, the context is registered, and only then are unlock queries answered. For scores, a
 * title context owns requests; an operation stores its outcome in the request, and
 * score_poll_async reads it. Boards stand apart from both and outlive the contexts that wrote to
 * them.
 */
#include "runtime/orvand_platform_services.h"

#include <algorithm>
#include <cstring>

#include "runtime/orvand_rt.h"

// Trophies and score boards answered locally. The trophy pack is encrypted and
// never read, so every context registers an empty trophy set and no unlock is
// ever claimed. Scores are kept on this machine for the running process only
// and never reported back: there is no ranking service and no other player.

namespace {

// Among entries in use, the pair of user and label is unique; trophy_create_context enforces this.
struct TrophyContext {
    int used;
    int user;
    uint32_t label;
    int registered;
};

TrophyContext g_trophy_ctx[kTrophyContexts];
// Handles carry no data, so a nonzero flag that marks the id as taken is enough.
int g_trophy_handle[kTrophyHandles];

struct ScoreTitleContext {
    int used;
    uint32_t service_label;
};

struct ScoreRequest {
    int used;
    // The id of the owning title context, not its index, so it compares directly with the id
    // passed to score_delete_title_ctx.
    int ctx;
    int32_t result;
};

struct ScoreBoard {
    int used;
    uint32_t board;
    int64_t value; // the best score recorded in this run
};

ScoreTitleContext g_score_ctx[kScoreTitleContexts];
ScoreRequest g_score_req[kScoreRequests];
// No call here releases a board: once a board number takes an entry, it keeps it until the process
// ends.
ScoreBoard g_score_board[kScoreBoards];

// The entry of an id in use (ids are the index + 1), or null.
template <typename T, int N>
T* entry_in_use(T (&table)[N], int32_t id) {
    // N is taken from the array itself, so the bound cannot drift from the table. For a table of
    // 4, id 4 gives index 3, while 0, 5 and negative ids give null before any indexing.
    if (id < 1 || id > N) return nullptr;
    T* e = &table[id - 1];
    return e->used ? e : nullptr;
}

TrophyContext* trophy_context(int32_t id) {
    return entry_in_use(g_trophy_ctx, id);
}

bool trophy_handle_valid(int32_t id) {
    return id >= 1 && id <= kTrophyHandles && g_trophy_handle[id - 1];
}

// The checks shared by the calls that name a context and a handle.
int32_t trophy_check_pair(int32_t context, int32_t handle) {
    // The context is tested first, so when both ids are bad the caller gets the context error. A 0
    // from here also guarantees that trophy_context(context) is not null, which the callers rely
    // on.
    if (!trophy_context(context)) return TROPHY_ERR_INVALID_CONTEXT;
    if (!trophy_handle_valid(handle)) return TROPHY_ERR_INVALID_HANDLE;
    return 0;
}

void keep_best(uint32_t board, int64_t score) {
    // The whole table is searched for the board before a free entry is taken. Otherwise one board
    // could end up with two entries and score_board_value would see only the first.
    for (ScoreBoard& b : g_score_board)
        if (b.used && b.board == board) {
            // A lower score does not replace a higher one: with 500 held, 300 leaves 500 and 700
            // raises it to 700.
            b.value = std::max(b.value, score);
            return;
        }
    for (ScoreBoard& b : g_score_board)
        if (!b.used) {
            b = {1, board, 0};
            b.value = std::max(b.value, score);
            return;
        }
    // All boards belong to others: the score is dropped and the call still succeeds.
}

void clear(void* array, uint64_t size) {
    // A null array is skipped whatever its size, since the ranking arrays are optional.
    if (array && size) std::memset(array, 0, size);
}

// The shared answer of both ranking calls: a successful result with no entries. The request id is
// checked before any write, so a bad id leaves the caller's buffers as they were.
int32_t empty_ranking(int32_t request, void* rank_array, uint64_t rank_size,
                      void* comment_array, uint64_t comment_size, void* info_array,
                      uint64_t info_size, uint64_t* last_sort_date, uint32_t* total_record) {
    ScoreRequest* r = entry_in_use(g_score_req, request);
    if (!r) return SCORE_ERR_INVALID_ID;
    // The size is used as the byte length of the whole array and is not multiplied by an element
    // count.
    clear(rank_array, rank_size);
    clear(comment_array, comment_size);
    clear(info_array, info_size);
    if (last_sort_date) *last_sort_date = 0;
    if (total_record) *total_record = 0;
    r->result = 0;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Trophies

__attribute__((sysv_abi)) int32_t trophy_create_context(int32_t* context, int32_t user,
                                                        uint32_t label, uint64_t options) {
    if (!context || options != 0) return TROPHY_ERR_INVALID_ARGUMENT;
    // The duplicate check covers all entries before one is claimed, since the matching context may
    // sit after the first free entry.
    for (const TrophyContext& c : g_trophy_ctx)
        if (c.used && c.user == user && c.label == label) return TROPHY_ERR_CONTEXT_ALREADY_EXISTS;
    for (int i = 0; i < kTrophyContexts; ++i) {
        TrophyContext& c = g_trophy_ctx[i];
        if (c.used) continue;
        c.used = 1;
        c.user = user;
        c.label = label;
        *context = i + 1;
        rt_logf("sceNpTrophyCreateContext(user %d, label %u) -> context %d (trophy pack is "
                "encrypted: it will be registered with an EMPTY trophy set)",
                user, label, i + 1);
        return 0;
    }
    return TROPHY_ERR_CONTEXT_EXCEEDS_MAX;
}

__attribute__((sysv_abi)) int32_t trophy_create_handle(int32_t* handle) {
    if (!handle) return TROPHY_ERR_INVALID_ARGUMENT;
    for (int i = 0; i < kTrophyHandles; ++i) {
        if (g_trophy_handle[i]) continue;
        g_trophy_handle[i] = 1;
        *handle = i + 1;
        return 0;
    }
    return TROPHY_ERR_HANDLE_EXCEEDS_MAX;
}

__attribute__((sysv_abi)) int32_t trophy_destroy_context(int32_t context) {
    TrophyContext* c = trophy_context(context);
    if (!c) return TROPHY_ERR_INVALID_CONTEXT;
    c->used = 0;
    // Creating a context does not set registered, so it has to be cleared here. Otherwise the next
    // context in this entry would count as registered from the start.
    c->registered = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t trophy_destroy_handle(int32_t handle) {
    if (!trophy_handle_valid(handle)) return TROPHY_ERR_INVALID_HANDLE;
    g_trophy_handle[handle - 1] = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t trophy_register_context(int32_t context, int32_t handle,
                                                          uint64_t options) {
    if (const int32_t bad = trophy_check_pair(context, handle)) return bad;
    if (options != 0) return TROPHY_ERR_INVALID_ARGUMENT;
    // Under this experiment the call fails before registered is set, so a new context stays
    // unregistered and later unlock calls answer TROPHY_ERR_NOT_REGISTERED.
    if (rt_experiment("trophy-strict")) {
        rt_logf("sceNpTrophyRegisterContext(context %d): experiment trophy-strict: reporting "
                "TITLE_CONF_NOT_INSTALLED",
                context);
        return TROPHY_ERR_TITLE_CONF_NOT_INSTALLED;
    }
    TrophyContext* c = trophy_context(context);
    // Registering twice is allowed and returns 0 both times; the test only keeps the long message
    // from being logged again.
    if (!c->registered)
        rt_logf("sceNpTrophyRegisterContext(context %d): LIMITED SUPPORT - "
                "sce_sys/trophy/trophy00.trp is encrypted and is not decrypted by this port; "
                "registering an EMPTY trophy set so the game can continue. No trophy can unlock "
                "and nothing is recorded",
                context);
    c->registered = 1;
    return 0;
}

__attribute__((sysv_abi)) int32_t trophy_unlock_state(int32_t context, int32_t handle,
                                                      void* flags, uint32_t* count) {
    if (const int32_t bad = trophy_check_pair(context, handle)) return bad;
    if (!flags || !count) return TROPHY_ERR_INVALID_ARGUMENT;
    if (!trophy_context(context)->registered) return TROPHY_ERR_NOT_REGISTERED;
    // Clears all 16 bytes, one bit for each of the 128 ids, which together with a count of 0
    // reports that no trophy is unlocked.
    std::memset(flags, 0, kTrophyFlagBytes);
    *count = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t trophy_unlock(int32_t context, int32_t handle, int32_t trophy,
                                                int32_t* platinum) {
    if (const int32_t bad = trophy_check_pair(context, handle)) return bad;
    // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused
    // just like 128.
    if (uint32_t(trophy) > kTrophyIdMax) return TROPHY_ERR_INVALID_TROPHY_ID;
    if (!platinum) return TROPHY_ERR_INVALID_ARGUMENT;
    if (!trophy_context(context)->registered) return TROPHY_ERR_NOT_REGISTERED;
    rt_logf("sceNpTrophyUnlockTrophy(context %d, trophy id %d): LIMITED SUPPORT - the registered "
            "trophy set is EMPTY (encrypted trophy pack not decrypted by this port), so the "
            "trophy cannot be unlocked and nothing is recorded; answering INVALID_TROPHY_ID",
            context, trophy);
    // An id within range on a registered context ends with the same code as one out of range,
    // because the set has no trophies. The platinum pointer must not be null, but nothing is
    // written through it.
    return TROPHY_ERR_INVALID_TROPHY_ID;
}

// ---------------------------------------------------------------------------
// Score boards

__attribute__((sysv_abi)) int32_t score_create_title_ctx(uint32_t service_label,
                                                         const NpId* own_np_id) {
    if (service_label == kScoreLabelInvalid) return SCORE_ERR_INVALID_ARGUMENT;
    if (!own_np_id) return SCORE_ERR_INSUFFICIENT_ARGUMENT;
    for (int i = 0; i < kScoreTitleContexts; ++i) {
        ScoreTitleContext& c = g_score_ctx[i];
        if (c.used) continue;
        // Labels may repeat: two contexts with the same service label get separate ids. The
        // player's id is used for the log line only and is not kept.
        c = {1, service_label};
        rt_logf("sceNpScoreCreateNpTitleCtx(service label %u, player '%.16s') -> title context "
                "%d (a local board: there is no ranking service and no other players)",
                service_label, own_np_id->handle.data, i + 1);
        return i + 1;
    }
    return SCORE_ERR_TOO_MANY_OBJECTS;
}

__attribute__((sysv_abi)) int32_t score_delete_title_ctx(int32_t title_ctx) {
    ScoreTitleContext* c = entry_in_use(g_score_ctx, title_ctx);
    if (!c) return SCORE_ERR_INVALID_ID;
    // The requests go before their context. If they stayed in use, a later title context given the
    // same id would appear to own them.
    for (ScoreRequest& r : g_score_req)
        if (r.used && r.ctx == title_ctx) {
            r.result = SCORE_ERR_ABORTED;
            r.used = 0;
        }
    c->used = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t score_create_request(int32_t title_ctx) {
    if (!entry_in_use(g_score_ctx, title_ctx)) return SCORE_ERR_INVALID_ID;
    for (int i = 0; i < kScoreRequests; ++i) {
        ScoreRequest& r = g_score_req[i];
        if (r.used) continue;
        // All fields are replaced, so an outcome left by an earlier request in this entry cannot
        // be polled from the new one.
        r = {1, title_ctx, 0};
        return i + 1;
    }
    return SCORE_ERR_TOO_MANY_OBJECTS;
}

__attribute__((sysv_abi)) int32_t score_delete_request(int32_t request) {
    ScoreRequest* r = entry_in_use(g_score_req, request);
    if (!r) return SCORE_ERR_INVALID_ID;
    r->used = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t score_abort_request(int32_t request) {
    ScoreRequest* r = entry_in_use(g_score_req, request);
    if (!r) return SCORE_ERR_INVALID_ID;
    // Aborting does not free the entry: the request can still be polled, which yields this code,
    // and must still be deleted.
    r->result = SCORE_ERR_ABORTED;
    return 0;
}

__attribute__((sysv_abi)) int32_t score_poll_async(int32_t request, int32_t* result) {
    if (!result) return SCORE_ERR_INVALID_ARGUMENT;
    const ScoreRequest* r = entry_in_use(g_score_req, request);
    if (!r) return SCORE_ERR_INVALID_ID;
    *result = r->result;
    np_trace("sceNpScorePollAsync(request %d) -> result %#x", request, unsigned(r->result));
    return 0;
}

__attribute__((sysv_abi)) int32_t score_record_score_async(int32_t request, uint32_t board,
                                                           int64_t score, const void* comment,
                                                           const void* game_info,
                                                           uint32_t* tmp_rank,
                                                           const void* compare_date,
                                                           const void* option) {
    (void)comment, (void)game_info, (void)compare_date, (void)option;
    ScoreRequest* r = entry_in_use(g_score_req, request);
    if (!r) return SCORE_ERR_INVALID_ID;
    // Stored at once, before any poll. The id was checked first, so a bad request leaves the
    // boards unchanged.
    keep_best(board, score);
    // With no other players the local score is reported as first, whatever its value. The pointer
    // is optional.
    if (tmp_rank) *tmp_rank = 1;
    r->result = 0;
    rt_logf("sceNpScoreRecordScoreAsync(board %u, score %lld): kept on this machine for this "
            "session only",
            board, static_cast<long long>(score));
    return 0;
}

__attribute__((sysv_abi)) int32_t score_get_ranking_by_range_async(
        int32_t request, uint32_t board, uint32_t start_rank, void* rank_array,
        uint64_t rank_size, void* comment_array, uint64_t comment_size, void* info_array,
        uint64_t info_size, uint64_t array_count, uint64_t* last_sort_date,
        uint32_t* total_record, const void* option) {
    (void)board, (void)start_rank, (void)array_count, (void)option;
    // Board, starting rank and count do not matter, as every ranking is empty; only the buffers
    // and the request are passed on.
    return empty_ranking(request, rank_array, rank_size, comment_array, comment_size, info_array,
                         info_size, last_sort_date, total_record);
}

__attribute__((sysv_abi)) int32_t score_get_ranking_by_np_id_async(
        int32_t request, uint32_t board, const void* np_id_array, uint64_t np_id_size,
        void* rank_array, uint64_t rank_size, void* comment_array, uint64_t comment_size,
        void* info_array, uint64_t info_size, uint64_t array_count, uint64_t* last_sort_date,
        uint32_t* total_record, const void* option) {
    (void)np_id_array, (void)np_id_size;
    // Forwards to the range call, which ignores the starting rank, so 0 is only a filler. The
    // requested player ids are never read, and null is accepted for them.
    return score_get_ranking_by_range_async(request, board, 0, rank_array, rank_size,
                                            comment_array, comment_size, info_array, info_size,
                                            array_count, last_sort_date, total_record, option);
}

// Looks for an entry in use, so a board that was never recorded, or whose score found no free
// entry, gives false.
bool score_board_value(uint32_t board, int64_t* value) {
    for (const ScoreBoard& b : g_score_board)
        if (b.used && b.board == board) {
            *value = b.value;
            return true;
        }
    return false;
}
