/*
 * Decodes raw GPU register words into the record that describes one shader stage to the
 * recompiler. BuildRuntimeInfo selects the slot by software stage, clears it and fills it in
 * layers: compute returns early from its own register block, while graphics stages share one
 * decode of their program words, then pass through a switch on the hardware stage and another on
 * the software stage. The result also depends on state set earlier: graphics_key for fragment, the
 * hull stage's entry in infos for local, and draw_indirect_params for vertex.
 */
#include "video_core/renderer_vulkan/vk_runtime_info.h"

#include <cstring>

#include "common/assert.h"
#include "common/zero_fill.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_registers.h"

namespace Vulkan {

namespace {

using AmdGpu::Detail::Bits;
using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;
namespace Reg = PipelineReg;

// One clip/cull vector: clip distance i when enabled, else cull distance i.
void MapClipCull(std::array<Output, 4>& vector, u32 cntl, u32 first) {
    // Bit n enables clip distance n and bit 8 + n cull distance n; clip wins when both are set.
    // With first = 4 and i = 1, n is 5, so bit 5 gives ClipDist0 + 5 and otherwise bit 13 gives
    // CullDist0 + 5.
    for (u32 i = 0; i < 4; ++i) {
        const u32 n = first + i;
        if (Bits(cntl, n, 1)) {
            vector[i] = static_cast<Output>(static_cast<u32>(Output::ClipDist0) + n);
        } else if (Bits(cntl, 8 + n, 1)) {
            vector[i] = static_cast<Output>(static_cast<u32>(Output::CullDist0) + n);
        } else {
            vector[i] = Output::None;
        }
    }
}

bool DualSourceFactor(u32 factor) {
    return LiverpoolToVK::IsDualSourceBlendFactor(
        static_cast<AmdGpu::BlendControl::BlendFactor>(factor));
}

void FillFragment(Shader::HwFragmentRuntimeInfo& fs, const AmdGpu::Regs& regs,
                  const GraphicsPipelineKey& key, const Shader::Profile& profile) {
    fs.en_flags = regs[Reg::SpiPsInputEna];
    fs.addr_flags = regs[Reg::SpiPsInputAddr];
    fs.num_inputs = Bits(regs[Reg::SpiPsInControl], 0, 6);
    // The six-bit count can reach 63, so the loop is bounded by the array as well.
    for (u32 i = 0; i < fs.num_inputs && i < fs.inputs.size(); ++i) {
        const u32 cntl = regs[Reg::SpiPsInputCntl0 + i];
        // The values are positional: bit 10 comes before the two-bit field at bit 8, following the
        // element's member order and not the register's.
        fs.inputs[i] = {static_cast<u8>(Bits(cntl, 0, 5)), static_cast<u8>(Bits(cntl, 5, 1)),
                        static_cast<u8>(Bits(cntl, 10, 1)), static_cast<u8>(Bits(cntl, 8, 2))};
    }
    // The assertion compares total size only. The bytes are copied raw, so both element types must
    // also keep the same field order.
    static_assert(sizeof(fs.color_buffers) == sizeof(key.color_buffers));
    std::memcpy(fs.color_buffers.data(), key.color_buffers.data(), sizeof(fs.color_buffers));
    fs.z_export_format = regs[Reg::SpiShaderZFormat];
    // Per-sample shading only when sample coverage is both enabled and addressed.
    const bool coverage = Bits(fs.en_flags, 14, 1) && Bits(fs.addr_flags, 14, 1);
    // The register holds the base-two logarithm of the sample count: a field of 2 gives 1 << 2 = 4
    // samples.
    fs.num_samples = coverage ? static_cast<u8>(1u << Bits(regs[Reg::PaScAaConfig], 0, 3)) : 1;
    const u32 shader_control = regs[Reg::DbShaderControl];
    // Packs four conditions into bits 0 to 3; the two-bit field at bit 1 counts as set when it is
    // not zero. For 0x105, bit 0, that field (value 2) and bit 8 are set and bit 7 is clear, which
    // gives 7.
    fs.export_flags = static_cast<u8>(Bits(shader_control, 0, 1) |
                                      (u32{Bits(shader_control, 1, 2) != 0} << 1) |
                                      (Bits(shader_control, 8, 1) << 2) |
                                      (Bits(shader_control, 7, 1) << 3));
    fs.front_face_all_bits = static_cast<u8>(Bits(regs[Reg::SpiBarycCntl], 24, 1));
    const u32 blend = regs[Reg::CbBlend0Control];
    // Only blend control 0 is consulted. The alpha factors matter only when bit 29 separates them
    // from the colour factors, and neither pair matters unless bit 30 enables blending.
    const bool dual_color = DualSourceFactor(Bits(blend, 8, 5)) || DualSourceFactor(Bits(blend, 0, 5));
    const bool dual_alpha = Bits(blend, 29, 1) &&
                            (DualSourceFactor(Bits(blend, 24, 5)) || DualSourceFactor(Bits(blend, 16, 5)));
    fs.dual_source_blending = Bits(blend, 30, 1) && (dual_color || dual_alpha);
    const u32 stages = regs[Reg::VgtShaderStagesEn];
    // User clip planes count only while stage bit 5 is clear, and exported clip distances only
    // while stage bits 0 and 1 are clear. Either one requests emulation, but only if the profile
    // wants it.
    const bool user_clip = Bits(regs[Reg::PaClClipCntl], 0, 6) != 0 && !Bits(stages, 5, 1);
    const bool vs_clip = Bits(regs[Reg::PaClVsOutCntl], 0, 8) != 0 && Bits(stages, 0, 2) == 0;
    fs.clip_distance_emulation = (user_clip || vs_clip) && profile.clip_distance_emulation ? 1 : 0;
}

// The primitive a geometry stage receives: the tessellator's output topology
// when tessellation feeds it, else the draw's primitive type.
u32 GeometryInputPrimitive(const AmdGpu::Regs& regs) {
    // The whole register is compared, so a tessellation setup without a geometry stage also takes
    // the draw's type.
    if (regs[Reg::VgtShaderStagesEn] != Reg::StagesTessellationGeometry) {
        return regs[Reg::VgtPrimitiveType];
    }
    // Point list, line list, triangle list, triangle list.
    constexpr std::array<u32, 4> from_topology{1, 2, 4, 4};
    const u32 topology = Bits(regs[Reg::VgtTfParam], 5, 3);
    // Three bits can also hold 4 to 7, which have no entry in the table.
    if (topology >= from_topology.size()) {
        UNREACHABLE();
    }
    return from_topology[topology];
}

} // namespace

u32 MapOutputs(Shader::OutputMap& outputs, u32 cntl) {
    // Enabled vectors are packed without gaps. With bits 21 and 23 set and 22 clear, the misc
    // vector lands in slot 0, distances 4 to 7 in slot 1, and the result is 2. Slots from the
    // count on are left untouched.
    u32 count = 0;
    if (Bits(cntl, 21, 1)) {
        auto& misc = outputs[count++];
        misc[0] = Bits(cntl, 16, 1) ? Output::PointSize : Output::None;
        // One component carries one output, so the edge flag hides the cut flag here, and the kill
        // flag hides the render target index below.
        misc[1] = Bits(cntl, 17, 1)   ? Output::EdgeFlag
                  : Bits(cntl, 25, 1) ? Output::GsCutFlag
                                      : Output::None;
        misc[2] = Bits(cntl, 20, 1)   ? Output::KillFlag
                  : Bits(cntl, 18, 1) ? Output::RenderTargetIndex
                                      : Output::None;
        misc[3] = Bits(cntl, 19, 1) ? Output::ViewportIndex : Output::None;
    }
    if (Bits(cntl, 22, 1)) {
        MapClipCull(outputs[count++], cntl, 0);
    }
    if (Bits(cntl, 23, 1)) {
        MapClipCull(outputs[count++], cntl, 4);
    }
    return count;
}

// The record keeps its own field order; a few fields sit elsewhere than in the
// layout the registers suggest: the vertex stage's clip-plane enables follow its
// clip-disable byte, and the hull stage's four values start at its first field.
const Shader::RuntimeInfo& PipelineCache::BuildRuntimeInfo(HwStage stage, SwStage sw) {
    // There is one slot for each software stage, so the returned reference shows new contents
    // after the next build for the same stage.
    Shader::RuntimeInfo& info = runtime_infos[static_cast<u32>(sw)];
    // Clears what an earlier build left behind; the paths below fill only the fields their stage
    // uses. Compute, for one, never sets the floating-point modes.
    Common::ZeroFill(info);
    info.l_stage = sw;
    info.stage = stage;
    const AmdGpu::Regs& regs = Registers();

    if (stage == HwStage::Compute) {
        const AmdGpu::ComputeProgram& cs = ComputeRegisters();
        const u32 rsrc1 = cs.words[Reg::ComputePgmRsrc1];
        const u32 rsrc2 = cs.words[Reg::ComputePgmRsrc2];
        info.num_user_data = Bits(rsrc2, 1, 5);
        // Compute counts its VGPR blocks without the extra one the graphics stages get.
        info.num_allocated_vgprs = Bits(rsrc1, 0, 6) * 4;
        auto& cs_info = info.hw.cs_info;
        cs_info.num_thread_x = Bits(cs.words[Reg::ComputeNumThreadX], 0, 16);
        cs_info.num_thread_y = Bits(cs.words[Reg::ComputeNumThreadX + 1], 0, 16);
        cs_info.num_thread_z = Bits(cs.words[Reg::ComputeNumThreadX + 2], 0, 16);
        cs_info.tgid_enable = {static_cast<u8>(Bits(rsrc2, 7, 1)),
                               static_cast<u8>(Bits(rsrc2, 8, 1)),
                               static_cast<u8>(Bits(rsrc2, 9, 1))};
        // The field counts blocks of 512, so 3 gives 1536.
        cs_info.shared_memory_size = Bits(rsrc2, 15, 9) * 512;
        return info;
    }

    // The resource words sit at the same offsets from each graphics stage's program address
    // register, so one decode serves them all.
    const u32 pgm_lo = Reg::PgmLo[static_cast<u32>(stage)];
    const u32 rsrc1 = regs[pgm_lo + Reg::PgmRsrc1];
    const u32 rsrc2 = regs[pgm_lo + Reg::PgmRsrc2];
    info.fp_denorm_mode32 = Bits(rsrc1, 16, 2);
    info.fp_denorm_mode64 = Bits(rsrc1, 18, 2);
    info.fp_round_mode32 = Bits(rsrc1, 12, 2);
    info.fp_round_mode64 = Bits(rsrc1, 14, 2);
    info.num_user_data = Bits(rsrc2, 1, 5);
    info.num_input_vgprs = Bits(rsrc1, 24, 2);
    // A field of 3 gives 3 * 4 + 4 = 16 registers here, against 12 for compute.
    info.num_allocated_vgprs = Bits(rsrc1, 0, 6) * 4 + 4;

    const u32 clip_cntl = regs[Reg::PaClClipCntl];
    const u32 prim_type = regs[Reg::VgtPrimitiveType];
    switch (stage) {
    case HwStage::Fragment:
        FillFragment(info.hw.fs_info, regs, graphics_key, profile);
        break;
    case HwStage::Vertex: {
        auto& vs = info.hw.vs_info;
        vs.num_outputs = MapOutputs(vs.outputs, regs[Reg::PaClVsOutCntl]);
        // The shader adjusts depth only where the device lacks depth clip control and bit 19 is
        // clear.
        vs.emulate_depth_negative_one_to_one =
            caps.depth_clip_control ? 0 : static_cast<u8>(!Bits(clip_cntl, 19, 1));
        vs.clip_disable = Bits(clip_cntl, 16, 1) || prim_type == Reg::PrimRectList;
        vs.num_clip_planes_mask = static_cast<u8>(Bits(clip_cntl, 0, 6));
        break;
    }
    case HwStage::Geometry: {
        auto& gs = info.hw.gs_info;
        gs.num_outputs = MapOutputs(gs.outputs, regs[Reg::PaClVsOutCntl]);
        gs.output_vertices = Bits(regs[Reg::VgtGsMaxVertOut], 0, 11);
        const u32 instances = Bits(regs[Reg::VgtGsInstanceCnt], 0, 8);
        // The low two bits switch instancing on and the count starts at bit 2: 13 gives 3
        // invocations. 12 has the low bits clear and 3 has a zero count, so both give 1.
        gs.num_invocations = (Bits(instances, 0, 2) != 0 && instances > 3) ? instances >> 2 : 1;
        gs.in_primitive = GeometryInputPrimitive(regs);
        const u32 out_prim = regs[Reg::VgtGsOutPrimType];
        const bool per_stream = Bits(out_prim, 27, 1);
        // With bit 27 set, the streams read their own six-bit fields at bits 0, 6, 12 and 18;
        // otherwise the first field is repeated for all four.
        for (u32 s = 0; s < 4; ++s) {
            gs.out_primitive[s] = Bits(out_prim, per_stream ? 6 * s : 0, 6);
        }
        gs.in_vertex_data_size = regs[Reg::VgtEsgsRingItemsize];
        gs.out_vertex_data_size = regs[Reg::VgtGsVertItemsize];
        gs.mode = Bits(regs[Reg::VgtGsMode], 0, 3);
        // The copy shader runs as the vertex program.
        const u64 address = regs.ShaderProgramAddress(Reg::PgmLo[static_cast<u32>(HwStage::Vertex)]);
        // The program address is used directly as a host pointer, so that memory must be readable
        // when the record is built.
        const auto* code = reinterpret_cast<const u32*>(address);
        const AmdGpu::BinaryInfo header = AmdGpu::SearchBinaryInfo(code);
        gs.vs_copy = {code, header.CodeDwords()};
        gs.vs_copy_hash = header.shader_hash;
        DumpShader(dump_shaders, gs.vs_copy, gs.vs_copy_hash, HwStage::Vertex, 0, "copy.bin");
        break;
    }
    case HwStage::Export:
        // The same register gives the geometry stage its in_vertex_data_size, which keeps writer
        // and reader on one stride.
        info.hw.es_info.vertex_data_size = regs[Reg::VgtEsgsRingItemsize];
        break;
    case HwStage::Local: {
        const Shader::Info* hull = infos[static_cast<u32>(SwStage::TessellationControl)];
        ASSERT_MSG(hull != nullptr, "local stage built before its hull stage");
        Shader::TessellationDataConstantBuffer constants{};
        hull->ReadTessConstantBuffer(constants);
        // The stride comes from the first word of the hull shader's constant buffer, not from a
        // register, which is why the hull stage must come first.
        info.hw.ls_info.ls_stride = constants.words[0];
        break;
    }
    // Hull values are filled by the software-stage switch below, and compute has already returned.
    case HwStage::Hull:
    case HwStage::Compute:
        break;
    }

    // A vertex shader can run on the local, export or vertex hardware stage, so fields tied to its
    // software role are filled separately from the hardware ones.
    switch (sw) {
    case SwStage::TessellationControl: {
        auto& tcs = info.logical.tcs;
        const u32 config = regs[Reg::VgtLsHsConfig];
        // For a config of 0xC300, both six-bit fields read 3: three control points in and three
        // out.
        tcs.num_input_control_points = Bits(config, 8, 6);
        tcs.num_output_control_points = Bits(config, 14, 6);
        tcs.tess_type = Bits(regs[Reg::VgtTfParam], 0, 2);
        tcs.offchip_lds_enable = static_cast<u8>(Bits(rsrc2, 7, 1));
        break;
    }
    case SwStage::TessellationEval: {
        auto& tes = info.logical.tes;
        const u32 param = regs[Reg::VgtTfParam];
        tes.tess_type = Bits(param, 0, 2);
        // Stored as the raw field, unlike in GeometryInputPrimitive, which translates it to a
        // primitive type.
        tes.tess_topology = Bits(param, 5, 3);
        tes.tess_partitioning = Bits(param, 2, 3);
        break;
    }
    case SwStage::Vertex: {
        auto& vertex = info.logical.vertex;
        vertex.step_rate_0 = regs[Reg::VgtInstanceStepRate0];
        vertex.step_rate_1 = regs[Reg::VgtInstanceStepRate1];
        vertex.base_vertex_reg_offset = draw_indirect_params.base_vtx_loc;
        vertex.base_instance_reg_offset = draw_indirect_params.start_inst_loc;
        // Quad lists set this flag too, whereas clip_disable above reacts to rectangle lists
        // alone.
        vertex.emulate_rect_list = prim_type == Reg::PrimRectList || prim_type == Reg::PrimQuadList;
        break;
    }
    default:
        break;
    }
    return info;
}

} // namespace Vulkan
