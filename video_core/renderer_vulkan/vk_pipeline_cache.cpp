/*
 * Turns guest register state into Vulkan pipelines and keeps them for reuse, in memory and in a
 * stored cache. For a draw, the registers are packed into a key while each stage's program is
 * looked up or recompiled; the finished key then finds a pipeline or has the creator build one. A
 * dispatch takes the same path with a key made from its program alone. The steps hand results on
 * through members (infos, modules, runtime_infos, fetch_shader, bindings), so a refresh must
 * directly precede the creation that reads them. During construction, the warm-up fills the same
 * maps from stored records and uses those same members as scratch space.
 */
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/log.h"
#include "common/serdes.h"
#include "common/singleton.h"
#include "gpu/shim/video_core/cache_storage_dir.h"
#include "shader_recompiler/records/binding_order.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_registers.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;
using Shader::HwStage;
using Shader::SwStage;
namespace Reg = PipelineReg;

constexpr std::array<vk::DescriptorPoolSize, 5> DescriptorHeapSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

// Length of the user data span handed to the recompiler, for graphics stages and compute alike.
constexpr u32 UserDataRegisterCount = 16;
constexpr u32 MaxVertexAttributes = 32;
constexpr u32 DriverNvidiaProprietary = 4;
constexpr u32 Driver28 = 28;

// The colour target fields of the key before the pixel shader's mask applies.
ColorBufferRecord MakeColorRecord(const AmdGpu::Regs& regs, u32 n) {
    // Each target owns a block of CbColorStride registers, whereas the blend controls read below
    // lie one register apart.
    const u32 base = Reg::CbColor0Base + Reg::CbColorStride * n;
    const AmdGpu::ColorBuffer target = regs.GetColorBuffer(n);
    const auto format = target.GetDataFmt();
    const auto num_type = target.GetNumberFmt();
    ColorBufferRecord record{};
    record.data_format = static_cast<u32>(AmdGpu::RemapDataFormat(format));
    // The number format and the conversion are both derived from the raw guest data format, not
    // from the remapped one stored just above.
    record.num_format = static_cast<u32>(AmdGpu::RemapNumberFormat(num_type, format));
    record.num_conversion = static_cast<u32>(AmdGpu::MapNumberConversion(num_type, format)) & 7;
    // The register packs four bits per target, so target 2 reads bits 8 to 11.
    record.export_format = Bits(regs[Reg::SpiShaderColFormat], 4 * n, 4);
    const AmdGpu::CompMapping swizzle = target.Swizzle();
    record.swizzle = {static_cast<u8>(swizzle.r), static_cast<u8>(swizzle.g),
                      static_cast<u8>(swizzle.b), static_cast<u8>(swizzle.a)};
    // MIN/MAX ignore the factors on the host, so a shader scales for them.
    const u32 blend = regs[Reg::CbBlend0Control + n];
    const bool bypass = Bits(regs[base + Reg::CbColorInfo], 16, 1);
    const u32 func = Bits(blend, 5, 3);
    // All conditions must hold together. A blend value of 0x40000842 meets them when bypass is
    // clear: bit 30 is set, bits 5 to 7 give 2, bits 0 to 4 give 2 and bits 8 to 12 give 8.
    record.needs_scaled_minmax = Bits(blend, 30, 1) && !bypass && (func == 2 || func == 3) &&
                                 Bits(blend, 0, 5) == 2 && Bits(blend, 8, 5) == 8;
    return record;
}

// A bound target: an address, a format and some component to write.
bool TargetBound(const AmdGpu::Regs& regs, u32 n) {
    const u32 base = Reg::CbColor0Base + Reg::CbColorStride * n;
    return regs[base] != 0 && Bits(regs[base + Reg::CbColorInfo], 2, 5) != 0 &&
           Bits(regs[Reg::CbTargetMask], 4 * n, 4) != 0;
}

// The target-mask bits in host component order: bit i moves to the source
// component that swizzle byte i selects.
u32 SwizzleWriteMask(u32 mask, const std::array<u8, 4>& swizzle) {
    u32 out = 0;
    for (u32 i = 0; i < 4; ++i) {
        if (Bits(mask, i, 1)) {
            const u8 select = swizzle[i];
            // Selects 4 to 7 stand for components 0 to 3; any other select leaves the bit where it
            // was. With swizzle {6, 5, 4, 7}, mask 0b0011 sends bit 0 to bit 2 and bit 1 to bit 1,
            // giving 0b0110.
            out |= 1u << ((select >= 4 && select <= 7) ? select - 4u : i);
        }
    }
    return out;
}

// Tests the field of the stage-enable register that belongs to a hardware stage. Stages without a
// case here, such as Vertex and Fragment, count as enabled, so for them FetchStage decides by the
// program address alone.
bool StageEnabled(HwStage stage, u32 stages_en) {
    switch (stage) {
    case HwStage::Geometry:
        return Bits(stages_en, 5, 1) != 0;
    case HwStage::Export:
        return Bits(stages_en, 3, 2) != 0;
    case HwStage::Hull:
        return Bits(stages_en, 2, 1) != 0;
    case HwStage::Local:
        return Bits(stages_en, 0, 2) != 0;
    default:
        return true;
    }
}

// Two profiles describe the same device when every field and flag agrees; the
// trailing padding takes no part.
bool SameProfile(const Shader::Profile& a, const Shader::Profile& b) {
    // The comparison is over raw bytes up to pad0, so a field added after pad0 would not be
    // compared. Both profiles are value-initialized before they are filled, which keeps unset
    // fields at equal values.
    constexpr std::size_t Compared = offsetof(Shader::Profile, pad0);
    return std::memcmp(&a, &b, Compared) == 0;
}

// Bound of a stored permutation index: a record past it is never a list this
// build made, and growing the module list to it would cost without end.
constexpr u64 MaxStoredPermutations = 1024;

} // namespace

