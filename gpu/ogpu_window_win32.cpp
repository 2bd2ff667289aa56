/*
 * Runs the game window on a thread of its own and connects it to the WindowSDL object. The
 * constructor starts the thread and waits until it reports a handle or an error; the thread then
 * pumps messages until the destructor asks it to destroy the window. The window procedure passes
 * on size and close events and toggles borderless fullscreen, which can also switch the display's
 * refresh rate. Fullscreen and refresh state are plain globals because only the window thread
 * touches them, while the main window handle is atomic for the focus query.
 */
#include "gpu/ogpu_window_win32.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "common/log.h"
#include "core/frontend/window_sdl.h"
#include "gpu/ogpu.h"

// Read once by the window thread right after it creates the window, so it must be set before the
// WindowSDL is constructed.
bool ogpu_window_start_fullscreen = false;
bool ogpu_window_match_refresh = false;

namespace Frontend {

// Shared by the constructing thread and the window thread. `hwnd` and `creation_error` are written
// under the mutex before `ready` turns true and not changed later, so they can be read without the
// lock after the wait.
struct WindowSDL::Native {
    HWND hwnd = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    DWORD creation_error = 0; // the window thread's last error when creation failed
    WindowSDL* owner = nullptr;
};

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

namespace {

constexpr wchar_t kClassName[] = L"OrvandTundraGameWindow";
// Posted by the destructor: the window must be destroyed on its own thread.
constexpr UINT kDestroyMessage = WM_APP + 0x4F;
constexpr DWORD kModeFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;

std::atomic<HWND> g_main_hwnd{nullptr};
bool g_is_fullscreen = false;
WINDOWPLACEMENT g_windowed_placement = [] {
    WINDOWPLACEMENT placement{};
    // The Win32 placement calls require `length` to be set beforehand.
    placement.length = sizeof(WINDOWPLACEMENT);
    return placement;
}();
bool g_refresh_changed = false;
// Remembers which display was switched, so the restore reaches that one even if the window has
// since moved to another monitor.
wchar_t g_changed_device[32] = {};

// Device name and current mode of a monitor; false when either query fails.
bool CurrentMode(HMONITOR monitor, MONITORINFOEXW* info, DEVMODEW* mode) {
    // The size of the larger EX record tells GetMonitorInfoW to fill in the device name too, which
    // the mode query below needs.
    info->cbSize = sizeof(MONITORINFOEXW);
    if (!GetMonitorInfoW(monitor, info)) {
        return false;
    }
    *mode = DEVMODEW{};
    mode->dmSize = sizeof(DEVMODEW);
    return EnumDisplaySettingsExW(info->szDevice, ENUM_CURRENT_SETTINGS, mode, 0) != 0;
}

DisplayMode ToDisplayMode(const DEVMODEW& mode) {
    return {mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, mode.dmDisplayFrequency};
}

void LogDisplay(HWND hwnd) {
    MONITORINFOEXW info;
    DEVMODEW mode;
    if (!CurrentMode(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info, &mode)) {
        return;
    }
    LOG_INFO(Frontend, "display: {}x{} at {} Hz{}", mode.dmPelsWidth, mode.dmPelsHeight,
             mode.dmDisplayFrequency,
             IsSixtyFamilyRate(mode.dmDisplayFrequency)
                 ? ""
                 : " (not a multiple of 60: 30/60 fps frames are shown for uneven times "
                   "without variable refresh)");
}

void MatchRefresh(HMONITOR monitor) {
    MONITORINFOEXW info;
    DEVMODEW current;
    if (!CurrentMode(monitor, &info, &current)) {
        return;
    }
    if (IsSixtyFamilyRate(current.dmDisplayFrequency)) {
        LOG_INFO(Frontend, "refresh matching: the display already runs at {} Hz; unchanged",
                 current.dmDisplayFrequency);
        return;
    }
    std::vector<DEVMODEW> modes;
    // Mode indices run from 0 without gaps; the first failing call marks the end of the list.
    for (DWORD i = 0;; ++i) {
        DEVMODEW mode{};
        mode.dmSize = sizeof(DEVMODEW);
        if (!EnumDisplaySettingsExW(info.szDevice, i, &mode, 0)) {
            break;
        }
        modes.push_back(mode);
    }
    std::vector<DisplayMode> list;
    list.reserve(modes.size());
    // Keeps the order of `modes`, so the index ChooseRefreshMode returns also picks the matching
    // DEVMODEW.
    for (const DEVMODEW& mode : modes) {
        list.push_back(ToDisplayMode(mode));
    }
    const int chosen = ChooseRefreshMode(ToDisplayMode(current), list);
    if (chosen < 0) {
        LOG_WARNING(Frontend,
                    "refresh matching: {}x{} offers no 60/120/240 Hz mode; staying at {} Hz",
                    current.dmPelsWidth, current.dmPelsHeight, current.dmDisplayFrequency);
        return;
    }
    DEVMODEW& mode = modes[static_cast<size_t>(chosen)];
    mode.dmFields = kModeFields;
    // CDS_FULLSCREEN makes the change temporary: it is not stored in the registry, which
    // RestoreRefresh relies on.
    const LONG result = ChangeDisplaySettingsExW(info.szDevice, &mode, nullptr, CDS_FULLSCREEN,
                                                 nullptr);
    if (result == DISP_CHANGE_SUCCESSFUL) {
        lstrcpynW(g_changed_device, info.szDevice, 32);
        g_refresh_changed = true;
        LOG_INFO(Frontend,
                 "refresh matching: display switched from {} Hz to {} Hz while fullscreen",
                 current.dmDisplayFrequency, mode.dmDisplayFrequency);
    } else {
        LOG_WARNING(Frontend, "refresh matching: switching to {} Hz failed ({}); staying at {} Hz",
                    mode.dmDisplayFrequency, result, current.dmDisplayFrequency);
    }
}

void RestoreRefresh() {
    if (!g_refresh_changed) {
        return;
    }
    // A null mode returns the display to its registry settings, which the temporary switch left
    // untouched.
    ChangeDisplaySettingsExW(g_changed_device, nullptr, nullptr, 0, nullptr);
    g_refresh_changed = false;
    LOG_INFO(Frontend, "refresh matching: desktop refresh rate restored");
}

void SetFullscreen(HWND hwnd, bool on) {
    // Besides saving work, this keeps a repeated "on" from overwriting the saved windowed
    // placement with the fullscreen one.
    if (on == g_is_fullscreen) {
        return;
    }
    const char* mode_word;
    if (on) {
        const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
        if (ogpu_window_match_refresh) {
            MatchRefresh(monitor);
        }
        MONITORINFO info{};
        info.cbSize = sizeof(MONITORINFO);
        if (!GetMonitorInfoW(monitor, &info)) {
            return;
        }
        // Must come before the style and position change, or leaving fullscreen would restore the
        // fullscreen rectangle.
        GetWindowPlacement(hwnd, &g_windowed_placement);
        SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        const RECT& r = info.rcMonitor;
        // The rectangle is in desktop coordinates: a second monitor from x 1920 to 4480 gives left
        // 1920 and width 2560. SWP_FRAMECHANGED is needed for the new style to take effect.
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        g_is_fullscreen = true;
        mode_word = "borderless fullscreen";
    } else {
        RestoreRefresh();
        SetWindowLongPtrW(hwnd, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetWindowPlacement(hwnd, &g_windowed_placement);
        // Moves and resizes nothing; it only makes Windows apply the restored frame style.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE |
                         SWP_NOSIZE);
        g_is_fullscreen = false;
        mode_word = "windowed";
    }
    LOG_INFO(Frontend, "window: {}", mode_word);
}

void WindowThread(WindowSDL* window, WindowSDL::Native* native, std::string title, s32 width,
                  s32 height) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WndProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc); // a class that exists already is fine

