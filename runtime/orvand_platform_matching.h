/*
 * Declares the guest-facing matching and signaling calls together with the binary records they
 * exchange with the game. A request call takes a context id, a request record and an optional
 * M2Option, and gives back a request id; the outcome arrives later through M2RequestCallback,
 * whose data points to one of the answer records below. Those answers are linked by internal
 * pointers, so each has to be built at its final address. Record layouts are fixed by what the
 * game reads and writes, which is why padding and ignored bytes are spelled out and offsets are
 * checked at compile time.
 */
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
#include "runtime/orvand_rooms.h"

// Matching events and causes.
inline constexpr uint16_t M2_EVENT_CONTEXT_STARTED = 0x6F02;
inline constexpr uint16_t M2_EVENT_CONTEXT_STOPPED = 0x6F03;
inline constexpr uint8_t M2_CAUSE_CONTEXT_ACTION = 11;
// These travel in the event argument of M2RequestCallback, while the two context events above fit
// M2ContextCallback, which also carries a cause.
inline constexpr uint16_t M2_REQUEST_EVENT_GET_WORLD_INFO_LIST = 0x0002;
inline constexpr uint16_t M2_REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL = 0x0004;
inline constexpr uint16_t M2_REQUEST_EVENT_CREATE_JOIN_ROOM = 0x0101;
inline constexpr uint16_t M2_REQUEST_EVENT_LEAVE_ROOM = 0x0103;
inline constexpr uint16_t M2_REQUEST_EVENT_SEARCH_ROOM = 0x0106;
inline constexpr uint16_t M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO = 0x0E01;

// Matching error values.
inline constexpr int32_t M2_ERR_OUT_OF_MEMORY = int32_t(0x80550C01);
// Each error literal has its top bit set, so the cast to int32_t gives a negative number:
// 0x80550C03 becomes -2141910013. Callers can therefore tell an error by its sign.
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

// Matching contexts are identified by uint16_t and signaling contexts by int32_t, and the two have
// separate limits, so an id of one kind means nothing to the other.
inline constexpr int kM2Contexts = 4;
inline constexpr int kSigContexts = 8;
inline constexpr int kM2AnswerDelayMs = 30;
// The slot masks in the room records are 64 bits wide, so a higher limit would leave slots without
// a bit of their own.
inline constexpr uint32_t kM2MaxSlot = 64;
// Has to agree with the 1-20 range described at M2SearchRequest::max. It also bounds the answer: a
// full page needs at least 24 + 20 * 416 = 8344 bytes for the head and its room blocks.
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
    // The calling convention is part of this pointer's type. Its six arguments all travel in
    // registers under System V, whereas the Windows x64 convention passes only four that way and
    // uses different ones, so a plain function pointer could hand the game garbage.
    M2RequestCallback callback;
    // Opaque to this side; it goes back to the game as the last argument of the callback.
    void* arg;
};
// The size and offset checks stop the build when a field is moved, resized or dropped. Without
// them the game would silently read or write the wrong bytes.
static_assert(sizeof(M2Option) == 16);

struct M2CreateContextParam {
    const NpId* np_id;
    // Holds bytes 8 to 23 in place so that service_label stays at 24; the array cannot be removed
    // just because nothing reads it.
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
    // Brings the record from 32 to the 40 bytes the guest expects; the compiler would not add this
    // by itself.
    uint8_t pad[8];
};
static_assert(sizeof(M2World) == 40 && offsetof(M2World, rooms) == 24);

// There is storage for a single world, so worlds can only lead to the embedded record and
// world_count cannot exceed 1. Copying the struct by value would leave worlds pointing into the
// old copy.
struct M2WorldListAnswer {
    M2World* worlds;
    uint64_t world_count;
    M2World world;
};
static_assert(sizeof(M2WorldListAnswer) == 56 && offsetof(M2WorldListAnswer, world) == 16);

// ---------------------------------------------------------------------------
// Guest records (little-endian, 64-bit pointers)

struct M2IntAttr {
    uint16_t id;
    uint16_t pad;
    uint32_t num;
};
static_assert(sizeof(M2IntAttr) == 8 && offsetof(M2IntAttr, num) == 4);

