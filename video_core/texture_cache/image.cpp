/*
 * Turns a guest surface description into Vulkan images and keeps the barrier state and views of
 * the one in use. Construction passes the description to MakeImageCreateParams, which asks an
 * ImageDevice what the host allows; the answers are stored on the image and a first backing image
 * is created from them. From then on FindView and the barrier code work on whatever `backing`
 * points to, so a switch of sample count has to come before views or barriers meant for the new
 * backing image. Barriers are merely appended to the caller's list while the recorded state
 * changes at once, so the caller must record them in the order they were appended.
 */
#include "video_core/texture_cache/image.h"

#include <mutex>
#include <utility>
#include <unordered_set>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/texture_cache/image_info.h"

namespace VideoCore {

namespace {

// A state with any of these accesses needs a barrier even when unchanged:
// writes must be made visible to the next use.
constexpr vk::AccessFlags2 WRITE_ACCESS = vk::AccessFlagBits2::eShaderWrite |
                                          vk::AccessFlagBits2::eTransferWrite |
                                          vk::AccessFlagBits2::eMemoryWrite;

bool NeedsBarrier(const SubresourceState& state, vk::ImageLayout new_layout,
                  vk::AccessFlags2 new_access) {
    // Testing the new access for writes is enough, because a read that follows a write already
    // differs in access. Two storage writes in a row in the same layout therefore get a barrier,
    // while two identical shader reads do not.
    return state.layout != new_layout || state.access != new_access || (new_access & WRITE_ACCESS);
}

vk::ImageMemoryBarrier2 Barrier(const SubresourceState& from, const SubresourceState& to,
                                const BarrierTarget& target, u32 base_level, u32 level_count,
                                u32 base_layer, u32 layer_count) {
    // Both queue families are ignored, so the barrier orders and transitions but transfers no
    // queue ownership.
    return vk::ImageMemoryBarrier2{
        from.stage,
        from.access,
        to.stage,
        to.access,
        from.layout,
        to.layout,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        target.image,
        vk::ImageSubresourceRange{target.aspect_mask, base_level, level_count, base_layer,
                                  layer_count},
    };
}

// One barrier per subresource of the range whose state differs.
void TransitSubresources(BackingState& state, const BarrierTarget& target, ImageBarriers& barriers,
                         const SubresourceState& next, const SubresourceRange& range) {
    for (u32 level = range.base_level; level < range.base_level + range.level_count; ++level) {
        for (u32 layer = range.base_layer; layer < range.base_layer + range.layer_count; ++layer) {
            // Same layout as BackingState describes: with 6 layers, level 2 layer 3 is entry 2 * 6
            // + 3 = 15. The assertion catches a range that reaches past the image's last level.
            const std::size_t index = std::size_t{level} * target.layers + layer;
            ASSERT(index < state.subresource_states.size());
            SubresourceState& current = state.subresource_states[index];
            if (!NeedsBarrier(current, next.layout, next.access)) {
                continue;
            }
            // The barrier must be built before `current` is overwritten, since it needs the old
            // stage, access and layout as its source half.
            barriers.push_back(Barrier(current, next, target, level, 1, layer, 1));
            current = next;
        }
    }
}

} // namespace

// `state.whole` counts only while `subresource_states` is empty; once that vector is filled, it
// alone tells the real state until a transition over the full image empties it again. A missing
// range, or one that spans every level and layer, takes the full-image paths.
void GetBarriers(BackingState& state, const BarrierTarget& target, ImageBarriers& barriers,
                 vk::ImageLayout new_layout, vk::AccessFlags2 new_access,
                 vk::PipelineStageFlags2 new_stage, std::optional<SubresourceRange> range) {
    const SubresourceState next{new_stage, new_access, new_layout};
    const bool partial =
        range && (range->base_level != 0 || range->base_layer != 0 ||
                  range->level_count != target.levels || range->layer_count != target.layers);
    if (partial) {
        // The first partial transition spreads the common state over all subresources, so that
        // those outside the range keep their true old layout for later barriers.
        if (state.subresource_states.empty()) {
            state.subresource_states.assign(std::size_t{target.levels} * target.layers,
                                            state.whole);
        }
        if (range->level_count != 0) {
            TransitSubresources(state, target, barriers, next, *range);
        }
    } else if (state.subresource_states.empty()) {
        // With a uniform state a single barrier is enough, and the "remaining" counts let it cover
        // the image without naming its levels and layers.
        if (NeedsBarrier(state.whole, new_layout, new_access)) {
            barriers.push_back(Barrier(state.whole, next, target, 0, VK_REMAINING_MIP_LEVELS, 0,
                                       VK_REMAINING_ARRAY_LAYERS));
        }
    } else {
        TransitSubresources(state, target, barriers, next,
                            SubresourceRange{0, 0, target.levels, target.layers});
        // The loop above has brought each subresource to the same layout and access, so the image
        // can go back to one shared state and to single barriers.
        state.subresource_states.clear();
    }
    state.whole = next;
}

// Cube and multisampled array types end in the fatal default. The ImageInfo constructors fold them
// into Color2D beforehand, so a new guest type needs a mapping there or here.
vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE();
    }
}

