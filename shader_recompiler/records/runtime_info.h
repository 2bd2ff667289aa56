#pragma once

#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader {

// The hardware shader stage.
enum class HwStage : u32 {
    Fragment = 0,
    Vertex = 1,
    Geometry = 2,
    Export = 3,
    Hull = 4,
    Local = 5,
    Compute = 6,
};

// The logical stage a program plays.
enum class SwStage : u32 {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};

// "fs", "vs", "gs", "es", "hs", "ls", "cs"; empty outside the enumeration.
constexpr std::string_view NameOf(HwStage stage) {
    constexpr std::array<std::string_view, 7> names{"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    const u32 index = static_cast<u32>(stage);
    return index < names.size() ? names[index] : std::string_view{};
}

// Meaning of one exported vertex-output component.
enum class Output : u8 {
    None = 0,
    PointSize = 1,
    EdgeFlag = 2,
    KillFlag = 3,
    GsCutFlag = 4,
    RenderTargetIndex = 5,
    ViewportIndex = 6,
    CullDist0 = 7,
    CullDist1,
    CullDist2,
    CullDist3,
    CullDist4,
    CullDist5,
    CullDist6,
    CullDist7,
    ClipDist0 = 15,
    ClipDist1,
    ClipDist2,
    ClipDist3,
    ClipDist4,
    ClipDist5,
    ClipDist6,
    ClipDist7,
};

// Three groups of four components (the output-mapping's vectors).
using OutputMap = std::array<std::array<Output, 4>, 3>;

// Logical-stage parts (28 bytes each at most).
struct TessCtrlRuntimeInfo {
    u32 num_input_control_points;  // VGT_LS_HS_CONFIG [13:8]
    u32 num_output_control_points; // VGT_LS_HS_CONFIG [19:14]
    u32 tess_type;                 // VGT_TF_PARAM [1:0]: 0 isolines, 1 triangles, 2 quads
    u8 offchip_lds_enable;         // hs RSRC2 bit 7
    u8 pad0[3];
    u32 input_cp_stride;         // bytes per input control point
    u32 output_cp_stride;        // bytes per output control point
    u32 output_cp_region_offset; // start of the output control points in the hull's LDS

    // One output control point laid out like the inputs at the start of the
    // region: the hull stage passes its input control points through.
    bool IsPassthroughHull() const {
        return num_output_control_points == 1 && input_cp_stride == output_cp_stride &&
               output_cp_region_offset == 0;
    }
};
static_assert(sizeof(TessCtrlRuntimeInfo) == 28);

struct TessEvalRuntimeInfo {
    u32 tess_type;         // VGT_TF_PARAM [1:0]
    u32 tess_topology;     // VGT_TF_PARAM [7:5]
    u32 tess_partitioning; // VGT_TF_PARAM [4:2]
    u32 output_cp_stride;  // bytes per control point the hull stage wrote
};

struct VertexRuntimeInfo {
    u32 step_rate_0; // VGT_INSTANCE_STEP_RATE_0
    u32 step_rate_1;
    u16 base_vertex_reg_offset; // from the draw; 0 = none
    u16 base_instance_reg_offset;
    u8 emulate_rect_list; // primitive type 17 or 19
};

union LogicalStageRuntimeInfo {
    TessCtrlRuntimeInfo tcs;
    TessEvalRuntimeInfo tes;
    VertexRuntimeInfo vertex;
    std::array<u8, 28> raw;
};
static_assert(sizeof(LogicalStageRuntimeInfo) == 28);

// Hardware-stage parts (216 bytes each at most).
struct PsInputEntry {
    u8 param_index;   // SPI_PS_INPUT_CNTL [4:0]
    u8 is_default;    // bit 5
    u8 is_flat;       // bit 10
    u8 default_value; // [9:8]
};
static_assert(sizeof(PsInputEntry) == 4);

// One colour export, from the graphics pipeline key.
struct ColorBufferExport {
    u32 data_format : 6;
    u32 num_format : 4;
    u32 num_conversion : 3;
    u32 export_format : 4;
    // Bit 1 (SquareColor): the colour components 0-2 are squared before the
    // store, for a blend that emulates scaled min/max with squared output.
    u32 export_flags : 8;
    u32 : 7;
    std::array<u8, 4> swizzle; // selectors 4-7 name source components 0-3

    static constexpr u32 SquareColor = 2;
    bool SquaresColor() const {
        return (export_flags & SquareColor) != 0;
    }
};
static_assert(sizeof(ColorBufferExport) == 8);

struct HwFragmentRuntimeInfo {
    u32 en_flags;   // SPI_PS_INPUT_ENA
    u32 addr_flags; // SPI_PS_INPUT_ADDR
    u32 num_inputs; // SPI_PS_IN_CONTROL [5:0]
    std::array<PsInputEntry, 32> inputs;
    std::array<ColorBufferExport, 8> color_buffers;
    u32 z_export_format; // SPI_SHADER_Z_FORMAT
    u8 num_samples;
    u8 export_flags; // bit 0 depth, 1 stencil, 2 sample mask, 3 coverage to mask
    u8 front_face_all_bits;
    u8 dual_source_blending;
    u8 clip_distance_emulation;
};

struct HwVertexRuntimeInfo {
    u32 num_outputs;
    OutputMap outputs;
    u8 emulate_depth_negative_one_to_one;
    u8 clip_disable;
    u8 num_clip_planes_mask; // PA_CL_CLIP_CNTL [5:0]
};

struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    OutputMap outputs;
    u32 num_invocations;
    u32 output_vertices;      // VGT_GS_MAX_VERT_OUT [10:0]
    u32 in_vertex_data_size;  // VGT_ESGS_RING_ITEMSIZE
    u32 out_vertex_data_size; // VGT_GSVS_RING_ITEMSIZE
    u32 in_primitive;
    std::array<u32, 4> out_primitive;
    u32 mode; // VGT_GS_MODE [2:0]
    std::span<const u32> vs_copy;
    u64 vs_copy_hash;
};

