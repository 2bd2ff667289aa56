#include "video_core/texture_cache/image.h"

#include <mutex>
#include <unordered_set>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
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
    return state.layout != new_layout || state.access != new_access || (new_access & WRITE_ACCESS);
}

vk::ImageMemoryBarrier2 Barrier(const SubresourceState& from, const SubresourceState& to,
                                const BarrierTarget& target, u32 base_level, u32 level_count,
                                u32 base_layer, u32 layer_count) {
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
            const std::size_t index = std::size_t{level} * target.layers + layer;
            ASSERT(index < state.subresource_states.size());
            SubresourceState& current = state.subresource_states[index];
            if (!NeedsBarrier(current, next.layout, next.access)) {
                continue;
            }
            barriers.push_back(Barrier(current, next, target, level, 1, layer, 1));
            current = next;
        }
    }
}

} // namespace

void GetBarriers(BackingState& state, const BarrierTarget& target, ImageBarriers& barriers,
                 vk::ImageLayout new_layout, vk::AccessFlags2 new_access,
                 vk::PipelineStageFlags2 new_stage, std::optional<SubresourceRange> range) {
    const SubresourceState next{new_stage, new_access, new_layout};
    const bool partial =
        range && (range->base_level != 0 || range->base_layer != 0 ||
                  range->level_count != target.levels || range->layer_count != target.layers);
    if (partial) {
        if (state.subresource_states.empty()) {
            state.subresource_states.assign(std::size_t{target.levels} * target.layers,
                                            state.whole);
        }
        if (range->level_count != 0) {
            TransitSubresources(state, target, barriers, next, *range);
        }
    } else if (state.subresource_states.empty()) {
        if (NeedsBarrier(state.whole, new_layout, new_access)) {
            barriers.push_back(Barrier(state.whole, next, target, 0, VK_REMAINING_MIP_LEVELS, 0,
                                       VK_REMAINING_ARRAY_LAYERS));
        }
    } else {
        TransitSubresources(state, target, barriers, next,
                            SubresourceRange{0, 0, target.levels, target.layers});
        state.subresource_states.clear();
    }
    state.whole = next;
}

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
    static std::mutex mutex;
    static std::unordered_set<vk::Format> reported;
    std::scoped_lock lock{mutex};
    return reported.insert(format).second;
}

} // namespace

ImageCreateParams MakeImageCreateParams(const ImageInfo& info, const ImageDevice& device) {
    using Usage = vk::ImageUsageFlagBits;
    using Feature = vk::FormatFeatureFlagBits2;
    ImageCreateParams params{};
    params.aspect_mask = vk::ImageAspectFlagBits::eColor;

    vk::ImageCreateFlags flags =
        vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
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
    if (info.properties.is_block) {
        params.usage =
            Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage;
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

    const vk::Format format = device.GetSupportedFormat(info.pixel_format, params.format_features);
    const vk::ImageType image_type = ConvertImageType(info.type);

    vk::ImageFormatProperties properties{};
    vk::Result result = device.GetImageFormatProperties(
        format, image_type, vk::ImageTiling::eOptimal, params.usage, flags, &properties);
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
        params.supported_samples = vk::SampleCountFlagBits::e1;
    }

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

} // namespace VideoCore
