#include "video_core/texture_cache/tile_manager.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/cpu_tiler.h"

// clang-format off
#include "video_core/texture_cache/shaders/TILING_MICRO_8_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_16_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_32_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_64_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_96_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_128_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_8_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_16_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_32_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_64_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_96_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_128_COMP.h"
// clang-format on

namespace VideoCore {

namespace {

std::span<const u32> TilingShader(u32 bits, bool macro_tiled) {
    switch (bits) {
    case 8:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_8_COMP} : TILING_MICRO_8_COMP;
    case 16:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_16_COMP} : TILING_MICRO_16_COMP;
    case 32:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_32_COMP} : TILING_MICRO_32_COMP;
    case 64:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_64_COMP} : TILING_MICRO_64_COMP;
    case 96:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_96_COMP} : TILING_MICRO_96_COMP;
    case 128:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_128_COMP} : TILING_MICRO_128_COMP;
    default:
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits);
    }
}

} // namespace

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_} {
    const vk::Device device = instance.GetDevice();
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eUniformBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    const vk::DescriptorSetLayoutCreateInfo desc_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [desc_result, layout] = device.createDescriptorSetLayout(desc_info);
    ASSERT_MSG(desc_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(desc_result));
    desc_layout = layout;

    const vk::PipelineLayoutCreateInfo pl_info{{}, desc_layout};
    auto [pl_result, pipeline_layout] = device.createPipelineLayout(pl_info);
    ASSERT_MSG(pl_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               Vulkan::ResultName(pl_result));
    pl_layout = pipeline_layout;
}

TileManager::~TileManager() {
    const vk::Device device = instance.GetDevice();
    for (const auto& [key, pipeline] : tiling_pipelines) {
        device.destroyPipeline(pipeline);
    }
    device.destroyPipelineLayout(pl_layout);
    device.destroyDescriptorSetLayout(desc_layout);
}

vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    const PipelineKey key{static_cast<u32>(info.tile_mode), info.num_bits, info.num_samples,
                          is_tiler};
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end()) {
        return it->second;
    }

    const bool macro_tiled = AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(info.tile_mode));
    const std::span<const u32> code = TilingShader(info.num_bits, macro_tiled);
    const TilingParams params =
        MakeTilingParams(info.tile_mode, info.num_bits, info.num_samples, is_tiler);
    const u32 num_constants = macro_tiled ? MACRO_TILING_CONSTANTS : MICRO_TILING_CONSTANTS;
    std::array<vk::SpecializationMapEntry, MACRO_TILING_CONSTANTS> entries{};
    for (u32 id = 0; id < num_constants; ++id) {
        entries[id] = vk::SpecializationMapEntry{id, id * 4, sizeof(u32)};
    }
    const vk::SpecializationInfo spec_info{num_constants, entries.data(), num_constants * 4,
                                           &params};

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(info.tile_mode),
                                         info.num_bits, is_tiler ? "tiler" : "detiler");
    Vulkan::SetObjectName(device, module, std::string_view{name});
    LOG_INFO(Render_Vulkan, "Creating tiling pipeline {}", name);

    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                          &spec_info},
        pl_layout};
    auto [result, pipeline] = device.createComputePipeline(nullptr, pipeline_info);
    device.destroyShaderModule(module);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, pipeline, std::string_view{name});
    tiling_pipelines.emplace(key, pipeline);
    return pipeline;
}

} // namespace VideoCore
