// System dialogs, SSL, HTTP, Share Play and screenshots, and the rows of the
// platform services in the host table. The states and counters live for the
// whole process: each test leaves the dialogs terminated, and only
// ProgressBarLogsThreeLines and SslAndHttpCountIndependently use the counters.

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "runtime/orvand_audit.h"
#include "runtime/orvand_platform_services.h"
#include "runtime/orvand_rt.h"

using namespace platform_test;
using runtime_test::count_of;

namespace {

// The rows run in order on one process-wide state, so the state expected after a row is also the
// starting point of the next. Inserting, removing or moving a row can change what later rows
// should return. The table starts from DLG_NONE and its last row returns there, which the other
// dialog test relies on when it reads err_status.
TEST(ErrorDialog, StateMachineRowByRow) {
    LogCapture log("error_dialog");
    // The cast is needed because 0x80020003 does not fit a positive int32_t, and brace
    // initialisation rejects the narrowing. The value is negative as stored, yet the log must show
    // the same eight hex digits again.
    const ErrorDialogParam param{sizeof(ErrorDialogParam), int32_t(0x80020003), 1, 0};
    // The second parameter block covers the other formatting cases: 0x12 must be padded to
    // 0x00000012, and the user must print as signed -2.
    const ErrorDialogParam other{sizeof(ErrorDialogParam), 0x12, -2, 0};
    struct Step {
        // Both checks in the loop share one source line for all rows, so this label is what tells
        // a failing row apart.
        const char* what;
        // The lambdas capture nothing, which is what lets them convert to a plain function
        // pointer. The two parameter blocks are locals of the test and therefore come in as
        // arguments. The wrapper also gives calls with and without a parameter the same shape.
        int32_t (*call)(const ErrorDialogParam* p, const ErrorDialogParam* o);
        int32_t result;
        int32_t state; // afterwards
    };
    // The rows pin the order of checks in open: state comes before the argument, so a null pointer
    // gives CD_INVALID_STATE before init and CD_ARG_NULL once initialised. A successful open goes
    // straight to DLG_FINISHED, hence close answers CD_NOT_RUNNING in each of the three states
    // seen here. Open is accepted again from finished, while init is refused until a terminate.
    const Step steps[] = {
            {"open before init", [](const ErrorDialogParam* p, const ErrorDialogParam*) { return err_open(p); }, CD_INVALID_STATE, DLG_NONE},
            {"open null before init: state first", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_open(nullptr); }, CD_INVALID_STATE, DLG_NONE},
            {"close before init", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_close(); }, CD_NOT_RUNNING, DLG_NONE},
            {"terminate before init", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_term(); }, CD_NOT_INITIALIZED, DLG_NONE},
            {"init", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_init(); }, 0, DLG_INITIALIZED},
            {"init again", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_init(); }, CD_ALREADY_INITIALIZED, DLG_INITIALIZED},
            {"close initialised", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_close(); }, CD_NOT_RUNNING, DLG_INITIALIZED},
            {"open null", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_open(nullptr); }, CD_ARG_NULL, DLG_INITIALIZED},
            {"open", [](const ErrorDialogParam* p, const ErrorDialogParam*) { return err_open(p); }, 0, DLG_FINISHED},
            {"open again", [](const ErrorDialogParam*, const ErrorDialogParam* o) { return err_open(o); }, 0, DLG_FINISHED},
            {"open null finished", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_open(nullptr); }, CD_ARG_NULL, DLG_FINISHED},
            {"close finished", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_close(); }, CD_NOT_RUNNING, DLG_FINISHED},
            {"init finished", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_init(); }, CD_ALREADY_INITIALIZED, DLG_FINISHED},
            {"terminate", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_term(); }, 0, DLG_NONE},
            {"terminate again", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_term(); }, CD_NOT_INITIALIZED, DLG_NONE},
            {"open after terminate", [](const ErrorDialogParam* p, const ErrorDialogParam*) { return err_open(p); }, CD_INVALID_STATE, DLG_NONE},
            {"init after terminate", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_init(); }, 0, DLG_INITIALIZED},
            {"terminate initialised", [](const ErrorDialogParam*, const ErrorDialogParam*) { return err_term(); }, 0, DLG_NONE},
    };
    // The expectations do not stop the loop, so one row that leaves the wrong state can make the
    // following rows fail too. Read the first reported label first.
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(&param, &other), s.result) << s.what;
        // Checking the state after refused calls as well shows that a refusal leaves it unchanged.
        EXPECT_EQ(err_status(), s.state) << s.what;
    }
    const std::string text = log.text();
    // This block is passed to open three times: before init, while initialised and after
    // terminate. Exactly one line means the two refused calls do not report the error.
    EXPECT_EQ(count_of(text, "] sceErrorDialogOpen: the game reports system error 0x80020003 "
                             "(user 1); no system dialog on this host, treated as acknowledged\n"),
              1u)
        << text;
    // Only the start of the line is matched, since the closing words are already covered by the
    // first check.
    EXPECT_EQ(count_of(text, "] sceErrorDialogOpen: the game reports system error 0x00000012 "
                             "(user -2); "),
              1u)
        << text;
}

