#pragma once

#include <atomic>
#include <memory>

#include "common/types.h"

namespace Frontend {

enum class WindowSystemType : u8 {
    Headless = 0,
    Windows = 1,
};

// What the Vulkan instance and surface code reads of the window.
struct WindowSystemInfo {
    void* display_connection = nullptr; // always null on Windows
    void* render_surface = nullptr;     // the HWND once created
    float render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

// The game window. It lives on a thread of its own that runs its message
// loop; the constructor returns once that thread has created the window or
// failed (IsOpen() then false). The client size and the open flag are written
// by the window thread and read anywhere. Destroying it ends and joins the
// window thread. Built by the GPU library's bridge (gpu/ogpu_window_win32).
class WindowSDL {
public:
    WindowSDL(s32 width, s32 height, const char* title);
    ~WindowSDL();

    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    s32 GetWidth() const {
        return width.load();
    }
    s32 GetHeight() const {
        return height.load();
    }
    bool IsOpen() const {
        return is_open.load();
    }
    const WindowSystemInfo& GetWindowInfo() const {
        return window_info;
    }

    // Written by the window thread only.
    void SetClientSize(s32 new_width, s32 new_height) {
        width.exchange(new_width);
        height.exchange(new_height);
    }
    void MarkClosed() {
        is_open.exchange(false);
    }

    struct Native;

private:
    std::atomic<s32> width;
    std::atomic<s32> height;
    std::atomic<bool> is_open{true};
    WindowSystemInfo window_info;
    std::unique_ptr<Native> native;
};

} // namespace Frontend

// The game window while the GPU library runs (null before), for the code that
// builds the presenter.
extern Frontend::WindowSDL* g_window;
