/*
 * Computes the position and size of each control from the client size, the dpi and whether an icon
 * is shown, and touches no window. rects() passes lengths given at 96 dpi through scale() and
 * stores the results by control id; layout() in main.cpp then moves the windows. All pages are
 * computed on each call, whichever is open. Lower rows build on the anchors above them, while rows
 * tied to ch follow the bottom edge.
 */
#include "launcher/shell/layout.h"

#include <algorithm>

namespace tundra::launcher {

int scale(int v, int dpi) {
    // MulDiv rounds halves away from zero.
    const long long p = static_cast<long long>(v) * dpi;
    // Division cuts toward zero, so half a step is added to the magnitude and the sign put back:
    // 10 at 120 dpi is 12.5 and gives 13, and -10 gives -13.
    return static_cast<int>(p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96));
}

Layout rects(int cw, int ch, int dpi, bool icon) {
    const auto S = [dpi](int v) { return scale(v, dpi); };
    Layout out;
    auto& r = out.controls;
    const auto put = [&r](int id, int x, int y, int w, int h) { r[id] = Rect{x, y, w, h}; };

    const int L = S(210) + S(32);
    // At 96 dpi a client width of 980 leaves 980 - 242 - 32 = 706. Below 574 the width stays at
    // 300, which keeps the subtractions further down from giving negative sizes.
    const int Wc = std::max(cw - L - S(32), S(300));
    const int T = S(96) + S(8);

    for (int i = 0; i < 7; ++i) put(100 + i, 0, S(96) + i * S(48), S(210), S(48));

    // Play page.
    const int shift = icon ? S(128) + S(24) : 0;
    // The text gives up as much width as it moves right, so its right edge stays put: with 706, x
    // goes from 242 to 394 and the width from 706 to 554.
    put(205, L + shift, S(96), Wc - shift, S(52));
    put(200, L, S(180), S(240), S(64));
    put(201, L + S(256), S(180) + S(14), S(150), S(36));
    const int bar = std::min(S(520), Wc);
    put(204, L, S(180) + S(84), bar, S(10));
    put(208, L, S(180) + S(100), std::min(S(400), Wc), S(22));
    put(202, L + bar - S(110), S(180) + S(98), S(110), S(30));
    put(206, L, S(180) + S(150), Wc, S(24));
    put(207, L, S(180) + S(176), Wc, S(64));
    put(203, L, S(180) + S(244), S(180), S(32));
    put(209, L, ch - S(48), Wc, S(36));

    // Game folder page.
    put(307, L, T, Wc, S(22));
    put(300, L, T + S(26), Wc - S(250), S(28));
    put(301, L + Wc - S(240), T + S(25), S(116), S(30));
    put(302, L + Wc - S(116), T + S(25), S(116), S(30));
    // Takes the height that the rows pinned to the bottom leave, but at least 120: for ch = 620
    // that is 620 - 104 - 68 - 140 = 308.
    put(303, L, T + S(68), Wc, std::max(S(120), ch - T - S(68) - S(140)));
    put(304, L, ch - S(126), Wc - S(170), S(44));
    put(305, L + Wc - S(160), ch - S(124), S(160), S(32));
    put(306, L, ch - S(72), Wc, S(48));

    // Settings page: labels S(170) wide, S(4) lower than their fields.
    const int A0 = T + S(4);
    put(408, L, A0 + S(4), S(170), S(24));
    put(400, L + S(170), A0, S(220), S(300)); // the height is the drop-down's
    put(401, L, A0 + S(48), S(400), S(26));
    const int A1 = A0 + S(48) + S(38);
    put(409, L, A1 + S(4), S(170), S(24));
    put(402, L + S(170), A1, S(260), S(32));
    put(403, L + S(170) + S(268), A1 + S(4), S(60), S(24));
    put(404, L, A1 + S(48), Wc, S(26));
    const int A2 = A1 + S(48) + S(42);
    put(412, L, A2, Wc, S(26));
    const int A3 = A2 + S(34);
    put(413, L, A3, Wc, S(26));
    put(415, L + S(24), A3 + S(34), Wc - S(24), S(26));
    // Two steps of S(34), not S(68), since each row rounds by itself: at 120 dpi that is 2 * 43 =
    // 86 against 85.
    const int A4 = A3 + 2 * S(34);
    put(414, L, A4, Wc, S(26));
    const int A5 = A4 + S(34);
    put(416, L, A5, Wc, S(26));
    const int A6 = A5 + S(42);
    put(410, L, A6 + S(4), S(170), S(24));
    put(405, L + S(170), A6, S(260), S(300));
    const int A7 = A6 + S(48);
    put(411, L, A7 + S(4), S(170), S(24));
    put(406, L + S(170), A7, S(260), S(28));
    put(407, L, A7 + S(52), Wc, S(72));

    // Online page.
    const int O0 = T + S(4);
    put(450, L, O0, Wc, S(26));
    put(451, L, O0 + S(32), Wc, S(54));
    put(452, L, O0 + S(32) + S(60), Wc, S(26));
    const int O1 = O0 + S(32) + S(60) + S(38);
    put(453, L, O1 + S(6), S(190), S(24));
    put(454, L + S(190), O1, S(220), S(34));
    put(455, L + S(190) + S(230), O1, S(170), S(34));
    put(456, L + S(190) + S(410), O1, S(90), S(34));
    const int O2 = O1 + S(48);
    put(457, L, O2 + S(4), S(190), S(24));
    put(458, L + S(190), O2, std::max(Wc - S(190), S(220)), S(28));
    put(459, L, O2 + S(42), Wc, S(84));
    const int O3 = O2 + S(42) + S(90);
    put(460, L, O3, Wc, std::max(S(60), ch - O3 - S(16)));

    // Controls page.
    put(500, L, T, Wc, std::max(S(200), ch - T - S(118)));
    put(501, L, ch - S(108), Wc, S(96));
    // The last column takes what the first two and 24 units of slack leave: 706 - 170 - 200 - 24 =
    // 312.
    out.list_columns = {S(170), S(200), std::max(S(160), Wc - S(170) - S(200) - S(24))};

    // Saves page.
    const int V0 = T + S(4);
    put(550, L, V0, Wc, S(66));
    const int V1 = V0 + S(74);
    put(551, L, V1, S(250), S(34));
    put(552, L + S(262), V1, S(250), S(34));
    put(553, L, V1 + S(46), S(250), S(34));
    const int V2 = V1 + S(46) + S(54);
    // Leaves room for the gap of 12 and the button of 250 beside it.
    const int combo = std::min(S(420), Wc - S(262));
    put(554, L, V2, combo, S(300));
    put(555, L + combo + S(12), V2, S(250), S(34));
    put(556, L, V2 + S(46), S(250), S(34));
    const int V3 = V2 + S(46) + S(50);
    put(557, L, V3, Wc, S(70));
    const int V4 = V3 + S(78);
    put(558, L, V4, Wc, std::max(S(60), ch - V4 - S(16)));

    // Troubleshooting page: two columns of buttons in three rows.
    const int D0 = T + S(4);
    const int D1 = D0 + S(46);
    const int D2 = D1 + S(46);
    const int right = L + S(262);
    put(600, L, D0, S(250), S(34));
    put(601, right, D0, S(200), S(34));
    put(602, L, D1, S(250), S(34));
    put(604, right, D1, S(200), S(34));
    put(603, L, D2, S(250), S(34));
    put(605, right, D2, S(200), S(34));
    put(607, L, D2 + S(56), Wc, std::max(S(120), ch - D2 - S(56) - S(24)));
    return out;
}

} // namespace tundra::launcher
