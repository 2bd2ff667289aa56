// scePadReadState and friends with a fake live source: priority, focus,
// connection, the PadData record and the log lines.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/orvand_input.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using runtime_test::read_text;
using runtime_test::scratch_dir;

namespace {

// A fake live controller: XInput holding CROSS with the left stick pushed right.
int g_fake_source = OS_PAD_XINPUT;
// Zero after a read proves that the live source was not consulted at all.
int g_fake_polls = 0;
// Holds the last permission passed to the poll; -1 means that no poll has happened yet.
int g_fake_allow_keyboard = -1;
int g_focused = 1;

// Replaces the live source. It writes neutral first, so with OS_PAD_NONE the caller gets a neutral
// state, and otherwise CROSS with the left stick at full right. It ignores focus, which leaves it
// to the caller to hold the input neutral.
int fake_poll(OsPadState* state, int allow_keyboard, int focused) {
    (void)focused;
    ++g_fake_polls;
    g_fake_allow_keyboard = allow_keyboard;
    *state = kOsPadNeutral;
    if (g_fake_source == OS_PAD_NONE) return OS_PAD_NONE;
    state->buttons = PADBTN_CROSS;
    state->lx = 0xFF;
    return g_fake_source;
}

int fake_focus() {
    return g_focused;
}

// Gives each test a reset input layer, the fake poll with a connected controller, and a log file
// named after the test. No focus hook is installed, so a test that needs focus or the keyboard
// adds one itself.
class PadRead : public testing::Test {
protected:
    void SetUp() override {
        rt_input_reset();
        rt_input_set_poll(fake_poll);
        g_fake_source = OS_PAD_XINPUT;
        g_fake_polls = 0;
        g_focused = 1;
        // One file per test keeps the line counts free of lines from other tests in the process.
        log_ = scratch_dir("pad_read") + "/" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        rt_log_open(log_.c_str());
    }
    void TearDown() override { rt_input_reset(); }

    // Reads through handle 1 into a record filled with 0xCC, so a byte that the call leaves
    // unwritten does not pass for zero.
    PadData read() {
        PadData d;
        std::memset(&d, 0xCC, sizeof d);
        EXPECT_EQ(p_read(1, &d), 0);
        return d;
    }
    std::string log() const { return read_text(log_); }
    // Counts how often the text occurs in the log so far. The search resumes one character after
    // each hit.
    size_t count(const std::string& what) const {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::string log_;
};

TEST_F(PadRead, RecordIsFilledWhole) {
    const PadData d = read();
    EXPECT_EQ(d.buttons, PADBTN_CROSS);
    EXPECT_EQ(d.left[0], 0xFF);
    EXPECT_EQ(d.left[1], 0x80);
    EXPECT_EQ(d.right[0], 0x80);
    EXPECT_EQ(d.right[1], 0x80);
    EXPECT_EQ(d.l2, 0);
    EXPECT_EQ(d.r2, 0);
    // Components 0 and 3 are those of the identity quaternion (0, 0, 0, 1), meaning no rotation.
    EXPECT_EQ(d.orientation[0], 0.0f);
    EXPECT_EQ(d.orientation[3], 1.0f);
    EXPECT_EQ(d.connected, 1);
    EXPECT_EQ(d.connectedCount, 1);
    EXPECT_GT(d.timestamp, 0u);
    // Everything else is zero: padding, motion, touch, ext, unique.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&d);
    // Offsets into the record, sampling the ends of its ranges: 10 and 11 are padding after the
    // triggers, 28 and 40 begin accel and gyro, 52 to 75 is touch, 77 to 79 is padding after
    // connected, 88 to 103 is ext, and 105 to 119 covers everything after connectedCount.
    for (size_t i : {10, 11, 28, 40, 52, 60, 75, 77, 78, 79, 88, 103, 105, 106, 107, 108, 119})
        EXPECT_EQ(b[i], 0) << "byte " << i;
    const PadData later = read();
    // Equal stamps are allowed, since two reads can fall within one clock step.
    EXPECT_GE(later.timestamp, d.timestamp);
}

// Handle 1 is accepted while 0, 2 and 3 give 0x80920003. A null record is an error for a read,
// 0x80920001, but a null vibration parameter on a valid handle returns 0.
TEST_F(PadRead, HandleAndRecordChecks) {
    PadData d;
    EXPECT_EQ(p_read(2, &d), static_cast<int32_t>(0x80920003u));
    EXPECT_EQ(p_read(1, nullptr), static_cast<int32_t>(0x80920001u));
    EXPECT_EQ(p_close(1), 0);
    EXPECT_EQ(p_close(0), static_cast<int32_t>(0x80920003u));
    const PadVibration v{255, 0};
    EXPECT_EQ(p_vibration(1, &v), 0);
    EXPECT_EQ(p_vibration(1, nullptr), 0);
    EXPECT_EQ(p_vibration(3, &v), static_cast<int32_t>(0x80920003u));
    EXPECT_EQ(p_init(), 0);
    EXPECT_EQ(m_init(), 0);
}

// Repeated opens give the same handle and log the source order a single time. With no focus hook
// the line ends in "no keyboard".
TEST_F(PadRead, OpenLogsOnceAndReturnsHandleOne) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p_open(1, 0, 0, nullptr), 1);
    EXPECT_EQ(count("pad: scePadOpen; source order: "), 1u) << log();
    EXPECT_NE(log().find("] pad: scePadOpen; source order: Sony controller (DualSense / DualShock "
                         "4), XInput controller, no keyboard\n"),
              std::string::npos)
        << log();
}

