#pragma once

#include <memory>

#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Vulkan {
struct PresenterHooks;
}

namespace Libraries::VideoOut {
class DisplayBufferCache;
}

namespace Ogpu {

// The Vulkan presenter for the Gnm driver's registration, with the bridge's
// widescreen factor and the rasterizer from the hooks below.
std::unique_ptr<Libraries::GnmDriver::Presenter> MakeVulkanPresenter(Frontend::WindowSDL* window,
                                                                     AmdGpu::Liverpool* liverpool);

// What the presenter gets its rasterizer and the texture cache's helpers
// from: by default the rasterizer. Tests install their own; hooks without a
// back end restore the default.
void SetPresenterHooks(const Vulkan::PresenterHooks& hooks);

// The default back end's display buffers, for VideoOut; null while there is
// none.
Libraries::VideoOut::DisplayBufferCache* DisplayBuffers();

} // namespace Ogpu
