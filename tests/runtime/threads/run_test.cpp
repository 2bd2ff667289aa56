// Whole runs of orvand-runtime.exe on small guests: the guest main thread, the
// module initialisers, the entry and the exits, and guest threads made by guest code.

#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Starts the runtime executable as a child process on one prepared guest program per test and
// judges the run by its exit code and log text. run_fixture turns a folder name into a boot file
// and a log path, waits for the child and hands back both results, which the tests then search
// through has. In these runs code 0 goes with the guest calling its exit function, 2 with a fatal
// line from the runtime and 4 with a guest fault. Expectations stream the log, so a failure shows
// what the child did.
bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

struct RunResult {
    int code;
    std::string log;
};

// Runs the fixture in `folder` in the loader-only mode (no GPU library).
RunResult run_fixture(const std::string& folder) {
    // The log path depends on the folder name alone, so two tests on the same fixture would share
    // one directory.
    const std::string log = fresh_dir("threads-run/" + folder) + "/run.log";
    const std::string boot = std::string(ORVAND_THREADS_FIXTURES) + "/" + folder + "/boot-linked.bin";
    const ChildResult r = run_runtime({"--boot", boot, "--log", log, "--stop-at-first-gnm"});
    return {static_cast<int>(r.exit_code), read_text(log)};
}

TEST(GuestEntry, ExitFunctionEndsTheRunWithZero) {
    const RunResult r = run_fixture("exit");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "diagnostic mode: GPU library not started")) << r.log;
    EXPECT_TRUE(has(r.log, "module 0 initializer at image+0x")) << r.log;
    EXPECT_TRUE(has(r.log, "module 0 initializer returned 0\n")) << r.log;
    EXPECT_TRUE(has(r.log, "entering original x86-64 code at image+0x")) << r.log;
    // Log lines start with a bracketed prefix, so the last '[' marks the final entry. The exit
    // message must be in that entry, not merely somewhere in the log.
    const size_t last = r.log.rfind('[');
    // substr throws when given npos, so an empty log has to stop the test here.
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(has(r.log.substr(last), "] guest called its exit function\n")) << r.log;
}

TEST(GuestEntry, ReturningEntryIsFatal) {
    const RunResult r = run_fixture("return");
    EXPECT_EQ(r.code, 2) << r.log;
    EXPECT_TRUE(has(r.log, "FATAL: entry returned\n")) << r.log;
}

TEST(GuestEntry, FailingInitializerIsFatal) {
    const RunResult r = run_fixture("init_fail");
    EXPECT_EQ(r.code, 2) << r.log;
    const size_t result = r.log.find("module 0 initializer returned 1\n");
    ASSERT_NE(result, std::string::npos) << r.log;
    // The fatal line follows the result line at once.
    const std::string after = r.log.substr(r.log.find('\n', result) + 1);
    // Adding 2 to the position of ']' skips the bracket and the space after it. The rest runs to
    // the end of the log, so equality also proves that nothing was logged after the fatal line.
    EXPECT_EQ(after.substr(after.find(']') + 2), "FATAL: module initializer failed\n") << r.log;
    // A failed initializer must end the run before the guest entry is reached.
    EXPECT_FALSE(has(r.log, "entering original x86-64 code")) << r.log;
}

TEST(GuestEntry, ReadingAnUnimplementedDataImportFaults) {
    const RunResult r = run_fixture("data");
    EXPECT_EQ(r.code, 4) << r.log;
    // 0xc0000005 is the Windows status for an access violation.
    EXPECT_TRUE(has(r.log, "FAULT exception 0xc0000005")) << r.log;
    EXPECT_TRUE(has(r.log, "#libkernel [test_missing_data]\n")) << r.log;
    EXPECT_TRUE(has(r.log, "  access to unimplemented DATA import #")) << r.log;
    EXPECT_TRUE(has(r.log, "  faulting thread: main\n")) << r.log;
    EXPECT_TRUE(has(r.log, " stage=2\n")) << r.log;
}

TEST(GuestEntry, StacksNeedNoProbes) {
    const RunResult r = run_fixture("deep_stack");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "guest called its exit function")) << r.log;
}

TEST(GuestThreads, FourThreadsCountJoinAndAreNamed) {
    const RunResult r = run_fixture("threads");
    EXPECT_EQ(r.code, 0) << r.log;
    for (const char* name : {"worker0", "worker1", "worker2", "worker3"})
        EXPECT_TRUE(has(r.log, std::string("thread '") + name + "' started\n")) << r.log;
    EXPECT_TRUE(has(r.log, "thread 'unnamed' started\n")) << r.log;
    // The 26 letters and 5 digits make 31 characters, or 32 bytes with the terminator.
    EXPECT_TRUE(has(r.log, "thread 'abcdefghijklmnopqrstuvwxyz01234' started\n")) << r.log;
    EXPECT_TRUE(has(r.log, "guest called its exit function")) << r.log;
    // Each import's first call is logged once, with its audit status.
    EXPECT_TRUE(has(r.log, " scePthreadCreate ")) << r.log;
    EXPECT_FALSE(has(r.log, "UNIMPLEMENTED IMPORT")) << r.log;
}

TEST(GuestThreads, ExitFromNestedGuestFramesReturnsItsValue) {
    const RunResult r = run_fixture("nested_exit");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "thread 'exiting' started\n")) << r.log;
    EXPECT_TRUE(has(r.log, "guest called its exit function")) << r.log;
}

TEST(GuestThreads, MainThreadExitLeavesTheOthersRunning) {
    const RunResult r = run_fixture("main_exit");
    EXPECT_EQ(r.code, 0) << r.log;
    const size_t ended = r.log.find("guest main thread ended itself");
    const size_t exited = r.log.find("guest called its exit function");
    ASSERT_NE(ended, std::string::npos) << r.log;
    ASSERT_NE(exited, std::string::npos) << r.log;
    // Offsets in the log stand for time here: the exit call has to come after the main thread
    // ended, so the process outlived it.
    EXPECT_LT(ended, exited) << r.log;
}

} // namespace
