#pragma once

#include <array>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_unique_image.h"

namespace Vulkan {
class MemoryAllocator;
}

namespace Vulkan::HostPasses {

// The 80 push-constant bytes of both FSR shaders, as 32-bit words.
struct FsrConstants {
    std::array<u32, 4> const0;
    std::array<u32, 4> const1;
    std::array<u32, 4> const2;
    std::array<u32, 4> const3;
    std::array<u32, 4> sample;
};
static_assert(sizeof(FsrConstants) == 80);

// EASU constants for upscaling `input_size` to `output_size`; Sample.x asks
// the shader to square its colour (the last stage of an HDR chain).
[[nodiscard]] FsrConstants FsrEasuCon(vk::Extent2D input_size, vk::Extent2D output_size,
                                      bool square);
// RCAS constants: sharpness 2^-attenuation as a float and as a half twice.
[[nodiscard]] FsrConstants FsrRcasCon(float attenuation, bool square);
// Groups of both dispatches for an output size: one per 16 x 16 tile.
[[nodiscard]] vk::Extent2D FsrGroupCount(vk::Extent2D output_size);
// Float to half by the exponent-indexed base and shift tables; the mantissa
// is truncated, not rounded.
[[nodiscard]] u16 HalfFromFloat(float value);

// FSR 1 upscaling of the game's picture: EASU, then RCAS sharpening when on,
// into a ring of RGBA16F image pairs, one slot per presenter frame, built
// lazily for the current output size. Render runs on the command-processor
// thread only.
class FsrPass {
public:
    struct Settings {
        bool fsr_enabled = false;
        bool rcas_enabled = false;
        float rcas_attenuation = 0.25f; // in stops: sharpness 2^-attenuation
    };

    void Create(vk::Device device, MemoryAllocator* allocator, u32 count);

    // `input` is in the shader-read-only layout. Returns `input` when FSR is
    // off or nothing grows, else the view of the upscaled image, which is in
    // the shader-read-only layout once the recorded work has run.
    [[nodiscard]] vk::ImageView Render(vk::CommandBuffer cmdbuf, vk::ImageView input,
                                       vk::Extent2D input_size, vk::Extent2D output_size,
                                       Settings settings, bool hdr);

    // The slot the next Render uses, and the slots' images (for inspection).
    [[nodiscard]] u32 NextImage() const {
        return next_image;
    }
    [[nodiscard]] vk::Image OutputImage(u32 slot) const {
        return *images[slot].output_image;
    }
    [[nodiscard]] vk::Image IntermediaryImage(u32 slot) const {
        return *images[slot].intermediary_image;
    }

private:
    struct Img {
        Img(vk::Device device, MemoryAllocator* allocator)
            : intermediary_image{device, allocator}, output_image{device, allocator} {}

        u8 number = 0;
        bool stale = true;
        VideoCore::UniqueImage intermediary_image;
        vk::UniqueImageView intermediary_view;
        VideoCore::UniqueImage output_image;
        vk::UniqueImageView output_view;
    };

    void CreateImages(Img& slot) const;
    void ResizeAndInvalidate(u32 width, u32 height);

    vk::Device device{};
    u32 image_count = 0;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline easu_pipeline;
    vk::UniquePipeline rcas_pipeline;
    vk::Extent2D output_extent{};
    u32 next_image = 0;
    std::vector<Img> images;
};

} // namespace Vulkan::HostPasses
