#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

// Draws the game's picture into a presenter frame with one full-screen
// triangle, applying the output transfer curve. Created once by the
// presenter with the swapchain's surface format; Render runs on the
// command-processor thread only.
class PostProcessingPass {
public:
    // Pushed as they stand as the fragment shader's push constants.
    struct Settings {
        float gamma = 1.0f;
        u32 hdr = 0;        // non-zero: output the sampled colour unchanged
        u32 srgb_input = 0; // non-zero: decode sRGB from the input first
    };
    static_assert(sizeof(Settings) == 12);

    void Create(vk::Device device, vk::Format format);

    // `input` is in the shader-read-only layout and the frame's image in the
    // colour-attachment layout; the frame's image ends in the general layout.
    void Render(vk::CommandBuffer cmdbuf, vk::ImageView input, Frame& frame, Settings settings);

private:
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
};

} // namespace Vulkan::HostPasses
