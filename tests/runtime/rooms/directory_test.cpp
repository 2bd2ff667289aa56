// The directory's socket and thread. The directory starts once per process and
// never stops, so the running one is a child run of this program
// (--child-directory) with the test as its only peer, all on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"
#include "tests/runtime/support/loopback_udp.h"

using namespace runtime_test;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint64_t kChildRoom = 0xC0FFEE0000000001ull;
constexpr uint64_t kTestRoom = 0x7E570000000000AAull;
// The child announces for this long, then unpublishes and stays quiet.
constexpr int kPublishMs = 4000;
constexpr int kQuietMs = 3000;

RoomInfo make_room(uint64_t id, const char* owner) {
    RoomInfo r{};
    r.room_id = id;
    r.world_id = 1;
    r.max_slot = 8;
    r.cur_members = 1;
    std::memcpy(r.owner, owner, std::strlen(owner));
    r.n_int = 1;
    r.ints[0] = {1, 42};
    return r;
}

uint64_t now_ms() {
    return rt_rooms_now_ms();
}

} // namespace

int rooms_child_directory(int argc, char** argv) {
    (void)argc;
    const uint16_t port = uint16_t(std::atoi(argv[2]));
    const std::string peer = "127.0.0.1:" + std::string(argv[3]);
    rt_net_configure(1, 0);
    rt_rooms_configure(port, peer.c_str());
    if (rt_rooms_start() != 0) return 10;
    if (rt_rooms_start() != 0) return 11; // started once; later calls are no-ops
    const RoomInfo room = make_room(kChildRoom, "child");
    if (rt_rooms_publish(&room) != 0) return 12;
    uint32_t heard_from = 0;
    const uint64_t start = now_ms();
    bool published = true;
    while (now_ms() - start < uint64_t(kPublishMs + kQuietMs)) {
        if (published && now_ms() - start >= uint64_t(kPublishMs)) {
            rt_rooms_unpublish(kChildRoom);
            published = false;
        }
        RoomInfo rooms[kRoomsRemote];
        const int n = rt_rooms_snapshot(rooms, kRoomsRemote, now_ms());
        for (int i = 0; i < n; ++i)
            if (rooms[i].room_id == kTestRoom) heard_from = rooms[i].owner_ip;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    char ip[16];
    format_ip(heard_from, ip, sizeof ip);
    std::printf("heard the test's room from %s\n", ip);
    std::fflush(stdout);
    return 0;
}

// Holds until the directory's clock reads AT_MS, so that two children make
// their instance ids in the same millisecond.
int rooms_child_nonce(char** argv) {
    const uint64_t at = std::strtoull(argv[2], nullptr, 10);
    while (now_ms() < at) {
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(rt_rooms_nonce()));
    std::fflush(stdout);
    return 0;
}

namespace {

// Two copies of the program load at the same address and, started together,
// made the same id from the clock; each then took the other's announcements
// for its own echo and never heard its rooms.
TEST(RoomsDirectory, InstancesStartedInTheSameMillisecondHaveDistinctIds) {
    // Late enough for both children to be waiting under load.
    const std::string at = std::to_string(now_ms() + 3000);
    ChildResult a, b;
    std::thread first([&] { a = run_child(self_exe(), "", {"--child-nonce", at}); });
    std::thread second([&] { b = run_child(self_exe(), "", {"--child-nonce", at}); });
    first.join();
    second.join();
    ASSERT_EQ(a.exit_code, 0u) << a.err;
    ASSERT_EQ(b.exit_code, 0u) << b.err;
    ASSERT_EQ(a.out.size(), 17u) << a.out;
    EXPECT_NE(a.out, b.out);
}

TEST(RoomsDirectory, OfflineStartFailsAndBindsNothing) {
    const uint16_t port = free_port();
    rt_net_configure(0, 0);
    rt_rooms_configure(port, nullptr);
    const std::string dir = scratch_dir("offline_start");
    rt_log_open((dir + "/run.log").c_str());
    EXPECT_EQ(rt_rooms_start(), -1);
    rt_log_open((dir + "/after.log").c_str());
    EXPECT_EQ(read_text(dir + "/run.log"), "");
    // The port is still free for a socket that does not share it.
    uint16_t bound = 0;
    const OsUdp s = open_bound(port, &bound);
    EXPECT_NE(s, OS_UDP_NONE);
    EXPECT_EQ(bound, port);
    os_udp_close(s);
    rt_rooms_configure(0, nullptr);
}

struct Heard {
    int announcements = 0;
    int queries = 0;
    uint64_t first_ms = 0, last_ms = 0;
    bool answered = false; // the asker got the child's room
};

TEST(RoomsDirectory, ChildAnnouncesAnswersAndHears) {
    uint16_t test_port = 0, asker_port = 0;
    const OsUdp peer = open_bound(0, &test_port);
    const OsUdp asker = open_bound(0, &asker_port);
    ASSERT_NE(peer, OS_UDP_NONE);
    ASSERT_NE(asker, OS_UDP_NONE);
    const uint16_t child_port = free_port();
    const OsUdpAddr child{kLoopback, net_htons(child_port)};

    std::atomic<bool> done{false};
    ChildResult result;
    uint64_t child_end_ms = 0;
    std::thread runner([&] {
        result = run_child(self_exe(), "",
                           {"--child-directory", std::to_string(child_port),
                            std::to_string(test_port)});
        child_end_ms = now_ms();
        done = true;
    });

    Heard h;
    uint8_t mine[kRoomsAnnouncementMax], query[kRoomsQueryLength];
    const RoomInfo test_room = make_room(kTestRoom, "tester");
    const int mine_len = rt_rooms_encode(&test_room, rt_rooms_nonce(), mine, sizeof mine);
    ASSERT_GT(mine_len, 0);
    rt_rooms_encode_query(rt_rooms_nonce(), query, sizeof query);
    uint64_t next_send = 0;
    const uint64_t deadline = now_ms() + 90000;
    while (!done && now_ms() < deadline) {
        uint8_t buffer[1500];
        OsUdpAddr from{};
        int err = 0;
        if (os_udp_wait(peer, 20) == 1) {
            const int64_t n = os_udp_recvfrom(peer, buffer, sizeof buffer, 0, &from, &err);
            RoomInfo room;
            if (n > 0 && from.port == child.port) {
                if (rt_rooms_is_query(buffer, size_t(n))) {
                    ++h.queries;
                } else if (rt_rooms_decode(buffer, size_t(n), &room, nullptr) == 1) {
                    EXPECT_EQ(room.room_id, kChildRoom);
                    EXPECT_STREQ(room.owner, "child");
                    if (!h.announcements) h.first_ms = now_ms();
                    h.last_ms = now_ms();
                    ++h.announcements;
                }
            }
        }
        if (os_udp_wait(asker, 0) == 1) {
            const int64_t n = os_udp_recvfrom(asker, buffer, sizeof buffer, 0, &from, &err);
            RoomInfo room;
            if (n > 0 && rt_rooms_decode(buffer, size_t(n), &room, nullptr) == 1 &&
                room.room_id == kChildRoom)
                h.answered = true;
        }
        // Once the child is up: our room to its directory port, and a query from
        // another socket, which must be answered there.
        if (h.announcements && now_ms() >= next_send) {
            os_udp_sendto(peer, mine, size_t(mine_len), child, &err);
            if (!h.answered && h.last_ms - h.first_ms < kPublishMs / 2)
                os_udp_sendto(asker, query, sizeof query, child, &err);
            next_send = now_ms() + 300;
        }
    }
    runner.join();
    os_udp_close(peer);
    os_udp_close(asker);

    ASSERT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_NE(result.err.find("] rooms: LAN room directory on UDP port " +
                              std::to_string(child_port) + " (broadcast + 1 peer(s)), instance "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "heard the test's room from 127.0.0.1\n") << result.err;
    EXPECT_NE(result.err.find("] rooms: heard room 7e570000000000aa owned by 'tester' at "
                              "127.0.0.1 (1/8 members)\n"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(h.answered);
    // About once a second while published (the first cycle may come before
    // the room is published)...
    ASSERT_GE(h.announcements, 2) << result.err;
    EXPECT_LE(h.announcements, 6) << result.err;
    const uint64_t spacing = (h.last_ms - h.first_ms) / uint64_t(h.announcements - 1);
    EXPECT_GE(spacing, 600u);
    EXPECT_LE(spacing, 1600u);
    EXPECT_GE(h.queries, 2) << result.err;
    // ... and nothing once the room is withdrawn.
    EXPECT_GE(child_end_ms - h.last_ms, uint64_t(kQuietMs) - 1000) << result.err;
}

} // namespace
