#include "video_core/texture_cache/blit_helper.h"

#include <array>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "video_core/renderer_vulkan/host_shaders/color_to_ms_depth_frag.h"
#include "video_core/renderer_vulkan/host_shaders/fs_tri_vert.h"
#include "video_core/renderer_vulkan/host_shaders/ms_image_blit_frag.h"
#include "video_core/renderer_vulkan/host_shaders/ms_image_blit_msaa_frag.h"

namespace VideoCore {

namespace {

vk::SampleCountFlagBits ToSampleCount(u32 num_samples) {
    switch (num_samples) {
    case 1:
        return vk::SampleCountFlagBits::e1;
    case 2:
        return vk::SampleCountFlagBits::e2;
    case 4:
        return vk::SampleCountFlagBits::e4;
    case 8:
        return vk::SampleCountFlagBits::e8;
    case 16:
        return vk::SampleCountFlagBits::e16;
    default:
        UNREACHABLE_MSG("Unknown samples count = {}", num_samples);
    }
}

} // namespace

BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    CreateShaders();
    CreatePipelineLayouts();
}

BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    device.destroyShaderModule(fs_tri_vertex);
    device.destroyShaderModule(color_to_ms_depth_frag);
    device.destroyShaderModule(ms_image_copy_msaa_frag);
    device.destroyShaderModule(ms_image_copy_frag);
    for (const auto& [key, pipeline] : ms_image_copy_pl) {
        device.destroyPipeline(pipeline);
    }
    for (const auto& [key, pipeline] : color_to_ms_depth_pl) {
        device.destroyPipeline(pipeline);
    }
    device.destroyPipelineLayout(single_texture_pl_layout);
    device.destroyDescriptorSetLayout(single_texture_set_layout);
}

void BlitHelper::CreateShaders() {
    const vk::Device device = instance.GetDevice();
    fs_tri_vertex = Vulkan::CompileSPV(FS_TRI_VERT, device);
    color_to_ms_depth_frag = Vulkan::CompileSPV(COLOR_TO_MS_DEPTH_FRAG, device);
    ms_image_copy_msaa_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_MSAA_FRAG, device);
    ms_image_copy_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_FRAG, device);
}

void BlitHelper::CreatePipelineLayouts() {
    const vk::Device device = instance.GetDevice();
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    auto [set_result, set_layout] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", Vulkan::ResultName(set_result));
    single_texture_set_layout = set_layout;

    const vk::PipelineLayoutCreateInfo layout_info{{}, single_texture_set_layout};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", Vulkan::ResultName(layout_result));
    single_texture_pl_layout = layout;
    Vulkan::SetObjectName(device, single_texture_pl_layout,
                          std::string_view{"Single texture pipeline layout"});
}

vk::Pipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                        bool depth_target, const char* name) {
    // First, so that an unknown count stops before anything is created.
    const vk::SampleCountFlagBits samples = ToSampleCount(key.num_samples);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vertex,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    const vk::PipelineViewportStateCreateInfo viewport{};
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        {},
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
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, samples, VK_FALSE};
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, depth_target, depth_target, vk::CompareOp::eAlways, VK_FALSE, VK_FALSE};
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
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, depth_target ? 0u : 1u, &blend_attachment,
        std::array{0.0f, 0.0f, 0.0f, 0.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    const auto format = static_cast<vk::Format>(key.attachment_format);
    const vk::PipelineRenderingCreateInfo rendering{0, depth_target ? 0u : 1u,
                                                    depth_target ? nullptr : &format,
                                                    depth_target ? format : vk::Format::eUndefined,
                                                    vk::Format::eUndefined};
    const vk::GraphicsPipelineCreateInfo info{{},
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
                                              single_texture_pl_layout,
                                              {},
                                              0,
                                              {},
                                              0,
                                              &rendering};
    const vk::Device device = instance.GetDevice();
    auto [result, pipeline] = device.createGraphicsPipeline(nullptr, info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, pipeline, name, key.num_samples);
    return pipeline;
}

void BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    const vk::ShaderModule fragment = key.src_msaa ? ms_image_copy_msaa_frag : ms_image_copy_frag;
    ms_image_copy_pl.emplace_back(
        key, CreatePipeline(key, fragment, false, "Non MS Image to MS Image {}"));
}

void BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    color_to_ms_depth_pl.emplace_back(
        key, CreatePipeline(key, color_to_ms_depth_frag, true, "Color to MS Depth {}"));
}

vk::Pipeline BlitHelper::FindOrCreate(PipelineList& list, const MsPipelineKey& key,
                                      void (BlitHelper::*create)(const MsPipelineKey&)) {
    for (const auto& [stored, pipeline] : list) {
        if (stored == key) {
            return pipeline;
        }
    }
    (this->*create)(key);
    return list.back().second;
}

std::pair<vk::ImageView, vk::ImageView> BlitHelper::CreateViews(vk::Image src,
                                                                vk::Format src_format,
                                                                vk::Image dst,
                                                                vk::Format dst_format,
                                                                bool depth_target) {
    const vk::Device device = instance.GetDevice();
    const auto create = [&](vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                            vk::ImageUsageFlags usage) {
        const vk::ImageViewUsageCreateInfo usage_info{usage};
        const vk::ImageViewCreateInfo info{{},
                                           image,
                                           vk::ImageViewType::e2D,
                                           format,
                                           {},
                                           {aspect, 0, 1, 0, 1},
                                           &usage_info};
        auto [result, view] = device.createImageView(info);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
                   Vulkan::ResultName(result));
        return view;
    };
    const vk::ImageView src_view = create(src, src_format, vk::ImageAspectFlagBits::eColor,
                                          vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView dst_view =
        depth_target ? create(dst, dst_format, vk::ImageAspectFlagBits::eDepth,
                              vk::ImageUsageFlagBits::eDepthStencilAttachment)
                     : create(dst, dst_format, vk::ImageAspectFlagBits::eColor,
                              vk::ImageUsageFlagBits::eColorAttachment);
    // The views live until the GPU has finished the commands recorded now.
    scheduler.DeferOperation([device, src_view, dst_view] {
        device.destroyImageView(src_view);
        device.destroyImageView(dst_view);
    });
    return {src_view, dst_view};
}

void BlitHelper::Draw(vk::ImageView src_view, vk::Pipeline pipeline, u16 width, u16 height) {
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{{}, src_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, single_texture_pl_layout, 0,
                                write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<f32>(width), static_cast<f32>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    cmdbuf.draw(3, 1, 0, 0);
    scheduler.EndRendering();
    // The draw left its own viewport, scissor and pipeline behind.
    scheduler.GetDynamicState().Invalidate();
}

void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 num_samples,
                                     vk::Format pixel_format, bool src_msaa, vk::Image src_image,
                                     vk::Image dst_image) {
    // The pipeline first: an unknown sample count stops before any recording.
    const vk::Pipeline pipeline =
        FindOrCreate(ms_image_copy_pl, {num_samples, static_cast<u32>(pixel_format), src_msaa},
                     &BlitHelper::CreateMsCopyPipeline);
    const auto [src_view, dst_view] =
        CreateViews(src_image, pixel_format, dst_image, pixel_format, false);

    Vulkan::RenderState state{};
    state.color_attachments[0] = {dst_view, vk::ImageLayout::eColorAttachmentOptimal,
                                  vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}}, 1};
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = 1;
    state.num_color_attachments = 1;
    scheduler.BeginRendering(state);
    Draw(src_view, pipeline, state.width, state.height);
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format pixel_format, vk::Format depth_format,
                                           vk::Image source, vk::Image dest) {
    const vk::Pipeline pipeline =
        FindOrCreate(color_to_ms_depth_pl, {num_samples, static_cast<u32>(depth_format), false},
                     &BlitHelper::CreateColorToMSDepthPipeline);
    const auto [src_view, dst_view] = CreateViews(source, pixel_format, dest, depth_format, true);

    Vulkan::RenderState state{};
    state.depth_stencil_view = dst_view;
    state.depth_stencil_layout = vk::ImageLayout::eDepthAttachmentOptimal;
    state.depth_stencil_clear = vk::ClearValue{vk::ClearDepthStencilValue{0.0f, 0}};
    state.has_depth = true;
    state.clear_depth = true;
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = 1;
    scheduler.BeginRendering(state);
    Draw(src_view, pipeline, state.width, state.height);
}

} // namespace VideoCore
