// Sony controller reports without a device: input parsing, the latch rule,
// rumble output reports and device identification.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_os.h"

namespace {

// Bitwise reflected CRC-32, independent of the table-driven one under test.
uint32_t crc32_bitwise(const uint8_t* data, size_t n) {
    // The register starts as all ones and is inverted on return, the usual CRC-32 convention; with
    // either step left out, the check value test further down fails.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from 0 gives a mask, 0 for a clear bit and 0xFFFFFFFF for a set
        // one, so the polynomial is mixed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A report of `length` zero bytes with the given id and bytes set.
std::vector<uint8_t> report(size_t length, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> r(length, 0);
    // Positions are not range checked, so they must lie below `length`; a position listed twice
    // keeps its later value.
    for (const auto& [at, v] : set) r[at] = v;
    return r;
}

struct Parsed {
    int ok;
    OsPadState s;
};

// The state starts as the neutral pad, so its fields hold defined values even when the report is
// refused; the hat checks below read the buttons without looking at `ok`.
Parsed parse(const std::vector<uint8_t>& r, int dualsense, int bluetooth) {
    Parsed p{0, kOsPadNeutral};
    p.ok = os_sonypad_parse(r.data(), r.size(), dualsense, bluetooth, &p.s);
    return p;
}

// The sticks and triggers get six different values, so two fields read from swapped offsets show
// up as a mismatch.
TEST(SonyParse, Ds4UsbButtonsAndHat) {
    // Sticks 1-4, buttons 5-7, triggers 8-9; byte 5 low nibble 8 = no d-pad.
    Parsed p = parse(report(64, {{0, 0x01}, {1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 0x28},
                                 {8, 50}, {9, 60}}),
                     0, 0);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(p.s.buttons, PADBTN_CROSS);
    EXPECT_EQ(p.s.lx, 10);
    EXPECT_EQ(p.s.ly, 20);
    EXPECT_EQ(p.s.rx, 30);
    EXPECT_EQ(p.s.ry, 40);
    EXPECT_EQ(p.s.l2, 50);
    EXPECT_EQ(p.s.r2, 60);

    // Indexed by the low nibble of byte 5, clockwise from up in steps of 45 degrees: 3 is down and
    // right, 8 is no direction.
    const uint32_t hat[] = {PADBTN_UP,
                            PADBTN_UP | PADBTN_RIGHT,
                            PADBTN_RIGHT,
                            PADBTN_DOWN | PADBTN_RIGHT,
                            PADBTN_DOWN,
                            PADBTN_DOWN | PADBTN_LEFT,
                            PADBTN_LEFT,
                            PADBTN_UP | PADBTN_LEFT,
                            0};
    for (uint8_t v = 0; v <= 8; ++v)
        EXPECT_EQ(parse(report(64, {{0, 0x01}, {5, v}}), 0, 0).s.buttons, hat[v]) << int(v);
    // A nibble beyond 8 has no entry in the table above and must read as no direction.
    EXPECT_EQ(parse(report(64, {{0, 0x01}, {5, 0x0F}}), 0, 0).s.buttons, 0u);

    struct Bit {
        size_t at;
        uint8_t v;
        uint32_t pad;
    } const bits[] = {
        {5, 0x18, PADBTN_SQUARE},  {5, 0x48, PADBTN_CIRCLE},    {5, 0x88, PADBTN_TRIANGLE},
        {6, 0x01, PADBTN_L1},      {6, 0x02, PADBTN_R1},        {6, 0x04, PADBTN_L2},
        {6, 0x08, PADBTN_R2},      {6, 0x10, 0},                {6, 0x20, PADBTN_OPTIONS},
        {6, 0x40, PADBTN_L3},      {6, 0x80, PADBTN_R3},        {7, 0x01, 0},
        {7, 0x02, PADBTN_TOUCHPAD},
    };
    for (const Bit& b : bits) {
        // Byte 5 starts at 8 because 0 would mean d-pad up. The rows that replace byte 5 carry
        // that 8 themselves: 0x18 is the SQUARE bit 0x10 plus the neutral hat.
        std::vector<uint8_t> r = report(64, {{0, 0x01}, {5, 0x08}});
        r[b.at] = b.v;
        EXPECT_EQ(parse(r, 0, 0).s.buttons, b.pad) << b.at << " " << int(b.v);
    }
}

// The rows show how the offsets move. The full DS4 Bluetooth report has the DS4 USB fields two
// bytes later (left stick x at 3, triggers at 10 and 11), and the full DualSense Bluetooth report
// has the DualSense USB fields one byte later. The simple Bluetooth report uses the DS4 USB
// offsets for both kinds. The short rows end just before the last trigger byte: 11 bytes lack
// offset 11, and 9 bytes lack offset 9.
TEST(SonyParse, LayoutsByKindAndTransport) {
    struct Case {
        const char* what;
        std::vector<uint8_t> r;
        int dualsense, bluetooth, ok;
        uint8_t lx, ry, l2, r2;
        uint32_t buttons;
    } const cases[] = {
        {"DualSense USB", report(64, {{0, 0x01}, {1, 11}, {4, 44}, {5, 55}, {6, 66}, {8, 0x28},
                                      {9, 0x20}, {10, 0x02}}),
         1, 0, 1, 11, 44, 55, 66, PADBTN_CROSS | PADBTN_OPTIONS | PADBTN_TOUCHPAD},
        {"DS4 Bluetooth full", report(78, {{0, 0x11}, {3, 13}, {6, 16}, {7, 0x14}, {8, 0x01},
                                           {10, 70}, {11, 71}}),
         0, 1, 1, 13, 16, 70, 71, PADBTN_SQUARE | PADBTN_DOWN | PADBTN_L1},
        {"DualSense Bluetooth full", report(78, {{0, 0x31}, {2, 12}, {5, 15}, {6, 61}, {7, 62},
                                                 {9, 0x82}, {10, 0x02}}),
         1, 1, 1, 12, 15, 61, 62, PADBTN_TRIANGLE | PADBTN_RIGHT | PADBTN_R1},
        {"DualSense Bluetooth simple", report(10, {{0, 0x01}, {1, 9}, {4, 8}, {5, 0x48},
                                                   {8, 7}, {9, 6}}),
         1, 1, 1, 9, 8, 7, 6, PADBTN_CIRCLE},
        {"DS4 Bluetooth simple", report(10, {{0, 0x01}, {5, 0x08}}), 0, 1, 1, 0, 0, 0, 0, 0},
        {"id 0x31 from a DS4", report(78, {{0, 0x31}}), 0, 1, 0, 0, 0, 0, 0, 0},
        {"id 0x11 from a DualSense", report(78, {{0, 0x11}}), 1, 1, 0, 0, 0, 0, 0, 0},
        {"short USB", report(10, {{0, 0x01}}), 0, 0, 0, 0, 0, 0, 0, 0},
        {"short DS4 Bluetooth full", report(11, {{0, 0x11}}), 0, 1, 0, 0, 0, 0, 0, 0},
        {"short Bluetooth simple", report(9, {{0, 0x01}}), 1, 1, 0, 0, 0, 0, 0, 0},
        {"other USB id", report(64, {{0, 0x02}}), 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.r, c.dualsense, c.bluetooth);
        EXPECT_EQ(p.ok, c.ok) << c.what;
        // The fields are compared only for an accepted report; a wrong verdict has already been
        // recorded by the check above.
        if (!p.ok || !c.ok) continue;
        EXPECT_EQ(p.s.lx, c.lx) << c.what;
        EXPECT_EQ(p.s.ry, c.ry) << c.what;
        EXPECT_EQ(p.s.l2, c.l2) << c.what;
        EXPECT_EQ(p.s.r2, c.r2) << c.what;
        EXPECT_EQ(p.s.buttons, c.buttons) << c.what;
    }
    OsPadState s;
    EXPECT_EQ(os_sonypad_parse(nullptr, 0, 0, 0, &s), 0);
}

TEST(SonyParse, PressAndReleaseBetweenPollsIsSeenOnce) {
    // Poll 1 saw nothing; then a press and a release arrive.
    const uint32_t latched = PADBTN_CROSS;
    // The arguments are the buttons held now, those pressed since the last poll and those reported
    // last time. CROSS is no longer held, yet the latch makes this poll report it.
    const uint32_t second = os_sonypad_buttons(0, latched, 0);
    EXPECT_EQ(second, PADBTN_CROSS);
    // With the latch empty and nothing held, the earlier report of CROSS does not keep it pressed.
    EXPECT_EQ(os_sonypad_buttons(0, 0, second), 0u);
    // A button held across polls stays reported.
    EXPECT_EQ(os_sonypad_buttons(PADBTN_L1, PADBTN_L1, PADBTN_L1), PADBTN_L1);
}

TEST(SonyRumble, Crc32CheckValue) {
    // Spelled out as single characters so that sizeof gives 9; a string literal would add its
    // terminating zero to the checksum. This tests the helper itself, on which expect_crc depends.
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_bitwise(text, sizeof text), 0xCBF43926u);
}

// Positions not in `set` are expected to be 0. The callers fill the buffer with 0xEE first, so a
// byte the builder forgets to write fails here too. `checked_end` stops before the checksum and
// must not exceed `n`.
void expect_bytes(const uint8_t* r, size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set,
                  size_t checked_end, const char* what) {
    std::vector<uint8_t> want(n, 0);
    for (const auto& [at, v] : set) want[at] = v;
    for (size_t i = 0; i < checked_end; ++i) EXPECT_EQ(r[i], want[i]) << what << " byte " << i;
}

// The checksum covers 75 bytes: a leading 0xA2 that is not part of the report, then report bytes 0
// to 73. It is stored low byte first in bytes 74 to 77, so `r` must hold at least 78 bytes.
void expect_crc(const uint8_t* r, const char* what) {
    uint8_t with_header[75];
    with_header[0] = 0xA2;
    std::memcpy(with_header + 1, r, 74);
    const uint32_t crc = crc32_bitwise(with_header, sizeof with_header);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r[74 + i], uint8_t(crc >> (8 * i))) << what << " checksum byte " << i;
}