// The profile keeps the field order of its stored record; the device facts map
// onto it by meaning: flush-to-zero = *_denorm_flush, round-to-zero =
// *_round_to_zero; manual interpolation = barycentrics on the NVIDIA
// proprietary driver (id 4), LDS barriers = driver 4 or 28, buffer offsets =
// a storage-buffer offset alignment above 4 bytes.
PipelineCacheCaps PipelineCacheCaps::FromInstance(const Instance& instance, u32 page_bits) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    const vk::PhysicalDeviceVulkan12Features& vk12 = instance.GetVk12Features();
    const vk::PhysicalDeviceVulkan12Properties& fc = instance.GetVk12Properties();
    const u32 driver = static_cast<u32>(instance.GetDriverID());
    PipelineCacheCaps caps{};
    Shader::Profile& p = caps.profile;
    p.max_viewport_width = limits.maxViewportDimensions[0];
    p.max_viewport_height = limits.maxViewportDimensions[1];
    p.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    p.supported_spirv = 0x10600;
    p.subgroup_size = instance.GetSubgroupSize();
    // Makes the caller's page_bits part of the profile, and so part of what WarmUp compares with
    // the stored record.
    p.creation_value = page_bits;
    p.support_int8 = vk12.shaderInt8;
    p.support_int16 = features.shaderInt16;
    p.support_int64 = features.shaderInt64;
    p.support_float16 = vk12.shaderFloat16;
    p.support_float64 = features.shaderFloat64;
    // Anything but eNone counts, including e32BitOnly, where 16-bit and 64-bit modes cannot be set
    // apart from each other. The rounding flag below follows the same rule.
    p.support_independent_denorm =
        fc.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone;
    p.support_independent_rounding =
        fc.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone;
    p.support_fp16_denorm_preserve = fc.shaderDenormPreserveFloat16;
    p.support_fp32_denorm_preserve = fc.shaderDenormPreserveFloat32;
    p.support_fp64_denorm_preserve = fc.shaderDenormPreserveFloat64;
    p.support_fp16_denorm_flush = fc.shaderDenormFlushToZeroFloat16;
    p.support_fp32_denorm_flush = fc.shaderDenormFlushToZeroFloat32;
    p.support_fp64_denorm_flush = fc.shaderDenormFlushToZeroFloat64;
    p.support_fp16_round_to_zero = fc.shaderRoundingModeRTZFloat16;
    p.support_fp32_round_to_zero = fc.shaderRoundingModeRTZFloat32;
    p.support_fp64_round_to_zero = fc.shaderRoundingModeRTZFloat64;
    p.support_fp16_signed_zero_nan_inf_preserve = fc.shaderSignedZeroInfNanPreserveFloat16;
    p.support_fp32_signed_zero_nan_inf_preserve = fc.shaderSignedZeroInfNanPreserveFloat32;
    p.support_fp64_signed_zero_nan_inf_preserve = fc.shaderSignedZeroInfNanPreserveFloat64;
    p.supports_image_load_store_lod = instance.IsImageLoadStoreLodSupported();
    p.supports_amd_gcn_shader = instance.IsAmdGcnShaderSupported();
    p.supports_trinary_minmax = instance.IsAmdShaderTrinaryMinmaxSupported();
    p.supports_buffer_fp32_atomic_min_max =
        instance.IsShaderAtomicFloat2Supported() && instance.IsShaderAtomicFloatBuffer32MinMaxSupported();
    p.supports_image_fp32_atomic_min_max =
        instance.IsShaderAtomicFloat2Supported() && instance.IsShaderAtomicFloatImage32MinMaxSupported();
    p.supports_buffer_int64_atomics = vk12.shaderBufferInt64Atomics;
    p.supports_shared_int64_atomics = vk12.shaderSharedInt64Atomics;
    p.supports_workgroup_explicit_memory_layout = instance.IsWorkgroupMemoryExplicitLayoutSupported();
    p.supports_amd_shader_explicit_vertex_parameter =
        instance.IsAmdShaderExplicitVertexParameterSupported();
    p.supports_fragment_shader_barycentric = instance.IsFragmentShaderBarycentricSupported();
    p.supports_shader_clock = instance.IsShaderClockSupported();
    p.lower_left_origin_mode = false;
    // The one switch of both sides: the vertex stage moves its parameters up
    // one location exactly when the fragment stage reads the clip input there.
    p.clip_distance_emulation = driver == DriverNvidiaProprietary;
    p.needs_manual_interpolation =
        instance.IsFragmentShaderBarycentricSupported() && driver == DriverNvidiaProprietary;
    p.needs_lds_barriers = driver == DriverNvidiaProprietary || driver == Driver28;
    p.needs_buffer_offsets = limits.minStorageBufferOffsetAlignment > 4;
    p.is_driver_28 = driver == Driver28;
    p.is_nvidia_driver = driver == DriverNvidiaProprietary;
    p.supports_shader_stencil_export = instance.IsShaderStencilExportSupported();
    caps.device = PipelineDeviceCaps::FromInstance(instance);
    return caps;
}

// Gathers device facts that are kept apart from the shader profile. Several of them steer how the
// graphics key is filled: whether tessellation and geometry draws are accepted, whether vertex
// formats enter the key and which sample count mixes are kept.
PipelineDeviceCaps PipelineDeviceCaps::FromInstance(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    return {
        .tessellation_shader = features.tessellationShader != VK_FALSE,
        .geometry_shader = features.geometryShader != VK_FALSE,
        .vertex_input_dynamic_state = instance.IsVertexInputDynamicStateSupported(),
        .depth_clip_control = instance.IsDepthClipControlSupported(),
        .nv_framebuffer_mixed_samples = instance.IsNvFramebufferMixedSamplesSupported(),
        .amd_mixed_attachment_samples = instance.IsAmdMixedAttachmentSamplesSupported(),
        .max_push_descriptors = instance.GetMaxPushDescriptors(),
        .subgroup_size_control = instance.GetVk13Features().subgroupSizeControl != VK_FALSE,
        .max_subgroup_size = instance.GetVk13Properties().maxSubgroupSize,
        .depth_clip_enable = instance.IsDepthClipEnableSupported(),
        .provoking_vertex = instance.IsProvokingVertexSupported(),
        .dynamic_state3 = instance.IsDynamicState3Supported(),
        .dynamic_color_write_mask = instance.IsDynamicColorWriteMaskSupported(),
        .depth_bounds = features.depthBounds != VK_FALSE,
        .logic_op = features.logicOp != VK_FALSE,
        .color_sample_counts = limits.framebufferColorSampleCounts,
        .depth_sample_counts = limits.framebufferDepthSampleCounts,
        .stencil_sample_counts = limits.framebufferStencilSampleCounts,
    };
}

