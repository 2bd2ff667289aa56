/*
 * Declares the guest-facing entry points of the small platform services, with the error codes,
 * table sizes and record layout they use. Objects are named by ids that the create calls hand out
 * and later calls take back, and the table sizes here bound how many can exist at once. Trophy
 * creation writes its id through a pointer, while score creation returns the id itself, sharing
 * the return value with the error codes. A score request is created under a title context, given
 * work by an "async" call, read with score_poll_async and then deleted.
 */
#pragma once

// The small platform services answered on this machine, beside the NP manager:
// trophies and score boards (orvand_platform_trophy.cpp), WebAPI
// (orvand_platform_webapi.cpp), the system dialogs, SSL, HTTP, Share Play and
// the screenshot service (orvand_platform_dialogs.cpp). Their tables start
// empty with the process, live until it ends and are used without locks: the
// game drives each library from one thread at a time. Every function is
// guest-callable (System V) and reached through platform_symbols.

#include <cstddef>
#include <cstdint>

#include "runtime/orvand_platform.h"

// Shorthand for the declarations below, undefined again at the end of the header so that it does
// not leak into includers. Definitions therefore spell the attribute out, and they must carry it:
// guest code passes arguments in System V registers, which differ from the Windows ones.
#define SERVICE_API __attribute__((sysv_abi))

// ---------------------------------------------------------------------------
// Trophies

inline constexpr int32_t TROPHY_ERR_INVALID_ARGUMENT = int32_t(0x80551604);
// These codes have the top bit set, so the conversion to int32_t makes them negative. An error can
// then be told from 0 and from a positive id by its sign.
inline constexpr int32_t TROPHY_ERR_INVALID_HANDLE = int32_t(0x80551608);
inline constexpr int32_t TROPHY_ERR_INVALID_CONTEXT = int32_t(0x80551609);
inline constexpr int32_t TROPHY_ERR_INVALID_TROPHY_ID = int32_t(0x8055160A);
inline constexpr int32_t TROPHY_ERR_NOT_REGISTERED = int32_t(0x8055160F);
inline constexpr int32_t TROPHY_ERR_CONTEXT_ALREADY_EXISTS = int32_t(0x80551613);
inline constexpr int32_t TROPHY_ERR_CONTEXT_EXCEEDS_MAX = int32_t(0x80551623);
inline constexpr int32_t TROPHY_ERR_HANDLE_EXCEEDS_MAX = int32_t(0x80551624);
inline constexpr int32_t TROPHY_ERR_TITLE_CONF_NOT_INSTALLED = int32_t(0x80551626);

// Context ids run from 1 to this count, and 0 is not a valid id. With four contexts in use a fifth
// create returns TROPHY_ERR_CONTEXT_EXCEEDS_MAX until one is destroyed.
inline constexpr int kTrophyContexts = 4;
inline constexpr int kTrophyHandles = 4;
// The highest id accepted, so ids 0 to 127 are in range and 128 is refused. Those 128 ids at one
// bit each give the 16 bytes of kTrophyFlagBytes; the two constants must change together.
inline constexpr uint32_t kTrophyIdMax = 127;
inline constexpr size_t kTrophyFlagBytes = 16; // 128 trophy bits

// Writes the new id to *context and returns 0; on an error *context is left as it was. One user
// and label pair can have one live context, and options must be 0.
SERVICE_API int32_t trophy_create_context(int32_t* context, int32_t user, uint32_t label,
                                          uint64_t options);
SERVICE_API int32_t trophy_create_handle(int32_t* handle);
SERVICE_API int32_t trophy_destroy_context(int32_t context);
SERVICE_API int32_t trophy_destroy_handle(int32_t handle);
// Has to succeed before trophy_unlock_state or trophy_unlock will accept the context; until then
// they answer TROPHY_ERR_NOT_REGISTERED.
SERVICE_API int32_t trophy_register_context(int32_t context, int32_t handle, uint64_t options);
// The caller's flags buffer must have room for kTrophyFlagBytes bytes, as no size is passed.
SERVICE_API int32_t trophy_unlock_state(int32_t context, int32_t handle, void* flags,
                                        uint32_t* count);
SERVICE_API int32_t trophy_unlock(int32_t context, int32_t handle, int32_t trophy,
                                  int32_t* platinum);

// ---------------------------------------------------------------------------
// Score boards

