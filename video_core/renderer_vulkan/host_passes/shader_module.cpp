/*
 * Compiles SPIR-V words into a shader module, asserts the handle is not null before naming it, and
 * returns the raw handle for the caller to own.
 */
#include "video_core/renderer_vulkan/host_passes/shader_module.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan::HostPasses {

vk::ShaderModule CreateShaderModule(vk::Device device, std::span<const u32> code,
                                    const char* name) {
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    SetObjectName(device, module, name);
    return module;
}

} // namespace Vulkan::HostPasses