// Derives the capabilities from the instance and delegates to the constructor below, which accepts
// them ready-made.
PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             AmdGpu::Liverpool* liverpool_, u32 page_bits,
                             ShaderCompiler& compiler_, PipelineCreator& creator_)
    : PipelineCache(instance_, scheduler_, liverpool_,
                    PipelineCacheCaps::FromInstance(instance_, page_bits), compiler_, creator_) {}

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             AmdGpu::Liverpool* liverpool_, const PipelineCacheCaps& caps_,
                             ShaderCompiler& compiler_, PipelineCreator& creator_)
    : instance{instance_}, scheduler{scheduler_}, liverpool{liverpool_}, compiler{compiler_},
      creator{creator_}, storage{*Common::Singleton<Storage::DataBase>::Instance()},
      caps{caps_.device},
      desc_heap{instance_, scheduler_.GetMasterSemaphore(), DescriptorHeapSizes, 1024},
      profile{caps_.profile}, pools{8192, 32},
      dump_shaders{EmulatorSettingsImpl::IsDumpShaders()} {
    // Created without initial data, so the Vulkan object starts out empty; what earlier runs
    // stored comes in through WarmUp instead.
    auto [result, cache] = instance.GetDevice().createPipelineCache({});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}",
               vk::to_string(result));
    pipeline_cache = cache;
    // The creator has to be attached before WarmUp runs, because the warm-up already asks it for
    // pipelines. The Vulkan cache object exists by then as well.
    creator.Attach(*this);
    WarmUp();
}

// Releases just the Vulkan cache object; closing the storage is left to Sync.
PipelineCache::~PipelineCache() {
    instance.GetDevice().destroyPipelineCache(pipeline_cache);
}

// Returns a reference to the live registers, not a snapshot, so a key reflects their values at the
// moment it is built.
const AmdGpu::Regs& PipelineCache::Registers() const {
    return liverpool->regs;
}

const AmdGpu::ComputeProgram& PipelineCache::ComputeRegisters() const {
    return liverpool->ExecutingComputeProgram();
}

// Returns null for an unknown hash. The map keeps ownership, and since it holds programs by
// unique_ptr, a returned pointer stays good when the map grows.
const Program* PipelineCache::FindProgram(u64 pgm_hash) const {
    const auto it = programs.find(pgm_hash);
    return it == programs.end() ? nullptr : it->second.get();
}

// Returns null when the current registers describe a draw that cannot be made, for example one
// with an unsupported stage combination, so callers have to check the result.
GraphicsPipeline* PipelineCache::GetGraphicsPipeline(const DrawIndirectParams& params) {
    // Stored before the refresh so that everything the refresh runs sees the parameters of this
    // draw.
    draw_indirect_params = params;
    if (!RefreshGraphicsKey()) {
        return nullptr;
    }
    // One compare of the key costs a fraction of hashing it and probing the map.
    if (last_graphics.pipeline != nullptr && graphics_key == last_graphics.key) {
        // The refresh has already run at this point, so infos and modules belong to this draw even
        // though no lookup took place.
        return last_graphics.pipeline;
    }
    // Hashed once: a hit is most lookups, and the map would hash the key again.
    const u64 hash = graphics_key.Hash();
    GraphicsPipeline* pipeline = nullptr;
    if (const auto it = graphics_pipelines.find(graphics_key, hash);
        it != graphics_pipelines.end()) {
        pipeline = it->second;
    } else {
        LOG_INFO(Render_Vulkan, "Compiling graphics pipeline {:#x}", hash);
        GraphicsPipelineSupport support;
        // The final argument is false for a draw and true in LoadGraphicsPipeline, which tells the
        // creator whether it is serving a preload.
        pipeline = creator.CreateGraphicsPipeline(
            {graphics_key, hash, infos, runtime_infos, fetch_shader, modules, support, false});
        // The entry is added after the creator has returned, so the map never holds a key without
        // its finished pipeline during the creation.
        graphics_pipelines.emplace(graphics_key, pipeline);
        RegisterPipelineData(graphics_key, hash, support);
        fetch_shader.reset();
    }
    // Updated after a hit as well as after a creation; otherwise the shortcut above would keep
    // comparing against an older key.
    last_graphics = {graphics_key, pipeline};
    return pipeline;
}

ComputePipeline* PipelineCache::GetComputePipeline() {
    RefreshComputeKey();
    // One probe both looks up and reserves the entry, which stays null until creation is done. The
    // iterator is used again afterwards, so nothing in between may insert into compute_pipelines.
    auto [it, inserted] = compute_pipelines.try_emplace(compute_key, nullptr);
    if (!inserted) {
        return it->second;
    }
    LOG_INFO(Render_Vulkan, "Compiling compute pipeline {:#x}", compute_key.value);
    // Compute uses slot 0 of infos and modules, which RefreshComputeKey has just filled; graphics
    // stages use the same arrays.
    ComputePipeline* pipeline =
        creator.CreateComputePipeline(compute_key, *infos[0], modules[0], false);
    it.value() = pipeline;
    RegisterPipelineData(compute_key, ComputePipelineSupport{});
    return pipeline;
}

