#pragma once

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct ImageResource;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// How a shader, a render target or a depth target sees an image: type, host
// format, range of levels and layers, component mapping and minimum LOD.
// Compared field by field when a view is looked up.
struct ImageViewInfo {
    ImageViewInfo() = default;
    // A colour render target.
    explicit ImageViewInfo(const AmdGpu::ColorBuffer& color_buffer);
    // A depth target; depth writes make it a storage view.
    ImageViewInfo(const AmdGpu::DepthBuffer& depth_buffer, AmdGpu::DepthView view,
                  AmdGpu::DepthControl control);
    // A texture or storage image.
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);

    bool operator==(const ImageViewInfo&) const = default;

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    u32 base_level = 0;
    u32 base_layer = 0;
    u32 level_count = 1;
    u32 layer_count = 1;
    vk::ComponentMapping mapping{};
    u32 min_lod = 0; // 1/256 units
    bool is_storage = false;
};

class Image;

// A view of the current backing image of an Image; destroys its handle.
struct ImageView {
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;
    ImageView(ImageView&& other) noexcept;
    ImageView& operator=(ImageView&&) = delete;

    ImageViewInfo info;
    vk::Device device;
    vk::ImageView image_view{};
};

// The Vulkan view type of a guest view type. Cube textures are viewed as 2D
// arrays, so Cube (like Invalid and Color2DMsaaArray) is fatal.
vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);

// Whether a view of `view_type` may be made on an image of `image_type`.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

} // namespace VideoCore
