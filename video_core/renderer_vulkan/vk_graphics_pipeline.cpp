/*
 * Turns a `GraphicsPipelineKey`, the guest shader infos and the compiled modules into a Vulkan
 * graphics pipeline. The constructor lays out descriptors, derives or reloads the vertex input,
 * multisampling and generated shaders held in `sdata`, translates the fixed-function state and
 * creates the pipeline for dynamic rendering. On a fresh build it writes `sdata`; when preloading
 * it reads the same fields instead of deriving them. State listed by `GraphicsDynamicStates`
 * carries only placeholder values here, as `DynamicState` and the vertex binding commands supply
 * the real ones while recording.
 */
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;
using Shader::SwStage;
using BlendFactor = AmdGpu::BlendControl::BlendFactor;
using BlendFunc = AmdGpu::BlendControl::BlendFunc;

// Indexed by the numeric value of `SwStage`, so the entries must keep the order of that enum.
constexpr std::array<vk::ShaderStageFlagBits, NumLogicalStages> LogicalStageToStageBit{
    vk::ShaderStageFlagBits::eFragment,
    vk::ShaderStageFlagBits::eTessellationControl,
    vk::ShaderStageFlagBits::eTessellationEvaluation,
    vk::ShaderStageFlagBits::eVertex,
    vk::ShaderStageFlagBits::eGeometry,
    vk::ShaderStageFlagBits::eCompute,
};

// Kept as plain integers because the key stores the primitive type as one.
constexpr u32 PrimRectList = static_cast<u32>(AmdGpu::PrimitiveType::RectList);
constexpr u32 PrimQuadList = static_cast<u32>(AmdGpu::PrimitiveType::QuadList);
// The key value for which the logic op stays disabled.
constexpr u32 LogicOpCopy = 0xCC;
// Taken from the key's own array, so the local attachment arrays grow with it.
constexpr std::size_t MaxColorAttachments =
    std::tuple_size_v<decltype(GraphicsPipelineKey::color_buffers)>;
constexpr vk::ColorComponentFlags AllComponents{
    vk::FlagTraits<vk::ColorComponentFlagBits>::allFlags};

constexpr u32 Slot(SwStage stage) {
    return static_cast<u32>(stage);
}

// The dynamic states every pipeline lists, before the device-dependent ones.
constexpr std::array BaseDynamicStates{
    vk::DynamicState::eViewportWithCount,     vk::DynamicState::eScissorWithCount,
    vk::DynamicState::eBlendConstants,        vk::DynamicState::eDepthTestEnable,
    vk::DynamicState::eDepthWriteEnable,      vk::DynamicState::eDepthCompareOp,
    vk::DynamicState::eDepthBiasEnable,       vk::DynamicState::eDepthBias,
    vk::DynamicState::eStencilTestEnable,     vk::DynamicState::eStencilReference,
    vk::DynamicState::eStencilCompareMask,    vk::DynamicState::eStencilWriteMask,
    vk::DynamicState::eStencilOp,             vk::DynamicState::eCullMode,
    vk::DynamicState::eFrontFace,             vk::DynamicState::eRasterizerDiscardEnable,
    vk::DynamicState::eLineWidth,             vk::DynamicState::ePrimitiveRestartEnable,
};

// The divisor of an instanced attribute: one of the two step rates for the
// index registers v1 and v2, else every instance.
u32 InstanceDivisor(u32 instance_mode, u32 step_rate_0, u32 step_rate_1) {
    // Vertex-rate attributes, mode 0, are filtered out by the caller, so the default covers
    // instanced modes other than 1 and 2.
    switch (instance_mode) {
    case 1:
        return step_rate_0;
    case 2:
        return step_rate_1;
    default:
        return 1;
    }
}

// Decides both whether the mask is listed as dynamic and what `ColorBlendAttachment` writes as the
// static mask. Using one test for both keeps them from disagreeing.
bool DynamicColorWriteMask(const PipelineDeviceCaps& caps) {
    return caps.dynamic_state3 && caps.dynamic_color_write_mask;
}

} // namespace