namespace {

const char* TypeName(vk::ImageType type) {
    switch (type) {
    case vk::ImageType::e1D:
        return "1D";
    case vk::ImageType::e2D:
        return "2D";
    default:
        return "3D";
    }
}

// True the first time a format is seen, process-wide.
bool FirstStorageFallback(vk::Format format) {
    // The lock is needed because the set is shared by all callers in the process, which may create
    // images on different threads.
    static std::mutex mutex;
    static std::unordered_set<vk::Format> reported;
    std::scoped_lock lock{mutex};
    return reported.insert(format).second;
}

} // namespace

// Works from the description and the device's answers alone and creates no Vulkan object, so it
// can run against a fake ImageDevice. The order matters: usage and flags must be complete before
// the device is asked about them, and the sample counts must be known before the create info is
// filled.
ImageCreateParams MakeImageCreateParams(const ImageInfo& info, const ImageDevice& device) {
    using Usage = vk::ImageUsageFlagBits;
    using Feature = vk::FormatFeatureFlagBits2;
    ImageCreateParams params{};
    params.aspect_mask = vk::ImageAspectFlagBits::eColor;

    // Views may use another format than the image, which needs eMutableFormat. eExtendedUsage lets
    // the image carry usages that its own format lacks but a view's format supports, such as
    // storage on a block-compressed image.
    vk::ImageCreateFlags flags =
        vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
    // Vulkan needs the array-compatible flag before slices of a 3D image can be viewed as 2D
    // arrays or used as attachments; the second flag comes from an extension and is set only where
    // the device has it.
    if (info.properties.is_volume) {
        flags |= vk::ImageCreateFlagBits::e2DArrayCompatible;
        if (device.IsImage2DViewOf3DSupported()) {
            flags |= vk::ImageCreateFlagBits::e2DViewCompatibleEXT;
        }
    }

    const auto depth_aspect = [&] {
        params.aspect_mask = vk::ImageAspectFlagBits::eDepth;
        if (info.properties.has_stencil) {
            params.aspect_mask |= vk::ImageAspectFlagBits::eStencil;
        }
    };
    // Block compression is tested first, so a description marked both block and depth keeps the
    // block usages and takes over just the depth aspect.
    if (info.properties.is_block) {
        params.usage =
            Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage;
        // Storage is left out of the requested features although it is in the usage: it is meant
        // for uncompressed views of the blocks, not for the compressed format itself.
        params.format_features =
            Feature::eSampledImage | Feature::eTransferSrc | Feature::eTransferDst;
        if (device.IsBlockTexelViewSupported()) {
            flags |= vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
        }
        if (info.properties.is_depth) {
            depth_aspect();
        }
    } else if (info.properties.is_depth) {
        params.usage = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                       Usage::eDepthStencilAttachment;
        params.format_features = Feature::eSampledImage | Feature::eDepthStencilAttachment |
                                 Feature::eTransferSrc | Feature::eTransferDst;
        depth_aspect();
    } else {
        params.usage = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                       Usage::eStorage | Usage::eColorAttachment;
        if (device.IsAttachmentFeedbackLoopLayoutSupported()) {
            params.usage |= Usage::eAttachmentFeedbackLoopEXT;
        }
        params.format_features = Feature::eSampledImage | Feature::eColorAttachment |
                                 Feature::eTransferSrc | Feature::eTransferDst;
    }

    // The result may be a substitute, so the created format can differ from `info.pixel_format`;
    // the queries and the create info below must use this one.
    const vk::Format format = device.GetSupportedFormat(info.pixel_format, params.format_features);
    const vk::ImageType image_type = ConvertImageType(info.type);

    vk::ImageFormatProperties properties{};
    vk::Result result = device.GetImageFormatProperties(
        format, image_type, vk::ImageTiling::eOptimal, params.usage, flags, &properties);
    // The retry drops storage alone and is limited to block formats. `params.usage` changes only
    // after the retry succeeds, so a second refusal is logged with the usage first asked for.
    if (result == vk::Result::eErrorFormatNotSupported && info.properties.is_block &&
        (params.usage & Usage::eStorage)) {
        const vk::ImageUsageFlags without_storage =
            params.usage & ~vk::ImageUsageFlags{Usage::eStorage};
        result = device.GetImageFormatProperties(format, image_type, vk::ImageTiling::eOptimal,
                                                 without_storage, flags, &properties);
        if (result == vk::Result::eSuccess) {
            params.usage = without_storage;
            if (FirstStorageFallback(format)) {
                LOG_INFO(Render_Vulkan,
                         "{} images are created without storage usage: the device does not "
                         "support storage through block-texel views for this format",
                         vk::to_string(format));
            }
        }
    }
    if (result == vk::Result::eSuccess) {
        params.supported_samples = properties.sampleCounts;
    } else {
        if (result == vk::Result::eErrorFormatNotSupported) {
            LOG_ERROR(Render_Vulkan,
                      "image format {} type {} is not supported (flags {}, usage {})",
                      vk::to_string(format), TypeName(image_type), vk::to_string(flags),
                      vk::to_string(params.usage));
        }
        // Without limits from the device, one sample is the only count taken as supported, both
        // here and later in AddBackingImage.
        params.supported_samples = vk::SampleCountFlagBits::e1;
    }

    // The initial layout eUndefined matches the one a new BackingState starts with. If the two
    // differed, the first barrier would name a wrong old layout.
    params.create_info = vk::ImageCreateInfo{
        flags,
        image_type,
        format,
        vk::Extent3D{info.width, info.height, info.depth},
        info.levels,
        info.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.num_samples, params.supported_samples),
        vk::ImageTiling::eOptimal,
        params.usage,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined,
    };
    return params;
}

