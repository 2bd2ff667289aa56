// The player functions called the way the game calls them (System V), over a
// game folder made by the test; the log lines are read back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_avplayer.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The literal is above INT32_MAX, so the cast gives the negative number that the int32_t results
// are compared with.
constexpr int32_t kInvalid = static_cast<int32_t>(0x806A0001u);
constexpr char kNoCallback[] =
    "sceAvPlayerAddSource: the game gave no event callback; no READY event is delivered";

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Starts each new search one character after the last hit, so overlapping hits count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log's lines without their time stamps ("[    0.123] ").
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts as a line, and a text that ends in a newline
        // gets no empty line after it: "a\nb\n" gives two entries.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const size_t stamp = line.find("] ");
        out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        at = end + 1;
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps "\n" as one byte; in text mode Windows would write two, and notes.txt
    // would have 31 bytes instead of the 30 its log line is checked for.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The init record as the game lays it out: 16 words, the event callback object
// at word 10 and the callback at word 11.
struct InitData {
    uint64_t words[16] = {};
    InitData(void* object, AvpEventCallback callback) {
        words[10] = reinterpret_cast<uint64_t>(object);
        words[11] = reinterpret_cast<uint64_t>(callback);
    }
};

// What the test callback saw.
struct Seen {
    // on_event writes the plain fields first and raises this counter last, so a test that reads 1
    // here may also read the others.
    std::atomic<int> calls{0};
    void* object = nullptr;
    int32_t event = -1, source = -1;
    // Starts as a non-null value. The event, source and active_inside fields also start at values
    // the READY test does not expect, so a field the callback left alone shows as a failure.
    void* data = reinterpret_cast<void*>(1);
    std::string thread;
    Clock::time_point at;
    bool active_inside = true; // the library called again from inside the callback
    uint64_t handle = 0;
};
// The callback is a plain function and reaches the current test's record through this pointer.
// TearDown clears it once the event threads are gone, because on_event uses it without a null
// check.
Seen* g_seen = nullptr;

// The library calls this as it would call game code. Windows code uses the Microsoft x64
// convention by default, so without the attribute the four arguments would come from the wrong
// registers.
__attribute__((sysv_abi)) void on_event(void* object, int32_t event, int32_t source, void* data) {
    Seen& s = *g_seen;
    s.at = Clock::now();
    s.object = object;
    s.event = event;
    s.source = source;
    s.data = data;
    s.thread = rt_current_thread_name();
    // A library that held a plain lock while it ran the callback would hang in this call, so
    // reaching the next line is part of the check.
    s.active_inside = avp_is_active(s.handle);
    s.calls.fetch_add(1);
}

// Gives each test its own scratch folder, log and game folder, named after the test. The player
// table g_avp belongs to the whole process, so TearDown must leave it empty and no event thread
// running.
class AvPlayer : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = runtime_test::scratch_dir("avplayer_" + name);
        log_ = dir_ + "/run.log";
        rt_log_open(log_.c_str());
        game_ = dir_ + "/game";
        runtime_test::fresh_dir(game_);
        rt_fs_configure(game_.c_str(), (dir_ + "/user").c_str());
        g_seen = &seen_;
    }
    void TearDown() override {
        // Frees every slot a test left open. Several tests expect their first player to get
        // 0x41560001, which holds only if they start with an empty table.
        for (int i = 0; i < kAvpSlots; ++i)
            if (g_avp[i].used) avp_close(kAvpHandleBase + uint64_t(i));
        // No event thread may outlive the test that started it.
        wait_for_event_threads();
        g_seen = nullptr;
    }

    std::string log() const { return runtime_test::read_text(log_); }

    // Waits (up to 10 s) until no "AvPlayer Event" thread is registered.
    void wait_for_event_threads() {
        // Each round asks for a fresh sample and looks at the newest one, found with rfind,
        // because older samples in the same log may still name the thread.
        for (int i = 0; i < 1000; ++i) {
            rt_sample_threads();
            const std::string text = log();
            const size_t at = text.rfind("thread sample: ");
            if (at != std::string::npos && !has(text.substr(at), "[AvPlayer Event]")) return;
            Sleep(10);
        }
        ADD_FAILURE() << "an event thread did not end";
    }

    // A player with the test's callback and a source, closed at once.
    uint64_t closed_player_with_a_source(int* object) {
        // The tests that use this do not write movie.mp4. A missing file is still accepted as a
        // source and still starts the event thread, so the wait for READY begins all the same.
        InitData init(object, on_event);
        const uint64_t h = avp_init(init.words);
        EXPECT_EQ(avp_add_source(h, "/app0/movie.mp4"), 0);
        EXPECT_EQ(avp_close(h), 0);
        return h;
    }

    // Waits for the event thread the last source started, and for its end
    // (it sleeps 20 ms); true when it delivered nothing.
    bool event_thread_delivered_nothing() {
        // Waits for the start line first. A sample taken before the thread exists would not name
        // it, and the test would pass without having tested anything.
        for (int i = 0; i < 1000 && !has(log(), "thread 'AvPlayer Event' started"); ++i) Sleep(10);
        Sleep(5);
        wait_for_event_threads();
        return seen_.calls.load() == 0 && !has(log(), "delivering event READY");
    }

    // A player whose init data holds no callback.
    uint64_t quiet_player() {
        InitData init(nullptr, nullptr);
        return avp_init(init.words);
    }

    std::string dir_, log_, game_;
    // googletest builds a new fixture object for each test, so the counters start fresh. The event
    // thread writes here, which is why it must end before the object goes.
    Seen seen_;
};