// Builds graphics_key in three steps: fixed state and raw target records, then the shader stages,
// then a second pass over the targets that needs the pixel shader's output mask. False means there
// is nothing to draw, and the key may then be only partly filled.
bool PipelineCache::RefreshGraphicsKey() {
    const AmdGpu::Regs& regs = Registers();
    GraphicsPipelineKey& key = graphics_key;
    // Fields that the code below skips must read as cleared, or leftovers of the previous draw
    // would give equal states different keys.
    key.Clear();

    const u32 z_format = Bits(regs[Reg::DbZInfo], 0, 2);
    // Stencil takes part when it has both a read address and its format bit.
    const bool stencil = regs[Reg::DbStencilReadBase] != 0 && Bits(regs[Reg::DbStencilInfo], 0, 1);
    bool has_depth_target = false;
    // Depth needs an address and a nonzero format. Without them a stencil buffer alone still
    // counts as a depth target, with depth_format left cleared.
    if (regs[Reg::DbZReadBase] != 0 && z_format != 0) {
        key.depth_format = z_format;
        has_depth_target = true;
    } else {
        has_depth_target = stencil;
    }
    key.stencil_format = stencil;
    // The register bit turns clamping off, so the key holds its inverse.
    key.depth_clamp_enable = !Bits(regs[Reg::DbRenderOverride], 16, 1);

    const u32 clip_cntl = regs[Reg::PaClClipCntl];
    const u32 mode_cntl = regs[Reg::PaSuScModeCntl];
    // Clipping is on when both disable bits are clear; either one switches it off.
    key.depth_clip_enable = !Bits(clip_cntl, 26, 1) && !Bits(clip_cntl, 27, 1);
    key.clip_space = Bits(clip_cntl, 19, 1);
    key.provoking_vtx_last = Bits(mode_cntl, 19, 1);
    key.prim_type = Bits(regs[Reg::VgtPrimitiveType], 0, 5);
    // While bits 3 and 4 are zero the mode is fixed at 2 and the mode field is ignored. With a
    // register value of 0x28, bit 3 is set and bits 5 and 6 give mode 1.
    key.polygon_mode = Bits(mode_cntl, 3, 2) == 0 ? 2 : Bits(mode_cntl, 5, 2);
    // Taken from the register only while the hull stage is enabled. Otherwise it is 0, so a
    // leftover patch size cannot split the key of draws without tessellation.
    key.patch_control_points =
        Bits(regs[Reg::VgtShaderStagesEn], 2, 1) ? Bits(regs[Reg::VgtLsHsConfig], 8, 6) : 0;

    const u32 color_control = regs[Reg::CbColorControl];
    key.logic_op = Bits(color_control, 16, 8);
    // The register holds the base-2 logarithm of the sample count: a field of 2 means 4 samples
    // and 3 means 8. Without a depth target the count is 1.
    key.depth_samples = has_depth_target ? static_cast<u8>(1u << Bits(regs[Reg::DbZInfo], 2, 2)) : 1;
    // A starting value, which the colour targets below can raise but not lower.
    key.num_samples = key.depth_samples;
    key.cb_shader_mask = regs[Reg::CbShaderMask];

    if (Bits(color_control, 4, 3) == 0) {
        // Colour writes are off: no target takes part.
        return RefreshGraphicsStages();
    }
    // Records are made for all bound targets first, because the mask that trims them is known only
    // once the fragment stage has been fetched.
    for (u32 n = 0; n < AmdGpu::NumColorBuffers; ++n) {
        if (TargetBound(regs, n)) {
            key.color_buffers[n] = MakeColorRecord(regs, n);
        }
    }
    if (!RefreshGraphicsStages()) {
        return false;
    }

    // This pass relies on mrt_mask and num_color_attachments, which the stage fetch has just
    // written, so it cannot move above it.
    bool any_target = false;
    bool all_same = true;
    u8 last_samples = 0;
    for (u32 n = 0; n < key.num_color_attachments; ++n) {
        if (!TargetBound(regs, n)) {
            continue;
        }
        // The pixel shader does not write this bound target. Its record is wiped so that its
        // format makes no difference to the key.
        if (!Bits(key.mrt_mask, n, 1)) {
            key.color_buffers[n] = {};
            continue;
        }
        const u32 base = Reg::CbColor0Base + Reg::CbColorStride * n;
        const u32 blend = regs[Reg::CbBlend0Control + n];
        // Blend state enters the key only when blending is enabled and not bypassed; unused
        // factors would otherwise produce separate keys for equal results.
        if (Bits(blend, 30, 1) && !Bits(regs[base + Reg::CbColorInfo], 16, 1)) {
            key.blend_controls[n] = blend;
        }
        // The guest mask is given per guest component, so it is reordered with the same swizzle
        // that went into the target's record.
        key.write_masks[n] =
            SwizzleWriteMask(Bits(regs[Reg::CbTargetMask], 4 * n, 4), key.color_buffers[n].swizzle);
        const u8 samples = static_cast<u8>(1u << Bits(regs[base + Reg::CbColorAttrib], 15, 2));
        key.color_samples[n] = samples;
        key.num_samples = std::max(key.num_samples, samples);
        // Each target is compared with the previous one, and the first has nothing to compare
        // with. Counts of 4, 4 and 1 therefore end as false, and once false the flag stays so.
        all_same = all_same && (!any_target || samples == last_samples);
        any_target = true;
        last_samples = samples;
    }
    if (!any_target) {
        return true;
    }
    // Attachments of different sample counts need a mixed-samples extension.
    bool keep;
    // With depth at 4 samples and colour targets at 1 and 1, either extension will do. With colour
    // targets at 1 and 4, the last one equals depth, so the other branch runs and, as the counts
    // differ, asks for the AMD one.
    if (has_depth_target && key.depth_samples != last_samples) {
        keep = all_same ? (caps.nv_framebuffer_mixed_samples || caps.amd_mixed_attachment_samples)
                        : caps.amd_mixed_attachment_samples;
    } else {
        keep = all_same || caps.amd_mixed_attachment_samples;
    }
    if (!keep) {
        // Without a suitable extension all attachments take the depth count, which is 1 when there
        // is no depth target. The fill covers unused slots too.
        key.num_samples = key.depth_samples;
        key.color_samples.fill(key.depth_samples);
    }
    return true;
}

// Fetches the stages and settles what they leave behind: a fetch record that no stage renewed is
// dropped, and vertex formats are added for a draw that can go ahead.
bool PipelineCache::RefreshGraphicsStages() {
    // The last lookup's fetch record stays until no stage brings one: a copy
    // into its attribute list allocates nothing.
    fetch_shader_kept = false;
    const bool drawable = FetchGraphicsStages();
    if (!fetch_shader_kept) {
        fetch_shader.reset();
    }
    // The formats are read through the vertex stage's Info and the fetch record, so this has to
    // follow the fetch and the reset above.
    if (drawable) {
        FillVertexFormats();
    }
    return drawable;
}

