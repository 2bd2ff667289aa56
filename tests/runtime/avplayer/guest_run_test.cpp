// A guest that plays a movie, run by orvand-runtime.exe to its exit function.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(AvPlayerGuestRun, ReadyReachesTheGameAndThePlayerIsInactive) {
    const std::string dir = scratch_dir("avplayer_guest");
    const std::string game = fresh_dir(dir + "/game");
    fresh_dir(game + "/movies");
    // The length is given because of the zero bytes inside. The first four bytes, 0x18, state the
    // same 24.
    const std::string header("\0\0\0\x18" "ftypisom\0\0\x02\0" "isommp42", 24);
    std::ofstream(game + "/movies/intro.mp4", std::ios::binary).write(header.data(), 24);
    const std::string log = dir + "/run.log";
    // The guest sees the host folder passed as --game-root under /app0. The temporary stream above
    // has closed by now, so the child finds the whole movie file.
    const ChildResult r = run_child(runtime_exe(), "orvand-runtime",
                                    {"--boot", ORVAND_AVPLAYER_GUEST_BOOT, "--log", log, "--game-root",
                                     game, "--user-dir", dir + "/user", "--stop-at-first-gnm"});
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "] sceAvPlayerAddSource('/app0/movies/intro.mp4'): file exists, 24 bytes, "
                          "MP4 brand 'isom'."))
        << text;
    EXPECT_TRUE(has(text, "thread 'AvPlayer Event' started")) << text;
    // The guest sets its flag only when object, event, source and data all have the expected
    // values, so this one line also checks the arguments that crossed into guest code.
    EXPECT_TRUE(has(text, "] guest stdout: READY\n")) << text;
    EXPECT_TRUE(has(text, "] guest stdout: inactive\n")) << text;
    EXPECT_TRUE(has(text, "] sceAvPlayerClose('/app0/movies/intro.mp4'): 1 source(s) were added, 1 "
                          "IsActive and 0 GetVideoDataEx polls\n"))
        << text;
    EXPECT_TRUE(has(text, "guest called its exit function")) << text;
}

} // namespace
