// The "ORRM" codec, the room tables, the ids and the peer list, in process.
// Nothing here starts the directory.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian fields written by hand, as the datagram layout gives them.
struct Writer {
    Bytes b;
    Writer& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Low byte first at each width, since u32 and u64 are built from this call: 0x4321 goes out as
    // 21 43. The bytes therefore do not depend on the host's own layout.
    Writer& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Writer& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Writer& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // Writes exactly n bytes and adds no terminator, so a field of fixed width needs n to be its
    // full width.
    Writer& text(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) u8(uint8_t(s[i]));
        return *this;
    }
};

// Stands for another instance's nonce. Decoding returns 1 only while this differs from
// rt_rooms_nonce(); a datagram carrying our own nonce returns 0 instead.
constexpr uint64_t kForeign = 0x0123456789ABCDEFull;

// A room with one integer and one binary attribute, and its datagram by hand.
RoomInfo sample_room() {
    RoomInfo r{};
    r.room_id = 0x1122334455667788ull;
    r.world_id = 7;
    r.max_slot = 8;
    r.cur_members = 3;
    r.flags = 0xA5A5;
    // The name fills all sixteen bytes that are sent, so no terminator travels with it. Compare it
    // with memcmp rather than as a C string.
    std::memcpy(r.owner, "SixteenCharsName", 16);
    r.owner_port = 0x4321;
    r.n_int = 1;
    r.ints[0] = {0x51, 0xDEADBEEF};
    r.n_bin = 1;
    r.bins[0].id = 0x61;
    r.bins[0].len = 3;
    std::memcpy(r.bins[0].data, "abc", 3);
    return r;
}

// Must mirror sample_room() field for field; a change to one needs the same change in the other.
// The malformed cases also patch this datagram at fixed offsets, so moving a field breaks them
// too.
Bytes sample_bytes(uint64_t nonce) {
    Writer w;
    // The length field leaves out the 16-byte header: 56 fixed bytes, 6 for the integer, 4 + 3 for
    // the binary attribute, less 16, gives 53 in a datagram of 69.
    w.text("ORRM", 4).u8(1).u8(1).u16(56 + 6 + 4 + 3 - 16).u64(nonce);
    w.u64(0x1122334455667788ull).u32(7).u16(8).u16(3).u32(0xA5A5);
    w.text("SixteenCharsName", 16).u16(0x4321).u8(1).u8(1);
    w.u16(0x51).u32(0xDEADBEEF);
    w.u16(0x61).u16(3).text("abc", 3);
    return w.b;
}

// Compares what the datagram carries, so owner_ip and heard_ms are left out, as are attribute
// entries past the counts. The ASSERTs on the counts and lengths return before a mismatch can be
// used as a loop or memcmp bound, but they leave only this helper: the calling test goes on.
void expect_same_room(const RoomInfo& a, const RoomInfo& b) {
    EXPECT_EQ(a.room_id, b.room_id);
    EXPECT_EQ(a.world_id, b.world_id);
    EXPECT_EQ(a.max_slot, b.max_slot);
    EXPECT_EQ(a.cur_members, b.cur_members);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(std::memcmp(a.owner, b.owner, 16), 0);
    EXPECT_EQ(a.owner_port, b.owner_port);
    ASSERT_EQ(a.n_int, b.n_int);
    ASSERT_EQ(a.n_bin, b.n_bin);
    for (int i = 0; i < a.n_int; ++i) {
        EXPECT_EQ(a.ints[i].id, b.ints[i].id);
        EXPECT_EQ(a.ints[i].value, b.ints[i].value);
    }
    for (int i = 0; i < a.n_bin; ++i) {
        EXPECT_EQ(a.bins[i].id, b.bins[i].id);
        ASSERT_EQ(a.bins[i].len, b.bins[i].len);
        EXPECT_EQ(std::memcmp(a.bins[i].data, b.bins[i].data, a.bins[i].len), 0);
    }
}

TEST(RoomsCodec, EncodesTheLayoutByteForByte) {
    const RoomInfo room = sample_room();
    uint8_t buffer[512];
    const int n = rt_rooms_encode(&room, kForeign, buffer, sizeof buffer);
    // A refused encode returns -1; taking that as 0 gives an empty vector and a plain mismatch
    // instead of an invalid iterator range.
    EXPECT_EQ(Bytes(buffer, buffer + (n > 0 ? n : 0)), sample_bytes(kForeign));
}

