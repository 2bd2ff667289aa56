/*
 * Answers the game's title, state, identity, request and account calls from local data, with
 * np_signed_in as the common source of the signed-in answer. A request id names an entry of
 * g_np_req: a create call claims it, the availability and language calls store an outcome in its
 * result, np_poll_async copies that outcome out and np_delete_request frees the entry. For these
 * calls the return value tells whether the call was accepted, while result holds the answer. State
 * callbacks take a separate path: np_register_state_cb queues the current state and
 * np_check_callback delivers it on the thread that polls.
 */
#include "runtime/orvand_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/orvand_net.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_system.h"

// The NP manager answered locally: one user (id 1), signed in exactly when the
// network layer is online or the "online-probe" experiment is on, decided at
// every call. Every request is complete from the moment it is made; nothing is
// ever sent or received.

namespace {

// Fields are single words read and written by any guest thread; only taking
// and freeing entries needs g_np_req_lock.
struct NpRequest {
    // Nonzero while the entry is taken. It changes only under the lock, but find_request also
    // reads it for callers that hold no lock.
    std::atomic<int> used;
    std::atomic<int> async;
    std::atomic<int> aborted;
    std::atomic<int> result;
};

std::mutex g_np_req_lock;
NpRequest g_np_req[kNpRequests];

// The game registers its callback and polls from one thread.
NpStateCallback g_np_state_cb = nullptr;
void* g_np_state_userdata = nullptr;
int g_np_state_pending = -1;   // the state waiting for sceNpCheckCallback
int g_np_state_delivered = -1; // the last state delivered, across registrations

constexpr size_t kCountryRecord = 4;
constexpr size_t kLanguageRecord = 16;
constexpr size_t kLanguageCodeMax = 5;
// The first 64-bit word of the async parameter block must hold this value, or the request is
// refused.
constexpr uint64_t kAsyncParamSize = 24;

int np_state() {
    return np_signed_in() ? NP_STATE_SIGNED_IN : NP_STATE_SIGNED_OUT;
}

const char* state_name(int state) {
    return state == NP_STATE_SIGNED_IN ? "SIGNED_IN" : "SIGNED_OUT";
}

// Claims the lowest free entry and returns kNpFirstRequest plus its index, so an id that was
// deleted can be handed out again by the next create.
[[gnu::noinline]] int32_t take_request(int async) {
    std::lock_guard<std::mutex> hold(g_np_req_lock);
    for (int i = 0; i < kNpRequests; ++i) {
        NpRequest& r = g_np_req[i];
        if (r.used) continue;
        r.async = async;
        r.aborted = 0;
        r.result = 0;
        // Set last: another thread may look the entry up without the lock and must not find it in
        // use while async or result still hold the previous request's values.
        r.used = 1;
        return kNpFirstRequest + i;
    }
    return NP_ERR_REQUEST_MAX;
}

// The entry of a request id in use, or null.
NpRequest* find_request(int32_t id) {
    // Checked before the subtraction, so the index stays within 0 to kNpRequests - 1. The id of a
    // deleted request passes here and is refused by the test of used.
    if (id < kNpFirstRequest || id >= kNpFirstRequest + kNpRequests) return nullptr;
    NpRequest* r = &g_np_req[id - kNpFirstRequest];
    return r->used ? r : nullptr;
}

// Locking stays in host-convention helpers: gcc cannot emit the Windows unwind
// data of a System V function that holds a lock.
[[gnu::noinline]] int32_t free_request(int32_t id) {
    std::lock_guard<std::mutex> hold(g_np_req_lock);
    // Looked up and cleared under the same lock, so two threads deleting one id cannot both free
    // the same claim.
    NpRequest* r = find_request(id);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    r->used = 0;
    return 0;
}

int32_t availability() {
    return np_signed_in() ? 0 : NP_SIGNED_OUT;
}

} // namespace

bool np_signed_in() {
    // The experiment is tested first, so with it on the network layer is not asked.
    return rt_experiment("online-probe") || rt_net_online();
}

void local_online_id(NpOnlineId* out) {
    // The zeros left after a short name matter: np_cmp_np_id compares the whole data array, not
    // just the text. A name longer than data is cut to fit.
    std::memset(out, 0, sizeof *out);
    const char* name = rt_user_name();
    std::memcpy(out->data, name, std::min(std::strlen(name), sizeof out->data));
}

// ---------------------------------------------------------------------------
// Title and state callback

