#pragma once

#include <span>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// The set-up of the host's own passes (upscaling, post-processing, the
// multisample blits): embedded shaders, push-descriptor layouts, one compute
// or full-screen-triangle pipeline each, and their one sampler. Every object
// gets a debug name; a failed creation ends the process. Names are viewed as
// by SetObjectName: they end right before a NUL.

// An embedded shader as a module; it may go once its pipelines exist.
[[nodiscard]] vk::UniqueShaderModule CreateHostShaderModule(vk::Device device,
                                                            std::span<const u32> code,
                                                            std::string_view name);

// A set layout bound by descriptor pushes only.
[[nodiscard]] vk::UniqueDescriptorSetLayout CreatePushDescriptorSetLayout(
    vk::Device device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
    std::string_view name);

// One set, and the push-constant ranges (none or one in the host passes).
[[nodiscard]] vk::UniquePipelineLayout CreateHostPipelineLayout(
    vk::Device device, vk::DescriptorSetLayout set_layout,
    std::span<const vk::PushConstantRange> push_ranges, std::string_view name);

[[nodiscard]] vk::UniquePipeline CreateHostComputePipeline(vk::Device device,
                                                           vk::ShaderModule module,
                                                           vk::PipelineLayout layout,
                                                           std::string_view name);

// A pipeline that draws one triangle over the whole target, with viewport
// and scissor set at draw time (with their counts). It writes either one
// colour attachment or, when `depth_format` is given, only depth, every
// fragment passing.
struct FullscreenPipelineInfo {
    vk::ShaderModule vertex;
    vk::ShaderModule fragment;
    vk::PipelineLayout layout;
    vk::Format color_format = vk::Format::eUndefined;
    vk::Format depth_format = vk::Format::eUndefined;
    vk::SampleCountFlagBits samples = vk::SampleCountFlagBits::e1;
};
[[nodiscard]] vk::UniquePipeline CreateFullscreenPipeline(vk::Device device,
                                                          const FullscreenPipelineInfo& info,
                                                          std::string_view name);

// Bilinear, clamped to the edge, reading mip 0 only: the passes read one
// level of a 2D picture.
[[nodiscard]] vk::UniqueSampler CreateLinearClampSampler(vk::Device device, std::string_view name);

} // namespace Vulkan
