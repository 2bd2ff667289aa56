// The "online-probe" experiment on a whole run: an unbound network import
// answers NP SIGNED_OUT and the game goes on; other libraries still end the run.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Runs the runtime as a child process with a probe guest and judges it by exit code and log.
// run_probe writes the guest's mode letter to mode.txt in a scratch directory, starts the child,
// fills in its result and returns the log text. The temporary stream closes the file at the end of
// its statement, before the child can read it. The tests vary the letter and the experiment
// switch.
std::string run_probe(const std::string& name, char mode, bool probe, ChildResult* r) {
    const std::string dir = scratch_dir(name);
    std::ofstream(dir + "/mode.txt") << mode;
    const std::string log = dir + "/run.log";
    std::vector<std::string> args = {"--boot", ORVAND_PROBE_GUEST_BOOT, "--log", log,
                                     "--game-root", dir, "--user-dir", dir + "/user",
                                     "--stop-at-first-gnm"};
    if (probe) args.insert(args.end(), {"--experiment", "online-probe"});
    *r = run_child(runtime_exe(), "orvand-runtime", args);
    return read_text(log);
}

// The guest prints the 32-bit code 0x80550006 sign-extended to 64 bits.
const char kAnswer[] = " -> 0xFFFFFFFF80550006\n";
const char kProbeLine[] =
    "] ONLINE PROBE (experiment, not an implementation) ";

TEST(OnlineProbeRun, NpImportAnswersSignedOutAndTheGuestGoesOn) {
    ChildResult r;
    const std::string text = run_probe("probe_np", 'n', true, &r);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_EQ(count_of(text, "EXPERIMENTS ENABLED: online-probe (diagnosis only: platform answers "
                          "differ from the default behavior)\n"),
              1u)
        << text;
    for (int call = 1; call <= 4; ++call)
        EXPECT_EQ(count_of(text, "] guest stdout: call " + std::to_string(call) + kAnswer), 1u)
            << text;
    // Four calls are answered but three are logged. The third line announces the silence, so call
    // 4 shows up only in the guest's own output.
    EXPECT_EQ(count_of(text, kProbeLine), 3u) << text;
    EXPECT_EQ(count_of(text, "#libSceNpManager [sceNpProbeTestCall] called from "), 3u) << text;
    EXPECT_EQ(count_of(text, "(first arg 0x103) -> 0x80550006 (further calls are not logged)\n"), 1u)
        << text;
    EXPECT_NE(text.find("] guest called its exit function\n"), std::string::npos) << text;
}

TEST(OnlineProbeRun, OtherLibrariesStillEndTheRun) {
    ChildResult r;
    const std::string text = run_probe("probe_http2", 'h', true, &r);
    // Exit code 3 goes with the unimplemented import, even with the experiment on.
    EXPECT_EQ(r.exit_code, 3u) << text << r.err;
    EXPECT_EQ(count_of(text, kProbeLine), 0u) << text;
    EXPECT_NE(text.find("#libSceHttp2 [sceHttp2ProbeTestCall] called from "), std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, "] UNIMPLEMENTED IMPORT #"), 1u) << text;
}

TEST(OnlineProbeRun, WithoutTheExperimentNpImportsEndTheRun) {
    ChildResult r;
    const std::string text = run_probe("probe_off", 'n', false, &r);
    EXPECT_EQ(r.exit_code, 3u) << text << r.err;
    EXPECT_EQ(count_of(text, "EXPERIMENTS ENABLED"), 0u) << text;
    EXPECT_NE(text.find("] UNIMPLEMENTED IMPORT #"), std::string::npos) << text;
    // The run ends inside the first call, before the guest can print an answer.
    EXPECT_EQ(count_of(text, "guest stdout: call "), 0u) << text;
}

} // namespace