__attribute__((sysv_abi)) int32_t np_set_title_id(const char* title_id, const void* title_secret) {
    (void)title_secret; // a secret: neither read nor logged
    // The precision stops the read after 12 characters, so a title id of that length needs no
    // terminator.
    if (title_id) rt_logf("sceNpSetNpTitleId('%.12s')", title_id);
    return 0;
}

__attribute__((sysv_abi)) int32_t np_set_restriction(const void* restriction) {
    (void)restriction;
    return 0;
}

__attribute__((sysv_abi)) int32_t np_register_state_cb(NpStateCallback callback, void* userdata) {
    if (!callback) return NP_INVALID_ARG;
    // One callback at a time: a second registration is refused until the first is removed.
    if (g_np_state_cb) return NP_ERR_CALLBACK_ALREADY_REGISTERED;
    g_np_state_cb = callback;
    g_np_state_userdata = userdata;
    // Registration is the one place that queues a state. The callback is not run from here, and a
    // later sign-in change shows through np_get_state.
    g_np_state_pending = np_state();
    rt_logf("sceNpRegisterStateCallback(callback %p, userdata %p): the state %s will be delivered "
            "from the game's next sceNpCheckCallback",
            reinterpret_cast<void*>(callback), userdata, state_name(g_np_state_pending));
    return 0;
}

// The pending and delivered states are left alone. A state still pending waits while no callback
// is set, and the next registration replaces it.
__attribute__((sysv_abi)) int32_t np_unregister_state_cb() {
    if (!g_np_state_cb) return NP_ERR_CALLBACK_NOT_REGISTERED;
    g_np_state_cb = nullptr;
    g_np_state_userdata = nullptr;
    return 0;
}

__attribute__((sysv_abi)) int32_t np_check_callback() {
    if (g_np_state_pending < 0 || !g_np_state_cb) return 0;
    np_trace("sceNpCheckCallback: a state change is pending");
    const int state = g_np_state_pending;
    // Cleared before the callback runs, so a callback that itself calls sceNpCheckCallback finds
    // nothing pending instead of being entered again.
    g_np_state_pending = -1;
    // Registering again does not repeat a known state. If SIGNED_IN was delivered, then the
    // callback is removed and registered while still signed in, the pending SIGNED_IN equals the
    // delivered one and is dropped here.
    if (state == g_np_state_delivered) return 0;
    g_np_state_delivered = state;
    // The id lives on this stack frame, so the pointer given to the callback is valid only until
    // the callback returns.
    NpId id{};
    local_online_id(&id.handle);
    const NpStateCallback callback = g_np_state_cb;
    rt_logf("sceNpCheckCallback: delivering NP state %s to the game's callback %p",
            state_name(state), reinterpret_cast<void*>(callback));
    callback(kNpUser, state, &id, g_np_state_userdata);
    rt_logf("sceNpCheckCallback: the game's NP state callback returned");
    return 0;
}

// ---------------------------------------------------------------------------
// State and identity

__attribute__((sysv_abi)) int32_t np_get_state(int32_t user, int32_t* state) {
    if (!state) return NP_INVALID_ARG;
    if (user != kNpUser) return NP_USER_NOT_FOUND;
    *state = np_state();
    np_trace("sceNpGetState(user %d) -> state %d", user, *state);
    return 0;
}

__attribute__((sysv_abi)) int32_t np_get_online_id(int32_t user, NpOnlineId* out) {
    if (!out) return NP_INVALID_ARG;
    if (user != kNpUser) return NP_USER_NOT_FOUND;
    // When signed out the error is returned before anything is written to out.
    if (!np_signed_in()) {
        np_trace("sceNpGetOnlineId(user %d) -> SIGNED_OUT", user);
        return NP_SIGNED_OUT;
    }
    local_online_id(out);
    np_trace("sceNpGetOnlineId(user %d) -> '%.16s'", user, out->data);
    return 0;
}

__attribute__((sysv_abi)) int32_t np_get_np_id(int32_t user, NpId* out) {
    if (!out) return NP_INVALID_ARG;
    if (user != kNpUser) return NP_USER_NOT_FOUND;
    if (!np_signed_in()) return NP_SIGNED_OUT;
    // Clears the whole record, since local_online_id writes no further than handle.
    std::memset(out, 0, sizeof *out);
    local_online_id(&out->handle);
    return 0;
}

__attribute__((sysv_abi)) int32_t np_cmp_np_id(const NpId* a, const NpId* b) {
    if (!a || !b) return NP_INVALID_ARG;
    // memcmp may give any nonzero value, negative ones included. The comparison turns it into 1,
    // so the game sees 0 for equal and 1 for different.
    const int r = std::memcmp(a->handle.data, b->handle.data, sizeof a->handle.data) != 0;
    np_trace("sceNpCmpNpId('%.16s', '%.16s') -> %d", a->handle.data, b->handle.data, r);
    return r;
}

