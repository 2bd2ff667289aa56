/*
 * Keeps fixed tables of library contexts, user contexts, requests and session ids, and serves the
 * game's WebAPI calls from them. A caller initializes a library context, creates a user context
 * naming it, then creates, sends, reads and deletes a request. Creating the request already picks
 * its answer and stores body and status in the request slot; sending makes the status visible and
 * rewinds the body, and reading drains it in pieces. Session ids sit in a table of their own, so
 * they outlive the request that made them. The tables are shared by all callers, while the last
 * error is kept per thread.
 */
#include "runtime/orvand_platform_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/orvand_rooms.h"
#include "runtime/orvand_rt.h"

// WebAPI answered on this machine; no socket is ever opened. Two kinds of
// request have a local answer, decided when the request is created: the
// player's block list (always empty) and game sessions, created and deleted
// here so the game can hold a session id while it plays over the runtime's own
// sockets. Every other request fails when sent with NOT_SIGNED_IN, the answer
// of a console without a network account.

namespace {

constexpr size_t kOnlineIdChars = 16;
// An id is five groups of 8, 4, 4, 4 and 12 hex digits joined by hyphens: 36 characters, 37 bytes
// with the terminating zero.
constexpr size_t kSessionIdBytes = 40;
constexpr size_t kBodyBytes = 512;

constexpr char kSessionsPath[] = "/v1/sessions";
constexpr char kBlockListComponent[] = "/blockList";
constexpr char kBlockListBody[] = R"({"start":0,"size":0,"totalResults":0,"blockList":[]})";
constexpr char kOnlineIdKey[] = "\"onlineId\"";
constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusNoContent = 204;

// The game's id for a user context is its slot index plus one, so the id of a deleted context can
// be given out again.
struct UserContext {
    int used;
    int lib_ctx;
    char online_id[20]; // 16 characters and a terminating zero
};

// Creation settles path, body and local_status; aborted, http_status and body_read change later.
// The body is measured by body_len and has no terminating zero, so it must not be used as a C
// string.
struct Request {
    int used;
    int user_ctx;
    int aborted;
    int http_status; // 0 until a local answer has been sent
    int64_t id;
    char path[kWebApiPathMax + 1];
    char body[kBodyBytes];
    uint32_t body_len;
    uint32_t body_read;
    int method;
    int local;
    int local_status;
};

int32_t g_webapi_lib[kWebApiLibContexts]; // 0 = free slot
// Counts up and is not wound back by webapi_terminate, so a new library context does not get the
// id of an ended one.
int32_t g_webapi_next = 1;
UserContext g_webapi_user[kWebApiUserContexts];
Request g_webapi_req[kWebApiRequests];
int64_t g_webapi_next_req = 1;
char g_webapi_sessions[kWebApiSessions][kSessionIdBytes]; // empty = free slot

// The last error of the calling guest thread (its host thread).
thread_local int32_t t_webapi_error = 0;

bool lib_ctx_id_valid(int32_t id) {
    return id >= 1 && id <= kWebApiLibContextIdMax;
}

bool user_ctx_in_use(int32_t id) {
    return id >= 1 && id <= kWebApiUserContexts && g_webapi_user[id - 1].used;
}

// Deleting a request clears only its used flag and leaves the id behind, so both are tested.
// Request ids come from a counter, not from the slot, so a stale id does not find the request that
// now occupies its slot.
Request* find_request(int64_t id) {
    for (Request& r : g_webapi_req)
        if (r.used && r.id == id) return &r;
    return nullptr;
}

// Text beyond kBodyBytes is cut, and the terminating zero is not copied.
void set_body(Request& r, const char* text) {
    r.body_len = uint32_t(std::min(std::strlen(text), kBodyBytes));
    std::memcpy(r.body, text, r.body_len);
}

// Session creation: a fresh id in the lowest free slot, or false when all are taken.
bool create_session(Request& r) {
    for (char* slot : g_webapi_sessions) {
        if (slot[0]) continue;
        // The two 64-bit ids supply all 128 bits of the text: a fills the first three groups (32,
        // 16 and 16 bits), b the last two (16 and 48).
        const uint64_t a = rt_rooms_new_id();
        const uint64_t b = rt_rooms_new_id();
        std::snprintf(slot, kSessionIdBytes, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32),
                      unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
        char body[kBodyBytes];
        // This JSON is what the game reads back to learn its session id; with a 36-character id it
        // is 52 bytes long.
        std::snprintf(body, sizeof body, "{\"sessionId\":\"%s\"}", slot);
        set_body(r, body);
        r.local_status = kStatusOk;
        r.local = 1;
        return true;
    }
    return false;
}

// A path naming a stored session, "<id>" or "<id>/...": its deletion is
// answered here; anything else about it is not. False when no local answer.
bool session_path(Request& r, const char* text) {
    for (char* slot : g_webapi_sessions) {
        if (!slot[0]) continue;
        const size_t n = std::strlen(slot);
        // Only the first n characters are compared, so the character after them decides below
        // whether the path names this session or merely starts with the same text.
        if (std::strncmp(text, slot, n) != 0) continue;
        const char after = text[n];
        if (after == '?') return false;
        if (after != '\0' && after != '/') continue;
        // Only a DELETE of the bare id is answered. A GET of "<id>", or a DELETE of
        // "<id>/members", returns false and leaves the session stored.
        if (r.method != WEBAPI_METHOD_DELETE || after != '\0') return false;
        // The slot is free from here on, while the request is still being created; sending it only
        // reports the 204.
        slot[0] = '\0';
        r.body_len = 0;
        r.local_status = kStatusNoContent;
        r.local = 1;
        return true;
    }
    return false;
}

// Decides whether this machine answers the request, and with what.
void decide_local_answer(Request& r) {
    // sizeof counts the terminating zero, so one is taken off: 12 characters are compared. The
    // text after them must be empty or start with '/', which keeps "/v1/sessionsX" from counting
    // as a session path.
    const size_t prefix = sizeof kSessionsPath - 1;
    if (std::strncmp(r.path, kSessionsPath, prefix) == 0) {
        const char* rest = r.path + prefix;
        // With every session slot taken, create_session returns false, the request stays without a
        // local answer, and sending it gives NOT_SIGNED_IN.
        if (r.method == WEBAPI_METHOD_POST && *rest == '\0' && create_session(r)) return;
        if (*rest == '/' && session_path(r, rest + 1)) return;
    }
    // Only the last path component counts, whatever user the path names. It must match exactly: a
    // path ending in "/blockList?limit=5" gets no local answer.
    const char* last = std::strrchr(r.path, '/');
    if (last && std::strcmp(last, kBlockListComponent) == 0) {
        set_body(r, kBlockListBody);
        r.local_status = kStatusOk;
        r.local = 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Library and user contexts

__attribute__((sysv_abi)) int32_t webapi_initialize(int32_t http_ctx, uint64_t pool_size) {
    if (pool_size == 0) return WEBAPI_ERR_INVALID_ARGUMENT;
    for (int32_t& slot : g_webapi_lib) {
        if (slot) continue;
        slot = g_webapi_next++;
        rt_logf("sceNpWebApiInitialize(http ctx %d, pool %llu) -> library context %d "
                "(bookkeeping only)",
                http_ctx, static_cast<unsigned long long>(pool_size), slot);
        return slot;
    }
    return WEBAPI_ERR_LIB_CONTEXT_MAX;
}

__attribute__((sysv_abi)) int32_t webapi_terminate(int32_t lib_ctx) {
    if (!lib_ctx_id_valid(lib_ctx)) return WEBAPI_ERR_INVALID_LIB_CONTEXT_ID;
    for (int32_t& slot : g_webapi_lib)
        if (slot == lib_ctx) {
            slot = 0;
            return 0;
        }
    return WEBAPI_ERR_LIB_CONTEXT_NOT_FOUND;
}

__attribute__((sysv_abi)) int32_t webapi_create_context(int32_t lib_ctx,
                                                        const NpOnlineId* online_id) {
    if (!lib_ctx_id_valid(lib_ctx)) return WEBAPI_ERR_INVALID_LIB_CONTEXT_ID;
    if (!online_id) return WEBAPI_ERR_INVALID_ARGUMENT;
    // One library context may hold an online id once; the same id under another library context is
    // accepted. All 16 bytes are compared, including any after a zero.
    for (const UserContext& u : g_webapi_user)
        if (u.used && u.lib_ctx == lib_ctx &&
            std::memcmp(u.online_id, online_id->data, kOnlineIdChars) == 0)
            return WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST;
    for (int i = 0; i < kWebApiUserContexts; ++i) {
        UserContext& u = g_webapi_user[i];
        if (u.used) continue;
        u.used = 1;
        u.lib_ctx = lib_ctx;
        std::memcpy(u.online_id, online_id->data, kOnlineIdChars);
        // An online id may fill all 16 characters without a terminating zero, so one is added in
        // the spare bytes.
        u.online_id[kOnlineIdChars] = '\0';
        rt_logf("sceNpWebApiCreateContext(library context %d, online id '%.16s') -> user "
                "context %d (local bookkeeping; no PlayStation Network service is contacted)",
                lib_ctx, u.online_id, i + 1);
        return i + 1;
    }
    return WEBAPI_ERR_OUT_OF_MEMORY;
}

__attribute__((sysv_abi)) int32_t webapi_delete_context(int32_t user_ctx) {
    np_trace("sceNpWebApiDeleteContext(user context %d)", user_ctx);
    if (!user_ctx_in_use(user_ctx)) return WEBAPI_ERR_USER_CONTEXT_NOT_FOUND;
    g_webapi_user[user_ctx - 1].used = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Requests

__attribute__((sysv_abi)) int32_t webapi_create_request(int32_t user_ctx, const char* api_group,
                                                        const char* path, int32_t method,
                                                        const void* content, int64_t* request) {
    (void)content;
    // Both checks come before a slot is claimed, so a refused call uses up neither a slot nor an
    // id.
    if (!request) return WEBAPI_ERR_INVALID_ARGUMENT;
    if (!user_ctx_in_use(user_ctx)) return WEBAPI_ERR_USER_CONTEXT_NOT_FOUND;
    Request* r = nullptr;
    for (Request& e : g_webapi_req)
        if (!e.used) {
            r = &e;
            break;
        }
    if (!r) return WEBAPI_ERR_OUT_OF_MEMORY;
    // A reused slot still holds the previous request's values, so each field that is read later is
    // set again here, apart from the body bytes, which body_len = 0 hides.
    r->used = 1;
    r->user_ctx = user_ctx;
    r->aborted = 0;
    r->http_status = 0;
    r->id = g_webapi_next_req++;
    r->body_len = 0;
    r->body_read = 0;
    // A null path becomes the empty string, which has no local answer; a path longer than
    // kWebApiPathMax is cut to fit.
    std::snprintf(r->path, sizeof r->path, "%s", path ? path : "");
    r->method = method;
    r->local = 0;
    r->local_status = kStatusOk;
    // Must follow the field setup: it reads path and method and overwrites the default local,
    // local_status and body.
    decide_local_answer(*r);
    *request = r->id;
    rt_logf("sceNpWebApiCreateRequest(user context %d, '%s' '%s', method %d) -> request %lld "
            "(%s)",
            user_ctx, api_group ? api_group : "", r->path, method,
            static_cast<long long>(r->id),
            r->local ? "answered locally; no service is contacted"
                     : "it cannot be sent: there is no PlayStation Network session on this "
                       "machine");
    return 0;
}

__attribute__((sysv_abi)) int32_t webapi_send_request(int64_t request, const void* data,
                                                      uint64_t data_size, void* response) {
    (void)data, (void)data_size, (void)response;
    Request* r = find_request(request);
    if (!r) return WEBAPI_ERR_REQUEST_NOT_FOUND;
    // Nothing resets aborted, so an aborted request fails on every later send, even when it has a
    // local answer.
    if (r->aborted) return t_webapi_error = WEBAPI_ERR_ABORTED;
    if (!r->local) {
        // http_status is left at 0 here, so a status query after this failure still reports that
        // no answer came.
        t_webapi_error = WEBAPI_ERR_NOT_SIGNED_IN;
        np_trace("sceNpWebApiSendRequest(request %lld '%s', method %d) -> NOT_SIGNED_IN (no "
                 "local answer; no PlayStation Network is contacted)",
                 static_cast<long long>(request), r->path, r->method);
        return WEBAPI_ERR_NOT_SIGNED_IN;
    }
    r->http_status = r->local_status;
    // Sending a request again makes its body readable from the start once more.
    r->body_read = 0;
    t_webapi_error = 0;
    rt_logf("sceNpWebApiSendRequest(request %lld '%s') -> answered on this machine: %.*s",
            static_cast<long long>(request), r->path, int(r->body_len), r->body);
    return 0;
}

__attribute__((sysv_abi)) int32_t webapi_read_data(int64_t request, void* buffer, uint64_t size) {
    Request* r = find_request(request);
    if (!r) return WEBAPI_ERR_REQUEST_NOT_FOUND;
    if (!buffer || size == 0) return WEBAPI_ERR_INVALID_ARGUMENT;
    // body_read never passes body_len, so this cannot wrap. The 52-byte block list read through a
    // 32-byte buffer returns 32, then 20, then 0. A 204 answer has no body and returns 0 at once.
    const uint32_t left = r->body_len - r->body_read;
    if (left == 0) {
        np_trace("sceNpWebApiReadData(request %lld) -> 0 (end of the body)",
                 static_cast<long long>(request));
        return 0;
    }
    // The minimum is taken in 64 bits before narrowing, so a size above 4 GiB is not truncated to
    // a small one.
    const uint32_t n = uint32_t(std::min<uint64_t>(size, left));
    std::memcpy(buffer, r->body + r->body_read, n);
    r->body_read += n;
    return int32_t(n);
}

// Sets the calling thread's last error; a different thread that sends the request gets
// WEBAPI_ERR_ABORTED from its own send.
__attribute__((sysv_abi)) int32_t webapi_abort_request(int64_t request) {
    Request* r = find_request(request);
    if (!r) return WEBAPI_ERR_REQUEST_NOT_FOUND;
    r->aborted = 1;
    t_webapi_error = WEBAPI_ERR_ABORTED;
    return 0;
}

__attribute__((sysv_abi)) int32_t webapi_delete_request(int64_t request) {
    Request* r = find_request(request);
    if (!r) return WEBAPI_ERR_REQUEST_NOT_FOUND;
    r->used = 0; // a session it created stays
    return 0;
}

// Reports what sending or aborting last left on this thread. A successful send resets it to 0;
// other calls, and a send with an unknown request id, leave it alone.
__attribute__((sysv_abi)) int32_t webapi_get_error_code() {
    return t_webapi_error;
}

__attribute__((sysv_abi)) int32_t webapi_get_http_status(int64_t request, int32_t* status) {
    if (!status) return WEBAPI_ERR_INVALID_ARGUMENT;
    const Request* r = find_request(request);
    if (!r) return WEBAPI_ERR_REQUEST_NOT_FOUND;
    *status = r->http_status;
    np_trace("sceNpWebApiGetHttpStatusCode(request %lld) -> %d", static_cast<long long>(request),
             r->http_status);
    return 0;
}

// A plain text search, not a JSON parse: the first "onlineId" key, then the
// next colon and the quoted text after it.
__attribute__((sysv_abi)) int32_t webapi_parse_np_id(const char* json, NpId* out) {
    if (!json || !out) return WEBAPI_ERR_INVALID_ARGUMENT;
    const char* key = std::strstr(json, kOnlineIdKey);
    if (!key) return WEBAPI_ERR_INVALID_ARGUMENT;
    // The search starts behind the key's closing quote, which would otherwise be taken for the
    // value's opening one. In {"onlineId":"abc"} open and close then surround abc, and n is 3.
    const char* colon = std::strchr(key + sizeof kOnlineIdKey - 1, ':');
    const char* open = colon ? std::strchr(colon + 1, '"') : nullptr;
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (!close) return WEBAPI_ERR_INVALID_ARGUMENT;
    const size_t n = size_t(close - open - 1);
    if (n > kOnlineIdChars) return WEBAPI_ERR_INVALID_ARGUMENT;
    // Clearing the whole result pads a short name with zeros. It happens after the last check, so
    // a failed parse leaves out untouched.
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->handle.data, open + 1, n);
    return 0;
}