namespace {

// The instance's answers to the questions of image creation.
class InstanceImageDevice final : public ImageDevice {
public:
    explicit InstanceImageDevice(const Vulkan::Instance& instance_) : instance{instance_} {}

    bool IsImage2DViewOf3DSupported() const override {
        return instance.IsImage2DViewOf3DSupported();
    }
    bool IsBlockTexelViewSupported() const override {
        return instance.IsBlockTexelViewSupported();
    }
    bool IsAttachmentFeedbackLoopLayoutSupported() const override {
        return instance.IsAttachmentFeedbackLoopLayoutSupported();
    }
    vk::Format GetSupportedFormat(vk::Format format,
                                  vk::FormatFeatureFlags2 features) const override {
        return instance.GetSupportedFormat(format, features);
    }
    vk::Result GetImageFormatProperties(vk::Format format, vk::ImageType type,
                                        vk::ImageTiling tiling, vk::ImageUsageFlags usage,
                                        vk::ImageCreateFlags flags,
                                        vk::ImageFormatProperties* properties) const override {
        // The overload with an output pointer hands back the result code, which
        // MakeImageCreateParams compares to decide on its retry.
        return instance.GetPhysicalDevice().getImageFormatProperties(format, type, tiling, usage,
                                                                     flags, properties);
    }

private:
    // Not owned. The adapter lives just for the call to MakeImageCreateParams, which keeps no
    // reference to it.
    const Vulkan::Instance& instance;
};

} // namespace

