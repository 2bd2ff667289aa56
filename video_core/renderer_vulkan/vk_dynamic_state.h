/*
 * Shadows the dynamic pipeline state on the CPU so that a draw records only what differs from the
 * draw before. Setters compare the new value with the stored one, overwrite it and set a bit in
 * `dirty_state`; `Commit` turns the set bits into commands and clears them. Some bits outlive a
 * commit: values of a test that is off, and a feedback loop whose command is missing. `Invalidate`
 * has to be called for each new command buffer, which starts with none of this state, and `Commit`
 * has to run before the draw that relies on the setters.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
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

    // Reads the features and looks up the extension command, so `DynamicState` keeps the result
    // instead of calling this for each commit.
    [[nodiscard]] static DynamicStateSupport Of(const Instance& instance);
};

// The pipeline state that graphics pipelines leave dynamic, with one dirty
// bit per value. Owned by a scheduler, which marks it all dirty for every new
// command buffer; used only on the thread that records into that scheduler.
class DynamicState {
public:
    // Bit numbers of `dirty_state`, in commit order.
    enum Bit : u32 {
        // The order matters: `Commit` visits bits from the lowest up. A new value needs a bit
        // before `NumBits`, a setter and a case in `Commit`, since a bit without a case would be
        // cleared without recording anything.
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
        // The eight face bits from here to `StencilBackCompareMask` must stay adjacent, because
        // `StencilFaceBits` is one run of eight ones shifted to this position.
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
        // Equals 26 with the bits above, which fit in the 32 bits of `dirty_state`.
        NumBits,
    };
    // With 26 bits this is 0x3FFFFFF.
    static constexpr u32 AllBits = (1u << NumBits) - 1;

    // Grouped because one Vulkan command sets all four. The comparison serves both the change test
    // in `Store` and the merging of equal faces on commit.
    struct StencilOps {
        vk::StencilOp fail_op{};
        vk::StencilOp pass_op{};
        vk::StencilOp depth_fail_op{};
        vk::CompareOp compare_op{};

        bool operator==(const StencilOps&) const = default;
    };

    // `StoreFaces` picks a field of this by member pointer, so one helper serves both faces and
    // all four values.
    struct StencilFace {
        StencilOps ops;
        u32 reference = 0;
        u32 write_mask = 0;
        u32 compare_mask = 0;
    };

    // The limit for scissors as well; `StoreList` drops entries past it.
    static constexpr std::size_t MaxViewports = 16;
    static constexpr std::size_t NumColorAttachments = 8;

    // Setters mark a value dirty only when it changes. Inline: the
    // rasterizer calls them for every draw.
    void SetViewports(std::span<const vk::Viewport> values) {
        StoreList(viewports, num_viewports, values, Viewports);
    }
    void SetScissors(std::span<const vk::Rect2D> values) {
        StoreList(scissors, num_scissors, values, Scissors);
    }
    void SetDepthTestEnabled(bool enabled) {
        Store(depth_test_enabled, enabled, DepthTestEnabled);
    }
    void SetDepthWriteEnabled(bool enabled) {
        Store(depth_write_enabled, enabled, DepthWriteEnabled);
    }
    void SetDepthCompareOp(vk::CompareOp op) {
        Store(depth_compare_op, op, DepthCompareOp);
    }
    void SetDepthBoundsTestEnabled(bool enabled) {
        Store(depth_bounds_test_enabled, enabled, DepthBoundsTestEnabled);
    }
    void SetDepthBounds(f32 min, f32 max) {
        // Both bounds travel in one command and so share one bit. The comparison has to come
        // before the assignments, or it would never see a change.
        const bool changed = depth_bounds_min != min || depth_bounds_max != max;
        depth_bounds_min = min;
        depth_bounds_max = max;
        Mark(changed, DepthBounds);
    }
    void SetDepthBiasEnabled(bool enabled) {
        Store(depth_bias_enabled, enabled, DepthBiasEnabled);
    }
    void SetDepthBias(f32 constant, f32 clamp, f32 slope) {
        const bool changed = depth_bias_constant != constant || depth_bias_clamp != clamp ||
                             depth_bias_slope != slope;
        depth_bias_constant = constant;
        depth_bias_clamp = clamp;
        depth_bias_slope = slope;
        Mark(changed, DepthBias);
    }
    void SetStencilTestEnabled(bool enabled) {
        Store(stencil_test_enabled, enabled, StencilTestEnabled);
    }
    // `faces` may name one face or both; a face not named keeps its value and its dirty bit as
    // they were.
    void SetStencilOps(vk::StencilFaceFlags faces, const StencilOps& ops) {
        StoreFaces(faces, &StencilFace::ops, ops, StencilFrontOps, StencilBackOps);
    }
    void SetStencilReference(vk::StencilFaceFlags faces, u32 reference) {
        StoreFaces(faces, &StencilFace::reference, reference, StencilFrontReference,
                   StencilBackReference);
    }
    void SetStencilWriteMask(vk::StencilFaceFlags faces, u32 mask) {
        StoreFaces(faces, &StencilFace::write_mask, mask, StencilFrontWriteMask,
                   StencilBackWriteMask);
    }
    void SetStencilCompareMask(vk::StencilFaceFlags faces, u32 mask) {
        StoreFaces(faces, &StencilFace::compare_mask, mask, StencilFrontCompareMask,
                   StencilBackCompareMask);
    }
    void SetPrimitiveRestartEnabled(bool enabled) {
        Store(primitive_restart_enabled, enabled, PrimitiveRestartEnabled);
    }
    void SetRasterizerDiscardEnabled(bool enabled) {
        Store(rasterizer_discard_enabled, enabled, RasterizerDiscardEnabled);
    }
    void SetCullMode(vk::CullModeFlags mode) {
        Store(cull_mode, mode, CullMode);
    }
    void SetFrontFace(vk::FrontFace face) {
        Store(front_face, face, FrontFace);
    }
    void SetBlendConstants(const std::array<f32, 4>& constants) {
        Store(blend_constants, constants, BlendConstants);
    }
    void SetColorWriteMasks(const std::array<vk::ColorComponentFlags, NumColorAttachments>& masks) {
        Store(color_write_masks, masks, ColorWriteMasks);
    }
    void SetLineWidth(f32 width) {
        Store(line_width, width, LineWidth);
    }
    void SetFeedbackLoopEnabled(bool enabled) {
        Store(feedback_loop_enabled, enabled, FeedbackLoopEnabled);
    }

    // Stored values are kept and only marked, so the next commit sends the current state again in
    // full, apart from values whose test is off.
    void Invalidate() noexcept {
        dirty_state = AllBits;
    }

    // Not necessarily zero after a commit, since held values remain set.
    [[nodiscard]] u32 DirtyState() const noexcept {
        return dirty_state;
    }

    // Records what changed since the last commit into `cmdbuf`. The
    // instance's support is looked up once and kept.
    void Commit(const Instance& instance, const vk::CommandBuffer& cmdbuf) {
        // True on the first commit, when the pointer is still null, and again whenever another
        // instance is passed.
        if (support_instance != &instance) [[unlikely]] {
            KeepSupportOf(instance);
        }
        Commit(support_of_instance, cmdbuf);
    }
    void Commit(const DynamicStateSupport& support, const vk::CommandBuffer& cmdbuf);

private:
    // Bits 10 to 17, or 0x3FC00.
    static constexpr u32 StencilFaceBits = 0xFFu << StencilFrontOps;
    // The bits that a switched-off test or a missing command keeps set.
    static constexpr u32 ConditionalBits = (1u << DepthCompareOp) | (1u << DepthBounds) |
                                           (1u << DepthBias) | StencilFaceBits |
                                           (1u << FeedbackLoopEnabled);

    void KeepSupportOf(const Instance& instance);

    // Marks without a branch: the setters of one draw then fold their bits
    // into one update of `dirty_state` instead of a chain of conditional
    // read-modify-writes through memory.
    void Mark(bool changed, Bit bit) noexcept {
        // `changed` becomes 0 or 1 before the shift, so an unchanged value ors in zero and never
        // clears a bit set earlier.
        dirty_state |= static_cast<u32>(changed) << bit;
    }
    template <typename T>
    void Store(T& field, const T& value, Bit bit) {
        // Needs only `==` from the type. A NaN never equals itself, so storing one marks the value
        // every time.
        const bool changed = !(field == value);
        field = value;
        Mark(changed, bit);
    }
    template <typename T, std::size_t N>
    void StoreList(std::array<T, N>& stored, u64& count, std::span<const T> values, Bit bit) {
        // Extra values are cut off: 20 viewports are stored as 16. When a list shrinks, old
        // entries stay in the array beyond `count`; growing again changes the count and so copies
        // the whole list anew.
        const std::size_t n = values.size() < N ? values.size() : N;
        // Bytes, not floats: fewer branches, and a NaN equals itself.
        const bool changed =
            count != n || std::memcmp(values.data(), stored.data(), n * sizeof(T)) != 0;
        if (changed) {
            std::copy_n(values.begin(), n, stored.begin());
            count = n;
        }
        Mark(changed, bit);
    }
    template <typename T>
    void StoreFaces(vk::StencilFaceFlags faces, T StencilFace::*field, const T& value,
                    Bit front_bit, Bit back_bit) {
        if (faces & vk::StencilFaceFlagBits::eFront) {
            Store(stencil_front.*field, value, front_bit);
        }
        if (faces & vk::StencilFaceFlagBits::eBack) {
            Store(stencil_back.*field, value, back_bit);
        }
    }
    // Records the stencil face values among `bits`.
    void CommitStencil(u32 bits, const vk::CommandBuffer& cmdbuf) const;

    // Starts clean while the fields below start at zero. Without an `Invalidate` first, setting a
    // field to its default marks nothing, and its command would never be recorded.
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
    // Compared by address only and not owned.
    const Instance* support_instance = nullptr;
    DynamicStateSupport support_of_instance{};
};

} // namespace Vulkan
