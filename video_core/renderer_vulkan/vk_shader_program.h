#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/runtime_info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {

// What a program lookup is given: the stage's 16 live user-data words, its
// code and the hash of its header.
struct ShaderParams {
    std::span<const u32> user_data;
    std::span<const u32> code;
    u64 hash;
};

} // namespace Shader

namespace Vulkan {

// One guest program: the Info of its first compilation and a module per
// permutation (the position in `modules` is the permutation index). Owned
// by the pipeline cache's program map for the run; modules are never destroyed.
struct Program {
    struct Module {
        vk::ShaderModule module;
        Shader::StageSpecialization spec;
    };

    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;

    explicit Program(Shader::Info info_) : info{std::move(info_)} {}
};

// Names permutation `perm` of a program in pipeline keys and the on-disk cache.
[[nodiscard]] constexpr u64 ProgramKey(u64 hash, u64 perm) {
    return hash ^ ((hash << 12) + (hash >> 4) + 0x9e3779b9ull + perm);
}

// The Info the cache starts a program with: the stage, the hash, the live
// user data and code base, a 16-dword flat buffer, no tessellation constants.
[[nodiscard]] Shader::Info MakeProgramInfo(Shader::HwStage stage, Shader::SwStage sw,
                                           const Shader::ShaderParams& params);

// "{stage}_{hash:#018x}_{perm}", or without the permutation when none is given.
[[nodiscard]] std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                        std::optional<u64> perm = std::nullopt);

// Writes `words` to the shader user folder's "dumps/{name}.{ext}" when `enabled`.
void DumpShader(bool enabled, std::span<const u32> words, u64 hash, Shader::HwStage stage,
                u64 perm, std::string_view ext);

// The words of "patch/{name}.{ext}" in the shader user folder, which is made
// when missing; nothing without the file.
[[nodiscard]] std::optional<std::vector<u32>> GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                             u64 perm, std::string_view ext);

} // namespace Vulkan