struct M2BinAttr {
    uint16_t id;
    uint8_t pad[6];
    // Guest memory belonging to the request when it comes in through M2Attrs; in a search answer
    // it has to point into the bin_data of the same block.
    void* data;
    uint64_t size;
};
static_assert(sizeof(M2BinAttr) == 24 && offsetof(M2BinAttr, data) == 8 &&
              offsetof(M2BinAttr, size) == 16);

// The searchable attributes of a request: either array may be absent (null).
struct M2Attrs {
    // Test each pointer before using its count, since an absent array is null.
    const M2IntAttr* ints;
    uint64_t n_int;
    const M2BinAttr* bins;
    uint64_t n_bin;
};
static_assert(sizeof(M2Attrs) == 32);

struct M2CreateJoinRequest {
    uint16_t max_slot;
    uint8_t team_id;
    uint8_t pad[5];
    uint32_t flag_attr;
    uint32_t world_id;
    uint64_t lobby_id;
    // Covers bytes 24 to 111, so 24 + 88 puts attrs at 112. The attribute record is embedded
    // there, not reached through a pointer.
    uint8_t unread[88];
    M2Attrs attrs;
};
static_assert(offsetof(M2CreateJoinRequest, team_id) == 2 &&
              offsetof(M2CreateJoinRequest, flag_attr) == 8 &&
              offsetof(M2CreateJoinRequest, world_id) == 12 &&
              offsetof(M2CreateJoinRequest, lobby_id) == 16 &&
              offsetof(M2CreateJoinRequest, attrs) == 112);

// Uses the same M2Attrs as room creation, only at offset 8 instead of 112, so code that reads
// attributes can take an M2Attrs and serve both requests.
struct M2SetRoomDataRequest {
    uint64_t room_id;
    M2Attrs attrs;
};
static_assert(offsetof(M2SetRoomDataRequest, attrs) == 8);

// One condition on an integer attribute; attr_id and value have the same widths as id and num in
// M2IntAttr.
struct M2IntFilter {
    uint8_t op;
    uint8_t pad[7];
    uint16_t attr_id;
    uint16_t pad2;
    uint32_t value;
};
static_assert(sizeof(M2IntFilter) == 16 && offsetof(M2IntFilter, attr_id) == 8 &&
              offsetof(M2IntFilter, value) == 12);

struct M2SearchRequest {
    uint32_t unread;
    uint32_t world_id; // 0: any
    uint8_t unread2[8];
    // For example, start 21 with max 20 asks for matches 21 to 40, while start 0 with max 50 is
    // treated as start 1 with max 20.
    uint32_t start;    // 1-based; 0 counts as 1
    uint32_t max;      // 1-20; any other value counts as 20
    uint32_t flag_filter;
    uint32_t flag_attr;
    const M2IntFilter* filters;
    uint64_t n_filters;
};
static_assert(offsetof(M2SearchRequest, world_id) == 4 && offsetof(M2SearchRequest, start) == 16 &&
              offsetof(M2SearchRequest, max) == 20 &&
              offsetof(M2SearchRequest, flag_filter) == 24 &&
              offsetof(M2SearchRequest, flag_attr) == 28 &&
              offsetof(M2SearchRequest, filters) == 32 &&
              offsetof(M2SearchRequest, n_filters) == 40);

// ---------------------------------------------------------------------------
// Answers handed to the request callback; every pointer points inside the
// same allocation, which the system frees after the callback.

inline constexpr size_t kNpIdBytes = 36;
inline constexpr size_t kOnlineIdBytes = 16;
inline constexpr uint16_t kServerId = 1;
inline constexpr uint32_t kWorldId = 1;
inline constexpr uint8_t kNatType = 2;
// This flag is bit 31 and the next one bit 28, so they can be combined with a bitwise or without
// disturbing each other.
inline constexpr uint32_t kOwnerFlag = 0x80000000u;
inline constexpr uint32_t kHiddenRoomFlag = 0x10000000u;

