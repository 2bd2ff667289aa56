#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

// A synchronization-2 barrier on the colour aspect of mip 0, layer 0: the
// one subresource of the host passes' and the presenter's images.
inline vk::ImageMemoryBarrier2 ColorBarrier(vk::Image image, vk::ImageLayout old_layout,
                                            vk::ImageLayout new_layout,
                                            vk::PipelineStageFlags2 src_stage,
                                            vk::AccessFlags2 src_access,
                                            vk::PipelineStageFlags2 dst_stage,
                                            vk::AccessFlags2 dst_access) {
    return {src_stage,
            src_access,
            dst_stage,
            dst_access,
            old_layout,
            new_layout,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
}

} // namespace Vulkan::HostPasses
