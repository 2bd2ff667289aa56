#pragma once

#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

// State bits the texture cache and the rasterizer keep on an image.
enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1 << 0, // a guest write may have changed the memory
    CpuDirty = 1 << 1,      // the image must be filled from guest memory
    GpuDirty = 1 << 2,      // guest memory is behind the image
    GpuModified = 1 << 3,   // the GPU may have written the image
    Registered = 1 << 6,    // the image is in the page table
    Picked = 1 << 7,        // marked during one lookup walk
};

struct SubresourceRange {
    u32 base_level = 0;
    u32 base_layer = 0;
    u32 level_count = 1;
    u32 layer_count = 1;
};

// Stage, access and layout after the last barrier.
struct SubresourceState {
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

using ImageBarriers = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

// The barrier state of one backing image: one state for the whole image, or
// levels x layers states (index level x layers + layer) once a transition
// covered only part of it.
struct BackingState {
    SubresourceState whole{};
    std::vector<SubresourceState> subresource_states;
};

// The extent the barriers of a backing image cover.
struct BarrierTarget {
    vk::Image image;
    vk::ImageAspectFlags aspect_mask;
    u32 levels;
    u32 layers;
};

// Appends the barriers that move `state` (of `target`) to the new state and
// records it: none for a read-only state already held, one over the whole
// image, or one per subresource whose state differs. Barriers are not merged.
void GetBarriers(BackingState& state, const BarrierTarget& target, ImageBarriers& barriers,
                 vk::ImageLayout new_layout, vk::AccessFlags2 new_access,
                 vk::PipelineStageFlags2 new_stage, std::optional<SubresourceRange> range);

struct ImageInfo;

// The device facts that decide how an image is created; the Vulkan instance
// answers them (a test, with a fake).
class ImageDevice {
public:
    virtual ~ImageDevice() = default;
    virtual bool IsImage2DViewOf3DSupported() const = 0;
    virtual bool IsBlockTexelViewSupported() const = 0;
    virtual bool IsAttachmentFeedbackLoopLayoutSupported() const = 0;
    // The format itself when it has the features, else the device's substitute.
    virtual vk::Format GetSupportedFormat(vk::Format format,
                                          vk::FormatFeatureFlags2 features) const = 0;
    virtual vk::Result GetImageFormatProperties(vk::Format format, vk::ImageType type,
                                                vk::ImageTiling tiling, vk::ImageUsageFlags usage,
                                                vk::ImageCreateFlags flags,
                                                vk::ImageFormatProperties* properties) const = 0;
};

// How the Vulkan image of a description is made.
struct ImageCreateParams {
    vk::ImageCreateInfo create_info;
    vk::ImageUsageFlags usage;
    vk::FormatFeatureFlags2 format_features;
    vk::ImageAspectFlags aspect_mask;
    vk::SampleCountFlags supported_samples;
};

// Color1D/1DArray -> 1D, Color2D/2DArray/2DMsaa -> 2D, Color3D -> 3D; others are fatal.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

// Usage, features and aspect by kind (block-compressed, depth, colour), the
// host format, and the sample counts the device allows. A block-compressed
// format the device refuses with storage is retried without it (reported once
// per format); any other refusal is logged and the image is still made.
ImageCreateParams MakeImageCreateParams(const ImageInfo& info, const ImageDevice& device);

} // namespace VideoCore
