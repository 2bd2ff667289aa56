#pragma once

#include <array>
#include <map>

// Where every control of the launcher window goes for a client size and dpi.
// Pure arithmetic, so that it can be checked without a window.
namespace tundra::launcher {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Layout {
    std::map<int, Rect> controls;       // by control id; every control of every page
    std::array<int, 3> list_columns{};  // column widths of the Controls page's list
};

// Units of 1/96 inch to pixels at dpi, rounded to nearest as MulDiv rounds.
int scale(int v, int dpi);

// The layout for a client area of cw x ch pixels at dpi; `icon` when the Play
// page shows the game's icon beside its status line.
Layout rects(int cw, int ch, int dpi, bool icon);

} // namespace tundra::launcher
