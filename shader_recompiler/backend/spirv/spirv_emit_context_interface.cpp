// The stage interface of the emit context: built-ins, attribute variables
// and their records, by logical stage.

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/amdgpu/registers.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// Vertices per input primitive of a geometry stage.
u32 NumVertices(AmdGpu::PrimitiveType type) {
    // Counts the vertices of one assembled primitive, so a strip counts the same as its list.
    // DefineGeometryInputs sizes its input arrays with the result; a type not listed here is
    // fatal.
    switch (type) {
    case AmdGpu::PrimitiveType::PointList:
        return 1;
    case AmdGpu::PrimitiveType::LineList:
    case AmdGpu::PrimitiveType::LineStrip:
        return 2;
    case AmdGpu::PrimitiveType::TriangleList:
    case AmdGpu::PrimitiveType::TriangleStrip:
    case AmdGpu::PrimitiveType::RectList:
        return 3;
    case AmdGpu::PrimitiveType::AdjLineList:
        return 4;
    case AmdGpu::PrimitiveType::AdjTriangleList:
        return 6;
    default:
        UNREACHABLE();
    }
}

// vec4 attributes needed for a stride in bytes.
constexpr u32 NumVec4(u32 stride) {
    // Rounds up: a stride of 20 bytes needs 2 vec4s, 16 needs 1 and 0 needs none.
    return (stride + 15) / 16;
}

// Barycentric attributes that only a barycentric extension can provide.
constexpr Attribute ExtensionBarycentrics[]{
    Attribute::BaryCoordSmooth,         Attribute::BaryCoordPullModel,
    Attribute::BaryCoordSmoothCentroid, Attribute::BaryCoordSmoothSample,
    Attribute::BaryCoordNoPersp,        Attribute::BaryCoordNoPerspSample,
};

// Usage tests: any component of a vector attribute, component 0 of a
// scalar one.
bool Reads(const Info& info, Attribute attribute) {
    // `loads` and `stores` hold one mask per attribute, with bit k standing for component k.
    return info.loads[static_cast<std::size_t>(attribute)] != 0;
}
bool ReadsX(const Info& info, Attribute attribute) {
    return (info.loads[static_cast<std::size_t>(attribute)] & 1) != 0;
}
bool Writes(const Info& info, Attribute attribute) {
    return info.stores[static_cast<std::size_t>(attribute)] != 0;
}
bool WritesX(const Info& info, Attribute attribute) {
    return (info.stores[static_cast<std::size_t>(attribute)] & 1) != 0;
}

} // namespace

