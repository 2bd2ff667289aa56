#include "runtime/orvand_platform_services.h"

#include <cstring>

#include "runtime/orvand_rt.h"

// System dialogs, SSL, HTTP, Share Play and the screenshot service. Nothing can
// be shown on the host and none of it is needed for play: small state machines
// and constants keep the game's start-up and menus on their normal path, with a
// log line wherever the game would expect something visible.

namespace {

enum DialogKind { kMsgDialog, kErrorDialog, kSaveDialog, kImeDialog, kInviteDialog,
                  kProfileDialog, kDialogKinds };

// One state per dialog kind; only the error dialog goes past DLG_INITIALIZED.
int32_t g_dlg[kDialogKinds];
int g_progress_calls = 0;
int32_t g_ssl = 0;  // the last SSL id handed out
int32_t g_http = 0; // the last HTTP id handed out

// Initialise and terminate of the simple dialogs never fail, also when repeated.
int32_t set_state(DialogKind kind, int32_t state) {
    g_dlg[kind] = state;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Screenshots and Share Play

__attribute__((sysv_abi)) int32_t ss_enable() {
    return 0;
}

__attribute__((sysv_abi)) int32_t ss_disable() {
    return 0;
}

__attribute__((sysv_abi)) int32_t ss_overlay(const char* path, int32_t x, int32_t y) {
    rt_logf("sceScreenShotSetOverlayImage('%s', %d, %d): remembered, not drawn (no screenshot "
            "service)",
            path ? path : "(null)", x, y);
    return 0;
}

__attribute__((sysv_abi)) int32_t sp_initialize() {
    return 0;
}

__attribute__((sysv_abi)) int32_t sp_terminate() {
    return 0;
}

__attribute__((sysv_abi)) int32_t sp_set_prohibition(int32_t mode) {
    rt_logf("sceSharePlaySetProhibition(%d): recorded; no Share Play session can exist here",
            mode);
    return 0;
}

// A dormant connection: the record all zero.
__attribute__((sysv_abi)) int32_t sp_connection_info(void* info) {
    if (!info) return SP_ERR_INVALID_ARGUMENT;
    std::memset(info, 0, kSharePlayInfoBytes);
    return 0;
}

// ---------------------------------------------------------------------------
// Common dialog and the save-data progress bar

__attribute__((sysv_abi)) int32_t cd_init() {
    return 0;
}

__attribute__((sysv_abi)) int32_t save_progress_set(int32_t target, uint32_t rate) {
    if (++g_progress_calls <= kProgressLogLines)
        rt_logf("sceSaveDataDialogProgressBarSetValue(target %d, rate %u): no system dialog is "
                "running on this host -> NOT_RUNNING (further calls are not logged)",
                target, rate);
    return CD_NOT_RUNNING;
}

// ---------------------------------------------------------------------------
// Error dialog: Open never enters DLG_RUNNING, so the game sees the dialog
// finished at its next status poll and Close always reports not running.

__attribute__((sysv_abi)) int32_t err_init() {
    if (g_dlg[kErrorDialog] != DLG_NONE) return CD_ALREADY_INITIALIZED;
    g_dlg[kErrorDialog] = DLG_INITIALIZED;
    return 0;
}

__attribute__((sysv_abi)) int32_t err_term() {
    if (g_dlg[kErrorDialog] == DLG_NONE) return CD_NOT_INITIALIZED;
    g_dlg[kErrorDialog] = DLG_NONE;
    return 0;
}

__attribute__((sysv_abi)) int32_t err_status() {
    return g_dlg[kErrorDialog];
}

__attribute__((sysv_abi)) int32_t err_open(const ErrorDialogParam* param) {
    const int32_t s = g_dlg[kErrorDialog];
    if (s != DLG_INITIALIZED && s != DLG_FINISHED) return CD_INVALID_STATE;
    if (!param) return CD_ARG_NULL;
    rt_logf("sceErrorDialogOpen: the game reports system error 0x%08X (user %d); no system "
            "dialog on this host, treated as acknowledged",
            unsigned(param->error_code), param->user_id);
    g_dlg[kErrorDialog] = DLG_FINISHED;
    return 0;
}

__attribute__((sysv_abi)) int32_t err_close() {
    if (g_dlg[kErrorDialog] != DLG_RUNNING) return CD_NOT_RUNNING;
    g_dlg[kErrorDialog] = DLG_FINISHED;
    return 0;
}

// ---------------------------------------------------------------------------
// The simple dialogs: initialised or not; none of them can be opened here.

__attribute__((sysv_abi)) int32_t msg_init() {
    return set_state(kMsgDialog, DLG_INITIALIZED);
}

__attribute__((sysv_abi)) int32_t msg_term() {
    return set_state(kMsgDialog, DLG_NONE);
}

__attribute__((sysv_abi)) int32_t msg_status() {
    return g_dlg[kMsgDialog];
}

__attribute__((sysv_abi)) int32_t save_init() {
    return set_state(kSaveDialog, DLG_INITIALIZED);
}

__attribute__((sysv_abi)) int32_t save_term() {
    return set_state(kSaveDialog, DLG_NONE);
}

__attribute__((sysv_abi)) int32_t save_status() {
    return g_dlg[kSaveDialog];
}

__attribute__((sysv_abi)) int32_t save_ready() {
    return 1;
}

__attribute__((sysv_abi)) int32_t ime_init() {
    return set_state(kImeDialog, DLG_INITIALIZED);
}

__attribute__((sysv_abi)) int32_t ime_status() {
    return g_dlg[kImeDialog];
}

__attribute__((sysv_abi)) int32_t ime_term() {
    return set_state(kImeDialog, DLG_NONE);
}

__attribute__((sysv_abi)) int32_t invite_init() {
    return set_state(kInviteDialog, DLG_INITIALIZED);
}

__attribute__((sysv_abi)) int32_t invite_term() {
    return set_state(kInviteDialog, DLG_NONE);
}

__attribute__((sysv_abi)) int32_t invite_status() {
    return g_dlg[kInviteDialog];
}

__attribute__((sysv_abi)) int32_t profile_init() {
    return set_state(kProfileDialog, DLG_INITIALIZED);
}

__attribute__((sysv_abi)) int32_t profile_term() {
    return set_state(kProfileDialog, DLG_NONE);
}

__attribute__((sysv_abi)) int32_t profile_status() {
    return g_dlg[kProfileDialog];
}

// ---------------------------------------------------------------------------
// SSL and HTTP: ids counted independently from 1; nothing is connected.

__attribute__((sysv_abi)) int32_t ssl_init() {
    return ++g_ssl;
}

__attribute__((sysv_abi)) int32_t ssl_term() {
    return 0;
}

__attribute__((sysv_abi)) int32_t http_init() {
    return ++g_http;
}

__attribute__((sysv_abi)) int32_t http_term() {
    return 0;
}
