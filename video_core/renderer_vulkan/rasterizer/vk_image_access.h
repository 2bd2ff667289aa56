#pragma once

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

// The subresources a view covers, in the image's aspects.
[[nodiscard]] inline vk::ImageSubresourceRange RangeOf(const VideoCore::Image& image,
                                                       const VideoCore::ImageViewInfo& view) {
    return vk::ImageSubresourceRange{image.aspect_mask, view.base_level, view.level_count,
                                     view.base_layer, view.layer_count};
}

// The layout the current backing image holds at one subresource.
[[nodiscard]] inline vk::ImageLayout CurrentLayout(const VideoCore::Image& image, u32 level,
                                                   u32 layer) {
    const VideoCore::BackingState& state = image.backing->state;
    if (state.subresource_states.empty()) {
        return state.whole.layout;
    }
    return state.subresource_states[level * image.info.layers + layer].layout;
}

} // namespace Vulkan