// Declares the subgroup built-ins first, as several stages can use them, then what the logical
// stage needs. Variables that are not declared keep Id 0, so code that reads an attribute depends
// on the same usage flags that are tested here.
void EmitContext::DefineInputs() {
    // Vulkan forbids Flat on vertex-stage inputs; elsewhere it is harmless.
    const bool flat_allowed = logical_stage != SwStage::Vertex;
    if (info.uses_lane_id) {
        subgroup_local_invocation_id = DefineVariable(
            u32_types[0], spv::BuiltIn::SubgroupLocalInvocationId, spv::StorageClass::Input);
        if (flat_allowed) {
            Decorate(subgroup_local_invocation_id, spv::Decoration::Flat);
        }
    }
    if (Reads(info, Attribute::SubgroupLtMask)) {
        subgroup_mask_lt =
            DefineVariable(u32_types[3], spv::BuiltIn::SubgroupLtMask, spv::StorageClass::Input);
        if (flat_allowed) {
            Decorate(subgroup_mask_lt, spv::Decoration::Flat);
        }
    }
    switch (logical_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::TessellationControl: {
        // The tessellation built-ins are declared without a usage test, unlike those of the
        // compute stage below.
        invocation_id =
            DefineVariable(u32_types[0], spv::BuiltIn::InvocationId, spv::StorageClass::Input);
        patch_vertices =
            DefineVariable(u32_types[0], spv::BuiltIn::PatchVertices, spv::StorageClass::Input);
        primitive_id =
            DefineVariable(u32_types[0], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);
        // The attribute count is not needed here: this stage has no per-patch inputs to place
        // behind the control-point attributes.
        DefineControlPointInputs(runtime_info.logical.tcs.input_cp_stride);
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord =
            DefineVariable(f32_types[2], spv::BuiltIn::TessCoord, spv::StorageClass::Input);
        primitive_id =
            DefineVariable(u32_types[0], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);
        // Patch inputs start right behind the control-point attributes. The control stage places
        // its patch outputs by the same rule from its own output stride, so both strides must
        // agree: 48 bytes give attributes at locations 0-2 and patch p at 3 + p.
        const u32 num_attrs = DefineControlPointInputs(runtime_info.logical.tes.output_cp_stride);
        DefinePatches(num_attrs, spv::StorageClass::Input);
        break;
    }
    case SwStage::Vertex:
        DefineVertexInputs();
        break;
    case SwStage::Geometry:
        DefineGeometryInputs();
        break;
    case SwStage::Compute:
        // The workgroup index is no built-in; DefineWorkgroupIndex computes it from the workgroup
        // id and the workgroup counts, so reading it requires both variables.
        if (Reads(info, Attribute::WorkgroupIndex) || Reads(info, Attribute::WorkgroupId)) {
            workgroup_id =
                DefineVariable(u32_types[2], spv::BuiltIn::WorkgroupId, spv::StorageClass::Input);
        }
        if (Reads(info, Attribute::WorkgroupIndex)) {
            num_workgroups =
                DefineVariable(u32_types[2], spv::BuiltIn::NumWorkgroups, spv::StorageClass::Input);
        }
        if (Reads(info, Attribute::LocalInvocationId)) {
            local_invocation_id = DefineVariable(u32_types[2], spv::BuiltIn::LocalInvocationId,
                                                 spv::StorageClass::Input);
        }
        if (ReadsX(info, Attribute::LocalInvocationIndex)) {
            local_invocation_index = DefineVariable(
                u32_types[0], spv::BuiltIn::LocalInvocationIndex, spv::StorageClass::Input);
        }
        break;
    default:
        break;
    }
}

// A stride of 0 declares nothing and leaves input_attr_array at 0. Otherwise the attributes take
// locations 0 to count - 1, and callers can place further inputs from the returned count on.
u32 EmitContext::DefineControlPointInputs(u32 stride) {
    const u32 num_attrs = NumVec4(stride);
    if (num_attrs != 0) {
        // The inner array is one control point's attributes, so an access indexes the control
        // point first and the attribute second.
        const Id per_vertex = TypeArray(f32_types[3], Constant(u32_types[0], num_attrs));
        input_attr_array = DefineInput(TypeArray(per_vertex, Constant(u32_types[0], 32u)), 0);
        Name(input_attr_array, "in_attrs");
    }
    return num_attrs;
}

// The location follows the patch number, not a running count, so unused patches leave gaps: with
// first_location 3, patch 2 sits at location 5 even if patches 0 and 1 are unused. Two stages with
// different masks therefore still agree on the patches they share.
void EmitContext::DefinePatches(u32 first_location, spv::StorageClass storage_class) {
    const bool output = storage_class == spv::StorageClass::Output;
    for (u32 p = 0; p < patches.size(); ++p) {
        if ((info.uses_patches >> p) & 1) {
            patches[p] = DefineLocated(f32_types[3], first_location + p, storage_class);
            Decorate(patches[p], spv::Decoration::Patch);
            Name(patches[p], fmt::format("{}{}", output ? "patch_out" : "patch_in", p));
        }
    }
}

