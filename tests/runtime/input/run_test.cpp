// A whole run of orvand-runtime.exe with a guest that follows a pad script.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// The guest's script; it checks these times.
std::string write_script(const std::string& dir) {
    const std::string script = dir + "/input.txt";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return script;
    std::fputs("at 0.5 press CROSS for 1000\n"
               "at 2.0 press circle+square for 1000\n",
               f);
    std::fclose(f);
    return script;
}

const std::string kBoot = std::string(ORVAND_INPUT_FIXTURES) + "/pad/boot-linked.bin";

TEST(PadGuestRun, GuestReadsTheScriptedButtonsAtTheirTimes) {
    const std::string dir = scratch_dir("pad_guest_run");
    const std::string log = dir + "/run.log";
    const ChildResult r = run_runtime({"--boot", kBoot, "--log", log, "--stop-at-first-gnm",
                                       "--pad-script", write_script(dir)});
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 0) << text << r.err;
    for (const char* line :
         {"] pad: SCRIPTED TEST INPUT loaded from ", " (2 events, 0 bad lines). This is "
          "automated test input, not a controller\n",
          "] pad: scePadOpen; source order: scripted test input, Sony controller (DualSense / "
          "DualShock 4), XInput controller, no keyboard\n",
          "] pad: input source is now SCRIPTED TEST INPUT\n",
          // The guest checks the script times itself; under load the log
          // can see a state a poll later than it began (a 5 ms sleep took
          // 830 ms once), so the log is checked for the states, not their times.
          "] pad: SCRIPTED TEST INPUT buttons -> (none) (t=0.0",
          "] pad: SCRIPTED TEST INPUT buttons -> CROSS (t=",
          "] pad: SCRIPTED TEST INPUT buttons -> CIRCLE+SQUARE (t=",
          "guest called its exit function"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(PadGuestRun, PadNoneOutranksTheScript) {
    const std::string dir = scratch_dir("pad_guest_none");
    const std::string log = dir + "/run.log";
    const ChildResult r = run_runtime({"--pad-none", "--boot", kBoot, "--log", log,
                                       "--stop-at-first-gnm", "--pad-script", write_script(dir)});
    const std::string text = read_text(log);
    // The guest sees a disconnected pad and returns from its entry.
    EXPECT_EQ(r.exit_code, 2u) << text << r.err;
    EXPECT_NE(text.find("] pad: input source is now none (connected=0)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("SCRIPTED TEST INPUT buttons"), std::string::npos) << text;
}

} // namespace
