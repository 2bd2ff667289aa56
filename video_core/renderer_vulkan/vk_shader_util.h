#pragma once

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// Creates a shader module from SPIR-V words; the caller owns and destroys it.
// A module the driver rejects ends the process.
[[nodiscard]] vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