// Borrows the fixed-capacity vertex input list as its container, hence the limit named
// `MaxVertexBufferCount`. There are 18 base states, and at most four more are added: two for depth
// bounds, one for the write mask and one for vertex input.
VertexInputs<vk::DynamicState> GraphicsDynamicStates(const PipelineDeviceCaps& caps,
                                                     bool has_vertex_bindings) {
    VertexInputs<vk::DynamicState> states(BaseDynamicStates.begin(), BaseDynamicStates.end());
    const auto add = [&](vk::DynamicState state) {
        ASSERT_MSG(states.size() < MaxVertexBufferCount, "More than {} dynamic states",
                   MaxVertexBufferCount);
        states.push_back(state);
    };
    // Listed only with the feature, matching `DynamicState::Commit`, which records the two
    // commands under the same condition.
    if (caps.depth_bounds) {
        add(vk::DynamicState::eDepthBoundsTestEnable);
        add(vk::DynamicState::eDepthBounds);
    }
    if (DynamicColorWriteMask(caps)) {
        add(vk::DynamicState::eColorWriteMaskEXT);
    }
    // Fully dynamic vertex input already includes the strides, so the stride state is the fallback
    // and the two are never listed together. A pipeline without bindings has no stride to set.
    if (caps.vertex_input_dynamic_state) {
        add(vk::DynamicState::eVertexInputEXT);
    } else if (has_vertex_bindings) {
        add(vk::DynamicState::eVertexInputBindingStride);
    }
    return states;
}

// Decodes the guest blend control of one attachment, then adjusts it in steps that depend on
// order: alpha first copies the colour equation if it has none of its own, the min/max cases are
// rewritten next, and the missing-alpha fix comes last. For example, control 0x40000105 has bit 30
// set, so blending is on, with source code 5, function code 0 and destination code 1; bit 29 is
// clear, so alpha uses the same three.
vk::PipelineColorBlendAttachmentState ColorBlendAttachment(const GraphicsPipelineKey& key,
                                                           u32 index,
                                                           bool dynamic_color_write_mask) {
    const u32 control = key.blend_controls[index];
    const auto factor = [&](u32 lo) {
        return LiverpoolToVK::BlendFactor(static_cast<BlendFactor>(Bits(control, lo, 5)));
    };
    const auto func = [&](u32 lo) {
        return LiverpoolToVK::BlendOp(static_cast<BlendFunc>(Bits(control, lo, 3)));
    };
    vk::PipelineColorBlendAttachmentState state{};
    state.blendEnable = Bits(control, 30, 1);
    state.srcColorBlendFactor = factor(0);
    state.colorBlendOp = func(5);
    state.dstColorBlendFactor = factor(8);
    // Bit 29 selects a separate alpha equation, read from bits 16 to 28. When it is clear those
    // bits are ignored.
    if (Bits(control, 29, 1)) {
        state.srcAlphaBlendFactor = factor(16);
        state.alphaBlendOp = func(21);
        state.dstAlphaBlendFactor = factor(24);
    } else {
        state.srcAlphaBlendFactor = state.srcColorBlendFactor;
        state.alphaBlendOp = state.colorBlendOp;
        state.dstAlphaBlendFactor = state.dstColorBlendFactor;
    }

    using F = vk::BlendFactor;
    const auto is_min_max = [](vk::BlendOp op) {
        return op == vk::BlendOp::eMin || op == vk::BlendOp::eMax;
    };
    const auto warn_min_max = [] {
        LOG_WARNING(Render_Vulkan,
                    "Unimplemented use of min/max blend op with blend factor not equal to one.");
    };
    // The host ignores the factors of MIN and MAX; the guest applies them.
    if (is_min_max(state.alphaBlendOp)) {
        const bool is_max = state.alphaBlendOp == vk::BlendOp::eMax;
        const std::pair factors{state.srcAlphaBlendFactor, state.dstAlphaBlendFactor};
        if (factors == std::pair{F::eOne, F::eZero}) {
            state.alphaBlendOp = vk::BlendOp::eAdd;
            state.srcAlphaBlendFactor = is_max ? F::eOne : F::eZero;
            state.dstAlphaBlendFactor = F::eZero;
        } else if (factors == std::pair{F::eZero, F::eOne}) {
            state.alphaBlendOp = vk::BlendOp::eAdd;
            state.srcAlphaBlendFactor = F::eZero;
            state.dstAlphaBlendFactor = is_max ? F::eOne : F::eZero;
        } else if (factors != std::pair{F::eOne, F::eOne}) {
            warn_min_max();
        }
    }
    const bool scaled_min_max = key.color_buffers[index].needs_scaled_minmax;
    // Colour is not rewritten as alpha is above; a pair other than one and one is logged unless
    // the shader emulates the scaling.
    if (is_min_max(state.colorBlendOp) && !scaled_min_max &&
        (state.srcColorBlendFactor != F::eOne || state.dstColorBlendFactor != F::eOne)) {
        warn_min_max();
    }
    // Vulkan ignores the static mask when it is dynamic, so the key's mask matters only on devices
    // without that state.
    state.colorWriteMask = dynamic_color_write_mask
                               ? AllComponents
                               : vk::ColorComponentFlags{key.write_masks[index]};
    if (scaled_min_max) {
        // The pixel shader squares its colour output instead.
        LOG_WARNING(Render_Vulkan,
                    "Emulating scaled min/max blend with squared shader output on attachment {}",
                    index);
        state.srcColorBlendFactor = F::eOne;
        state.dstColorBlendFactor = F::eOne;
    }
    // The shader mask has four bits per attachment, the last being alpha: attachment 2 tests bit 4
    // * 2 + 3 = 11.
    if (!Bits(key.cb_shader_mask, 4 * index + 3, 1)) {
        // Without an alpha export the target's alpha reads as one.
        const auto fix = [](F& f) {
            if (f == F::eDstAlpha) {
                f = F::eOne;
            } else if (f == F::eOneMinusDstAlpha) {
                f = F::eZero;
            }
        };
        fix(state.srcColorBlendFactor);
        fix(state.dstColorBlendFactor);
    }
    return state;
}