TEST_F(AvPlayer, HandlesAreSlotsHandedOutLowestFirst) {
    InitData init(nullptr, nullptr);
    EXPECT_EQ(avp_init(nullptr), 0u);
    EXPECT_TRUE(has(log(), "] sceAvPlayerInit(NULL): rejected\n"));
    for (int i = 0; i < kAvpSlots; ++i) EXPECT_EQ(avp_init(init.words), 0x41560001u + i);
    EXPECT_EQ(avp_init(init.words), 0u);
    EXPECT_TRUE(has(log(), "] sceAvPlayerInit: all 8 player slots are in use\n"));

    // The closed handle is refused, yet the next avp_init hands out the same number, as slot 1 is
    // then the lowest free one. A handle value therefore does not name one player for good.
    EXPECT_EQ(avp_close(0x41560002), 0);
    EXPECT_EQ(avp_close(0x41560002), kInvalid);
    EXPECT_EQ(avp_init(init.words), 0x41560002u);
}

TEST_F(AvPlayer, InvalidHandlesAreRefused) {
    const uint64_t open = quiet_player();
    ASSERT_EQ(open, 0x41560001u);
    const uint64_t closed = quiet_player();
    ASSERT_EQ(avp_close(closed), 0);
    const std::string before = log();
    // One below the first slot, one past the last of the eight, a slot in range but closed
    // (0x41560002), and zero.
    for (const uint64_t h : {uint64_t(0x41560000), uint64_t(0x41560009), closed, uint64_t(0)}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(avp_start(h), kInvalid);
        EXPECT_EQ(avp_stop(h), kInvalid);
        EXPECT_EQ(avp_set_looping(h, 1), kInvalid);
        EXPECT_EQ(avp_close(h), kInvalid);
        EXPECT_EQ(avp_add_source(h, "/app0/movie.mp4"), kInvalid);
        EXPECT_EQ(avp_stream_count(h), kInvalid);
        EXPECT_FALSE(avp_is_active(h));
        EXPECT_FALSE(avp_get_video_data_ex(h, nullptr));
    }
    // Invalid handles leave no trace in the log.
    EXPECT_EQ(log(), before);
    EXPECT_EQ(avp_add_source(open, nullptr), kInvalid);
    EXPECT_EQ(g_avp[0].sources, 0);

    // A valid player has no streams at all.
    EXPECT_EQ(avp_stream_count(open), 0);
    // With zero streams, index 0 is already out of range.
    EXPECT_EQ(avp_get_stream_info(open, 0, nullptr), kInvalid);
    EXPECT_EQ(avp_enable_stream(open, 0), kInvalid);
    EXPECT_EQ(avp_start(open), 0);
    EXPECT_EQ(g_avp[0].started, 1);
    EXPECT_TRUE(has(log(), "] sceAvPlayerStart(''): nothing is played (no decoder)\n"));
    EXPECT_EQ(avp_stop(open), 0);
    EXPECT_EQ(g_avp[0].started, 0);
}

