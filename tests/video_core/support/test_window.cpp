/*
 * Makes, measures and destroys the native window behind WindowSDL. The handle in window_info is
 * the shared state: the constructor sets it only when creation succeeded, the destructor destroys
 * the window it names, and a null one means there is no window.
 */
#include "tests/video_core/support/test_window.h"

#include <windows.h>

namespace Frontend {

namespace {

const wchar_t* RegisterTestClass() {
    // The local static registers the class once per process; registering the same name again would
    // fail.
    static const wchar_t* const name = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"OrvandVulkanTestWindow";
        RegisterClassExW(&window_class);
        return window_class.lpszClassName;
    }();
    return name;
}

} // namespace

WindowSDL::WindowSDL(int width, int height) {
    // Without WS_VISIBLE the window stays hidden.
    HWND hwnd = CreateWindowExW(0, RegisterTestClass(), L"vulkan test", WS_OVERLAPPEDWINDOW, 0, 0,
                                width, height, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
    if (hwnd != nullptr) {
        window_info.render_surface = hwnd;
        window_info.type = WindowSystemType::Windows;
    }
}

WindowSDL::~WindowSDL() {
    if (window_info.render_surface != nullptr) {
        // Win32 lets only the creating thread destroy a window.
        DestroyWindow(static_cast<HWND>(window_info.render_surface));
    }
}

WindowSystemInfo GetWindowSystemInfo(const WindowSDL& window) {
    return window.window_info;
}

WindowClientSize GetWindowClientSize(const WindowSDL& window) {
    RECT rect{};
    if (window.window_info.render_surface == nullptr ||
        !GetClientRect(static_cast<HWND>(window.window_info.render_surface), &rect)) {
        // Headless windows and failed queries both report 0 x 0.
        return {0, 0};
    }
    return {static_cast<u32>(rect.right - rect.left), static_cast<u32>(rect.bottom - rect.top)};
}

} // namespace Frontend
