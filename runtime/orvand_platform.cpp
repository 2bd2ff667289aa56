/*
 * Holds two start-up settings, a comma-separated list of experiment names and a switch for the NP
 * trace, and the table that binds the platform's exported names to the host functions answering
 * them. rt_set_experiments and rt_np_configure write the settings, rt_experiment and np_trace read
 * them without a lock, so the setters have to run before other threads use the readers. Trace
 * lines go through rt_logf and stop at a fixed limit, which is counted here. The table is constant
 * data and shares no state with the settings.
 */
#include "runtime/orvand_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/orvand_platform_matching.h"
#include "runtime/orvand_platform_services.h"
#include "runtime/orvand_rt.h"

// The experiments, the NP trace and the host table of the platform services.

namespace {

// Set once at start-up, read afterwards without a lock.
char g_experiments[kExperimentsMax + 1];
// Zero at load, so np_trace stays silent until rt_np_configure turns it on.
int g_np_trace = 0;
// Plain counter: concurrent callers may write a line or two past the limit.
uint64_t g_np_trace_lines = 0;

} // namespace

// Copies the list, so the caller's string need not outlive the call. A name that straddles the
// 255-byte limit is stored as its shorter head and no longer matches under its full name.
void rt_set_experiments(const char* list) {
    // The list is passed as an argument of "%s" and not as the format, so a percent sign in it
    // stays plain text.
    std::snprintf(g_experiments, sizeof g_experiments, "%s", list ? list : "");
    // An empty list logs nothing, so a run with the default behavior carries no such line.
    if (g_experiments[0])
        rt_logf("EXPERIMENTS ENABLED: %s (diagnosis only: platform answers differ from the "
                "default behavior)",
                g_experiments);
}

// Scans the stored list anew on each call and compares the length before the bytes, so a prefix
// does not match: with the list "ab,abc" the name "abc" passes over the 2-byte item and matches
// the 3-byte one. Spaces are not trimmed and count as part of an item. The name must not be null,
// as strlen reads it at once.
int rt_experiment(const char* name) {
    const size_t n = std::strlen(name);
    // An empty list ends the loop before its first pass, so the answer is 0 for every name. A
    // trailing comma ends it the same way, because item then points at the terminator.
    for (const char* item = g_experiments; *item;) {
        const char* comma = std::strchr(item, ',');
        // The last item has no comma behind it and runs up to the terminator.
        const size_t len = comma ? size_t(comma - item) : std::strlen(item);
        if (len == n && std::memcmp(item, name, n) == 0) return 1;
        if (!comma) break;
        item = comma + 1;
    }
    return 0;
}

// Both values are plain variables written without a lock, which suits a call made before other
// threads trace. Resetting the count gives the trace its full allowance again.
void rt_np_configure(int trace) {
    g_np_trace = trace;
    g_np_trace_lines = 0;
}

// Formats into a buffer on the stack and hands the finished text to rt_logf, so a message longer
// than 399 characters is cut. Calls dropped by the first test do not count towards the limit.
void np_trace(const char* format, ...) {
    // Tested before any formatting, so a disabled or exhausted trace costs little more than the
    // evaluation of the caller's arguments.
    if (!g_np_trace || g_np_trace_lines >= uint64_t(kNpTraceLimit)) return;
    char line[kNpTraceLine];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The text goes in as an argument: names supplied by the game may contain percent signs, which
    // must not be read as a format a second time.
    rt_logf("np: %s", line);
    if (++g_np_trace_lines == uint64_t(kNpTraceLimit))
        rt_logf("np: trace limit of %d lines reached; further calls are not logged",
                kNpTraceLimit);
}

// ---------------------------------------------------------------------------
// Host table: one block per area, in the areas' order.

#define ROW(name, lib, fn) {name, lib, reinterpret_cast<void*>(&fn), 0}

