#pragma once

#include <memory>

#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Vulkan {
struct PresenterHooks;
}

namespace Ogpu {

// The Vulkan presenter for the Gnm driver's registration, with the bridge's
// widescreen factor and the rasterizer from the hooks below.
std::unique_ptr<Libraries::GnmDriver::Presenter> MakeVulkanPresenter(Frontend::WindowSDL* window,
                                                                     AmdGpu::Liverpool* liverpool);

// What the presenter gets its rasterizer and the texture cache's helpers
// from. The default ends the process: the rasterizer is not built yet.
// Tests install their own; hooks without a rasterizer restore the default.
void SetPresenterHooks(const Vulkan::PresenterHooks& hooks);

} // namespace Ogpu
