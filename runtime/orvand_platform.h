#pragma once

// Platform services answered on this machine, split by area: the host table
// platform_symbols, the experiments and the NP trace (orvand_platform.cpp) and
// the NP manager (orvand_platform_np.cpp). No platform network service exists
// on the host: every answer is made here. Guest-callable functions use the
// System V convention; the rt_ functions and np_trace the host convention.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Experiments and the NP trace

inline constexpr size_t kExperimentsMax = 255;
inline constexpr int kNpTraceLimit = 20000;
inline constexpr size_t kNpTraceLine = 400;

// Start-up: the --experiment list (null counts as empty), cut to 255 bytes.
void rt_set_experiments(const char* list);
// 1 when name is one of the listed experiments (exact, case-sensitive items).
int rt_experiment(const char* name);
// Start-up: the --trace-np flag; the line count starts again.
void rt_np_configure(int trace);
// One "np: " log line while the trace is on, at most 20000 lines per run.
void np_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// NP manager

// NP error values.
inline constexpr int32_t NP_INVALID_ARG = int32_t(0x80550003);
inline constexpr int32_t NP_ERR_INVALID_SIZE = int32_t(0x80550004);
inline constexpr int32_t NP_ERR_INVALID_ID = int32_t(0x80550005);
inline constexpr int32_t NP_SIGNED_OUT = int32_t(0x80550006);
inline constexpr int32_t NP_USER_NOT_FOUND = int32_t(0x80550007);
inline constexpr int32_t NP_ERR_CALLBACK_ALREADY_REGISTERED = int32_t(0x80550008);
inline constexpr int32_t NP_ERR_CALLBACK_NOT_REGISTERED = int32_t(0x80550009);
inline constexpr int32_t NP_ERR_REQUEST_MAX = int32_t(0x8055000A);
inline constexpr int32_t NP_ERR_REQUEST_NOT_FOUND = int32_t(0x8055000B);
inline constexpr int32_t NP_ERR_ABORTED = int32_t(0x8055000C);

inline constexpr int NP_STATE_NOT_SIGNED_UP = 0;
inline constexpr int NP_STATE_SIGNED_OUT = 1;
inline constexpr int NP_STATE_SIGNED_IN = 2;

inline constexpr int32_t kNpUser = 1;
inline constexpr int kNpRequests = 32;
inline constexpr int32_t kNpFirstRequest = 0x20000001;

// Guest records.
struct NpOnlineId {
    char data[16]; // not necessarily terminated
    char term;
    char pad[3];
};
struct NpId {
    NpOnlineId handle;
    uint8_t opt[8];
    uint8_t reserved[8];
};
static_assert(sizeof(NpOnlineId) == 20 && sizeof(NpId) == 36);

// The game's sign-in state callback.
using NpStateCallback = __attribute__((sysv_abi)) void (*)(int32_t user, int32_t state,
                                                           const NpId* np_id, void* userdata);

// True when the local user counts as signed in now: the network layer is
// online or the "online-probe" experiment is on.
bool np_signed_in();
// The local user's online id record (ORVAND_USER_NAME, else "Player"; 16 bytes kept).
void local_online_id(NpOnlineId* out);

#define NP_API __attribute__((sysv_abi))

NP_API int32_t np_set_title_id(const char* title_id, const void* title_secret);
NP_API int32_t np_set_restriction(const void* restriction);
NP_API int32_t np_register_state_cb(NpStateCallback callback, void* userdata);
NP_API int32_t np_unregister_state_cb();
NP_API int32_t np_check_callback();
NP_API int32_t np_get_state(int32_t user, int32_t* state);
NP_API int32_t np_get_online_id(int32_t user, NpOnlineId* out);
NP_API int32_t np_get_np_id(int32_t user, NpId* out);
NP_API int32_t np_create_request();
NP_API int32_t np_create_async_request(const uint64_t* param);
NP_API int32_t np_delete_request(int32_t request);
NP_API int32_t np_abort_request(int32_t request);
NP_API int32_t np_poll_async(int32_t request, int32_t* result);
NP_API int32_t np_check_availability(int32_t request, const NpOnlineId* online_id);
NP_API int32_t np_check_availability_a(int32_t request, int32_t user);
NP_API int32_t np_get_account_country(const NpOnlineId* online_id, char* country);
NP_API int32_t np_get_account_language(int32_t request, const NpOnlineId* online_id,
                                       char* language);
NP_API int32_t np_cmp_np_id(const NpId* a, const NpId* b);

#undef NP_API
