#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

#include <array>
#include <cstdint>

#include "video_core/renderer_vulkan/host_passes/host_label.h"
#include "video_core/renderer_vulkan/host_passes/shader_module.h"
#include "video_core/renderer_vulkan/host_shaders/fs_tri_vert.h"
#include "video_core/renderer_vulkan/host_shaders/post_process_frag.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

void PostProcessingPass::Create(vk::Device device, vk::Format format) {
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment, nullptr};
    descriptor_set_layout = Check<"create pp descriptor set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding}));

    const vk::ShaderModule vertex = CreateShaderModule(device, FS_TRI_VERT, "fs_tri.vert");
    const vk::ShaderModule fragment = CreateShaderModule(device, POST_PROCESS_FRAG, "post_process.frag");

    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0,
                                           sizeof(Settings)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    pipeline_layout = Check<"create pp pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));

    const vk::PipelineRenderingCreateInfo rendering_info{0, format};
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 VK_FALSE,
                                                                 VK_FALSE,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eBack,
                                                                 vk::FrontFace::eClockwise,
                                                                 VK_FALSE,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA,
    };
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend_attachment, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic_state{{}, dynamic_states};

    const vk::GraphicsPipelineCreateInfo pipeline_info{
        {},
        stages,
        &vertex_input,
        &input_assembly,
        nullptr,
        &viewport_state,
        &rasterization,
        &multisample,
        nullptr,
        &color_blend,
        &dynamic_state,
        *pipeline_layout,
        nullptr,
        0,
        nullptr,
        0,
        &rendering_info,
    };
    pipeline = Check<"create post process pipeline">(
        device.createGraphicsPipelineUnique(nullptr, pipeline_info));

    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);

    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eRepeat,
                                             0.0f,
                                             VK_FALSE,
                                             0.0f,
                                             VK_FALSE,
                                             vk::CompareOp::eNever,
                                             0.0f,
                                             0.0f,
                                             vk::BorderColor::eFloatTransparentBlack,
                                             VK_FALSE};
    sampler = Check<"create pp sampler">(device.createSamplerUnique(sampler_info));
}

void PostProcessingPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input, Frame& frame,
                                Settings settings) {
    const ScopedHostLabel label{cmdbuf, "Host/Post processing"};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline);

    const vk::Extent2D extent{frame.width, frame.height};
    cmdbuf.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(frame.width),
                                       static_cast<float>(frame.height), 0.0f, 1.0f});
    cmdbuf.setScissor(0, vk::Rect2D{{0, 0}, extent});

    const vk::DescriptorImageInfo image_info{*sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{
        {}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &image_info};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0,
                         sizeof(Settings), &settings);

    const vk::RenderingAttachmentInfo attachment{
        frame.image_view,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ResolveModeFlagBits::eNone,
        nullptr,
        vk::ImageLayout::eUndefined,
        vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}},
    };
    cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, attachment});
    cmdbuf.draw(3, 1, 0, 0);
    cmdbuf.endRendering();

    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::PipelineStageFlagBits2::eFragmentShader,
        vk::AccessFlagBits2::eShaderRead,
        vk::ImageLayout::eColorAttachmentOptimal,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        frame.image,
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

} // namespace Vulkan::HostPasses
