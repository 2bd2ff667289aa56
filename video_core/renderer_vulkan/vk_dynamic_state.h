#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

// vkCmdSetAttachmentFeedbackLoopEnableEXT, newer than the headers in use.
using PFN_CmdSetAttachmentFeedbackLoopEnable = void(VKAPI_PTR*)(VkCommandBuffer command_buffer,
                                                                VkImageAspectFlags aspect_mask);

// The commands of the tracked values that a device may lack.
struct DynamicStateSupport {
    bool depth_bounds = false;
    bool color_write_mask = false;
    // Null without the attachment-feedback-loop layout and dynamic state.
    PFN_CmdSetAttachmentFeedbackLoopEnable set_feedback_loop = nullptr;

    [[nodiscard]] static DynamicStateSupport Of(const Instance& instance);
};

// The pipeline state that graphics pipelines leave dynamic, with one dirty
// bit per value. Owned by a scheduler, which marks it all dirty for every new
// command buffer; used only on the thread that records into that scheduler.
class DynamicState {
public:
    // Bit numbers of `dirty_state`, in commit order.
    enum Bit : u32 {
        Viewports = 0,
        Scissors,
        DepthTestEnabled,
        DepthWriteEnabled,
        DepthCompareOp,
        DepthBoundsTestEnabled,
        DepthBounds,
        DepthBiasEnabled,
        DepthBias,
        StencilTestEnabled,
        StencilFrontOps,
        StencilFrontReference,
        StencilFrontWriteMask,
        StencilFrontCompareMask,
        StencilBackOps,
        StencilBackReference,
        StencilBackWriteMask,
        StencilBackCompareMask,
        PrimitiveRestartEnabled,
        RasterizerDiscardEnabled,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        FeedbackLoopEnabled,
        NumBits,
    };
    static constexpr u32 AllBits = (1u << NumBits) - 1;

    struct StencilOps {
        vk::StencilOp fail_op{};
        vk::StencilOp pass_op{};
        vk::StencilOp depth_fail_op{};
        vk::CompareOp compare_op{};

        bool operator==(const StencilOps&) const = default;
    };

    struct StencilFace {
        StencilOps ops;
        u32 reference = 0;
        u32 write_mask = 0;
        u32 compare_mask = 0;
    };

    static constexpr std::size_t MaxViewports = 16;
    static constexpr std::size_t NumColorAttachments = 8;

    void SetViewports(std::span<const vk::Viewport> values);
    void SetScissors(std::span<const vk::Rect2D> values);
    void SetDepthTestEnabled(bool enabled);
    void SetDepthWriteEnabled(bool enabled);
    void SetDepthCompareOp(vk::CompareOp op);
    void SetDepthBoundsTestEnabled(bool enabled);
    void SetDepthBounds(f32 min, f32 max);
    void SetDepthBiasEnabled(bool enabled);
    void SetDepthBias(f32 constant, f32 clamp, f32 slope);
    void SetStencilTestEnabled(bool enabled);
    void SetStencilOps(vk::StencilFaceFlags faces, const StencilOps& ops);
    void SetStencilReference(vk::StencilFaceFlags faces, u32 reference);
    void SetStencilWriteMask(vk::StencilFaceFlags faces, u32 mask);
    void SetStencilCompareMask(vk::StencilFaceFlags faces, u32 mask);
    void SetPrimitiveRestartEnabled(bool enabled);
    void SetRasterizerDiscardEnabled(bool enabled);
    void SetCullMode(vk::CullModeFlags mode);
    void SetFrontFace(vk::FrontFace face);
    void SetBlendConstants(const std::array<f32, 4>& constants);
    void SetColorWriteMasks(const std::array<vk::ColorComponentFlags, NumColorAttachments>& masks);
    void SetLineWidth(f32 width);
    void SetFeedbackLoopEnabled(bool enabled);

    void Invalidate() noexcept {
        dirty_state = AllBits;
    }

    [[nodiscard]] u32 DirtyState() const noexcept {
        return dirty_state;
    }

    // Records what changed since the last commit into `cmdbuf`.
    void Commit(const Instance& instance, const vk::CommandBuffer& cmdbuf);
    void Commit(const DynamicStateSupport& support, const vk::CommandBuffer& cmdbuf);

private:
    [[nodiscard]] bool IsDirty(Bit bit) const noexcept {
        return (dirty_state & (1u << bit)) != 0;
    }
    void Clear(Bit bit) noexcept {
        dirty_state &= ~(1u << bit);
    }
    void Mark(Bit bit) noexcept {
        dirty_state |= 1u << bit;
    }
    template <typename T>
    void Store(T& field, const T& value, Bit bit) {
        if (!(field == value)) {
            field = value;
            Mark(bit);
        }
    }
    template <typename T>
    void StoreFaces(vk::StencilFaceFlags faces, T StencilFace::*field, const T& value,
                    Bit front_bit, Bit back_bit);
    template <typename T, typename Record>
    void CommitFacePair(Bit front_bit, Bit back_bit, const T& front, const T& back,
                        Record&& record);

    u32 dirty_state = 0;
    std::array<vk::Viewport, MaxViewports> viewports{};
    u64 num_viewports = 0;
    std::array<vk::Rect2D, MaxViewports> scissors{};
    u64 num_scissors = 0;
    bool depth_test_enabled = false;
    bool depth_write_enabled = false;
    vk::CompareOp depth_compare_op{};
    bool depth_bounds_test_enabled = false;
    f32 depth_bounds_min = 0.0f;
    f32 depth_bounds_max = 0.0f;
    bool depth_bias_enabled = false;
    f32 depth_bias_constant = 0.0f;
    f32 depth_bias_clamp = 0.0f;
    f32 depth_bias_slope = 0.0f;
    bool stencil_test_enabled = false;
    StencilFace stencil_front{};
    StencilFace stencil_back{};
    bool primitive_restart_enabled = false;
    bool rasterizer_discard_enabled = false;
    vk::CullModeFlags cull_mode{};
    vk::FrontFace front_face{};
    std::array<f32, 4> blend_constants{};
    std::array<vk::ColorComponentFlags, NumColorAttachments> color_write_masks{};
    f32 line_width = 0.0f;
    bool feedback_loop_enabled = false;
};

} // namespace Vulkan