// Supplies the device facts and the default shader emitters; the constructor below does the work.
GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, std::span<const Shader::Info* const, NumLogicalStages> infos,
    std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos,
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader_,
    std::span<const vk::ShaderModule> modules, SerializationSupport& sdata, bool preloading)
    : GraphicsPipeline(instance_, scheduler_, desc_heap_, profile_, key_, pipeline_cache, infos,
                       runtime_infos, std::move(fetch_shader_), modules, sdata, preloading,
                       PipelineDeviceCaps::FromInstance(instance_), AuxShaderEmitters{}) {}

// `preloading` promises that `sdata` already holds what an earlier build stored: vertex input,
// multisampling and the words of generated shaders. Otherwise this constructor fills those fields.
// The runtime infos are read in both cases, since they decide which generated stages exist. `key`,
// `fetch_shader` and `caps` are set in the initializer list because the member functions called in
// the body read them.
GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, std::span<const Shader::Info* const, NumLogicalStages> infos,
    std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos,
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader_,
    std::span<const vk::ShaderModule> modules, SerializationSupport& sdata, bool preloading,
    const PipelineDeviceCaps& caps_, const AuxShaderEmitters& emitters)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false}, key{key_},
      fetch_shader{std::move(fetch_shader_)}, caps{caps_} {
    const vk::Device device = instance.GetDevice();
    // Has to come first: the descriptor layout, the vertex inputs and the stage list all look in
    // `stages`, where null means that the guest has no such stage.
    std::copy(infos.begin(), infos.end(), stages.begin());
    BuildDescSetLayout(preloading);
    const std::string name = GetDebugString();
    CreatePipelineLayout();

    // Vertex input.
    if (!preloading && !caps.vertex_input_dynamic_state) {
        // `GetVertexInputs` only appends, so leftovers from an earlier use of `sdata` have to go
        // first.
        sdata.vertex_attributes.clear();
        sdata.vertex_bindings.clear();
        sdata.divisors.clear();
        // Filled by the call and then dropped: the pipeline needs the layout of the buffers, not
        // their addresses.
        VertexInputs<AmdGpu::Buffer> guest_buffers;
        const Shader::VertexRuntimeInfo& vs = runtime_infos[Slot(SwStage::Vertex)].logical.vertex;
        GetVertexInputs(sdata.vertex_attributes, sdata.vertex_bindings, sdata.divisors,
                        guest_buffers, vs.step_rate_0, vs.step_rate_1);
    }
    // Takes pointers into `sdata`, so it must follow the code that fills the lists, and they may
    // not change before the pipeline is created.
    const vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{
        static_cast<u32>(sdata.divisors.size()), sdata.divisors.data()};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{
        {},
        static_cast<u32>(sdata.vertex_bindings.size()),
        sdata.vertex_bindings.data(),
        static_cast<u32>(sdata.vertex_attributes.size()),
        sdata.vertex_attributes.data(),
        sdata.divisors.empty() ? nullptr : &divisor_state};

    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, LiverpoolToVK::PrimitiveType(static_cast<AmdGpu::PrimitiveType>(key.prim_type)),
        VK_FALSE};
    // Rect and quad lists are drawn as patches of three or four points, with generated
    // tessellation stages below where the guest has none.
    const bool emulated_prim = key.prim_type == PrimRectList || key.prim_type == PrimQuadList;
    const vk::PipelineTessellationStateCreateInfo tessellation{
        {}, key.prim_type == PrimRectList   ? 3u
            : key.prim_type == PrimQuadList ? 4u
                                            : key.patch_control_points};

    // Rasterization.
    const vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{
        {}, static_cast<vk::Bool32>(key.depth_clip_enable)};
    const vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking_vertex{
        key.provoking_vtx_last ? vk::ProvokingVertexModeEXT::eLastVertex
                               : vk::ProvokingVertexModeEXT::eFirstVertex,
        caps.depth_clip_enable ? &depth_clip : nullptr};
    // Builds the extension chain from what the device has. With both extensions it is provoking
    // vertex, then depth clip; with one, that one alone; with neither, null. A structure of an
    // unsupported extension must not appear in the chain.
    const void* raster_chain = caps.provoking_vertex ? static_cast<const void*>(&provoking_vertex)
                               : caps.depth_clip_enable ? static_cast<const void*>(&depth_clip)
                                                        : nullptr;
    // Without the depth clip extension, turning clamping on also turns clipping off in Vulkan. If
    // the key wants both and the extension is missing, clipping wins and clamping is dropped. Cull
    // mode, front face, depth bias and line width are placeholders for dynamic state.
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        {},
        static_cast<vk::Bool32>(key.depth_clamp_enable &&
                                (!key.depth_clip_enable || caps.depth_clip_enable)),
        VK_FALSE,
        LiverpoolToVK::PolygonMode(static_cast<AmdGpu::PolygonMode>(key.polygon_mode)),
        vk::CullModeFlagBits::eNone,
        vk::FrontFace::eCounterClockwise,
        VK_FALSE,
        0.0f,
        0.0f,
        0.0f,
        1.0f,
        raster_chain};

    if (!preloading) {
        // Stored in `sdata`, so a reload does not derive it again. The sample count is limited to
        // what colour, depth and stencil all support. Either bit 0 or bit 4 of the input flags
        // turns on sample shading: 0x10 does, 0x02 does not.
        const u32 inputs = runtime_infos[Slot(SwStage::Fragment)].hw.fs_info.en_flags;
        sdata.multisampling = vk::PipelineMultisampleStateCreateInfo{
            {},
            LiverpoolToVK::NumSamples(key.num_samples, caps.color_sample_counts &
                                                           caps.depth_sample_counts &
                                                           caps.stencil_sample_counts),
            static_cast<vk::Bool32>(Bits(inputs, 0, 1) || Bits(inputs, 4, 1))};
    }

    // The one field asks for a clip-space depth range of -1 to 1, so it is the inverse of the key:
    // `clip_space` of zero gives -1 to 1, anything else gives 0 to 1.
    const vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{
        static_cast<vk::Bool32>(!key.clip_space)};
    // Both counts must be zero because the viewport and scissor counts are themselves dynamic.
    const vk::PipelineViewportStateCreateInfo viewport{
        {}, 0, nullptr, 0, nullptr, caps.depth_clip_control ? &clip_control : nullptr};

    // Must wait until the vertex bindings are final, whether derived above or loaded with `sdata`,
    // since an empty list drops the stride state.
    dynamic_states = GraphicsDynamicStates(caps, !sdata.vertex_bindings.empty());
    const vk::PipelineDynamicStateCreateInfo dynamic{
        {}, static_cast<u32>(dynamic_states.size()), dynamic_states.data()};

    // Shader stages, with the generated ones standing in for missing guest stages.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    // Chained to every stage of the pipeline, generated ones included.
    const void* stage_chain = RequiresSubgroupSize64(caps) ? &subgroup_size : nullptr;
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, NumLogicalStages>
        shader_stages;
    const auto add_stage = [&](vk::ShaderStageFlagBits bit, vk::ShaderModule module) {
        shader_stages.push_back({{}, bit, module, "main", nullptr, stage_chain});
    };
    // At most three: tessellation control, tessellation evaluation and fragment. These modules
    // belong to the constructor and are destroyed after creation, unlike the guest modules, which
    // are only borrowed.
    boost::container::static_vector<vk::ShaderModule, 3> generated;
    const auto add_generated = [&](vk::ShaderStageFlagBits bit, std::vector<u32>& words,
                                   auto&& emit) {
        // A fresh build emits the shader and keeps its words in `sdata`; a reload compiles the
        // kept words and never calls the emitter.
        if (!preloading) {
            words = emit();
        }
        generated.push_back(CompileSPV(words, device));
        add_stage(bit, generated.back());
    };
    // Returns whether the guest has the stage, so that callers can supply a generated one when it
    // does not.
    const auto guest_stage = [&](SwStage stage) {
        if (stages[Slot(stage)] == nullptr) {
            return false;
        }
        add_stage(LogicalStageToStageBit[Slot(stage)], modules[Slot(stage)]);
        return true;
    };
    const Shader::HwFragmentRuntimeInfo& fs_info =
        runtime_infos[Slot(SwStage::Fragment)].hw.fs_info;
    using Shader::Backend::SPIRV::AuxShaderType;
    // The results are ignored here because neither stage has a generated substitute.
    guest_stage(SwStage::Vertex);
    guest_stage(SwStage::Geometry);
    // A guest stage takes precedence. The call also adds that stage, so it has to be evaluated
    // first, before `emulated_prim`.
    if (!guest_stage(SwStage::TessellationControl) && emulated_prim) {
        const AuxShaderType type = key.prim_type == PrimQuadList ? AuxShaderType::QuadListTCS
                                                                 : AuxShaderType::RectListTCS;
        add_generated(vk::ShaderStageFlagBits::eTessellationControl, sdata.tcs,
                      [&] { return emitters.tess(type, fs_info); });
    }
    if (!guest_stage(SwStage::TessellationEval) && emulated_prim) {
        add_generated(vk::ShaderStageFlagBits::eTessellationEvaluation, sdata.tes,
                      [&] { return emitters.tess(AuxShaderType::PassthroughTES, fs_info); });
    }
    // Clip distance emulation needs a fragment shader to discard pixels. When the guest has none,
    // one is generated from the outputs of the vertex stage.
    if (!guest_stage(SwStage::Fragment) && fs_info.clip_distance_emulation) {
        const Shader::OutputMap& outputs =
            runtime_infos[Slot(SwStage::Vertex)].hw.vs_info.outputs;
        add_generated(vk::ShaderStageFlagBits::eFragment, sdata.fs,
                      [&] { return emitters.discard(outputs); });
    }

    // Attachments.
    std::array<vk::Format, MaxColorAttachments> color_formats{};
    std::array<vk::SampleCountFlagBits, MaxColorAttachments> color_samples{};
    std::array<vk::PipelineColorBlendAttachmentState, MaxColorAttachments> blend{};
    const u32 num_colors = key.num_color_attachments;
    for (u32 i = 0; i < num_colors; ++i) {
        const ColorBufferRecord& target = key.color_buffers[i];
        const vk::Format format = instance.GetSupportedFormat(
            LiverpoolToVK::SurfaceFormat(static_cast<AmdGpu::DataFormat>(target.data_format),
                                         static_cast<AmdGpu::NumberFormat>(target.num_format)),
            vk::FormatFeatureFlagBits2::eColorAttachment);
        // An unsupported format is only reported and is still passed on; the driver decides at
        // creation. An undefined format is skipped without a message.
        if (format != vk::Format::eUndefined &&
            !instance.IsFormatSupported(format, vk::FormatFeatureFlagBits2::eColorAttachment)) {
            LOG_WARNING(Render_Vulkan,
                        "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                        vk::to_string(format));
        }
        color_formats[i] = format;
        // A count of zero in the key is treated as one sample, so each entry holds a valid sample
        // count.
        color_samples[i] = key.color_samples[i] == 0
                               ? vk::SampleCountFlagBits::e1
                               : LiverpoolToVK::NumSamples(key.color_samples[i],
                                                           caps.color_sample_counts);
        blend[i] = ColorBlendAttachment(key, i, DynamicColorWriteMask(caps));
    }
    // One combined format serves depth and stencil. Below, each aspect gets it only if the key has
    // that aspect, so a stencil-only target passes an undefined depth format.
    const vk::Format depth_format = instance.GetSupportedFormat(
        LiverpoolToVK::DepthFormat(
            static_cast<AmdGpu::DepthBuffer::ZFormat>(key.depth_format),
            static_cast<AmdGpu::DepthBuffer::StencilFormat>(key.stencil_format)),
        vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    // Chained only on devices that allow colour and depth attachments to differ in sample count.
    // Depth is limited by the counts supported for both depth and stencil.
    const vk::AttachmentSampleCountInfoAMD mixed_samples{
        num_colors, color_samples.data(),
        LiverpoolToVK::NumSamples(key.depth_samples,
                                  caps.depth_sample_counts & caps.stencil_sample_counts)};
    const bool mixed = caps.nv_framebuffer_mixed_samples || caps.amd_mixed_attachment_samples;
    const vk::PipelineRenderingCreateInfo rendering{
        0,
        num_colors,
        color_formats.data(),
        key.depth_format != 0 ? depth_format : vk::Format::eUndefined,
        key.stencil_format != 0 ? depth_format : vk::Format::eUndefined,
        mixed ? &mixed_samples : nullptr};

    // The ROP3 code is translated even when unused: an unknown one is fatal either way.
    const vk::LogicOp logic_op =
        LiverpoolToVK::LogicOp(static_cast<AmdGpu::ColorControl::LogicOp>(key.logic_op));
    // The logic op is enabled only if the device has the feature and the key asks for something
    // other than copy. The blend constants are placeholders, being dynamic.
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {},
        static_cast<vk::Bool32>(caps.logic_op && key.logic_op != LogicOpCopy),
        logic_op,
        num_colors,
        blend.data(),
        {1.0f, 1.0f, 1.0f, 1.0f}};
    // All zero, as every depth and stencil state is dynamic. It may be left out
    // only when that includes the depth bounds; without the feature a driver
    // would read the missing state.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    const bool depth_stencil_dynamic = caps.dynamic_state3 && caps.depth_bounds;

    // Holds pointers to the locals above, so all of them must still be in scope at the create
    // call. Vertex input may be null only because the whole state is dynamic in that case.
    const vk::GraphicsPipelineCreateInfo create_info{
        {},
        static_cast<u32>(shader_stages.size()),
        shader_stages.data(),
        caps.vertex_input_dynamic_state ? nullptr : &vertex_input,
        &input_assembly,
        &tessellation,
        &viewport,
        &rasterization,
        &sdata.multisampling,
        depth_stencil_dynamic ? nullptr : &depth_stencil,
        &color_blend,
        &dynamic,
        pipeline_layout,
        {},
        0,
        {},
        0,
        &rendering};
    const auto [result, handle] = device.createGraphicsPipeline(pipeline_cache, create_info);
    // Vulkan needs a shader module only while the pipeline is being created. Destroying them ahead
    // of the result check releases them on failure as well.
    for (const vk::ShaderModule module : generated) {
        device.destroyShaderModule(module);
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               ResultName(result));
    pipeline = handle;
    SetObjectName(device, pipeline, "Graphics Pipeline {}", name);
}

