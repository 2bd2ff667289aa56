/*
 * Records tracked pipeline state into a command buffer, sending only values that are dirty.
 * `Commit` first works out which dirty values must wait, clears the rest from `dirty_state`, then
 * walks them from the lowest bit up and issues one command for each, except that all stencil face
 * values go through `CommitStencil` in one step. What the device can record comes from a
 * `DynamicStateSupport`, read from the instance once and kept until a different instance is
 * passed.
 */
#include "video_core/renderer_vulkan/vk_dynamic_state.h"

#include <bit>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

// The colour write mask needs both the extension and its own feature bit. `DynamicColorWriteMask`
// in the graphics pipeline tests the same pair, and the two must agree, or a pipeline would wait
// for a mask that is never recorded.
DynamicStateSupport DynamicStateSupport::Of(const Instance& instance) {
    DynamicStateSupport support{
        .depth_bounds = instance.GetFeatures().depthBounds == VK_TRUE,
        .color_write_mask =
            instance.IsDynamicState3Supported() && instance.IsDynamicColorWriteMaskSupported(),
    };
    // The command is fetched by name, and the pointer stays null if the layout is unsupported or
    // the lookup finds nothing. `Commit` tests the pointer, not the feature.
    if (instance.IsAttachmentFeedbackLoopLayoutSupported()) {
        support.set_feedback_loop = reinterpret_cast<PFN_CmdSetAttachmentFeedbackLoopEnable>(
            instance.GetDevice().getProcAddr("vkCmdSetAttachmentFeedbackLoopEnableEXT"));
    }
    return support;
}

// Only the address of the instance is remembered, and it is what the inline `Commit` compares on
// later calls.
void DynamicState::KeepSupportOf(const Instance& instance) {
    support_of_instance = DynamicStateSupport::Of(instance);
    support_instance = &instance;
}

namespace {

// Equal front and back values go out as one command for both faces.
template <typename T, typename Record>
void CommitFacePair(u32 bits, u32 front_bit, u32 back_bit, const T& front, const T& back,
                    Record&& record) {
    const bool front_dirty = (bits & (1u << front_bit)) != 0;
    const bool back_dirty = (bits & (1u << back_bit)) != 0;
    // Merging needs both faces dirty. If only the front changed, to a value the back already
    // holds, just the front is recorded, because the command buffer has the back value already.
    if (front_dirty && back_dirty && front == back) {
        record(vk::StencilFaceFlagBits::eFrontAndBack, front);
        return;
    }
    if (front_dirty) {
        record(vk::StencilFaceFlagBits::eFront, front);
    }
    if (back_dirty) {
        record(vk::StencilFaceFlagBits::eBack, back);
    }
}

} // namespace

// Each of the four values is paired separately, so equal references still merge when the
// operations differ. With everything dirty this takes from four commands, all pairs equal, to
// eight.
void DynamicState::CommitStencil(u32 bits, const vk::CommandBuffer& cmdbuf) const {
    CommitFacePair(bits, StencilFrontOps, StencilBackOps, stencil_front.ops, stencil_back.ops,
                   [&](vk::StencilFaceFlags faces, const StencilOps& ops) {
                       cmdbuf.setStencilOp(faces, ops.fail_op, ops.pass_op, ops.depth_fail_op,
                                           ops.compare_op);
                   });
    CommitFacePair(bits, StencilFrontReference, StencilBackReference, stencil_front.reference,
                   stencil_back.reference, [&](vk::StencilFaceFlags faces, u32 value) {
                       cmdbuf.setStencilReference(faces, value);
                   });
    CommitFacePair(bits, StencilFrontWriteMask, StencilBackWriteMask, stencil_front.write_mask,
                   stencil_back.write_mask, [&](vk::StencilFaceFlags faces, u32 value) {
                       cmdbuf.setStencilWriteMask(faces, value);
                   });
    CommitFacePair(bits, StencilFrontCompareMask, StencilBackCompareMask,
                   stencil_front.compare_mask, stencil_back.compare_mask,
                   [&](vk::StencilFaceFlags faces, u32 value) {
                       cmdbuf.setStencilCompareMask(faces, value);
                   });
}

