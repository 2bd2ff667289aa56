/*
 * Checks the rectangles that rects() gives each control id for a client size, a dpi and a flag
 * that moves one control. The first test pins exact numbers at the reference size; the others
 * change the height, the width, the flag or the dpi and compare with minimums, shifted numbers or
 * a second rects() call. The tests share only the two size constants, so they can run in any
 * order.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "launcher/shell/layout.h"

namespace tundra::launcher {
namespace {

// The reference client area: the default window at 96 dpi.
constexpr int kWidth = 964;
constexpr int kHeight = 621;

TEST(Layout, ReferenceClientArea) {
    const Layout l = rects(kWidth, kHeight, 96, false);
    const struct {
        int id;
        Rect r;
    } expected[] = {
        {100, {0, 96, 210, 48}},     {106, {0, 384, 210, 48}},    {205, {242, 96, 690, 52}},
        {200, {242, 180, 240, 64}},  {202, {652, 278, 110, 30}},  {209, {242, 573, 690, 36}},
        {300, {242, 130, 440, 28}},  {302, {816, 129, 116, 30}},  {303, {242, 172, 690, 309}},
        {304, {242, 495, 520, 44}},  {400, {412, 108, 220, 300}}, {415, {266, 352, 666, 26}},
        {406, {412, 510, 260, 28}},  {456, {842, 238, 90, 34}},   {458, {432, 286, 500, 28}},
        {460, {242, 418, 690, 187}}, {500, {242, 104, 690, 399}}, {555, {674, 282, 250, 34}},
        {558, {242, 456, 690, 149}},  {605, {504, 200, 200, 34}},  {607, {242, 256, 690, 341}},
    };
    for (const auto& e : expected) {
        // A missing id ends the test here, before at() would throw for it.
        ASSERT_TRUE(l.controls.count(e.id)) << e.id;
        const Rect& r = l.controls.at(e.id);
        EXPECT_EQ(r, e.r) << "control " << e.id << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_EQ(l.list_columns[0], 170);
    EXPECT_EQ(l.list_columns[1], 200);
    EXPECT_EQ(l.list_columns[2], 296);
    // Every control of every page, the navigation included.
    EXPECT_EQ(l.controls.size(), 7u + 64u);
}

TEST(Layout, At144DpiEveryPlaceScalesByHalfAgain) {
    EXPECT_EQ(scale(210, 144), 315);
    EXPECT_EQ(scale(5, 144), 8); // 7.5 rounds up, as MulDiv does
    const Layout base = rects(kWidth, kHeight, 96, false);
    // The client grows with the dpi, to 1446 by 931, so that both layouts have the same room in
    // unscaled units.
    const Layout big = rects(kWidth * 3 / 2, kHeight * 3 / 2, 144, false);
    ASSERT_EQ(base.controls.size(), big.controls.size());
    for (const auto& [id, r] : base.controls) {
        const Rect& b = big.controls.at(id);
        // Each value is a sum of a few rounded terms.
        EXPECT_LE(std::abs(b.x - r.x * 3 / 2), 3) << id;
        EXPECT_LE(std::abs(b.y - r.y * 3 / 2), 3) << id;
        EXPECT_LE(std::abs(b.width - r.width * 3 / 2), 3) << id;
        EXPECT_LE(std::abs(b.height - r.height * 3 / 2), 3) << id;
    }
    EXPECT_EQ(big.controls.at(100), (Rect{0, 144, 315, 72}));
}

TEST(Layout, ShortClientKeepsMinimumHeights) {
    const Layout l = rects(kWidth, 300, 96, false);
    // The client is 321 shorter than the reference, so 309 would become -12; the height stops at
    // 120 instead.
    EXPECT_EQ(l.controls.at(303).height, 120);
    EXPECT_EQ(l.controls.at(460).height, 60);
    EXPECT_EQ(l.controls.at(500).height, 200);
    EXPECT_EQ(l.controls.at(558).height, 60);
    EXPECT_EQ(l.controls.at(607).height, 120);
    // Bottom-anchored controls follow the client's bottom and may overlap.
    EXPECT_EQ(l.controls.at(209).y, 252);
    EXPECT_EQ(l.controls.at(304).y, 174);
    EXPECT_EQ(l.controls.at(501).y, 192);
}

TEST(Layout, NarrowClientStopsAtThreeHundred) {
    const Layout l = rects(400, kHeight, 96, false);
    EXPECT_EQ(l.controls.at(205).width, 300);
    EXPECT_EQ(l.controls.at(204).width, 300);
    EXPECT_EQ(l.controls.at(202).x, 242 + 300 - 110);
    // 500 less the 390 that the content column lost would be 110, so 220 is a minimum.
    EXPECT_EQ(l.controls.at(458).width, 220);
    EXPECT_EQ(l.controls.at(554).width, 38);
    EXPECT_EQ(l.list_columns[2], 160);
}

TEST(Layout, GameIconMovesTheStatusLine) {
    const Layout l = rects(kWidth, kHeight, 96, true);
    // The left edge moves right by 152 and the width shrinks by 152, so the right edge stays at
    // 932.
    EXPECT_EQ(l.controls.at(205), (Rect{394, 96, 538, 52}));
    EXPECT_EQ(l.controls.at(200), rects(kWidth, kHeight, 96, false).controls.at(200));
    EXPECT_EQ(rects(kWidth, kHeight, 192, true).controls.at(205).x, scale(242, 192) + 304);
}

} // namespace
} // namespace tundra::launcher