GraphicsPipeline::~GraphicsPipeline() = default;

// All stages share one descriptor set. `count` is handed from stage to stage, so each continues
// where the one before stopped, and the visiting order, which is that of the slots, fixes the
// numbering. Stages that are null add nothing.
void GraphicsPipeline::BuildDescSetLayout(bool) {
    // The mip counts come from the stage infos whether built or reloaded.
    LayoutBindings bindings;
    u32 count = 0;
    for (u32 i = 0; i < NumLogicalStages; ++i) {
        if (stages[i] != nullptr) {
            count = AppendStageBindings(*stages[i], LogicalStageToStageBit[i], count, bindings);
        }
    }
    CreateDescSetLayout({bindings.data(), bindings.size()}, count, caps.max_push_descriptors);
}

// Appends one entry per fetch shader attribute to `attributes`, `bindings` and `guest_buffers`, so
// the same index refers to the same attribute in all three. The lists are not cleared here. The
// template lets one body fill either the static pipeline structures or the EXT ones of dynamic
// vertex input.
template <typename Attribute, typename Binding>
void GraphicsPipeline::GetVertexInputs(
    VertexInputs<Attribute>& attributes, VertexInputs<Binding>& bindings,
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
    VertexInputs<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    // Without a fetch shader the lists stay as they were passed in.
    if (!fetch_shader) {
        return;
    }
    const Shader::Info* vs = stages[Slot(SwStage::Vertex)];
    ASSERT_MSG(vs != nullptr, "a fetch shader without a vertex stage");
    for (const Shader::Gcn::VertexAttribute& attribute : fetch_shader->attributes) {
        ASSERT_MSG(attributes.size() < MaxVertexBufferCount, "More than {} vertex attributes",
                   MaxVertexBufferCount);
        // The buffer descriptor is read through the vertex stage's info, which is why that stage
        // must be present.
        const AmdGpu::Buffer sharp = Shader::Gcn::ReadAttributeSharp(*vs, attribute);
        const AmdGpu::DataFormat data_format = sharp.GetDataFmt();
        const vk::Format format = LiverpoolToVK::SurfaceFormat(
            AmdGpu::RemapDataFormat(data_format),
            AmdGpu::RemapNumberFormat(sharp.GetNumberFmt(), data_format));
        const u32 location = attribute.semantic;
        // Each attribute has a binding of its own with the same number as its location. The offset
        // is zero because the attribute's offset is added to the buffer address below.
        attributes.push_back(Attribute{location, location, format, 0});
        const bool per_instance = attribute.instance_data != 0;
        const vk::VertexInputRate rate =
            per_instance ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex;
        const u32 divisor =
            per_instance ? InstanceDivisor(attribute.instance_data, step_rate_0, step_rate_1) : 1;
        // The EXT binding has a divisor field of its own; the older one does not, so its divisors
        // go into the separate list, and only for instanced attributes. The choice is made at
        // compile time because the two types take different initializers.
        if constexpr (std::is_same_v<Binding, vk::VertexInputBindingDescription2EXT>) {
            bindings.push_back(Binding{location, sharp.Stride(), rate, divisor});
        } else {
            bindings.push_back(Binding{location, sharp.Stride(), rate});
            if (per_instance) {
                divisors.push_back({location, divisor});
            }
        }
        AmdGpu::Buffer buffer = sharp;
        // Folds the attribute offset into the 40-bit base address. The low 32 bits go to the first
        // dword and the top 8 to the low byte of the second, whose other bits are kept. Base
        // 0x12FFFFFF00 plus 0x200 is 0x1300000100: the first dword becomes 0x00000100 and the low
        // byte of the second 0x13.
        const u64 base = (sharp.BaseAddress() + attribute.inst_offset) & 0xFF'FFFF'FFFFull;
        buffer.dwords[0] = static_cast<u32>(base);
        buffer.dwords[1] = (buffer.dwords[1] & ~0xFFu) | static_cast<u32>(base >> 32);
        guest_buffers.push_back(buffer);
    }
}

// The template body is in this source file, so callers elsewhere can link only against the forms
// instantiated here. This one uses the structures that go into the pipeline itself.
template void GraphicsPipeline::GetVertexInputs(
    VertexInputs<vk::VertexInputAttributeDescription>&,
    VertexInputs<vk::VertexInputBindingDescription>&,
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>&, VertexInputs<AmdGpu::Buffer>&, u32,
    u32) const;
// The form for callers that set vertex input while recording; each binding carries its divisor, so
// `divisors` gets nothing.
template void GraphicsPipeline::GetVertexInputs(
    VertexInputs<vk::VertexInputAttributeDescription2EXT>&,
    VertexInputs<vk::VertexInputBindingDescription2EXT>&,
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>&, VertexInputs<AmdGpu::Buffer>&, u32,
    u32) const;

} // namespace Vulkan
