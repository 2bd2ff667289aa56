#include "video_core/renderer_vulkan/vk_dynamic_state.h"

#include <algorithm>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

DynamicStateSupport DynamicStateSupport::Of(const Instance& instance) {
    DynamicStateSupport support{
        .depth_bounds = instance.GetFeatures().depthBounds == VK_TRUE,
        .color_write_mask =
            instance.IsDynamicState3Supported() && instance.IsDynamicColorWriteMaskSupported(),
    };
    if (instance.IsAttachmentFeedbackLoopLayoutSupported()) {
        support.set_feedback_loop = reinterpret_cast<PFN_CmdSetAttachmentFeedbackLoopEnable>(
            instance.GetDevice().getProcAddr("vkCmdSetAttachmentFeedbackLoopEnableEXT"));
    }
    return support;
}

namespace {

template <typename T, std::size_t N>
bool StoreList(std::array<T, N>& stored, u64& count, std::span<const T> values) {
    const std::size_t n = std::min(values.size(), N);
    if (count == n && std::equal(values.begin(), values.begin() + n, stored.begin())) {
        return false;
    }
    std::copy_n(values.begin(), n, stored.begin());
    count = n;
    return true;
}

} // namespace

void DynamicState::SetViewports(std::span<const vk::Viewport> values) {
    if (StoreList(viewports, num_viewports, values)) {
        Mark(Viewports);
    }
}

void DynamicState::SetScissors(std::span<const vk::Rect2D> values) {
    if (StoreList(scissors, num_scissors, values)) {
        Mark(Scissors);
    }
}

void DynamicState::SetDepthTestEnabled(bool enabled) {
    Store(depth_test_enabled, enabled, DepthTestEnabled);
}

void DynamicState::SetDepthWriteEnabled(bool enabled) {
    Store(depth_write_enabled, enabled, DepthWriteEnabled);
}

void DynamicState::SetDepthCompareOp(vk::CompareOp op) {
    Store(depth_compare_op, op, DepthCompareOp);
}

void DynamicState::SetDepthBoundsTestEnabled(bool enabled) {
    Store(depth_bounds_test_enabled, enabled, DepthBoundsTestEnabled);
}

void DynamicState::SetDepthBounds(f32 min, f32 max) {
    if (depth_bounds_min != min || depth_bounds_max != max) {
        depth_bounds_min = min;
        depth_bounds_max = max;
        Mark(DepthBounds);
    }
}

void DynamicState::SetDepthBiasEnabled(bool enabled) {
    Store(depth_bias_enabled, enabled, DepthBiasEnabled);
}

void DynamicState::SetDepthBias(f32 constant, f32 clamp, f32 slope) {
    if (depth_bias_constant != constant || depth_bias_clamp != clamp ||
        depth_bias_slope != slope) {
        depth_bias_constant = constant;
        depth_bias_clamp = clamp;
        depth_bias_slope = slope;
        Mark(DepthBias);
    }
}

void DynamicState::SetStencilTestEnabled(bool enabled) {
    Store(stencil_test_enabled, enabled, StencilTestEnabled);
}

template <typename T>
void DynamicState::StoreFaces(vk::StencilFaceFlags faces, T StencilFace::*field, const T& value,
                              Bit front_bit, Bit back_bit) {
    if (faces & vk::StencilFaceFlagBits::eFront) {
        Store(stencil_front.*field, value, front_bit);
    }
    if (faces & vk::StencilFaceFlagBits::eBack) {
        Store(stencil_back.*field, value, back_bit);
    }
}

void DynamicState::SetStencilOps(vk::StencilFaceFlags faces, const StencilOps& ops) {
    StoreFaces(faces, &StencilFace::ops, ops, StencilFrontOps, StencilBackOps);
}

void DynamicState::SetStencilReference(vk::StencilFaceFlags faces, u32 reference) {
    StoreFaces(faces, &StencilFace::reference, reference, StencilFrontReference,
               StencilBackReference);
}

void DynamicState::SetStencilWriteMask(vk::StencilFaceFlags faces, u32 mask) {
    StoreFaces(faces, &StencilFace::write_mask, mask, StencilFrontWriteMask, StencilBackWriteMask);
}

void DynamicState::SetStencilCompareMask(vk::StencilFaceFlags faces, u32 mask) {
    StoreFaces(faces, &StencilFace::compare_mask, mask, StencilFrontCompareMask,
               StencilBackCompareMask);
}

void DynamicState::SetPrimitiveRestartEnabled(bool enabled) {
    Store(primitive_restart_enabled, enabled, PrimitiveRestartEnabled);
}

void DynamicState::SetRasterizerDiscardEnabled(bool enabled) {
    Store(rasterizer_discard_enabled, enabled, RasterizerDiscardEnabled);
}

void DynamicState::SetCullMode(vk::CullModeFlags mode) {
    Store(cull_mode, mode, CullMode);
}

void DynamicState::SetFrontFace(vk::FrontFace face) {
    Store(front_face, face, FrontFace);
}

void DynamicState::SetBlendConstants(const std::array<f32, 4>& constants) {
    Store(blend_constants, constants, BlendConstants);
}

void DynamicState::SetColorWriteMasks(
    const std::array<vk::ColorComponentFlags, NumColorAttachments>& masks) {
    Store(color_write_masks, masks, ColorWriteMasks);
}

void DynamicState::SetLineWidth(f32 width) {
    Store(line_width, width, LineWidth);
}

void DynamicState::SetFeedbackLoopEnabled(bool enabled) {
    Store(feedback_loop_enabled, enabled, FeedbackLoopEnabled);
}

void DynamicState::Commit(const Instance& instance, const vk::CommandBuffer& cmdbuf) {
    Commit(DynamicStateSupport::Of(instance), cmdbuf);
}