void EmitContext::DefineFragmentInputs() {
    const bool amd = profile.supports_amd_shader_explicit_vertex_parameter;
    const bool khr = profile.supports_fragment_shader_barycentric;
    // Without the AMD built-in, a pull-model read gets the KHR perspective coordinates, and
    // FragCoord is declared along with them even if the shader does not read it itself.
    if (Reads(info, Attribute::FragCoord) || (Reads(info, Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord =
            DefineVariable(f32_types[3], spv::BuiltIn::FragCoord, spv::StorageClass::Input);
    }
    if (ReadsX(info, Attribute::IsFrontFace)) {
        front_facing =
            DefineVariable(bool_types[0], spv::BuiltIn::FrontFacing, spv::StorageClass::Input);
    }
    if (Reads(info, Attribute::RenderTargetIndex)) {
        layer = DefineVariable(u32_types[0], spv::BuiltIn::Layer, spv::StorageClass::Input);
        // Vulkan requires integer inputs of a fragment stage to be Flat.
        Decorate(layer, spv::Decoration::Flat);
    }
    if (ReadsX(info, Attribute::SampleIndex)) {
        sample_id = DefineVariable(u32_types[0], spv::BuiltIn::SampleId, spv::StorageClass::Input);
        Decorate(sample_id, spv::Decoration::Flat);
    }
    if (ReadsX(info, Attribute::IsHelperInvocation)) {
        helper_invocation =
            DefineVariable(bool_types[0], spv::BuiltIn::HelperInvocation, spv::StorageClass::Input);
    }
    if (ReadsX(info, Attribute::SampleMask)) {
        // SPIR-V defines the sample mask as an array of 32-bit words; one word covers 32 samples.
        input_sample_mask = DefineVariable(TypeArray(u32_types[0], u32_one),
                                           spv::BuiltIn::SampleMask, spv::StorageClass::Input);
    }
    // Runs after the SampleIndex test above, because it reuses sample_id when that is already
    // declared and creates it otherwise. In the other order SampleId could be declared twice.
    DefineFragmentBarycentrics();

    const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    // The emulated clip distances count as one extra input, the last entry of the list. With
    // num_inputs = 4 the loop below handles inputs 0-2 and input_params[3] describes the clip
    // vector.
    const u32 emulated_clip = fs.clip_distance_emulation != 0 ? 1 : 0;
    const u32 num_inputs = fs.num_inputs;
    // The lower bound keeps the unsigned subtraction in the loop condition from wrapping around;
    // the upper bound keeps `i` inside fs.inputs.
    ASSERT_MSG(num_inputs <= fs.inputs.size() && num_inputs >= emulated_clip,
               "fragment stage with {} inputs ({} of them the emulated clip distances)", num_inputs,
               emulated_clip);
    for (u32 i = 0; i < num_inputs - emulated_clip; ++i) {
        const PsInputEntry& input = fs.inputs[i];
        // A constant input without flat shading is made by the export
        // translation, not read.
        if (input.is_default && !input.is_flat) {
            continue;
        }
        const auto [interpolation, sampling] = info.fs_interpolation[i];
        const bool per_vertex = interpolation == InterpQualifier::PerVertex;
        // Without either extension the per-vertex values cannot be read, and
        // PerVertexKHR alone would make an invalid module.
        ASSERT_MSG(!per_vertex || amd || khr,
                   "Fragment shader {:#x} reads input {} per vertex, but the device has neither "
                   "AMD explicit vertex parameters nor KHR fragment-shader barycentrics",
                   info.pgm_hash, i);
        // The location comes from the parameter the previous stage exported, not from the input's
        // number: param_index 2 is location 2, or 3 with emulated clip distances. DefineOutputs
        // moves the vertex stage's parameters by the same amount.
        const u32 location = emulated_clip + input.param_index;
        Id id;
        if (per_vertex && khr) {
            id = DefineInput(TypeArray(f32_types[3], Constant(u32_types[0], 3u)), location);
            Name(id, fmt::format("fs_in_attr{}_p", i));
        } else {
            id = DefineInput(f32_types[3], location);
            Name(id, fmt::format("fs_in_attr{}", i));
        }
        switch (interpolation) {
        case InterpQualifier::PerVertex:
            Decorate(id, amd ? spv::Decoration::ExplicitInterpAMD : spv::Decoration::PerVertexKHR);
            break;
        case InterpQualifier::Smooth:
            break;
        case InterpQualifier::Flat:
            Decorate(id, spv::Decoration::Flat);
            break;
        // Whatever is not per-vertex, smooth or flat is interpolated linearly in screen space.
        default:
            Decorate(id, spv::Decoration::NoPerspective);
            break;
        }
        // None leaves the default sampling position; a qualifier other than Centroid here means
        // per sample.
        if (sampling != InterpQualifier::None) {
            Decorate(id, sampling == InterpQualifier::Centroid ? spv::Decoration::Centroid
                                                               : spv::Decoration::Sample);
        }
        // The record is stored under the input's number `i`, while the variable carries the
        // location; the two can differ. Skipped inputs leave an empty record at their index.
        input_params[i] =
            GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, false, false, per_vertex);
    }
    if (emulated_clip != 0) {
        const Id id = DefineInput(f32_types[3], EmulatedClipDistanceLocation);
        Name(id, "cldist_attr0");
        input_params[num_inputs - 1] = GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, false);
    }
}

