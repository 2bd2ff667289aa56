#include "video_core/texture_cache/image.h"

#include "common/assert.h"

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

} // namespace VideoCore
