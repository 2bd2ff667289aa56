/*
 * Builds complete SPIR-V modules for the tessellation stages that draw rect and quad lists as quad
 * patches. EmitAuxilaryTessShader creates an emitter, runs one Emit method on it and assembles the
 * words. Those methods first call DefineEntry, which declares the interface and opens the body of
 * main, then append the instructions that copy the position and the forwarded attributes. The
 * control shaders choose which vertex lands in which patch slot, and the evaluation shader reads
 * slot 2 * v + u, so the slot order is a contract between them.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"

#include <array>
#include <span>

#include "shader_recompiler/spirv_asm/spirv_asm.h"

namespace Shader::Backend::SPIRV {

using Id = SpvAsm::Id;

namespace {

// A default-valued input that is interpolated reads its default in the
// fragment stage and needs no varying.
bool IsForwarded(const PsInputEntry& input) {
    // A flat input is forwarded even when it has a default; only the pair default and non-flat is
    // dropped. DefineEntry and DefineOutputs both filter with this test, which keeps their lists
    // the same length.
    return !(input.is_default && !input.is_flat);
}

} // namespace

// Builds one auxiliary tessellation shader; one per call, on the caller's thread.
class QuadRectListEmitter final : public SpvAsm::Module {
public:
    // 0x10500 is the version word of SPIR-V 1.5. EmitRectListTCS depends on at least 1.4, where
    // OpSelect may pick between whole vectors with a single scalar condition. The types and
    // constants made here are shared by the three shaders, so they must exist before DefineEntry
    // runs.
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info_)
        : SpvAsm::Module(0x10500), fs_info{fs_info_} {
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        void_type = TypeVoid();
        bool_type = TypeBool();
        float_type = TypeFloat(32);
        uint_type = TypeInt(32, false);
        int_type = TypeInt(32, true);
        bvec2_type = TypeVector(bool_type, 2);
        vec2_type = TypeVector(float_type, 2);
        vec3_type = TypeVector(float_type, 3);
        vec4_type = TypeVector(float_type, 4);
        float_one = Constant(float_type, 1.0f);
        float_min_one = Constant(float_type, -1.0f);
        int_zero = Constant(int_type, 0);
        const Id float_array = TypeArray(float_type, Constant(uint_type, 1u));
        gl_per_vertex_type = TypeStruct(vec4_type, float_type, float_array, float_array);
        Decorate(gl_per_vertex_type, spv::Decoration::Block);
        MemberDecorate(gl_per_vertex_type, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(gl_per_vertex_type, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(gl_per_vertex_type, 2, spv::Decoration::BuiltIn,
                       spv::BuiltIn::ClipDistance);
        MemberDecorate(gl_per_vertex_type, 3, spv::Decoration::BuiltIn,
                       spv::BuiltIn::CullDistance);
    }

    void EmitQuadListTCS();
    void EmitRectListTCS();
    void EmitPassthroughTES();

    // A copy, so the span that Inputs() returns points into this emitter and not into the caller's
    // record.
    HwFragmentRuntimeInfo fs_info;
    Id main_function;
    Id void_type;
    Id bool_type;
    Id float_type;
    Id uint_type;
    Id int_type;
    Id bvec2_type;
    Id vec2_type;
    Id vec3_type;
    Id vec4_type;
    Id float_one;
    Id float_min_one;
    Id int_zero;
    Id gl_per_vertex_type;
    // An array of blocks in both stages, since both read a whole patch of control points.
    Id gl_in;
    // An array of four blocks in a control shader but a single block in the evaluation shader, so
    // the access chains to the position differ by one index.
    Id gl_out;
    Id tess_level_inner;
    Id tess_level_outer;
    // Holds a signed integer variable in a control shader and a three-component float variable in
    // the evaluation shader; DefineEntry chooses by execution model.
    Id invocation_id_or_tess_coord;
    // Runs parallel to outputs: entry k of both lists belongs to the same attribute. Dropped
    // inputs leave no gap, so k is not an index into fs_info.inputs.
    std::vector<Id> inputs;
    std::vector<Id> outputs;
    // Global variables to name in the entry point. Since SPIR-V 1.4 that list covers all globals
    // the entry point uses, which is why Variable() records each one it creates.
    std::vector<Id> interfaces;

private:
    void DefineEntry(spv::ExecutionModel model);
    void DefineOutputs(spv::ExecutionModel model);

    std::span<const PsInputEntry> Inputs() const {
        // The count is capped at 32 because first() requires that it not exceed the length of the
        // span.
        return std::span{fs_info.inputs}.first(std::min<std::size_t>(fs_info.num_inputs, 32));
    }
    Id Variable(Id type, spv::StorageClass storage_class) {
        const Id variable =
            AddGlobalVariable(TypePointer(storage_class, type), storage_class);
        interfaces.push_back(variable);
        return variable;
    }
    Id Int(s32 value) {
        return Constant(int_type, value);
    }
    // Position (member 0) of control point `index` of the input array.
    Id LoadInputPosition(Id index) {
        const Id pointer = OpAccessChain(TypePointer(spv::StorageClass::Input, vec4_type), gl_in,
                                         index, int_zero);
        return OpLoad(vec4_type, pointer);
    }
    // The index picks the control point, not a component; the load returns all four components of
    // that vertex's attribute.
    Id LoadInputAttribute(Id variable, Id index) {
        return OpLoad(vec4_type,
                      OpAccessChain(TypePointer(spv::StorageClass::Input, vec4_type), variable,
                                    index));
    }
    void StoreTessLevelsOne();
};

// Leaves the module inside the first block of main, ready for body instructions. The entry point
// is added only after DefineOutputs, because it takes the interface list, which must be complete
// by then.
void QuadRectListEmitter::DefineEntry(spv::ExecutionModel model) {
    AddCapability(spv::Capability::Shader);
    AddCapability(spv::Capability::Tessellation);
    main_function =
        OpFunction(void_type, spv::FunctionControlMask::MaskNone, TypeFunction(void_type));
    if (model == spv::ExecutionModel::TessellationControl) {
        AddExecutionMode(main_function, spv::ExecutionMode::OutputVertices, 4u);
        invocation_id_or_tess_coord = Variable(int_type, spv::StorageClass::Input);
        Decorate(invocation_id_or_tess_coord, spv::Decoration::BuiltIn,
                 spv::BuiltIn::InvocationId);
    } else {
        AddExecutionMode(main_function, spv::ExecutionMode::Quads);
        AddExecutionMode(main_function, spv::ExecutionMode::SpacingEqual);
        AddExecutionMode(main_function, spv::ExecutionMode::VertexOrderCw);
        invocation_id_or_tess_coord = Variable(vec3_type, spv::StorageClass::Input);
        Decorate(invocation_id_or_tess_coord, spv::Decoration::BuiltIn, spv::BuiltIn::TessCoord);
    }
    // Input patches are declared with 32 control points whatever their real size; the shaders
    // index only the first three or four.
    gl_in = Variable(TypeArray(gl_per_vertex_type, Constant(uint_type, 32u)),
                     spv::StorageClass::Input);
    const Id input_array = TypeArray(vec4_type, Int(32));
    for (const PsInputEntry& input : Inputs()) {
        if (!IsForwarded(input)) {
            continue;
        }
        const Id variable = Variable(input_array, spv::StorageClass::Input);
        // The location is the fragment input's own param_index, used unchanged on the input and
        // output side, so an attribute keeps its location through both tessellation stages.
        Decorate(variable, spv::Decoration::Location, static_cast<u32>(input.param_index));
        inputs.push_back(variable);
    }
    DefineOutputs(model);
    AddEntryPoint(model, main_function, "main", interfaces);
    AddLabel();
}

void QuadRectListEmitter::DefineOutputs(spv::ExecutionModel model) {
    const bool control = model == spv::ExecutionModel::TessellationControl;
    if (control) {
        gl_out = Variable(TypeArray(gl_per_vertex_type, Constant(uint_type, 4u)),
                          spv::StorageClass::Output);
        tess_level_inner =
            Variable(TypeArray(float_type, Constant(uint_type, 2u)), spv::StorageClass::Output);
        Decorate(tess_level_inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
        Decorate(tess_level_inner, spv::Decoration::Patch);
        tess_level_outer =
            Variable(TypeArray(float_type, Constant(uint_type, 4u)), spv::StorageClass::Output);
        Decorate(tess_level_outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
        Decorate(tess_level_outer, spv::Decoration::Patch);
    } else {
        gl_out = Variable(gl_per_vertex_type, spv::StorageClass::Output);
    }
    // A control shader writes one value for each of its four output vertices, while an evaluation
    // shader writes just the vertex it is computing.
    const Id output_type = control ? TypeArray(vec4_type, Int(4)) : vec4_type;
    for (const PsInputEntry& input : Inputs()) {
        if (!IsForwarded(input)) {
            continue;
        }
        const Id variable = Variable(output_type, spv::StorageClass::Output);
        Decorate(variable, spv::Decoration::Location, static_cast<u32>(input.param_index));
        outputs.push_back(variable);
    }
}

// Each control invocation runs these stores. No test for invocation 0 is needed, because they all
// write the same 1.0 to the per-patch variables.
void QuadRectListEmitter::StoreTessLevelsOne() {
    const Id pointer = TypePointer(spv::StorageClass::Output, float_type);
    for (s32 i = 0; i < 4; ++i) {
        OpStore(OpAccessChain(pointer, tess_level_outer, Int(i)), float_one);
    }
    for (s32 i = 0; i < 2; ++i) {
        OpStore(OpAccessChain(pointer, tess_level_inner, Int(i)), float_one);
    }
}

// Reorders the quad's vertices from order around the edge to the row order the evaluation shader
// expects. Slots 0 to 3 take vertices 1, 2, 0 and 3, which puts vertex 1 at (0,0), 2 at (1,0), 0
// at (0,1) and 3 at (1,1), so walking 0, 1, 2, 3 still follows the outline.
void QuadRectListEmitter::EmitQuadListTCS() {
    DefineEntry(spv::ExecutionModel::TessellationControl);
    const Id order_type = TypeArray(int_type, Int(4));
    // The table is a variable because the invocation id is known only at run time, and composite
    // extraction takes literal indices. SPIR-V wants function variables at the start of the first
    // block, so this precedes the other body instructions.
    const Id order = AddLocalVariable(
        TypePointer(spv::StorageClass::Function, order_type), spv::StorageClass::Function,
        ConstantComposite(order_type, Int(1), Int(2), Int(0), Int(3)));
    StoreTessLevelsOne();
    const Id id = OpLoad(int_type, invocation_id_or_tess_coord);
    const Id src = OpLoad(
        int_type, OpAccessChain(TypePointer(spv::StorageClass::Function, int_type), order, id));
    const Id position = LoadInputPosition(src);
    // An invocation may write only the output vertex that carries its own id, hence id on the left
    // and src for the reads.
    OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_type), gl_out, id,
                          int_zero),
            position);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Id value = LoadInputAttribute(inputs[k], src);
        OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_type), outputs[k], id),
                value);
    }
    OpReturn();
    OpFunctionEnd();
}

// Finds the right-angle corner at run time, then writes it to slot 0, its two neighbours to slots
// 1 and 2, and the computed fourth corner to slot 3. In row order slots 0 and 3 are diagonal, as
// the corner and its opposite must be.
void QuadRectListEmitter::EmitRectListTCS() {
    DefineEntry(spv::ExecutionModel::TessellationControl);
    StoreTessLevelsOne();
    std::array<Id, 3> p;
    std::array<Id, 3> xy;
    for (s32 i = 0; i < 3; ++i) {
        p[i] = LoadInputPosition(Int(i));
        xy[i] = OpVectorShuffle(vec2_type, p[i], p[i], 0u, 1u);
    }
    std::array<Id, 3> eq;
    for (u32 k = 0; k < 3; ++k) {
        // eq[k] compares vertex k with vertex k + 1, wrapping from 2 to 0, and keeps the x and y
        // results apart. The comparison is exact, without a tolerance.
        eq[k] = OpFOrdEqual(bvec2_type, xy[k], xy[(k + 1) % 3]);
    }
    // The right-angle corner shares one coordinate with each neighbour.
    std::array<Id, 3> corner;
    std::array<Id, 3> coef;
    for (u32 i = 0; i < 3; ++i) {
        // eq[prev] is the edge that arrives at vertex i and eq[i] the edge that leaves it. With
        // vertices (0,0), (4,0), (0,2), eq[0] is true in y and eq[2] is true in x, so vertex 0 is
        // the corner.
        const u32 prev = (i + 2) % 3;
        const Id x_then_y = OpLogicalAnd(bool_type, OpCompositeExtract(bool_type, eq[i], 0u),
                                         OpCompositeExtract(bool_type, eq[prev], 1u));
        const Id y_then_x = OpLogicalAnd(bool_type, OpCompositeExtract(bool_type, eq[i], 1u),
                                         OpCompositeExtract(bool_type, eq[prev], 0u));
        corner[i] = OpLogicalOr(bool_type, x_then_y, y_then_x);
        coef[i] = OpSelect(float_type, corner[i], float_min_one, float_one);
    }
    // corner[0] needs no test, since index 0 is what remains when neither 1 nor 2 matches.
    const Id c = OpSelect(int_type, corner[1], Int(1), OpSelect(int_type, corner[2], Int(2), Int(0)));
    const Id id = OpLoad(int_type, invocation_id_or_tess_coord);
    const Id is_fourth = OpIEqual(bool_type, id, Int(3));
    // With the corner at 2, ids 0, 1 and 2 read vertices 2, 0 and 1. Id 3 reads the corner again,
    // but the select below discards that value.
    const Id src = OpSMod(int_type, OpIAdd(int_type, c, id), Int(3));
    // The corner opposite the right angle: the sum of the other two minus it.
    const auto opposite = [&](const std::array<Id, 3>& v) {
        // For corners (0,0), (4,0), (0,2) the coefficients are -1, 1, 1 and the sum is (4,2). The
        // same weights apply to z, w and the attributes, so a value equal at all three vertices
        // stays the same.
        const Id rest = OpFAdd(vec4_type, OpVectorTimesScalar(vec4_type, v[1], coef[1]),
                               OpVectorTimesScalar(vec4_type, v[2], coef[2]));
        return OpFAdd(vec4_type, OpVectorTimesScalar(vec4_type, v[0], coef[0]), rest);
    };
    const Id position = OpSelect(vec4_type, is_fourth, opposite(p), LoadInputPosition(src));
    OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_type), gl_out, id,
                          int_zero),
            position);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::array<Id, 3> a{LoadInputAttribute(inputs[k], Int(0)),
                                  LoadInputAttribute(inputs[k], Int(1)),
                                  LoadInputAttribute(inputs[k], Int(2))};
        const Id value =
            OpSelect(vec4_type, is_fourth, opposite(a), LoadInputAttribute(inputs[k], src));
        OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_type), outputs[k], id),
                value);
    }
    OpReturn();
    OpFunctionEnd();
}

// Runs once per corner of the tessellated quad and copies one control point instead of
// interpolating between the four.
void QuadRectListEmitter::EmitPassthroughTES() {
    DefineEntry(spv::ExecutionModel::TessellationEvaluation);
    const Id coord_pointer = TypePointer(spv::StorageClass::Input, float_type);
    const Id u = OpLoad(float_type, OpAccessChain(coord_pointer, invocation_id_or_tess_coord, Int(0)));
    const Id v = OpLoad(float_type, OpAccessChain(coord_pointer, invocation_id_or_tess_coord, Int(1)));
    // With every level 1 the coordinates are the patch corners.
    const Id index = OpIAdd(int_type, OpIMul(int_type, OpConvertFToS(int_type, v), Int(2)),
                            OpConvertFToS(int_type, u));
    OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_type), gl_out, int_zero),
            LoadInputPosition(index));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        OpStore(outputs[k], LoadInputAttribute(inputs[k], index));
    }
    OpReturn();
    OpFunctionEnd();
}

std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    // A fresh emitter for each call, because its lists and its module only grow and a second Emit
    // method would add to the first one's declarations.
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
