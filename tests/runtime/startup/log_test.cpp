/*
 * Checks the log, the naming of addresses and the import names inside the test process itself,
 * without a child. The log is one sink for the whole process, and opening a new file closes the
 * one before, so a test opens its log, writes to it, opens a second file and only then reads the
 * first. Tests that need a guest image load one through a fixture, from boot files written to a
 * scratch folder, and unload it afterwards. The probe tests also point a global at a local counter
 * array, which the teardown resets.
 */
#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

TEST(RuntimeLog, LinesCarryATimeStampFromTheOpen) {
    const std::string log = scratch_dir("log") + "/a.log";
    rt_log_open(log.c_str());
    rt_logf("first %d", 1);
    rt_logf("second %s", "line");
    rt_log_open((scratch_dir("log_b") + "/b.log").c_str()); // closes a.log
    // The stamps have to count from rt_log_open(): the first must be below one second and the
    // second below ten, as in "[    0.001] first 1".
    const std::string text = read_text(log);
    // "[%9.3f] %s\n": right-aligned in nine characters, close to zero.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[    0\.\d{3}\] first 1\n\[ {4}\d\.\d{3}\] second line\n)")))
        << text;
}

TEST(RuntimeLog, LongMessageIsCutAt1023Bytes) {
    const std::string log = scratch_dir("long") + "/long.log";
    rt_log_open(log.c_str());
    const std::string message(5000, 'm');
    rt_logf("%s", message.c_str());
    rt_log_open((scratch_dir("long_b") + "/other.log").c_str());
    const std::string text = read_text(log);
    // The stamp takes 12 characters: a bracket, nine for the number, a bracket and a blank.
    // Stopping here also keeps substr(12) from throwing on a shorter text.
    ASSERT_GT(text.size(), 12u);
    // The limit holds for the message alone. The newline comes after the cut, so the whole line
    // has 12 + 1023 + 1 = 1036 bytes.
    EXPECT_EQ(text.substr(12), std::string(1023, 'm') + "\n");
}

TEST(RuntimeLog, MissingFolderStillLogsToStandardError) {
    const std::string log = scratch_dir("missing") + "/no/such/folder/x.log";
    rt_log_open(log.c_str());
    // Capture begins after the open, so err holds the output of the one rt_logf() call and can be
    // matched as a whole.
    testing::internal::CaptureStderr();
    rt_logf("still %s", "here");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[ +\d+\.\d{3}\] still here\n)"))) << err;
    EXPECT_EQ(read_text(log), "");
}

TEST(RuntimeLocate, HostAddressesAreHostOther) {
    // The calls below share this buffer, so each result is copied into a std::string at once. The
    // last call passes a size of 8, which leaves room for seven characters and the terminator.
    char out[256];
    // With no guest image every address is a host one; a code address names its module.
    const std::string code = rt_locate(reinterpret_cast<uint64_t>(&rt_logf), out, sizeof(out));
    EXPECT_TRUE(std::regex_match(code, std::regex(R"(host/other runtime_startup_tests\.exe\+0x[0-9a-f]+)")))
        << code;
    int local = 0;
    const std::string stack = rt_locate(reinterpret_cast<uint64_t>(&local), out, sizeof(out));
    // A stack address belongs to no module, so the label stands without a name and offset. rfind()
    // from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(stack.rfind("host/other ", 0), 0u) << stack;
    EXPECT_EQ(stack.find('+'), std::string::npos) << stack;
    // The output is bounded by n.
    EXPECT_EQ(std::string(rt_locate(reinterpret_cast<uint64_t>(&rt_logf), out, 8)), "host/ot");
}

// Without an image even index 0 is out of range, so this relies on LoadedImage unloading its image
// after each test.
TEST(RuntimeImportName, OutOfRangeIsUnnamed) {
    EXPECT_STREQ(rt_import_name(0), "(unnamed NID)");
    EXPECT_STREQ(rt_import_name(~0ull), "(unnamed NID)");
}

} // namespace