TEST(RoomsCodec, DecodesTheLayout) {
    const Bytes b = sample_bytes(kForeign);
    RoomInfo room;
    // Filled with a non-zero pattern so that a field the decoder leaves untouched shows up in the
    // zero checks below.
    std::memset(&room, 0xCC, sizeof room);
    uint64_t nonce = 0;
    EXPECT_EQ(rt_rooms_decode(b.data(), b.size(), &room, &nonce), 1);
    EXPECT_EQ(nonce, kForeign);
    expect_same_room(room, sample_room());
    // The fields that are not sent come back zero.
    EXPECT_EQ(room.owner_ip, 0u);
    EXPECT_EQ(room.heard_ms, 0u);
    // Entry 1 lies past n_int, so this shows that unused attribute slots are cleared as well.
    EXPECT_EQ(room.ints[1].value, 0u);
}

TEST(RoomsCodec, FullRoomIs240BytesAndLargerOnesAreRefused) {
    RoomInfo room = sample_room();
    // Both attribute lists at their limits: 56 + 8 * 6 + 2 * (4 + 64) = 240 bytes.
    room.n_int = 8;
    room.n_bin = 2;
    for (int i = 0; i < 8; ++i) room.ints[i] = {uint16_t(i), uint32_t(i * 1000)};
    for (int i = 0; i < 2; ++i) {
        room.bins[i].id = uint16_t(100 + i);
        room.bins[i].len = 64;
        std::memset(room.bins[i].data, 'a' + i, 64);
    }
    uint8_t buffer[kRoomsAnnouncementMax];
    ASSERT_EQ(rt_rooms_encode(&room, kForeign, buffer, sizeof buffer), 240);
    RoomInfo back;
    EXPECT_EQ(rt_rooms_decode(buffer, 240, &back, nullptr), 1);
    expect_same_room(back, room);
    EXPECT_EQ(rt_rooms_encode(&room, kForeign, buffer, 239), -1); // short capacity

    // Each refusal below starts from the valid full room and breaks a single limit, with the
    // buffer at its full size.
    RoomInfo three = room;
    three.n_bin = 3;
    EXPECT_EQ(rt_rooms_encode(&three, kForeign, buffer, sizeof buffer), -1);
    RoomInfo long_bin = room;
    long_bin.bins[1].len = 65;
    EXPECT_EQ(rt_rooms_encode(&long_bin, kForeign, buffer, sizeof buffer), -1);
    RoomInfo nine = room;
    nine.n_int = 9;
    EXPECT_EQ(rt_rooms_encode(&nine, kForeign, buffer, sizeof buffer), -1);
    // An unused binary attribute's length does not count.
    RoomInfo one_bin = room;
    one_bin.n_bin = 1;
    // With n_bin at 1 this entry is not sent, so the result drops by one whole attribute, 4 + 64 =
    // 68 bytes, to 172.
    one_bin.bins[1].len = 999;
    EXPECT_EQ(rt_rooms_encode(&one_bin, kForeign, buffer, sizeof buffer), 240 - 68);
}

TEST(RoomsCodec, QueryIs16Bytes) {
    uint8_t buffer[16];
    EXPECT_EQ(rt_rooms_encode_query(kForeign, buffer, 15), -1);
    ASSERT_EQ(rt_rooms_encode_query(kForeign, buffer, sizeof buffer), 16);
    Writer w;
    // A query is the bare header: type 2 and a body length of 0, with the nonce as its last eight
    // bytes.
    w.text("ORRM", 4).u8(1).u8(2).u16(0).u64(kForeign);
    EXPECT_EQ(Bytes(buffer, buffer + 16), w.b);
}

// One way to damage the valid sample. The change is a plain function pointer, so the lambdas given
// for it cannot capture anything.
struct MalformedCase {
    const char* what;
    void (*change)(Bytes& b);
};

// Overwrites two bytes in place, low byte first; at + 1 must already lie inside the vector.
void set16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Makes the length field agree with the new size, so that a resized datagram is not refused merely
// for its length and the intended defect is what counts. It needs at least 16 bytes, or the
// subtraction wraps; the 15-byte case leaves it out.
void fix_length(Bytes& b) {
    set16(b, 6, uint16_t(b.size() - 16));
}

class RoomsMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(RoomsMalformed, IsRefusedAndNotStored) {
    Bytes b = sample_bytes(kForeign);
    GetParam().change(b);
    RoomInfo room;
    EXPECT_EQ(rt_rooms_decode(b.data(), b.size(), &room, nullptr), -1) << GetParam().what;
    RoomInfo none[kRoomsRemote];
    // The table is shared by the whole process and may hold rooms from other tests, so the count
    // is compared with its earlier value instead of with zero.
    const int before = rt_rooms_snapshot(none, kRoomsRemote, rt_rooms_now_ms());
    EXPECT_EQ(rt_rooms_ingest(b.data(), b.size(), 0x0100007F, rt_rooms_now_ms()), -1);
    EXPECT_EQ(rt_rooms_snapshot(none, kRoomsRemote, rt_rooms_now_ms()), before);
}

// Offsets patched here: 4 version, 5 type, 6 body length, 16 room id, 28 max_slot, 30 cur_members,
// 54 n_int, 55 n_bin, 62 the binary attribute, with its length at 64. Setting n_int to 3 would
// need 56 + 18 = 74 bytes, but the sample has 69. The 65-byte attribute is present in full (62 + 4
// + 65 = 131), so only its size is at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomsMalformed,
    testing::Values(
        MalformedCase{"body length one more than the size", [](Bytes& b) { set16(b, 6, uint16_t(b.size() - 15)); }},
        MalformedCase{"body length one less than the size", [](Bytes& b) { set16(b, 6, uint16_t(b.size() - 17)); }},
        MalformedCase{"a byte after the last attribute", [](Bytes& b) { b.push_back(0); fix_length(b); }},
        MalformedCase{"max_slot 0", [](Bytes& b) { set16(b, 28, 0); }},
        MalformedCase{"more members than slots", [](Bytes& b) { set16(b, 30, 9); }},
        MalformedCase{"room id 0", [](Bytes& b) { std::memset(&b[16], 0, 8); }},
        MalformedCase{"magic", [](Bytes& b) { b[3] = 'X'; }},
        MalformedCase{"version 2", [](Bytes& b) { b[4] = 2; }},
        MalformedCase{"type 3", [](Bytes& b) { b[5] = 3; }},
        MalformedCase{"a query's type", [](Bytes& b) { b[5] = 2; }},
        MalformedCase{"n_int 9", [](Bytes& b) { b[54] = 9; }},
        MalformedCase{"n_bin 3", [](Bytes& b) { b[55] = 3; }},
        MalformedCase{"more integer attributes than bytes", [](Bytes& b) { b[54] = 3; }},
        MalformedCase{"a binary attribute cut short", [](Bytes& b) { b.pop_back(); fix_length(b); }},
        MalformedCase{"a binary attribute cut in its head", [](Bytes& b) { b.resize(64); fix_length(b); }},
        MalformedCase{"a binary attribute of 65 bytes", [](Bytes& b) { set16(b, 64, 65); b.resize(62 + 4 + 65, 'z'); fix_length(b); }},
        MalformedCase{"55 bytes", [](Bytes& b) { b.resize(55); fix_length(b); }},
        MalformedCase{"15 bytes", [](Bytes& b) { b.resize(15); }}));

// Empties the remote table: everything is older than 5 s at the end of time.
void forget_remote_rooms() {
    rt_rooms_snapshot(nullptr, 0, ~uint64_t(0));
}

// Gives each test an empty remote table and a log of its own. The table has to be cleared first
// because a room that is already held is not logged again when it is heard, and the tests count
// both slots and log lines.
class RoomsLog : public testing::Test {
protected:
    void SetUp() override {
        forget_remote_rooms();
        dir = scratch_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
        rt_log_open((dir + "/run.log").c_str());
    }
    void TearDown() override { forget_remote_rooms(); }
    // Moves the log to a second file before reading the first, so call it after the last step
    // whose output matters: later lines do not reach run.log.
    std::string log_text() {
        rt_log_open((dir + "/after.log").c_str());
        return read_text(dir + "/run.log");
    }
    std::string dir;
};

// The rooms differ only in their id, which is what the table tells them apart by. The default
// nonce makes the datagram foreign; pass rt_rooms_nonce() to get an echo of our own.
Bytes announcement(uint64_t room_id, uint64_t nonce = kForeign) {
    RoomInfo room = sample_room();
    room.room_id = room_id;
    uint8_t buffer[kRoomsAnnouncementMax];
    const int n = rt_rooms_encode(&room, nonce, buffer, sizeof buffer);
    return Bytes(buffer, buffer + n);
}

