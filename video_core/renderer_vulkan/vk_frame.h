#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {

// One presentable image of the presenter's frame pool. The presenter owns
// every frame; preparation draws into it and presentation copies it into a
// swapchain image.
struct Frame {
    u32 width = 0;
    u32 height = 0;
    Allocation* allocation = nullptr;
    vk::Image image{};
    vk::ImageView image_view{};
    // Created signalled: a frame not yet presented is free.
    vk::Fence present_done{};
    // The timeline of the scheduler that last recorded into the frame, and
    // the value at which that work is complete.
    vk::Semaphore ready_semaphore{};
    u64 ready_tick = 0;
    bool is_hdr = false;
    u8 index = 0;
};

} // namespace Vulkan
