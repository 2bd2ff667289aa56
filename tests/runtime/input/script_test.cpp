// The input script: lines as a table, states at chosen times, the loader's
// messages and result.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runtime/orvand_input.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using runtime_test::read_text;
using runtime_test::scratch_dir;

namespace {

// The expected pad state at script time t, in seconds. The fields follow the order of the
// comparisons in the test.
struct At {
    double t;
    uint32_t buttons;
    uint8_t lx, ly, rx, ry, l2, r2;
};

// One script line with its expected parse result: 1 for an event, 0 for a blank or comment line,
// -1 for a bad line. The message is compared for bad lines only, so good lines leave it empty.
struct LineCase {
    const char* line;
    int result;             // of rt_input_parse_line
    const char* message;    // for bad lines
    std::vector<At> states; // the state of this line alone at chosen times
};

// The centre of a stick axis, named briefly to keep the rows short.
constexpr uint8_t C = 0x80;

TEST(PadScript, LinesAndTheirStates) {
    const LineCase cases[] = {
        {"at 2.0 press cross+circle", 1, "",
         {{1.99, 0, C, C, C, C, 0, 0},
          {2.0, PADBTN_CROSS | PADBTN_CIRCLE, C, C, C, C, 0, 0},
          {2.149, PADBTN_CROSS | PADBTN_CIRCLE, C, C, C, C, 0, 0},
          {2.15, 0, C, C, C, C, 0, 0}}},
        {"  at 1 press L2+r2 for 40   # triggers", 1, "",
         {{1.02, PADBTN_L2 | PADBTN_R2, C, C, C, C, 255, 255}, {1.05, 0, C, C, C, C, 0, 0}}},
        {"every 500 from 1 to 3 press OPTIONS for 100", 1, "",
         {{0.99, 0, C, C, C, C, 0, 0},
          {1.05, PADBTN_OPTIONS, C, C, C, C, 0, 0},
          {1.15, 0, C, C, C, C, 0, 0},
          {1.55, PADBTN_OPTIONS, C, C, C, C, 0, 0},
          {2.65, 0, C, C, C, C, 0, 0},
          {3.0, PADBTN_OPTIONS, C, C, C, C, 0, 0},
          {3.05, 0, C, C, C, C, 0, 0}}},
        {"every 1000 from 0 to 10 press UP", 1, "",
         {{4.1, PADBTN_UP, C, C, C, C, 0, 0}, {4.2, 0, C, C, C, C, 0, 0}}},
        {"at 1 stick left 0 128 for 250", 1, "",
         {{1.1, 0, 0, 128, C, C, 0, 0}, {1.25, 0, C, C, C, C, 0, 0}}},
        {"at 1 stick left 0 128", 1, "",
         {{1.45, 0, 0, 128, C, C, 0, 0}, {1.5, 0, C, C, C, C, 0, 0}}},
        {"at 0 stick right 255 7 for 100", 1, "", {{0.05, 0, C, C, 255, 7, 0, 0}}},
        {"at 0 stick middle 1 2", 1, "", {{0.05, 0, 1, 2, C, C, 0, 0}}},
        {"at 1 press JUMP", -1, "unknown button in 'JUMP'", {}},
        {"at 1 press CROSS+JUMP for 10", -1, "unknown button in 'CROSS+JUMP'", {}},
        {"every 0 from 1 to 2 press CROSS", -1, "bad 'every' line", {}},
        {"every 100 from 1 to 2 press HOP", -1, "bad 'every' line", {}},
        {"   jump now", -1, "unrecognised line: jump now", {}},
        {"# only a comment", 0, "", {}},
        {"   \t ", 0, "", {}},
        {"", 0, "", {}},
    };
    for (const LineCase& c : cases) {
        ScriptEv ev{};
        // Emptied for each line, so a message left by an earlier bad line cannot satisfy the
        // comparison.
        char message[300] = "";
        const int r = rt_input_parse_line(c.line, &ev, message, sizeof message);
        EXPECT_EQ(r, c.result) << c.line;
        if (r < 0) {
            EXPECT_STREQ(message, c.message) << c.line;
        }
        for (const At& at : c.states) {
            // Evaluates an array of one event, so no other line of the table can affect the state.
            const OsPadState s = rt_input_script_state(&ev, 1, at.t);
            EXPECT_EQ(s.buttons, at.buttons) << c.line << " at " << at.t;
            EXPECT_EQ(s.lx, at.lx) << c.line << " at " << at.t;
            EXPECT_EQ(s.ly, at.ly) << c.line << " at " << at.t;
            EXPECT_EQ(s.rx, at.rx) << c.line << " at " << at.t;
            EXPECT_EQ(s.ry, at.ry) << c.line << " at " << at.t;
            EXPECT_EQ(s.l2, at.l2) << c.line << " at " << at.t;
            EXPECT_EQ(s.r2, at.r2) << c.line << " at " << at.t;
        }
    }
}

// Overlapping buttons are joined, while for a stick one event replaces the other instead of mixing
// with it.
TEST(PadScript, EventsCombineAndLaterSticksWin) {
    const char* lines[] = {"at 0 press CROSS for 1000", "at 0.5 press SQUARE for 1000",
                           "at 0 stick left 10 20 for 1000", "at 0.5 stick left 30 40 for 1000"};
    ScriptEv ev[4];
    char message[64];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rt_input_parse_line(lines[i], &ev[i], message, 64), 1);
    // At 0.7 all four events are active: CROSS and the first stick line run from 0 to 1.0, SQUARE
    // and the second from 0.5 to 1.5. The stick takes 30, 40 from the later line.
    OsPadState s = rt_input_script_state(ev, 4, 0.7);
    EXPECT_EQ(s.buttons, PADBTN_CROSS | PADBTN_SQUARE);
    EXPECT_EQ(s.lx, 30);
    EXPECT_EQ(s.ly, 40);
    // At 0.2 the two events that start at 0.5 are not active yet, so CROSS and the first stick
    // position remain.
    s = rt_input_script_state(ev, 4, 0.2);
    EXPECT_EQ(s.buttons, PADBTN_CROSS);
    EXPECT_EQ(s.lx, 10);
}

