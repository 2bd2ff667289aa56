/*
 * Checks the runtime's command line from two sides. The first tests start the runtime as a child
 * process and compare its exit code, its output and the log it writes, some of them with the
 * fixture boot file and some with a path where no file exists. The later ones call the option
 * parser inside the test process and look at the options structure, environment variables and
 * globals it sets. Those variables and globals outlive a single test, so a test that changes a
 * global others rely on has to put it back.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "boot_fixture.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Compared with the whole of standard error, so a new option or a moved line break in the
// runtime's usage text has to be repeated here exactly.
const std::string kUsage =
    "usage: orvand-runtime --boot boot-linked.bin [--log file] [--check-imports] "
    "[--stop-at-first-gnm] [--selftest-host] [--audit-dump]\n"
    "       [--game-root dir] [--user-dir dir] [--gpu-dir dir] [--capture-dir dir] [--window WxH] "
    "[--fullscreen] [--match-refresh] [--widescreen] [--trace-projection] [--shader-cache dir] "
    "[--fsr] [--fsr-sharpness 0-2] [--max-seconds n] [--capture-flips n]\n"
    "       [--capture-interval flips] [--capture-max n] [--pad-script file] [--no-keyboard] "
    "[--no-audio] [--volume 0-100] [--dump-audio prefix] [--pad-none] [--sample-threads seconds] "
    "[--count-imports] [--trace-draws first,count] [--experiment names] [--frame-rate 30|60] "
    "[--frame-stats] [--ffx-probe] [--flip-rate n] [--flip-rate-after s] [--vblank-hz n] "
    "[--present-mode Fifo|Mailbox|Immediate] [--online] [--lumonet] [--lumonet-server "
    "host[:port]] [--lobby-port n] [--lobby-peer ip[,ip]] [--trace-net] [--trace-np]\n";

ChildResult runtime(const std::vector<std::string>& args) {
    return run_child(runtime_exe(), "orvand-runtime", args);
}

// One run of the runtime: its arguments and the exact exit code and output expected. The label in
// what is only printed when a check fails.
struct CliCase {
    const char* what;
    std::vector<std::string> args;
    unsigned long code;
    std::string out;
    std::string err;
};

class RuntimeCommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(RuntimeCommandLine, EndsWithCodeAndText) {
    const CliCase& c = GetParam();
    const ChildResult r = runtime(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
}

// The log tests below spell the version out in their own strings, so a new version means changing
// those as well as this constant.
const std::string kVersion = "OrvandTundra runtime 0.5.4\n";
const std::string kBootRequired = "--boot is required\n";

// Words are taken from left to right and the first one that ends the run decides. So "stray
// --version" gives the usage text and code 1, while "--version stray" prints the version and ends
// with 0. An option that takes a value swallows the next word: in "--log --version" the second
// word is a log name, and the run ends for want of --boot. The cases with overlong values also
// pass --boot, so that the missing boot file cannot be what ends them.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeCommandLine,
    testing::Values(
        CliCase{"no arguments", {}, 1, "", kBootRequired},
        CliCase{"--log alone", {"--log", "x.log"}, 1, "", kBootRequired},
        CliCase{"--version", {"--version"}, 0, kVersion, ""},
        CliCase{"stray word before --version", {"stray", "--version"}, 1, "", kUsage},
        CliCase{"stray word after --version", {"--version", "stray"}, 0, kVersion, ""},
        CliCase{"options after --version are not looked at", {"--version", "--window"}, 0, kVersion, ""},
        CliCase{"--window as the last word", {"--window"}, 1, "", kUsage},
        CliCase{"--boot without a file", {"--boot"}, 1, "", kUsage},
        CliCase{"--window last even before --version", {"--fsr", "--window"}, 1, "", kUsage},
        CliCase{"an argument is consumed whatever it looks like", {"--log", "--version"}, 1, "",
                kBootRequired},
        CliCase{"--title-id is an option", {"--title-id", "CUSA00001", "--version"}, 0, kVersion, ""},
        CliCase{"--selftest-ornet is an option", {"--selftest-ornet", "--version"}, 0, kVersion, ""},
        CliCase{"vblank value too long for its buffer",
                {"--vblank-hz", std::string(60, '9'), "--boot", "x"}, 1, "", kUsage},
        CliCase{"present mode too long for its buffer",
                {"--present-mode", std::string(50, 'M'), "--boot", "x"}, 1, "", kUsage},
        CliCase{"lumoNet server too long for its buffer",
                {"--lumonet-server", std::string(280, 'h'), "--boot", "x"}, 1, "", kUsage}));

// Where the last of `lines` ends when they all stand in `text` in this order, else npos.
size_t end_of_in_order(const std::string& text, const std::vector<std::string>& lines) {
    // Each search starts where the previous match ended, so other text may stand between the lines
    // but their order must hold. For the text "a\nb\n" and the lines "b\n", "a\n", the first match
    // ends at 4, nothing is found from there on, and the result is npos. An empty list gives 0.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return found;
        at = found + line.size();
    }
    return at;
}

// A run ends with a fatal report once the log is open; the lines before it come
// from the start sequence in its order.
TEST(RuntimeRun, StartSequenceLogsThenEndsWithFatal) {
    const std::string dir = scratch_dir("run");
    const std::string log = dir + "/run.log";
    // The scratch folder is fresh, so missing.bin does not exist and the run must fail when it
    // comes to load it. By then the log is open and the start lines are in it.
    const ChildResult r =
        runtime({"--vblank-hz", "75", "--present-mode", "Mailbox", "--flip-rate", "30",
                 "--flip-rate-after", "5", "--online", "--boot", dir + "/missing.bin", "--log", log});
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    const std::string text = read_text(log);
    // The strings begin at "] ", so what a log line carries before that is not compared. The timer
    // line stops before its value, which is left open.
    const std::vector<std::string> in_order = {
        "] OrvandTundra runtime 0.5.4\n",
        "] timer resolution: ",
        "] experiment: vblank 75 Hz\n",
        "] experiment: present mode Mailbox\n",
        "] experiment: --flip-rate 30 replaces the flip rate the game asks for (from "
        "--flip-rate-after seconds on)\n",
        "] --online: the network layer is active. The game gets real UDP sockets on this host; no "
        "PlayStation Network service is contacted and no account is used.\n",
        "] FATAL: ",
    };
    EXPECT_NE(end_of_in_order(text, in_order), std::string::npos) << text;
    // The log's lines also went to standard error.
    EXPECT_NE(r.err.find("] FATAL: "), std::string::npos);
    EXPECT_EQ(r.out, "");
}

TEST(RuntimeRun, LumonetNamesItsServer) {
    const std::string dir = scratch_dir("lumonet");
    const std::string log = dir + "/run.log";
    ChildResult r = runtime({"--lumonet-server", "127.0.0.1:9000", "--lumonet", "--boot",
                             dir + "/missing.bin", "--log", log});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_NE(read_text(log).find("--lumonet: online through a lumoNet server (127.0.0.1:9000); "
                                  "matches are peer-to-peer. No PlayStation Network service is "
                                  "contacted."),
              std::string::npos);
    // The second run leaves out only the server option, and the same message must then say that
    // none is set. --lumonet without a server is therefore not a usage error.
    r = runtime({"--lumonet", "--boot", dir + "/missing.bin", "--log", log});
    EXPECT_NE(read_text(log).find("(no server set)"), std::string::npos);
}

TEST(RuntimeRun, FlipRateWithoutDelayHasNoSuffix) {
    const std::string dir = scratch_dir("flip");
    const std::string log = dir + "/run.log";
    runtime({"--flip-rate", "0", "--boot", dir + "/missing.bin", "--log", log});
    // The line break straight after "asks for" is the actual check: with a delay, the text "(from
    // --flip-rate-after seconds on)" would stand there. A rate of 0 also counts as given, as the
    // option's default is -1.
    EXPECT_NE(read_text(log).find("experiment: --flip-rate 0 replaces the flip rate the game asks for\n"),
              std::string::npos);
}

TEST(RuntimeRun, AuditDumpEndsWith0) {
    // No file unused.bin is created here, so ending with 0 and an empty standard error shows that
    // the dump does not depend on the boot file.
    const ChildResult r = runtime({"--audit-dump", "--boot", "unused.bin"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
}

// --check-imports loads and binds, never starts the GPU library, and ends with 1
// when an import is unimplemented.
TEST(RuntimeRun, CheckImportsReportsMissingImports) {
    const std::string dir = scratch_dir("check");
    const std::string boot = write_boot_fixture(dir);
    const ChildResult r = runtime({"--check-imports", "--boot", boot, "--log", dir + "/check.log"});
    EXPECT_EQ(r.exit_code, 1u) << r.err;
    const std::string text = read_text(dir + "/check.log");
    // The fixture's name list has no entry for import 2, so its symbol is reported as unnamed,
    // while import 9 gets sym_9 from the list. Import 7 is the fixture's one data import and
    // carries the extra mark.
    EXPECT_NE(text.find("] MISSING #2 NID2#libSceFoo [(unnamed NID)]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] MISSING #9 NID9#libSceNpFoo [sym_9]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] MISSING #7 NID7#libSceFoo [sym_7] (data)\n"), std::string::npos) << text;
    // All ten fixture imports are unimplemented, so the count must be 10 with nothing bound.
    // Implementing a function under one of the fixture's names would change this line here and in
    // the two tests that follow.
    EXPECT_NE(text.find("] imports bound: 0 host, 0 game modules, 10 unimplemented (trapped)\n"),
              std::string::npos)
        << text;
    // Missing imports give exit code 1 in this mode, but they are a result and not a fatal error.
    EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
}

// Without the GPU library and the monitor the run goes on to the guest, whose
// entry calls the exit function it is handed.
TEST(RuntimeRun, StopAtFirstGnmRunsTheGuestWithoutTheGpuLibrary) {
    const std::string dir = scratch_dir("stopgnm");
    const std::string boot = write_boot_fixture(dir);
    const ChildResult r = runtime({"--stop-at-first-gnm", "--boot", boot, "--log", dir + "/stop.log"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(dir + "/stop.log");
    const std::vector<std::string> in_order = {
        "] imports bound: 0 host, 0 game modules, 10 unimplemented (trapped)\n",
        "] diagnostic mode: GPU library not started (stops at the first Gnm call)\n",
        "] guest called its exit function\n",
    };
    const size_t at = end_of_in_order(text, in_order);
    ASSERT_NE(at, std::string::npos) << text;
    // end_of_in_order gives the end of the last match, so equality with the text's size means that
    // nothing was logged after the guest's exit.
    EXPECT_EQ(at, text.size()) << text; // the exit line is the last one
    // The ten unimplemented imports are only counted in a normal run; the list with a line for
    // each belongs to --check-imports.
    EXPECT_EQ(text.find("MISSING"), std::string::npos) << text;
}

// The fixture is not the supported build and the GPU library is off: each patch
// logs its refusal, nothing is changed, and the guest still runs to its exit.
TEST(RuntimeRun, CodePatchesRefuseAnotherBuildAndTheGuestStillRuns) {
    const std::string dir = scratch_dir("patches");
    const std::string boot = write_boot_fixture(dir);
    const ChildResult r = runtime({"--stop-at-first-gnm", "--frame-rate", "60", "--widescreen",
                                   "--trace-projection", "--boot", boot, "--log",
                                   dir + "/patches.log"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    const std::string text = read_text(dir + "/patches.log");
    // The refusals come after binding and before the diagnostic line, in the order frame rate,
    // widescreen, projection trace. The first two are each followed by a line that tells which
    // behaviour stays in force. --widescreen is refused for want of the GPU library, which
    // --stop-at-first-gnm keeps off, and not for the build.
    const std::vector<std::string> in_order = {
        "] imports bound: 0 host, 0 game modules, 10 unimplemented (trapped)\n",
        "] --frame-rate 60: not the supported game build (segment layout)\n",
        "] --frame-rate 60 was not applied: the game runs at its own 30 fps\n",
        "] --widescreen: needs the GPU library; not applied\n",
        "] --widescreen was not applied: 16:9 picture\n",
        "] --trace-projection: not the supported game build; not applied\n",
        "] diagnostic mode: GPU library not started (stops at the first Gnm call)\n",
        "] guest called its exit function\n",
    };
    EXPECT_NE(end_of_in_order(text, in_order), std::string::npos) << text;
}

// The command line is read as wide text, so a non-ASCII log path survives.
TEST(RuntimeRun, NonAsciiLogPath) {
    const std::string dir = scratch_dir("unicode");
    // The escapes are UTF-8 bytes for characters outside ASCII. The log is read back under the
    // same name, so a path damaged on its way through the command line would leave the text empty
    // and fail the last check.
    const std::string log = dir + "/journal-\xC3\xA9\xE6\x97\xA5.log";
    const ChildResult r = runtime({"--boot", dir + "/missing.bin", "--log", log});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_NE(read_text(log).find("] OrvandTundra runtime 0.5.4\n"), std::string::npos);
}

// In-process scans: the at-once effects and the option values.
int scan(std::vector<std::string> words, RtOptions* o) {
    // The program name has to go in before any pointer is taken, because inserting moves the
    // strings and would leave earlier pointers stale. The closing null is not part of the count
    // passed on, as with a real argv. The tests expect -1 when the scan gets through all words and
    // 1 when it ends in a usage error.
    words.insert(words.begin(), "orvand-runtime");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return rt_parse_options(static_cast<int>(words.size()), argv.data(), o);
}

// An option value and the text expected in the environment variable, in thousandths.
struct SharpnessCase {
    const char* value;
    const char* milli;
};

class FsrSharpness : public testing::TestWithParam<SharpnessCase> {};

TEST_P(FsrSharpness, SetsRoundedMilli) {
    RtOptions o;
    EXPECT_EQ(scan({"--fsr-sharpness", GetParam().value}, &o), -1);
    const char* v = getenv("ORVAND_FSR_ATTENUATION_MILLI");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, GetParam().milli) << GetParam().value;
}

// The value is held to 0 to 2, multiplied by 1000 and rounded with halves going up: 1.2345 gives
// 1234.5 and so 1235, 0.0005 gives 0.5 and so 1, and 0.0004 gives 0. -1 ends at 0 and 7 at 2000.
// Text that is no number, and nan, count as 0.
INSTANTIATE_TEST_SUITE_P(Values, FsrSharpness,
                         testing::Values(SharpnessCase{"1.2345", "1235"}, SharpnessCase{"-1", "0"},
                                         SharpnessCase{"7", "2000"}, SharpnessCase{"0.0004", "0"},
                                         SharpnessCase{"0.0005", "1"}, SharpnessCase{"2", "2000"},
                                         SharpnessCase{"abc", "0"}, SharpnessCase{"nan", "0"}));

TEST(RuntimeOptions, AtOnceEffectsHappenBeforeALaterUsageError) {
    RtOptions o;
    // The word "bogus" stops the scan with 1. Options before it have already taken effect and stay
    // in force; --capture-max after it is not read, so its global keeps the value 3.
    EXPECT_EQ(scan({"--shader-cache", "C:/cache", "--fsr", "--max-seconds", "12", "--trace-draws",
                    "5,3", "--capture-interval", "7", "bogus", "--capture-max", "9"},
                   &o),
              1);
    EXPECT_STREQ(getenv("ORVAND_SHADER_CACHE"), "C:/cache");
    EXPECT_STREQ(getenv("ORVAND_FSR"), "1");
    EXPECT_STREQ(getenv("OGPU_TRACE_DRAWS"), "5,3");
    EXPECT_EQ(g_max_seconds, 12);
    EXPECT_EQ(g_capture_interval, 7);
    EXPECT_EQ(g_capture_max, 3); // after the stray word: never reached
    // These globals belong to the whole test process, so the values used here must not leak into
    // later tests.
    g_max_seconds = 0;
    g_capture_interval = 60;
}

struct WindowCase {
    const char* value;
    int w, h;
};

class WindowSize : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowSize, KeepsTheDefaultOfAPartThatDoesNotParse) {
    RtOptions o;
    EXPECT_EQ(scan({"--window", GetParam().value}, &o), -1);
    EXPECT_EQ(o.win_w, GetParam().w) << GetParam().value;
    EXPECT_EQ(o.win_h, GetParam().h) << GetParam().value;
}

// The default is 1280x720 and parsing stops at the first part that fails. "1920" and "1024x"
// therefore change only the width, and "x600" changes nothing: its 600 is not taken as the height.
INSTANTIATE_TEST_SUITE_P(Values, WindowSize,
                         testing::Values(WindowCase{"1920", 1920, 720}, WindowCase{"800x600", 800, 600},
                                         WindowCase{"x600", 1280, 720},
                                         WindowCase{"1024x", 1024, 720}));

TEST(RuntimeOptions, ValuesAndFlags) {
    RtOptions o;
    ASSERT_EQ(scan({"--lobby-port", "70000", "--frame-rate", "60", "--flip-rate", "x", "--lumonet",
                    "--selftest-host", "--selftest-ornet", "--check-imports", "--stop-at-first-gnm",
                    "--boot", "b.bin", "--log", "l.log", "--volume", "50", "--title-id", "CUSA00001"},
                   &o),
              -1);
    // The port is reduced to 16 bits instead of being refused, so 70000 becomes 4464.
    EXPECT_EQ(o.lobby_port, 70000 % 65536);
    EXPECT_EQ(o.frame_rate, 60);
    EXPECT_EQ(o.flip_rate, 0); // atoi: no number counts as 0
    EXPECT_EQ(o.lumonet, 1);
    // --online is not among the words above; --lumonet switches it on by itself. The second scan
    // below shows that the reverse does not hold.
    EXPECT_EQ(o.online, 1);
    EXPECT_EQ(o.selftest, 2); // the last self-test option wins
    EXPECT_EQ(o.check_only, 1);
    EXPECT_EQ(o.stop_at_gnm, 1);
    EXPECT_STREQ(o.boot, "b.bin");
    EXPECT_STREQ(o.logpath, "l.log");
    EXPECT_EQ(o.volume, 50);
    EXPECT_STREQ(o.title_id, "CUSA00001");

    // A fresh structure shows the defaults of options that are not given. The flip rate's -1 stays
    // distinct from a given 0.
    RtOptions d;
    ASSERT_EQ(scan({"--online"}, &d), -1);
    EXPECT_EQ(d.online, 1);
    EXPECT_EQ(d.lumonet, 0);
    EXPECT_STREQ(d.logpath, "orvand-boot.log");
    EXPECT_EQ(d.flip_rate, -1);
}

// --title-id takes effect while the words are scanned, before a later stray word
// ends the run (save data warns about an id that is no plain folder name).
TEST(RuntimeOptions, TitleIdIsSetAtOnce) {
    RtOptions o;
    // The warning and the usage text both go to standard error, so one capture holds the two and
    // their positions tell which came first.
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan({"--title-id", "not/plain", "bogus"}, &o), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t warned = err.find("\"not/plain\"");
    EXPECT_NE(warned, std::string::npos) << err;
    EXPECT_LT(warned, err.find("usage: ")) << err;
    // The scan has left "not/plain" as the id for the whole process; a plain one is set again for
    // whatever runs next.
    rt_set_title_id("CUSA04826");
}

TEST(RuntimeOptions, LogPathTooLongForTheDerivedPathsIsAUsageError) {
    RtOptions o;
    // The two lengths enclose the limit: 4090 characters are refused and 4086 still pass. The
    // exact boundary between them is not fixed by this test.
    EXPECT_EQ(scan({"--log", std::string(4090, 'a')}, &o), 1);
    EXPECT_EQ(scan({"--log", std::string(4086, 'a')}, &o), -1);
}

} // namespace