// A row holds the exported name, the library that exports it, the function's address and a zero.
// ROW casts the address to void*, so a wrong signature is not noticed here: the function must take
// the guest's arguments in the System V convention. The library belongs to the single name and not
// to the area, as sceNpCmpNpId shows with libSceNpCommon among the manager's rows. Two names may
// share a function, as UpdateStatus and GetStatus of the error dialog do.
const HostSymbol platform_symbols[] = {
    // NP manager
    ROW("sceNpSetNpTitleId", "libSceNpManager", np_set_title_id),
    ROW("sceNpSetContentRestriction", "libSceNpManager", np_set_restriction),
    ROW("sceNpRegisterStateCallback", "libSceNpManager", np_register_state_cb),
    ROW("sceNpCreateRequest", "libSceNpManager", np_create_request),
    ROW("sceNpCreateAsyncRequest", "libSceNpManager", np_create_async_request),
    ROW("sceNpDeleteRequest", "libSceNpManager", np_delete_request),
    ROW("sceNpAbortRequest", "libSceNpManager", np_abort_request),
    ROW("sceNpPollAsync", "libSceNpManager", np_poll_async),
    ROW("sceNpCheckNpAvailability", "libSceNpManager", np_check_availability),
    ROW("sceNpCheckNpAvailabilityA", "libSceNpManager", np_check_availability_a),
    ROW("sceNpGetAccountCountry", "libSceNpManager", np_get_account_country),
    ROW("sceNpGetAccountLanguage", "libSceNpManager", np_get_account_language),
    ROW("sceNpCmpNpId", "libSceNpCommon", np_cmp_np_id),
    ROW("sceNpUnregisterStateCallback", "libSceNpManager", np_unregister_state_cb),
    ROW("sceNpCheckCallback", "libSceNpManager", np_check_callback),
    ROW("sceNpGetState", "libSceNpManager", np_get_state),
    ROW("sceNpGetNpId", "libSceNpManager", np_get_np_id),
    ROW("sceNpGetOnlineId", "libSceNpManager", np_get_online_id),
    // Trophies
    ROW("sceNpTrophyCreateContext", "libSceNpTrophy", trophy_create_context),
    ROW("sceNpTrophyCreateHandle", "libSceNpTrophy", trophy_create_handle),
    ROW("sceNpTrophyDestroyContext", "libSceNpTrophy", trophy_destroy_context),
    ROW("sceNpTrophyDestroyHandle", "libSceNpTrophy", trophy_destroy_handle),
    ROW("sceNpTrophyRegisterContext", "libSceNpTrophy", trophy_register_context),
    ROW("sceNpTrophyGetTrophyUnlockState", "libSceNpTrophy", trophy_unlock_state),
    ROW("sceNpTrophyUnlockTrophy", "libSceNpTrophy", trophy_unlock),
    // Score boards
    ROW("sceNpScoreCreateNpTitleCtx", "libSceNpScore", score_create_title_ctx),
    ROW("sceNpScoreDeleteNpTitleCtx", "libSceNpScore", score_delete_title_ctx),
    ROW("sceNpScoreCreateRequest", "libSceNpScore", score_create_request),
    ROW("sceNpScoreDeleteRequest", "libSceNpScore", score_delete_request),
    ROW("sceNpScoreAbortRequest", "libSceNpScore", score_abort_request),
    ROW("sceNpScorePollAsync", "libSceNpScore", score_poll_async),
    ROW("sceNpScoreRecordScoreAsync", "libSceNpScore", score_record_score_async),
    ROW("sceNpScoreGetRankingByRangeAsync", "libSceNpScore", score_get_ranking_by_range_async),
    ROW("sceNpScoreGetRankingByNpIdAsync", "libSceNpScore", score_get_ranking_by_np_id_async),
    // WebAPI
    ROW("sceNpWebApiInitialize", "libSceNpWebApi", webapi_initialize),
    ROW("sceNpWebApiTerminate", "libSceNpWebApi", webapi_terminate),
    ROW("sceNpWebApiCreateContext", "libSceNpWebApi", webapi_create_context),
    ROW("sceNpWebApiDeleteContext", "libSceNpWebApi", webapi_delete_context),
    ROW("sceNpWebApiCreateRequest", "libSceNpWebApi", webapi_create_request),
    ROW("sceNpWebApiSendRequest", "libSceNpWebApi", webapi_send_request),
    ROW("sceNpWebApiReadData", "libSceNpWebApi", webapi_read_data),
    ROW("sceNpWebApiAbortRequest", "libSceNpWebApi", webapi_abort_request),
    ROW("sceNpWebApiDeleteRequest", "libSceNpWebApi", webapi_delete_request),
    ROW("sceNpWebApiGetErrorCode", "libSceNpWebApi", webapi_get_error_code),
    ROW("sceNpWebApiGetHttpStatusCode", "libSceNpWebApi", webapi_get_http_status),
    ROW("sceNpWebApiUtilityParseNpId", "libSceNpWebApi", webapi_parse_np_id),
    // System dialogs, SSL, HTTP, Share Play and screenshots
    ROW("sceScreenShotEnable", "libSceScreenShot", ss_enable),
    ROW("sceScreenShotDisable", "libSceScreenShot", ss_disable),
    ROW("sceScreenShotSetOverlayImage", "libSceScreenShot", ss_overlay),
    ROW("sceSharePlayInitialize", "libSceSharePlay", sp_initialize),
    ROW("sceSharePlayTerminate", "libSceSharePlay", sp_terminate),
    ROW("sceSharePlaySetProhibition", "libSceSharePlay", sp_set_prohibition),
    ROW("sceSharePlayGetCurrentConnectionInfo", "libSceSharePlay", sp_connection_info),
    ROW("sceCommonDialogInitialize", "libSceCommonDialog", cd_init),
    ROW("sceSaveDataDialogProgressBarSetValue", "libSceSaveDataDialog", save_progress_set),
    ROW("sceMsgDialogInitialize", "libSceMsgDialog", msg_init),
    ROW("sceMsgDialogTerminate", "libSceMsgDialog", msg_term),
    ROW("sceMsgDialogUpdateStatus", "libSceMsgDialog", msg_status),
    ROW("sceErrorDialogInitialize", "libSceErrorDialog", err_init),
    ROW("sceErrorDialogTerminate", "libSceErrorDialog", err_term),
    ROW("sceErrorDialogUpdateStatus", "libSceErrorDialog", err_status),
    ROW("sceErrorDialogGetStatus", "libSceErrorDialog", err_status),
    ROW("sceErrorDialogOpen", "libSceErrorDialog", err_open),
    ROW("sceErrorDialogClose", "libSceErrorDialog", err_close),
    ROW("sceSaveDataDialogInitialize", "libSceSaveDataDialog", save_init),
    ROW("sceSaveDataDialogTerminate", "libSceSaveDataDialog", save_term),
    ROW("sceSaveDataDialogUpdateStatus", "libSceSaveDataDialog", save_status),
    ROW("sceSaveDataDialogGetStatus", "libSceSaveDataDialog", save_status),
    ROW("sceSaveDataDialogIsReadyToDisplay", "libSceSaveDataDialog", save_ready),
    ROW("sceImeDialogInit", "libSceImeDialog", ime_init),
    ROW("sceImeDialogGetStatus", "libSceImeDialog", ime_status),
    ROW("sceImeDialogTerm", "libSceImeDialog", ime_term),
    ROW("sceInvitationDialogInitialize", "libSceInvitationDialog", invite_init),
    ROW("sceInvitationDialogTerminate", "libSceInvitationDialog", invite_term),
    ROW("sceInvitationDialogUpdateStatus", "libSceInvitationDialog", invite_status),
    ROW("sceNpProfileDialogInitialize", "libSceNpProfileDialog", profile_init),
    ROW("sceNpProfileDialogTerminate", "libSceNpProfileDialog", profile_term),
    ROW("sceNpProfileDialogUpdateStatus", "libSceNpProfileDialog", profile_status),
    ROW("sceSslInit", "libSceSsl", ssl_init),
    ROW("sceSslTerm", "libSceSsl", ssl_term),
    ROW("sceHttpInit", "libSceHttp", http_init),
    ROW("sceHttpTerm", "libSceHttp", http_term),
    // Matching and signaling
    ROW("sceNpMatching2Initialize", "libSceNpMatching2", m2_initialize),
    ROW("sceNpMatching2Terminate", "libSceNpMatching2", m2_terminate),
    ROW("sceNpMatching2CreateContext", "libSceNpMatching2", m2_create_context),
    ROW("sceNpMatching2DestroyContext", "libSceNpMatching2", m2_destroy_context),
    ROW("sceNpMatching2RegisterContextCallback", "libSceNpMatching2", m2_register_context_callback),
    ROW("sceNpMatching2RegisterRoomEventCallback", "libSceNpMatching2",
        m2_register_room_event_callback),
    ROW("sceNpMatching2ContextStart", "libSceNpMatching2", m2_context_start),
    ROW("sceNpMatching2ContextStop", "libSceNpMatching2", m2_context_stop),
    ROW("sceNpMatching2AbortContextStart", "libSceNpMatching2", m2_abort_context_start),
    ROW("sceNpMatching2GetServerId", "libSceNpMatching2", m2_get_server_id),
    ROW("sceNpMatching2GetWorldInfoList", "libSceNpMatching2", m2_get_world_info_list),
    ROW("sceNpMatching2CreateJoinRoom", "libSceNpMatching2", m2_create_join_room),
    ROW("sceNpMatching2LeaveRoom", "libSceNpMatching2", m2_leave_room),
    ROW("sceNpMatching2SetRoomDataExternal", "libSceNpMatching2", m2_set_room_data_external),
    ROW("sceNpMatching2SearchRoom", "libSceNpMatching2", m2_search_room),
    ROW("sceNpMatching2SignalingGetPingInfo", "libSceNpMatching2", m2_signaling_get_ping_info),
    ROW("sceNpSignalingInitialize", "libSceNpSignaling", sig_initialize),
    ROW("sceNpSignalingTerminate", "libSceNpSignaling", sig_terminate),
    ROW("sceNpSignalingCreateContext", "libSceNpSignaling", sig_create_context),
    ROW("sceNpSignalingDeleteContext", "libSceNpSignaling", sig_delete_context),
};
// Taken from the array itself, so it follows when rows are added or removed.
const size_t platform_symbols_count = std::size(platform_symbols);

#undef ROW
