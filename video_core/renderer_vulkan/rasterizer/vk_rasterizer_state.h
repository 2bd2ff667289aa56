#pragma once

#include <optional>
#include <span>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"

namespace Shader {
struct PushData;
}

// What a draw makes of the guest register file before anything is recorded:
// pure functions of the registers and the device's capabilities, so that the
// rules stand on their own and the rasterizer only feeds their results to the
// scheduler's dynamic state.
namespace Vulkan {

class Instance;

// The device facts the draw path branches on; tests fill them by hand to
// cover the branch a device lacks.
struct RasterizerCaps {
    bool feedback_loop_layout = false;
    bool depth_range_unrestricted = false;
    bool vertex_input_dynamic_state = false;
    bool list_restart = false;
    bool patch_list_restart = false;
    u32 max_viewport_width = 16384;
    u32 max_viewport_height = 16384;
    u32 max_framebuffer_width = 16384;
    u32 max_framebuffer_height = 16384;
    u64 min_storage_buffer_alignment = 256;

    [[nodiscard]] static RasterizerCaps FromInstance(const Instance& instance);
};

// What a draw packet turns into; the first rule that applies decides.
enum class DrawFilter : u8 {
    Draw,
    EliminateFastClear,
    FmaskDecompress,
    Resolve,
    PrimitiveNone,
    DepthStencilCopy,
};
[[nodiscard]] DrawFilter ClassifyDraw(const AmdGpu::Regs& regs);

// The depth and stencil planes a draw can use: each needs its read base and a format.
[[nodiscard]] bool IsDepthPlaneValid(const AmdGpu::Regs& regs);
[[nodiscard]] bool IsStencilPlaneValid(const AmdGpu::Regs& regs);

struct ViewportScissorState {
    boost::container::static_vector<vk::Viewport, DynamicState::MaxViewports> viewports;
    boost::container::static_vector<vk::Rect2D, DynamicState::MaxViewports> scissors;
    // The guest asked for the window offset on vertices, which is not applied.
    bool vertex_window_offset = false;
};
[[nodiscard]] ViewportScissorState ComputeViewportScissor(const AmdGpu::Regs& regs,
                                                          const RasterizerCaps& caps);

struct DepthStencilState {
    bool depth_test = false;
    bool depth_write = false;
    vk::CompareOp depth_compare{};
    bool depth_bounds_test = false;
    f32 depth_bounds_min = 0.0f;
    f32 depth_bounds_max = 0.0f;
    bool depth_bias = false;
    f32 depth_bias_constant = 0.0f;
    f32 depth_bias_clamp = 0.0f;
    f32 depth_bias_slope = 0.0f;
    bool stencil_test = false;
    DynamicState::StencilFace front{};
    DynamicState::StencilFace back{};
    // A face replaces with its op value while its test needs the test value.
    bool reference_conflict = false;
};
[[nodiscard]] DepthStencilState ComputeDepthStencil(const AmdGpu::Regs& regs);
// Sets the values; those of a disabled test are left as they were.
void ApplyDepthStencil(const DepthStencilState& state, DynamicState& dynamic);

struct PrimitiveState {
    bool primitive_restart = false;
    bool rasterizer_discard = false;
    vk::CullModeFlags cull_mode{};
    vk::FrontFace front_face{};
};
// An indexed draw with restart on and an index other than all ones is fatal.
[[nodiscard]] PrimitiveState ComputePrimitiveState(const AmdGpu::Regs& regs,
                                                   const RasterizerCaps& caps, bool is_indexed);

// PA_SU_LINE_CNTL in eighths of a pixel.
[[nodiscard]] f32 LineWidth(const AmdGpu::Regs& regs);

// The layout a depth target is rendered in.
[[nodiscard]] vk::ImageLayout DepthTargetLayout(bool has_stencil, bool stencil_test,
                                                bool writable);

// The viewport transform of viewport 0 in the push data.
void SetViewportTransform(const AmdGpu::Regs& regs, Shader::PushData& push_data);

// The S# as the shader's patch kind changes it; `patch_word` is the image
// word the anisotropy patch tests (none: the patch is not applied).
[[nodiscard]] AmdGpu::Sampler PatchSampler(AmdGpu::Sampler sharp, u8 patch_kind,
                                           std::optional<u32> patch_word);

// A guest address range [start, start + size).
struct GuestRange {
    u64 start;
    u64 size;
    bool operator==(const GuestRange&) const = default;
};
// Sorts by start and joins ranges that overlap or touch; returns the count kept.
std::size_t MergeRanges(std::span<GuestRange> ranges);

struct IndexBufferRange {
    u64 address;
    u64 size;
    vk::IndexType type;
};
[[nodiscard]] IndexBufferRange IndexBuffer(const AmdGpu::Regs& regs, u32 index_offset);

} // namespace Vulkan
