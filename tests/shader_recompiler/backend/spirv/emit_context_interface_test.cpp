/*
 * Checks the input and output variables that an `EmitContext` declares for each shader stage, from
 * the records a test fills in. A test sets flags in `StageRecords`, calls `Build`, and then
 * compares two views of the result: the assembled words, through `Reader`, and the ids stored in
 * the context. `ExpectBuiltIn` and `ExpectVariable` do the common comparisons of storage class,
 * type and decoration. Cases that must stop the build wrap the call in `FatalWith` with the
 * expected message. The vertex fetch tests also replace a global guest-read callback, which their
 * fixture restores afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/host_hooks.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Attribute;
using SpirvTest::Reader;
using TestHost::FatalWith;

Attribute Param(u32 n) {
    // Counts on the parameter attributes having consecutive values: `Param(2)` is `Param0 + 2`.
    return Attribute::Param0 + static_cast<int>(n);
}

// The one variable decorated with `builtin`, checked to be of `type` in
// `storage_class`.
void ExpectBuiltIn(const Reader& r, spv::BuiltIn builtin, spv::StorageClass storage_class,
                   const std::string& type, Id member) {
    const std::vector<u32> ids = r.BuiltIns(builtin);
    // Exactly one is required, so a duplicate declaration fails as well as a missing one. The
    // ASSERT also keeps `ids[0]` below from indexing an empty vector, but it returns only from
    // this helper and the calling test runs on.
    ASSERT_EQ(ids.size(), 1u) << "built-in " << static_cast<u32>(builtin);
    // Ties the two views together: the id found in the words must be the one the context stored in
    // its member.
    EXPECT_EQ(ids[0], member.value);
    EXPECT_EQ(r.StorageClassOf(ids[0]), storage_class);
    EXPECT_EQ(r.VariableType(ids[0]), type);
}

// Expected interface decorations of a variable. `ExpectVariable` compares both fields every time,
// so the default of -1 is a real expectation: the variable has no Index decoration. `{0}`
// therefore means location 0 without an index, while `{0, 1}` asks for index 1.
struct Location {
    long long location;
    long long index = -1;
};

void ExpectVariable(const Reader& r, const std::string& name, spv::StorageClass storage_class,
                    const std::string& type, Location at) {
    SCOPED_TRACE(name);
    const u32 id = r.Variable(name);
    // Zero is never a valid SPIR-V id, so it marks a name that was not found. Stopping here keeps
    // the checks below from querying a variable that does not exist.
    ASSERT_NE(id, 0u);
    EXPECT_EQ(r.StorageClassOf(id), storage_class);
    EXPECT_EQ(r.VariableType(id), type);
    EXPECT_EQ(r.Literal(id, spv::Decoration::Location), at.location);
    EXPECT_EQ(r.Literal(id, spv::Decoration::Index), at.index);
}

// ---- Fragment -------------------------------------------------------------

StageRecords Fragment() {
    return StageRecords{SwStage::Fragment, HwStage::Fragment};
}

void AddInput(StageRecords& records, u8 param_index, InterpQualifier interpolation,
              InterpQualifier sampling = InterpQualifier::None, bool is_default = false,
              bool is_flat = false) {
    // The position of the call picks the input slot, while `param_index` picks the guest
    // parameter. If the second call passes parameter 3, slot 1 describes parameter 3. The
    // context's `input_params` and the `fs_in_attr` names go by slot, the locations by parameter.
    HwFragmentRuntimeInfo& fs = records.runtime_info.hw.fs_info;
    // Uses `num_inputs` before the next line increments it, so both tables describe the same slot.
    // Swapping the two lines would shift every qualifier by one input.
    records.info.fs_interpolation[fs.num_inputs] = {interpolation, sampling};
    fs.inputs[fs.num_inputs++] = {param_index, u8{is_default}, u8{is_flat}, 0};
}

TEST(EmitContextFragment, BuiltInInputsAndOutputs) {
    StageRecords records = Fragment();
    records.Read(Attribute::FragCoord);
    records.Read(Attribute::IsFrontFace, 1);
    records.Read(Attribute::RenderTargetIndex, 1);
    records.Read(Attribute::SampleIndex, 1);
    records.Read(Attribute::IsHelperInvocation, 1);
    records.Read(Attribute::SampleMask, 1);
    records.Write(Attribute::Depth, 1);
    records.Write(Attribute::SampleMask, 1);
    records.Write(Attribute::StencilRef, 1);
    // Off in a default profile; without it the `StencilRef` write gets no variable, as the second
    // half of this test checks.
    records.profile.supports_shader_stencil_export = true;
    records.info.uses_lane_id = true;
    // Subgroup masks and the lane id are requested here as well because their Flat decoration
    // differs by stage; the vertex test checks the opposite case.
    records.Read(Attribute::SubgroupLtMask, 1);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    using SC = spv::StorageClass;
    ExpectBuiltIn(r, spv::BuiltIn::FragCoord, SC::Input, "f32x4", c.frag_coord);
    ExpectBuiltIn(r, spv::BuiltIn::FrontFacing, SC::Input, "bool", c.front_facing);
    ExpectBuiltIn(r, spv::BuiltIn::Layer, SC::Input, "u32", c.layer);
    ExpectBuiltIn(r, spv::BuiltIn::SampleId, SC::Input, "u32", c.sample_id);
    ExpectBuiltIn(r, spv::BuiltIn::HelperInvocation, SC::Input, "bool", c.helper_invocation);
    ExpectBuiltIn(r, spv::BuiltIn::FragDepth, SC::Output, "f32", c.frag_depth);
    ExpectBuiltIn(r, spv::BuiltIn::FragStencilRefEXT, SC::Output, "i32", c.frag_stencil_ref);
    ExpectBuiltIn(r, spv::BuiltIn::SubgroupLocalInvocationId, SC::Input, "u32",
                  c.subgroup_local_invocation_id);
    ExpectBuiltIn(r, spv::BuiltIn::SubgroupLtMask, SC::Input, "u32x4", c.subgroup_mask_lt);
    // `SampleMask` is both read and written, so the built-in appears on two variables and
    // `ExpectBuiltIn`, which insists on one, cannot be used.
    const auto masks = r.BuiltIns(spv::BuiltIn::SampleMask);
    ASSERT_EQ(masks.size(), 2u);
    // Both sample masks are arrays in SPIR-V, one word for each 32 samples, hence `u32[1]` and not
    // a plain `u32`.
    EXPECT_EQ(r.VariableType(c.input_sample_mask.value), "u32[1]");
    EXPECT_EQ(r.StorageClassOf(c.output_sample_mask.value), SC::Output);
    // Vulkan requires Flat on integer inputs of a fragment shader, since they cannot be
    // interpolated. `FragCoord` is a float vector and must stay without it.
    for (const Id flat : {c.layer, c.sample_id, c.subgroup_mask_lt}) {
        EXPECT_TRUE(r.Has(flat.value, spv::Decoration::Flat));
    }
    EXPECT_FALSE(r.Has(c.frag_coord.value, spv::Decoration::Flat));

    // Stencil export only where the device has it.
    StageRecords plain = Fragment();
    // This second set of records keeps the default profile, so the same write must leave the
    // context's id null.
    plain.Write(Attribute::StencilRef, 1);
    EXPECT_FALSE(Build(plain).context->frag_stencil_ref);
}

TEST(EmitContextFragment, AttributeInputsAndTheirQualifiers) {
    // The parameter numbers 0, 3, 1, 2 are out of order on purpose of the check: slot and location
    // must not be confused. Slot 1 carries parameter 3, so `fs_in_attr1` is expected at location
    // 3.
    StageRecords records = Fragment();
    AddInput(records, 0, InterpQualifier::Smooth);
    AddInput(records, 3, InterpQualifier::Flat);
    AddInput(records, 1, InterpQualifier::NoPerspective, InterpQualifier::Centroid);
    AddInput(records, 2, InterpQualifier::Smooth, InterpQualifier::Sample);
    records.runtime_info.hw.fs_info.addr_flags = 1; // the per-sample perspective input
    // A constant input without flat shading has no variable; a flat one does.
    AddInput(records, 4, InterpQualifier::Smooth, InterpQualifier::None, true, false);
    AddInput(records, 5, InterpQualifier::Flat, InterpQualifier::None, true, true);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // Expected results by slot. Slot 4, the constant input, is left out here and checked for
    // absence after the loop. Smooth interpolation is the SPIR-V default, so slot 0 has an empty
    // decoration list.
    const struct {
        u32 input;
        long long location;
        std::vector<spv::Decoration> decorations;
    } expected[]{
        {0, 0, {}},
        {1, 3, {spv::Decoration::Flat}},
        {2, 1, {spv::Decoration::NoPerspective, spv::Decoration::Centroid}},
        {3, 2, {spv::Decoration::Sample}},
        {5, 5, {spv::Decoration::Flat}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.input);
        const std::string name = fmt::format("fs_in_attr{}", e.input);
        ExpectVariable(r, name, spv::StorageClass::Input, "f32x4", {e.location});
        const u32 id = r.Variable(name);
        for (const spv::Decoration decoration :
             {spv::Decoration::Flat, spv::Decoration::NoPerspective, spv::Decoration::Centroid,
              spv::Decoration::Sample}) {
            // All four decorations are tested on every variable, so one that should not be there
            // fails just like one that is missing. For slot 2, `NoPerspective` and `Centroid` must
            // be present, `Flat` and `Sample` absent.
            const bool want = std::find(e.decorations.begin(), e.decorations.end(), decoration) !=
                              e.decorations.end();
            EXPECT_EQ(r.Has(id, decoration), want) << static_cast<u32>(decoration);
        }
        // The context's record must describe the same variable as the words do: float components,
        // four of them, reached through an input pointer and not yet loaded or split by vertex.
        const AttributeInfo& param = c.input_params[e.input];
        EXPECT_EQ(param.id[0].value, id);
        EXPECT_EQ(param.pointer_type, c.input_f32_pointer);
        EXPECT_EQ(param.component_type, c.f32_types[0]);
        EXPECT_EQ(param.num_components, 4u);
        EXPECT_FALSE(param.is_integer || param.is_loaded || param.is_per_vertex);
    }
    // Leaving out a variable does not renumber the rest: slot 4 has neither name nor id, yet the
    // next input is still `fs_in_attr5`.
    EXPECT_TRUE(r.Named("fs_in_attr4").empty());
    EXPECT_FALSE(c.input_params[4].id[0]);
}

// With emulated clip distances the guest's inputs move up one location and
// the last input slot reads the clip-distance vector at location 0.
TEST(EmitContextFragment, EmulatedClipInputAtLocationZero) {
    StageRecords records = Fragment();
    AddInput(records, 0, InterpQualifier::Smooth);
    AddInput(records, 2, InterpQualifier::Smooth);
    AddInput(records, 0, InterpQualifier::Smooth); // the clip-distance slot
    // Makes the last slot added the clip-distance one, so this input has to come after the guest's
    // own two.
    records.runtime_info.hw.fs_info.clip_distance_emulation = 1;
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    // Parameters 0 and 2 move to locations 1 and 3, which frees location 0 for the clip distances.
    ExpectVariable(r, "fs_in_attr0", spv::StorageClass::Input, "f32x4", {1});
    ExpectVariable(r, "fs_in_attr1", spv::StorageClass::Input, "f32x4", {3});
    ExpectVariable(r, "cldist_attr0", spv::StorageClass::Input, "f32x4",
                   {EmulatedClipDistanceLocation});
    // The last slot takes the name `cldist_attr0` instead of its slot name, but is still found
    // under its slot number in `input_params`.
    EXPECT_TRUE(r.Named("fs_in_attr2").empty());
    EXPECT_EQ(module.context->input_params[2].id[0].value, r.Variable("cldist_attr0"));
}

TEST(EmitContextFragment, KhrBarycentricsShareOnePerspectiveInput) {
    StageRecords records = Fragment();
    // Selects the KHR path. The AMD flag stays off, so four kinds of perspective read have to be
    // served from one built-in.
    records.profile.supports_fragment_shader_barycentric = true;
    records.Read(Attribute::BaryCoordSmooth, 3);
    records.Read(Attribute::BaryCoordSmoothSample, 3);
    records.Read(Attribute::BaryCoordSmoothCentroid, 3);
    records.Read(Attribute::BaryCoordPullModel, 7);
    records.Read(Attribute::BaryCoordNoPersp, 3);
    records.Read(Attribute::BaryCoordNoPerspSample, 3);
    AddInput(records, 0, InterpQualifier::PerVertex);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // `ExpectBuiltIn` fails on more than one match, which is what proves that the smooth, sample,
    // centroid and pull-model reads share a single variable.
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordKHR, spv::StorageClass::Input, "f32x3",
                  c.bary_coord_persp);
    // `SampleId` was never requested by the records; it has to be declared as a consequence of the
    // barycentric reads.
    ExpectBuiltIn(r, spv::BuiltIn::SampleId, spv::StorageClass::Input, "u32", c.sample_id);
    // Pull-model reads are rebuilt from the fragment position.
    ExpectBuiltIn(r, spv::BuiltIn::FragCoord, spv::StorageClass::Input, "f32x4", c.frag_coord);
    // Without perspective there are two variables of the same built-in. The vectors are compared
    // in order, so the plain one must come before the sample one.
    const auto nopersp = r.BuiltIns(spv::BuiltIn::BaryCoordNoPerspKHR);
    EXPECT_EQ(nopersp,
              (std::vector{c.bary_coord_nopersp.value, c.bary_coord_nopersp_sample.value}));
    // These members belong to the AMD built-ins and must stay null on this path.
    EXPECT_FALSE(c.bary_coord_smooth || c.bary_coord_smooth_sample || c.bary_coord_pull_model);
    // Per-vertex inputs are arrays of the three vertices' values.
    ExpectVariable(r, "fs_in_attr0_p", spv::StorageClass::Input, "f32x4[3]", {0});
    // The decoration goes with the array type: index k of `fs_in_attr0_p` is the value at vertex
    // k, not an interpolated one.
    EXPECT_TRUE(r.Has(r.Variable("fs_in_attr0_p"), spv::Decoration::PerVertexKHR));
    EXPECT_TRUE(c.input_params[0].is_per_vertex);
}

TEST(EmitContextFragment, AmdBarycentricsAndPerVertexValues) {
    StageRecords records = Fragment();
    // Selects the AMD path, where each kind of barycentric read has a built-in of its own.
    records.profile.supports_amd_shader_explicit_vertex_parameter = true;
    const Attribute reads[]{Attribute::BaryCoordSmooth,         Attribute::BaryCoordPullModel,
                            Attribute::BaryCoordSmoothCentroid, Attribute::BaryCoordSmoothSample,
                            Attribute::BaryCoordNoPersp,        Attribute::BaryCoordNoPerspSample};
    for (const Attribute attribute : reads) {
        // The mask names two components for all six reads, yet the pull-model variable is expected
        // as `f32x3`: its type comes from the built-in, not from the mask.
        records.Read(attribute, 3);
    }
    AddInput(records, 0, InterpQualifier::Smooth);
    AddInput(records, 1, InterpQualifier::PerVertex);
    // This call emits instructions, the three `OpExtInst` checked below, so it has to run as a
    // prologue, inside the open block of the entry function.
    const BuiltModule module = Build(records, [](EmitContext& c) {
        c.DefineAmdPerVertexAttribs();
    });
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    using SC = spv::StorageClass;
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordSmoothAMD, SC::Input, "f32x2", c.bary_coord_smooth);
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordPullModelAMD, SC::Input, "f32x3",
                  c.bary_coord_pull_model);
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordSmoothCentroidAMD, SC::Input, "f32x2",
                  c.bary_coord_smooth_centroid);
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordSmoothSampleAMD, SC::Input, "f32x2",
                  c.bary_coord_smooth_sample);
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordNoPerspAMD, SC::Input, "f32x2", c.bary_coord_nopersp);
    ExpectBuiltIn(r, spv::BuiltIn::BaryCoordNoPerspSampleAMD, SC::Input, "f32x2",
                  c.bary_coord_nopersp_sample);
    // The shared perspective input, the fragment position and the sample id serve the KHR path
    // only, so nothing here may declare them.
    EXPECT_FALSE(c.bary_coord_persp || c.frag_coord || c.sample_id);

    // On this path the variable keeps its plain slot name and type; the KHR path uses an array
    // with the suffix `_p`.
    const u32 per_vertex = r.Variable("fs_in_attr1");
    EXPECT_TRUE(r.Has(per_vertex, spv::Decoration::ExplicitInterpAMD));
    // Three values, one per vertex, in place of the variable.
    const AttributeInfo& param = c.input_params[1];
    // Tells users of the record that `id` now holds finished values, which must not be loaded
    // through a pointer again.
    EXPECT_TRUE(param.is_loaded);
    const auto calls = r.All(spv::Op::OpExtInst);
    // Stops here on any other count, since the loop indexes three calls.
    ASSERT_EQ(calls.size(), 3u);
    for (u32 k = 0; k < 3; ++k) {
        // In `OpExtInst`, operand 0 is the result type, 1 the result id, 2 the instruction set and
        // 3 the instruction number. The arguments start at 4: the input variable, then the vertex
        // as a constant id. Call k must therefore read vertex k and supply `param.id[k]`.
        EXPECT_EQ(calls[k]->operands[1], param.id[k].value);
        EXPECT_EQ(calls[k]->operands[4], per_vertex);
        EXPECT_EQ(r.ConstantValue(calls[k]->operands[5]), k);
    }
    // The prologue call must leave the smooth input in slot 0 alone.
    EXPECT_FALSE(c.input_params[0].is_loaded);
}

// Without either barycentric extension nothing can stand for these reads: a
// clear stop at build time instead of a module loading from no variable.
TEST(EmitContextFragment, BarycentricReadsWithoutExtensionAreFatal) {
    for (const Attribute attribute :
         {Attribute::BaryCoordSmooth, Attribute::BaryCoordPullModel,
          Attribute::BaryCoordSmoothCentroid, Attribute::BaryCoordSmoothSample,
          Attribute::BaryCoordNoPersp, Attribute::BaryCoordNoPerspSample}) {
        // New records for each attribute, so the message can only be about the one under test. The
        // default profile has neither barycentric extension.
        StageRecords records = Fragment();
        records.Read(attribute, 1);
        EXPECT_TRUE(FatalWith(
            [&] {
                (void)Build(records);
            },
            fmt::format("Fragment shader 0x1234abcd reads {}, but the device "
                        "has neither AMD explicit vertex parameters nor KHR "
                        "fragment-shader barycentrics",
                        attribute)));
    }
    // The smooth input in slot 0 is acceptable; only slot 1 needs per-vertex values, so the
    // message has to name input 1.
    StageRecords records = Fragment();
    AddInput(records, 0, InterpQualifier::Smooth);
    AddInput(records, 1, InterpQualifier::PerVertex);
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        "Fragment shader 0x1234abcd reads input 1 per vertex, but the device "
        "has neither"));
}

TEST(EmitContextFragment, RenderTargetsTakeTheirNumberFormatFamily) {
    StageRecords records = Fragment();
    // Target 2 is skipped, so the test can tell numbering by target from numbering by order of
    // writing.
    HwFragmentRuntimeInfo& fs = records.runtime_info.hw.fs_info;
    fs.color_buffers[0].num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
    fs.color_buffers[1].num_format = static_cast<u32>(AmdGpu::NumberFormat::Uint);
    fs.color_buffers[3].num_format = static_cast<u32>(AmdGpu::NumberFormat::Sint);
    for (const u32 target : {0u, 1u, 3u}) {
        // The cast counts on render target n having attribute value n.
        records.Write(static_cast<Attribute>(target));
    }
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // The number format alone chooses the component type: Unorm gives floats, Uint unsigned and
    // Sint signed integers. Location equals target number, so target 3 stays at 3 although only
    // three targets are written.
    ExpectVariable(r, "frag_color0", spv::StorageClass::Output, "f32x4", {0});
    ExpectVariable(r, "frag_color1", spv::StorageClass::Output, "u32x4", {1});
    ExpectVariable(r, "frag_color3", spv::StorageClass::Output, "i32x4", {3});
    // The record must follow the variable's type, because pointers and conversions for a colour
    // export are chosen from it.
    EXPECT_TRUE(c.frag_outputs[1].is_integer);
    EXPECT_EQ(c.frag_outputs[1].pointer_type, c.output_u32_pointer);
    EXPECT_EQ(c.frag_outputs[3].component_type, c.s32_types[0]);
    EXPECT_FALSE(c.frag_outputs[0].is_integer);
    // Unwritten target: no variable, hence a null id.
    EXPECT_FALSE(c.frag_outputs[2].id[0]);
}

TEST(EmitContextFragment, DualSourceBlendingSharesLocationZero) {
    StageRecords records = Fragment();
    // With dual-source blending, both exports feed the same attachment, so they share a location
    // and the Index decoration tells the two sources apart.
    records.runtime_info.hw.fs_info.dual_source_blending = 1;
    records.Write(Attribute::RenderTarget0);
    records.Write(Attribute::RenderTarget1);
    const BuiltModule module = Build(records);
    // Index 0 is expected explicitly here; an ordinary target has no Index at all.
    ExpectVariable(module.reader, "frag_color0", spv::StorageClass::Output, "f32x4", {0, 0});
    ExpectVariable(module.reader, "frag_color1", spv::StorageClass::Output, "f32x4", {0, 1});

    // The same records are built again with one export added, so the third target is the only
    // thing that can trigger the assertion.
    records.Write(Attribute::RenderTarget2);
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        "Assertion Failed!\nDual source blending enabled, there must be at "
        "most two MRT exports"));
}

// ---- Vertex ---------------------------------------------------------------

StageRecords Vertex(HwStage hardware = HwStage::Vertex) {
    // The hardware stage is a parameter because a vertex shader that feeds tessellation runs as
    // `HwStage::Local` and has a different output layout.
    return StageRecords{SwStage::Vertex, hardware};
}

TEST(EmitContextVertex, BuiltInsAndVertexBlock) {
    StageRecords records = Vertex();
    records.Read(Attribute::BaseVertex, 1);
    records.Read(Attribute::BaseInstance, 1);
    records.Write(Attribute::Position0);
    // The masks name two clip distances and one cull distance, but both arrays are expected with
    // eight elements: their size does not follow the mask.
    records.Write(Attribute::ClipDistance, 0x3);
    records.Write(Attribute::CullDistance, 0x1);
    records.Write(Attribute::PointSize, 1);
    records.Write(Attribute::RenderTargetIndex, 1);
    records.Write(Attribute::ViewportIndex, 1);
    records.Read(Attribute::SubgroupLtMask, 1);
    records.info.uses_lane_id = true;
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    using SC = spv::StorageClass;
    // Flat is not allowed on vertex inputs (regression: the lane index was Flat).
    ExpectBuiltIn(r, spv::BuiltIn::SubgroupLocalInvocationId, SC::Input, "u32",
                  c.subgroup_local_invocation_id);
    EXPECT_FALSE(r.Has(c.subgroup_local_invocation_id.value, spv::Decoration::Flat));
    EXPECT_FALSE(r.Has(c.subgroup_mask_lt.value, spv::Decoration::Flat));
    // Vertex and instance index are expected although the records never ask for them, unlike base
    // vertex and base instance, which are read above.
    ExpectBuiltIn(r, spv::BuiltIn::VertexIndex, SC::Input, "u32", c.vertex_index);
    ExpectBuiltIn(r, spv::BuiltIn::InstanceIndex, SC::Input, "u32", c.instance_index);
    ExpectBuiltIn(r, spv::BuiltIn::BaseVertex, SC::Input, "u32", c.base_vertex);
    ExpectBuiltIn(r, spv::BuiltIn::BaseInstance, SC::Input, "u32", c.base_instance);
    ExpectBuiltIn(r, spv::BuiltIn::Position, SC::Output, "f32x4", c.output_position);
    ExpectBuiltIn(r, spv::BuiltIn::ClipDistance, SC::Output, "f32[8]", c.clip_distances);
    ExpectBuiltIn(r, spv::BuiltIn::CullDistance, SC::Output, "f32[8]", c.cull_distances);
    ExpectBuiltIn(r, spv::BuiltIn::PointSize, SC::Output, "f32", c.output_point_size);
    // `RenderTargetIndex` becomes `Layer`. It is an output here, while the fragment test expects
    // the same context member as an input.
    ExpectBuiltIn(r, spv::BuiltIn::Layer, SC::Output, "u32", c.layer);
    ExpectBuiltIn(r, spv::BuiltIn::ViewportIndex, SC::Output, "u32", c.viewport_index);
    // Unwritten distances read as zero.
    EXPECT_TRUE(r.HasInitializer(c.clip_distances.value));
    EXPECT_TRUE(r.HasInitializer(c.cull_distances.value));

    // Without flags the optional built-ins must be absent, so the checks above cannot pass merely
    // because everything is declared each time.
    StageRecords bare = Vertex();
    const BuiltModule plain = Build(bare);
    EXPECT_FALSE(plain.context->base_vertex || plain.context->clip_distances ||
                 plain.context->output_point_size);
}

// Param0 and Param2 keep their numbers as locations, one higher when the
// clip distances take location 0.
TEST(EmitContextVertex, ParameterLocationsWithAndWithoutClipEmulation) {
    for (const bool emulate : {false, true}) {
        SCOPED_TRACE(emulate);
        StageRecords records = Vertex();
        records.profile.clip_distance_emulation = emulate;
        records.Write(Param(0));
        records.Write(Param(2));
        // Four distances are the most that emulation can carry, since they share one `f32x4`.
        records.Write(Attribute::ClipDistance, 0xF);
        const BuiltModule module = Build(records);
        const Reader& r = module.reader;
        const EmitContext& c = *module.context;
        // The expected locations are 0 and 2 without emulation, 1 and 3 with it. The fragment side
        // shifts its inputs by the same amount, and the two must agree for the stages to link.
        const long long shift = emulate ? 1 : 0;
        ExpectVariable(r, "out_attr0", spv::StorageClass::Output, "f32x4", {0 + shift});
        ExpectVariable(r, "out_attr2", spv::StorageClass::Output, "f32x4", {2 + shift});
        EXPECT_EQ(c.output_params[0].id[0].value, r.Variable("out_attr0"));
        EXPECT_EQ(c.output_params[2].id[0].value, r.Variable("out_attr2"));
        EXPECT_EQ(c.output_params[2].pointer_type, c.output_f32_pointer);
        // The gap stays a gap: `Param1` is not written, so its slot has a null id and `Param2`
        // does not move down.
        EXPECT_FALSE(c.output_params[1].id[0]);
        if (emulate) {
            ExpectVariable(r, "cldist_attr0", spv::StorageClass::Output, "f32x4",
                           {EmulatedClipDistanceLocation});
            // `clip_distances` names whichever variable receives the distances: the location-0
            // vector under emulation, the built-in array otherwise. The two must not exist
            // together.
            EXPECT_EQ(c.clip_distances.value, r.Variable("cldist_attr0"));
            EXPECT_TRUE(r.BuiltIns(spv::BuiltIn::ClipDistance).empty());
        } else {
            EXPECT_EQ(r.BuiltIns(spv::BuiltIn::ClipDistance), std::vector{c.clip_distances.value});
        }
    }
}

TEST(EmitContextVertex, EmulatedClipDistancesBeyondTheVectorAreFatal) {
    StageRecords records = Vertex();
    records.profile.clip_distance_emulation = true;
    // Bits 0 to 4, five distances, one more than the emulation vector holds.
    records.Write(Attribute::ClipDistance, 0x1F);
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        "Vertex shader 0x1234abcd writes clip distances 0x1f, but only 4 can "
        "be emulated"));
}

TEST(EmitContextVertex, LocalStageWritesOneAttributeArray) {
    StageRecords records = Vertex(HwStage::Local);
    // The stride is in bytes and is rounded up to whole vectors of 16: (20 + 15) / 16 = 2, hence
    // `f32x4[2]`. The array covers the stride, not just the one parameter written, and there is no
    // separate variable for that parameter.
    records.runtime_info.hw.ls_info.ls_stride = 20;
    records.Write(Param(0));
    const BuiltModule module = Build(records);
    ExpectVariable(module.reader, "out_attrs", spv::StorageClass::Output, "f32x4[2]", {0});
    EXPECT_TRUE(module.reader.Named("out_attr0").empty());
}

// Guest memory for the fetch-shader tests: the fetch shader's code and a
// vertex-buffer descriptor table, readable through the host's guarded read.
class EmitContextFetch : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback is global to the process, so the old one is kept for `TearDown`. `readable`
        // is static and outlives each test object, so it is cleared here of ranges left by the
        // test before.
        previous = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = &Read;
        readable = {};
    }
    void TearDown() override {
        // Restored before this object and its `table` go away, so no later guest read goes through
        // this fixture.
        Common::Host::guest_read_callback = previous;
    }

    // The fetch shader in s[0:1], the descriptor table in s[2:3].
    StageRecords StageWith(std::span<const u32> code) {
        StageRecords records = Vertex();
        // Only these two ranges can be read. The order does not matter to `Read`, but
        // `UnreadableDescriptorIsFatal` relies on entry 1 being the table.
        readable[0] = code;
        readable[1] = table;
        // Host addresses stand in for guest ones. Each is split into two registers, low half
        // first: 0x00007f1234567890 becomes 0x34567890 and 0x00007f12.
        const u64 code_address = reinterpret_cast<u64>(code.data());
        const u64 table_address = reinterpret_cast<u64>(table.data());
        user_data = {static_cast<u32>(code_address), static_cast<u32>(code_address >> 32),
                     static_cast<u32>(table_address), static_cast<u32>(table_address >> 32)};
        // The values are kept in a member, so they live as long as the test object does.
        records.info.user_data = user_data;
        records.info.has_fetch_shader = true;
        records.info.fetch_shader_sgpr_base = 0;
        return records;
    }
    // Descriptor `n` of the table (four dwords from dword 4n) with its
    // formats in dword 3.
    void SetFormats(u32 n, AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format) {
        // Number format starts at bit 12 and data format at bit 15, so the number format has to
        // fit in three bits. For descriptor 2 this writes dword 4 * 2 + 3 = 11. `n` must be below
        // 4, as the table has 16 dwords. The whole dword is replaced.
        table[4 * n + 3] = static_cast<u32>(num_format) << 12 | static_cast<u32>(data_format) << 15;
    }

    // Static because the callback is a plain function pointer without an object, which is also why
    // `readable` is static. Returns the number of bytes copied: all of them, fewer when the range
    // ends first, or 0 when no range holds the source address.
    static std::size_t Read(void* dest, const void* source, std::size_t size) {
        const auto* from = static_cast<const u8*>(source);
        for (const std::span<const u32> range : readable) {
            const auto* begin = reinterpret_cast<const u8*>(range.data());
            const auto* end = begin + range.size_bytes();
            // An empty range has `begin == end` and can never match, so clearing an entry makes
            // its memory unreadable.
            if (from >= begin && from < end) {
                // Cuts the read at the end of the range. Asking for 16 bytes at byte 60 of the
                // 64-byte table copies 4 and returns 4.
                const std::size_t count = std::min<std::size_t>(size, end - from);
                std::memcpy(dest, from, count);
                return count;
            }
        }
        return 0;
    }

    static inline std::array<std::span<const u32>, 2> readable{};
    // Starts zeroed, so descriptors a test does not set have zero in their format fields.
    std::array<u32, 16> table{};
    std::array<u32, 4> user_data{};
    Common::Host::GuestReadCallback previous = nullptr;
};

TEST_F(EmitContextFetch, AttributesTakeTheirDescriptorFormats) {
    // Descriptor n serves attribute n in this program. The two get different number formats, so a
    // mix-up would show in the types.
    SetFormats(0, AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Uint);
    SetFormats(1, AmdGpu::DataFormat::Format32_32, AmdGpu::NumberFormat::Float);
    StageRecords records = StageWith(Gcn::Test::Programs::FetchTwoAttributes);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // The data format does not narrow the variable: 32_32 has two components, but the input is
    // still a vector of four. Only the number format shows in the type.
    ExpectVariable(r, "vs_in_attr0", spv::StorageClass::Input, "u32x4", {0});
    ExpectVariable(r, "vs_in_attr1", spv::StorageClass::Input, "f32x4", {1});
    EXPECT_TRUE(c.input_params[0].is_integer);
    EXPECT_EQ(c.input_params[0].pointer_type, c.input_u32_pointer);
    EXPECT_FALSE(c.input_params[1].is_integer);
}

// A typed load's own formats win (32_32_32 float, stepped per instance); an
// untyped one reads the descriptor (here signed integers).
TEST_F(EmitContextFetch, TypedLoadsAndInstanceAttributes) {
    // The only descriptor given formats, so the signed type expected for attribute 1 has to come
    // from here. Descriptor and attribute numbers differ in this program.
    SetFormats(2, AmdGpu::DataFormat::Format16_16, AmdGpu::NumberFormat::Sint);
    StageRecords records = StageWith(Gcn::Test::Programs::FetchFormats);
    const BuiltModule module = Build(records);
    // An attribute stepped per instance gets a different name prefix but shares the location
    // numbering with the per-vertex ones.
    ExpectVariable(module.reader, "vs_instance_attr0", spv::StorageClass::Input, "f32x4", {0});
    ExpectVariable(module.reader, "vs_in_attr1", spv::StorageClass::Input, "i32x4", {1});
}

TEST_F(EmitContextFetch, UnreadableDescriptorIsFatal) {
    StageRecords records = StageWith(Gcn::Test::Programs::FetchTwoAttributes);
    // Has to follow `StageWith`, which registers the table. The registers still hold its address
    // and the fetch code stays readable, so the build gets as far as the descriptor and fails
    // there.
    readable[1] = {};
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        fmt::format("vertex buffer descriptor at {:#x} is not readable",
                    reinterpret_cast<u64>(table.data()))));
}

// ---- Tessellation ---------------------------------------------------------

TEST(EmitContextTessellation, HullInterface) {
    // Each row after the first changes one condition of the pass-through case: a region offset, a
    // different output stride, more than one output point. In `out_attrs` the first bound is the
    // number of vectors in the stride, the second the number of control points. The pass-through
    // row therefore ends in 3, the input count, although its output count is 1.
    const struct {
        u32 inputs, outputs, input_stride, output_stride, region;
        const char* out_attrs;
    } cases[]{
        // One output point laid out as the inputs: the inputs pass through.
        {3, 1, 32, 32, 0, "f32x4[2][3]"},
        {3, 1, 32, 32, 64, "f32x4[2][1]"},
        {3, 1, 32, 48, 0, "f32x4[3][1]"},
        {3, 4, 32, 20, 0, "f32x4[2][4]"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.out_attrs);
        StageRecords records{SwStage::TessellationControl, HwStage::Hull};
        TessCtrlRuntimeInfo& tcs = records.runtime_info.logical.tcs;
        tcs.num_input_control_points = t.inputs;
        tcs.num_output_control_points = t.outputs;
        tcs.input_cp_stride = t.input_stride;
        tcs.output_cp_stride = t.output_stride;
        tcs.output_cp_region_offset = t.region;
        records.info.stores_tess_level_outer = true;
        records.info.stores_tess_level_inner = true;
        // Patch attributes 0 and 2, leaving a gap at 1 that must not be closed up.
        records.info.uses_patches = 0b101;
        const BuiltModule module = Build(records);
        const Reader& r = module.reader;
        const EmitContext& c = *module.context;
        // The outer bound is 32 whatever the real number of input points is; each row has 3
        // inputs.
        ExpectVariable(r, "in_attrs", spv::StorageClass::Input, "f32x4[2][32]", {0});
        ExpectVariable(r, "out_attrs", spv::StorageClass::Output, t.out_attrs, {0});
        // Patch outputs are placed after the per-vertex vectors, so that their locations cannot
        // collide. A stride of 20 gives k = 35 / 16 = 2, with patch 0 at location 2 and patch 2 at
        // 4; a stride of 48 gives 3 and 5.
        const long long k = (t.output_stride + 15) / 16;
        ExpectVariable(r, "patch_out0", spv::StorageClass::Output, "f32x4", {k});
        ExpectVariable(r, "patch_out2", spv::StorageClass::Output, "f32x4", {k + 2});
        EXPECT_TRUE(r.Named("patch_out1").empty());
        EXPECT_TRUE(r.Has(c.patches[2].value, spv::Decoration::Patch));
        using SC = spv::StorageClass;
        ExpectBuiltIn(r, spv::BuiltIn::InvocationId, SC::Input, "u32", c.invocation_id);
        ExpectBuiltIn(r, spv::BuiltIn::PatchVertices, SC::Input, "u32", c.patch_vertices);
        ExpectBuiltIn(r, spv::BuiltIn::PrimitiveId, SC::Input, "u32", c.primitive_id);
        // SPIR-V fixes these sizes at four outer and two inner levels, for any tessellation
        // domain.
        ExpectBuiltIn(r, spv::BuiltIn::TessLevelOuter, SC::Output, "f32[4]",
                      c.output_tess_level_outer);
        ExpectBuiltIn(r, spv::BuiltIn::TessLevelInner, SC::Output, "f32[2]",
                      c.output_tess_level_inner);
        EXPECT_TRUE(r.Has(c.output_tess_level_outer.value, spv::Decoration::Patch));
    }
}

TEST(EmitContextTessellation, DomainInterface) {
    StageRecords records{SwStage::TessellationEval, HwStage::Vertex};
    // Rounds up to (36 + 15) / 16 = 3 vectors, which sets both the inner bound of `in_attrs` and
    // the first patch location.
    records.runtime_info.logical.tes.output_cp_stride = 36;
    records.info.uses_patches = 0b10;
    records.Write(Param(1));
    records.Write(Attribute::Position0);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    ExpectBuiltIn(r, spv::BuiltIn::TessCoord, spv::StorageClass::Input, "f32x3", c.tess_coord);
    ExpectBuiltIn(r, spv::BuiltIn::PrimitiveId, spv::StorageClass::Input, "u32", c.primitive_id);
    ExpectVariable(r, "in_attrs", spv::StorageClass::Input, "f32x4[3][32]", {0});
    // Must follow the same rule as the hull stage's patch outputs, or the two stages would not
    // link: three vectors for each point, then patch attribute 1 at location 4.
    ExpectVariable(r, "patch_in1", spv::StorageClass::Input, "f32x4", {3 + 1});
    EXPECT_TRUE(r.Has(c.patches[1].value, spv::Decoration::Patch));
    ExpectVariable(r, "out_attr1", spv::StorageClass::Output, "f32x4", {1});
    EXPECT_TRUE(c.output_position);
}

// ---- Geometry -------------------------------------------------------------

TEST(EmitContextGeometry, InputVerticesByPrimitive) {
    // Vertices that one input primitive delivers. Strips count as their separate primitives, so a
    // line strip has 2 and a triangle strip 3; adjacency adds the neighbouring vertices, giving 4
    // and 6.
    const struct {
        AmdGpu::PrimitiveType primitive;
        u32 vertices;
    } cases[]{
        {AmdGpu::PrimitiveType::PointList, 1},     {AmdGpu::PrimitiveType::LineList, 2},
        {AmdGpu::PrimitiveType::LineStrip, 2},     {AmdGpu::PrimitiveType::TriangleList, 3},
        {AmdGpu::PrimitiveType::TriangleStrip, 3}, {AmdGpu::PrimitiveType::RectList, 3},
        {AmdGpu::PrimitiveType::AdjLineList, 4},   {AmdGpu::PrimitiveType::AdjTriangleList, 6},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.vertices);
        StageRecords records{SwStage::Geometry, HwStage::Geometry};
        records.runtime_info.hw.gs_info.in_primitive = static_cast<u32>(t.primitive);
        // Counted in dwords: 12 / 4 = 3 vectors, of which the first is the position, leaving two
        // input attributes.
        records.runtime_info.hw.gs_info.in_vertex_data_size = 12;
        // The outputs come from the copy shader's attribute count, not from `Write` flags: two
        // attributes give `out_attr0` and `out_attr1`.
        records.info.copy_shader_data.num_attributes = 2;
        const BuiltModule module = Build(records);
        const Reader& r = module.reader;
        const std::string n = std::to_string(t.vertices);
        const u32 gl_in = r.Variable("gl_in");
        EXPECT_EQ(r.VariableType(gl_in), "{f32x4,f32,f32[1]}[" + n + "]");
        // `gl_in` points to an array type. Operand 1 of `OpTypeArray` is the element type, here
        // the block struct whose names and decorations are checked.
        const u32 block = r.Find(r.PointeeOf(gl_in))->operands[1];
        EXPECT_EQ(r.NameOf(block), "gl_PerVertex");
        EXPECT_TRUE(r.Has(block, spv::Decoration::Block));
        // The built-in sits on a struct member, not on a variable, so `ExpectBuiltIn` does not
        // apply.
        EXPECT_EQ(r.MemberDecoration(block, 2, spv::Decoration::BuiltIn),
                  std::vector{static_cast<u32>(spv::BuiltIn::ClipDistance)});
        EXPECT_EQ(r.MemberNameOf(block, 0), "gl_Position");
        // Twelve dwords: the position and two attributes.
        ExpectVariable(r, "gs_in_attr0", spv::StorageClass::Input, "f32x4[" + n + "]", {0});
        ExpectVariable(r, "gs_in_attr1", spv::StorageClass::Input, "f32x4[" + n + "]", {1});
        EXPECT_TRUE(r.Named("gs_in_attr2").empty());
        // Marks that an access needs a vertex index before the component.
        EXPECT_TRUE(module.context->input_params[1].is_per_vertex);
        ExpectVariable(r, "out_attr1", spv::StorageClass::Output, "f32x4", {1});
        EXPECT_TRUE(r.Named("out_attr2").empty());
    }
}

TEST(EmitContextGeometry, PositionOnlyVerticesAndUnknownPrimitives) {
    StageRecords records{SwStage::Geometry, HwStage::Geometry};
    records.runtime_info.hw.gs_info.in_primitive = 4;
    // Four dwords hold the position alone, so no attribute variable is left to declare.
    records.runtime_info.hw.gs_info.in_vertex_data_size = 4;
    EXPECT_TRUE(Build(records).reader.Named("gs_in_attr0").empty());

    // The same records with a primitive that has no vertex count for geometry input; the build
    // must stop instead of guessing an array size.
    records.runtime_info.hw.gs_info.in_primitive =
        static_cast<u32>(AmdGpu::PrimitiveType::QuadList);
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        "Unreachable code!"));
}

// ---- Compute --------------------------------------------------------------

TEST(EmitContextCompute, IdsAndTheWorkgroupIndex) {
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(Attribute::WorkgroupIndex, 1);
    records.Read(Attribute::LocalInvocationId, 7);
    records.Read(Attribute::LocalInvocationIndex, 1);
    records.info.uses_lane_id = true;
    records.Read(Attribute::SubgroupLtMask, 1);
    // Computes the index with real instructions, so it needs the open block that a prologue has.
    const BuiltModule module = Build(records, [](EmitContext& c) {
        c.DefineWorkgroupIndex();
    });
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    using SC = spv::StorageClass;
    ExpectBuiltIn(r, spv::BuiltIn::WorkgroupId, SC::Input, "u32x3", c.workgroup_id);
    // Not requested by a flag of its own: the workgroup index needs the dispatch size for its
    // formula.
    ExpectBuiltIn(r, spv::BuiltIn::NumWorkgroups, SC::Input, "u32x3", c.num_workgroups);
    ExpectBuiltIn(r, spv::BuiltIn::LocalInvocationId, SC::Input, "u32x3", c.local_invocation_id);
    ExpectBuiltIn(r, spv::BuiltIn::LocalInvocationIndex, SC::Input, "u32",
                  c.local_invocation_index);
    EXPECT_EQ(r.Variable("workgroup_index"), c.workgroup_index.value);
    // id.x + id.y * n.x + id.z * (n.x * n.y): two adds, three multiplies.
    EXPECT_EQ(r.All(spv::Op::OpIAdd).size(), 2u);
    EXPECT_EQ(r.All(spv::Op::OpIMul).size(), 3u);

    StageRecords ids{SwStage::Compute, HwStage::Compute};
    // Reading the id alone must not bring in the dispatch size, which only the index computation
    // above needs, nor the local ids.
    ids.Read(Attribute::WorkgroupId, 1);
    const BuiltModule only_ids = Build(ids);
    EXPECT_TRUE(only_ids.context->workgroup_id);
    EXPECT_FALSE(only_ids.context->num_workgroups || only_ids.context->local_invocation_id);
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
