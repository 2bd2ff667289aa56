// The shared runner and file helpers of the runtime tests, with this program as
// the child (see main below).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// "--child" has to come first in `args`: main looks for it in argv[1], and without it the child
// would run the whole test suite.
ChildRun self_run(const std::vector<std::string>& args) {
    ChildRun run;
    run.exe = self_exe();
    run.argv0 = "support";
    run.args = args;
    return run;
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    // The child counts 6 arguments: argv[0], "--child", "echo" and the three texts. It prints from
    // index 3, so the first three show up in the count alone.
    const ChildResult r = run_child(self_run({"--child", "echo", "a \"quoted\" arg\\", "", "end"}));
    EXPECT_EQ(r.exit_code, 7u) << r.err;
    // Arguments arrive whole, quotes, trailing backslash and empty ones included.
    EXPECT_EQ(r.out, "argc 6\n[a \"quoted\" arg\\]\n[]\n[end]\n");
    EXPECT_EQ(r.err, "to stderr\n");
}

TEST(ChildProcess, RunsInTheGivenWorkingFolder) {
    const std::string dir = scratch_dir("support_cwd");
    ChildRun run = self_run({"--child", "cwd"});
    run.cwd = dir;
    const ChildResult r = run_child(run);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    // The child opens "here.txt" by its bare name, so finding it under `dir` proves that the
    // working folder was applied.
    EXPECT_EQ(read_text(dir + "/here.txt"), "written in the working folder\n");
}

TEST(ChildProcess, MissingProgramIsReportedWithTheSystemError) {
    const ChildResult r = run_child(windows_path("/no/such/folder/missing.exe"), "missing", {});
    EXPECT_EQ(r.exit_code, kNotStarted);
    EXPECT_TRUE(has(r.err, "CreateProcessW failed for Z:\\no\\such\\folder\\missing.exe (error ")) << r.err;
    // The 3 mirrors kStartAttempts in child_process.cpp; change both together.
    EXPECT_TRUE(has(r.err, ", 3 attempts)")) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST(ChildProcess, ChildPastItsTimeoutIsEnded) {
    ChildRun run = self_run({"--child", "hang"});
    // Long enough for Wine to start the child and let it print under a full
    // parallel test run (300 ms was not), short beside the child's minute.
    run.timeout_ms = 3000;
    const ChildResult r = run_child(run);
    EXPECT_EQ(r.exit_code, kTimedOut);
    // Output written before the child was ended must still be captured, not just the timeout note.
    EXPECT_TRUE(has(r.out, "hanging\n")) << r.out;
    EXPECT_TRUE(has(r.err, "child process timed out after 3000 ms\n")) << r.err;
}

TEST(ChildProcess, RuntimeRunReportsItsExitCode) {
    // An unknown option is a usage error of the runtime.
    const ChildResult r = run_runtime({"--no-such-option"});
    // kNotStarted is nonzero too, so it is ruled out first; otherwise a runtime that failed to
    // start would pass the check below.
    EXPECT_NE(r.exit_code, kNotStarted) << r.err;
    EXPECT_NE(r.exit_code, 0u) << r.err;
}

TEST(Paths, BuildPathsBecomePathsOnTheUnixDrive) {
    EXPECT_EQ(windows_path("/work/build/bin/x.exe"), L"Z:\\work\\build\\bin\\x.exe");
    EXPECT_EQ(windows_path("relative/x.exe"), L"relative\\x.exe");
    EXPECT_EQ(windows_path(""), L"");
}

TEST(Files, ReadTextDropsCarriageReturns) {
    const std::string dir = scratch_dir("support_text");
    // Binary mode writes the CR LF pairs exactly as given, with no translation by the C library.
    FILE* f = fopen((dir + "/crlf.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("one\r\ntwo\r\n\r\nthree", f);
    fclose(f);
    EXPECT_EQ(read_text(dir + "/crlf.txt"), "one\ntwo\n\nthree");
    EXPECT_EQ(read_text(dir + "/missing.txt"), "");
    EXPECT_EQ(without_cr("a\rb\r\n"), "ab\n");
}

TEST(Files, FreshDirEmptiesAnEarlierFolder) {
    const std::string dir = fresh_dir("support-tmp/nested/inner");
    EXPECT_EQ(dir, "support-tmp/nested/inner");
    FILE* f = fopen((dir + "/old.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The backslash spelling names the same folder, so this call must remove old.txt and still
    // return forward slashes.
    EXPECT_EQ(fresh_dir("support-tmp\\nested\\inner"), "support-tmp/nested/inner");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_FALSE(std::filesystem::exists(dir + "/old.txt"));

    const std::string scratch = scratch_dir("support_scratch");
    EXPECT_EQ(scratch.find('\\'), std::string::npos) << scratch;
    EXPECT_NE(scratch.back(), '/');
    EXPECT_TRUE(has(scratch, "_" + std::to_string(GetCurrentProcessId()) + "_support_scratch")) << scratch;
}

// Needs argc >= 3, which main checks before calling. Each mode matches one runner test, and its
// exit code is what that test expects to see.
int child_mode(int argc, char** argv) {
    const char* mode = argv[2];
    if (!strcmp(mode, "echo")) {
        printf("argc %d\n", argc);
        for (int i = 3; i < argc; ++i) printf("[%s]\n", argv[i]);
        fputs("to stderr\n", stderr);
        // A value other than 0 or 1 shows that the exit code really travels back through
        // run_child.
        return 7;
    }
    if (!strcmp(mode, "cwd")) {
        FILE* f = fopen("here.txt", "w");
        if (!f) return 1;
        fputs("written in the working folder\n", f);
        fclose(f);
        return 0;
    }
    if (!strcmp(mode, "hang")) {
        puts("hanging");
        // Output to a file is buffered, and a terminated process does not flush it. Without this
        // call "hanging" would be lost.
        fflush(stdout);
        // One minute is well past the 3 s limit the test sets, yet the child still ends by itself
        // if it is not terminated.
        Sleep(60000);
        return 0;
    }
    // An unknown mode gets a code of its own, so a mistyped mode name fails the test's exit code
    // check.
    return 99;
}

} // namespace

int main(int argc, char** argv) {
    // "--child MODE ..." is the child of the runner tests.
    if (argc >= 3 && !strcmp(argv[1], "--child")) return child_mode(argc, argv);
    // Reached just in the parent role: a child has returned above, so GoogleTest does not parse
    // its arguments and it starts no tests of its own.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