TEST_F(AvPlayer, LoopingStoresTheLowBit) {
    const uint64_t h = quiet_player();
    const std::string line =
        "] sceAvPlayerSetLooping(true) for '': recorded; with no stream the player is still "
        "inactive\n";
    // 3 is binary 11, so the low bit gives 1. The later call with 0 writes no "true" line, and the
    // count stays at one.
    EXPECT_EQ(avp_set_looping(h, 3), 0);
    EXPECT_EQ(g_avp[0].looping, 1);
    EXPECT_EQ(occurrences(log(), line), 1u);
    EXPECT_EQ(avp_set_looping(h, 0), 0);
    EXPECT_EQ(g_avp[0].looping, 0);
    EXPECT_EQ(occurrences(log(), line), 1u);
}

TEST_F(AvPlayer, InitDataIsLoggedWordByWord) {
    uint64_t words[16];
    // Every word carries its own index, so a value in the log tells which word it came from:
    // 0x1008 after readOffset= is word 8.
    for (int i = 0; i < 16; ++i) words[i] = 0x1000 + uint64_t(i);
    words[11] = 0; // no callback: nothing is ever called through the record
    const size_t first = lines_of(log()).size();
    ASSERT_EQ(avp_init(words), 0x41560001u);
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(words));
    // Each row holds four words of 8 bytes, so the offsets rise by 0x20. Word 11 shows up twice,
    // as zeros at the end of row +040 and as "event callback=0" in the summary.
    const std::vector<std::string> expected = {
        std::string("sceAvPlayerInit(init data ") + pointer +
            "): NO DECODER - movies will not play. Raw init data follows (layout from public SDK "
            "headers, unverified):",
        "sceAvPlayerInit data +000: 0000000000001000 0000000000001001 0000000000001002 "
        "0000000000001003",
        "sceAvPlayerInit data +020: 0000000000001004 0000000000001005 0000000000001006 "
        "0000000000001007",
        "sceAvPlayerInit data +040: 0000000000001008 0000000000001009 000000000000100a "
        "0000000000000000",
        "sceAvPlayerInit data +060: 000000000000100c 000000000000100d 000000000000100e "
        "000000000000100f",
        "sceAvPlayerInit: allocate=0x1001 deallocate=0x1002 allocateTexture=0x1003 "
        "deallocateTexture=0x1004 | file replacement: open=0x1006 close=0x1007 readOffset=0x1008 "
        "size=0x1009 | event callback=0",
        "sceAvPlayerInit -> player handle 0x41560001 (opaque)",
    };
    std::vector<std::string> got = lines_of(log());
    got.erase(got.begin(), got.begin() + long(first));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(g_avp[0].event_obj, reinterpret_cast<void*>(0x100a));
}

