/*
 * Turns image copies into draws: the three copy entry points look up a pipeline by key, building
 * it on a miss, then make a source and a target view and hand them to one shared Draw. The kinds
 * of copy differ in fragment shader, view formats and aspects, and in whether the target is a
 * depth or a colour attachment. That last choice is made for the pipeline and again for the pass,
 * and the two must agree.
 */
#include "video_core/texture_cache/blit_helper.h"

#include <string>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_host_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

#include "video_core/renderer_vulkan/host_shaders/color_to_ms_depth_frag.h"
#include "video_core/renderer_vulkan/host_shaders/fs_tri_vert.h"
#include "video_core/renderer_vulkan/host_shaders/ms_depth16_to_color_frag.h"
#include "video_core/renderer_vulkan/host_shaders/ms_depth32_to_color_frag.h"
#include "video_core/renderer_vulkan/host_shaders/ms_depth_to_depth_frag.h"
#include "video_core/renderer_vulkan/host_shaders/ms_image_blit_frag.h"
#include "video_core/renderer_vulkan/host_shaders/ms_image_blit_msaa_frag.h"

namespace VideoCore {

namespace {

// Maps a plain count to the Vulkan flag, 4 to e4 for instance; a count outside the five listed,
// such as 0 or 3, ends in UNREACHABLE_MSG.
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
    const vk::Device device = instance.GetDevice();
    // One sampled image at binding 0, with no sampler. All pipelines here share this layout, so
    // Draw can push its source the same way whichever pipeline it is given.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    single_texture_set_layout = Vulkan::CreatePushDescriptorSetLayout(
        device, {&binding, 1}, "Single texture descriptor set layout");
    single_texture_pl_layout = Vulkan::CreateHostPipelineLayout(
        device, *single_texture_set_layout, {}, "Single texture pipeline layout");
    fs_tri_vertex = Vulkan::CreateHostShaderModule(device, FS_TRI_VERT, "fs_tri.vert");
    color_to_ms_depth_frag =
        Vulkan::CreateHostShaderModule(device, COLOR_TO_MS_DEPTH_FRAG, "color_to_ms_depth.frag");
    ms_image_copy_msaa_frag =
        Vulkan::CreateHostShaderModule(device, MS_IMAGE_BLIT_MSAA_FRAG, "ms_image_blit_msaa.frag");
    ms_image_copy_frag =
        Vulkan::CreateHostShaderModule(device, MS_IMAGE_BLIT_FRAG, "ms_image_blit.frag");
    ms_depth_to_depth_frag = Vulkan::CreateHostShaderModule(device, MS_DEPTH_TO_DEPTH_FRAG,
                                                            "ms_depth_blit.frag (depth)");
    ms_depth16_to_color_frag = Vulkan::CreateHostShaderModule(device, MS_DEPTH16_TO_COLOR_FRAG,
                                                              "ms_depth_blit.frag (16 bits)");
    ms_depth32_to_color_frag = Vulkan::CreateHostShaderModule(device, MS_DEPTH32_TO_COLOR_FRAG,
                                                              "ms_depth_blit.frag (32 bits)");
}

// Nothing here waits for the GPU: draws that use these pipelines must have completed before the
// helper goes.
BlitHelper::~BlitHelper() = default;

vk::UniquePipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                              bool depth_target, const char* name) {
    // First, so that an unknown count stops before anything is created.
    const vk::SampleCountFlagBits samples = ToSampleCount(key.num_samples);
    const auto format = static_cast<vk::Format>(key.attachment_format);
    const std::string debug_name = fmt::vformat(name, fmt::make_format_args(key.num_samples));
    // Exactly one of the two formats is passed on, mirroring the single attachment Draw sets up;
    // eUndefined stands for the kind that is absent.
    return Vulkan::CreateFullscreenPipeline(
        instance.GetDevice(),
        {.vertex = *fs_tri_vertex,
         .fragment = fragment,
         .layout = *single_texture_pl_layout,
         .color_format = depth_target ? vk::Format::eUndefined : format,
         .depth_format = depth_target ? format : vk::Format::eUndefined,
         .samples = samples},
        debug_name);
}

void BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    // A shader declares its image as either multisampled or not, so the two kinds of source need
    // separate modules, and `src_msaa` has to be part of the key.
    const vk::ShaderModule fragment = key.src_msaa ? *ms_image_copy_msaa_frag : *ms_image_copy_frag;
    ms_image_copy_pl.emplace_back(
        key, CreatePipeline(key, fragment, false, "Non MS Image to MS Image {}"));
}

void BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    color_to_ms_depth_pl.emplace_back(
        key, CreatePipeline(key, *color_to_ms_depth_frag, true, "Color to MS Depth {}"));
}

// The target format alone picks both the shader and the attachment kind: eR16Uint and eR32Uint
// draw to colour, and whatever else arrives is taken as a depth format. A further colour target
// would need a case of its own.
void BlitHelper::CreateMsDepthCopyPipeline(const MsPipelineKey& key) {
    switch (static_cast<vk::Format>(key.attachment_format)) {
    case vk::Format::eR16Uint:
        ms_depth_copy_pl.emplace_back(key, CreatePipeline(key, *ms_depth16_to_color_frag, false,
                                                          "MS Depth to Color {}"));
        return;
    case vk::Format::eR32Uint:
        ms_depth_copy_pl.emplace_back(key, CreatePipeline(key, *ms_depth32_to_color_frag, false,
                                                          "MS Depth to Color {}"));
        return;
    default:
        ms_depth_copy_pl.emplace_back(
            key, CreatePipeline(key, *ms_depth_to_depth_frag, true, "MS Depth to Depth {}"));
        return;
    }
}

