/*
 * Runs the self-test harness inside the test process on small or altered inputs and checks its
 * result, its counters and the text it logs. Each test opens its own log, runs groups through
 * rt_selftest_run or rt_selftest_ornet, then reads the log back, mostly through in_order. Some
 * tests rebuild the process-wide symbol index with rows left out and put it back right after the
 * run. The ornet tests install a fake provider whose state is in g_fake, and their fixture resets
 * it around each test.
 */
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_savedata.h"
#include "runtime/orvand_selftest.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// A log file of its own for one test; returns its path.
std::string open_log(const std::string& name) {
    // A folder per test keeps the lines of other tests out of the text that is searched. The call
    // has to come before the run whose output is wanted.
    const std::string path = scratch_dir(name) + "/run.log";
    rt_log_open(path.c_str());
    return path;
}

// True when `lines` appear in the log in this order.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        // The search starts where the previous match ended, so one piece of text cannot satisfy
        // two entries, while unrelated lines in between are allowed. With a log of A, C, B and the
        // list {A, B, C}, C is looked for after B and reported as missing.
        const size_t found = log.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << "\nlog:\n"
                                                 << log;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

bool check_true() {
    return true;
}
bool check_false() {
    return false;
}

// The failing check sits between two that pass, so the third result shows whether the run goes on
// after a failure. The scratch path is not needed here.
void three_checks(const char*) {
    static const SelftestCheck kChecks[] = {
        {"first holds", &check_true},
        {"second fails", &check_false},
        {"third still runs", &check_true},
    };
    rt_selftest_checks(kChecks, std::size(kChecks));
}

TEST(SelftestHarness, AFailedCheckIsCountedWithItsPlaceAndTheRunGoesOn) {
    const std::string log = open_log("harness-fail");
    const SelftestGroup groups[] = {{1, "forced", &three_checks}, {2, "later area", nullptr}};
    // A group with a null run function gets a note in the log and is not called. It adds nothing
    // to the three checks of group 1, and the result of 1 comes from the failed check.
    EXPECT_EQ(rt_selftest_run(groups, std::size(groups), scratch_dir("harness-fail-s").c_str(), "t"), 1);
    // Exact values, although other tests of this process also run checks: this holds because a run
    // starts its counters from zero.
    EXPECT_EQ(g_checks, 3);
    EXPECT_EQ(g_fail, 1);
    const std::string text = read_text(log);
    EXPECT_TRUE(in_order(text, {"] selftest ok: first holds\n",
                                "] SELFTEST FAIL: second fails (orvand_selftest.cpp:",
                                "] selftest ok: third still runs\n",
                                "] selftest: group 2 (later area) is not built yet\n",
                                "] t: 3 checks, 1 failed\n"}));
    // One failure line, with a line number.
    const size_t fail = text.find("SELFTEST FAIL");
    EXPECT_EQ(text.find("SELFTEST FAIL", fail + 1), std::string::npos);
    // Points just past the colon. atoi reads digits up to the first other character and returns 0
    // when there are none, so a value above 0 proves that a line number follows.
    const size_t colon = text.find("orvand_selftest.cpp:", fail) + std::strlen("orvand_selftest.cpp:");
    EXPECT_GT(std::atoi(text.c_str() + colon), 0);
}

// fs_check is the callback the area self-tests report through; calling it directly gives one pass
// and one failure without running an area.
void area_checks(const char*) {
    fs_check(true, "area check holds");
    fs_check(false, "area check fails");
}

TEST(SelftestHarness, AreaCallbackFailuresCarryNoLocation) {
    const std::string log = open_log("harness-area");
    const SelftestGroup group{7, "area", &area_checks};
    EXPECT_EQ(rt_selftest_run(&group, 1, scratch_dir("harness-area-s").c_str(), "t"), 1);
    // The failure line ends right after its name, where a harness check would go on with "
    // (orvand_selftest.cpp:".
    EXPECT_TRUE(in_order(read_text(log), {"] selftest ok: area check holds\n",
                                          "] SELFTEST FAIL: area check fails\n",
                                          "] t: 2 checks, 1 failed\n"}));
}

TEST(SelftestHarness, ScratchFolderIsMadeWhenMissing) {
    open_log("harness-scratch");
    // Nothing in this test creates the "made" folder; if it exists afterwards, the run made it,
    // even with a null group table and a count of 0.
    const std::string scratch = scratch_dir("harness-scratch-s") + "/made";
    EXPECT_EQ(rt_selftest_run(nullptr, 0, scratch.c_str(), "t"), 0);
    OsStat st{};
    ASSERT_EQ(os_stat(scratch.c_str(), &st), OS_OK);
    EXPECT_TRUE(st.is_dir);
}