TEST(SimpleDialogs, InitStatusAndTermNeverFail) {
    struct Dialog {
        const char* name;
        // The calling convention is part of the pointer type. Without the attribute, a host whose
        // default convention differs would either reject these initialisers or call the functions
        // wrongly.
        __attribute__((sysv_abi)) int32_t (*init)();
        __attribute__((sysv_abi)) int32_t (*status)();
        __attribute__((sysv_abi)) int32_t (*term)();
    };
    const Dialog dialogs[] = {
            {"message", msg_init, msg_status, msg_term},
            {"save data", save_init, save_status, save_term},
            {"IME", ime_init, ime_status, ime_term},
            {"invitation", invite_init, invite_status, invite_term},
            {"profile", profile_init, profile_status, profile_term},
    };
    for (const Dialog& d : dialogs) {
        // This holds only if earlier tests in the same process left the dialog terminated.
        EXPECT_EQ(d.status(), DLG_NONE) << d.name;
        EXPECT_EQ(d.term(), 0) << d.name; // also before init
        // The second round shows that a terminated dialog can be initialised again with the same
        // results.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(d.init(), 0) << d.name;
            EXPECT_EQ(d.status(), DLG_INITIALIZED) << d.name;
            // A repeated init succeeds here, unlike the error dialog's CD_ALREADY_INITIALIZED. It
            // is not counted either: after two inits, the single terminate below already brings
            // the state back to DLG_NONE.
            EXPECT_EQ(d.init(), 0) << d.name;
            EXPECT_EQ(d.status(), DLG_INITIALIZED) << d.name;
            // The other dialogs keep their own state.
            EXPECT_EQ(err_status(), DLG_NONE) << d.name;
            EXPECT_EQ(d.term(), 0) << d.name;
            EXPECT_EQ(d.status(), DLG_NONE) << d.name;
            EXPECT_EQ(d.term(), 0) << d.name;
        }
    }
    // The same independence between two of the simple dialogs: initialising the message dialog
    // must not move the save data dialog out of DLG_NONE.
    EXPECT_EQ(msg_init(), 0);
    EXPECT_EQ(save_status(), DLG_NONE);
    EXPECT_EQ(msg_term(), 0);
    // Ready is reported even though the save data dialog is terminated at this point.
    EXPECT_EQ(save_ready(), 1);
    EXPECT_EQ(cd_init(), 0);
}

