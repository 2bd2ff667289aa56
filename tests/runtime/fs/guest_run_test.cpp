// A guest that uses the file system, run by orvand-runtime.exe to its exit function.

#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Starts the runtime as a child process with a scratch folder as game root, then checks what the
// guest did from three sides: the exit code, the lines in the log and the file left on the host.
bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(FsGuestRun, WritesReadsBackAndListsUnderData) {
    const std::string dir = scratch_dir("fs_guest");
    const std::string log = dir + "/run.log";
    const ChildResult r = run_child(runtime_exe(), "orvand-runtime",
                                    {"--boot", ORVAND_FS_GUEST_BOOT, "--log", log, "--game-root", dir,
                                     "--user-dir", dir + "/user", "--stop-at-first-gnm"});
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "fs: /app0 -> " + dir + " (read-only), writable mounts under " + dir + "/user\n"))
        << text;
    // The guest sends the newline in a write of its own, so this match needs the log to join
    // pieces into one line.
    EXPECT_TRUE(has(text, "] guest stdout: read back: hello from the guest\n")) << text;
    EXPECT_TRUE(has(text, "] guest stdout: entry: hello.txt (file)\n")) << text;
    EXPECT_TRUE(has(text, "] guest stdout: done\n")) << text;
    EXPECT_TRUE(has(text, "guest called its exit function")) << text;
    // Exactly 20 bytes: the guest leaves out the terminating zero.
    EXPECT_EQ(read_text(dir + "/user/data/notes/hello.txt"), "hello from the guest");
}

} // namespace
