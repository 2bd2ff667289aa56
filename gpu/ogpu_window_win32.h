#pragma once

#include <span>

#include "common/types.h"

// Start flags of the game window, set by ogpu_init before the window is built.
extern bool ogpu_window_start_fullscreen;
extern bool ogpu_window_match_refresh;

namespace Frontend {

// One display mode as the refresh matching compares them.
struct DisplayMode {
    u32 width;
    u32 height;
    u32 bits_per_pixel;
    u32 frequency;
};

// True for rates of the 60/120/240 Hz families (59, 60, 119, 120, 239, 240).
bool IsSixtyFamilyRate(u32 frequency);

// The mode refresh matching switches to: among `modes` (in enumeration order)
// those with the current mode's size and depth, ranked 59 < 60 < 239 < 240 <
// 119 < 120, the first of the highest rank; -1 when none qualifies.
int ChooseRefreshMode(const DisplayMode& current, std::span<const DisplayMode> modes);

} // namespace Frontend