// The limit on logged lines lasts for the whole process, so this passes only while nothing else
// has called save_progress_set before it. Repeating the test within one process would find the
// allowance used up.
TEST(SaveDataDialog, ProgressBarLogsThreeLines) {
    LogCapture log("progress_bar");
    // The rates are 0, 10, 20, 30, 40 and 50. The result stays CD_NOT_RUNNING for the calls that
    // are no longer logged.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(save_progress_set(0, i * 10), CD_NOT_RUNNING) << i;
    const std::string text = log.text();
    // It starts with the bracket that closes the argument list, so it can be counted alone or
    // appended to a particular call.
    const std::string tail =
            "): no system dialog is running on this host -> NOT_RUNNING (further calls are not "
            "logged)\n";
    EXPECT_EQ(count_of(text, tail), 3u) << text;
    // Rate 20 belongs to the third call (i = 2), the last one logged; rate 30 belongs to the
    // fourth and must be absent.
    EXPECT_EQ(count_of(text, "] sceSaveDataDialogProgressBarSetValue(target 0, rate 20" + tail), 1u)
        << text;
    EXPECT_EQ(count_of(text, "(target 0, rate 30)"), 0u) << text;
}

// The expected numbers are absolute, so these must be the first SSL and HTTP inits of the process.
TEST(SslAndHttp, CountIndependentlyFromOne) {
    EXPECT_EQ(ssl_init(), 1);
    EXPECT_EQ(ssl_init(), 2);
    // Two SSL inits have already run, so a 1 here proves that HTTP has its own counter.
    EXPECT_EQ(http_init(), 1);
    EXPECT_EQ(ssl_term(), 0);
    // The result is 3 because terminate neither resets the counter nor gives a number back. HTTP
    // shows the same below, going from 1 to 2 across its terminate.
    EXPECT_EQ(ssl_init(), 3);
    EXPECT_EQ(http_term(), 0);
    EXPECT_EQ(http_init(), 2);
}

TEST(SharePlay, DormantConnection) {
    LogCapture log("share_play");
    EXPECT_EQ(sp_initialize(), 0);
    EXPECT_EQ(sp_connection_info(nullptr), SP_ERR_INVALID_ARGUMENT);
    // The extra byte is a guard behind the area the call may fill.
    uint8_t info[kSharePlayInfoBytes + 1];
    // A non-zero fill makes the zero check meaningful: bytes the call did not write would still
    // read 0xAA.
    std::memset(info, 0xAA, sizeof info);
    EXPECT_EQ(sp_connection_info(info), 0);
    // Both strings are built with an explicit length, so the zero bytes are compared instead of
    // ending the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), kSharePlayInfoBytes),
              std::string(kSharePlayInfoBytes, '\0'));
    // An untouched guard shows that the call did not write into the byte after the structure.
    EXPECT_EQ(info[kSharePlayInfoBytes], 0xAA);
    EXPECT_EQ(sp_set_prohibition(3), 0);
    EXPECT_EQ(sp_terminate(), 0);
    EXPECT_EQ(count_of(log.text(), "] sceSharePlaySetProhibition(3): recorded; no Share Play "
                                   "session can exist here\n"),
              1u);
}

TEST(ScreenShot, OverlayIsLoggedNotDrawn) {
    LogCapture log("screenshot");
    EXPECT_EQ(ss_enable(), 0);
    // A null path must be accepted and logged as '(null)', and the negative coordinate must keep
    // its sign.
    EXPECT_EQ(ss_overlay(nullptr, 3, -4), 0);
    EXPECT_EQ(ss_overlay("/app0/overlay.png", 0, 1080), 0);
    EXPECT_EQ(ss_disable(), 0);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "] sceScreenShotSetOverlayImage('(null)', 3, -4): remembered, not "
                             "drawn (no screenshot service)\n"),
              1u)
        << text;
    EXPECT_EQ(count_of(text, "] sceScreenShotSetOverlayImage('/app0/overlay.png', 0, 1080): "), 1u)
        << text;
}

// Looks a function up by the key made of its encoded name, '#' and the library. The buffer must
// hold the encoded name with its terminating zero, because the std::string is built from it as a C
// string. The joined key is a temporary that lives only until rt_resolve returns.
void* resolve(const char* name, const char* lib) {
    char nid[12];
    rt_nid(name, nid);
    return rt_resolve((std::string(nid) + "#" + lib).c_str(), name, 0);
}

