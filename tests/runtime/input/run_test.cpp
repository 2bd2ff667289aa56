// A whole run of orvand-runtime.exe with a guest that follows a pad script.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

TEST(PadGuestRun, GuestReadsTheScriptedButtonsAtTheirTimes) {
    const std::string dir = scratch_dir("pad_guest_run");
    const std::string log = dir + "/run.log";
    const std::string script = dir + "/input.txt";
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("# the guest checks these times\n"
               "at 0.5 press CROSS for 1000\n"
               "at 2.0 press circle+square for 1000\n",
               f);
    std::fclose(f);
    const ChildResult r = run_runtime({"--boot", std::string(ORVAND_INPUT_FIXTURES) +
                                                     "/pad/boot-linked.bin",
                                       "--log", log, "--stop-at-first-gnm", "--pad-script",
                                       script});
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 0) << text << r.err;
    for (const char* line :
         {"] pad: SCRIPTED TEST INPUT loaded from ", " (2 events, 0 bad lines). This is "
          "automated test input, not a controller\n",
          "] pad: scePadOpen; source order: scripted test input, Sony controller (DualSense / "
          "DualShock 4), XInput controller, no keyboard\n",
          "] pad: input source is now SCRIPTED TEST INPUT\n",
          "] pad: SCRIPTED TEST INPUT buttons -> (none) (t=0.0",
          "] pad: SCRIPTED TEST INPUT buttons -> CROSS (t=0.5",
          "] pad: SCRIPTED TEST INPUT buttons -> CIRCLE+SQUARE (t=2.0",
          "guest called its exit function"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

} // namespace