void DynamicState::Commit(const DynamicStateSupport& support, const vk::CommandBuffer& cmdbuf) {
    if (dirty_state == 0) {
        return;
    }
    // Values whose test is off stay dirty, so they arrive with the test; the
    // feedback loop stays dirty without its command.
    u32 pending = dirty_state;
    // Skipped when no bit that could be held is dirty. As an example, a dirty compare op (bit 4)
    // and cull mode (bit 20) with the depth test off: bit 4 is held, bit 20 is recorded, and
    // `dirty_state` is left as 0x10 until a commit finds the test on.
    if ((pending & ConditionalBits) != 0) {
        u32 held = 0;
        held |= depth_test_enabled ? 0u : 1u << DepthCompareOp;
        held |= depth_bounds_test_enabled ? 0u : 1u << DepthBounds;
        held |= depth_bias_enabled ? 0u : 1u << DepthBias;
        held |= stencil_test_enabled ? 0u : StencilFaceBits;
        held |= support.set_feedback_loop != nullptr ? 0u : 1u << FeedbackLoopEnabled;
        pending &= ~held;
    }
    // `pending` is a subset of `dirty_state`, so the exclusive or clears exactly the bits about to
    // be recorded and leaves the held ones.
    dirty_state ^= pending;

    // Only the set bits are visited, lowest first, which is the commit order.
    while (pending != 0) {
        const auto bit = static_cast<Bit>(std::countr_zero(pending));
        // Clears the lowest set bit: 0b10100 yields bit 2 and leaves 0b10000 for the next round.
        pending &= pending - 1;
        switch (bit) {
        case Viewports:
            cmdbuf.setViewportWithCount(static_cast<u32>(num_viewports), viewports.data());
            break;
        case Scissors:
            cmdbuf.setScissorWithCount(static_cast<u32>(num_scissors), scissors.data());
            break;
        case DepthTestEnabled:
            cmdbuf.setDepthTestEnable(depth_test_enabled);
            break;
        case DepthWriteEnabled:
            cmdbuf.setDepthWriteEnable(depth_write_enabled);
            break;
        case DepthCompareOp:
            cmdbuf.setDepthCompareOp(depth_compare_op);
            break;
        case DepthBoundsTestEnabled:
            // Without the feature the command is skipped but the bit is already clear, unlike the
            // feedback loop, which stays dirty. The colour write masks below are treated the same
            // way.
            if (support.depth_bounds) {
                cmdbuf.setDepthBoundsTestEnable(depth_bounds_test_enabled);
            }
            break;
        case DepthBounds:
            if (support.depth_bounds) {
                cmdbuf.setDepthBounds(depth_bounds_min, depth_bounds_max);
            }
            break;
        case DepthBiasEnabled:
            cmdbuf.setDepthBiasEnable(depth_bias_enabled);
            break;
        case DepthBias:
            cmdbuf.setDepthBias(depth_bias_constant, depth_bias_clamp, depth_bias_slope);
            break;
        case StencilTestEnabled:
            cmdbuf.setStencilTestEnable(stencil_test_enabled);
            break;
        case StencilFrontOps:
        case StencilFrontReference:
        case StencilFrontWriteMask:
        case StencilFrontCompareMask:
        case StencilBackOps:
        case StencilBackReference:
        case StencilBackWriteMask:
        case StencilBackCompareMask:
            // All faces at once: operations, references, write masks, then
            // compare masks, each pair merged when equal.
            CommitStencil((pending | (1u << bit)) & StencilFaceBits, cmdbuf);
            // The other face bits were recorded with this one, so they must go, or the loop would
            // record them again.
            pending &= ~StencilFaceBits;
            break;
        case PrimitiveRestartEnabled:
            cmdbuf.setPrimitiveRestartEnable(primitive_restart_enabled);
            break;
        case RasterizerDiscardEnabled:
            cmdbuf.setRasterizerDiscardEnable(rasterizer_discard_enabled);
            break;
        case CullMode:
            cmdbuf.setCullMode(cull_mode);
            break;
        case FrontFace:
            cmdbuf.setFrontFace(front_face);
            break;
        case BlendConstants:
            cmdbuf.setBlendConstants(blend_constants.data());
            break;
        case ColorWriteMasks:
            if (support.color_write_mask) {
                // One command sets the masks of all eight attachments, starting at attachment 0,
                // whatever number the pipeline uses.
                cmdbuf.setColorWriteMaskEXT(0, color_write_masks);
            }
            break;
        case LineWidth:
            cmdbuf.setLineWidth(line_width);
            break;
        case FeedbackLoopEnabled:
            // Never reached with a null pointer, because a missing command keeps this bit out of
            // `pending`.
            support.set_feedback_loop(cmdbuf, feedback_loop_enabled
                                                  ? VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT}
                                                  : VkImageAspectFlags{0});
            break;
        case NumBits:
            break;
        }
    }
}

} // namespace Vulkan