TEST(SelftestHarness, AMissingRowFailsItsChecksByName) {
    // Every host table but the one with the signal and time-zone rows.
    size_t table_count = 0;
    const SymbolSet* tables = rt_host_tables(&table_count);
    std::vector<SymbolSet> sets;
    for (size_t i = 0; i < table_count; ++i) {
        bool has_signals = false;
        for (size_t row = 0; row < *tables[i].count; ++row)
            has_signals = has_signals || std::strcmp(tables[i].table[row].name, "sigfillset") == 0;
        if (!has_signals) sets.push_back(tables[i]);
    }
    // Exactly one table may drop out. If none held sigfillset, the run below would find every row
    // and prove nothing.
    ASSERT_EQ(sets.size(), table_count - 1);
    rt_index_rebuild(sets.data(), sets.size());
    size_t count = 0;
    const SelftestGroup* groups = rt_selftest_host_groups(&count);
    const SelftestGroup* signals = nullptr;
    // Looked up by number rather than by position, so the test does not depend on the order of the
    // table.
    for (size_t i = 0; i < count; ++i)
        if (groups[i].number == 6) signals = &groups[i];
    ASSERT_NE(signals, nullptr);
    const std::string log = open_log("harness-missing");
    const int result = rt_selftest_run(signals, 1, scratch_dir("harness-missing-s").c_str(), "t");
    // Put back before the results are examined, so later tests do not run against the reduced
    // index.
    rt_index_rebuild(nullptr, 0);
    // The result stays 1 with three failed checks: it says that something failed, not how much.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(in_order(read_text(log),
                         {"] selftest: sigfillset is not in the host tables\n",
                          "] SELFTEST FAIL: sigfillset fills the 16-byte set (orvand_selftest.cpp:",
                          "] SELFTEST FAIL: sigprocmask returns the previous mask (",
                          "] SELFTEST FAIL: time zone offset is plausible (",
                          "] t: 3 checks, 3 failed\n"}));
}

// With no host row at all, every check that calls a guest function fails and
// none calls through a null pointer; only the checks of host-side pieces pass.
TEST(SelftestHarness, EmptyHostTablesFailEveryGuestCheckWithoutACall) {
    const SymbolSet none[] = {{kernel_symbols, &kernel_symbols_count}};
    // A non-null pointer with a count of 0 gives an index without rows. The null pointer passed
    // after the run is the other case and ends the override.
    rt_index_rebuild(none, 0);
    sd_terminate(); // the save-data self-test starts from an uninitialised library
    size_t count = 0;
    const SelftestGroup* groups = rt_selftest_host_groups(&count);
    const std::string log = open_log("harness-empty");
    const int result = rt_selftest_run(groups, count, scratch_dir("harness-empty-s").c_str(), "t");
    rt_index_rebuild(nullptr, 0);
    EXPECT_EQ(result, 1);
    const std::string text = read_text(log);
    size_t at = 0;
    int passed = 0;
    // Each turn moves `at` past the marker it found, so the next search goes on from there, and
    // cuts the check's name out up to the end of the line.
    while ((at = text.find("] selftest ok: ", at)) != std::string::npos) {
        at += std::strlen("] selftest ok: ");
        const std::string name = text.substr(at, text.find('\n', at) - at);
        // The area self-tests and the room codec use host-side entry points.
        bool host_side = name.rfind("pad script: unrecognised", 0) == 0;
        // These are prefix tests, so "m2 rooms: ..." does not match "rooms: " and still counts as
        // a guest check that must not pass.
        for (const char* area : {"sony pad: ", "fs: ", "savedata: ", "avplayer: ", "rooms: "})
            host_side = host_side || name.rfind(area, 0) == 0;
        EXPECT_TRUE(host_side) << name;
        ++passed;
    }
    // The sum is 14 "sony pad" checks and one pad-script check, then 23 "fs", 14 "savedata", 8
    // "avplayer" and 12 "rooms" checks, 72 in all. Group 14 has two more names starting with
    // "rooms: " which the prefix test would let through, so the exact total is what catches them
    // if they pass.
    EXPECT_EQ(passed, 15 + 23 + 14 + 8 + 12);
    EXPECT_NE(text.find("] selftest: scePthreadMutexInit is not in the host tables\n"),
              std::string::npos);
    EXPECT_NE(text.find("] SELFTEST FAIL: AudioOut: a float-stereo port opens as handle 1 ("),
              std::string::npos);
    EXPECT_NE(text.find("] t: " + std::to_string(g_checks) + " checks, " +
                        std::to_string(g_checks - passed) + " failed\n"),
              std::string::npos);
}

TEST(SelftestHarness, GroupTableFollowsTheGroupNumbers) {
    size_t count = 0;
    const SelftestGroup* groups = rt_selftest_host_groups(&count);
    ASSERT_EQ(count, 22u);
    const std::set<int> built = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    for (size_t i = 0; i < count; ++i) {
        // Numbers run from 1 without gaps, so the last entry is group 22, which the ornet test
        // below picks as groups[count - 1].
        EXPECT_EQ(groups[i].number, int(i) + 1);
        EXPECT_EQ(groups[i].run != nullptr, built.count(groups[i].number) == 1) << groups[i].number;
    }
}

