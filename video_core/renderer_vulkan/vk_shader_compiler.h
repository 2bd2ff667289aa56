#pragma once

#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

// The pipeline cache's compiler in the product: the recompiler turns the
// guest program into IR and the SPIR-V back end makes the module from it.
class RecompilerShaderCompiler final : public ShaderCompiler {
public:
    [[nodiscard]] std::vector<u32> Compile(std::span<const u32> code, Shader::Pools& pools,
                                           Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                           const Shader::Profile& profile,
                                           Shader::Backend::Bindings& bindings) override;
};

} // namespace Vulkan
