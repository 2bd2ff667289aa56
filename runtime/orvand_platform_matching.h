#pragma once

// Matching and signaling answered on this machine (orvand_platform_matching.cpp):
// four matching contexts that start by themselves, the one room of this
// process announced through the LAN room directory, room searches over the
// rooms the directory has heard, and every request answered 30 ms later on a
// guest thread of its own through the game's request callback. Signaling
// contexts are kept; no connection is ever made or reported. Rows of
// platform_symbols; every function is guest-callable (System V).

#include <cstddef>
#include <cstdint>

#include "runtime/orvand_platform.h"

// Matching events and causes.
inline constexpr uint16_t M2_EVENT_CONTEXT_STARTED = 0x6F02;
inline constexpr uint16_t M2_EVENT_CONTEXT_STOPPED = 0x6F03;
inline constexpr uint8_t M2_CAUSE_CONTEXT_ACTION = 11;
inline constexpr uint16_t M2_REQUEST_EVENT_GET_WORLD_INFO_LIST = 0x0002;
inline constexpr uint16_t M2_REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL = 0x0004;
inline constexpr uint16_t M2_REQUEST_EVENT_CREATE_JOIN_ROOM = 0x0101;
inline constexpr uint16_t M2_REQUEST_EVENT_LEAVE_ROOM = 0x0103;
inline constexpr uint16_t M2_REQUEST_EVENT_SEARCH_ROOM = 0x0106;
inline constexpr uint16_t M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO = 0x0E01;

// Matching error values.
inline constexpr int32_t M2_ERR_OUT_OF_MEMORY = int32_t(0x80550C01);
inline constexpr int32_t M2_ERR_NOT_INITIALIZED = int32_t(0x80550C03);
inline constexpr int32_t M2_ERR_CONTEXT_MAX = int32_t(0x80550C04);
inline constexpr int32_t M2_ERR_CONTEXT_ALREADY_STARTED = int32_t(0x80550C07);
inline constexpr int32_t M2_ERR_CONTEXT_NOT_STARTED = int32_t(0x80550C08);
inline constexpr int32_t M2_ERR_INVALID_ARGUMENT = int32_t(0x80550C0A);
inline constexpr int32_t M2_ERR_INVALID_CONTEXT_ID = int32_t(0x80550C0B);
inline constexpr int32_t M2_ERR_INVALID_SERVER_ID = int32_t(0x80550C0C);
inline constexpr int32_t M2_ERR_ALREADY_JOINED = int32_t(0x80550C24);
inline constexpr int32_t M2_ERR_ABORTED = int32_t(0x80550C2A);
inline constexpr int32_t M2_ERR_ROOM_NOT_FOUND = int32_t(0x80550C30);

// Signaling error values.
inline constexpr int32_t SIG_ERR_NOT_INITIALIZED = int32_t(0x80552701);
inline constexpr int32_t SIG_ERR_CTXID_NOT_AVAILABLE = int32_t(0x80552704);
inline constexpr int32_t SIG_ERR_INVALID_ARGUMENT = int32_t(0x80552715);

inline constexpr int kM2Contexts = 4;
inline constexpr int kSigContexts = 8;
inline constexpr int kM2AnswerDelayMs = 30;
inline constexpr uint32_t kM2MaxSlot = 64;
inline constexpr uint32_t kM2SearchMax = 20;

// The game's callbacks (guest code).
using M2ContextCallback = __attribute__((sysv_abi)) void (*)(uint16_t ctx, uint16_t event,
                                                             uint8_t cause, int32_t error,
                                                             void* userdata);
using M2RequestCallback = __attribute__((sysv_abi)) void (*)(uint16_t ctx, uint32_t request,
                                                             uint16_t event, int32_t error,
                                                             void* data, void* arg);
using M2RoomEventCallback = void*; // stored; no room event is ever reported

// Guest records of the requests and of the world-list answer (little-endian,
// 64-bit pointers).
struct M2Option {
    M2RequestCallback callback;
    void* arg;
};
static_assert(sizeof(M2Option) == 16);

struct M2CreateContextParam {
    const NpId* np_id;
    uint8_t unread[16];
    uint32_t service_label;
};
static_assert(offsetof(M2CreateContextParam, service_label) == 24);

struct M2World {
    M2World* next;
    uint32_t world_id;
    uint32_t lobbies;
    uint32_t max_lobby_members;
    uint32_t lobby_members;
    uint32_t rooms;
    uint32_t room_members;
    uint8_t pad[8];
};
static_assert(sizeof(M2World) == 40 && offsetof(M2World, rooms) == 24);

struct M2WorldListAnswer {
    M2World* worlds;
    uint64_t world_count;
    M2World world;
};
static_assert(sizeof(M2WorldListAnswer) == 56 && offsetof(M2WorldListAnswer, world) == 16);

#define M2_API __attribute__((sysv_abi))

M2_API int32_t m2_initialize(const void* param);
M2_API int32_t m2_terminate();
M2_API int32_t m2_create_context(const void* param, uint16_t* ctx_out);
M2_API int32_t m2_destroy_context(uint16_t ctx);
M2_API int32_t m2_register_context_callback(M2ContextCallback callback, void* userdata);
M2_API int32_t m2_register_room_event_callback(uint16_t ctx, M2RoomEventCallback callback,
                                               void* userdata);
M2_API int32_t m2_context_start(uint16_t ctx, uint64_t timeout_us);
M2_API int32_t m2_context_stop(uint16_t ctx);
M2_API int32_t m2_abort_context_start(uint16_t ctx);
M2_API int32_t m2_get_server_id(uint16_t ctx, uint16_t* server_out);
// The requests: context, request record, option record (may be null), request id out.
M2_API int32_t m2_get_world_info_list(uint16_t ctx, const void* request, const void* option,
                                      uint32_t* request_out);
M2_API int32_t m2_create_join_room(uint16_t ctx, const void* request, const void* option,
                                   uint32_t* request_out);
M2_API int32_t m2_leave_room(uint16_t ctx, const void* request, const void* option,
                             uint32_t* request_out);
M2_API int32_t m2_set_room_data_external(uint16_t ctx, const void* request, const void* option,
                                         uint32_t* request_out);
M2_API int32_t m2_search_room(uint16_t ctx, const void* request, const void* option,
                              uint32_t* request_out);
M2_API int32_t m2_signaling_get_ping_info(uint16_t ctx, const void* request, const void* option,
                                          uint32_t* request_out);

M2_API int32_t sig_initialize(const void* param);
M2_API int32_t sig_terminate();
M2_API int32_t sig_create_context(const void* np_id, void* handler, void* arg, int32_t* ctx_out);
M2_API int32_t sig_delete_context(int32_t ctx);

#undef M2_API