// Picks a variable per barycentric mode. The AMD extension has a built-in for each sampling
// variant and is preferred when both are present; with KHR the perspective modes fall back on
// shared coordinates.
void EmitContext::DefineFragmentBarycentrics() {
    const bool amd = profile.supports_amd_shader_explicit_vertex_parameter;
    const bool khr = profile.supports_fragment_shader_barycentric;
    if (!amd && !khr) {
        // Nothing could be declared for them, and their reads would load
        // from no variable.
        for (const Attribute attribute : ExtensionBarycentrics) {
            ASSERT_MSG(!Reads(info, attribute),
                       "Fragment shader {:#x} reads {}, but the device has neither AMD explicit "
                       "vertex parameters nor KHR fragment-shader barycentrics",
                       info.pgm_hash, attribute);
        }
        return;
    }
    const auto input = [&](Id type, spv::BuiltIn builtin) {
        return DefineVariable(type, builtin, spv::StorageClass::Input);
    };
    // Under KHR the smooth, pull-model, centroid and sample modes share this one variable, so it
    // is created on the first request and reused afterwards.
    const auto ensure_persp = [&] {
        if (!bary_coord_persp) {
            bary_coord_persp = input(f32_types[2], spv::BuiltIn::BaryCoordKHR);
        }
    };
    if (Reads(info, Attribute::BaryCoordSmooth)) {
        if (amd) {
            // AMD gives two coordinates, from which the third weight follows; the KHR built-in has
            // all three. Code that reads them must know which form was declared.
            bary_coord_smooth = input(f32_types[1], spv::BuiltIn::BaryCoordSmoothAMD);
        } else {
            ensure_persp();
        }
    }
    if (Reads(info, Attribute::BaryCoordPullModel)) {
        if (amd) {
            bary_coord_pull_model = input(f32_types[2], spv::BuiltIn::BaryCoordPullModelAMD);
        } else {
            ensure_persp();
        }
    }
    if (Reads(info, Attribute::BaryCoordSmoothCentroid)) {
        if (amd) {
            bary_coord_smooth_centroid =
                input(f32_types[1], spv::BuiltIn::BaryCoordSmoothCentroidAMD);
        } else {
            ensure_persp();
        }
    }
    if (Reads(info, Attribute::BaryCoordSmoothSample)) {
        if (amd) {
            bary_coord_smooth_sample = input(f32_types[1], spv::BuiltIn::BaryCoordSmoothSampleAMD);
        } else {
            // KHR has no per-sample perspective built-in, so the sample number is declared next to
            // the shared coordinates.
            ensure_persp();
            if (!sample_id) {
                sample_id = input(u32_types[0], spv::BuiltIn::SampleId);
                Decorate(sample_id, spv::Decoration::Flat);
            }
        }
    }
    if (Reads(info, Attribute::BaryCoordNoPersp)) {
        bary_coord_nopersp = amd ? input(f32_types[1], spv::BuiltIn::BaryCoordNoPerspAMD)
                                 : input(f32_types[2], spv::BuiltIn::BaryCoordNoPerspKHR);
    }
    if (Reads(info, Attribute::BaryCoordNoPerspSample)) {
        bary_coord_nopersp_sample =
            amd ? input(f32_types[1], spv::BuiltIn::BaryCoordNoPerspSampleAMD)
                : input(f32_types[2], spv::BuiltIn::BaryCoordNoPerspKHR);
    }
}