// Not interchangeable with M2RoomExternal, even though max_slot sits at offset 8 in both: offset
// 10 holds server_id here and cur_members there.
struct M2RoomInternal {
    uint16_t public_slots;
    uint16_t private_slots;
    uint16_t open_public_slots;
    uint16_t open_private_slots;
    uint16_t max_slot;
    uint16_t server_id;
    uint32_t world_id;
    uint64_t lobby_id;
    uint64_t room_id;
    uint64_t passwd_slot_mask;
    uint64_t joined_slot_mask;
    void* room_group;
    uint64_t room_groups;
    uint32_t flags;
    uint32_t pad;
    void* internal_bin_attr;
    uint64_t internal_bin_attrs;
};
static_assert(sizeof(M2RoomInternal) == 88 && offsetof(M2RoomInternal, max_slot) == 8 &&
              offsetof(M2RoomInternal, server_id) == 10 &&
              offsetof(M2RoomInternal, world_id) == 12 &&
              offsetof(M2RoomInternal, lobby_id) == 16 &&
              offsetof(M2RoomInternal, room_id) == 24 &&
              offsetof(M2RoomInternal, passwd_slot_mask) == 32 &&
              offsetof(M2RoomInternal, joined_slot_mask) == 40 &&
              offsetof(M2RoomInternal, room_group) == 48 &&
              offsetof(M2RoomInternal, room_groups) == 56 &&
              offsetof(M2RoomInternal, flags) == 64 &&
              offsetof(M2RoomInternal, internal_bin_attr) == 72 &&
              offsetof(M2RoomInternal, internal_bin_attrs) == 80);

struct M2Member {
    M2Member* next;
    // Counting from year 1 means a Unix time needs 62135596800 seconds added before scaling to
    // microseconds.
    uint64_t join_date; // microseconds since 0001-01-01
    char np_id[kNpIdBytes];
    // Needed explicitly: np_id ends at offset 52, and a uint16_t could legally start there, so
    // without this member_id would land at 52 instead of 56.
    uint32_t pad;
    uint16_t member_id;
    uint8_t team_id;
    uint8_t nat_type;
    uint32_t flag_attr;
    void* room_group;
    void* bin_attr;
    uint64_t bin_attr_num;
};
static_assert(sizeof(M2Member) == 88 && offsetof(M2Member, join_date) == 8 &&
              offsetof(M2Member, np_id) == 16 && offsetof(M2Member, member_id) == 56 &&
              offsetof(M2Member, team_id) == 58 && offsetof(M2Member, nat_type) == 59 &&
              offsetof(M2Member, flag_attr) == 60 && offsetof(M2Member, room_group) == 64 &&
              offsetof(M2Member, bin_attr) == 72 && offsetof(M2Member, bin_attr_num) == 80);

// Carries one room and one member, so members, me and owner have only the embedded member to point
// at, and member_count cannot exceed 1. Fill the pointers after the record is in its final place,
// because a copy would still refer to the original.
struct M2CreateJoinAnswer {
    M2RoomInternal* room;
    M2Member* members;
    uint64_t member_count;
    M2Member* me;
    M2Member* owner;
    M2RoomInternal room_data;
    M2Member member;
};
static_assert(sizeof(M2CreateJoinAnswer) == 216 &&
              offsetof(M2CreateJoinAnswer, room_data) == 40 &&
              offsetof(M2CreateJoinAnswer, member) == 128);

struct M2PingInfo {
    uint16_t server_id;
    uint16_t pad;
    uint32_t world_id;
    uint64_t room_id;
    uint32_t rtt;
    // Without these bytes the record would shrink from 40 to 24.
    uint8_t reserved[20];
};
static_assert(sizeof(M2PingInfo) == 40 && offsetof(M2PingInfo, world_id) == 4 &&
              offsetof(M2PingInfo, room_id) == 8 && offsetof(M2PingInfo, rtt) == 16);