// Fetches the programs for the enabled stage combination, always starting with the fragment stage.
// The order matters: GetProgram advances the shared bindings from one stage to the next, so
// swapping two stages would change their binding numbers and with them the specializations they
// match.
bool PipelineCache::FetchGraphicsStages() {
    const AmdGpu::Regs& regs = Registers();
    GraphicsPipelineKey& key = graphics_key;
    // Numbering restarts for each draw, and old infos and modules are cleared so that a stage
    // absent from this draw does not show the program of an earlier one.
    bindings = {};
    infos.fill(nullptr);
    modules.fill(vk::ShaderModule{});

    (void)FetchStage(HwStage::Fragment, SwStage::Fragment);
    // A missing pixel shader is no failure: the draw continues with no colour attachments.
    if (const Shader::Info* fs = infos[static_cast<u32>(SwStage::Fragment)]) {
        key.mrt_mask = fs->mrt_mask;
        // Counts up to the highest written target, holes included: mask 0b0101 gives 3, so the
        // second pass of RefreshGraphicsKey visits targets 0 to 2 and skips 1.
        key.num_color_attachments = std::bit_width(u32{fs->mrt_mask});
    } else {
        key.mrt_mask = 0;
        key.num_color_attachments = 0;
    }

    const u32 stages = regs[Reg::VgtShaderStagesEn];
    // Tests the device and the registers: nonzero mode bits 21 and 22 or an active stream-out
    // configuration reject the draw. It is called just for combinations that contain a geometry
    // stage.
    const auto geometry_supported = [&] {
        if (!caps.geometry_shader) {
            LOG_WARNING(Render_Vulkan, "Geometry shader stage unsupported, skipping");
            return false;
        }
        if (Bits(regs[Reg::VgtGsMode], 21, 2) != 0 || regs[Reg::VgtStrmoutConfig] != 0) {
            LOG_WARNING(Render_Vulkan, "Geometry shader features unsupported, skipping");
            return false;
        }
        return true;
    };
    // The whole register value is compared, not single enable bits, so a combination with any
    // other bit set ends in the default case and is not drawn.
    switch (stages) {
    case Reg::StagesVsPs:
        (void)FetchStage(HwStage::Vertex, SwStage::Vertex);
        break;
    case Reg::StagesTessellation:
        if (!caps.tessellation_shader) {
            return false;
        }
        // Under tessellation the hardware stages change roles: Local holds the host's vertex
        // shader and Vertex holds the evaluation shader. The first stage that is missing ends the
        // fetch and rejects the draw.
        if (!FetchStage(HwStage::Hull, SwStage::TessellationControl) ||
            !FetchStage(HwStage::Vertex, SwStage::TessellationEval) ||
            !FetchStage(HwStage::Local, SwStage::Vertex)) {
            return false;
        }
        break;
    case Reg::StagesTessellationGeometry:
        if (!caps.tessellation_shader || !geometry_supported()) {
            return false;
        }
        // With a geometry stage behind it, the evaluation shader comes from Export instead of
        // Vertex.
        if (!FetchStage(HwStage::Hull, SwStage::TessellationControl) ||
            !FetchStage(HwStage::Export, SwStage::TessellationEval) ||
            !FetchStage(HwStage::Local, SwStage::Vertex) ||
            !FetchStage(HwStage::Geometry, SwStage::Geometry)) {
            return false;
        }
        break;
    case Reg::StagesGeometry:
        if (!geometry_supported()) {
            return false;
        }
        // Without tessellation, Export holds the host's vertex shader and feeds the geometry
        // stage.
        if (!FetchStage(HwStage::Export, SwStage::Vertex) ||
            !FetchStage(HwStage::Geometry, SwStage::Geometry)) {
            return false;
        }
        break;
    default:
        LOG_WARNING(Render_Vulkan, "unimplemented shader stage {}", stages);
        return false;
    }
    return true;
}

// Adds the vertex formats to the key for devices that must bake them into the pipeline. Where
// vertex input is dynamic state they stay out, so a change of format does not lead to another
// pipeline.
void PipelineCache::FillVertexFormats() {
    const Shader::Info* vs = infos[static_cast<u32>(SwStage::Vertex)];
    if (vs == nullptr || !fetch_shader || caps.vertex_input_dynamic_state) {
        return;
    }
    const auto& attributes = fetch_shader->attributes;
    for (u32 i = 0; i < attributes.size(); ++i) {
        // Guards the indexed write into the key below.
        ASSERT_MSG(i < MaxVertexAttributes, "Vertex attribute binding count exceeded limit: {} >= {}",
                   i, MaxVertexAttributes);
        // The buffer description is found through the vertex stage's Info, which GetProgram has
        // pointed at this draw's user data beforehand.
        const AmdGpu::Buffer sharp = Shader::Gcn::ReadAttributeSharp(*vs, attributes[i]);
        const AmdGpu::DataFormat format = sharp.GetDataFmt();
        graphics_key.vertex_formats[i] = LiverpoolToVK::SurfaceFormat(
            AmdGpu::RemapDataFormat(format), AmdGpu::RemapNumberFormat(sharp.GetNumberFmt(), format));
    }
}

