#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_unique_image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Instance;
class MemoryAllocator;
struct Allocation;
} // namespace Vulkan

namespace VideoCore {

// State bits the texture cache and the rasterizer keep on an image.
enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1 << 0, // a guest write may have changed the memory
    CpuDirty = 1 << 1,      // the image must be filled from guest memory
    GpuDirty = 1 << 2,      // guest memory is behind the image
    GpuModified = 1 << 3,   // the GPU may have written the image
    DisplayBuffer = 1 << 4, // registered with the display port
    Registered = 1 << 6,    // the image is in the page table
    Picked = 1 << 7,        // marked during one lookup walk
};

// Bits of Image::binding_bits: how the current draw or dispatch binds the image.
namespace ImageBinding {
inline constexpr u32 Texture = 1u << 0;      // read by a shader
inline constexpr u32 Target = 1u << 1;       // a colour or depth target
inline constexpr u32 NeedsRebind = 1u << 2;  // replaced by another image since it was bound
inline constexpr u32 ForceGeneral = 1u << 3; // bound twice, once written: general layout
inline constexpr u32 Bound = Texture | Target;
} // namespace ImageBinding

// Bits of Image::usage_bits: what the image has been used as.
namespace ImageUsage {
inline constexpr u32 Sampled = 1u << 0;
inline constexpr u32 Storage = 1u << 1;
inline constexpr u32 RenderTarget = 1u << 2;
inline constexpr u32 DepthTarget = 1u << 3;
} // namespace ImageUsage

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

class Image;

// The runtime's service that switches an image to a backing image of another
// sample count (creating it when missing, copying the contents when asked).
class ImageRuntime {
public:
    virtual ~ImageRuntime() = default;
    virtual void SetBackingSamples(Image& image, u32 num_samples, bool copy) = 0;
};

// One cached guest surface on the host: its description, the Vulkan images
// holding its texels (one backing image per sample count in use), their
// barrier state and the views made from them. Lives in the texture cache's
// slot vector; created, changed and destroyed under the texture cache's lock.
class Image {
public:
    struct BackingImage {
        UniqueImage unique_image;
        BackingState state;
        boost::container::small_vector<ImageViewInfo, 4> view_infos;
        boost::container::small_vector<Common::SlotId, 4> view_ids;
        u32 num_samples = 1;
    };

    Image(const Vulkan::Instance& instance, ImageRuntime& runtime,
          Common::SlotVector<ImageView>& image_views, const ImageInfo& info);
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) = delete;

    // The view of the current backing image for `view_info`, made when missing;
    // with `ensure_guest_samples`, first switches to a backing image that is
    // multisampled exactly when the description is.
    ImageView& FindView(const ImageViewInfo& view_info, bool ensure_guest_samples = true);

    // Appends the barriers that move the current backing image to the new state.
    void GetBarriers(ImageBarriers& barriers, vk::ImageLayout new_layout,
                     vk::AccessFlags2 new_access, vk::PipelineStageFlags2 new_stage,
                     std::optional<SubresourceRange> range);

    // Appends a backing image of `num_samples` samples (not made current).
    BackingImage& AddBackingImage(u32 num_samples);

    [[nodiscard]] vk::Image GetImage() const {
        return *backing->unique_image;
    }

    // Images that got a host format, counted from 1.
    static inline std::atomic<u64> global_image_uid{0};

    const Vulkan::Instance* instance;
    ImageRuntime* runtime;
    Common::SlotVector<ImageView>* image_views;
    ImageInfo info;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    u32 flags = MaybeCpuDirty | CpuDirty | GpuDirty;
    u64 track_addr = 0;
    u64 track_addr_end = 0;
    Common::SlotId linked_depth_id{};
    u64 linked_depth_uid = 0;
    vk::ImageUsageFlags usage{};
    vk::FormatFeatureFlags2 format_features{};
    vk::ImageCreateInfo create_info{};
    std::deque<BackingImage> backing_images;
    BackingImage* backing = nullptr;
    boost::container::small_vector<u64, 16> mip_hashes;
    u64 uid = 0;
    u64 lru_id = 0;
    u64 tick_accessed_last = 0;
    u64 hash = 0;
    u32 usage_bits = 0;
    u32 binding_bits = 0;
};

} // namespace VideoCore