TEST(SonyRumble, ReportsByteByByte) {
    uint8_t r[600];
    std::memset(r, 0xEE, sizeof r);
    ASSERT_EQ(os_sonypad_rumble_report(r, sizeof r, 0, 0, 32, 0, 200, 10), 32u);
    expect_bytes(r, 32, {{0, 0x05}, {1, 0x01}, {4, 10}, {5, 200}}, 32, "DS4 USB");
    // The byte after the returned length keeps its fill, which shows that the builder wrote no
    // further.
    EXPECT_EQ(r[32], 0xEE);

    std::memset(r, 0xEE, sizeof r);
    // Sequence number 5 is passed but must not appear anywhere in a USB report; the byte check
    // expects 0 in the unlisted positions.
    ASSERT_EQ(os_sonypad_rumble_report(r, sizeof r, 1, 0, 48, 5, 200, 10), 48u);
    expect_bytes(r, 48, {{0, 0x02}, {1, 0x03}, {3, 10}, {4, 200}}, 48, "DualSense USB");

    std::memset(r, 0xEE, sizeof r);
    // Over Bluetooth a device length of 0 is raised to 78, the size that holds the 74 bytes and
    // their checksum.
    ASSERT_EQ(os_sonypad_rumble_report(r, sizeof r, 0, 1, 0, 0, 200, 10), 78u);
    expect_bytes(r, 78, {{0, 0x11}, {1, 0xC0}, {3, 0x01}, {6, 10}, {7, 200}}, 74, "DS4 BT");
    expect_crc(r, "DS4 BT");
    EXPECT_EQ(r[78], 0xEE);

    // Strong 255, weak 0 with sequence number 3; a longer device length is kept.
    std::memset(r, 0xEE, sizeof r);
    // The sequence number goes into the high nibble of byte 1: 3 becomes 0x30.
    ASSERT_EQ(os_sonypad_rumble_report(r, sizeof r, 1, 1, 547, 3, 255, 0), 547u);
    expect_bytes(r, 547, {{0, 0x31}, {1, 0x30}, {2, 0x10}, {3, 0x03}, {5, 0}, {6, 255}}, 74,
                 "DualSense BT");
    expect_crc(r, "DualSense BT");
    // In a longer report the checksum stays at 74 to 77 instead of moving to the end, and the rest
    // up to the device length is zeroed.
    for (size_t i = 78; i < 547; ++i) ASSERT_EQ(r[i], 0) << i;
}