    RECT rect{0, 0, width, height};
    // CreateWindowExW takes the outer size, so the wanted client area is grown by borders and
    // caption first.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    // Titles are ASCII: each byte becomes one code unit.
    std::wstring wide_title(title.begin(), title.end());
    const HWND hwnd = CreateWindowExW(0, kClassName, wide_title.c_str(),
                                      WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                      CW_USEDEFAULT, rect.right - rect.left,
                                      rect.bottom - rect.top, nullptr, nullptr, module, nullptr);
    // Read at once, since later API calls can overwrite the thread's last error.
    const DWORD error = hwnd ? 0 : GetLastError();
    g_is_fullscreen = false; // a new window starts windowed
    if (hwnd) {
        // Set only after creation, so messages sent during CreateWindowExW find no window object.
        // WndProc therefore checks for null, and the client size is fetched explicitly below.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        LogDisplay(hwnd);
        if (ogpu_window_start_fullscreen) {
            SetFullscreen(hwnd, true);
        }
        RECT client;
        if (GetClientRect(hwnd, &client)) {
            window->SetClientSize(client.right - client.left, client.bottom - client.top);
        }
    }
    {
        // Comes after the fullscreen switch and the first size report, so both are settled when
        // the waiting constructor continues.
        std::scoped_lock lock{native->mutex};
        native->hwnd = hwnd;
        native->creation_error = error;
        g_main_hwnd.store(hwnd);
        native->ready = true;
    }
    native->cv.notify_all();
    if (!hwnd) {
        return;
    }
    MSG msg;
    // The comparison with 0 ends the loop on WM_QUIT, which gives 0, and also on an error, which
    // gives -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

// 59, 119 and 239 count as well, because Windows reports fractional rates such as 59.94 Hz as the
// whole number below.
bool IsSixtyFamilyRate(u32 frequency) {
    switch (frequency) {
    case 59:
    case 60:
    case 119:
    case 120:
    case 239:
    case 240:
        return true;
    default:
        return false;
    }
}

// Considers only modes with the current size and colour depth, and prefers 120, then 119, 240,
// 239, 60 and 59. For rates 60, 240 and 120 the ranks are 2, 4 and 6, so index 2 is returned.
// Other rates rank 0 and cannot win, which leaves -1; among equals the first stays.
int ChooseRefreshMode(const DisplayMode& current, std::span<const DisplayMode> modes) {
    const auto rank = [](u32 frequency) {
        switch (frequency) {
        case 59: return 1;
        case 60: return 2;
        case 239: return 3;
        case 240: return 4;
        case 119: return 5;
        case 120: return 6;
        default: return 0;
        }
    };
    int chosen = -1;
    int chosen_rank = 0;
    for (size_t i = 0; i < modes.size(); ++i) {
        const DisplayMode& m = modes[i];
        if (m.width != current.width || m.height != current.height ||
            m.bits_per_pixel != current.bits_per_pixel) {
            continue;
        }
        const int r = rank(m.frequency);
        if (r > chosen_rank) {
            chosen = static_cast<int>(i);
            chosen_rank = r;
        }
    }
    return chosen;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = reinterpret_cast<WindowSDL*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Bit 30 is set when the key was already down, so holding the key does not toggle repeatedly.
    // It has this meaning only for key messages.
    const bool repeat = (lparam & (1 << 30)) != 0;
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        // Minimising is skipped, so the last reported size stays in place.
        if (window && wparam != SIZE_MINIMIZED) {
            window->SetClientSize(LOWORD(lparam), HIWORD(lparam));
        }
        return 0;
    case WM_CLOSE: {
        // Done before the host callback, which ends the process and would leave no later chance to
        // restore the rate.
        RestoreRefresh();
        if (window) {
            window->MarkClosed();
        }
        const OgpuHost* host = ogpu_host_ptr();
        if (host->window_closed) {
            host->window_closed();
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wparam == VK_F11 && !repeat) {
            SetFullscreen(hwnd, !g_is_fullscreen);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Bit 29 means Alt is held. Repeats are swallowed too, so they do not reach the default
        // handler.
        if (wparam == VK_RETURN && (lparam & (1 << 29))) {
            if (!repeat) {
                SetFullscreen(hwnd, !g_is_fullscreen);
            }
            return 0;
        }
        break;
    case WM_SYSCHAR:
        if (wparam == 13) {
            return 0; // no system beep for Alt+Enter
        }
        break;
    case kDestroyMessage:
        // Sends WM_DESTROY, whose PostQuitMessage ends the message loop and lets the destructor's
        // join return.
        DestroyWindow(hwnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

WindowSDL::WindowSDL(s32 width_, s32 height_, const char* title)
    : width{width_}, height{height_}, native{std::make_unique<Native>()} {
    native->owner = this;
    // The thread receives `this` before the constructor has finished; the size and `native` are
    // already set by the initialiser list. The title is copied, so the caller's string need not
    // outlive the call.
    native->thread = std::thread(WindowThread, this, native.get(), std::string(title), width_,
                                 height_);
    {
        std::unique_lock lock{native->mutex};
        native->cv.wait(lock, [this] { return native->ready; });
    }
    if (native->hwnd) {
        window_info.type = WindowSystemType::Windows;
        window_info.display_connection = nullptr;
        window_info.render_surface = native->hwnd;
        return;
    }
    // The thread ends at once when creation failed.
    native->thread.join();
    LOG_CRITICAL(Frontend, "CreateWindowEx failed: {}", native->creation_error);
    MarkClosed();
}

WindowSDL::~WindowSDL() {
    if (native->hwnd) {
        // Cleared first, so the focus query stops using the handle before the window goes away.
        g_main_hwnd.store(nullptr);
        PostMessageW(native->hwnd, kDestroyMessage, 0, 0);
    }
    if (native->thread.joinable()) {
        // The thread uses `native` and this object, so it must end before either is destroyed.
        // After a failed creation it has already been joined, and joinable() is false.
        native->thread.join();
    }
}

// What the Vulkan side reads of the game window. The Vulkan headers declare
// the window-system records too (same layout), so they stay out of this file.
struct WindowClientSize {
    u32 width;
    u32 height;
};

WindowSystemInfo GetWindowSystemInfo(const WindowSDL& window) {
    return window.GetWindowInfo();
}

// The size the window thread saw last (1 x 1 while minimised under Wine).
WindowClientSize GetWindowClientSize(const WindowSDL& window) {
    const s32 client_width = window.GetWidth();
    const s32 client_height = window.GetHeight();
    // Negative sizes become 0, because a plain cast would turn -1 into 4294967295.
    return {client_width > 0 ? static_cast<u32>(client_width) : 0u,
            client_height > 0 ? static_cast<u32>(client_height) : 0u};
}

} // namespace Frontend

extern "C" int ogpu_window_focused() {
    const HWND hwnd = Frontend::g_main_hwnd.load();
    // The null test matters because GetForegroundWindow can return null too, and two nulls would
    // compare as focused.
    return hwnd && hwnd == GetForegroundWindow() ? 1 : 0;
}