// Declares the vertex and instance index unconditionally, then one input per attribute that the
// guest's fetch shader loads. Without a fetch shader there are no attributes and input_params
// stays empty.
void EmitContext::DefineVertexInputs() {
    vertex_index =
        DefineVariable(u32_types[0], spv::BuiltIn::VertexIndex, spv::StorageClass::Input);
    instance_index =
        DefineVariable(u32_types[0], spv::BuiltIn::InstanceIndex, spv::StorageClass::Input);
    if (ReadsX(info, Attribute::BaseVertex)) {
        base_vertex =
            DefineVariable(u32_types[0], spv::BuiltIn::BaseVertex, spv::StorageClass::Input);
    }
    if (ReadsX(info, Attribute::BaseInstance)) {
        base_instance =
            DefineVariable(u32_types[0], spv::BuiltIn::BaseInstance, spv::StorageClass::Input);
    }
    const std::optional<Gcn::FetchShaderData> fetch = Gcn::ParseFetchShader(info);
    if (!fetch) {
        return;
    }
    for (const Gcn::VertexAttribute& attribute : fetch->attributes) {
        // The semantic is both the index into input_params and the variable's location, so it must
        // be below 32.
        ASSERT(attribute.semantic < input_params.size());
        auto data_format = static_cast<AmdGpu::DataFormat>(attribute.data_format);
        auto num_format = static_cast<AmdGpu::NumberFormat>(attribute.num_format & 7);
        // Data format 0 in the fetch instruction means that the format is taken from the buffer
        // descriptor, which replaces the number format as well.
        if (attribute.data_format == 0) {
            // Descriptor dword 3: [14:12] number format, [18:15] data format.
            const u32 word3 = Gcn::ReadAttributeSharpWords(info, attribute)[1];
            // For example, word3 = 0x57000 gives number format 7 and data format 10.
            num_format = static_cast<AmdGpu::NumberFormat>((word3 >> 12) & 7);
            data_format = static_cast<AmdGpu::DataFormat>((word3 >> 15) & 0xF);
        }
        // Has to happen before the type is chosen: both the variable and its record must use the
        // remapped format, or their component types would differ.
        num_format = AmdGpu::RemapNumberFormat(num_format, data_format);
        // The input is a full vec4 whatever the format holds, since Vulkan fills in the components
        // that a vertex format lacks.
        const Id id = DefineInput(GetAttributeType(num_format)[3], attribute.semantic);
        Name(id,
             fmt::format("{}{}", attribute.instance_data != 0 ? "vs_instance_attr" : "vs_in_attr",
                         attribute.semantic));
        input_params[attribute.semantic] = GetAttributeInfo(num_format, id, 4, false);
    }
}

// Declares the built-ins of the input vertices as a gl_in array of blocks and the attributes as
// one array of vec4 per location. Both are sized by the vertex count of the input primitive, for
// example 3 for triangles and 6 for triangles with adjacency.
void EmitContext::DefineGeometryInputs() {
    primitive_id =
        DefineVariable(u32_types[0], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);

    const Id clip_array = TypeArray(f32_types[0], u32_one);
    // The decorations below attach to this type's id, so it must not be shared with another struct
    // that has the same members.
    const Id per_vertex = TypeStructDistinct({f32_types[3], f32_types[0], clip_array});
    Name(per_vertex, "gl_PerVertex");
    MemberName(per_vertex, 0, "gl_Position");
    MemberName(per_vertex, 1, "gl_PointSize");
    MemberName(per_vertex, 2, "gl_ClipDistance");
    MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    MemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    Decorate(per_vertex, spv::Decoration::Block);
    // Needed as soon as a member is decorated ClipDistance, even if the shader does not read it.
    AddCapability(spv::Capability::ClipDistance);

    const HwGeometryRuntimeInfo& gs = runtime_info.hw.gs_info;
    const u32 num_vertices = NumVertices(static_cast<AmdGpu::PrimitiveType>(gs.in_primitive));
    const Id vertices = Constant(u32_types[0], num_vertices);
    gl_in =
        AddGlobalVariable(TypePointer(spv::StorageClass::Input, TypeArray(per_vertex, vertices)),
                          spv::StorageClass::Input);
    Name(gl_in, "gl_in");
    // The built-in decorations sit on the block's members, so gl_in does not go through
    // DefineVariable and has to be added to the interface list by hand.
    interfaces.push_back(gl_in);

    // The first vec4 of an input vertex is its position.
    const u32 num_vec4 = gs.in_vertex_data_size / 4;
    const u32 num_attrs = num_vec4 == 0 ? 0 : num_vec4 - 1;
    ASSERT_MSG(num_attrs <= input_params.size(),
               "geometry input vertex of {} dwords holds more than {} attributes",
               gs.in_vertex_data_size, input_params.size());
    for (u32 i = 0; i < num_attrs; ++i) {
        const Id id = DefineInput(TypeArray(f32_types[3], vertices), i);
        Name(id, fmt::format("gs_in_attr{}", i));
        // Marked per-vertex, because an access has to pick the vertex before the component.
        input_params[i] = GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, false, false, true);
    }
}

