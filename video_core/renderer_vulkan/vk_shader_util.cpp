#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device) {
    // The driver's result alone decides: the words are not validated here.
    const vk::ShaderModuleCreateInfo create_info{{}, code.size_bytes(), code.data()};
    auto [result, module] = device.createShaderModule(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}",
               ResultName(result));
    return module;
}

} // namespace Vulkan
