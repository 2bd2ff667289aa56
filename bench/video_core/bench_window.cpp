// The game window of the Vulkan benchmarks, kept apart from the Vulkan
// headers: both declare the window-system records (with the same layout).

#include "core/frontend/window_sdl.h"

Frontend::WindowSDL& BenchWindow() {
    static Frontend::WindowSDL window{64, 64, "Vulkan bench"};
    return window;
}