// Declares the outputs of the logical stage. Locations must match what DefineInputs declares in
// the module of the next stage, since the two are compiled separately and meet only by location.
void EmitContext::DefineOutputs() {
    switch (logical_stage) {
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        const TessCtrlRuntimeInfo& tcs = runtime_info.logical.tcs;
        if (info.stores_tess_level_outer) {
            // SPIR-V fixes the sizes of these built-ins at 4 outer and 2 inner levels, whatever
            // the tessellation domain uses.
            output_tess_level_outer =
                DefineVariable(TypeArray(f32_types[0], Constant(u32_types[0], 4u)),
                               spv::BuiltIn::TessLevelOuter, spv::StorageClass::Output);
            Decorate(output_tess_level_outer, spv::Decoration::Patch);
        }
        if (info.stores_tess_level_inner) {
            output_tess_level_inner =
                DefineVariable(TypeArray(f32_types[0], Constant(u32_types[0], 2u)),
                               spv::BuiltIn::TessLevelInner, spv::StorageClass::Output);
            Decorate(output_tess_level_inner, spv::Decoration::Patch);
        }
        const u32 num_attrs = NumVec4(tcs.output_cp_stride);
        if (num_attrs != 0) {
            // A passthrough hull shader hands its input control points on, so it has as many
            // outputs as inputs.
            const u32 num_points = tcs.IsPassthroughHull() ? tcs.num_input_control_points
                                                           : tcs.num_output_control_points;
            const Id per_vertex = TypeArray(f32_types[3], Constant(u32_types[0], num_attrs));
            output_attr_array =
                DefineOutput(TypeArray(per_vertex, Constant(u32_types[0], num_points)), 0);
            Name(output_attr_array, "out_attrs");
        }
        // Must start at the same attribute count as the evaluation stage's patch inputs; see
        // DefineInputs.
        DefinePatches(num_attrs, spv::StorageClass::Output);
        break;
    }
    case SwStage::TessellationEval:
        DefineVertexBlock();
        for (u32 j = 0; j < output_params.size(); ++j) {
            if (Writes(info, Attribute::Param0 + static_cast<int>(j))) {
                const Id id = DefineOutput(f32_types[3], j);
                Name(id, fmt::format("out_attr{}", j));
                output_params[j] = GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, true);
            }
        }
        break;
    case SwStage::Vertex: {
        DefineVertexBlock();
        // A vertex shader on the Local hardware stage feeds tessellation: its outputs form one
        // vec4 array from location 0, which the control stage reads as `in_attrs`. A stride of 40
        // bytes gives 3 vec4s. The parameter outputs below do not apply to it.
        if (stage == HwStage::Local) {
            const u32 num_attrs = NumVec4(runtime_info.hw.ls_info.ls_stride);
            if (num_attrs != 0) {
                output_attr_array =
                    DefineOutput(TypeArray(f32_types[3], Constant(u32_types[0], num_attrs)), 0);
                Name(output_attr_array, "out_attrs");
            }
            break;
        }
        // For a logical vertex stage that writes clip distances this is the exact opposite of
        // clip_allowed in DefineVertexBlock, so clip_distances is declared once, either there as
        // the built-in or here as a varying. Change both conditions together.
        const bool emulate_clip = stage == HwStage::Vertex && profile.clip_distance_emulation &&
                                  Writes(info, Attribute::ClipDistance);
        const u32 shift = emulate_clip ? 1 : 0;
        for (u32 j = 0; j < output_params.size(); ++j) {
            if (Writes(info, Attribute::Param0 + static_cast<int>(j))) {
                // With emulation, Param2 goes to location 3, because location 0 belongs to the
                // clip vector. output_params stays indexed by the parameter number.
                const Id id = DefineOutput(f32_types[3], j + shift);
                Name(id, fmt::format("out_attr{}", j));
                output_params[j] = GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, true);
            }
        }
        if (emulate_clip) {
            // Components 4-7 of the clip distances have no place in the varying.
            const u8 written = info.stores[static_cast<std::size_t>(Attribute::ClipDistance)];
            // One bit per component: a mask of 0xF (ClipDist0-3) passes, while 0x10 (ClipDist4) is
            // fatal.
            ASSERT_MSG(written < (1u << MaxEmulatedClipDistances),
                       "Vertex shader {:#x} writes clip distances {:#x}, but only {} can be "
                       "emulated",
                       info.pgm_hash, written, MaxEmulatedClipDistances);
            // In this case clip_distances is a vec4, not the array of 8 floats that
            // DefineVertexBlock declares, so the two forms need different access chains.
            clip_distances = DefineOutput(f32_types[3], EmulatedClipDistanceLocation);
            Name(clip_distances, "cldist_attr0");
        }
        break;
    }
    case SwStage::Geometry:
        DefineVertexBlock();
        ASSERT_MSG(info.copy_shader_data.num_attributes <= output_params.size(),
                   "geometry stage with {} output attributes",
                   info.copy_shader_data.num_attributes);
        // The outputs come from the attribute count found in the copy shader, not from the
        // `stores` masks, and parameter j is at location j.
        for (u32 j = 0; j < info.copy_shader_data.num_attributes; ++j) {
            const Id id = DefineOutput(f32_types[3], j);
            Name(id, fmt::format("out_attr{}", j));
            output_params[j] = GetAttributeInfo(AmdGpu::NumberFormat::Float, id, 4, true);
        }
        break;
    case SwStage::Compute:
        break;
    // Stricter than DefineInputs, which lets an unlisted stage pass without inputs.
    default:
        UNREACHABLE();
    }
}

