#pragma once

#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// What makes one multisample blit pipeline differ from another.
struct MsPipelineKey {
    // The destination's sample count.
    u32 num_samples;
    // vk::Format of the attachment drawn to.
    u32 attachment_format;
    // The source is multisampled (never for colour to depth).
    bool src_msaa;

    bool operator==(const MsPipelineKey&) const = default;
};

// Copies image contents with full-screen draws where a Vulkan copy cannot:
// between sample counts, from colour into multisampled depth, and out of
// multisampled depth. Owns its
// shaders, layouts and pipelines (built on first use of a key, kept until
// destruction). Records into the scheduler's current command buffer on the
// command-processor thread; the caller has made the layout transitions and
// flushed its barriers. One per Vulkan runtime, created with it.
class BlitHelper final : public Vulkan::MsBlitHelper {
public:
    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~BlitHelper() override;
    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Mip 0, layer 0 of `src_image` into `dst_image` of `num_samples`
    // samples: every sample gets the texel of a single-sample source, sample
    // i of a multisampled one.
    void CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format pixel_format,
                             bool src_msaa, vk::Image src_image, vk::Image dst_image) override;

    // Sample i of `dest` (depth, `num_samples` samples) takes component i of
    // the single-sample colour texel of `source`.
    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples, vk::Format pixel_format,
                                   vk::Format depth_format, vk::Image source,
                                   vk::Image dest) override;

    // Sample i of `dst_image` (`dst_samples` samples) takes sample i of the
    // multisampled depth image `src_image`, the last where it has fewer.
    void CopyFromMsDepth(u32 width, u32 height, u32 dst_samples, vk::Format src_format,
                         vk::Format dst_format, bool dst_depth, vk::Image src_image,
                         vk::Image dst_image) override;

    [[nodiscard]] std::size_t MsCopyPipelineCount() const noexcept {
        return ms_image_copy_pl.size();
    }
    [[nodiscard]] std::size_t ColorToMsDepthPipelineCount() const noexcept {
        return color_to_ms_depth_pl.size();
    }

private:
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::UniquePipeline>>;

    void CreateMsCopyPipeline(const MsPipelineKey& key);
    void CreateColorToMSDepthPipeline(const MsPipelineKey& key);
    // The key's attachment is depth or, for a colour target, R16Uint or R32Uint.
    void CreateMsDepthCopyPipeline(const MsPipelineKey& key);
    // The first pipeline of `list` under the key, made by `create` on a miss.
    vk::Pipeline FindOrCreate(PipelineList& list, const MsPipelineKey& key,
                              void (BlitHelper::*create)(const MsPipelineKey&));
    // `name` formats the sample count into the pipeline's debug name.
    vk::UniquePipeline CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                      bool depth_target, const char* name);
    // Creates both views, queues their destruction behind the current tick.
    std::pair<vk::ImageView, vk::ImageView> CreateViews(vk::Image src, vk::Format src_format,
                                                        vk::Image dst, vk::Format dst_format,
                                                        bool depth_source, bool depth_target);
    // Begins a pass on the target view (cleared first), binds the source view
    // and the pipeline, draws the full-screen triangle, ends the pass and
    // marks every dynamic value changed.
    void Draw(vk::ImageView src_view, vk::ImageView dst_view, bool depth_target,
              vk::Pipeline pipeline, u32 width, u32 height);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    // The pipelines come last: they go before the layout and shaders they use.
    vk::UniqueDescriptorSetLayout single_texture_set_layout;
    vk::UniquePipelineLayout single_texture_pl_layout;
    vk::UniqueShaderModule fs_tri_vertex;
    vk::UniqueShaderModule color_to_ms_depth_frag;
    vk::UniqueShaderModule ms_image_copy_msaa_frag;
    vk::UniqueShaderModule ms_image_copy_frag;
    vk::UniqueShaderModule ms_depth_to_depth_frag;
    vk::UniqueShaderModule ms_depth16_to_color_frag;
    vk::UniqueShaderModule ms_depth32_to_color_frag;
    PipelineList color_to_ms_depth_pl;
    PipelineList ms_image_copy_pl;
    PipelineList ms_depth_copy_pl;
};

} // namespace VideoCore
