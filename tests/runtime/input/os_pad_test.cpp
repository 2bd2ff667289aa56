// The host layer's pad mappings: XInput records and keyboard states.

#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "runtime/orvand_os.h"

namespace {

// Feeds one XInput button bit at a time and expects exactly one pad button; the last row, 0x0400,
// has no counterpart and must give none. The second part covers the triggers, which produce both
// an analog value and a button.
TEST(XInputMap, ButtonsAndTriggers) {
    struct Case {
        uint16_t xinput;
        uint32_t pad;
    } const cases[] = {
        {0x1000, PADBTN_CROSS},   {0x2000, PADBTN_CIRCLE},   {0x4000, PADBTN_SQUARE},
        {0x8000, PADBTN_TRIANGLE}, {0x0100, PADBTN_L1},      {0x0200, PADBTN_R1},
        {0x0010, PADBTN_OPTIONS}, {0x0020, PADBTN_TOUCHPAD}, {0x0040, PADBTN_L3},
        {0x0080, PADBTN_R3},      {0x0001, PADBTN_UP},       {0x0002, PADBTN_DOWN},
        {0x0004, PADBTN_LEFT},    {0x0008, PADBTN_RIGHT},    {0x0400, 0},
    };
    for (const Case& c : cases) {
        // A zeroed record has centred sticks and released triggers, so nothing but the bit under
        // test can set a button.
        OsXInputGamepad g{};
        g.buttons = c.xinput;
        EXPECT_EQ(os_xinput_map(g).buttons, c.pad) << std::hex << c.xinput;
    }
    OsXInputGamepad g{};
    // The two values sit on either side of the trigger threshold: 29 reads as 0 without a button,
    // 30 passes through unscaled and also sets R2.
    g.left_trigger = 29;
    g.right_trigger = 30;
    OsPadState s = os_xinput_map(g);
    EXPECT_EQ(s.l2, 0);
    EXPECT_EQ(s.r2, 30);
    EXPECT_EQ(s.buttons, PADBTN_R2);
    // The right trigger still holds 30 from above, so both trigger buttons are expected now.
    g.left_trigger = 255;
    s = os_xinput_map(g);
    EXPECT_EQ(s.l2, 255);
    EXPECT_EQ(s.buttons, PADBTN_L2 | PADBTN_R2);
}

// Pins the dead zone edges and the scaling to a byte. Outside the dead zone x is (v + 32768) / 256
// and y, which is flipped, is (32767 - v) / 256. For 7849 that gives 40617 / 256 = 158 (0x9E) for
// x and 24918 / 256 = 97 for y. The flip moves the edges by one: 7848 leaves x centred but already
// moves y, while -7849 moves x and leaves y centred.
TEST(XInputMap, DeadZonesAndAxes) {
    struct Case {
        int16_t v;
        uint8_t lx, ly, rx, ry;
    } const cases[] = {
        {0, 0x80, 0x80, 0x80, 0x80},
        {7847, 0x80, 0x80, 0x80, 0x80},
        {7848, 0x80, 97, 0x80, 0x80}, // y: (32767 - 7848) / 256
        {7849, 0x9E, 97, 0x80, 0x80},
        {-7849, 97, 0x80, 0x80, 0x80},
        {-7850, 97, 158, 0x80, 0x80},
        {8688, 161, 94, 0x80, 94},
        {8689, 161, 94, 161, 94},
        {-8689, 94, 161, 94, 0x80},
        {32767, 255, 0, 255, 0},
        {-32768, 0, 255, 0, 255},
    };
    for (const Case& c : cases) {
        OsXInputGamepad g{};
        // One value drives all four axes, so a row shows the left and right dead zones side by
        // side: at 8688 the left x has moved to 161 while the right x is still centred.
        g.lx = g.ly = g.rx = g.ry = c.v;
        const OsPadState s = os_xinput_map(g);
        EXPECT_EQ(s.lx, c.lx) << c.v;
        EXPECT_EQ(s.ly, c.ly) << c.v;
        EXPECT_EQ(s.rx, c.rx) << c.v;
        EXPECT_EQ(s.ry, c.ry) << c.v;
    }
}

// A fake key board: keys held now, and presses since the last query (cleared
// by each query, as the host does).
std::map<int, bool> g_held;
// Stands for the "pressed since the last query" bit; a test sets it alone to imitate a tap that
// was over before the poll.
std::map<int, bool> g_pressed_since;
std::map<int, int> g_queries;

// Answers in the format of GetAsyncKeyState: the top bit means held now, bit 0 means pressed since
// the last query. A query uses up the press, so asking twice for one key in a poll would lose it.
int16_t fake_keys(int vk) {
    ++g_queries[vk];
    int16_t st = g_held[vk] ? int16_t(0x8000) : 0;
    if (g_pressed_since[vk]) st |= 1;
    g_pressed_since[vk] = false;
    return st;
}

// Resets the fake keys and the query counts, but not the OsKeyboard, whose focus state lives with
// the test.
void clear_keys() {
    g_held.clear();
    g_pressed_since.clear();
    g_queries.clear();
}

// Holds each mapped key alone and compares the whole pad state, so a key that also moves something
// else is caught. Some outputs have two keys, such as 0x0D and 0x20 for CROSS. The final row, 'X',
// is unmapped and must stay neutral.
TEST(KeyboardMap, EveryKey) {
    struct Case {
        int vk;
        uint32_t buttons;
        uint8_t lx, ly, rx, ry, l2, r2;
    } const cases[] = {
        {0x0D, PADBTN_CROSS, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x20, PADBTN_CROSS, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x08, PADBTN_CIRCLE, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'F', PADBTN_SQUARE, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'R', PADBTN_TRIANGLE, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'Q', PADBTN_L1, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'E', PADBTN_R1, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0xA0, PADBTN_L2, 0x80, 0x80, 0x80, 0x80, 255, 0},
        {0xA2, PADBTN_R2, 0x80, 0x80, 0x80, 0x80, 0, 255},
        {'P', PADBTN_OPTIONS, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x1B, PADBTN_OPTIONS, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'T', PADBTN_TOUCHPAD, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'V', PADBTN_L3, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'B', PADBTN_R3, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x26, PADBTN_UP, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x28, PADBTN_DOWN, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x25, PADBTN_LEFT, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {0x27, PADBTN_RIGHT, 0x80, 0x80, 0x80, 0x80, 0, 0},
        {'A', 0, 0, 0x80, 0x80, 0x80, 0, 0},
        {'D', 0, 255, 0x80, 0x80, 0x80, 0, 0},
        {'W', 0, 0x80, 0, 0x80, 0x80, 0, 0},
        {'S', 0, 0x80, 255, 0x80, 0x80, 0, 0},
        {0x64, 0, 0x80, 0x80, 0, 0x80, 0, 0},
        {'J', 0, 0x80, 0x80, 0, 0x80, 0, 0},
        {0x66, 0, 0x80, 0x80, 255, 0x80, 0, 0},
        {'L', 0, 0x80, 0x80, 255, 0x80, 0, 0},
        {0x68, 0, 0x80, 0x80, 0x80, 0, 0, 0},
        {'I', 0, 0x80, 0x80, 0x80, 0, 0, 0},
        {0x65, 0, 0x80, 0x80, 0x80, 255, 0, 0},
        {'K', 0, 0x80, 0x80, 0x80, 255, 0, 0},
        {'X', 0, 0x80, 0x80, 0x80, 0x80, 0, 0},
    };
    // Kept across all rows: a fresh OsKeyboard would spend its first focused poll on discarding,
    // and the held key would not show.
    OsKeyboard kb;
    OsPadState s;
    clear_keys();
    ASSERT_EQ(os_keyboard_poll(&kb, 1, fake_keys, &s), OS_PAD_KEYBOARD); // the discard pass
    for (const Case& c : cases) {
        clear_keys();
        g_held[c.vk] = true;
        ASSERT_EQ(os_keyboard_poll(&kb, 1, fake_keys, &s), OS_PAD_KEYBOARD);
        EXPECT_EQ(s.buttons, c.buttons) << c.vk;
        EXPECT_EQ(s.lx, c.lx) << c.vk;
        EXPECT_EQ(s.ly, c.ly) << c.vk;
        EXPECT_EQ(s.rx, c.rx) << c.vk;
        EXPECT_EQ(s.ry, c.ry) << c.vk;
        EXPECT_EQ(s.l2, c.l2) << c.vk;
        EXPECT_EQ(s.r2, c.r2) << c.vk;
    }
    // A held low key wins over its high partner.
    clear_keys();
    // Both ends of the left x axis are held; the expected 0 is the value of 'A', not the centre or
    // the 255 of 'D'.
    g_held['A'] = g_held['D'] = true;
    os_keyboard_poll(&kb, 1, fake_keys, &s);
    EXPECT_EQ(s.lx, 0);
}

// Follows one OsKeyboard through focus changes. The second argument of the poll is the focus flag,
// and the first poll after it turns to 1 drains old presses instead of reporting them.
TEST(KeyboardMap, DiscardPassOnGainingFocusAndPressesBetweenPolls) {
    OsKeyboard kb;
    OsPadState s;
    clear_keys();
    // Unfocused: neutral, nothing queried.
    g_held[0x0D] = true;
    EXPECT_EQ(os_keyboard_poll(&kb, 0, fake_keys, &s), OS_PAD_KEYBOARD);
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_TRUE(g_queries.empty());
    // A press made while another window had focus is discarded with every other
    // mapped key, each queried exactly once.
    g_held.clear();
    g_pressed_since['F'] = true;
    EXPECT_EQ(os_keyboard_poll(&kb, 1, fake_keys, &s), OS_PAD_KEYBOARD);
    EXPECT_EQ(s.buttons, 0u);
    // 30 is the number of mapped keys, which matches the rows of the EveryKey table without 'X'.
    EXPECT_EQ(g_queries.size(), 30u);
    for (const auto& q : g_queries) EXPECT_EQ(q.second, 1) << q.first;
    EXPECT_FALSE(g_pressed_since['F']);
    // The second focused poll reports normally, so a neutral state here shows that the old press
    // of 'F' is gone and not merely delayed.
    EXPECT_EQ(os_keyboard_poll(&kb, 1, fake_keys, &s), OS_PAD_KEYBOARD);
    EXPECT_EQ(s.buttons, 0u);
    // A tap between two polls (down and up again) still counts once.
    g_pressed_since['R'] = true;
    // The fake returns just bit 0 for 'R', as the key is no longer held; the poll has to treat
    // that as pressed, and the next one finds it cleared.
    os_keyboard_poll(&kb, 1, fake_keys, &s);
    EXPECT_EQ(s.buttons, PADBTN_TRIANGLE);
    os_keyboard_poll(&kb, 1, fake_keys, &s);
    EXPECT_EQ(s.buttons, 0u);
    // Losing focus and gaining it again repeats the discard pass.
    os_keyboard_poll(&kb, 0, fake_keys, &s);
    // Set after the unfocused poll, so this press belongs to the time without focus and must be
    // dropped by the next poll.
    g_pressed_since['R'] = true;
    os_keyboard_poll(&kb, 1, fake_keys, &s);
    EXPECT_EQ(s.buttons, 0u);
}

TEST(PadPoll, UnderTheHarnessNothingAnswers) {
    OsPadState s;
    // Filled with junk first: the poll has to write a neutral state even when it reports that no
    // source answered.
    std::memset(&s, 0xAB, sizeof s);
    EXPECT_EQ(os_pad_poll(&s, 0, 1), OS_PAD_NONE);
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.lx & s.ly & s.rx & s.ry, 0x80);
    // The OR is zero only if both triggers are zero.
    EXPECT_EQ(s.l2 | s.r2, 0);
    os_pad_rumble(255, 255); // without a controller nothing happens
}

} // namespace