struct M2RoomExternal {
    // Links the returned rooms into a list. Successive rooms lie in separate M2RoomBlocks, so the
    // next one is 416 bytes on when blocks are adjacent, not sizeof(M2RoomExternal).
    M2RoomExternal* next;
    uint16_t max_slot;
    uint16_t cur_members;
    uint32_t flags;
    uint16_t server_id;
    uint16_t pad;
    uint32_t world_id;
    uint64_t lobby_id;
    uint64_t room_id;
    uint64_t passwd_slot_mask;
    uint64_t joined_slot_mask;
    uint16_t public_slots;
    uint16_t private_slots;
    uint16_t open_public_slots;
    uint16_t open_private_slots;
    // A pointer here, unlike the inline np_id array in M2Member; its target is the owner_np_id
    // array of the same block.
    char* owner_np_id;
    void* room_group;
    uint64_t room_groups;
    M2IntAttr* int_attr;
    uint64_t int_attrs;
    M2BinAttr* search_bin_attr;
    uint64_t search_bin_attrs;
    M2BinAttr* bin_attr;
    uint64_t bin_attrs;
};
static_assert(sizeof(M2RoomExternal) == 136 && offsetof(M2RoomExternal, max_slot) == 8 &&
              offsetof(M2RoomExternal, cur_members) == 10 &&
              offsetof(M2RoomExternal, flags) == 12 && offsetof(M2RoomExternal, server_id) == 16 &&
              offsetof(M2RoomExternal, world_id) == 20 &&
              offsetof(M2RoomExternal, lobby_id) == 24 &&
              offsetof(M2RoomExternal, room_id) == 32 &&
              offsetof(M2RoomExternal, passwd_slot_mask) == 40 &&
              offsetof(M2RoomExternal, joined_slot_mask) == 48 &&
              offsetof(M2RoomExternal, public_slots) == 56 &&
              offsetof(M2RoomExternal, open_public_slots) == 60 &&
              offsetof(M2RoomExternal, owner_np_id) == 64 &&
              offsetof(M2RoomExternal, room_group) == 72 &&
              offsetof(M2RoomExternal, room_groups) == 80 &&
              offsetof(M2RoomExternal, int_attr) == 88 &&
              offsetof(M2RoomExternal, int_attrs) == 96 &&
              offsetof(M2RoomExternal, search_bin_attr) == 104 &&
              offsetof(M2RoomExternal, search_bin_attrs) == 112 &&
              offsetof(M2RoomExternal, bin_attr) == 120 &&
              offsetof(M2RoomExternal, bin_attrs) == 128);

// One returned room with everything its pointers reach.
struct M2RoomBlock {
    // Must stay first, so that the address of a block is also the address of its M2RoomExternal
    // and the game can follow the list without knowing about the block.
    M2RoomExternal room;
    char owner_np_id[kNpIdBytes];
    // Moves ints from 172 to 176; 172 already satisfies their 4-byte alignment, so the compiler
    // would not insert this gap.
    uint32_t pad;
    M2IntAttr ints[kRoomIntAttrs];
    M2BinAttr bins[kRoomBinAttrs];
    uint8_t bin_data[kRoomBinAttrs][kRoomBinMax];
};
// These numbers tie the block to the limits in orvand_rooms.h: 64 bytes of ints are 8 attributes,
// 48 bytes of bins are 2, and the last 128 bytes give each binary attribute at most 64. Raising
// one of those limits breaks the build here until the offsets are updated too.
static_assert(sizeof(M2RoomBlock) == 416 && offsetof(M2RoomBlock, owner_np_id) == 136 &&
              offsetof(M2RoomBlock, ints) == 176 && offsetof(M2RoomBlock, bins) == 240 &&
              offsetof(M2RoomBlock, bin_data) == 288);

// Comes first in the search answer, with the blocks in the same allocation. Because rooms is set
// even for an empty result, readers have to go by returned and not by a null test.
struct M2SearchHead {
    uint32_t start;
    uint32_t total;
    uint32_t returned;
    uint32_t pad;
    M2RoomBlock* rooms; // the first block, set even when none is returned
};
static_assert(sizeof(M2SearchHead) == 24 && offsetof(M2SearchHead, rooms) == 16);

// Applied to each entry point because guest code calls them directly; a definition with another
// convention would take its arguments from the wrong registers. The macro is undefined again at
// the end so it does not leak into including files.
#define M2_API __attribute__((sysv_abi))

M2_API int32_t m2_initialize(const void* param);
M2_API int32_t m2_terminate();
M2_API int32_t m2_create_context(const void* param, uint16_t* ctx_out);
M2_API int32_t m2_destroy_context(uint16_t ctx);
M2_API int32_t m2_register_context_callback(M2ContextCallback callback, void* userdata);
M2_API int32_t m2_register_room_event_callback(uint16_t ctx, M2RoomEventCallback callback,
                                               void* userdata);
// The timeout is in microseconds, while kM2AnswerDelayMs is in milliseconds: 30 ms would be 30000
// here.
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
// The new id comes back through ctx_out as a signed 32-bit value, and the return value is left for
// the SIG_ERR codes.
M2_API int32_t sig_create_context(const void* np_id, void* handler, void* arg, int32_t* ctx_out);
M2_API int32_t sig_delete_context(int32_t ctx);

#undef M2_API