// A return of 0 is the refusal. The last two calls sit on either side of the Bluetooth boundary: a
// capacity of 77 fails and 78 fits exactly.
TEST(SonyRumble, ReportsThatDoNotFitAreRefused) {
    uint8_t r[100];
    EXPECT_EQ(os_sonypad_rumble_report(r, sizeof r, 0, 0, 7, 0, 1, 1), 0u);   // USB needs > 7
    EXPECT_EQ(os_sonypad_rumble_report(r, sizeof r, 0, 0, 101, 0, 1, 1), 0u); // beyond capacity
    EXPECT_EQ(os_sonypad_rumble_report(r, 77, 1, 1, 0, 0, 1, 1), 0u);         // BT raised to 78
    EXPECT_EQ(os_sonypad_rumble_report(r, 78, 1, 1, 0, 0, 1, 1), 78u);
}

// For the known products the transport follows the path: those with "vid_" in either letter case
// are USB, the others Bluetooth, even the bare "x". The last two rows show that vendor and product
// must both match, and that an unknown device gives kind 0.
TEST(SonyIdentify, TableTransportAndName) {
    struct Case {
        const char* path;
        uint16_t vendor, product;
        int kind, bt;
        const char* name;
    } const cases[] = {
        {R"(\\?\hid#vid_054c&pid_0df2&mi_03#7&1)", 0x054C, 0x0DF2, SONY_DUALSENSE, 0,
         "DualSense Edge (USB, 054c:0df2)"},
        {R"(\\?\HID#VID_054C&PID_0CE6#8)", 0x054C, 0x0CE6, SONY_DUALSENSE, 0,
         "DualSense (USB, 054c:0ce6)"},
        {R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&09cc)", 0x054C,
         0x09CC, SONY_DS4, 1, "DualShock 4 (Bluetooth, 054c:09cc)"},
        {"x", 0x054C, 0x05C4, SONY_DS4, 1, "DualShock 4 (Bluetooth, 054c:05c4)"},
        {"x", 0x054C, 0x0BA0, SONY_DS4, 1, "DualShock 4 (Bluetooth, 054c:0ba0)"},
        {"vid_054c", 0x054C, 0x0268, 0, 0, ""},
        {"vid_045e", 0x045E, 0x0CE6, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Starts at a value that is neither transport, so a call that leaves it unset fails the
        // comparison below.
        int bt = -1;
        char name[96] = "";
        EXPECT_EQ(os_sonypad_identify(c.path, c.vendor, c.product, &bt, name, sizeof name), c.kind)
            << c.path;
        // Transport and name are compared only for a recognised controller.
        if (!c.kind) continue;
        EXPECT_EQ(bt, c.bt) << c.path;
        EXPECT_STREQ(name, c.name);
    }
}

} // namespace