// Resolves one hardware stage to a program and stores the result in the slot of the software stage
// it plays. Returns false when the stage is disabled or has no program address; whether that stops
// the draw is up to the caller.
bool PipelineCache::FetchStage(HwStage stage, SwStage sw) {
    const AmdGpu::Regs& regs = Registers();
    const u32 slot = static_cast<u32>(sw);
    const u32 pgm_lo = Reg::PgmLo[static_cast<u32>(stage)];
    const u64 address = regs.ShaderProgramAddress(pgm_lo);
    if (!StageEnabled(stage, regs[Reg::VgtShaderStagesEn]) || address == 0) {
        // Zero marks an absent stage in the key; LoadGraphicsPipeline skips slots that hold it.
        graphics_key.stage_hashes[slot] = 0;
        infos[slot] = nullptr;
        if (sw == SwStage::Fragment) {
            // A draw without a pixel shader still reads this draw's fragment
            // record: it decides the discard stage that clip distances need.
            (void)BuildRuntimeInfo(stage, sw);
        }
        return false;
    }
    // The guest address is used as a host pointer directly, so guest memory must be mapped at that
    // same address.
    const auto* code = reinterpret_cast<const u32*>(address);
    const AmdGpu::BinaryInfo header = SearchHeader(sw, code);
    // Both spans point straight into the register file and guest memory; nothing is copied here.
    const Shader::ShaderParams params{
        .user_data = {&regs.reg_array[pgm_lo + Reg::PgmUserData], UserDataRegisterCount},
        .code = {code, header.CodeDwords()},
        .hash = header.shader_hash,
    };
    const ProgramResult result = GetProgram(stage, sw, params, bindings);
    infos[slot] = result.info;
    modules[slot] = result.module;
    graphics_key.stage_hashes[slot] = result.key;
    if (result.fetch_shader) {
        // The record belongs to the program's module list, so its content is copied instead of
        // keeping the pointer. If several stages bring one, the last stage fetched wins.
        fetch_shader = *result.fetch_shader;
        fetch_shader_kept = true;
    }
    return true;
}

bool PipelineCache::RefreshComputeKey() {
    const AmdGpu::ComputeProgram& cs = ComputeRegisters();
    // The address is split over two registers and counted in units of 256 bytes. The mask keeps 40
    // bits, so a low word of 0x00123456 with a zero high word gives 0x12345600.
    const u64 pair = (u64{cs.words[Reg::ComputePgmLo + 1]} << 32) | cs.words[Reg::ComputePgmLo];
    const auto* code = reinterpret_cast<const u32*>((pair & 0xFF'FFFF'FFFFull) << 8);
    const AmdGpu::BinaryInfo header = SearchHeader(SwStage::Compute, code);
    const Shader::ShaderParams params{
        .user_data = {&cs.words[Reg::ComputeUserData], UserDataRegisterCount},
        .code = {code, header.CodeDwords()},
        .hash = header.shader_hash,
    };
    // A dispatch has a single stage, so its bindings start from zero.
    bindings = {};
    const ProgramResult result = GetProgram(HwStage::Compute, SwStage::Compute, params, bindings);
    infos[0] = result.info;
    modules[0] = result.module;
    if (result.fetch_shader) {
        fetch_shader = *result.fetch_shader;
    } else {
        fetch_shader.reset();
    }
    // The key is the program key alone, that is, the hash combined with the permutation index.
    compute_key = {result.key};
    return true;
}

AmdGpu::BinaryInfo PipelineCache::SearchHeader(SwStage sw, const u32* code) {
    // Programs keep their header right after their code, and a slot mostly
    // draws the program it drew before.
    u32& expected = last_lookups[static_cast<u32>(sw)].header_dword;
    const AmdGpu::BinaryInfo header = AmdGpu::SearchBinaryInfo(code, expected);
    // The code length doubles as the header's position because the header follows the code, so it
    // serves as the starting guess of the next search in this slot.
    expected = header.CodeDwords();
    return header;
}

// Finds or compiles the permutation of a program that fits the current state. It tries the slot's
// last result first, then the program's other permutations, and compiles when none matches. On
// each path stage_bindings advances past this stage, which the stages fetched next depend on.
PipelineCache::ProgramResult PipelineCache::GetProgram(HwStage stage, SwStage sw,
                                                       const Shader::ShaderParams& params,
                                                       Shader::Backend::Bindings& stage_bindings) {
    const Shader::RuntimeInfo& runtime_info = BuildRuntimeInfo(stage, sw);
    StageLookup& last = last_lookups[static_cast<u32>(sw)];
    const auto it = programs.find(params.hash);
    if (it == programs.end()) {
        auto owned = std::make_unique<Program>(MakeProgramInfo(stage, sw, params));
        Program& program = *owned;
        // The reference taken above stays valid because the map receives the pointer, not the
        // Program itself.
        programs.emplace(params.hash, std::move(owned));
        // Compilation advances stage_bindings, but the specialization must record where this stage
        // started, so the start is saved first.
        const Shader::Backend::Bindings start = stage_bindings;
        // The compiler gets a copy it may change; the specialization below has to see the original
        // values.
        Shader::RuntimeInfo compile_info = runtime_info;
        const vk::ShaderModule module =
            CompileModule(program.info, compile_info, params.code, 0, stage_bindings);
        // Built after the compilation, which fills the Info's resource lists. For a known program
        // these lists already exist, so further down the specialization comes first.
        Shader::StageSpecialization spec{program.info, runtime_info, profile, start, &last.inputs};
        const u64 key = ProgramKey(params.hash, 0);
        // Has to happen before the next statement moves spec into the module list.
        RegisterShaderMeta(program.info, spec.fetch_shader_data, spec, key, 0);
        const auto& added = program.modules.emplace_back(Program::Module{module, std::move(spec)});
        last.module = 0;
        return {&program.info, module, added.spec.fetch_shader_data ? &added.spec.fetch_shader_data : nullptr, key};
    }

    Program& program = *it->second;
    Shader::Info& info = program.info;
    // The same code can turn up at another address with other user data, so the shared Info is
    // updated before the comparisons below read it.
    info.pgm_base = reinterpret_cast<u64>(params.code.data());
    info.user_data = params.user_data;
    info.RefreshFlatBuf();
    // Advances the bindings by what this program uses, as if it had just been compiled. With two
    // buffers and a ud_mask of 0b1011, buffer_binding grows by 2 and user_data_offset by 3, so
    // later stages get the same start on a hit as after a compilation.
    const auto reuse = [&](std::size_t index) -> ProgramResult {
        const Program::Module& module = program.modules[index];
        stage_bindings.buffer_binding += static_cast<u32>(info.buffers.size());
        stage_bindings.unified_binding += Shader::StageBindingCount(info);
        stage_bindings.user_data_offset += static_cast<u32>(std::popcount(info.ud_mask));
        const auto& fetch = module.spec.fetch_shader_data;
        return {&info, module.module, fetch ? &fetch : nullptr, ProgramKey(params.hash, index)};
    };
    // Most draws repeat the inputs of the draw before them in this slot:
    // comparing them costs a fraction of building the specialization.
    if (last.inputs.Unchanged(info, runtime_info, stage_bindings)) {
        return reuse(last.module);
    }
    Shader::StageSpecialization spec{info, runtime_info, profile, stage_bindings, &last.inputs};
    // The search is linear, and the specialization was built from the bindings as they stood
    // before this stage, since reuse has not advanced them yet.
    for (std::size_t i = 0; i < program.modules.size(); ++i) {
        const Program::Module& module = program.modules[i];
        // Slots a warm-up left empty hold no module.
        if (!module.module || !(module.spec == spec)) {
            continue;
        }
        // Has to follow last.inputs, which the new specialization was given; a stale index would
        // make the shortcut above return a different permutation.
        last.module = i;
        return reuse(i);
    }

    // A new permutation compiles into a scratch Info: every permutation keeps
    // the resource layout of the first compilation.
    const u64 perm = program.modules.size();
    Shader::Info scratch = MakeProgramInfo(stage, sw, params);
    Shader::RuntimeInfo compile_info = runtime_info;
    const vk::ShaderModule module =
        CompileModule(scratch, compile_info, params.code, perm, stage_bindings);
    // perm is the list size before the append, hence the index the module receives below. Nothing
    // may add to the list in between, or the key would point to another module.
    const u64 key = ProgramKey(params.hash, perm);
    // Stores the program's shared Info and not the scratch one, so the stored record keeps the
    // same resource layout as the program in memory.
    RegisterShaderMeta(info, spec.fetch_shader_data, spec, key, perm);
    const auto& added = program.modules.emplace_back(Program::Module{module, std::move(spec)});
    last.module = perm;
    return {&info, module, added.spec.fetch_shader_data ? &added.spec.fetch_shader_data : nullptr, key};
}

