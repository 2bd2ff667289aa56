/*
 * Creates Vulkan objects one at a time for full-screen and compute passes, names them and hands
 * them to the caller as unique handles. The pieces build on each other: shader modules and a
 * push-descriptor set layout come first, then a pipeline layout over that set layout, then a
 * pipeline that takes the module and layout as plain handles. The functions share no state, keep
 * none of the handles passed in and give the driver no pipeline cache.
 */
#include "video_core/renderer_vulkan/vk_host_pipeline.h"

#include <array>

#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

vk::UniqueShaderModule CreateHostShaderModule(vk::Device device, std::span<const u32> code,
                                              std::string_view name) {
    // The raw module goes straight into a unique handle, so the caller's handle destroys it
    // through this device. The device must therefore outlive the returned module.
    vk::UniqueShaderModule module{CompileSPV(code, device), device};
    SetObjectName(device, *module, name);
    return module;
}

vk::UniqueDescriptorSetLayout CreatePushDescriptorSetLayout(
    vk::Device device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
    std::string_view name) {
    // With the push-descriptor flag no descriptor set can be allocated from this layout; a pass
    // writes its descriptors into the command buffer instead. The descriptors in `bindings` have
    // to stay within the device's maxPushDescriptors limit.
    vk::UniqueDescriptorSetLayout layout = Check<"create host descriptor set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    SetObjectName(device, *layout, name);
    return layout;
}

vk::UniquePipelineLayout CreateHostPipelineLayout(
    vk::Device device, vk::DescriptorSetLayout set_layout,
    std::span<const vk::PushConstantRange> push_ranges, std::string_view name) {
    // The one layout becomes set 0 for the shaders. The record only points at `set_layout` and
    // `push_ranges`, so both have to stay alive until the create call returns; an empty span gives
    // a layout without push constants.
    const vk::PipelineLayoutCreateInfo info{{}, set_layout, push_ranges};
    vk::UniquePipelineLayout layout =
        Check<"create host pipeline layout">(device.createPipelineLayoutUnique(info));
    SetObjectName(device, *layout, name);
    return layout;
}

vk::UniquePipeline CreateHostComputePipeline(vk::Device device, vk::ShaderModule module,
                                             vk::PipelineLayout layout, std::string_view name) {
    // The entry point name is fixed, so a shader passed here has to export "main". The full-screen
    // stages below follow the same rule.
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main"};
    const vk::ComputePipelineCreateInfo info{{}, stage, layout};
    vk::UniquePipeline pipeline =
        Check<"create host compute pipeline">(device.createComputePipelineUnique(nullptr, info));
    SetObjectName(device, *pipeline, name);
    return pipeline;
}

vk::UniquePipeline CreateFullscreenPipeline(vk::Device device, const FullscreenPipelineInfo& info,
                                            std::string_view name) {
    // The depth format alone chooses the kind of pipeline. When it is set, `color_format` is
    // ignored even if it is given too.
    const bool depth_target = info.depth_format != vk::Format::eUndefined;
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, info.vertex,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, info.fragment,
                                          "main"},
    };
    // No vertex buffers or attributes: the vertex shader has to derive the three positions from
    // the vertex index.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // Both counts stay zero because the viewport and scissor states with counts are dynamic, which
    // Vulkan requires. A command buffer must set both before it draws with this pipeline.
    const vk::PipelineViewportStateCreateInfo viewport{};
    // The one triangle covers the target whichever way it winds.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 VK_FALSE,
                                                                 VK_FALSE,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eNone,
                                                                 vk::FrontFace::eCounterClockwise,
                                                                 VK_FALSE,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    // The sample count has to agree with that of the target drawn to. Sample shading is off, so
    // this state does not ask for one fragment invocation per sample.
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, info.samples, VK_FALSE};
    // Vulkan writes no depth while the depth test is disabled, so a depth target turns on test and
    // write together, and eAlways keeps the old contents from rejecting a fragment.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, depth_target, depth_target, vk::CompareOp::eAlways, VK_FALSE, VK_FALSE};
    // Blending is off, so the factors and operations have no effect. The write mask applies even
    // then and has to name all four channels for the shader's output to arrive whole.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    // A depth pass has zero colour attachments, so the driver reads neither the blend attachment
    // nor a colour format. A colour pass has exactly one.
    const u32 color_count = depth_target ? 0u : 1u;
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, color_count, &blend_attachment,
        std::array{0.0f, 0.0f, 0.0f, 0.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Under dynamic rendering these formats take the place of a render pass and have to match the
    // attachments that rendering begins with. Stencil is left undefined, also for a depth pass.
    const vk::PipelineRenderingCreateInfo rendering{0, color_count,
                                                    depth_target ? nullptr : &info.color_format,
                                                    info.depth_format, vk::Format::eUndefined};
    // The render pass is null and `rendering` hangs on the pNext chain instead. Everything pointed
    // to here is a local of this function or part of `info`, which is enough because the create
    // call is done with it on return.
    const vk::GraphicsPipelineCreateInfo pipeline_info{{},
                                                       stages,
                                                       &vertex_input,
                                                       &input_assembly,
                                                       nullptr,
                                                       &viewport,
                                                       &rasterization,
                                                       &multisample,
                                                       &depth_stencil,
                                                       &color_blend,
                                                       &dynamic,
                                                       info.layout,
                                                       {},
                                                       0,
                                                       {},
                                                       0,
                                                       &rendering};
    vk::UniquePipeline pipeline = Check<"create host graphics pipeline">(
        device.createGraphicsPipelineUnique(nullptr, pipeline_info));
    SetObjectName(device, *pipeline, name);
    return pipeline;
}

vk::UniqueSampler CreateLinearClampSampler(vk::Device device, std::string_view name) {
    // The minimum and maximum level of detail are both 0, so whatever level a shader computes is
    // clamped to 0. With anisotropy and comparison disabled and edge clamping on each axis, the
    // anisotropy limit, compare operation and border colour go unused.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             0.0f,
                                             VK_FALSE,
                                             1.0f,
                                             VK_FALSE,
                                             vk::CompareOp::eNever,
                                             0.0f,
                                             0.0f,
                                             vk::BorderColor::eFloatTransparentBlack,
                                             VK_FALSE};
    vk::UniqueSampler sampler =
        Check<"create host sampler">(device.createSamplerUnique(sampler_info));
    SetObjectName(device, *sampler, name);
    return sampler;
}

} // namespace Vulkan
