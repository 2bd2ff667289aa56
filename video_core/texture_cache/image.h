#pragma once

#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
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

} // namespace VideoCore