// Declares the depth, sample-mask and stencil outputs that the shader writes, then the colour
// targets. A target that is not written gets no variable, and its frag_outputs entry stays empty.
void EmitContext::DefineFragmentOutputs() {
    if (WritesX(info, Attribute::Depth)) {
        frag_depth =
            DefineVariable(f32_types[0], spv::BuiltIn::FragDepth, spv::StorageClass::Output);
    }
    if (WritesX(info, Attribute::SampleMask)) {
        output_sample_mask = DefineVariable(TypeArray(u32_types[0], u32_one),
                                            spv::BuiltIn::SampleMask, spv::StorageClass::Output);
    }
    // Without the stencil export extension frag_stencil_ref stays 0, so code that stores the
    // stencil reference has to test for that.
    if (WritesX(info, Attribute::StencilRef) && profile.supports_shader_stencil_export) {
        frag_stencil_ref = DefineVariable(s32_types[0], spv::BuiltIn::FragStencilRefEXT,
                                          spv::StorageClass::Output);
    }
    const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    const bool dual_source = fs.dual_source_blending != 0;
    u32 num_targets = 0;
    for (u32 j = 0; j < frag_outputs.size(); ++j) {
        // Attributes 0-7 stand for the colour targets, so the target number converts directly.
        if (!Writes(info, static_cast<Attribute>(j))) {
            continue;
        }
        ++num_targets;
        // The output's component type must fit the bound colour buffer: an integer buffer needs an
        // integer vec4, and a float output to it would be undefined.
        const auto num_format = static_cast<AmdGpu::NumberFormat>(fs.color_buffers[j].num_format);
        const Id type = GetAttributeType(num_format)[3];
        Id id;
        if (dual_source) {
            // Both sources of the blend write the first target's location.
            id = DefineOutput(type, 0);
            // Index tells the two blend sources apart at the shared location: 0 for the first, 1
            // for the second.
            Decorate(id, spv::Decoration::Index, j);
        } else {
            id = DefineOutput(type, j);
        }
        Name(id, fmt::format("frag_color{}", j));
        frag_outputs[j] = GetAttributeInfo(num_format, id, 4, true);
    }
    ASSERT_MSG(!dual_source || num_targets <= 2,
               "Dual source blending enabled, there must be at most two MRT exports");
}

