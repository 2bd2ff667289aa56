// Two instances online on loopback, each the other's room-directory peer on a
// port of its own: a room made in one is found by a search in the other, and
// disappears there after it was left. The directory starts once per process and
// never stops, so each instance is a child run of this program; they meet
// through marker files in a scratch folder. The searcher judges the ageing by
// the directory's own clock and heard times, so that a slow thread of the
// test cannot make a correct directory look wrong.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "matching_calls.h"
#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_platform_matching.h"
#include "runtime/orvand_rooms.h"
#include "tests/runtime/support/child_process.h"
#include "tests/runtime/support/loopback_udp.h"

using namespace matching_test;
using namespace runtime_test;

namespace {

constexpr uint32_t kWorld = 3;
constexpr uint32_t kRoomFlags = 0x00000020;
// Bounds a wait for the other instance or an answer; only a fault reaches it.
constexpr int kMarkerWaitMs = 30000;

bool marker(const std::string& dir, const char* name) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

void set_marker(const std::string& dir, const char* name) {
    if (std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) std::fclose(f);
}

// Online, the other instance as the only peer, matching started on one context.
int start_instance(char** argv, const char* player, uint16_t* ctx) {
    os_setenv("ORVAND_USER_NAME", player);
    const std::string peer = "127.0.0.1:" + std::string(argv[3]);
    rt_net_configure(1, 0);
    rt_rooms_configure(uint16_t(std::atoi(argv[2])), peer.c_str());
    uint8_t param[32] = {};
    // Nothing answers before sceNpMatching2Initialize.
    if (m2_create_context(param, ctx) != M2_ERR_NOT_INITIALIZED) return 20;
    if (m2_initialize(nullptr) != 0 || m2_register_context_callback(on_context, nullptr) != 0 ||
        m2_create_context(param, ctx) != 0)
        return 21;
    return start_context(*ctx) ? 0 : 22;
}

// The answer of a request call, or "" when the call failed.
template <typename Call>
std::string answer_of(Call call) {
    uint32_t req = 0;
    return call(&req) == 0 ? delivery(req).bytes : std::string();
}

// The first returned room owned by `owner` in a search answer, as its block
// offset, or 0.
size_t find_owned(const std::string& answer, const char* owner) {
    if (answer.size() < 24) return 0;
    for (uint32_t i = 0; i < get32(answer, 8); ++i) {
        const size_t at = 24 + 416 * size_t(i);
        if (answer.compare(at + 136, std::strlen(owner) + 1,
                           std::string(owner) + std::string(1, '\0')) == 0)
            return at;
    }
    return 0;
}

// When this instance's directory last heard the room owned by `owner`, or 0
// when it holds none. A snapshot at time 0 ages nothing.
uint64_t heard_ms_of(const char* owner) {
    std::vector<RoomInfo> rooms(kRoomsRemote);
    const int n = rt_rooms_snapshot(rooms.data(), kRoomsRemote, 0);
    for (int i = 0; i < n; ++i)
        if (std::strncmp(rooms[i].owner, owner, sizeof rooms[i].owner) == 0) return rooms[i].heard_ms;
    return 0;
}

// One search of world kWorld for alpha's room. The search ages the directory
// at a moment between `before` and `after` (the directory's clock), while the
// room was last heard at `heard_before` or later (0: not heard).
struct Observation {
    std::string answer; // empty when no answer came
    size_t at = 0;      // alpha's room in the answer, or 0
    uint64_t heard_before = 0, heard_after = 0;
    uint64_t before = 0, after = 0;
};

Observation observe(uint16_t ctx) {
    Search request(kWorld);
    Option option(on_request, nullptr);
    Observation o;
    o.heard_before = heard_ms_of("alpha");
    o.before = rt_rooms_now_ms();
    uint32_t req = 0;
    const int32_t r = m2_search_room(ctx, request.r.bytes, option.r.bytes, &req);
    o.after = rt_rooms_now_ms();
    o.heard_after = heard_ms_of("alpha");
    if (r == 0) o.answer = delivery(req, kMarkerWaitMs).bytes;
    o.at = find_owned(o.answer, "alpha");
    return o;
}

// What the searches showed of the five-second rule, in the directory's time:
// the longest a returned room had gone unheard, and the shortest a dropped one had.
struct Ageing {
    uint64_t longest_kept = 0;
    uint64_t shortest_dropped = UINT64_MAX;
};

// A returned room was heard at most 5 s before the search; a room missing
// from the answer that the directory had heard was unheard for more than 5 s.
// True when the search dropped the room.
bool record(const Observation& o, Ageing& ageing) {
    if (o.at) {
        if (o.before > o.heard_after)
            ageing.longest_kept = std::max(ageing.longest_kept, o.before - o.heard_after);
        return false;
    }
    if (!o.heard_before) return false;
    ageing.shortest_dropped = std::min(ageing.shortest_dropped, o.after - o.heard_before);
    return true;
}

} // namespace

