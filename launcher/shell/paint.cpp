/*
 * Draws the launcher window with GDI and keeps the resources this needs in the shared launcher
 * state. paint covers the sidebar and header, while draw_item sends each owner-drawn control to
 * the navigation, Play or plain button routine. The hover index links set_cursor, nav_subclass and
 * draw_nav: a change invalidates the affected buttons, and the next draw picks their colours.
 * make_fonts has to run before anything is drawn and again when the dpi changes, as fonts are made
 * for one dpi; load_icon supplies the bitmap that the Play page's header blends in.
 */
#include "launcher/shell/paint.h"

#include <algorithm>

#include <commctrl.h>
#include <wincodec.h>

#include "launcher/shell/controls.h"
#include "launcher/shell/main.h"
#include "launcher/shell/view_model.h"

namespace tundra::launcher {
namespace {

constexpr int kNavFirst = 100;
constexpr int kPlayButton = 200;

LauncherState& st() { return launcher_state(); }
// Scales a length given for 96 dpi to the window's dpi: S(12) is 12 at 96 dpi and 18 at 144.
int S(int v) { return MulDiv(v, st().dpi, 96); }

void fill(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void invalidate_nav(int index) {
    // A hover of -1 means no button, so callers may pass the old index unchecked. The background
    // is not erased, since draw_nav fills the whole button, and this avoids flicker.
    if (index >= 0) InvalidateRect(GetDlgItem(st().window, kNavFirst + index), nullptr, FALSE);
}

// Takes over the pen and deletes it, so callers must pass a newly created one and not use it
// afterwards.
void round_button(HDC dc, const RECT& r, COLORREF fill_colour, HPEN pen, int corner) {
    HBRUSH brush = CreateSolidBrush(fill_colour);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
    // The old objects go back first, because GDI objects must not be deleted while selected into a
    // device context.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(brush);
    DeleteObject(pen);
}

void focus_rect(HDC dc, RECT r, int inset) {
    InflateRect(&r, -inset, -inset);
    DrawFocusRect(dc, &r);
}

void draw_play(const DRAWITEMSTRUCT& d) {
    // RoundRect leaves the corners uncovered, so they are first filled with the page colour.
    FillRect(d.hDC, &d.rcItem, st().content_brush);
    const bool disabled = (d.itemState & ODS_DISABLED) != 0;
    const ButtonColours c = play_button_colours(disabled, (d.itemState & ODS_SELECTED) != 0);
    round_button(d.hDC, d.rcItem, c.fill, CreatePen(PS_NULL, 0, 0), S(12));
    draw_text(d.hDC, get_text(kPlayButton), d.rcItem, st().fonts.play, c.text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (d.itemState & ODS_FOCUS) focus_rect(d.hDC, d.rcItem, S(4));
}

void draw_push_button(const DRAWITEMSTRUCT& d) {
    FillRect(d.hDC, &d.rcItem, st().content_brush);
    const ButtonColours c =
        push_button_colours((d.itemState & ODS_DISABLED) != 0, (d.itemState & ODS_SELECTED) != 0);
    // The border follows the dpi, 2 pixels at 192 dpi for example, and never falls below one.
    round_button(d.hDC, d.rcItem, c.fill, CreatePen(PS_SOLID, std::max(1, S(1)), c.border), S(8));
    // A caption longer than 95 characters is cut, as the last place holds the terminator.
    wchar_t text[96] = {};
    GetWindowTextW(d.hwndItem, text, 96);
    draw_text(d.hDC, text, d.rcItem, st().fonts.strong, c.text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (d.itemState & ODS_FOCUS) focus_rect(d.hDC, d.rcItem, S(3));
}

void draw_icon(HDC dc, int x) {
    const LauncherState& g = st();
    const int w = g.game_icon_size.cx, h = g.game_icon_size.cy;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, g.game_icon);
    SetStretchBltMode(dc, HALFTONE);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The width is fixed and the height keeps the image's proportions: a 256 by 128 icon at 96 dpi
    // is drawn 128 by 64. AC_SRC_ALPHA expects colours premultiplied by alpha, the format
    // load_icon converts to.
    AlphaBlend(dc, x, S(28), S(128), S(128) * h / std::max(w, 1), memory, 0, 0, w, h, blend);
    // The bitmap has to leave the memory context here, or load_icon could not delete it later.
    SelectObject(memory, old);
    DeleteDC(memory);
}

} // namespace

HFONT make_font(int points, int weight, const wchar_t* face) {
    // A negative height asks for the character height without internal leading. At 96 dpi, 10
    // points give 13 pixels and at 144 dpi 20. The caller owns the font.
    return CreateFontW(-MulDiv(points, st().dpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

void make_fonts() {
    LauncherState::Fonts& f = st().fonts;
    // On the first call the handles are null and are skipped. Later, controls still hold the
    // deleted fonts until the loop below gives them new ones, so nothing may paint in between.
    for (HFONT font : {f.body, f.strong, f.title, f.small, f.nav, f.play, f.brand}) {
        if (font != nullptr) DeleteObject(font);
    }
    f.body = make_font(10, 400, L"Segoe UI");
    f.strong = make_font(10, 600, L"Segoe UI");
    f.title = make_font(20, 600, L"Segoe UI Semibold");
    f.small = make_font(9, 400, L"Segoe UI");
    f.nav = make_font(11, 400, L"Segoe UI");
    f.play = make_font(16, 600, L"Segoe UI Semibold");
    f.brand = make_font(13, 600, L"Segoe UI Semibold");
    for (const ControlEntry& c : st().controls) {
        const int id = GetDlgCtrlID(c.window);
        HFONT font = f.body;
        if (id == 206) font = f.strong;
        if (id == 208 || id == 209 || id == 306 || id == 407 || id == 501) font = f.small;
        SendMessageW(c.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
}

void draw_text(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, unsigned flags) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    // Lets the fill already drawn show behind the letters instead of a box in the background
    // colour.
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), -1, &rect, flags);
    SelectObject(dc, old);
}

void paint(HDC dc) {
    const LauncherState& g = st();
    RECT client{};
    GetClientRect(g.window, &client);
    const int cw = client.right, ch = client.bottom;
    const RECT sidebar{0, 0, S(210), ch};
    // The two backgrounds together cover the client area and must come before the texts, which are
    // drawn transparently on top.
    FillRect(dc, &sidebar, g.sidebar_brush);
    const RECT content{S(210), 0, cw, ch};
    FillRect(dc, &content, g.content_brush);
    draw_text(dc, L"OrvandTundra", {S(22), S(24), S(210), S(54)}, g.fonts.brand, kWhite, DT_SINGLELINE);
    draw_text(dc, L"Launcher " + W(kLauncherVersion), {S(22), S(54), S(210), S(76)}, g.fonts.small, kSidebarVersion,
              DT_SINGLELINE);
    // Placed from the bottom edge, so the note stays in the corner when the window's height
    // changes.
    draw_text(dc, L"Unofficial PC port. Not affiliated with the game's publisher.",
              {S(16), ch - S(64), S(210) - S(12), ch - S(12)}, g.fonts.small, kSidebarNote, DT_WORDBREAK);
    int x = S(210) + S(32);
    // Only page 0 has the icon, title and subtitle; every other page shows just its name.
    if (g.page != 0) {
        draw_text(dc, kPageNames[static_cast<std::size_t>(g.page)], {x, S(30), cw - S(32), S(76)}, g.fonts.title,
                  kMainText, DT_SINGLELINE);
        return;
    }
    if (g.game_icon != nullptr) {
        draw_icon(dc, x);
        // With an icon the texts move right by its width and a gap: at 96 dpi from 242 to 394.
        x += S(128) + S(24);
    }
    const ViewState view = view_state();
    draw_text(dc, header_title(view), {x, S(26), cw - S(32), S(66)}, g.fonts.title, kMainText,
              DT_SINGLELINE | DT_END_ELLIPSIS);
    draw_text(dc, header_subtitle(view), {x, S(64), cw - S(32), S(86)}, g.fonts.body, kMutedText,
              DT_SINGLELINE | DT_END_ELLIPSIS);
}

void draw_nav(const DRAWITEMSTRUCT* item) {
    const LauncherState& g = st();
    // Indexes kPageNames without a test; the id range is checked by draw_item before it calls
    // here.
    const int i = static_cast<int>(item->CtlID) - kNavFirst;
    RECT r = item->rcItem;
    const NavColours c = nav_colours(i, g.page, g.hover);
    fill(item->hDC, r, c.fill);
    if (c.selected) fill(item->hDC, {r.left, r.top + S(10), r.left + S(4), r.bottom - S(10)}, kAccent);
    draw_text(item->hDC, kPageNames[static_cast<std::size_t>(i)], {r.left + S(22), r.top, r.right, r.bottom},
              c.selected ? g.fonts.strong : g.fonts.nav, c.text, DT_SINGLELINE | DT_VCENTER);
    if (item->itemState & ODS_FOCUS) {
        InflateRect(&r, -S(3), -S(3));
        HBRUSH brush = CreateSolidBrush(kNavFocus);
        FrameRect(item->hDC, &r, brush);
        DeleteObject(brush);
    }
}

void draw_item(const DRAWITEMSTRUCT* item) {
    const int id = static_cast<int>(item->CtlID);
    // The specific ids come before the general button test, which would otherwise draw navigation
    // and Play as plain push buttons.
    if (id >= kNavFirst && id < kNavFirst + kPageCount) return draw_nav(item);
    if (id == kPlayButton) return draw_play(*item);
    if (item->CtlType == ODT_BUTTON) draw_push_button(*item);
}

HBRUSH static_colour(HDC dc, HWND control) {
    const StaticColours c = static_colours(GetDlgCtrlID(control), view_state());
    if (c.white_background) {
        // The text background must match the returned brush, or the letters would stand in boxes
        // of another colour. Both brushes belong to the system or the launcher state, so nothing
        // is created per message.
        SetBkColor(dc, kWhite);
        return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }
    SetBkColor(dc, kContent);
    if (c.text) SetTextColor(dc, *c.text);
    return st().content_brush;
}

bool set_cursor(HWND under) {
    LauncherState& g = st();
    const int id = GetDlgCtrlID(under);
    if (id >= kNavFirst && id < kNavFirst + kPageCount) {
        const int i = id - kNavFirst;
        // WM_SETCURSOR arrives with every mouse move, so the buttons are repainted only when the
        // hovered one changes.
        if (i != g.hover) {
            invalidate_nav(g.hover);
            g.hover = i;
            invalidate_nav(i);
        }
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        // True tells the caller to stop there, since default handling would set the cursor again.
        return true;
    }
    if (g.hover != -1) {
        const int was = g.hover;
        g.hover = -1;
        invalidate_nav(was);
    }
    if (id != kPlayButton) return false;
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    return true;
}

void load_icon(const std::filesystem::path& path) {
    LauncherState& g = st();
    // The old icon goes first, so an empty path or an unreadable image leaves no icon and not the
    // previous one.
    if (g.game_icon != nullptr) {
        DeleteObject(g.game_icon);
        g.game_icon = nullptr;
        g.game_icon_size = {};
    }
    if (path.empty()) return;
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    UINT w = 0, h = 0;
    // The chain stops at the first failure and leaves the later pointers null, which the releases
    // at the end test for. The 4096 limit keeps the buffer size below within a UINT: 4 * 4096 *
    // 4096 is 67,108,864 bytes.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&factory))) &&
              SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
              SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                              0.0, WICBitmapPaletteTypeCustom)) &&
              SUCCEEDED(converter->GetSize(&w, &h)) && w >= 1 && w <= 4096 && h >= 1 && h <= 4096;
    if (ok) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = static_cast<LONG>(w);
        // A negative height makes the bitmap top-down, the row order in which WIC delivers pixels.
        info.bmiHeader.biHeight = -static_cast<LONG>(h);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Rows of 32-bit pixels need no padding, so the stride is just 4 * w, such as 192 bytes
        // for a width of 48.
        if (bitmap != nullptr && SUCCEEDED(converter->CopyPixels(nullptr, 4 * w, 4 * w * h, static_cast<BYTE*>(bits)))) {
            // The state owns the bitmap from here until the next load_icon; if the copy failed it
            // is deleted instead.
            g.game_icon = bitmap;
            g.game_icon_size = {static_cast<LONG>(w), static_cast<LONG>(h)};
        } else if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
    }
    if (converter != nullptr) converter->Release();
    if (frame != nullptr) frame->Release();
    if (decoder != nullptr) decoder->Release();
    if (factory != nullptr) factory->Release();
}

LRESULT CALLBACK nav_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_KEYDOWN:
        if (wparam == VK_DOWN || wparam == VK_UP) {
            const int i = GetDlgCtrlID(window) - kNavFirst;
            // Wraps at both ends. Adding kPageCount before subtracting keeps the value from going
            // negative, as -1 % n is -1 in C++: Up on page 0 gives the last page.
            const int target = wparam == VK_DOWN ? (i + 1) % kPageCount : (i + kPageCount - 1) % kPageCount;
            SetFocus(GetDlgItem(st().window, kNavFirst + target));
            show_page(target);
            // The key is consumed, so the button's own arrow handling does not move the focus a
            // second time.
            return 0;
        }
        break;
    case WM_MOUSEMOVE: {
        // Leave tracking ends once WM_MOUSELEAVE has been sent, so it is requested again on each
        // move.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        break;
    }
    case WM_MOUSELEAVE: {
        const int was = st().hover;
        st().hover = -1;
        invalidate_nav(was);
        break;
    }
    default: break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

} // namespace tundra::launcher
