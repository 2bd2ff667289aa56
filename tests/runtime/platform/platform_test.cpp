// The experiment list, the NP trace and the platform host table.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_rt.h"

using namespace platform_test;
using runtime_test::count_of;

namespace {

// Checks three process-wide services: how the experiment list is split and matched, when the NP
// trace writes and stops, and whether each row of the platform table resolves by its key. The list
// and trace tests set the state, make the calls and read the captured log, then switch the setting
// off again because it would carry over into later tests. The table test needs no setup and walks
// the rows.
struct ExperimentCase {
    const char* what;
    const char* list;
    bool probe;
    bool strict;
};

class Experiments : public testing::TestWithParam<ExperimentCase> {
protected:
    void TearDown() override { rt_set_experiments(nullptr); }
};

TEST_P(Experiments, ListTurnsOnExactItems) {
    const ExperimentCase& c = GetParam();
    // Gives each case its own capture name: experiments_0, experiments_1 and so on.
    static int run = 0;
    LogCapture log("experiments_" + std::to_string(run++));
    rt_set_experiments(c.list);
    EXPECT_EQ(rt_experiment("online-probe"), c.probe ? 1 : 0) << c.what;
    EXPECT_EQ(rt_experiment("trophy-strict"), c.strict ? 1 : 0) << c.what;
    const std::string text = log.text();
    // A null list and an empty one are alike here: neither writes the banner.
    const bool listed = c.list && *c.list;
    EXPECT_EQ(count_of(text, "] EXPERIMENTS ENABLED: "), listed ? 1u : 0u) << c.what << text;
    if (listed) {
        EXPECT_EQ(count_of(text, std::string("] EXPERIMENTS ENABLED: ") + c.list +
                                  " (diagnosis only: platform answers differ from the default "
                                  "behavior)\n"),
                  1u)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Experiments,
    testing::Values(ExperimentCase{"both joined by a bare comma", "online-probe,trophy-strict",
                                   true, true},
                    ExperimentCase{"a blank after the comma belongs to the item",
                                   "online-probe, trophy-strict", true, false},
                    ExperimentCase{"a blank before the name", " online-probe", false, false},
                    ExperimentCase{"a shorter word does not match", "online", false, false},
                    ExperimentCase{"a longer word does not match", "online-probe2", false, false},
                    ExperimentCase{"case counts", "Online-Probe", false, false},
                    ExperimentCase{"empty items around a name", ",,trophy-strict,", false, true},
                    ExperimentCase{"an empty list", "", false, false},
                    ExperimentCase{"no list", nullptr, false, false}));

TEST(ExperimentList, IsCutTo255Bytes) {
    // The name starts at byte 250 and loses its last characters to the cut.
    const std::string list = std::string(249, 'x') + ",online-probe";
    // The list is 249 + 1 + 12 = 262 bytes long. Bytes 250 to 254 survive, which leaves "onlin" as
    // a whole item that matches by itself.
    rt_set_experiments(list.c_str());
    EXPECT_EQ(rt_experiment("online-probe"), 0);
    EXPECT_EQ(rt_experiment("onlin"), 1);
    EXPECT_EQ(rt_experiment(std::string(249, 'x').c_str()), 1);
    // There is no fixture here to reset the list.
    rt_set_experiments(nullptr);
}

class NpTrace : public testing::Test {
protected:
    void TearDown() override { rt_np_configure(0); }
};

TEST_F(NpTrace, OffWritesNothing) {
    LogCapture log("trace_off");
    rt_np_configure(0);
    np_trace("sceNpGetState(user %d) -> state %d", 1, 1);
    EXPECT_EQ(log.text(), "");
}

TEST_F(NpTrace, LongMessagesAreCutTo399Bytes) {
    LogCapture log("trace_cut");
    rt_np_configure(1);
    np_trace("%s", std::string(600, 'a').c_str());
    // The newline directly after 399 letters is what proves the cut, as a longer message would
    // have more letters there.
    EXPECT_NE(log.text().find("] np: " + std::string(399, 'a') + "\n"), std::string::npos);
}

TEST_F(NpTrace, StopsAfterTheLimitLine) {
    LogCapture log("trace_limit");
    rt_np_configure(1);
    for (int i = 1; i <= kNpTraceLimit + 5; ++i) np_trace("line %d", i);
    const std::string text = log.text();
    const std::string limit =
        "] np: trace limit of 20000 lines reached; further calls are not logged\n";
    const size_t last = text.find("] np: line 20000\n");
    // The search below starts from this position, so the test can't go on without it.
    ASSERT_NE(last, std::string::npos);
    // The limit line is the very next one.
    const size_t next = text.find('\n', last) + 1;
    const std::string line = text.substr(next, text.find('\n', next) + 1 - next);
    // Starts the comparison at the bracket, which skips the part of the log prefix before it.
    EXPECT_EQ(line.substr(line.find(']')), limit);
    EXPECT_EQ(count_of(text, limit), 1u);
    EXPECT_EQ(count_of(text, "] np: line 20001\n"), 0u);
    // The limit line carries the same prefix, hence one more than the limit.
    EXPECT_EQ(count_of(text, "] np: "), size_t(kNpTraceLimit) + 1);
}

// Every row of the table resolves to its function by NID under its library.
TEST(PlatformTable, RowsResolveUnderTheirLibraries) {
    ASSERT_GT(platform_symbols_count, 0u);
    for (size_t i = 0; i < platform_symbols_count; ++i) {
        const HostSymbol& row = platform_symbols[i];
        // Room for 11 characters and the terminator that std::string relies on below.
        char nid[12];
        rt_nid(row.name, nid);
        const std::string key = std::string(nid) + "#" + row.lib;
        EXPECT_EQ(rt_resolve(key.c_str(), row.name, 0), row.fn) << row.name;
        // The same NID under another library must not resolve, so the library is part of the key.
        const std::string other = std::string(nid) + "#libSceOther";
        EXPECT_EQ(rt_resolve(other.c_str(), row.name, 0), nullptr) << row.name;
    }
    // Pins a position in the table: adding or moving a row ahead of index 12 changes this result.
    EXPECT_STREQ(platform_symbols[12].name, "sceNpCmpNpId");
    EXPECT_STREQ(platform_symbols[12].lib, "libSceNpCommon");
}

} // namespace
