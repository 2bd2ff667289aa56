#pragma once

#include "video_core/renderer_vulkan/vk_platform.h"

// A stand-in for the game window of the GPU library's host layer, with its
// type name and window-system information: headless, or a real hidden Win32
// window for surfaces.
namespace Frontend {

class WindowSDL {
public:
    // Headless: no native window.
    WindowSDL() = default;
    // A Win32 window of the given client size, made on this thread.
    WindowSDL(int width, int height);
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    WindowSystemInfo window_info{};
};

} // namespace Frontend
