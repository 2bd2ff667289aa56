/*
 * Turns guest target registers and texture descriptors into the parameters of a Vulkan image view,
 * then creates and owns that view. The ImageViewInfo constructors settle format, type, level range
 * and layer range from guest state alone. ImageView then fits those values to the actual image,
 * choosing aspect, usage and host format, before it calls the device. The handle is destroyed with
 * its ImageView, and a move passes it on.
 */
#include "video_core/texture_cache/image_view.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/records/info.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;

AmdGpu::ImageType TypeForLayers(u32 layer_count) {
    return layer_count < 2 ? ImageType::Color2D : ImageType::Color2DArray;
}

// At least one of a range whose end lies before its start.
u32 CountFrom(u32 base, u32 end) {
    // The comparison comes first because the subtraction is unsigned: base 2 and end 6 give 4,
    // while base 5 and end 3 would wrap to a huge count and give 1 instead.
    return end > base ? end - base : 1;
}

// A target's layers from its guest slice registers: a start past the maximum
// counts one layer, not a wrapped count of billions.
u32 TargetLayers(u32 slice_start, u32 slice_max) {
    if (slice_start > slice_max) {
        static std::atomic<bool> warned{false};
        // The atomic exchange lets just one caller log, even when several threads get here
        // together; a bad register would otherwise repeat the message for each view.
        if (!warned.exchange(true)) {
            LOG_WARNING(Render_Vulkan,
                        "Target slice start {} is past its slice maximum {}; one layer",
                        slice_start, slice_max);
        }
    }
    // The maximum is inclusive, hence the added one: start 2 and maximum 5 give CountFrom(2, 6),
    // four layers.
    return CountFrom(slice_start, slice_max + 1);
}

} // namespace

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& color_buffer) {
    // A linear-general target ignores its slice start, so its count below runs from layer 0 up to
    // the slice maximum.
    base_layer = color_buffer.IsLinearGeneral() ? 0 : color_buffer.SliceStart();
    layer_count = TargetLayers(base_layer, color_buffer.SliceMax());
    type = TypeForLayers(layer_count);
    // The data format is remapped first because the number format's remap depends on the result.
    const DataFormat data = AmdGpu::RemapDataFormat(color_buffer.GetDataFmt());
    format = Vulkan::LiverpoolToVK::SurfaceFormat(
        data, AmdGpu::RemapNumberFormat(color_buffer.GetNumberFmt(), data));
}

ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& depth_buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control) {
    format = Vulkan::LiverpoolToVK::DepthFormat(depth_buffer.GetZFormat(),
                                                depth_buffer.GetStencilFormat());
    base_layer = view.SliceStart();
    layer_count = TargetLayers(base_layer, view.SliceMax());
    type = TypeForLayers(layer_count);
    // For a depth target this flag carries whether depth writes are enabled; ImageView reads it
    // when it decides on the view's usage bits.
    is_storage = control.DepthWriteEnabled();
}

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc) {
    is_storage = desc.is_written;
    // Kept in the descriptor's fixed-point units of 1/256 level; ImageView converts it to a float.
    min_lod = image.MinLod();

    const DataFormat raw_data = image.GetDataFmt();
    const DataFormat data = AmdGpu::RemapDataFormat(raw_data);
    AmdGpu::NumberFormat number = AmdGpu::RemapNumberFormat(image.GetNumberFmt(), data);
    // Storage images cannot have sRGB formats; the shader encodes instead.
    if (is_storage && number == AmdGpu::NumberFormat::Srgb) {
        number = AmdGpu::NumberFormat::Unorm;
    }
    format = Vulkan::LiverpoolToVK::SurfaceFormat(data, number);
    if (desc.is_depth) {
        format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(format);
    }

    const ImageType guest_type = image.GetType();
    const bool is_msaa =
        guest_type == ImageType::Color2DMsaa || guest_type == ImageType::Color2DMsaaArray;
    base_level = image.BaseLevel();
    // LastLevel is inclusive, so base 1 and last 4 give four levels. Vulkan allows a multisampled
    // image a single level, whatever the descriptor says.
    level_count = is_msaa ? 1 : CountFrom(base_level, image.LastLevel() + 1);

    const u32 depth = image.Depth();
    // One past the last layer, so it can be compared directly with the layer totals below.
    const u32 last_array = image.LastArray() + 1;
    switch (guest_type) {
    case ImageType::Cube: {
        // Depth counts whole cubes here, and padding applies to the face total: one cube has 6
        // faces, or 8 when padded. The view becomes a 2D array with one layer per face, as
        // ConvertImageViewType has no cube case.
        const u32 faces = image.Pow2Pad() ? std::bit_ceil(6 * depth) : 6 * depth;
        type = ImageType::Color2DArray;
        base_layer = std::min(image.BaseArray(), faces - 1);
        layer_count = CountFrom(base_layer, std::min(faces, last_array));
        break;
    }
    case ImageType::Color3D:
        type = ImageType::Color3D;
        // A Vulkan 3D image has one array layer; its slices belong to the depth extent, so the
        // descriptor's array range is not used.
        base_layer = 0;
        layer_count = 1;
        break;
    default: {
        const u32 layers = image.Pow2Pad() && depth > 1 ? std::bit_ceil(depth) : depth;
        type = guest_type;
        base_layer = std::min(image.BaseArray(), layers - 1);
        // Both ends are clamped to the layers that exist. With depth 5 padded to 8, base 6 and an
        // end of 10, the range stops at 8 and two layers remain.
        layer_count = CountFrom(base_layer, std::min(layers, last_array));
        if (!desc.is_array) {
            // Taken before the type is rewritten below, since afterwards the array types can no
            // longer be recognised. A shader that declares no array sees just the layer at
            // base_layer.
            const bool is_array = type == ImageType::Color1DArray ||
                                  type == ImageType::Color2DArray ||
                                  type == ImageType::Color2DMsaaArray;
            if (type == ImageType::Color1DArray) {
                type = ImageType::Color1D;
            } else if (type == ImageType::Color2DArray) {
                type = ImageType::Color2D;
            } else if (type == ImageType::Color2DMsaaArray) {
                type = ImageType::Color2DMsaa;
            }
            if (is_array) {
                layer_count = 1;
            }
        }
        break;
    }
    }

    // Vulkan requires the identity swizzle for storage image descriptors, so the guest's component
    // selection is applied to sampled views alone. RemapSwizzle takes the data format as it was
    // before remapping.
    if (!is_storage) {
        mapping = Vulkan::LiverpoolToVK::ComponentMapping(
            AmdGpu::RemapSwizzle(raw_data, image.DstSelect()));
    }
}

vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type) {
    switch (type) {
    case ImageType::Color1D:
        return vk::ImageViewType::e1D;
    case ImageType::Color2D:
    // Multisampling is a property of the image in Vulkan, not of the view type, so both cases
    // share one value.
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Color1DArray:
        return vk::ImageViewType::e1DArray;
    case ImageType::Color2DArray:
        return vk::ImageViewType::e2DArray;
    default:
        UNREACHABLE();
    }
}

// The image side is compared with the plain 1D, 2D and 3D types alone, so callers pass the type
// the image was created as, not an array or multisampled variant. A 3D image also accepts 2D
// views, which address its depth slices as layers.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type) {
    switch (view_type) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return image_type == ImageType::Color1D;
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        return image_type == ImageType::Color2D || image_type == ImageType::Color3D;
    case ImageType::Color3D:
        return image_type == ImageType::Color3D;
    default:
        UNREACHABLE();
    }
}

namespace {

// Includes colour formats of matching width because a descriptor may read the depth plane as plain
// 16-bit or 32-bit data.
bool IsDepthViewFormat(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eD16Unorm:
    case vk::Format::eD32Sfloat:
        return true;
    default:
        return false;
    }
}

bool IsStencilViewFormat(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint ||
           format == vk::Format::eS8Uint;
}

} // namespace

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_}, device{instance.GetDevice()} {
    vk::ImageUsageFlags view_usage = image.usage;
    // Vulkan checks a view's format against all of its usage bits. Dropping storage here lets a
    // sampled view use a format, such as an sRGB one, that cannot be a storage image.
    if (!info.is_storage) {
        view_usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    } else if (image.info.properties.is_block &&
               !(image.usage & vk::ImageUsageFlagBits::eStorage)) {
        LOG_ERROR(Render_Vulkan,
                  "storage view requested for a {} image that was created without storage usage "
                  "(unsupported by this device for that format); the write is not supported",
                  vk::to_string(image.info.pixel_format));
    }

    vk::ImageViewUsageCreateInfo usage_ci{view_usage};
    vk::ImageViewMinLodCreateInfoEXT min_lod_ci{};
    if (info.min_lod != 0 && instance.IsImageViewMinLodSupported()) {
        // Vulkan forbids a minimum LOD beyond the view's last level. A raw value of 384 means 1.5,
        // but a view of level 0 alone clamps it to 0. The struct is chained behind usage_ci, so
        // both must live until the create call.
        min_lod_ci.minLod = std::min(static_cast<f32>(info.base_level + info.level_count - 1),
                                     static_cast<f32>(info.min_lod) / 256.0f);
        usage_ci.pNext = &min_lod_ci;
    }

    vk::ImageAspectFlags aspect = image.aspect_mask;
    vk::Format format = info.format;
    // A depth or stencil read selects one aspect, and the view must then carry the image's own
    // format: an eR32Sfloat request on an eD32SfloatS8Uint image keeps that combined format with
    // the depth aspect. Depth is tested first; formats matching neither branch keep the full
    // aspect mask.
    if ((image.aspect_mask & vk::ImageAspectFlagBits::eDepth) && IsDepthViewFormat(format)) {
        aspect = vk::ImageAspectFlagBits::eDepth;
        format = image.info.pixel_format;
    } else if ((image.aspect_mask & vk::ImageAspectFlagBits::eStencil) &&
               IsStencilViewFormat(format)) {
        aspect = vk::ImageAspectFlagBits::eStencil;
        format = image.info.pixel_format;
    }
    const vk::Format host_format = instance.GetSupportedFormat(format, image.format_features);

    // A mismatch is logged but does not stop the creation below.
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR(Render_Vulkan, "image view type {} is incompatible with image type {}", info.type,
                  image.info.type);
    }

    const vk::ImageViewCreateInfo view_ci{
        {},
        image.GetImage(),
        ConvertImageViewType(info.type),
        host_format,
        info.mapping,
        vk::ImageSubresourceRange{aspect, info.base_level, info.level_count, info.base_layer,
                                  info.layer_count},
        &usage_ci,
    };
    const vk::Result result = device.createImageView(&view_ci, nullptr, &image_view);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               vk::to_string(result));

    const char* aspect_name = (image.aspect_mask & vk::ImageAspectFlagBits::eDepth) ? "Depth"
                              : (aspect & vk::ImageAspectFlagBits::eStencil)        ? "Stencil"
                                                                                    : "Color";
    // The ranges in the name are inclusive: base level 0 with four levels shows as 0:3.
    Vulkan::SetObjectName(device, image_view, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image.info.width, image.info.height, image.info.depth,
                          image.info.guest_address, image.info.guest_size, info.base_level,
                          info.base_level + info.level_count - 1, info.base_layer,
                          info.base_layer + info.layer_count - 1, aspect_name);
}

ImageView::~ImageView() {
    // A moved-from view holds a null handle and has nothing to destroy.
    if (image_view) {
        device.destroyImageView(image_view);
    }
}

// Clearing the source's handle keeps a single owner; otherwise both destructors would destroy the
// same view.
ImageView::ImageView(ImageView&& other) noexcept
    : info{other.info}, device{other.device}, image_view{std::exchange(other.image_view,
                                                                       vk::ImageView{})} {}

} // namespace VideoCore