// Translates guest code to SPIR-V, builds the Vulkan module and stores the binary. info,
// runtime_info and stage_bindings are passed by reference and may come back changed, which is why
// callers pass copies where they need the old values.
vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                              std::span<const u32> code, u64 perm,
                                              Shader::Backend::Bindings& stage_bindings) {
    LOG_INFO(Render_Vulkan, "Compiling {} shader {:#x} {}", info.stage, info.pgm_hash,
             perm != 0 ? "(permutation)" : "");
    DumpShader(dump_shaders, code, info.pgm_hash, info.stage, perm, "bin");
    // The guest code is already dumped: a throw of the recompiler ends like
    // any failed translation, never as an exception out of this thread.
    std::vector<u32> spirv;
    try {
        spirv = compiler.Compile(code, pools, info, runtime_info, profile, stage_bindings);
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Shader translation of {} shader {:#x} has failed: {}", info.stage,
                        info.pgm_hash, e.what());
    }
    // The pools are emptied after each translation, so nothing that outlives it may point into
    // them.
    pools.ReleaseContents();
    DumpShader(dump_shaders, spirv, info.pgm_hash, info.stage, perm, "spv");
    // A patch file is read but not applied: the module is always the emitted one.
    (void)GetShaderPatch(info.pgm_hash, info.stage, perm, "spv");
    const vk::ShaderModule module = CompileSPV(spirv, instance.GetDevice());
    // Saved by program hash and permutation, the same pair LoadPipelineStage uses to find the
    // binary again.
    RegisterShaderBinary(spirv, info.pgm_hash, perm);
    SetObjectName(instance.GetDevice(), module, GetShaderName(info.stage, info.pgm_hash, perm));
    return module;
}

void PipelineCache::Sync() {
    storage.Close();
}

// Loads the stored cache, if there is one that matches this device. The profile is checked before
// any pipeline record is read, since stored shaders were translated for that profile.
void PipelineCache::WarmUp() {
    storage.Open();
    if (!storage.IsOpened()) {
        return; // no cache configured, or its folder cannot be made
    }
    std::vector<u8> stored;
    storage.Load(Storage::BlobType::ShaderProfile, ProfileRecordName, stored);
    // No stored profile means there is nothing to load yet. The current one is written so that a
    // later run can compare itself with it.
    if (stored.empty()) {
        storage.FinishPreload();
        storage.Save(Storage::BlobType::ShaderProfile, ProfileRecordName,
                     BuildProfileRecord(profile));
        return;
    }
    // A cache made on another device stays off for the run: nothing of it is
    // loaded and nothing of this run is added to it.
    Shader::Profile cached{};
    if (!LoadProfileRecord(stored, cached)) {
        LOG_WARNING(Render,
                    "Pipeline cache profile has unexpected size ({} != {}). Ignoring the cache",
                    stored.size(), sizeof(Shader::Profile));
        storage.Close();
        return;
    }
    if (!SameProfile(cached, profile)) {
        LOG_WARNING(Render,
                    "Pipeline cache isn't compatible with current system. Ignoring the cache");
        storage.Close();
        return;
    }

    u32 seen = 0;
    u32 loaded = 0;
    storage.ForEachBlob(Storage::BlobType::PipelineKey, [&](std::vector<u8>&& bytes) {
        // Counted before any check, so a record that cannot even be opened is reported among the
        // stale ones.
        ++seen;
        Serialization::Archive ar{std::move(bytes)};
        PipelineKind kind{};
        if (!OpenPipelineRecord(ar, kind)) {
            return;
        }
        const bool ok = kind == PipelineKind::Compute ? LoadComputePipeline(ar)
                                                      : LoadGraphicsPipeline(ar);
        // A pipeline left half-built leaves no working state behind.
        infos.fill(nullptr);
        modules.fill(vk::ShaderModule{});
        fetch_shader.reset();
        loaded += ok ? 1 : 0;
    });
    LOG_INFO(Render, "Preloaded {} pipelines", loaded);
    if (seen > loaded) {
        LOG_WARNING(Render, "{} stale pipelines were found. Consider re-generating the cache",
                    seen - loaded);
    }
    // Comes after the loop because the loaders still read shader records and binaries from the
    // storage while it runs.
    storage.FinishPreload();
}