int matching_child_host(char** argv) {
    const std::string dir = argv[4];
    uint16_t ctx = 0;
    if (const int r = start_instance(argv, "alpha", &ctx)) return r;
    const uint8_t blob[5] = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<uint8_t> ints = int_attrs({{1, 42}, {2, 7}});
    const std::vector<uint8_t> bins = bin_attrs({{9, blob, sizeof blob}});
    CreateJoin request(4, kWorld, kRoomFlags);
    request.ints(ints, 2).bins(bins, 1);
    Option option(on_request, nullptr);
    const std::string answer = answer_of([&](uint32_t* req) {
        return m2_create_join_room(ctx, request.r.bytes, option.r.bytes, req);
    });
    if (answer.size() != 216) return 23;
    uint64_t room_id = get64(answer, 40 + 24);
    std::printf("room %016llx\n", static_cast<unsigned long long>(room_id));
    std::fflush(stdout);
    set_marker(dir, "created");
    if (!wait_until([&] { return marker(dir, "found"); }, kMarkerWaitMs)) return 24;
    const std::string left =
        answer_of([&](uint32_t* req) { return m2_leave_room(ctx, &room_id, nullptr, req); });
    if (left.size() != 8) return 25;
    set_marker(dir, "left");
    return 0;
}

int matching_child_search(char** argv) {
    const std::string dir = argv[4];
    uint16_t ctx = 0;
    if (const int r = start_instance(argv, "bravo", &ctx)) return r;
    if (!wait_until([&] { return marker(dir, "created"); }, kMarkerWaitMs)) return 30;
    Ageing ageing;
    Observation found;
    const uint64_t created = now_ms();
    while (!found.at && now_ms() - created < kMarkerWaitMs) {
        const Observation o = observe(ctx);
        if (o.answer.empty()) return 34;
        record(o, ageing);
        if (o.at) found = o;
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!found.at) return 31;
    // Announced again while the room stands, not once.
    if (!wait_until([&] { return heard_ms_of("alpha") > found.heard_after; }, kMarkerWaitMs)) return 35;
    // What the other instance announced, as this one's search block shows it.
    const std::string& answer = found.answer;
    const size_t at = found.at;
    std::printf("found: room %016llx, world %u, flags 0x%x, %u/%u members, "
                "ints %u=%u %u=%u, bin %u '%s'\n",
                static_cast<unsigned long long>(get64(answer, at + 32)), get32(answer, at + 20),
                get32(answer, at + 12), get16(answer, at + 10), get16(answer, at + 8),
                get16(answer, at + 176), get32(answer, at + 180), get16(answer, at + 184),
                get32(answer, at + 188), get16(answer, at + 240),
                answer.substr(at + 288, size_t(get64(answer, at + 256))).c_str());
    std::fflush(stdout);
    set_marker(dir, "found");
    if (!wait_until([&] { return marker(dir, "left"); }, kMarkerWaitMs)) return 32;
    const uint64_t left = now_ms();
    bool dropped = false;
    while (!dropped && now_ms() - left < kMarkerWaitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Observation o = observe(ctx);
        if (o.answer.empty()) return 34;
        dropped = record(o, ageing);
    }
    if (!dropped) return 33;
    std::printf("kept while heard within %llu ms, dropped when unheard for %llu ms\n",
                static_cast<unsigned long long>(ageing.longest_kept),
                static_cast<unsigned long long>(ageing.shortest_dropped));
    std::fflush(stdout);
    return 0;
}

namespace {

TEST(MatchingLan, RoomMadeInOneInstanceIsFoundInTheOther) {
    const std::string dir = scratch_dir("matching_lan");
    const uint16_t host_port = free_port();
    uint16_t search_port = free_port();
    while (search_port == host_port) search_port = free_port();
    ChildResult host, searcher;
    std::thread host_run([&] {
        host = run_child(self_exe(), "",
                         {"--child-host", std::to_string(host_port), std::to_string(search_port),
                          dir});
    });
    std::thread search_run([&] {
        searcher = run_child(self_exe(), "",
                             {"--child-search", std::to_string(search_port),
                              std::to_string(host_port), dir});
    });
    host_run.join();
    search_run.join();
    // Each side's log, since either one's failure can stall the other.
    ASSERT_TRUE(host.exit_code == 0 && searcher.exit_code == 0)
        << "host " << host.exit_code << ":\n" << host.err << "searcher " << searcher.exit_code << ":\n"
        << searcher.err;

    unsigned long long room = 0;
    ASSERT_EQ(std::sscanf(host.out.c_str(), "room %llx", &room), 1) << host.out;
    unsigned long long found_room = 0, kept_ms = 0, dropped_ms = 0;
    char rest[200] = {};
    ASSERT_EQ(std::sscanf(searcher.out.c_str(), "found: room %llx, %199[^\n]", &found_room, rest), 2)
        << searcher.out;
    EXPECT_EQ(found_room, room);
    EXPECT_STREQ(rest, "world 3, flags 0x20, 1/4 members, ints 1=42 2=7, bin 9 'hello'");
    const size_t ageing = searcher.out.find("kept while heard within ");
    ASSERT_NE(ageing, std::string::npos) << searcher.out;
    ASSERT_EQ(std::sscanf(searcher.out.c_str() + ageing,
                          "kept while heard within %llu ms, dropped when unheard for %llu ms",
                          &kept_ms, &dropped_ms),
              2);
    // Visible until 5 s after it was last heard, gone once more time passed.
    EXPECT_LE(kept_ms, 5000u) << searcher.err;
    EXPECT_GT(dropped_ms, 5000u) << searcher.err;

    char heard[120];
    std::snprintf(heard, sizeof heard, "] rooms: heard room %016llx owned by 'alpha' at 127.0.0.1 "
                  "(1/4 members)\n", room);
    EXPECT_NE(searcher.err.find(heard), std::string::npos) << searcher.err;
    EXPECT_NE(host.err.find("] sceNpMatching2LeaveRoom(context 1, room "), std::string::npos)
        << host.err;
}

} // namespace