// A linear search that compares all three key fields. `create` must append to this same `list`,
// because the new pipeline is read from its back. The raw handle returned stays valid when the
// vector grows, since growth moves only the owning wrappers.
vk::Pipeline BlitHelper::FindOrCreate(PipelineList& list, const MsPipelineKey& key,
                                      void (BlitHelper::*create)(const MsPipelineKey&)) {
    for (const auto& [stored, pipeline] : list) {
        if (stored == key) {
            return *pipeline;
        }
    }
    (this->*create)(key);
    return *list.back().second;
}

// The draw that uses the views must be recorded before the scheduler moves to another tick, as
// their destruction is queued against the tick current here. Both views cover mip 0 and layer 0
// only.
std::pair<vk::ImageView, vk::ImageView> BlitHelper::CreateViews(vk::Image src,
                                                                vk::Format src_format,
                                                                vk::Image dst,
                                                                vk::Format dst_format,
                                                                bool depth_source,
                                                                bool depth_target) {
    const vk::Device device = instance.GetDevice();
    const auto create = [&](vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                            vk::ImageUsageFlags usage) {
        // Narrows the view to the one use it has here. Without this structure a view inherits all
        // usages of its image, and the view's format, which may differ from the image's, would
        // have to support them.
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
    const vk::ImageView src_view =
        create(src, src_format,
               depth_source ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor,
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

void BlitHelper::Draw(vk::ImageView src_view, vk::ImageView dst_view, bool depth_target,
                      vk::Pipeline pipeline, u32 width, u32 height) {
    Vulkan::RenderState state{};
    // `depth_target` has to match the attachment kind the pipeline was built with. In both
    // branches the target is cleared, so callers cannot count on earlier texels of the drawn area
    // surviving.
    if (depth_target) {
        state.depth_stencil_view = dst_view;
        state.depth_stencil_layout = vk::ImageLayout::eDepthAttachmentOptimal;
        state.depth_stencil_clear = vk::ClearValue{vk::ClearDepthStencilValue{0.0f, 0}};
        state.has_depth = true;
        state.clear_depth = true;
    } else {
        state.color_attachments[0] = {
            dst_view, vk::ImageLayout::eColorAttachmentOptimal,
            vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}}, 1};
        state.num_color_attachments = 1;
    }
    // The size is kept in 16 bits, so 65535 is the largest usable width or height; the viewport
    // and scissor below read the narrowed values and so cover the same area as the pass.
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = 1;
    scheduler.BeginRendering(state);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{{}, src_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info};
    // Pushing records the descriptor in the command buffer itself, so there is no set to allocate
    // or to keep until the GPU is done; the null set in `write` is ignored.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *single_texture_pl_layout, 0,
                                write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<f32>(state.width),
                                static_cast<f32>(state.height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {state.width, state.height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    // No vertex buffer is bound: the vertex shader has to make the three corners from the vertex
    // index.
    cmdbuf.draw(3, 1, 0, 0);
    scheduler.EndRendering();
    // The draw left its own viewport, scissor and pipeline behind.
    scheduler.GetDynamicState().Invalidate();
}

// For colour images only: both views get `pixel_format` and the colour aspect. With a
// single-sample source and 4 target samples the key is {4, pixel_format, false}; a multisampled
// source of the same format gives {4, pixel_format, true} and so a second pipeline.
void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 num_samples,
                                     vk::Format pixel_format, bool src_msaa, vk::Image src_image,
                                     vk::Image dst_image) {
    // The pipeline first: an unknown sample count stops before any recording.
    const vk::Pipeline pipeline =
        FindOrCreate(ms_image_copy_pl, {num_samples, static_cast<u32>(pixel_format), src_msaa},
                     &BlitHelper::CreateMsCopyPipeline);
    const auto [src_view, dst_view] =
        CreateViews(src_image, pixel_format, dst_image, pixel_format, false, false);
    Draw(src_view, dst_view, false, pipeline, width, height);
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format pixel_format, vk::Format depth_format,
                                           vk::Image source, vk::Image dest) {
    // The key holds the depth format but not `pixel_format`, which matters only to the source
    // view: sources of different colour formats share a pipeline.
    const vk::Pipeline pipeline =
        FindOrCreate(color_to_ms_depth_pl, {num_samples, static_cast<u32>(depth_format), false},
                     &BlitHelper::CreateColorToMSDepthPipeline);
    const auto [src_view, dst_view] =
        CreateViews(source, pixel_format, dest, depth_format, false, true);
    Draw(src_view, dst_view, true, pipeline, width, height);
}

void BlitHelper::CopyFromMsDepth(u32 width, u32 height, u32 dst_samples, vk::Format src_format,
                                 vk::Format dst_format, bool dst_depth, vk::Image src_image,
                                 vk::Image dst_image) {
    // `dst_depth` is not part of the key, yet it decides the aspect and the attachment in the two
    // calls below, while the pipeline goes by `dst_format`. It must be false for eR16Uint and
    // eR32Uint and true for a depth format, or pass and pipeline disagree.
    const vk::Pipeline pipeline =
        FindOrCreate(ms_depth_copy_pl, {dst_samples, static_cast<u32>(dst_format), true},
                     &BlitHelper::CreateMsDepthCopyPipeline);
    const auto [src_view, dst_view] =
        CreateViews(src_image, src_format, dst_image, dst_format, true, dst_depth);
    Draw(src_view, dst_view, dst_depth, pipeline, width, height);
}

} // namespace VideoCore
