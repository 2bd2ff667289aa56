/*
 * Translates the guest GPU's register words into the Vulkan state of a draw. The functions work on
 * their arguments alone: the registers, read through small bit helpers, and a RasterizerCaps
 * snapshot where the device matters. Viewports, depth and stencil, and primitive state come back
 * as structs, and ApplyDepthStencil carries the depth and stencil one over into DynamicState.
 * ClassifyDraw singles out draws that stand for some other operation. The remaining functions
 * derive line width, image layouts, push data, sampler patches, merged memory ranges and the index
 * buffer range.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_state.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/records/push_data.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;

namespace Reg = AmdGpu::Reg;

bool Bit(u32 word, u32 bit) {
    return ((word >> bit) & 1) != 0;
}

// The register holds the raw bits of a float, so they are reinterpreted and not converted:
// 0x3F800000 reads as 1.0.
f32 Float(const AmdGpu::Regs& regs, u32 offset) {
    return std::bit_cast<f32>(regs[offset]);
}

// The whole register is cast without a range check, so a value with no enumerator is passed on as
// it is.
AmdGpu::PrimitiveType PrimitiveTypeOf(const AmdGpu::Regs& regs) {
    return static_cast<AmdGpu::PrimitiveType>(regs[Reg::VgtPrimitiveType]);
}

// A scissor corner: x in the low half, y in the high half.
struct Corner {
    s32 x;
    s32 y;
};
// The casts to s16 extend the sign, so corners may be negative: 0xFFF00010 gives x = 16 and y =
// -16.
Corner Signed16(u32 word) {
    return {static_cast<s16>(word & 0xFFFF), static_cast<s16>(word >> 16)};
}
// The top bit of each half is dropped, which keeps flags out of the coordinates.
// ComputeViewportScissor tests bit 31 of the window's top left corner separately.
Corner Low15(u32 word) {
    return {static_cast<s32>(word & 0x7FFF), static_cast<s32>((word >> 16) & 0x7FFF)};
}
// The sum of a window offset and a coordinate, in signed 16-bit arithmetic.
s32 Offset16(s32 offset, s32 value) {
    // The sum is cut to 16 bits and read as signed again, so it wraps and does not saturate: 32767
    // + 1 gives -32768.
    return static_cast<s16>(static_cast<u16>(offset + value));
}

} // namespace

// Gathers the device's features and limits once, so the functions below can be given plain values
// and need no Instance.
RasterizerCaps RasterizerCaps::FromInstance(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    RasterizerCaps caps;
    caps.feedback_loop_layout = instance.IsAttachmentFeedbackLoopLayoutSupported();
    caps.depth_range_unrestricted = instance.IsDepthRangeUnrestrictedSupported();
    caps.vertex_input_dynamic_state = instance.IsVertexInputDynamicStateSupported();
    caps.list_restart = instance.IsListRestartSupported();
    caps.patch_list_restart = instance.IsPatchListRestartSupported();
    caps.max_viewport_width = limits.maxViewportDimensions[0];
    caps.max_viewport_height = limits.maxViewportDimensions[1];
    caps.max_framebuffer_width = limits.maxFramebufferWidth;
    caps.max_framebuffer_height = limits.maxFramebufferHeight;
    caps.min_storage_buffer_alignment = limits.minStorageBufferOffsetAlignment;
    return caps;
}

// Needs both a read address and a nonzero value in the low two bits of DbZInfo. Without them
// ComputeDepthStencil keeps the depth test off, whatever the control register asks for.
bool IsDepthPlaneValid(const AmdGpu::Regs& regs) {
    return regs[Reg::DbZReadBase] != 0 && Bits(regs[Reg::DbZInfo], 0, 2) != 0;
}

bool IsStencilPlaneValid(const AmdGpu::Regs& regs) {
    return regs[Reg::DbStencilReadBase] != 0 && Bit(regs[Reg::DbStencilInfo], 0);
}

DrawFilter ClassifyDraw(const AmdGpu::Regs& regs) {
    // Bits 4 to 6 hold the mode: a register value of 0x20 gives mode 2, an EliminateFastClear.
    // These modes are tested before the primitive type, so they win even when the type is None.
    const u32 mode = Bits(regs[Reg::CbColorControl], 4, 3);
    if (mode == 2) {
        return DrawFilter::EliminateFastClear;
    }
    if (mode == 5) {
        return DrawFilter::FmaskDecompress;
    }
    if (mode == 3) {
        return DrawFilter::Resolve;
    }
    if (PrimitiveTypeOf(regs) == AmdGpu::PrimitiveType::None) {
        return DrawFilter::PrimitiveNone;
    }
    const u32 override_bits = regs[Reg::DbRenderOverride];
    // A copy needs both override bits, a valid source plane and a destination. Equal read and
    // write addresses are ruled out, as the plane would be copied onto itself.
    const bool depth_copy = Bit(override_bits, 27) && Bit(override_bits, 29) &&
                            regs[Reg::DbZReadBase] != 0 && Bits(regs[Reg::DbZInfo], 0, 2) != 0 &&
                            regs[Reg::DbZWriteBase] != 0 &&
                            regs[Reg::DbZWriteBase] != regs[Reg::DbZReadBase];
    const bool stencil_copy =
        Bit(override_bits, 28) && Bit(override_bits, 30) && regs[Reg::DbStencilReadBase] != 0 &&
        Bit(regs[Reg::DbStencilInfo], 0) && regs[Reg::DbStencilWriteBase] != 0 &&
        regs[Reg::DbStencilWriteBase] != regs[Reg::DbStencilReadBase];
    // The override bits count in mode 0 alone; with any other mode that gets this far the draw is
    // an ordinary one.
    if (mode == 0 && (depth_copy || stencil_copy)) {
        return DrawFilter::DepthStencilCopy;
    }
    return DrawFilter::Draw;
}

ViewportScissorState ComputeViewportScissor(const AmdGpu::Regs& regs, const RasterizerCaps& caps) {
    ViewportScissorState state;
    const u32 window_tl = regs[Reg::PaScWindowScissorTl];
    // Bit 31 of the window scissor's corner switches the window offset off. The one result is used
    // for the window and generic scissors alike, while the screen scissor is never offset.
    const Corner window_offset =
        Bit(window_tl, 31) ? Corner{0, 0} : Signed16(regs[Reg::PaScWindowOffset]);
    const Corner screen_tl = Signed16(regs[Reg::PaScScreenScissorTl]);
    const Corner screen_br = Signed16(regs[Reg::PaScScreenScissorBr]);
    const Corner win_tl = Low15(window_tl);
    const Corner win_br = Low15(regs[Reg::PaScWindowScissorBr]);
    const Corner gen_tl = Low15(regs[Reg::PaScGenericScissorTl]);
    const Corner gen_br = Low15(regs[Reg::PaScGenericScissorBr]);
    // The three rectangles are intersected: the largest left and top, the smallest right and
    // bottom. Lefts of 0, 100 and 40 with rights of 1920, 800 and 1280 leave 100 to 800.
    const s32 left = std::max({screen_tl.x, Offset16(window_offset.x, win_tl.x),
                               Offset16(window_offset.x, gen_tl.x)});
    const s32 top = std::max({screen_tl.y, Offset16(window_offset.y, win_tl.y),
                              Offset16(window_offset.y, gen_tl.y)});
    const s32 right = std::min({screen_br.x, Offset16(window_offset.x, win_br.x),
                                Offset16(window_offset.x, gen_br.x)});
    const s32 bottom = std::min({screen_br.y, Offset16(window_offset.y, win_br.y),
                                 Offset16(window_offset.y, gen_br.y)});

    state.vertex_window_offset =
        Bit(regs[Reg::PaSuScModeCntl], 16) && regs[Reg::PaScWindowOffset] != 0;

    const u32 vte = regs[Reg::PaClVteCntl];
    const u32 clip = regs[Reg::PaClClipCntl];
    // Either condition bypasses the viewport registers for x and y: the viewport starts at the
    // origin and takes the largest size the device allows, up to 16384. The depth range still
    // comes from the registers.
    const bool full_screen =
        Bit(clip, 16) || PrimitiveTypeOf(regs) == AmdGpu::PrimitiveType::RectList;
    const bool vport_scissor = Bit(regs[Reg::PaScModeCntl0], 1);
    for (u32 i = 0; i < DynamicState::MaxViewports; ++i) {
        // Each viewport has six registers in a row: scale and offset for x, then y, then z.
        // Viewport 2 therefore starts 12 registers after the first.
        const u32 base = Reg::PaClVport0XScale + 6 * i;
        const f32 xscale = Float(regs, base);
        // A zero x scale marks an unused viewport. The skip comes before both push_back calls, so
        // viewports and scissors stay in pairs.
        if (xscale == 0.0f) {
            continue;
        }
        const f32 xoffset = Float(regs, base + 1);
        const f32 yscale = Float(regs, base + 2);
        const f32 yoffset = Float(regs, base + 3);
        const f32 zscale = Bit(vte, 4) ? Float(regs, base + 4) : 1.0f;
        const f32 zoffset = Bit(vte, 5) ? Float(regs, base + 5) : 0.0f;
        vk::Viewport viewport{};
        // Bit 19 of the clip control chooses the near end. With it clear, scale 0.5 and offset 0.5
        // give a range of 0 to 1; with it set, scale 1 and offset 0 give the same range.
        viewport.maxDepth = zoffset + zscale;
        viewport.minDepth = Bit(clip, 19) ? zoffset : zoffset - zscale;
        // Without the unrestricted depth range extension, Vulkan accepts viewport depths from 0 to
        // 1 only.
        if (!caps.depth_range_unrestricted) {
            viewport.minDepth = std::max(viewport.minDepth, 0.0f);
            viewport.maxDepth = std::min(viewport.maxDepth, 1.0f);
        }
        if (full_screen) {
            viewport.x = 0.0f;
            viewport.y = 0.0f;
            viewport.width = static_cast<f32>(std::min(caps.max_viewport_width, 16384u));
            viewport.height = static_cast<f32>(std::min(caps.max_viewport_height, 16384u));
        } else {
            const f32 sx = Bit(vte, 0) ? xscale : 1.0f;
            const f32 ox = Bit(vte, 1) ? xoffset : 0.0f;
            const f32 sy = Bit(vte, 2) ? yscale : 1.0f;
            const f32 oy = Bit(vte, 3) ? yoffset : 0.0f;
            // The guest gives a centre and a half extent, Vulkan wants a corner and a full size.
            // An x scale and offset of 960 give x = 0 and width 1920. A y scale of -540 with
            // offset 540 gives y = 1080 and height -1080, which flips the image.
            viewport.x = ox - sx;
            viewport.y = oy - sy;
            viewport.width = 2.0f * sx;
            viewport.height = 2.0f * sy;
        }
        state.viewports.push_back(viewport);

        s32 l = left;
        s32 t = top;
        s32 r = right;
        s32 b = bottom;
        if (vport_scissor) {
            // Two registers per viewport, top left and then bottom right. They narrow the local
            // copies, so the shared rectangle is intact for the next viewport.
            const Corner tl = Low15(regs[Reg::PaScVportScissor0Tl + 2 * i]);
            const Corner br = Low15(regs[Reg::PaScVportScissor0Tl + 2 * i + 1]);
            l = std::max(tl.x, l);
            t = std::max(tl.y, t);
            r = std::min(br.x, r);
            b = std::min(br.y, b);
        }
        // An empty or inverted rectangle scissors everything away: no
        // negative offset or extent reaches the device.
        l = std::max(l, 0);
        t = std::max(t, 0);
        r = std::max(r, 0);
        b = std::max(b, 0);
        // Edges of -20 and 300 have become 0 and 300 by now, an extent of 300; subtracting before
        // clamping would have given 320. Edges of 100 and 50 give an extent of 0.
        state.scissors.push_back(vk::Rect2D{
            vk::Offset2D{l, t},
            vk::Extent2D{static_cast<u32>(std::max(r - l, 0)), static_cast<u32>(std::max(b - t, 0))}});
    }
    // Vulkan needs at least one viewport when the count is dynamic. This one spans -1 to 0 in x
    // and y while the scissor spans 0 to 1, so the two do not overlap and nothing is drawn.
    if (state.viewports.empty()) {
        state.viewports.push_back(vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
        state.scissors.push_back(vk::Rect2D{vk::Offset2D{0, 0}, vk::Extent2D{1, 1}});
    }
    return state;
}

DepthStencilState ComputeDepthStencil(const AmdGpu::Regs& regs) {
    DepthStencilState state;
    const u32 control = regs[Reg::DbDepthControl];
    const u32 render_control = regs[Reg::DbRenderControl];
    state.depth_test = Bit(control, 1) && IsDepthPlaneValid(regs);
    // Write and compare are filled in only while the test is on. ApplyDepthStencil reads them
    // under the same condition, so their defaults never reach the device.
    if (state.depth_test) {
        state.depth_write = Bit(control, 2) && !Bit(render_control, 0);
        state.depth_compare =
            LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(Bits(control, 4, 3)));
    }
    state.depth_bounds_test = Bit(control, 3);
    if (state.depth_bounds_test) {
        state.depth_bounds_min = Float(regs, Reg::DbDepthBoundsMin);
        state.depth_bounds_max = Float(regs, Reg::DbDepthBoundsMax);
    }
    const u32 mode = regs[Reg::PaSuScModeCntl];
    const bool front_offset = Bit(mode, 11);
    state.depth_bias = front_offset || Bit(mode, 12) || Bit(mode, 13);
    if (state.depth_bias) {
        // Vulkan has one bias for both faces, so the front registers win when bit 11 is set. With
        // just bit 12 or 13 set, the back registers are used.
        state.depth_bias_constant = Float(regs, front_offset ? Reg::PaSuPolyOffsetFrontOffset
                                                             : Reg::PaSuPolyOffsetBackOffset);
        // The slope register counts in sixteenths: a value of 16 becomes a slope factor of 1.0.
        state.depth_bias_slope = Float(regs, front_offset ? Reg::PaSuPolyOffsetFrontScale
                                                          : Reg::PaSuPolyOffsetBackScale) *
                                 0.0625f;
        state.depth_bias_clamp = Float(regs, Reg::PaSuPolyOffsetClamp);
    }

    state.stencil_test = Bit(control, 0) && IsStencilPlaneValid(regs);
    // The face states keep their defaults on this return. ApplyDepthStencil stops at the same flag
    // and does not read them.
    if (!state.stencil_test) {
        return state;
    }
    const bool backface = Bit(control, 7);
    const u32 stencil = regs[Reg::DbStencilControl];
    // Decodes three 4-bit operations that lie side by side from bit first upwards, and joins them
    // with a compare function that comes from another register.
    const auto ops = [](u32 word, u32 first, u32 func) {
        return DynamicState::StencilOps{
            LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(word, first, 4))),
            LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(word, first + 4, 4))),
            LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(Bits(word, first + 8, 4))),
            LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(func))};
    };
    const u32 front_func = Bits(control, 8, 3);
    const u32 back_func = backface ? Bits(control, 20, 3) : front_func;
    // The back operations sit 12 bits above the front ones, so shifting lets the same decoding
    // serve both. For 0x123456 the front fields are 6, 5 and 4, and the back fields 3, 2 and 1.
    const u32 back_stencil = backface ? (stencil >> 12) : stencil;
    state.front.ops = ops(stencil, 0, front_func);
    state.back.ops = ops(back_stencil, 0, back_func);

    const u32 front_ref = regs[Reg::DbStencilRefMask];
    const u32 back_ref = backface ? regs[Reg::DbStencilRefMaskBf] : front_ref;
    const bool clear = Bit(render_control, 1);
    // The reference of a face: its op value when an operation replaces with
    // it, else its test value.
    const auto fill = [&](DynamicState::StencilFace& face, u32 refmask, u32 word, u32 func) {
        // An operation code of 4 in any of the three fields selects the op value. With a refmask
        // of 0x05FFFF02 the test value is 2 and the op value 5, so such a face gets reference 5
        // and any other gets 2.
        const bool uses_op = Bits(word, 0, 4) == 4 || Bits(word, 4, 4) == 4 || Bits(word, 8, 4) == 4;
        const u32 test_val = Bits(refmask, 0, 8);
        const u32 op_val = Bits(refmask, 24, 8);
        face.reference = uses_op ? op_val : test_val;
        face.compare_mask = Bits(refmask, 8, 8);
        face.write_mask = clear ? 0 : Bits(refmask, 16, 8);
        // Vulkan has a single reference per face, while the guest has one for the test and one for
        // the operation. The flag reports that both matter and differ, so the chosen reference
        // cannot serve both; functions 0 and 7 are exempt.
        if (uses_op && func != 0 && func != 7 && test_val != op_val) {
            state.reference_conflict = true;
        }
    };
    fill(state.front, front_ref, stencil, front_func);
    if (backface) {
        fill(state.back, back_ref, back_stencil, back_func);
    } else {
        // Without separate back face state both faces behave alike. The back operations were
        // already decoded from the front's bits, so just the masks and the reference are copied.
        state.back.compare_mask = state.front.compare_mask;
        state.back.write_mask = state.front.write_mask;
        state.back.reference = state.front.reference;
    }
    return state;
}

// The on/off switches are always written, the values behind them only when the test is on. Values
// of a disabled test therefore stay in the DynamicState as they were.
void ApplyDepthStencil(const DepthStencilState& state, DynamicState& dynamic) {
    dynamic.SetDepthTestEnabled(state.depth_test);
    if (state.depth_test) {
        dynamic.SetDepthWriteEnabled(state.depth_write);
        dynamic.SetDepthCompareOp(state.depth_compare);
    }
    dynamic.SetDepthBoundsTestEnabled(state.depth_bounds_test);
    if (state.depth_bounds_test) {
        dynamic.SetDepthBounds(state.depth_bounds_min, state.depth_bounds_max);
    }
    dynamic.SetDepthBiasEnabled(state.depth_bias);
    if (state.depth_bias) {
        // Constant, clamp, slope is the order of Vulkan's own depth bias call; the clamp sits in
        // the middle.
        dynamic.SetDepthBias(state.depth_bias_constant, state.depth_bias_clamp,
                             state.depth_bias_slope);
    }
    dynamic.SetStencilTestEnabled(state.stencil_test);
    if (!state.stencil_test) {
        return;
    }
    const auto face = [&dynamic](vk::StencilFaceFlags faces, const DynamicState::StencilFace& f) {
        dynamic.SetStencilOps(faces, f.ops);
        dynamic.SetStencilReference(faces, f.reference);
        dynamic.SetStencilWriteMask(faces, f.write_mask);
        dynamic.SetStencilCompareMask(faces, f.compare_mask);
    };
    face(vk::StencilFaceFlagBits::eFront, state.front);
    face(vk::StencilFaceFlagBits::eBack, state.back);
}

PrimitiveState ComputePrimitiveState(const AmdGpu::Regs& regs, const RasterizerCaps& caps,
                                     bool is_indexed) {
    PrimitiveState state;
    const AmdGpu::PrimitiveType type = PrimitiveTypeOf(regs);
    if (Bit(regs[Reg::VgtMultiPrimIbResetEn], 0)) {
        const vk::PrimitiveTopology topology = LiverpoolToVK::PrimitiveType(type);
        const bool is_list = topology == vk::PrimitiveTopology::ePointList ||
                             topology == vk::PrimitiveTopology::eLineList ||
                             topology == vk::PrimitiveTopology::eTriangleList ||
                             topology == vk::PrimitiveTopology::eLineListWithAdjacency ||
                             topology == vk::PrimitiveTopology::eTriangleListWithAdjacency;
        const bool is_patch_like = type == AmdGpu::PrimitiveType::PatchPrimitive ||
                                   type == AmdGpu::PrimitiveType::RectList ||
                                   type == AmdGpu::PrimitiveType::QuadList;
        // Restart stays on unless the topology is a list, or the type is drawn as patches, and the
        // device lacks the matching feature. A triangle list on a device without list_restart gets
        // false, while a triangle strip gets true.
        state.primitive_restart =
            !(is_list && !caps.list_restart) && !(is_patch_like && !caps.patch_list_restart);
        if (state.primitive_restart && is_indexed) {
            const u32 index = regs[Reg::VgtMultiPrimIbResetIndx];
            // Vulkan fixes the restart index at the highest value of the index type and has no way
            // to set another, so any other guest index stops here. Draws without indices skip the
            // check.
            ASSERT_MSG(index == 0xFFFFFFFFu || index == 0xFFFFu,
                       "Primitive restart index other than -1 is not supported yet");
        }
    }
    const u32 mode = regs[Reg::PaSuScModeCntl];
    state.rasterizer_discard = Bit(regs[Reg::PaClClipCntl], 22);
    // Types that LiverpoolToVK does not list as culled get no culling, whatever the cull bits of
    // the mode register say.
    state.cull_mode = LiverpoolToVK::IsPrimitiveCulled(type)
                          ? LiverpoolToVK::CullMode(static_cast<AmdGpu::CullMode>(Bits(mode, 0, 2)))
                          : vk::CullModeFlagBits::eNone;
    state.front_face = LiverpoolToVK::FrontFace(static_cast<AmdGpu::FrontFace>(Bits(mode, 2, 1)));
    return state;
}

// The register counts in eighths: a value of 8 gives a width of 1.0.
f32 LineWidth(const AmdGpu::Regs& regs) {
    return static_cast<f32>(regs[Reg::PaSuLineCntl]) * 0.125f;
}

vk::ImageLayout DepthTargetLayout(bool has_stencil, bool stencil_test, bool writable) {
    if (!has_stencil) {
        return writable ? vk::ImageLayout::eDepthAttachmentOptimal
                        : vk::ImageLayout::eDepthReadOnlyOptimal;
    }
    if (writable) {
        return vk::ImageLayout::eDepthStencilAttachmentOptimal;
    }
    // Depth can be read-only while stencil is still written, so an active stencil test keeps the
    // stencil aspect in an attachment layout. For a writable target the test makes no difference.
    return stencil_test ? vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal
                        : vk::ImageLayout::eDepthStencilReadOnlyOptimal;
}

// Passes the x and y transform of viewport 0 to the shaders. The enable bits and the fallbacks of
// 1 and 0 are the same as in ComputeViewportScissor.
void SetViewportTransform(const AmdGpu::Regs& regs, Shader::PushData& push_data) {
    const u32 vte = regs[Reg::PaClVteCntl];
    push_data.xscale = Bit(vte, 0) ? Float(regs, Reg::PaClVport0XScale) : 1.0f;
    push_data.xoffset = Bit(vte, 1) ? Float(regs, Reg::PaClVport0XScale + 1) : 0.0f;
    push_data.yscale = Bit(vte, 2) ? Float(regs, Reg::PaClVport0XScale + 2) : 1.0f;
    push_data.yoffset = Bit(vte, 3) ? Float(regs, Reg::PaClVport0XScale + 3) : 0.0f;
}

// Works on its own copy of the descriptor, so the caller's stays unchanged, and touches the first
// dword alone. Kinds without a case return the copy unaltered.
AmdGpu::Sampler PatchSampler(AmdGpu::Sampler sharp, u8 patch_kind,
                             std::optional<u32> patch_word) {
    const auto clear_bits = [&sharp](u32 first, u32 count) {
        // Builds a mask of count ones at bit first: 9 and 3 give 0xE00. The count must stay below
        // 32 for the shift to be defined.
        sharp.dwords[0] &= ~(((1u << count) - 1) << first);
    };
    switch (patch_kind) {
    case 4: // anisotropy off where the image has no mip levels to filter
        // Bits 12 to 19 of the patch word must all be zero. Without a patch word the sampler is
        // left alone.
        if (patch_word && Bits(*patch_word, 12, 8) == 0) {
            clear_bits(9, 3);
        }
        break;
    case 5: // clamp x, y and z to wrap
        clear_bits(0, 9);
        break;
    case 6: // clamp x, y and z to the last texel
        clear_bits(0, 9);
        sharp.dwords[0] |= 0x12;
        break;
    case 7: // anisotropy ratio and threshold off
        clear_bits(9, 3);
        clear_bits(16, 3);
        break;
    default:
        break;
    }
    return sharp;
}

// Sorts and merges in place and returns how many entries at the front are valid; what lies beyond
// them is left over. For start and size pairs, {64,8}, {0,16} and {16,16} become {0,32} and
// {64,8}, with a result of 2.
std::size_t MergeRanges(std::span<GuestRange> ranges) {
    if (ranges.empty()) {
        return 0;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const GuestRange& a, const GuestRange& b) { return a.start < b.start; });
    std::size_t kept = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        GuestRange& last = ranges[kept];
        const GuestRange& next = ranges[i];
        // The comparison includes equality, so ranges that just touch are joined. The later end is
        // kept, so {0,100} followed by {10,20} stays {0,100}.
        if (next.start <= last.start + last.size) {
            last.size = std::max(last.start + last.size, next.start + next.size) - last.start;
        } else {
            // kept never passes i, so this write cannot destroy a range that is still to be read.
            ranges[++kept] = next;
        }
    }
    return kept + 1;
}

IndexBufferRange IndexBuffer(const AmdGpu::Regs& regs, u32 index_offset) {
    // A zero in the low two bits means 16-bit indices; any other value is treated as 32-bit.
    const bool is_16bit = Bits(regs[Reg::VgtDmaIndexType], 0, 2) == 0;
    const u64 index_size = is_16bit ? 2 : 4;
    // The low word loses bit 0 and the high register supplies the bits from 32 up. Low 0x1000,
    // high 1 and an offset of 3 with 16-bit indices give a start address of 0x100001006.
    const u64 base = (u64{regs[Reg::VgtDmaBase]} & ~u64{1}) | (u64{regs[Reg::VgtDmaBaseHi]} << 32);
    return IndexBufferRange{base + index_size * index_offset,
                            u64{regs[Reg::VgtNumIndices]} * index_size,
                            is_16bit ? vk::IndexType::eUint16 : vk::IndexType::eUint32};
}

} // namespace Vulkan