// Rebuilds one compute pipeline from its record, reading straight into the working member
// compute_key. A false result leaves compute_pipelines unchanged.
bool PipelineCache::LoadComputePipeline(Serialization::Archive& ar) {
    ComputePipelineSupport support;
    // A second record of one key (a copy under another name) is skipped.
    if (!compute_key.Deserialize(ar) || !support.Deserialize(ar) ||
        compute_pipelines.contains(compute_key)) {
        return false;
    }
    std::vector<u8> meta;
    // The key's value is the program key under which GetProgram registered the shader's record.
    storage.Load(Storage::BlobType::ShaderMeta, ShaderMetaName(compute_key.value), meta);
    if (meta.empty()) {
        return false;
    }
    Serialization::Archive meta_ar{std::move(meta)};
    if (!LoadPipelineStage(meta_ar, 0)) {
        return false;
    }
    ComputePipeline* pipeline =
        creator.CreateComputePipeline(compute_key, *infos[0], modules[0], true);
    compute_pipelines.emplace(compute_key, pipeline);
    return true;
}

// Rebuilds one graphics pipeline: the key lists the program of each stage, and these are loaded in
// slot order before the creator is called. Nothing is added to graphics_pipelines unless all of
// them load.
bool PipelineCache::LoadGraphicsPipeline(Serialization::Archive& ar) {
    GraphicsPipelineSupport support;
    if (!graphics_key.Deserialize(ar) || !support.Deserialize(ar) ||
        graphics_pipelines.contains(graphics_key)) {
        return false;
    }
    for (u32 stage = 0; stage < NumLogicalStages; ++stage) {
        const u64 program_key = graphics_key.stage_hashes[stage];
        if (program_key == 0) {
            continue;
        }
        std::vector<u8> meta;
        storage.Load(Storage::BlobType::ShaderMeta, ShaderMetaName(program_key), meta);
        if (meta.empty()) {
            return false;
        }
        Serialization::Archive meta_ar{std::move(meta)};
        // Programs loaded before a failing stage remain in the program map, where later records
        // and draws can still find them.
        if (!LoadPipelineStage(meta_ar, stage)) {
            return false;
        }
    }
    const std::optional<Shader::Gcn::FetchShaderData> fetch = fetch_shader;
    graphics_pipelines.emplace(graphics_key,
                               creator.CreateGraphicsPipeline({graphics_key, graphics_key.Hash(),
                                                               infos, runtime_infos, fetch,
                                                               modules, support, true}));
    return true;
}

// Restores one shader permutation from its stored record and binary, the counterpart of GetProgram
// without any translation. On success infos, modules, runtime_infos and possibly fetch_shader hold
// this stage, ready for the creator.
bool PipelineCache::LoadPipelineStage(Serialization::Archive& ar, u32 stage) {
    auto fresh = std::make_unique<Program>(MakeProgramInfo({}, {}, {}));
    Shader::StageSpecialization spec;
    std::optional<Shader::Gcn::FetchShaderData> stage_fetch;
    u64 perm = 0;
    if (!LoadShaderMeta(ar, fresh->info, stage_fetch, spec, perm)) {
        return false;
    }
    // Checked ahead of the resize below, whose size depends directly on this stored index.
    if (perm >= MaxStoredPermutations) {
        return false;
    }
    // Copied out now because fresh may be moved into the map before the lambda below uses the hash
    // and the stage.
    const u64 hash = fresh->info.pgm_hash;
    const Shader::HwStage hw_stage = fresh->info.stage;
    std::vector<u8> binary;
    storage.Load(Storage::BlobType::ShaderBinary, ShaderBinaryName(hash, perm), binary);
    std::vector<u32> spirv;
    // The binary is checked before the program map is touched, so a record without a usable binary
    // leaves no empty program behind.
    if (binary.empty() || !LoadShaderBinary(std::move(binary), spirv) || spirv.empty()) {
        return false;
    }
    const auto compile = [&] {
        const vk::ShaderModule module = CompileSPV(spirv, instance.GetDevice());
        SetObjectName(instance.GetDevice(), module, GetShaderName(hw_stage, hash, perm));
        return module;
    };

    vk::ShaderModule module{};
    Program* program = nullptr;
    if (const auto it = programs.find(hash); it == programs.end()) {
        // The raw pointer is taken before the move; the Program stays at its place on the heap
        // when the map takes ownership.
        program = fresh.get();
        programs.emplace(hash, std::move(fresh));
        module = compile();
    } else {
        program = it->second.get();
        const auto& list = program->modules;
        // Several pipelines can share a shader, so the same permutation may already be loaded. At
        // the same index its module is reused. At another index, say 0 for a stored 2, the record
        // is rejected, since one specialization must not sit under two indices.
        const auto same = std::ranges::find_if(
            list, [&](const Program::Module& m) { return m.module && m.spec == spec; });
        if (same == list.end()) {
            module = compile();
        } else if (const u64 index = static_cast<u64>(same - list.begin()); index == perm) {
            module = same->module;
        } else {
            LOG_WARNING(
                Render, "Cached permutation {} of {}_{:x} conflicts with index {}, skipping preload",
                perm, hw_stage, hash, index);
            return false;
        }
    }
    // Permutations can arrive in any order. Index 3 on an empty list grows it to four slots and
    // leaves 0 to 2 empty; GetProgram skips those and gives its next new permutation index 4.
    if (program->modules.size() <= perm) {
        program->modules.resize(static_cast<std::size_t>(perm) + 1);
    }
    // Must point to the Info the program map owns, because fresh and its Info are gone after the
    // return if the program was already known.
    spec.info = &program->info;
    // Copied before the next line moves spec away.
    runtime_infos[stage] = spec.runtime_info;
    program->modules[static_cast<std::size_t>(perm)] = Program::Module{module, std::move(spec)};
    infos[stage] = &program->info;
    modules[stage] = module;
    // As at a lookup for a draw, a stage without fetch data keeps the one a
    // stage before it brought.
    if (stage_fetch) {
        fetch_shader = std::move(stage_fetch);
    }
    return true;
}

} // namespace Vulkan