// Every service row resolves under its library and has an audit row; the
// dialogs that cannot be opened here have no open row (the IME dialog opens
// with its Init call, which has one).
TEST(PlatformServiceRows, ResolveUnderTheirLibraries) {
    struct Row {
        const char* name;
        const char* lib;
        void* fn;
    };
// The handlers have different signatures, so their addresses are stored as void*, the type resolve
// returns.
#define R(name, lib, fn) {name, lib, reinterpret_cast<void*>(&fn)}
    // Two exported names may share a handler: UpdateStatus and GetStatus both map to err_status
    // for the error dialog and to save_status for save data. A new service row needs its library
    // here as well, since the library is part of the lookup key.
    const Row rows[] = {
            R("sceNpTrophyCreateContext", "libSceNpTrophy", trophy_create_context),
            R("sceNpTrophyCreateHandle", "libSceNpTrophy", trophy_create_handle),
            R("sceNpTrophyDestroyContext", "libSceNpTrophy", trophy_destroy_context),
            R("sceNpTrophyDestroyHandle", "libSceNpTrophy", trophy_destroy_handle),
            R("sceNpTrophyRegisterContext", "libSceNpTrophy", trophy_register_context),
            R("sceNpTrophyGetTrophyUnlockState", "libSceNpTrophy", trophy_unlock_state),
            R("sceNpTrophyUnlockTrophy", "libSceNpTrophy", trophy_unlock),
            R("sceNpScoreCreateNpTitleCtx", "libSceNpScore", score_create_title_ctx),
            R("sceNpScoreDeleteNpTitleCtx", "libSceNpScore", score_delete_title_ctx),
            R("sceNpScoreCreateRequest", "libSceNpScore", score_create_request),
            R("sceNpScoreDeleteRequest", "libSceNpScore", score_delete_request),
            R("sceNpScoreAbortRequest", "libSceNpScore", score_abort_request),
            R("sceNpScorePollAsync", "libSceNpScore", score_poll_async),
            R("sceNpScoreRecordScoreAsync", "libSceNpScore", score_record_score_async),
            R("sceNpScoreGetRankingByRangeAsync", "libSceNpScore", score_get_ranking_by_range_async),
            R("sceNpScoreGetRankingByNpIdAsync", "libSceNpScore", score_get_ranking_by_np_id_async),
            R("sceNpWebApiInitialize", "libSceNpWebApi", webapi_initialize),
            R("sceNpWebApiTerminate", "libSceNpWebApi", webapi_terminate),
            R("sceNpWebApiCreateContext", "libSceNpWebApi", webapi_create_context),
            R("sceNpWebApiDeleteContext", "libSceNpWebApi", webapi_delete_context),
            R("sceNpWebApiCreateRequest", "libSceNpWebApi", webapi_create_request),
            R("sceNpWebApiSendRequest", "libSceNpWebApi", webapi_send_request),
            R("sceNpWebApiReadData", "libSceNpWebApi", webapi_read_data),
            R("sceNpWebApiAbortRequest", "libSceNpWebApi", webapi_abort_request),
            R("sceNpWebApiDeleteRequest", "libSceNpWebApi", webapi_delete_request),
            R("sceNpWebApiGetErrorCode", "libSceNpWebApi", webapi_get_error_code),
            R("sceNpWebApiGetHttpStatusCode", "libSceNpWebApi", webapi_get_http_status),
            R("sceNpWebApiUtilityParseNpId", "libSceNpWebApi", webapi_parse_np_id),
            R("sceScreenShotEnable", "libSceScreenShot", ss_enable),
            R("sceScreenShotDisable", "libSceScreenShot", ss_disable),
            R("sceScreenShotSetOverlayImage", "libSceScreenShot", ss_overlay),
            R("sceSharePlayInitialize", "libSceSharePlay", sp_initialize),
            R("sceSharePlayTerminate", "libSceSharePlay", sp_terminate),
            R("sceSharePlaySetProhibition", "libSceSharePlay", sp_set_prohibition),
            R("sceSharePlayGetCurrentConnectionInfo", "libSceSharePlay", sp_connection_info),
            R("sceCommonDialogInitialize", "libSceCommonDialog", cd_init),
            R("sceSaveDataDialogProgressBarSetValue", "libSceSaveDataDialog", save_progress_set),
            R("sceMsgDialogInitialize", "libSceMsgDialog", msg_init),
            R("sceMsgDialogTerminate", "libSceMsgDialog", msg_term),
            R("sceMsgDialogUpdateStatus", "libSceMsgDialog", msg_status),
            R("sceErrorDialogInitialize", "libSceErrorDialog", err_init),
            R("sceErrorDialogTerminate", "libSceErrorDialog", err_term),
            R("sceErrorDialogUpdateStatus", "libSceErrorDialog", err_status),
            R("sceErrorDialogGetStatus", "libSceErrorDialog", err_status),
            R("sceErrorDialogOpen", "libSceErrorDialog", err_open),
            R("sceErrorDialogClose", "libSceErrorDialog", err_close),
            R("sceSaveDataDialogInitialize", "libSceSaveDataDialog", save_init),
            R("sceSaveDataDialogTerminate", "libSceSaveDataDialog", save_term),
            R("sceSaveDataDialogUpdateStatus", "libSceSaveDataDialog", save_status),
            R("sceSaveDataDialogGetStatus", "libSceSaveDataDialog", save_status),
            R("sceSaveDataDialogIsReadyToDisplay", "libSceSaveDataDialog", save_ready),
            R("sceImeDialogInit", "libSceImeDialog", ime_init),
            R("sceImeDialogGetStatus", "libSceImeDialog", ime_status),
            R("sceImeDialogTerm", "libSceImeDialog", ime_term),
            R("sceInvitationDialogInitialize", "libSceInvitationDialog", invite_init),
            R("sceInvitationDialogTerminate", "libSceInvitationDialog", invite_term),
            R("sceInvitationDialogUpdateStatus", "libSceInvitationDialog", invite_status),
            R("sceNpProfileDialogInitialize", "libSceNpProfileDialog", profile_init),
            R("sceNpProfileDialogTerminate", "libSceNpProfileDialog", profile_term),
            R("sceNpProfileDialogUpdateStatus", "libSceNpProfileDialog", profile_status),
            R("sceSslInit", "libSceSsl", ssl_init),
            R("sceSslTerm", "libSceSsl", ssl_term),
            R("sceHttpInit", "libSceHttp", http_init),
            R("sceHttpTerm", "libSceHttp", http_term),
    };
#undef R
    for (const Row& row : rows) {
        // Comparing addresses catches a name bound to the wrong handler as well as a missing row.
        EXPECT_EQ(resolve(row.name, row.lib), row.fn) << row.name;
        // The audit call takes a place for a note, but only the returned status is checked.
        const char* note = nullptr;
        EXPECT_STRNE(rt_audit_status(nullptr, row.name, "runtime", &note), "unclassified")
            << row.name;
    }
    struct Open {
        const char* name;
        const char* lib;
    };
    // These names must resolve to null, so giving one of them a handler means moving it to the
    // table above. The type is spelled out in each element because the loop could not deduce it
    // from bare braces.
    for (const Open& open : {Open{"sceMsgDialogOpen", "libSceMsgDialog"},
                             Open{"sceSaveDataDialogOpen", "libSceSaveDataDialog"},
                             Open{"sceInvitationDialogOpen", "libSceInvitationDialog"},
                             Open{"sceNpProfileDialogOpen", "libSceNpProfileDialog"}})
        EXPECT_EQ(resolve(open.name, open.lib), nullptr) << open.name;
}

} // namespace
