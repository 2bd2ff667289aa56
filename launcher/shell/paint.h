#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

// The launcher's own look: fonts, the painted sidebar and header, the
// owner-drawn buttons, static text colours, navigation hover and keys, and
// the game's icon. UI thread only.
namespace tundra::launcher {

// A font of `points` at the window's dpi.
HFONT make_font(int points, int weight, const wchar_t* face);
// Replaces the seven fonts and sets them on every control.
void make_fonts();
void draw_text(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, unsigned flags);
// The client area but the child controls.
void paint(HDC dc);
void draw_nav(const DRAWITEMSTRUCT* item);
// WM_DRAWITEM of any item.
void draw_item(const DRAWITEMSTRUCT* item);
// WM_CTLCOLORSTATIC: the brush to return.
HBRUSH static_colour(HDC dc, HWND control);
// WM_SETCURSOR over a child control: true when handled.
bool set_cursor(HWND under);
// Replaces the game's icon with the image of `path`, or removes it (empty path).
void load_icon(const std::filesystem::path& path);
LRESULT CALLBACK nav_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR subclass_id,
                              DWORD_PTR reference_data);

} // namespace tundra::launcher