// ---------------------------------------------------------------------------
// The ornet checks against a fake online library

struct FakeOnline {
    std::vector<std::string> keys; // the keys it answers, each with its own address
    std::string setup_root;
    // Stays -1 until setup runs, which tells "never called" apart from a real version.
    int sdk_at_setup = -1;
    // keys[i] is answered with the address of symbols[i], so there may be at most 16 keys. The
    // table used here has 9.
    char symbols[16] = {};
};
// Global because the provider's two functions receive no user pointer through which to reach their
// state.
FakeOnline g_fake;

void fake_setup(const char* root) {
    // A std::string must not be assigned a null pointer, so a null root is stored as empty text.
    g_fake.setup_root = root ? root : "";
    g_fake.sdk_at_setup = rt_compiled_sdk_version();
}

// Only an exact match of the whole key counts; the null result is how a missing symbol is
// reported.
void* fake_resolve(const char* nid_lib) {
    for (size_t i = 0; i < g_fake.keys.size(); ++i)
        if (g_fake.keys[i] == nid_lib) return &g_fake.symbols[i];
    return nullptr;
}

const RtOrnetProvider kFake{&fake_setup, &fake_resolve};

// Builds the key with the runtime's own function from name and library, so it has the form the
// lookup asks for. The stack buffer is copied into the returned string.
std::string key_of(const OrnetSymbol& symbol) {
    char key[128];
    rt_import_key(symbol.name, symbol.lib, key, sizeof key);
    return key;
}

std::vector<OrnetSymbol> ornet_symbols() {
    size_t count = 0;
    const OrnetSymbol* symbols = rt_selftest_ornet_symbols(&count);
    return {symbols, symbols + count};
}

class OrnetChecks : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh state undoes what an earlier test changed, such as the key replaced in
        // AMissingSymbolFailsItsCheck.
        g_fake = FakeOnline{};
        for (const OrnetSymbol& s : ornet_symbols()) g_fake.keys.push_back(key_of(s));
        rt_ornet_set_provider(&kFake);
    }
    void TearDown() override {
        // Provider and test SDK version are process-wide. Left in place, they would reach later
        // tests.
        rt_ornet_set_provider(nullptr);
        rt_set_test_sdk_version(-1);
    }
};

TEST_F(OrnetChecks, EveryProvidedSymbolPasses) {
    const std::string log = open_log("ornet-all");
    const std::string scratch = scratch_dir("ornet-all-s");
    EXPECT_EQ(rt_selftest_ornet(scratch.c_str()), 0);
    EXPECT_EQ(g_fake.setup_root, scratch);
    // The version was noted inside the setup callback, so this also proves that it is in force
    // before setup is called.
    EXPECT_EQ(g_fake.sdk_at_setup, 0x5050001);
    std::vector<std::string> lines;
    for (const OrnetSymbol& s : ornet_symbols())
        lines.push_back(std::string("] selftest ok: lumoNet libraries provide ") + s.name + "\n");
    lines.push_back("] selftest-ornet: 9 checks, 0 failed\n");
    EXPECT_TRUE(in_order(read_text(log), lines));
}

TEST_F(OrnetChecks, AMissingSymbolFailsItsCheck) {
    // Keys follow the order of the symbol table. Overwriting the entry instead of erasing it
    // leaves the other keys at their indices.
    g_fake.keys[5] = "not-a-key"; // sceNetSocket
    const std::string log = open_log("ornet-missing");
    EXPECT_EQ(rt_selftest_ornet(scratch_dir("ornet-missing-s").c_str()), 1);
    const std::string text = read_text(log);
    // The neighbours on both sides still pass, so one missing symbol costs one check and the run
    // goes on.
    EXPECT_TRUE(in_order(text, {"] selftest ok: lumoNet libraries provide sceNpSignalingGetConnectionStatus\n",
                                "] SELFTEST FAIL: lumoNet libraries provide sceNetSocket "
                                "(orvand_selftest.cpp:",
                                "] selftest ok: lumoNet libraries provide sceNetCtlGetState\n",
                                "] selftest-ornet: 9 checks, 1 failed\n"}));
}

TEST_F(OrnetChecks, RunAsTheHostSelfTestsLastGroup) {
    size_t count = 0;
    const SelftestGroup* groups = rt_selftest_host_groups(&count);
    const std::string log = open_log("ornet-host");
    // Same group, other label: the name passed to the run is what the summary line starts with.
    EXPECT_EQ(rt_selftest_run(&groups[count - 1], 1, scratch_dir("ornet-host-s").c_str(),
                              "selftest-host"),
              0);
    EXPECT_NE(read_text(log).find("] selftest-host: 9 checks, 0 failed\n"), std::string::npos);
}

} // namespace
