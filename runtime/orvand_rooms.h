#pragma once

// LAN room directory (orvand_rooms.cpp): the rooms this instance hosts are
// announced once a second on one UDP port, by broadcast and to configured
// peers, and the rooms heard from other instances are kept for room searches.
// Works only while the network layer is online. All functions use the host
// convention; publish, unpublish and snapshot come from guest threads.

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRoomsDefaultPort = 47391;
inline constexpr int kRoomsLocal = 4;
inline constexpr int kRoomsRemote = 64;
inline constexpr int kRoomsPeers = 8;
inline constexpr int kRoomIntAttrs = 8;
inline constexpr int kRoomBinAttrs = 2;
inline constexpr size_t kRoomBinMax = 64;
inline constexpr size_t kRoomsQueryLength = 16;
inline constexpr size_t kRoomsAnnouncementMax = 240;
inline constexpr uint64_t kRoomsMaxAgeMs = 5000;

struct RoomIntAttr {
    uint16_t id;
    uint32_t value;
};

struct RoomBinAttr {
    uint16_t id;
    uint16_t len; // 0-64
    uint8_t data[kRoomBinMax];
};

// One matchmaking room as the directory keeps and announces it.
struct RoomInfo {
    uint64_t room_id;     // never 0
    uint32_t world_id;
    uint16_t max_slot;    // 1-64 for rooms made here
    uint16_t cur_members;
    uint32_t flags;
    char owner[16];       // the owner's online id, not necessarily terminated
    uint32_t owner_ip;    // where the announcement came from (network byte order); not sent
    uint16_t owner_port;  // sent and received as is; 0 for rooms made here
    uint8_t n_int;        // 0-8
    uint8_t n_bin;        // 0-2
    RoomIntAttr ints[kRoomIntAttrs];
    RoomBinAttr bins[kRoomBinAttrs];
    uint64_t heard_ms;    // monotonic time last heard; not sent
};
static_assert(sizeof(RoomInfo) == 256);

// Start-up: a non-zero port replaces 47391; peers is "ip[:port],..." (may be null).
void rt_rooms_configure(uint16_t port, const char* peers);
// Starts the socket and the directory thread once; 0, or -1 offline or on failure.
int rt_rooms_start();
// 0, or -1 when all local slots hold other rooms; a room with the same id is replaced.
int rt_rooms_publish(const RoomInfo* room);
void rt_rooms_unpublish(uint64_t room_id);
// Copies up to max remote rooms in slot order after dropping those not heard for 5 s.
int rt_rooms_snapshot(RoomInfo* out, int max, uint64_t at_ms);
uint64_t rt_rooms_now_ms();
uint64_t rt_rooms_nonce();
uint64_t rt_rooms_new_id();

// The "ORRM" datagrams. encode: length or -1; encode_query: 16 or -1; is_query:
// 1 for a valid query of another instance; decode and ingest: -1 malformed, 0
// this instance's own, 1 another instance's (ingest stores it; ip in network
// byte order).
int rt_rooms_encode(const RoomInfo* room, uint64_t nonce, uint8_t* buffer, size_t capacity);
int rt_rooms_encode_query(uint64_t nonce, uint8_t* buffer, size_t capacity);
int rt_rooms_is_query(const uint8_t* buffer, size_t length);
int rt_rooms_decode(const uint8_t* buffer, size_t length, RoomInfo* room, uint64_t* nonce);
int rt_rooms_ingest(const uint8_t* buffer, size_t length, uint32_t ip, uint64_t at_ms);

// The configuration in effect (diagnostics and tests): the port, and the peers
// (addresses in network byte order, ports in host byte order with 0 = the
// directory's port); returns the peer count.
uint16_t rt_rooms_port();
int rt_rooms_peers(uint32_t* addrs, uint16_t* ports, int max);
