// The game window of the Vulkan benchmarks, kept apart from the Vulkan
// headers: both declare the window-system records (with the same layout).

#include "core/frontend/window_sdl.h"

namespace Frontend {

// The GPU library's host layer does not hand its window to the Vulkan side
// yet; the benchmarks do it themselves.
WindowSystemInfo GetWindowSystemInfo(const WindowSDL& window) {
    return window.GetWindowInfo();
}

} // namespace Frontend

Frontend::WindowSDL& BenchWindow() {
    static Frontend::WindowSDL window{64, 64, "Vulkan bench"};
    return window;
}
