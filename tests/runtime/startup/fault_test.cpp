/*
 * Starts this test program again as a child process, one run per scenario, and checks how the
 * runtime's fault, unhandled-exception and exit paths end it. A test makes a scratch folder,
 * passes the child a mode name and a log path, and gets back the exit code and captured output. It
 * then compares these with the text the child left in the log. The separate process is what makes
 * a crash testable: the parent survives it and reads the log once the child has ended.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// main() sees "--child" and hands over to run_child_mode() before GoogleTest starts, so mode has
// to be a name that function knows.
ChildResult child(const std::string& mode, const std::string& log) {
    return run_child(self_exe(), "runtime_startup_tests", {"--child", mode, log});
}

// Moves on by one character after a hit, not by the length of the match, so overlapping matches
// count too: "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// mode is used three times: as the child's mode, in the scratch folder name and, with '-' changed
// to '_', as the test name.
struct FaultCase {
    const char* mode;
    const char* head; // start of the FAULT line after the time stamp
};

// Adds no state. The parameterised tests run as the suite Faults/FatalFault, so the plain
// TEST(FatalFault, ...) cases below belong to a different suite and do not clash with this
// fixture.
class FatalFault : public testing::TestWithParam<FaultCase> {};

// A fault nobody handles ends the process with 4 after the register and stack report.
TEST_P(FatalFault, ReportsAndEndsWith4) {
    const std::string log = scratch_dir(std::string("fault_") + GetParam().mode) + "/fault.log";
    const ChildResult r = child(GetParam().mode, log);
    EXPECT_EQ(r.exit_code, 4u) << r.err;
    const std::string text = read_text(log);
    EXPECT_NE(text.find(GetParam().head), std::string::npos) << text;
    EXPECT_NE(text.find(" at host/other runtime_startup_tests.exe+0x"), std::string::npos) << text;
    // The newline pins the whole value; without it a longer number that starts with 0 would match
    // as well.
    EXPECT_NE(text.find(" stage=0\n"), std::string::npos) << text;
    // Two-character names carry a trailing blank because the report pads them to the width of
    // "r10".
    for (const char* reg : {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8 ", "r9 ",
                            "r10", "r11", "r12", "r13", "r14", "r15"})
        EXPECT_NE(text.find(std::string("]   ") + reg + " = 0x"), std::string::npos) << reg;
    EXPECT_NE(text.find("]   rip = 0x"), std::string::npos);
    EXPECT_NE(text.find("]   faulting thread: "), std::string::npos);
    // The host stack holds return addresses into this program, named by their
    // host module description alone.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\]   host stack\[ {0,2}\d{1,3}\] -> runtime_startup_tests\.exe\+0x[0-9a-f]+\n)")))
        << text;
    // Stack entries leave out the label that the FAULT line carries before the module name.
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(host stack\[[ \d]+\] -> host/other)"))) << text;
    EXPECT_LE(count(text, "host stack["), 12u);
    // The same report went to standard error.
    EXPECT_NE(r.err.find(GetParam().head), std::string::npos);
}

// Only the two access violations compare the address, 16 hex digits for 0x10 and 0x20; the other
// rows stop after "address " and leave the value open. The access number is 1 for the write and 0
// for the read, and the faults that are no memory access print 0 too.
INSTANTIATE_TEST_SUITE_P(
    Faults, FatalFault,
    testing::Values(FaultCase{"av-write", "] FAULT exception 0xc0000005 (access 1) address 0000000000000010"},
                    FaultCase{"av-read", "] FAULT exception 0xc0000005 (access 0) address 0000000000000020"},
                    FaultCase{"ud2", "] FAULT exception 0xc000001d (access 0) address "},
                    FaultCase{"div0", "] FAULT exception 0xc0000094 (access 0) address "},
                    FaultCase{"stack-overflow", "] FAULT exception 0xc00000fd (access 0) address "}),
    [](const testing::TestParamInfo<FaultCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "av-write" becomes
        // "av_write".
        std::string name = info.param.mode;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(FatalFault, UnreadableStackPointerLogsNoStack) {
    const std::string log = scratch_dir("badrsp") + "/fault.log";
    const ChildResult r = child("bad-rsp", log);
    EXPECT_EQ(r.exit_code, 4u) << r.err;
    const std::string text = read_text(log);
    EXPECT_NE(text.find("] FAULT exception 0xc0000005 (access 0)"), std::string::npos) << text;
    EXPECT_NE(text.find("]   faulting thread: "), std::string::npos);
    // "stack[" is also the tail of "host stack[", so this one search rules out both kinds of stack
    // line. The thread line above shows that the report still went on after the FAULT line.
    EXPECT_EQ(text.find("stack["), std::string::npos) << text;
}

// The counterpart of the fatal cases: the fault is dealt with before any report, so the child
// carries on, prints its result and ends with 0.
TEST(FaultPrehook, ResumesTheAccessViolation) {
    const std::string log = scratch_dir("prehook") + "/prehook.log";
    const ChildResult r = child("prehook", log);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "resumed 42\n");
    EXPECT_EQ(read_text(log).find("FAULT"), std::string::npos);
}

// A breakpoint goes straight to the UNHANDLED report, while the raised exception in the next test
// gets a first-chance line as well.
TEST(UnhandledException, BreakpointIsNeverFirstChance) {
    const std::string log = scratch_dir("int3") + "/int3.log";
    const ChildResult r = child("breakpoint", log);
    EXPECT_EQ(r.exit_code, 4u) << r.err;
    const std::string text = read_text(log);
    EXPECT_EQ(text.find("first-chance"), std::string::npos) << text;
    EXPECT_NE(text.find("] UNHANDLED: exception 0x80000003 flags 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("]   rip=runtime_startup_tests.exe+0x"), std::string::npos) << text;
}

TEST(UnhandledException, OtherExceptionsAreFirstChanceThenUnhandled) {
    const std::string log = scratch_dir("raise") + "/raise.log";
    const ChildResult r = child("raise", log);
    EXPECT_EQ(r.exit_code, 4u) << r.err;
    const std::string text = read_text(log);
    const size_t first = text.find("] first-chance: exception 0xe0000001 flags 0x0 at ");
    const size_t last = text.find("] UNHANDLED: exception 0xe0000001 flags 0x0 at ");
    // npos is the largest size_t, so a missing UNHANDLED line would pass the order check below;
    // these two stop the test before that.
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_LT(first, last);
    EXPECT_NE(text.find("(0 params)"), std::string::npos);
    // The search starts at the first-chance line, so a stack entry has to follow it.
    EXPECT_NE(text.find("]   stack[", first), std::string::npos) << text;
}

struct ExitCase {
    const char* mode;
    unsigned long code;
    const char* last_line;
};

class ExitPath : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, EndsWithItsCodeAndLastLine) {
    const std::string log = scratch_dir(std::string("exit_") + GetParam().mode) + "/exit.log";
    const ChildResult r = child(GetParam().mode, log);
    EXPECT_EQ(r.exit_code, GetParam().code) << r.err;
    const std::string text = read_text(log);
    // An empty log would make text.size() - 2 wrap round.
    ASSERT_FALSE(text.empty());
    // Starts just before the final newline and so finds the end of the line before. In "a\nbc\n"
    // the search begins at index 3 and stops at 1, which makes last "bc\n". A log of one line has
    // no such newline and is taken whole.
    const size_t begin = text.rfind('\n', text.size() - 2);
    const std::string last = text.substr(begin == std::string::npos ? 0 : begin + 1);
    EXPECT_NE(last.find(GetParam().last_line), std::string::npos) << text;
}

// The unresolved text stops at the module offset, which changes with each build. That child gets
// no image folder and import 7 has no name; the trap-call test below passes a folder and sees a
// real name.
INSTANTIATE_TEST_SUITE_P(
    Exits, ExitPath,
    testing::Values(
        ExitCase{"guest-exit", 0, "] guest called its exit function\n"},
        ExitCase{"fail", 2, "] FATAL: cannot open boot file\n"},
        ExitCase{"unresolved", 3,
                 "] UNIMPLEMENTED IMPORT #7  [(unnamed NID)] called from host/other "
                 "runtime_startup_tests.exe+0x"}),
    [](const testing::TestParamInfo<ExitCase>& info) {
        std::string name = info.param.mode;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

// Checks the end of the line whose start the parameterised case covers; the module offset lies
// between the two.
TEST(ExitPath, UnresolvedNamesArgumentAndStage) {
    const std::string log = scratch_dir("unresolved") + "/u.log";
    child("unresolved", log);
    EXPECT_NE(read_text(log).find(" (first arg 0x1234) stage=load\n"), std::string::npos)
        << read_text(log);
}

} // namespace

namespace {

// Hands over the scratch folder itself as a further argument for the modes that use an image. The
// log is run.log inside that folder, which is where both callers read it.
ChildResult child_with_image(const std::string& mode, const std::string& dir) {
    return run_child(self_exe(), "runtime_startup_tests", {"--child", mode, dir + "/run.log", dir});
}

TEST(FatalFault, DataTrapNamesTheImport) {
    const std::string dir = scratch_dir("datatrap");
    const ChildResult r = child_with_image("data-trap", dir);
    EXPECT_EQ(r.exit_code, 4u) << r.err;
    const std::string text = read_text(dir + "/run.log");
    EXPECT_NE(text.find("] FAULT exception 0xc0000005 (access 0) address "), std::string::npos) << text;
    // This line ties the faulting address to an import: its index, its entry in the import list
    // and its symbol.
    EXPECT_NE(text.find("]   access to unimplemented DATA import #7 NID7#libSceFoo [sym_7]\n"),
              std::string::npos)
        << text;
}

TEST(ExitPath, TrapStubReachesTheUnimplementedImportReport) {
    const std::string dir = scratch_dir("trapcall");
    const ChildResult r = child_with_image("trap-call", dir);
    EXPECT_EQ(r.exit_code, 3u) << r.err;
    const std::string text = read_text(dir + "/run.log");
    EXPECT_NE(text.find("] UNIMPLEMENTED IMPORT #3 NID3#libSceFoo [sym_3] called from host/other "
                        "runtime_startup_tests.exe+0x"),
              std::string::npos)
        << text;
    // The argument has to pass through the stub unchanged to be printed here.
    EXPECT_NE(text.find(" (first arg 0xabc) stage=load\n"), std::string::npos) << text;
}

} // namespace