// Held in network byte order on a little-endian host: the bytes in memory are C0 A8 01 0A.
constexpr uint32_t kFrom = 0x0A01A8C0; // 192.168.1.10

TEST_F(RoomsLog, OwnAnnouncementIsNotStored) {
    const Bytes own = announcement(5, rt_rooms_nonce());
    RoomInfo room;
    uint64_t nonce = 0;
    // 0 means well formed but our own, as distinct from 1 for foreign and -1 for malformed. The
    // nonce is still handed back in this case.
    EXPECT_EQ(rt_rooms_decode(own.data(), own.size(), &room, &nonce), 0);
    EXPECT_EQ(nonce, rt_rooms_nonce());
    EXPECT_EQ(rt_rooms_ingest(own.data(), own.size(), kFrom, 1000), 0);
    EXPECT_EQ(rt_rooms_snapshot(&room, 1, 1000), 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(RoomsLog, SameRoomKeepsOneSlotAndLogsOnce) {
    const Bytes b = announcement(0xABCDEF);
    EXPECT_EQ(rt_rooms_ingest(b.data(), b.size(), kFrom, 1000), 1);
    EXPECT_EQ(rt_rooms_ingest(b.data(), b.size(), kFrom, 2000), 1);
    RoomInfo rooms[2];
    ASSERT_EQ(rt_rooms_snapshot(rooms, 2, 2000), 1);
    // The second hearing moves the time forward to 2000 in the same slot, which is what keeps a
    // room that is still announced from ageing out.
    EXPECT_EQ(rooms[0].heard_ms, 2000u);
    EXPECT_EQ(rooms[0].owner_ip, kFrom);
    const std::string text = log_text();
    EXPECT_EQ(count_of(text, "] rooms: heard room 0000000000abcdef owned by 'SixteenCharsName' at "
                          "192.168.1.10 (3/8 members)\n"),
              1u)
        << text;
}

// A heard owner cannot start a log line of its own; the room keeps its bytes.
TEST_F(RoomsLog, OwnerIsLoggedWithoutControlBytes) {
    RoomInfo room = sample_room();
    // Fifteen characters and the literal's own terminator make the 16 bytes. The log text stops at
    // the embedded zero, with the newline and 0x7f shown as '?', while the stored owner must keep
    // the trailing "zz" too.
    std::memcpy(room.owner, "ab\nFATAL: x\x7f\0zz", 16);
    uint8_t buffer[kRoomsAnnouncementMax];
    const int n = rt_rooms_encode(&room, kForeign, buffer, sizeof buffer);
    EXPECT_EQ(rt_rooms_ingest(buffer, size_t(n), kFrom, 1000), 1);
    RoomInfo heard;
    ASSERT_EQ(rt_rooms_snapshot(&heard, 1, 1000), 1);
    EXPECT_EQ(std::memcmp(heard.owner, room.owner, 16), 0);
    const std::string text = log_text();
    EXPECT_EQ(count_of(text, " owned by 'ab?FATAL: x?' at 192.168.1.10 (3/8 members)\n"), 1u)
        << text;
    // One newline in the whole log means the one in the owner did not split the message.
    EXPECT_EQ(count_of(text, "\n"), 1u) << text;
}

TEST_F(RoomsLog, SixtyFifthRoomReplacesTheFirstOfTheOldest) {
    // Slots 0-63 heard at 1000 + i, except slots 10 and 20 at 500: slot 10 goes.
    for (uint64_t i = 0; i < kRoomsRemote; ++i) {
        const Bytes b = announcement(100 + i);
        // Slots 10 and 20 tie for the oldest, so the result shows that the lower slot wins. At
        // 2000 they are 1500 ms old, well inside the five seconds, so the slot is freed by
        // replacement and not by ageing.
        const uint64_t at = (i == 10 || i == 20) ? 500 : 1000 + i;
        ASSERT_EQ(rt_rooms_ingest(b.data(), b.size(), kFrom, at), 1);
    }
    const Bytes b = announcement(999);
    EXPECT_EQ(rt_rooms_ingest(b.data(), b.size(), kFrom, 2000), 1);
    // One entry more than the table holds, so that a 65th room would show in the count. The
    // snapshot comes out in slot order, which lets the indexes below stand for slots.
    RoomInfo rooms[kRoomsRemote + 1];
    ASSERT_EQ(rt_rooms_snapshot(rooms, kRoomsRemote + 1, 2000), kRoomsRemote);
    EXPECT_EQ(rooms[10].room_id, 999u);
    EXPECT_EQ(rooms[20].room_id, 120u);
    EXPECT_EQ(rooms[11].room_id, 111u);
    // max bounds the copy, not the ageing.
    EXPECT_EQ(rt_rooms_snapshot(rooms, 3, 2000), 3);
    EXPECT_EQ(rooms[2].room_id, 102u);
}

TEST_F(RoomsLog, RoomsAgeOutAfterFiveSeconds) {
    const Bytes a = announcement(1), b = announcement(2);
    rt_rooms_ingest(a.data(), a.size(), kFrom, 10000);
    rt_rooms_ingest(b.data(), b.size(), kFrom, 10001);
    RoomInfo rooms[4];
    ASSERT_EQ(rt_rooms_snapshot(rooms, 4, 15001), 1); // 5001 ms: dropped; 5000 ms: kept
    EXPECT_EQ(rooms[0].room_id, 2u);
    // Asking again at the same time gives the same answer: a snapshot does not renew the rooms it
    // returns. One millisecond later room 2 is 5001 ms old and goes.
    EXPECT_EQ(rt_rooms_snapshot(rooms, 4, 15001), 1);
    EXPECT_EQ(rt_rooms_snapshot(rooms, 4, 15002), 0);
}

TEST(RoomsQuery, OnlyAValidForeignQueryCounts) {
    // One byte longer than a query, so that the length of 17 below stays inside the array.
    uint8_t q[17];
    ASSERT_EQ(rt_rooms_encode_query(kForeign, q, sizeof q), 16);
    EXPECT_EQ(rt_rooms_is_query(q, 16), 1);
    EXPECT_EQ(rt_rooms_is_query(q, 17), 0);
    EXPECT_EQ(rt_rooms_is_query(q, 15), 0);
    uint8_t own[16];
    rt_rooms_encode_query(rt_rooms_nonce(), own, sizeof own);
    // Our own query is not counted, so an instance that hears its own broadcast does not answer
    // itself.
    EXPECT_EQ(rt_rooms_is_query(own, 16), 0);
    const Bytes a = announcement(3);
    EXPECT_EQ(rt_rooms_is_query(a.data(), a.size()), 0);
    // Byte 4 is the version; the rest is still the query accepted above.
    q[4] = 2;
    EXPECT_EQ(rt_rooms_is_query(q, 16), 0);
}

// Publishing works on the local table without the directory running. That table is process-wide,
// so the test relies on finding it empty and withdraws everything it publishes.
TEST(RoomsLocal, PublishReplacesByIdAndKeepsFourSlots) {
    RoomInfo room = sample_room();
    for (uint64_t id = 1; id <= 4; ++id) {
        room.room_id = id;
        EXPECT_EQ(rt_rooms_publish(&room), 0);
    }
    room.room_id = 5;
    EXPECT_EQ(rt_rooms_publish(&room), -1);
    room.room_id = 3; // same id: replaced in place
    room.cur_members = 4;
    EXPECT_EQ(rt_rooms_publish(&room), 0);
    // Frees one of the four slots, so id 5, refused above, is now accepted.
    rt_rooms_unpublish(2);
    room.room_id = 5;
    EXPECT_EQ(rt_rooms_publish(&room), 0);
    for (uint64_t id = 1; id <= 5; ++id) rt_rooms_unpublish(id);
    room.room_id = 6;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rt_rooms_publish(&room), 0); // one slot, replaced
    rt_rooms_unpublish(6);
}

TEST(RoomsIds, NonceIsStableAndIdsFollowTheMixing) {
    const uint64_t nonce = rt_rooms_nonce();
    EXPECT_NE(nonce, 0u);
    EXPECT_EQ(rt_rooms_nonce(), nonce);
    // Repeats the id formula: the counter steps the nonce by a fixed odd constant, wrapping at 64
    // bits, and the shifts and multiplication then mix the sum. A result of 0 becomes 1, because a
    // datagram with room id 0 is refused.
    auto mix = [&](uint64_t counter) {
        uint64_t z = nonce + counter * 0x9E3779B97F4A7C15ull;
        z ^= z >> 31;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 29;
        return z ? z : 1;
    };
    // The counter is process-wide: find where it stands, then follow it.
    const uint64_t first = rt_rooms_new_id();
    // 0 means not found, which is free for that use because the search starts at 1. It covers
    // counters up to 999, so the test needs fewer than 999 ids to have been made earlier in the
    // process.
    uint64_t counter = 0;
    for (uint64_t c = 1; c < 1000 && !counter; ++c)
        if (mix(c) == first) counter = c;
    ASSERT_NE(counter, 0u);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(rt_rooms_new_id(), mix(counter + uint64_t(i)));
}

// rejected is the number of "ignored" log lines expected, so a case checks the items dropped as
// well as those kept.
struct PeerCase {
    const char* what;
    std::string list;
    std::vector<std::string> peers; // "a.b.c.d:port" (port 0: the directory's)
    size_t rejected;
};

class RoomsPeers : public testing::TestWithParam<PeerCase> {};

TEST_P(RoomsPeers, ListIsParsed) {
    const PeerCase& c = GetParam();
    const std::string dir = scratch_dir("peers");
    rt_log_open((dir + "/run.log").c_str());
    // The list is parsed inside this call, so run.log must be open before it and the log moved on
    // after it, before the file is read.
    rt_rooms_configure(47500, c.list.c_str());
    rt_log_open((dir + "/after.log").c_str());
    uint32_t addrs[kRoomsPeers];
    uint16_t ports[kRoomsPeers];
    const int n = rt_rooms_peers(addrs, ports, kRoomsPeers);
    std::vector<std::string> got;
    for (int i = 0; i < n && i < kRoomsPeers; ++i) {
        char ip[16];
        format_ip(addrs[i], ip, sizeof ip);
        // Ports come back in host order, so they print as they were written in the list; the
        // addresses are in network order, as format_ip takes them.
        got.push_back(std::string(ip) + ":" + std::to_string(ports[i]));
    }
    EXPECT_EQ(got, c.peers) << c.what;
    const std::string text = read_text(dir + "/run.log");
    EXPECT_EQ(count_of(text, "is not an IPv4 address[:port]; ignored\n"), c.rejected) << c.what << text;
    EXPECT_EQ(rt_rooms_port(), 47500);
    // Port 0 and a null list bring back the default port and no peers. The settings are
    // process-wide and would otherwise carry over into later tests.
    rt_rooms_configure(0, nullptr);
    EXPECT_EQ(rt_rooms_port(), kRoomsDefaultPort);
    EXPECT_EQ(rt_rooms_peers(addrs, ports, kRoomsPeers), 0);
}

// The ninth item is no address on purpose: if it were examined it would add a log line, and the
// case expects none.
std::string nine_peers() {
    std::string list;
    for (int i = 1; i <= 8; ++i) list += "10.0.0." + std::to_string(i) + ",";
    return list + "not-examined";
}

std::vector<std::string> eight_peers() {
    std::vector<std::string> peers;
    for (int i = 1; i <= 8; ++i) peers.push_back("10.0.0." + std::to_string(i) + ":0");
    return peers;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomsPeers,
    testing::Values(
        PeerCase{"address with port, a word, a bare address",
                 "192.168.1.20:50000,lobby,10.0.0.2", {"192.168.1.20:50000", "10.0.0.2:0"}, 1},
        PeerCase{"port 0 and the highest port", "10.0.0.1:0,10.0.0.1:65535",
                 {"10.0.0.1:0", "10.0.0.1:65535"}, 0},
        PeerCase{"port 70000 is refused", "10.0.0.1:70000", {}, 1},
        PeerCase{"a port that is no number", "10.0.0.1:80x,10.0.0.1:,10.0.0.1:-1", {}, 3},
        PeerCase{"a blank is part of the item", " 10.0.0.1", {}, 1},
        PeerCase{"a ninth item is not examined", nine_peers(), eight_peers(), 0},
        // The list is cut at 255 bytes: "10.0.0.9:4000" loses its last two digits.
        PeerCase{"a 300-byte list is cut to 255",
                 std::string(243, 'w') + ",10.0.0.9:4000," + std::string(43, 'v'),
                 {"10.0.0.9:40"}, 1}));

} // namespace
