/*
 * Runs one guest program through both compilation stages in a single call and hands back the
 * SPIR-V words.
 */
#include "video_core/renderer_vulkan/vk_shader_compiler.h"

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"

namespace Vulkan {

std::vector<u32> RecompilerShaderCompiler::Compile(std::span<const u32> code,
                                                   Shader::Pools& pools, Shader::Info& info,
                                                   Shader::RuntimeInfo& runtime_info,
                                                   const Shader::Profile& profile,
                                                   Shader::Backend::Bindings& bindings) {
    // The IR must exist before emission, and both stages take the same profile and runtime_info,
    // so the module matches what translation assumed.
    const Shader::IR::Program program =
        Shader::TranslateProgram(code, pools, info, runtime_info, profile);
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
}

} // namespace Vulkan
