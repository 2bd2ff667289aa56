/*
 * Runs a LAN room directory over UDP: rooms published here are announced to other hosts, and rooms
 * heard from them are collected for the game to list. Publishing only fills the local table; one
 * background thread copies it about once a second, encodes each room and sends it by broadcast and
 * to the configured peers. The same thread answers queries and feeds other datagrams through
 * decoding into the remote table, which snapshots read and prune by age. One lock guards both
 * tables. Port and peers are read without a lock, so configuration has to come before the start.
 */
#include "runtime/orvand_rooms.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

// "ORRM" datagrams, little-endian:
//   [0,4) magic  [4] version 1  [5] type (1 announcement, 2 query)
//   [6,8) body length = datagram length - 16  [8,16) sender's nonce
// and for an announcement from byte 16: room id 8, world id 4, max slot 2,
// members 2, flags 4, owner 16, owner port 2, n_int 1, n_bin 1, then n_int
// integer attributes (id 2, value 4) and n_bin binary ones (id 2, len 2, data).

namespace {

constexpr uint8_t kMagic[4] = {'O', 'R', 'R', 'M'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kTypeAnnouncement = 1;
constexpr uint8_t kTypeQuery = 2;
constexpr size_t kHeader = 16;
// The 16-byte header plus 40 bytes of fixed room fields; the attributes begin at this offset.
constexpr size_t kFixedAnnouncement = 56;
constexpr size_t kPeerListMax = 255;
constexpr int kCycleMs = 1000;
// Bounds each wait for a datagram so that the thread comes back to check the clock. On a quiet
// network a cycle starts at most about this much late.
constexpr int kReceiveWaitMs = 200;
// A room whose encoding is longer than this is refused by rt_rooms_encode and therefore not sent.
constexpr size_t kSendBuffer = 1024;
constexpr size_t kReceiveBuffer = 1500;

std::mutex g_rooms_lock; // both room tables
RoomInfo g_local[kRoomsLocal];
int g_local_used[kRoomsLocal];
RoomInfo g_remote[kRoomsRemote];
int g_remote_used[kRoomsRemote];

// Marks this process in each datagram it sends, so that its own broadcasts can be recognized when
// they come back. Read it through rt_rooms_nonce, which fills it on first use.
uint64_t g_nonce = 0;
std::once_flag g_nonce_once;
std::atomic<uint64_t> g_id_counter{0};

uint16_t g_port = kRoomsDefaultPort;
uint32_t g_peers[kRoomsPeers];
uint16_t g_peer_ports[kRoomsPeers]; // host byte order; 0 = g_port
int g_npeers = 0;

// Guards g_started and keeps two concurrent starts from opening two sockets.
std::mutex g_start_lock;
int g_started = 0;
OsUdp g_sock = OS_UDP_NONE;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Least significant byte first whatever the host's byte order: 0x11223344 is written as 44 33 22
// 11.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would not fit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

void put_header(uint8_t* p, uint8_t type, size_t body, uint64_t nonce) {
    std::memcpy(p, kMagic, 4);
    p[4] = kVersion;
    p[5] = type;
    put16(p + 6, uint16_t(body));
    put64(p + 8, nonce);
}

// Magic, version, type and a body length that matches the datagram's.
bool header_ok(const uint8_t* p, size_t length, uint8_t type) {
    // The length test must come first: it protects the reads of the header bytes and keeps length
    // - kHeader from wrapping.
    return length >= kHeader && std::memcmp(p, kMagic, 4) == 0 && p[4] == kVersion &&
           p[5] == type && get16(p + 6) == length - kHeader;
}

// The announcement's length, or 0 when the room cannot be encoded.
size_t encoded_length(const RoomInfo& r) {
    // Zero can stand for failure because a valid announcement has at least 56 bytes. Two integer
    // attributes and one 10-byte binary give 56 + 12 + 14 = 82, and a body length field of 66.
    if (r.n_int > kRoomIntAttrs || r.n_bin > kRoomBinAttrs) return 0;
    size_t n = kFixedAnnouncement + 6 * size_t(r.n_int);
    for (int i = 0; i < r.n_bin; ++i) {
        if (r.bins[i].len > kRoomBinMax) return 0;
        n += 4 + r.bins[i].len;
    }
    return n;
}

// The peer list's items in order; at most kRoomsPeers are kept.
void parse_peers(const char* list) {
    // Works on a copy because the commas are overwritten with zeros. A list longer than 255
    // characters is cut, which can shorten its last item.
    char copy[kPeerListMax + 1];
    std::strncpy(copy, list, kPeerListMax);
    // strncpy writes no terminating zero when the list fills the whole count.
    copy[kPeerListMax] = 0;
    char* item = copy;
    while (item && g_npeers < kRoomsPeers) {
        char* comma = std::strchr(item, ',');
        if (comma) *comma = 0;
        char address[kPeerListMax + 1];
        // A second copy is split at the colon, so item stays whole for the log message.
        std::strcpy(address, item);
        char* colon = std::strchr(address, ':');
        bool ok = true;
        unsigned long port = 0;
        if (colon) {
            *colon = 0;
            const char* digits = colon + 1;
            // A colon with nothing after it is refused, not read as "no port".
            ok = *digits != 0;
            for (const char* d = digits; ok && *d; ++d) {
                ok = *d >= '0' && *d <= '9';
                if (ok) port = port * 10 + unsigned(*d - '0');
                // Checked after every digit, so port cannot overflow however many digits follow.
                // "70000" passes as 7000 and fails on its last digit. An explicit port 0 is
                // accepted and means g_port, as when none is given.
                ok = ok && port <= 65535;
            }
        }
        uint32_t addr = 0;
        if (ok && os_inet_pton4(address, &addr) == 1) {
            g_peers[g_npeers] = addr;
            g_peer_ports[g_npeers] = uint16_t(port);
            ++g_npeers;
        } else {
            rt_logf("rooms: --lobby-peer '%s' is not an IPv4 address[:port]; ignored", item);
        }
        item = comma ? comma + 1 : nullptr;
    }
}

// The owner as the log shows it: up to its first NUL, control bytes as "?".
// Any host on the network can announce a room, and the launcher reads the log
// back for its marker lines, so a heard name must not be able to start a line.
void printable_owner(const RoomInfo& room, char out[sizeof room.owner + 1]) {
    // out is one byte longer than the owner field because a name may fill that field without a
    // NUL. "Al", a newline and "x" come out as "Al?x".
    size_t n = 0;
    for (; n < sizeof room.owner && room.owner[n]; ++n) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes;
        // as unsigned char they pass unchanged.
        const unsigned char c = static_cast<unsigned char>(room.owner[n]);
        out[n] = c < 0x20 || c == 0x7F ? '?' : char(c);
    }
    out[n] = 0;
}

// Only the port is converted to network order; the address is passed on as it is stored.
OsUdpAddr to(uint32_t addr, uint16_t port) {
    return OsUdpAddr{addr, net_htons(port)};
}

// The used local rooms, copied under the lock.
int copy_local(RoomInfo* out) {
    // out needs room for kRoomsLocal entries. Working from a copy lets send_rooms encode and send
    // without holding the lock, so a slow send does not block publishing or snapshots.
    std::lock_guard<std::mutex> hold(g_rooms_lock);
    int n = 0;
    for (int i = 0; i < kRoomsLocal; ++i)
        if (g_local_used[i]) out[n++] = g_local[i];
    return n;
}

// Sends every local room to each address; rooms that do not encode are skipped
// and send failures are not reported (a broadcast without a route fails).
void send_rooms(const OsUdpAddr* targets, int count) {
    RoomInfo rooms[kRoomsLocal];
    const int n = copy_local(rooms);
    uint8_t buffer[kSendBuffer];
    for (int r = 0; r < n; ++r) {
        const int len = rt_rooms_encode(&rooms[r], rt_rooms_nonce(), buffer, sizeof buffer);
        // A room that does not encode is left out of this round only; the others still go out.
        if (len < 0) continue;
        for (int t = 0; t < count; ++t) {
            int err = 0;
            (void)os_udp_sendto(g_sock, buffer, size_t(len), targets[t], &err);
        }
    }
}

void announce_and_query() {
    OsUdpAddr targets[1 + kRoomsPeers];
    // Entry 0 is the limited broadcast address and peer p is entry 1 + p, an offset the query loop
    // below relies on.
    targets[0] = OsUdpAddr{0xFFFFFFFFu, net_htons(g_port)};
    for (int p = 0; p < g_npeers; ++p)
        targets[1 + p] = to(g_peers[p], g_peer_ports[p] ? g_peer_ports[p] : g_port);
    send_rooms(targets, 1 + g_npeers);
    // Queries go to the peers only: broadcast announcements already reach the LAN.
    uint8_t query[kRoomsQueryLength];
    rt_rooms_encode_query(rt_rooms_nonce(), query, sizeof query);
    for (int p = 0; p < g_npeers; ++p) {
        int err = 0;
        (void)os_udp_sendto(g_sock, query, sizeof query, targets[1 + p], &err);
    }
}

// Runs until the process ends. It reads g_sock, g_port and the peer list without a lock, so they
// must be set before it starts.
void rooms_thread() {
    uint64_t next_cycle = 0; // the first pass announces at once
    uint8_t buffer[kReceiveBuffer];
    for (;;) {
        const uint64_t now = rt_rooms_now_ms();
        if (now >= next_cycle) {
            announce_and_query();
            // Counted from this pass and not from the previous deadline, so a delayed thread does
            // not send a burst to catch up.
            next_cycle = now + kCycleMs;
        }
        // A timeout or a wait error goes back to the clock check, so announcements continue when
        // nothing arrives.
        if (os_udp_wait(g_sock, kReceiveWaitMs) != 1) continue;
        OsUdpAddr from{};
        int err = 0;
        const int64_t n = os_udp_recvfrom(g_sock, buffer, sizeof buffer, 0, &from, &err);
        if (n < 0) continue;
        // A query is answered at once, to its sender only. Anything else goes to rt_rooms_ingest,
        // which drops whatever is not a well-formed announcement from another instance, including
        // an empty datagram.
        if (rt_rooms_is_query(buffer, size_t(n)))
            send_rooms(&from, 1);
        else
            rt_rooms_ingest(buffer, size_t(n), from.addr, rt_rooms_now_ms());
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Identity and clock

uint64_t rt_rooms_now_ms() {
    // The monotonic clock keeps room ages right when the wall clock is changed. 12 s and 345678901
    // ns give 12345.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

uint64_t rt_rooms_nonce() {
    // call_once makes concurrent first callers wait for one computation, so the whole process uses
    // a single value.
    std::call_once(g_nonce_once, [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t s = uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
        s ^= uint64_t(reinterpret_cast<uintptr_t>(&g_nonce)) << 16;
        s ^= uint64_t(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
        // The program loads at the same address in every run, so two
        // instances started in the same millisecond would share an id and
        // take each other's datagrams for their own echo. Running processes
        // have distinct ids, and an odd multiplier keeps them distinct.
        s ^= uint64_t(getpid()) * 0xC2B2AE3D27D4EB4Full;
        // Shifting and folding, like multiplying by an odd number, can be undone modulo 2^64, so
        // different seeds stay different while their bits spread. The one result of 0 is replaced
        // by 1.
        uint64_t x = s ^ (s >> 33);
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        g_nonce = x ? x : 1;
    });
    return g_nonce;
}

uint64_t rt_rooms_new_id() {
    // The atomic increment gives each call its own counter value, so threads can ask for ids
    // without a lock.
    const uint64_t counter = ++g_id_counter;
    uint64_t z = rt_rooms_nonce() + counter * 0x9E3779B97F4A7C15ull;
    z ^= z >> 31;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 29;
    // 0 is kept out because rt_rooms_decode rejects a room with id 0.
    return z ? z : 1;
}

// ---------------------------------------------------------------------------
// Datagrams

int rt_rooms_encode(const RoomInfo* room, uint64_t nonce, uint8_t* buffer, size_t capacity) {
    const size_t length = encoded_length(*room);
    // Checked before the first write, so on -1 the buffer is unchanged.
    if (length == 0 || capacity < length) return -1;
    put_header(buffer, kTypeAnnouncement, length - kHeader, nonce);
    uint8_t* p = buffer + kHeader;
    put64(p, room->room_id);
    put32(p + 8, room->world_id);
    put16(p + 12, room->max_slot);
    put16(p + 14, room->cur_members);
    put32(p + 16, room->flags);
    // The owner field takes offsets 20 to 35 and the port follows at 36; the offsets here must
    // stay in step with rt_rooms_decode.
    std::memcpy(p + 20, room->owner, sizeof room->owner);
    put16(p + 36, room->owner_port);
    p[38] = room->n_int;
    p[39] = room->n_bin;
    p = buffer + kFixedAnnouncement;
    for (int i = 0; i < room->n_int; ++i, p += 6) {
        put16(p, room->ints[i].id);
        put32(p + 2, room->ints[i].value);
    }
    for (int i = 0; i < room->n_bin; ++i) {
        put16(p, room->bins[i].id);
        put16(p + 2, room->bins[i].len);
        std::memcpy(p + 4, room->bins[i].data, room->bins[i].len);
        p += 4 + room->bins[i].len;
    }
    return int(length);
}

int rt_rooms_encode_query(uint64_t nonce, uint8_t* buffer, size_t capacity) {
    if (capacity < kRoomsQueryLength) return -1;
    put_header(buffer, kTypeQuery, 0, nonce);
    return int(kRoomsQueryLength);
}

int rt_rooms_is_query(const uint8_t* buffer, size_t length) {
    // A query carrying this process's own nonce is not counted as one, so an echo is not answered.
    return length == kRoomsQueryLength && header_ok(buffer, length, kTypeQuery) &&
           get64(buffer + 8) != rt_rooms_nonce();
}

// Returns 1 for another instance's room, 0 for this process's own and -1 for a malformed datagram.
// After -1, room may be partly filled and must not be used; nonce is already written once the
// header has passed.
int rt_rooms_decode(const uint8_t* buffer, size_t length, RoomInfo* room, uint64_t* nonce) {
    if (!header_ok(buffer, length, kTypeAnnouncement)) return -1;
    const uint64_t sender = get64(buffer + 8);
    if (nonce) *nonce = sender;
    if (length < kFixedAnnouncement) return -1;

    std::memset(room, 0, sizeof *room);
    const uint8_t* p = buffer + kHeader;
    room->room_id = get64(p);
    room->world_id = get32(p + 8);
    room->max_slot = get16(p + 12);
    room->cur_members = get16(p + 14);
    room->flags = get32(p + 16);
    std::memcpy(room->owner, p + 20, sizeof room->owner);
    room->owner_port = get16(p + 36);
    room->n_int = p[38];
    room->n_bin = p[39];
    // The counts come from the network and bound the loops that write into ints and bins, so they
    // are checked first. A room with 8 slots and 9 members is refused as well.
    if (room->n_bin > kRoomBinAttrs || room->n_int > kRoomIntAttrs || room->max_slot == 0 ||
        room->max_slot < room->cur_members || room->room_id == 0)
        return -1;

    size_t at = kFixedAnnouncement;
    for (int i = 0; i < room->n_int; ++i, at += 6) {
        // at never exceeds length here, so the subtraction cannot wrap; that holds only because
        // each attribute is checked before at moves past it.
        if (length - at < 6) return -1;
        room->ints[i].id = get16(buffer + at);
        room->ints[i].value = get32(buffer + at + 2);
    }
    for (int i = 0; i < room->n_bin; ++i) {
        if (length - at < 4) return -1;
        const uint16_t len = get16(buffer + at + 2);
        // The first test keeps the copy inside the attribute's storage, the second keeps it inside
        // the datagram.
        if (len > kRoomBinMax || length - at - 4 < len) return -1;
        room->bins[i].id = get16(buffer + at);
        room->bins[i].len = len;
        std::memcpy(room->bins[i].data, buffer + at + 4, len);
        at += 4 + size_t(len);
    }
    // Bytes left over after the last attribute make the whole datagram invalid.
    if (at != length) return -1;
    return sender != rt_rooms_nonce() ? 1 : 0;
}

int rt_rooms_ingest(const uint8_t* buffer, size_t length, uint32_t ip, uint64_t at_ms) {
    RoomInfo room;
    const int r = rt_rooms_decode(buffer, length, &room, nullptr);
    if (r != 1) return r;
    // Arrival time and address come from the receiver, not from the datagram, whose layout has no
    // field for either.
    room.heard_ms = at_ms;
    room.owner_ip = ip;
    bool refreshed = false;
    {
        std::lock_guard<std::mutex> hold(g_rooms_lock);
        int slot = -1;
        // The room's present slot is looked for first, so a repeated announcement overwrites its
        // entry and one room does not fill several slots.
        for (int i = 0; i < kRoomsRemote && slot < 0; ++i)
            if (g_remote_used[i] && g_remote[i].room_id == room.room_id) slot = i;
        refreshed = slot >= 0;
        for (int i = 0; i < kRoomsRemote && slot < 0; ++i)
            if (!g_remote_used[i]) slot = i;
        // Reached only when every slot is in use, so the used flags need no check. The room heard
        // longest ago gives way to the new one.
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < kRoomsRemote; ++i)
                if (g_remote[i].heard_ms < g_remote[slot].heard_ms) slot = i;
        }
        g_remote[slot] = room;
        g_remote_used[slot] = 1;
    }
    // Announcements repeat about every second, so only a room that was not in the table is logged,
    // and that happens after the lock is released.
    if (!refreshed) {
        char from[16];
        format_ip(ip, from, sizeof from);
        char owner[sizeof room.owner + 1];
        printable_owner(room, owner);
        rt_logf("rooms: heard room %016llx owned by '%s' at %s (%u/%u members)",
                static_cast<unsigned long long>(room.room_id), owner, from,
                unsigned(room.cur_members), unsigned(room.max_slot));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Tables

int rt_rooms_publish(const RoomInfo* room) {
    // Publishing an id again replaces its entry. When all slots hold other rooms the call returns
    // -1; unlike the remote table, no entry is evicted.
    std::lock_guard<std::mutex> hold(g_rooms_lock);
    int slot = -1;
    for (int i = 0; i < kRoomsLocal && slot < 0; ++i)
        if (g_local_used[i] && g_local[i].room_id == room->room_id) slot = i;
    for (int i = 0; i < kRoomsLocal && slot < 0; ++i)
        if (!g_local_used[i]) slot = i;
    if (slot < 0) return -1;
    g_local[slot] = *room;
    g_local_used[slot] = 1;
    return 0;
}

void rt_rooms_unpublish(uint64_t room_id) {
    // Sends nothing to other hosts: they stop hearing the room and drop it once it is older than
    // kRoomsMaxAgeMs. An unknown id changes nothing.
    std::lock_guard<std::mutex> hold(g_rooms_lock);
    for (int i = 0; i < kRoomsLocal; ++i)
        if (g_local_used[i] && g_local[i].room_id == room_id) g_local_used[i] = 0;
}

int rt_rooms_snapshot(RoomInfo* out, int max, uint64_t at_ms) {
    std::lock_guard<std::mutex> hold(g_rooms_lock);
    int n = 0;
    for (int i = 0; i < kRoomsRemote; ++i) {
        if (!g_remote_used[i]) continue;
        // A room heard "after" at_ms (a caller's older clock reading) is fresh.
        if (at_ms > g_remote[i].heard_ms && at_ms - g_remote[i].heard_ms > kRoomsMaxAgeMs) {
            g_remote_used[i] = 0;
            continue;
        }
        // The loop goes on after out is full so that the remaining old rooms are still removed;
        // rooms beyond max are left out of the result but stay in the table.
        if (n < max) out[n++] = g_remote[i];
    }
    return n;
}

// ---------------------------------------------------------------------------
// Configuration and start

void rt_rooms_configure(uint16_t port, const char* peers) {
    g_port = port ? port : kRoomsDefaultPort;
    // Each call replaces the earlier peer list, and a null list leaves no peers.
    g_npeers = 0;
    if (peers) parse_peers(peers);
}

uint16_t rt_rooms_port() {
    return g_port;
}

int rt_rooms_peers(uint32_t* addrs, uint16_t* ports, int max) {
    // Copies at most max entries but returns the full count, so a caller can tell that its arrays
    // were too small. A port of 0 stands for rt_rooms_port().
    for (int i = 0; i < g_npeers && i < max; ++i) {
        addrs[i] = g_peers[i];
        ports[i] = g_peer_ports[i];
    }
    return g_npeers;
}

int rt_rooms_start() {
    std::lock_guard<std::mutex> hold(g_start_lock);
    // A repeated start succeeds without doing anything. Every failure below leaves g_started at 0,
    // so a later call tries again.
    if (g_started) return 0;
    if (!rt_net_online() || os_net_start() != 0) return -1;
    int err = 0;
    const OsUdp s = os_udp_open(&err);
    if (s == OS_UDP_NONE) {
        rt_logf("rooms: no socket; the room directory is unavailable");
        return -1;
    }
    // Address reuse only takes effect when set before the bind. The broadcast option is required
    // for sending to 255.255.255.255.
    os_udp_setopt(s, OS_UDP_REUSEADDR, 1);
    os_udp_setopt(s, OS_UDP_BROADCAST, 1);
    if (os_udp_bind(s, OsUdpAddr{0, net_htons(g_port)}) != 0) {
        rt_logf("rooms: UDP port %u could not be bound; the room directory is unavailable",
                unsigned(g_port));
        os_udp_close(s);
        return -1;
    }
    // Set before the thread is created, because the thread uses g_sock from its first pass.
    g_sock = s;
    try {
        std::thread(rooms_thread).detach();
    } catch (const std::system_error&) {
        // No thread is running at this point, so the socket can be taken back and closed.
        g_sock = OS_UDP_NONE;
        os_udp_close(s);
        return -1;
    }
    g_started = 1;
    // Reads "broadcast + 2 peer(s)" with two peers and "broadcast, 0 peer(s)" with none.
    rt_logf("rooms: LAN room directory on UDP port %u (broadcast%s%d peer(s)), instance %016llx",
            unsigned(g_port), g_npeers ? " + " : ", ", g_npeers,
            static_cast<unsigned long long>(rt_rooms_nonce()));
    return 0;
}