TEST_F(AvPlayer, PartlyReadableInitDataKeepsNoCallback) {
    // A committed page followed by a reserved one: the record's last 88 bytes
    // lie on the unreadable page.
    char* block = static_cast<char*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(VirtualAlloc(block, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // The record starts 40 bytes before the readable page ends: five words can be read, and the
    // other eleven, the callback and its object among them, cannot. Writing a sixth word in the
    // loop below would fault.
    uint64_t* record = reinterpret_cast<uint64_t*>(block + 0x1000 - 40);
    for (int i = 0; i < 5; ++i) record[i] = 0xA0 + uint64_t(i);
    // The length is given because the header starts with zero bytes, where a plain C string would
    // end.
    write_file(game_ + "/movie.mp4", std::string("\0\0\0\x18" "ftypisom", 12));

    const uint64_t h = avp_init(record);
    ASSERT_EQ(h, 0x41560001u);
    const std::string text = log();
    EXPECT_TRUE(has(text, "] sceAvPlayerInit data +000: 00000000000000a0 00000000000000a1 "
                          "00000000000000a2 00000000000000a3\n"))
        << text;
    EXPECT_TRUE(has(text, "] sceAvPlayerInit data +020: 00000000000000a4\n")) << text;
    EXPECT_TRUE(has(text, "] sceAvPlayerInit data: only 40 of 128 bytes readable\n")) << text;
    EXPECT_FALSE(has(text, "allocate=")) << text;
    EXPECT_EQ(g_avp[0].event_cb, nullptr);
    EXPECT_EQ(g_avp[0].event_obj, nullptr);

    EXPECT_EQ(avp_add_source(h, "/app0/movie.mp4"), 0);
    EXPECT_TRUE(has(log(), std::string("] ") + kNoCallback + "\n"));
    EXPECT_FALSE(has(log(), "AvPlayer Event"));
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST_F(AvPlayer, SourcesAreInspectedAndAlwaysAccepted) {
    // 16 header bytes and 84 of filler make the 100 bytes expected below. "ftyp" stands at byte 4
    // and the brand at bytes 8 to 11.
    write_file(game_ + "/movie.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\x02\0", 16) +
                                         std::string(84, 'x'));
    // 11 bytes end one letter short of a four-letter brand, so the file counts as having none.
    write_file(game_ + "/short.mp4", std::string("\0\0\0\x0b" "ftypiso", 11));
    write_file(game_ + "/notes.txt", "just some text, no movie here\n");
    const std::string exists = "'): file exists, ";
    const std::string not_mp4 = " bytes, MP4 brand '(not an MP4 ftyp header)'. NOT DECODED: the movie "
                                "is reported as having no streams and ends immediately\n";
    const std::string cannot = "'): file cannot be opened (";
    const std::string cannot_end = "); a source is still accepted. NOT DECODED either way\n";
    struct Case {
        const char* path;
        std::string line;
        uint64_t size;
        const char* brand;
    } cases[] = {
        {"/app0/movie.mp4",
         exists + "100 bytes, MP4 brand 'isom'. NOT DECODED: the movie is reported as having no "
                  "streams and ends immediately\n",
         100, "isom"},
        {"/app0/short.mp4", exists + "11" + not_mp4, 11, ""},
        {"/app0/notes.txt", exists + "30" + not_mp4, 30, ""},
        {"/app0/missing.mp4", cannot + "open failed" + cannot_end, 0, ""},
        {"/nowhere/x.mp4", cannot + "path does not resolve under /app0" + cannot_end, 0, ""},
        {"/app0/../x.mp4", cannot + "path does not resolve under /app0" + cannot_end, 0, ""},
    };
    // One player takes every source in turn. The rows that fail to open must bring size and brand
    // back to 0 and "" after the earlier files, while the source count goes on growing.
    const uint64_t h = quiet_player();
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(avp_add_source(h, c.path), 0);
        ++added;
        EXPECT_TRUE(has(log(), std::string("] sceAvPlayerAddSource('") + c.path + c.line)) << log();
        EXPECT_STREQ(g_avp[0].path, c.path);
        EXPECT_EQ(g_avp[0].file_size, c.size);
        EXPECT_STREQ(g_avp[0].brand, c.brand);
        EXPECT_EQ(g_avp[0].sources, added);
    }
    EXPECT_EQ(occurrences(log(), kNoCallback), std::size(cases));

    // A long path is stored cut to 511 bytes.
    const std::string long_path = "/app0/" + std::string(594, 'a');
    EXPECT_EQ(avp_add_source(h, long_path.c_str()), 0);
    EXPECT_EQ(std::string(g_avp[0].path), long_path.substr(0, 511));
}

TEST_F(AvPlayer, ReadyReachesTheCallbackOnItsOwnThread) {
    write_file(game_ + "/movie.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
    int object = 0;
    InitData init(&object, on_event);
    const uint64_t h = avp_init(init.words);
    // The callback runs on another thread and reads this, so it must be set before the source
    // starts that thread.
    seen_.handle = h;
    // Taken before the call, so the 20 ms lower bound below holds however long avp_add_source
    // itself takes.
    const Clock::time_point added = Clock::now();
    ASSERT_EQ(avp_add_source(h, "/app0/movie.mp4"), 0);
    // Waits for the line written after the callback, then for the end of the thread, before the
    // plain fields of seen_ are read.
    for (int i = 0; i < 1000 && !has(log(), "the game's READY callback returned"); ++i) Sleep(10);
    wait_for_event_threads();
    ASSERT_EQ(seen_.calls.load(), 1) << log();
    EXPECT_EQ(seen_.object, &object);
    EXPECT_EQ(seen_.event, 2);
    EXPECT_EQ(seen_.source, 0);
    EXPECT_EQ(seen_.data, nullptr);
    EXPECT_EQ(seen_.thread, "AvPlayer Event");
    EXPECT_FALSE(seen_.active_inside);
    EXPECT_GE(seen_.at - added, std::chrono::milliseconds(20));
    char where[96];
    std::snprintf(where, sizeof where, "to the game's callback %p (object %p)",
                  reinterpret_cast<void*>(on_event), static_cast<void*>(&object));
    const std::string text = log();
    EXPECT_TRUE(has(text, std::string("] sceAvPlayer: delivering event READY (2) for "
                                      "'/app0/movie.mp4' ") +
                              where + ". No decoder: the source has ZERO streams\n"))
        << text;
    EXPECT_EQ(occurrences(text, "] sceAvPlayer: the game's READY callback returned\n"), 1u);
}

TEST_F(AvPlayer, APlayerClosedBeforeReadyGetsNothing) {
    int object = 0;
    (void)closed_player_with_a_source(&object);
    EXPECT_TRUE(event_thread_delivered_nothing()) << log();
}

// Mended: the READY thread checked only the handle, so a player that took the
// closed player's slot within the 20 ms got the old source's event.
TEST_F(AvPlayer, APlayerReusingTheSlotBeforeReadyGetsNothing) {
    int old_object = 0;
    const uint64_t h = closed_player_with_a_source(&old_object);
    int new_object = 0;
    InitData new_init(&new_object, on_event);
    // The new player has the same handle and a working callback but no source of its own, so any
    // event counted here would belong to the closed player.
    ASSERT_EQ(avp_init(new_init.words), h) << "the slot is reused";
    EXPECT_TRUE(event_thread_delivered_nothing()) << log();
}

TEST_F(AvPlayer, PollsAreCountedAndLoggedOncePerPlayer) {
    const uint64_t h = quiet_player();
    ASSERT_EQ(avp_add_source(h, "/app0/intro.mp4"), 0);
    unsigned char frame[64];
    // A known pattern shows that asking for a frame leaves the buffer untouched.
    std::memset(frame, 0xA5, sizeof frame);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(avp_is_active(h));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(avp_get_video_data_ex(h, frame));
    for (const unsigned char b : frame) ASSERT_EQ(b, 0xA5);
    // A second player logs its own first polls.
    const uint64_t other = quiet_player();
    EXPECT_FALSE(avp_is_active(other));
    EXPECT_FALSE(avp_get_video_data_ex(other, frame));
    EXPECT_EQ(avp_close(h), 0);

    const std::string text = log();
    EXPECT_EQ(occurrences(text, "] sceAvPlayerIsActive('/app0/intro.mp4'): false (no decoder: movie "
                                "treated as finished)\n"),
              1u);
    EXPECT_EQ(occurrences(text, "] sceAvPlayerGetVideoDataEx('/app0/intro.mp4'): no frame (no "
                                "decoder)\n"),
              1u);
    EXPECT_EQ(occurrences(text, "] sceAvPlayerIsActive(''): false"), 1u);
    EXPECT_EQ(occurrences(text, "] sceAvPlayerGetVideoDataEx(''): no frame"), 1u);
    EXPECT_TRUE(has(text, "] sceAvPlayerClose('/app0/intro.mp4'): 1 source(s) were added, 3 IsActive "
                          "and 2 GetVideoDataEx polls\n"))
        << text;
    // The other player still holds slot 1, so the slot just closed is the lowest free one.
    EXPECT_EQ(quiet_player(), h);
}

TEST(AvPlayerTable, RowsBindTheLibraryNames) {
    const char* names[] = {"sceAvPlayerInit",          "sceAvPlayerAddSource",
                           "sceAvPlayerStreamCount",   "sceAvPlayerGetStreamInfo",
                           "sceAvPlayerEnableStream",  "sceAvPlayerStart",
                           "sceAvPlayerStop",          "sceAvPlayerSetLooping",
                           "sceAvPlayerIsActive",      "sceAvPlayerGetVideoDataEx",
                           "sceAvPlayerClose"};
    // Stops the test on a wrong count, because the loop uses the table's size to index names.
    ASSERT_EQ(avplayer_symbols_count, std::size(names));
    for (size_t i = 0; i < avplayer_symbols_count; ++i) {
        const HostSymbol& row = avplayer_symbols[i];
        EXPECT_STREQ(row.name, names[i]);
        EXPECT_STREQ(row.lib, "libSceAvPlayer");
        EXPECT_EQ(row.is_data, 0);
        char nid[12];
        rt_nid(row.name, nid);
        // Joins the rt_nid result and the library name with "#"; the lookup must give the very
        // function that this row holds.
        EXPECT_EQ(rt_resolve((std::string(nid) + "#libSceAvPlayer").c_str(), row.name, 0), row.fn)
            << row.name;
        const char* note = nullptr;
        EXPECT_STRNE(rt_audit_status(nullptr, row.name, "runtime", &note), "unclassified")
            << row.name;
    }
}

} // namespace
