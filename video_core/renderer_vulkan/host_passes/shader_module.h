#pragma once

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

// A host pass's embedded shader as a module with a debug name; the caller
// destroys it once its pipelines exist. A module the driver refuses is a
// failed assertion.
[[nodiscard]] vk::ShaderModule CreateShaderModule(vk::Device device, std::span<const u32> code,
                                                  const char* name);

} // namespace Vulkan::HostPasses
