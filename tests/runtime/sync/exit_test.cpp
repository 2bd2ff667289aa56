// The process exits: _exit and __stack_chk_fail called directly in a child
// process and from a guest run of orvand-runtime.exe; the fatal TLS paths;
// a guest whose two threads hand turns through a mutex and a condition
// variable and end through the exit function.

#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

const std::string kFixtures = ORVAND_SYNC_FIXTURES;

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

struct HostExitCase {
    const char* mode;
    unsigned long code;
    const char* line;
};

class HostExit : public testing::TestWithParam<HostExitCase> {};

TEST_P(HostExit, EndsTheProcessWithItsCodeAndLine) {
    const HostExitCase& c = GetParam();
    const std::string log = scratch_dir(std::string("host-") + c.mode) + "/run.log";
    const ChildResult r =
        run_child(self_exe(), "child", {"--child", c.mode, log, kFixtures + "/sync/boot-linked.bin"});
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, c.line)) << text;
    EXPECT_TRUE(has(r.err, c.line)) << r.err;
    EXPECT_FALSE(has(r.err, "did not end the process")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostExit,
    testing::Values(
        HostExitCase{"exit5", 5, "] guest called _exit(5)\n"},
        HostExitCase{"exit-negative", 0xFFFFFFFFul, "] guest called _exit(-1)\n"},
        HostExitCase{"stack-chk", 8,
                     "] FATAL: __stack_chk_fail called by the guest (stack smashing detected) from "},
        // abort() ends the process with code 3 on this host.
        HostExitCase{"tls-unknown", 3, "] __tls_get_addr: unknown TLS module 3\n"},
        HostExitCase{"tls-range", 3, "] __tls_get_addr: module id 9 out of range\n"}),
    [](const testing::TestParamInfo<HostExitCase>& info) {
        std::string name = info.param.mode;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

struct GuestRunCase {
    const char* fixture;
    unsigned long code;
    const char* line;
};

class GuestRun : public testing::TestWithParam<GuestRunCase> {};

TEST_P(GuestRun, EndsWithItsCodeAndLine) {
    const GuestRunCase& c = GetParam();
    const std::string log = scratch_dir(std::string("guest-") + c.fixture) + "/run.log";
    // Without the GPU library: the test guests make no GPU calls.
    const ChildResult r = run_child(
        runtime_exe(), "child",
        {"--boot", kFixtures + "/" + c.fixture + "/boot-linked.bin", "--log", log, "--stop-at-first-gnm"});
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, c.code) << text;
    EXPECT_TRUE(has(text, "entering original x86-64 code at image+0x")) << text;
    EXPECT_TRUE(has(text, c.line)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuestRun,
    testing::Values(
        // Two guest threads, one statically initialised mutex and condition variable.
        GuestRunCase{"sync", 0, "] guest called its exit function\n"},
        GuestRunCase{"exit5", 5, "] guest called _exit(5)\n"},
        GuestRunCase{"chk", 8,
                     "] FATAL: __stack_chk_fail called by the guest (stack smashing detected) from "}),
    [](const testing::TestParamInfo<GuestRunCase>& info) { return std::string(info.param.fixture); });

} // namespace
