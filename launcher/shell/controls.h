#pragma once

#include <array>
#include <string>
#include <vector>

#include <windows.h>

// The launcher window's control set: every child control with its id, page,
// class, style and first text, and the fixed contents of its lists. Data only;
// the window creates the controls from it once.
namespace tundra::launcher {

inline constexpr int kPageCount = 7;
// Page names, also the page titles: 0 Play ... 6 Troubleshooting.
extern const std::array<const wchar_t*, kPageCount> kPageNames;

struct ControlSpec {
    int id;
    int page; // -1: navigation, always shown
    const wchar_t* class_name;
    DWORD style; // without WS_CHILD, which every control gets
    DWORD ex_style;
    const wchar_t* text;
};

// Navigation first (ids 100-106), then the pages' controls in creation order.
const std::vector<ControlSpec>& control_specs();

// The Controls page's list: three column titles and fifteen rows of three texts.
extern const std::array<const wchar_t*, 3> kButtonColumns;
struct ButtonRow {
    const wchar_t* game;
    const wchar_t* controller;
    const wchar_t* keyboard;
};
extern const std::array<ButtonRow, 15> kButtonRows;

// The confirm-button choices, index 0 cross and 1 circle.
extern const std::array<const wchar_t*, 2> kConfirmItems;

// One item of the window-size list per window_sizes() entry: "1280 × 720".
std::vector<std::wstring> window_size_items();

} // namespace tundra::launcher
