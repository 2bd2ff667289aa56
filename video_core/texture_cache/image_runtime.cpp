/*
 * Presents a texture-cache image to the Vulkan runtime and applies the runtime's changes to it.
 * The adapter copies the image's geometry once, when it is built, while flags, backing and tracked
 * state are read and written on the image itself. A sample-count change enters at
 * VulkanImageRuntime, passes to the runtime, and reaches the image through SwitchBacking, which
 * selects an existing backing or adds one.
 */
#include "video_core/texture_cache/image_runtime.h"

#include <algorithm>

#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace VideoCore {

// The two sides name the same flag bits.
static_assert(u32{Vulkan::MaybeCpuDirty} == u32{MaybeCpuDirty} &&
              u32{Vulkan::CpuDirty} == u32{CpuDirty} && u32{Vulkan::GpuDirty} == u32{GpuDirty} &&
              u32{Vulkan::GpuModified} == u32{GpuModified});

// Later edits to image.info do not reach this copy, so an adapter must not be kept across a change
// of the image's geometry.
RuntimeImageAdapter::RuntimeImageAdapter(Image& image_) : image{image_} {
    const ImageInfo& guest = image.info;
    info.pixel_format = guest.pixel_format;
    // The type the image was made with: the guest type's class.
    info.type = image.create_info.imageType;
    info.is_depth = guest.properties.is_depth != 0;
    info.is_block_compressed = guest.properties.is_block != 0;
    info.width = guest.width;
    info.height = guest.height;
    info.depth = guest.depth;
    info.levels = guest.levels;
    info.layers = guest.layers;
    info.num_samples = guest.num_samples;
    info.pitch = guest.pitch;
    // The smaller of the two counts keeps the loop inside mip_pitch; info.levels still carries the
    // full guest count.
    const u32 levels = std::min<u32>(guest.levels, static_cast<u32>(info.mip_pitch.size()));
    for (u32 level = 0; level < levels; ++level) {
        info.mip_pitch[level] = guest.mips[level].pitch;
    }
}

void RuntimeImageAdapter::GetBarriers(Vulkan::ImageBarriers& barriers, vk::ImageLayout layout,
                                      vk::AccessFlags2 access, vk::PipelineStageFlags2 stage,
                                      std::optional<vk::ImageSubresourceRange> range) {
    std::optional<SubresourceRange> subresources;
    if (range) {
        // The two structs order their members differently: Vulkan pairs each base with its count,
        // this one takes both bases first. The aspect mask is not carried over.
        subresources = SubresourceRange{range->baseMipLevel, range->baseArrayLayer,
                                        range->levelCount, range->layerCount};
    }
    image.GetBarriers(barriers, layout, access, stage, subresources);
}

void RuntimeImageAdapter::SwitchBacking(u32 num_samples, vk::SampleCountFlagBits) {
    for (Image::BackingImage& backing : image.backing_images) {
        if (backing.num_samples == num_samples) {
            image.backing = &backing;
            return;
        }
    }
    // The Vulkan count comes from the same table (lowered to what the format
    // allows); the backing keeps the guest count so later switches find it.
    Image::BackingImage& added = image.AddBackingImage(num_samples);
    const ImageInfo& guest = image.info;
    Vulkan::SetObjectName(image.instance->GetDevice(), *added.unique_image,
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", guest.width,
                          guest.height, guest.depth, vk::to_string(guest.pixel_format),
                          AmdGpu::NameOf(guest.tile_mode), guest.guest_address, guest.guest_size,
                          guest.layers, guest.levels, num_samples);
    // Tracked state belongs to the backing, so from here on SetState writes to the new backing's
    // record and leaves the old one's as it was.
    image.backing = &added;
}

void RuntimeImageAdapter::SetState(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                                   vk::ImageLayout layout) {
    BackingState& state = image.backing->state;
    state.whole = {stage, access, layout};
    // Per-subresource entries left in place would contradict the new whole-image state.
    state.subresource_states.clear();
}

void VulkanImageRuntime::SetBackingSamples(Image& image, u32 num_samples, bool copy) {
    RuntimeImageAdapter adapter{image};
    runtime.SetBackingSamples(adapter, num_samples, copy);
}

} // namespace VideoCore