// ---------------------------------------------------------------------------
// Requests

__attribute__((sysv_abi)) int32_t np_create_request() {
    return take_request(0);
}

__attribute__((sysv_abi)) int32_t np_create_async_request(const uint64_t* param) {
    if (!param) return NP_INVALID_ARG;
    if (*param != kAsyncParamSize) return NP_ERR_INVALID_SIZE;
    const int32_t id = take_request(1);
    if (id != NP_ERR_REQUEST_MAX)
        rt_logf("sceNpCreateAsyncRequest -> request %#x (completed locally; no network service "
                "is contacted)",
                unsigned(id));
    return id;
}

__attribute__((sysv_abi)) int32_t np_delete_request(int32_t request) {
    return free_request(request);
}

__attribute__((sysv_abi)) int32_t np_abort_request(int32_t request) {
    NpRequest* r = find_request(request);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    r->aborted = 1;
    // The entry stays in use after an abort and still has to be deleted. Until then a poll of an
    // async request succeeds and hands out this code as the result.
    r->result = NP_ERR_ABORTED;
    return 0;
}

__attribute__((sysv_abi)) int32_t np_poll_async(int32_t request, int32_t* result) {
    if (!result) return NP_INVALID_ARG;
    NpRequest* r = find_request(request);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    if (!r->async) return NP_ERR_INVALID_ID;
    *result = r->result;
    np_trace("sceNpPollAsync(request %#x) -> finished, result %#x", unsigned(request),
             unsigned(*result));
    return 0;
}

__attribute__((sysv_abi)) int32_t np_check_availability(int32_t request,
                                                        const NpOnlineId* online_id) {
    // The name is checked for null but not compared with the local user: the answer depends on
    // np_signed_in alone.
    if (!online_id) return NP_INVALID_ARG;
    NpRequest* r = find_request(request);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    r->result = availability();
    rt_logf("sceNpCheckNpAvailability(request %#x) -> %s", unsigned(request),
            r->result == 0 ? "available" : "signed out");
    return 0;
}

__attribute__((sysv_abi)) int32_t np_check_availability_a(int32_t request, int32_t user) {
    NpRequest* r = find_request(request);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    // A wrong user is refused before the request's result is touched.
    if (user != kNpUser) return NP_USER_NOT_FOUND;
    r->result = availability();
    return 0;
}

// ---------------------------------------------------------------------------
// Account country and language

__attribute__((sysv_abi)) int32_t np_get_account_country(const NpOnlineId* online_id,
                                                         char* country) {
    if (!online_id || !country) return NP_INVALID_ARG;
    if (!np_signed_in()) return NP_SIGNED_OUT;
    const char* code = std::getenv("ORVAND_COUNTRY");
    // Only a two-character value is taken: "DE" is used, while "DEU" or an empty value falls back
    // to "US". The four-byte record then holds the code and two zero bytes, which terminate it.
    if (!code || std::strlen(code) != 2) code = "US";
    std::memset(country, 0, kCountryRecord);
    std::memcpy(country, code, 2);
    np_trace("sceNpGetAccountCountry('%.16s') -> '%s'", online_id->data, country);
    return 0;
}

__attribute__((sysv_abi)) int32_t np_get_account_language(int32_t request,
                                                          const NpOnlineId* online_id,
                                                          char* language) {
    if (!online_id || !language) return NP_INVALID_ARG;
    NpRequest* r = find_request(request);
    if (!r) return NP_ERR_REQUEST_NOT_FOUND;
    if (!np_signed_in()) {
        // Being signed out is the request's outcome, not a failure of the call: it goes into
        // result, the call returns 0 and language is left unwritten.
        r->result = NP_SIGNED_OUT;
        return 0;
    }
    const char* code = std::getenv("ORVAND_LANG_CODE");
    if (!code || !*code) code = "en";
    std::memset(language, 0, kLanguageRecord);
    // Five characters fit a code such as "pt-BR"; "zh-Hant" would be cut to "zh-Ha". At least 11
    // of the 16 bytes stay zero, so the text is terminated.
    std::memcpy(language, code, std::min(std::strlen(code), kLanguageCodeMax));
    r->result = 0;
    np_trace("sceNpGetAccountLanguage(request %#x, '%.16s') -> '%s'", unsigned(request),
             online_id->data, language);
    return 0;
}
