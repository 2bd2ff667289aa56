/*
 * Draws an input view over the whole of a frame's image with a fragment shader. Create builds the
 * layouts, pipeline and sampler once, and Render then records the full sequence: state, pushed
 * descriptor and constants, one dynamic-rendering pass, and a barrier that readies the image for
 * sampling. Render keeps no state between calls; the settings and the frame come from the caller
 * each time.
 */
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

#include <array>
#include <cstdint>

#include "video_core/renderer_vulkan/host_passes/host_label.h"
#include "video_core/renderer_vulkan/host_shaders/fs_tri_vert.h"
#include "video_core/renderer_vulkan/host_shaders/post_process_frag.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_host_pipeline.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

void PostProcessingPass::Create(vk::Device device, vk::Format format) {
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment, nullptr};
    descriptor_set_layout =
        CreatePushDescriptorSetLayout(device, {&binding, 1}, "pp descriptor set layout");

    // Covers exactly the Settings struct that Render pushes, so the struct and the shader's block
    // must change together.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0,
                                           sizeof(Settings)};
    pipeline_layout = CreateHostPipelineLayout(device, *descriptor_set_layout, {&push_range, 1},
                                               "pp pipeline layout");

    const vk::UniqueShaderModule vertex =
        CreateHostShaderModule(device, FS_TRI_VERT, "fs_tri.vert");
    const vk::UniqueShaderModule fragment =
        CreateHostShaderModule(device, POST_PROCESS_FRAG, "post_process.frag");
    // With dynamic rendering the pipeline itself names the attachment format, so the frames' image
    // views must have this same format.
    pipeline = CreateFullscreenPipeline(
        device, {.vertex = *vertex, .fragment = *fragment, .layout = *pipeline_layout,
                 .color_format = format},
        "post process pipeline");

    sampler = CreateLinearClampSampler(device, "pp sampler");
}

void PostProcessingPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input, Frame& frame,
                                Settings settings) {
    const ScopedHostLabel label{cmdbuf, "Host/Post processing"};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline);

    const vk::Extent2D extent{frame.width, frame.height};
    // Viewport and scissor are set on each call from the frame's size, so a resized frame needs no
    // new pipeline.
    cmdbuf.setViewportWithCount(vk::Viewport{0.0f, 0.0f, static_cast<float>(frame.width),
                                             static_cast<float>(frame.height), 0.0f, 1.0f});
    cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, extent});

    const vk::DescriptorImageInfo image_info{*sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{
        {}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &image_info};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0,
                         sizeof(Settings), &settings);

    // The frame's image must already be in this layout, as rendering does not change it. Clearing
    // means the old contents are never loaded.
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
    // Three vertices with no vertex buffer bound: the vertex shader has to produce the triangle
    // from the vertex index.
    cmdbuf.draw(3, 1, 0, 0);
    cmdbuf.endRendering();

    // Makes the colour writes visible to fragment shaders that sample the frame later. It has to
    // come after endRendering, since a layout change is not allowed inside the pass.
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