namespace {

// With an image loaded: module labels, the executable's part and the names.
class LoadedImage : public testing::Test {
protected:
    // The log is opened first so that messages from the load go to a scratch file. A null result
    // means success; on failure the ASSERT keeps the test body from running with base still 0.
    void SetUp() override {
        const std::string boot = write_boot_fixture(scratch_dir("image"));
        rt_log_open((scratch_dir("image_log") + "/load.log").c_str());
        ASSERT_EQ(rt_boot_load(boot.c_str()), nullptr);
        base = reinterpret_cast<uint64_t>(rt_image());
    }
    // The counters are a local array of the test body and are gone by now, so the global is reset
    // before anything else runs.
    void TearDown() override {
        g_probe_counters = nullptr;
        rt_boot_unload();
    }
    uint64_t base = 0;
};

TEST_F(LoadedImage, LocateNamesTheModule) {
    char out[256];
    EXPECT_STREQ(rt_locate(base + 0x10, out, sizeof(out)), "libc.prx+0x10");
    EXPECT_STREQ(rt_locate(base + 0x4123, out, sizeof(out)), "libSceFios2.prx+0x123");
    EXPECT_STREQ(rt_locate(base + 0x7000, out, sizeof(out)), "eboot.bin+0x7000");
    EXPECT_EQ(std::string(rt_locate(base + 0x8000 + 0x10000000, out, sizeof(out))).rfind("host/other ", 0), 0u);
}

TEST_F(LoadedImage, ImportNamesFromTheList) {
    EXPECT_STREQ(rt_import_name(0), "sym_0");
    EXPECT_STREQ(rt_import_name(7), "sym_7");
    // A list line that does not fit its index gives the same text as an index past the end, so no
    // import gets another's name.
    EXPECT_STREQ(rt_import_name(2), "(unnamed NID)"); // its line names another import
    EXPECT_STREQ(rt_import_name(10), "(unnamed NID)");
}

// The "online-probe" experiment answers network-library imports with an error:
// three logged calls per import, then silence.
TEST_F(LoadedImage, OnlineProbeLogsThreeCallsThenAnswersSilently) {
    // One byte per import, indexed by the import number, and zero at the start so that the first
    // three calls are logged.
    uint8_t counters[10] = {};
    g_probe_counters = counters;
    const std::string log = scratch_dir("probe") + "/probe.log";
    rt_log_open(log.c_str());
    for (int call = 0; call < 5; ++call)
        EXPECT_EQ(unresolved(5, 0x77), 0xFFFFFFFF80550006ull);
    // Each import has its own count: one shared by all would already be used up by the five calls
    // above.
    for (uint64_t i : {6u, 8u, 9u}) EXPECT_EQ(unresolved(i, 1), 0xFFFFFFFF80550006ull);
    rt_log_open((scratch_dir("probe_b") + "/after.log").c_str());
    const std::string text = read_text(log);
    const std::string head =
        "] ONLINE PROBE (experiment, not an implementation) NID5#libSceNpManager [sym_5] called from "
        "host/other runtime_startup_tests.exe+0x";
    size_t lines = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << text;
    EXPECT_NE(text.find("(first arg 0x77) -> 0x80550006\n"), std::string::npos);
    EXPECT_NE(text.find("(first arg 0x77) -> 0x80550006 (further calls are not logged)\n"),
              std::string::npos);
    EXPECT_NE(text.find("NID6#libSceNet [sym_6]"), std::string::npos);
    EXPECT_NE(text.find("NID8#libSceSsl [sym_8]"), std::string::npos);
    EXPECT_NE(text.find("NID9#libSceNpFoo [sym_9]"), std::string::npos);
    // Five calls leave the byte at 3, so it does not count the silent ones.
    EXPECT_EQ(counters[5], 3);
}

// Guest threads calling one probed import at once still log exactly three calls,
// the third with the suffix.
TEST_F(LoadedImage, OnlineProbeCountsRacingCalls) {
    uint8_t counters[10] = {};
    g_probe_counters = counters;
    const std::string log = scratch_dir("probe_race") + "/probe.log";
    rt_log_open(log.c_str());
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // The threads only add to this counter; the check itself is made on the main thread after the
    // join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // A starting gate: each thread counts itself in and spins until all eight are there,
            // so that they compete for the first three calls.
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int call = 0; call < 200; ++call)
                if (unresolved(6, 2) != 0xFFFFFFFF80550006ull) ++wrong;
        });
    // All writers must have ended before the log is switched and read.
    for (std::thread& t : threads) t.join();
    rt_log_open((scratch_dir("probe_race_b") + "/after.log").c_str());
    const std::string text = read_text(log);
    size_t lines = 0, suffixed = 0;
    for (size_t at = text.find("NID6#libSceNet [sym_6]"); at != std::string::npos;
         at = text.find("NID6#libSceNet [sym_6]", at + 1))
        ++lines;
    for (size_t at = text.find("(further calls are not logged)"); at != std::string::npos;
         at = text.find("(further calls are not logged)", at + 1))
        ++suffixed;
    EXPECT_EQ(lines, 3u) << text;
    EXPECT_EQ(suffixed, 1u) << text;
    EXPECT_EQ(wrong.load(), 0);
    // Only a lower bound, unlike the exact 3 of the single-threaded test: the number of lines is
    // fixed, the final count under a race is not.
    EXPECT_GE(counters[6], 3);
}

} // namespace