inline constexpr int32_t SCORE_ERR_INVALID_ARGUMENT = int32_t(0x80550704);
inline constexpr int32_t SCORE_ERR_ABORTED = int32_t(0x80550705);
inline constexpr int32_t SCORE_ERR_TOO_MANY_OBJECTS = int32_t(0x80550706);
// Returned when the player's own id is null, unlike the other null checks of the score calls,
// which use SCORE_ERR_INVALID_ARGUMENT.
inline constexpr int32_t SCORE_ERR_INSUFFICIENT_ARGUMENT = int32_t(0x8055070C);
inline constexpr int32_t SCORE_ERR_INVALID_ID = int32_t(0x8055070E);

inline constexpr int kScoreTitleContexts = 4;
inline constexpr int kScoreRequests = 8;
// The number of different boards that can hold a score in one run. Entries are not released, so a
// ninth board's score is not kept.
inline constexpr int kScoreBoards = 8;
inline constexpr uint32_t kScoreLabelInvalid = 0xFFFFFFFFu;

// Returns a title context id from 1 to kScoreTitleContexts, or a negative error. The label
// kScoreLabelInvalid is refused.
SERVICE_API int32_t score_create_title_ctx(uint32_t service_label, const NpId* own_np_id);
// Also frees the requests created under the context, so their ids are invalid afterwards.
SERVICE_API int32_t score_delete_title_ctx(int32_t title_ctx);
SERVICE_API int32_t score_create_request(int32_t title_ctx);
SERVICE_API int32_t score_delete_request(int32_t request);
SERVICE_API int32_t score_abort_request(int32_t request);
// Two results come back: the return value tells whether the request id and pointer were valid, and
// *result holds the outcome of the request's last operation.
SERVICE_API int32_t score_poll_async(int32_t request, int32_t* result);
SERVICE_API int32_t score_record_score_async(int32_t request, uint32_t board, int64_t score,
                                             const void* comment, const void* game_info,
                                             uint32_t* tmp_rank, const void* compare_date,
                                             const void* option);
// Each size is the length in bytes of the whole array before it, and that many bytes are cleared.
// Null arrays and null output pointers are accepted and skipped.
SERVICE_API int32_t score_get_ranking_by_range_async(
        int32_t request, uint32_t board, uint32_t start_rank, void* rank_array,
        uint64_t rank_size, void* comment_array, uint64_t comment_size, void* info_array,
        uint64_t info_size, uint64_t array_count, uint64_t* last_sort_date,
        uint32_t* total_record, const void* option);
SERVICE_API int32_t score_get_ranking_by_np_id_async(
        int32_t request, uint32_t board, const void* np_id_array, uint64_t np_id_size,
        void* rank_array, uint64_t rank_size, void* comment_array, uint64_t comment_size,
        void* info_array, uint64_t info_size, uint64_t array_count, uint64_t* last_sort_date,
        uint32_t* total_record, const void* option);

// Tests only: the best score kept on a board; false when the board has no entry.
bool score_board_value(uint32_t board, int64_t* value);

// ---------------------------------------------------------------------------
// WebAPI

inline constexpr int32_t WEBAPI_ERR_OUT_OF_MEMORY = int32_t(0x80552901);
inline constexpr int32_t WEBAPI_ERR_INVALID_ARGUMENT = int32_t(0x80552902);
inline constexpr int32_t WEBAPI_ERR_INVALID_LIB_CONTEXT_ID = int32_t(0x80552903);
inline constexpr int32_t WEBAPI_ERR_LIB_CONTEXT_NOT_FOUND = int32_t(0x80552904);
inline constexpr int32_t WEBAPI_ERR_USER_CONTEXT_NOT_FOUND = int32_t(0x80552905);
inline constexpr int32_t WEBAPI_ERR_REQUEST_NOT_FOUND = int32_t(0x80552906);
inline constexpr int32_t WEBAPI_ERR_NOT_SIGNED_IN = int32_t(0x80552907);
inline constexpr int32_t WEBAPI_ERR_ABORTED = int32_t(0x80552909);
inline constexpr int32_t WEBAPI_ERR_USER_CONTEXT_ALREADY_EXIST = int32_t(0x8055290A);
inline constexpr int32_t WEBAPI_ERR_LIB_CONTEXT_MAX = int32_t(0x8055291A);

inline constexpr int kWebApiLibContexts = 8;
inline constexpr int kWebApiUserContexts = 8;
inline constexpr int kWebApiRequests = 16;
inline constexpr int kWebApiSessions = 4;
inline constexpr int32_t kWebApiLibContextIdMax = 32767;
inline constexpr size_t kWebApiPathMax = 159;
inline constexpr int32_t WEBAPI_METHOD_POST = 1;
inline constexpr int32_t WEBAPI_METHOD_DELETE = 3;