TEST(PadScript, ButtonNamesFollowTheTableOrder) {
    char out[160];
    rt_input_button_names(0, out, sizeof out);
    EXPECT_STREQ(out, "(none)");
    // The mask is written in a different order than the expected text, as the names come out in
    // table order and the bits carry no order of their own.
    rt_input_button_names(PADBTN_RIGHT | PADBTN_CROSS | PADBTN_L1 | PADBTN_TOUCHPAD, out,
                          sizeof out);
    EXPECT_STREQ(out, "CROSS+L1+TOUCHPAD+RIGHT");
}

// Loads a file of seven lines: a comment, a blank, a good press, three bad lines (4 to 6) and a
// good stick line. That gives the 2 events and 3 bad lines in the log, and a result of -1 even
// though the good events are loaded.
TEST(PadScript, LoaderCountsBadLinesAndStillSwitchesOn) {
    rt_input_reset();
    const std::string dir = scratch_dir("pad_script_load");
    const std::string log = dir + "/load.log";
    const std::string path = dir + "/input.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("# test input\n\nat 1 press CROSS\nat 1 press JUMP\n", f);
    std::fputs("every 0 from 1 to 2 press CROSS\n", f);
    // An overlong line counts once and keeps the later line numbers.
    std::fputs(("at 3 press " + std::string(300, 'X') + "\n").c_str(), f);
    std::fputs("at 4 stick right 1 2\n", f);
    std::fclose(f);
    rt_log_open(log.c_str());
    EXPECT_EQ(rt_input_load_script(path.c_str()), -1);
    // A file that cannot be opened gives the same -1 as one with bad lines; the log tells them
    // apart.
    EXPECT_EQ(rt_input_load_script((dir + "/missing.txt").c_str()), -1);
    const std::string text = read_text(log);
    EXPECT_NE(text.find("] pad script " + path + ":4: unknown button in 'JUMP'\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] pad script " + path + ":5: bad 'every' line\n"), std::string::npos)
        << text;
    // Checks no further than the opening quote, so the test does not depend on how much of the
    // long name is printed.
    EXPECT_NE(text.find("] pad script " + path + ":6: unknown button in '"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(path + ":7:"), std::string::npos) << text;
    EXPECT_NE(text.find("] pad: SCRIPTED TEST INPUT loaded from " + path +
                        " (2 events, 3 bad lines). This is automated test input, not a "
                        "controller\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] pad script " + dir + "/missing.txt: cannot open\n"), std::string::npos)
        << text;

    // A clean file returns 0.
    f = std::fopen(path.c_str(), "w");
    std::fputs("at 1 press CROSS\n", f);
    std::fclose(f);
    // Clears the events of the first load, so the result below stands for the clean file alone.
    rt_input_reset();
    EXPECT_EQ(rt_input_load_script(path.c_str()), 0);
    // The input state is shared by the process; the reset keeps this script from feeding later
    // tests.
    rt_input_reset();
}

} // namespace