Image::Image(const Vulkan::Instance& instance_, ImageRuntime& runtime_,
             Common::SlotVector<ImageView>& image_views_, const ImageInfo& info_)
    : instance{&instance_}, runtime{&runtime_}, image_views{&image_views_}, info{info_} {
    // Such an image keeps `backing` null and uid 0, so GetImage, FindView and GetBarriers must not
    // be called on it: they dereference `backing`.
    if (info.pixel_format == vk::Format::eUndefined) {
        // Nothing to hold: no Vulkan image, no uid.
        return;
    }
    // Incrementing before reading makes the first uid 1, which leaves 0 to mean "no host image".
    uid = ++global_image_uid;
    ASSERT_MSG(info.levels <= MAX_MIP_LEVELS, "Too many mip levels: {}", info.levels);
    mip_hashes.resize(info.levels, 0);

    // The results must be stored before AddBackingImage runs, because it reads `create_info` and
    // `supported_samples` from the members.
    const ImageCreateParams params = MakeImageCreateParams(info, InstanceImageDevice{instance_});
    usage = params.usage;
    format_features = params.format_features;
    aspect_mask = params.aspect_mask;
    supported_samples = params.supported_samples;
    create_info = params.create_info;

    backing = &AddBackingImage(info.num_samples);
    Vulkan::SetObjectName(instance->GetDevice(), GetImage(),
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}", info.width,
                          info.height, info.depth, vk::to_string(info.pixel_format),
                          AmdGpu::NameOf(info.tile_mode), info.guest_address, info.guest_size,
                          info.layers, info.levels, info.num_samples);
}

// The returned reference and `backing` stay valid when more backing images are added, since
// appending to a std::deque does not move its elements; a std::vector here would break them.
Image::BackingImage& Image::AddBackingImage(u32 num_samples) {
    BackingImage& added = backing_images.emplace_back(BackingImage{
        UniqueImage{instance->GetDevice(), instance->GetAllocator()}, {}, {}, {}, num_samples});
    // A copy is changed, so the stored create info stays as a template for further sample counts.
    // `num_samples` records the count asked for, which FindView compares, and not the one
    // NumSamples picks.
    vk::ImageCreateInfo image_ci = create_info;
    image_ci.samples = Vulkan::LiverpoolToVK::NumSamples(num_samples, supported_samples);
    added.unique_image.Create(image_ci);
    return added;
}

ImageView& Image::FindView(const ImageViewInfo& view_info, bool ensure_guest_samples) {
    // Only "one sample" against "more than one" is compared. A 4-sample description on a 1-sample
    // backing image switches, with its contents copied, while 8 against 4 samples stays. The
    // switch must precede the search, as views belong to one backing image.
    if (ensure_guest_samples && (backing->num_samples > 1) != (info.num_samples > 1)) {
        runtime->SetBackingSamples(*this, info.num_samples, true);
    }
    for (std::size_t i = 0; i < backing->view_infos.size(); ++i) {
        if (backing->view_infos[i] == view_info) {
            return (*image_views)[backing->view_ids[i]];
        }
    }
    // Entry i of `view_infos` describes the view in entry i of `view_ids`, so the two pushes below
    // must stay together.
    const Common::SlotId id = image_views->insert(*instance, view_info, *this);
    backing->view_infos.push_back(view_info);
    backing->view_ids.push_back(id);
    return (*image_views)[id];
}

void Image::GetBarriers(ImageBarriers& barriers, vk::ImageLayout new_layout,
                        vk::AccessFlags2 new_access, vk::PipelineStageFlags2 new_stage,
                        std::optional<SubresourceRange> range) {
    const BarrierTarget target{GetImage(), aspect_mask, info.levels, info.layers};
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    VideoCore::GetBarriers(backing->state, target, barriers, new_layout, new_access, new_stage,
                           range);
}

} // namespace VideoCore