SERVICE_API int32_t webapi_initialize(int32_t http_ctx, uint64_t pool_size);
SERVICE_API int32_t webapi_terminate(int32_t lib_ctx);
SERVICE_API int32_t webapi_create_context(int32_t lib_ctx, const NpOnlineId* online_id);
SERVICE_API int32_t webapi_delete_context(int32_t user_ctx);
// Request ids are 64 bits wide, unlike the 32-bit library and user context ids, so a caller must
// not keep one in an int32_t.
SERVICE_API int32_t webapi_create_request(int32_t user_ctx, const char* api_group,
                                          const char* path, int32_t method,
                                          const void* content, int64_t* request);
SERVICE_API int32_t webapi_send_request(int64_t request, const void* data, uint64_t data_size,
                                        void* response);
SERVICE_API int32_t webapi_read_data(int64_t request, void* buffer, uint64_t size);
SERVICE_API int32_t webapi_abort_request(int64_t request);
SERVICE_API int32_t webapi_delete_request(int64_t request);
SERVICE_API int32_t webapi_get_error_code();
SERVICE_API int32_t webapi_get_http_status(int64_t request, int32_t* status);
SERVICE_API int32_t webapi_parse_np_id(const char* json, NpId* out);

// ---------------------------------------------------------------------------
// System dialogs, SSL, HTTP, Share Play and screenshots

inline constexpr int32_t CD_NOT_INITIALIZED = int32_t(0x80B80003);
inline constexpr int32_t CD_ALREADY_INITIALIZED = int32_t(0x80B80004);
inline constexpr int32_t CD_INVALID_STATE = int32_t(0x80B80006);
inline constexpr int32_t CD_NOT_RUNNING = int32_t(0x80B8000B);
inline constexpr int32_t CD_ARG_NULL = int32_t(0x80B8000D);
// Share Play's answer to a null connection record.
inline constexpr int32_t SP_ERR_INVALID_ARGUMENT = int32_t(0x80B80001);

// The dialog states are 0 to 3 while the CD_ codes above are negative, so a state and an error
// cannot be confused.
inline constexpr int32_t DLG_NONE = 0;
inline constexpr int32_t DLG_INITIALIZED = 1;
inline constexpr int32_t DLG_RUNNING = 2;
inline constexpr int32_t DLG_FINISHED = 3;

inline constexpr int kProgressLogLines = 3;
inline constexpr size_t kSharePlayInfoBytes = 56;

// Guest record of sceErrorDialogOpen.
struct ErrorDialogParam {
    // Read straight from guest memory, so the order and width of the fields are fixed. Four 32-bit
    // fields give the 16 bytes asserted below, and adding or widening a field stops the build.
    int32_t size;
    int32_t error_code;
    int32_t user_id;
    int32_t reserved;
};
static_assert(sizeof(ErrorDialogParam) == 16);

SERVICE_API int32_t ss_enable();
SERVICE_API int32_t ss_disable();
SERVICE_API int32_t ss_overlay(const char* path, int32_t x, int32_t y);
// The empty parameter list is enough although the game passes arguments: under System V they
// arrive in registers, or on a stack the caller cleans up, so they can be left unread. The same
// holds for the other entries marked this way.
SERVICE_API int32_t sp_initialize(); // arguments ignored
SERVICE_API int32_t sp_terminate();
SERVICE_API int32_t sp_set_prohibition(int32_t mode);
SERVICE_API int32_t sp_connection_info(void* info);
SERVICE_API int32_t cd_init();
SERVICE_API int32_t save_progress_set(int32_t target, uint32_t rate);
SERVICE_API int32_t msg_init(); // arguments ignored
SERVICE_API int32_t msg_term();
SERVICE_API int32_t msg_status();
SERVICE_API int32_t err_init();
SERVICE_API int32_t err_term();
SERVICE_API int32_t err_status();
SERVICE_API int32_t err_open(const ErrorDialogParam* param);
SERVICE_API int32_t err_close();
SERVICE_API int32_t save_init(); // arguments ignored
SERVICE_API int32_t save_term();
SERVICE_API int32_t save_status();
SERVICE_API int32_t save_ready();
SERVICE_API int32_t ime_init(); // arguments ignored
SERVICE_API int32_t ime_status();
SERVICE_API int32_t ime_term();
SERVICE_API int32_t invite_init(); // arguments ignored
SERVICE_API int32_t invite_term();
SERVICE_API int32_t invite_status();
SERVICE_API int32_t profile_init(); // arguments ignored
SERVICE_API int32_t profile_term();
SERVICE_API int32_t profile_status();
SERVICE_API int32_t ssl_init(); // pool size ignored
SERVICE_API int32_t ssl_term(); // id ignored
SERVICE_API int32_t http_init(); // network id, SSL id and pool size ignored
SERVICE_API int32_t http_term(); // id ignored

#undef SERVICE_API