// Equal front and back values go out as one command for both faces.
template <typename T, typename Record>
void DynamicState::CommitFacePair(Bit front_bit, Bit back_bit, const T& front, const T& back,
                                  Record&& record) {
    if (IsDirty(front_bit) && IsDirty(back_bit) && front == back) {
        Clear(front_bit);
        Clear(back_bit);
        record(vk::StencilFaceFlagBits::eFrontAndBack, front);
        return;
    }
    if (IsDirty(front_bit)) {
        Clear(front_bit);
        record(vk::StencilFaceFlagBits::eFront, front);
    }
    if (IsDirty(back_bit)) {
        Clear(back_bit);
        record(vk::StencilFaceFlagBits::eBack, back);
    }
}

void DynamicState::Commit(const DynamicStateSupport& support, const vk::CommandBuffer& cmdbuf) {
    if (dirty_state == 0) {
        return;
    }
    if (IsDirty(Viewports)) {
        Clear(Viewports);
        cmdbuf.setViewportWithCount(static_cast<u32>(num_viewports), viewports.data());
    }
    if (IsDirty(Scissors)) {
        Clear(Scissors);
        cmdbuf.setScissorWithCount(static_cast<u32>(num_scissors), scissors.data());
    }
    if (IsDirty(DepthTestEnabled)) {
        Clear(DepthTestEnabled);
        cmdbuf.setDepthTestEnable(depth_test_enabled);
    }
    if (IsDirty(DepthWriteEnabled)) {
        Clear(DepthWriteEnabled);
        cmdbuf.setDepthWriteEnable(depth_write_enabled);
    }
    // Held until the test is on, so the value arrives when it matters.
    if (IsDirty(DepthCompareOp) && depth_test_enabled) {
        Clear(DepthCompareOp);
        cmdbuf.setDepthCompareOp(depth_compare_op);
    }
    if (IsDirty(DepthBoundsTestEnabled)) {
        Clear(DepthBoundsTestEnabled);
        if (support.depth_bounds) {
            cmdbuf.setDepthBoundsTestEnable(depth_bounds_test_enabled);
        }
    }
    if (IsDirty(DepthBounds) && depth_bounds_test_enabled) {
        Clear(DepthBounds);
        if (support.depth_bounds) {
            cmdbuf.setDepthBounds(depth_bounds_min, depth_bounds_max);
        }
    }
    if (IsDirty(DepthBiasEnabled)) {
        Clear(DepthBiasEnabled);
        cmdbuf.setDepthBiasEnable(depth_bias_enabled);
    }
    if (IsDirty(DepthBias) && depth_bias_enabled) {
        Clear(DepthBias);
        cmdbuf.setDepthBias(depth_bias_constant, depth_bias_clamp, depth_bias_slope);
    }
    if (IsDirty(StencilTestEnabled)) {
        Clear(StencilTestEnabled);
        cmdbuf.setStencilTestEnable(stencil_test_enabled);
    }
    if (stencil_test_enabled) {
        CommitFacePair(StencilFrontOps, StencilBackOps, stencil_front.ops, stencil_back.ops,
                       [&](vk::StencilFaceFlags faces, const StencilOps& ops) {
                           cmdbuf.setStencilOp(faces, ops.fail_op, ops.pass_op,
                                               ops.depth_fail_op, ops.compare_op);
                       });
        CommitFacePair(StencilFrontReference, StencilBackReference, stencil_front.reference,
                       stencil_back.reference, [&](vk::StencilFaceFlags faces, u32 value) {
                           cmdbuf.setStencilReference(faces, value);
                       });
        CommitFacePair(StencilFrontWriteMask, StencilBackWriteMask, stencil_front.write_mask,
                       stencil_back.write_mask, [&](vk::StencilFaceFlags faces, u32 value) {
                           cmdbuf.setStencilWriteMask(faces, value);
                       });
        CommitFacePair(StencilFrontCompareMask, StencilBackCompareMask,
                       stencil_front.compare_mask, stencil_back.compare_mask,
                       [&](vk::StencilFaceFlags faces, u32 value) {
                           cmdbuf.setStencilCompareMask(faces, value);
                       });
    }
    if (IsDirty(PrimitiveRestartEnabled)) {
        Clear(PrimitiveRestartEnabled);
        cmdbuf.setPrimitiveRestartEnable(primitive_restart_enabled);
    }
    if (IsDirty(RasterizerDiscardEnabled)) {
        Clear(RasterizerDiscardEnabled);
        cmdbuf.setRasterizerDiscardEnable(rasterizer_discard_enabled);
    }
    if (IsDirty(CullMode)) {
        Clear(CullMode);
        cmdbuf.setCullMode(cull_mode);
    }
    if (IsDirty(FrontFace)) {
        Clear(FrontFace);
        cmdbuf.setFrontFace(front_face);
    }
    if (IsDirty(BlendConstants)) {
        Clear(BlendConstants);
        cmdbuf.setBlendConstants(blend_constants.data());
    }
    if (IsDirty(ColorWriteMasks)) {
        Clear(ColorWriteMasks);
        if (support.color_write_mask) {
            cmdbuf.setColorWriteMaskEXT(0, color_write_masks);
        }
    }
    if (IsDirty(LineWidth)) {
        Clear(LineWidth);
        cmdbuf.setLineWidth(line_width);
    }
    // Without the command the bit stays set.
    if (IsDirty(FeedbackLoopEnabled) && support.set_feedback_loop != nullptr) {
        Clear(FeedbackLoopEnabled);
        support.set_feedback_loop(cmdbuf, feedback_loop_enabled
                                              ? VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT}
                                              : VkImageAspectFlags{0});
    }
}

} // namespace Vulkan