TEST_F(PadRead, OpenLineNamesScriptAndKeyboard) {
    const std::string path = scratch_dir("pad_open_script") + "/s.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("at 0 press CROSS\n", f);
    std::fclose(f);
    ASSERT_EQ(rt_input_load_script(path.c_str()), 0);
    // Installed before the open, because the source order is logged at the first open and has to
    // include the keyboard by then.
    rt_input_set_focus_hook(fake_focus);
    EXPECT_EQ(p_open(1, 0, 0, nullptr), 1);
    EXPECT_NE(log().find("source order: scripted test input, Sony controller (DualSense / "
                         "DualShock 4), XInput controller, keyboard (game window focused)\n"),
              std::string::npos)
        << log();
}

// The first read must log focus, source and buttons even though there is nothing to report, so the
// log has a starting state to compare with.
TEST_F(PadRead, FirstLiveReadLogsSourceFocusAndNoButtons) {
    g_fake_source = OS_PAD_NONE;
    PadData d = read();
    EXPECT_EQ(d.connected, 0);
    EXPECT_EQ(d.connectedCount, 0);
    const std::string text = log();
    EXPECT_NE(text.find("] pad: game window has focus: live input enabled\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("] pad: input source is now none (connected=0)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("] pad: live input buttons -> (none) (t="), std::string::npos) << text;
    g_fake_source = OS_PAD_XINPUT;
    d = read();
    // An extra read with nothing changed: the counts of one below show that lines are written on a
    // change, not on each read.
    read();
    EXPECT_EQ(count("input source is now XInput controller\n"), 1u) << log();
    EXPECT_EQ(count("pad: live input buttons -> CROSS (t="), 1u) << log();
    // Without a focus query the keyboard is never offered.
    EXPECT_EQ(g_fake_allow_keyboard, 0);
}

// Without focus the pad looks untouched, not unplugged: buttons and sticks go neutral while
// connected stays 1, although the fake still holds CROSS.
TEST_F(PadRead, LosingFocusHoldsNeutralButStaysConnected) {
    rt_input_set_focus_hook(fake_focus);
    PadData d = read();
    EXPECT_EQ(d.buttons, PADBTN_CROSS);
    EXPECT_EQ(g_fake_allow_keyboard, 1);
    g_focused = 0;
    d = read();
    EXPECT_EQ(d.buttons, 0u);
    EXPECT_EQ(d.left[0], 0x80);
    EXPECT_EQ(d.connected, 1);
    g_focused = 1;
    d = read();
    EXPECT_EQ(d.buttons, PADBTN_CROSS);
    const std::string text = log();
    // Two lines, one from the first read and one from regaining focus.
    EXPECT_EQ(count("pad: game window has focus: live input enabled\n"), 2u) << text;
    EXPECT_EQ(count("pad: game window lost focus: input held neutral\n"), 1u) << text;
    // The window still has focus here, so the 0 expected below comes from this switch alone.
    rt_input_set_keyboard(0);
    read();
    EXPECT_EQ(g_fake_allow_keyboard, 0);
}

TEST_F(PadRead, ScriptWinsOverALiveController) {
    const std::string path = scratch_dir("pad_priority") + "/s.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    // Held for 60000 ms, so the read falls well inside the press even on a slow machine.
    std::fputs("at 0 press TRIANGLE for 60000\n", f);
    std::fclose(f);
    ASSERT_EQ(rt_input_load_script(path.c_str()), 0);
    EXPECT_EQ(p_open(1, 0, 0, nullptr), 1);
    const PadData d = read();
    EXPECT_EQ(d.buttons, PADBTN_TRIANGLE);
    EXPECT_EQ(d.connected, 1);
    // The script answers by itself; the live source is not even polled.
    EXPECT_EQ(g_fake_polls, 0);
    EXPECT_NE(log().find("] pad: input source is now SCRIPTED TEST INPUT\n"), std::string::npos);
    EXPECT_NE(log().find("] pad: SCRIPTED TEST INPUT buttons -> TRIANGLE (t=0.0"),
              std::string::npos)
        << log();
}

// The fake would report CROSS and a connected controller, so neutral and disconnected values show
// that the switch outranks it.
TEST_F(PadRead, PadNoneWinsOverEverything) {
    rt_input_set_none(1);
    const PadData d = read();
    EXPECT_EQ(d.buttons, 0u);
    EXPECT_EQ(d.left[0], 0x80);
    EXPECT_EQ(d.connected, 0);
    EXPECT_EQ(g_fake_polls, 0);
}

// Not part of the PadRead fixture: no fake poll is installed here, so the read goes to the host's
// own pad source.
TEST(PadLive, UnderTheHarnessNoControllerIsConnected) {
    rt_input_reset();
    PadData d;
    ASSERT_EQ(p_read(1, &d), 0);
    EXPECT_EQ(d.connected, 0);
    EXPECT_EQ(d.buttons, 0u);
}

} // namespace