// Shared by the vertex, tessellation evaluation and geometry stages. The position is declared
// unconditionally, the other built-ins only if the shader writes them.
void EmitContext::DefineVertexBlock() {
    output_position =
        DefineVariable(f32_types[3], spv::BuiltIn::Position, spv::StorageClass::Output);
    // False just for a vertex shader on the hardware Vertex stage of a device that emulates clip
    // distances; DefineOutputs then declares a varying instead.
    const bool clip_allowed = stage != HwStage::Vertex || logical_stage != SwStage::Vertex ||
                              !profile.clip_distance_emulation;
    const Id distances_type = TypeArray(f32_types[0], Constant(u32_types[0], 8u));
    // The arrays have 8 elements even if the shader writes fewer. Starting from 0 keeps the
    // unwritten ones from clipping or culling, because only negative distances do so: a shader
    // that writes ClipDist1 alone leaves the other seven without effect.
    const auto zeros = [&] {
        const std::array<Id, 8> elements{f32_zero, f32_zero, f32_zero, f32_zero,
                                         f32_zero, f32_zero, f32_zero, f32_zero};
        return ConstantComposite(distances_type, elements);
    };
    if (Writes(info, Attribute::ClipDistance) && clip_allowed) {
        clip_distances = DefineVariable(distances_type, spv::BuiltIn::ClipDistance,
                                        spv::StorageClass::Output, zeros());
    }
    if (Writes(info, Attribute::CullDistance)) {
        cull_distances = DefineVariable(distances_type, spv::BuiltIn::CullDistance,
                                        spv::StorageClass::Output, zeros());
    }
    if (Writes(info, Attribute::PointSize)) {
        output_point_size =
            DefineVariable(f32_types[0], spv::BuiltIn::PointSize, spv::StorageClass::Output);
    }
    if (Writes(info, Attribute::RenderTargetIndex)) {
        layer = DefineVariable(u32_types[0], spv::BuiltIn::Layer, spv::StorageClass::Output);
    }
    if (Writes(info, Attribute::ViewportIndex)) {
        viewport_index =
            DefineVariable(u32_types[0], spv::BuiltIn::ViewportIndex, spv::StorageClass::Output);
    }
}

// Flattens the workgroup id as x + y * count_x + z * count_x * count_y. Id (1, 2, 3) among (4, 5,
// 6) workgroups gives 1 + 8 + 60 = 69. It loads variables that DefineInputs declares when
// WorkgroupIndex is read, so it must not be called otherwise.
void EmitContext::DefineWorkgroupIndex() {
    const Id id = OpLoad(u32_types[2], workgroup_id);
    const Id count = OpLoad(u32_types[2], num_workgroups);
    const Id uint_type = u32_types[0];
    const Id id_x = OpCompositeExtract(uint_type, id, 0u);
    const Id id_y = OpCompositeExtract(uint_type, id, 1u);
    const Id id_z = OpCompositeExtract(uint_type, id, 2u);
    const Id count_x = OpCompositeExtract(uint_type, count, 0u);
    const Id count_y = OpCompositeExtract(uint_type, count, 1u);
    const Id row = OpIAdd(uint_type, id_x, OpIMul(uint_type, id_y, count_x));
    // This is a computed value, not a variable: users take it without a load, which works because
    // the entry block dominates the other blocks.
    workgroup_index =
        OpIAdd(uint_type, row, OpIMul(uint_type, id_z, OpIMul(uint_type, count_x, count_y)));
    Name(workgroup_index, "workgroup_index");
}

// Replaces the variable in each per-vertex input's record with the values at the three vertices.
// It must run after DefineInputs, which fills the records, and inside the entry block, so that the
// values are available throughout the function.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (!profile.supports_amd_shader_explicit_vertex_parameter) {
        return;
    }
    const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    for (u32 i = 0; i < fs.num_inputs && i < input_params.size(); ++i) {
        const PsInputEntry& input = fs.inputs[i];
        // The first test mirrors the skip in DefineFragmentInputs: such an input has no variable
        // to interpolate.
        if ((input.is_default && !input.is_flat) ||
            info.fs_interpolation[i].first != InterpQualifier::PerVertex) {
            continue;
        }
        AttributeInfo& param = input_params[i];
        // Saved before the loop, because the first pass overwrites id[0] with the value at vertex
        // 0.
        const Id variable = param.id[0];
        const Id type = f32_types[param.num_components - 1];
        for (u32 k = 0; k < param.id.size(); ++k) {
            param.id[k] = OpInterpolateAtVertexAMD(type, variable, Constant(u32_types[0], k));
        }
        // Tells readers of the record that its ids are now values, which must not be loaded again.
        param.is_loaded = true;
    }
}

} // namespace Shader::Backend::SPIRV