struct HwExportRuntimeInfo {
    u32 vertex_data_size; // VGT_ESGS_RING_ITEMSIZE
};

struct HwLocalRuntimeInfo {
    u32 ls_stride;
};

struct HwComputeRuntimeInfo {
    u32 shared_memory_size; // bytes
    u32 num_thread_x;
    u32 num_thread_y;
    u32 num_thread_z;
    std::array<u8, 3> tgid_enable;
};

union HwStageRuntimeInfo {
    HwFragmentRuntimeInfo fs_info;
    HwVertexRuntimeInfo vs_info;
    HwGeometryRuntimeInfo gs_info;
    HwExportRuntimeInfo es_info;
    HwLocalRuntimeInfo ls_info;
    HwComputeRuntimeInfo cs_info;
    std::array<u8, 216> raw;
};
static_assert(sizeof(HwStageRuntimeInfo) == 216);

// One shader stage as the guest's registers configure it for the current draw
// or dispatch. Built by the pipeline cache just before it compiles or looks up
// the stage (zeroed first); stored raw in the shader cache's stage keys.
//
// Other code names some members differently; the names here hold:
//   vertex view: output_map = outputs, clip_plane_mask = num_clip_planes_mask,
//     the rect-list-through-tessellation flag = emulate_rect_list;
//   hull view: num_input_cp / num_output_cp = num_{input,output}_control_points;
//   export view: ring_item_size = es_info.vertex_data_size;
//   geometry view: output_map = outputs, max_output_vertices = output_vertices,
//     vertex_item_size = out_vertex_data_size, copy_shader_code = vs_copy;
//   compute view: workgroup_size = num_thread_{x,y,z}.
struct RuntimeInfo {
    SwStage l_stage;
    HwStage stage;
    u32 fp_denorm_mode32; // RSRC1 [17:16]
    u32 fp_denorm_mode64; // RSRC1 [19:18]
    u32 fp_round_mode32;  // RSRC1 [13:12]
    u32 fp_round_mode64;  // RSRC1 [15:14]
    u32 num_user_data;    // RSRC2 [5:1]
    u32 num_input_vgprs;  // RSRC1 [25:24]
    u32 num_allocated_vgprs;
    LogicalStageRuntimeInfo logical;
    HwStageRuntimeInfo hw;
};
static_assert(sizeof(RuntimeInfo) == 280);

} // namespace Shader

template <>
struct fmt::formatter<Shader::HwStage> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::HwStage stage, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::NameOf(stage), ctx);
    }
};
