/*
 * Builds a small fragment shader that tests clip distances and demotes fragments outside a plane.
 * The entry function scans the output map and records where each distance lies, the emitter then
 * writes the module from that list, and Assemble turns it into words. The list must be complete
 * before emission starts, because it also decides which inputs are declared.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/spirv_asm/spirv_asm.h"

namespace Shader::Backend::SPIRV {

// Builds the discard fragment shader; one per call, on the caller's thread.
class DiscardShaderEmitter final : public SpvAsm::Module {
public:
    // Creates the types and the zero constant that the function body refers to by id, so they
    // exist before EmitDiscardShader runs.
    DiscardShaderEmitter() : SpvAsm::Module(0x10500) {
        void_type = TypeVoid();
        bool_type = TypeBool();
        float_type = TypeFloat(32);
        vec4_type = TypeVector(float_type, 4);
        float_zero = Constant(float_type, 0.0f);
    }

    void EmitDiscardShader();

    // Set by EmitDiscardShader, unlike the type ids below, which the constructor fills.
    Id main_function;
    Id void_type;
    Id bool_type;
    Id float_type;
    Id vec4_type;
    Id float_zero;
    // (location, component) of each distance to test, in output-map order.
    std::vector<std::pair<u8, u8>> clip_distance_slots;
};

// Writes the whole module: capabilities, inputs, entry point and body. With no recorded slots it
// yields a shader without inputs that simply returns.
void DiscardShaderEmitter::EmitDiscardShader() {
    std::vector<u8> locations;
    for (const auto& [location, component] : clip_distance_slots) {
        locations.push_back(location);
    }
    // Several distances can share a location, but each location must be declared only once. Slots
    // (5,0), (5,1) and (3,2) reduce to locations 3 and 5. unique removes adjacent duplicates only,
    // hence the sort.
    std::sort(locations.begin(), locations.end());
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    ASSERT_MSG(locations.size() <= 2, "more than 2 clip planes locations");

    AddCapability(spv::Capability::Shader);
    AddExtension("SPV_EXT_demote_to_helper_invocation");
    AddCapability(spv::Capability::DemoteToHelperInvocationEXT);
    SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);

    main_function =
        OpFunction(void_type, spv::FunctionControlMask::MaskNone, TypeFunction(void_type));
    const Id input_pointer = TypePointer(spv::StorageClass::Input, vec4_type);
    std::vector<Id> variables;
    for (std::size_t n = 0; n < locations.size(); ++n) {
        const Id variable = AddGlobalVariable(input_pointer, spv::StorageClass::Input);
        Decorate(variable, spv::Decoration::Location, static_cast<u32>(locations[n]));
        Name(variable, fmt::format("ccdist{}_in", n));
        variables.push_back(variable);
    }
    // The entry point has to list the input variables it uses, so it comes after their
    // declaration.
    AddEntryPoint(spv::ExecutionModel::Fragment, main_function, "main", variables);
    AddExecutionMode(main_function, spv::ExecutionMode::OriginUpperLeft);

    AddLabel();
    // Each vec4 is loaded once and shared by all the distances in its components.
    std::map<u8, Id> loaded;
    for (std::size_t n = 0; n < locations.size(); ++n) {
        loaded[locations[n]] = Name(OpLoad(vec4_type, variables[n]), fmt::format("ccdist{}", n));
    }
    for (const auto& [location, component] : clip_distance_slots) {
        // The debug name numbers planes by flat component: location 2, component 3 becomes
        // plane11.
        const Id value = Name(OpCompositeExtract(float_type, loaded[location], component),
                              fmt::format("plane{}", location * 4 + component));
        // Ordered: a NaN distance keeps the fragment.
        const Id outside = OpFOrdLessThan(bool_type, value, float_zero);
        // Structured control flow needs the merge block announced right before the branch.
        // Demotion does not end the invocation, so its block must branch on to the merge block,
        // where the test of the next distance continues.
        const Id demote = OpLabel();
        const Id merge = OpLabel();
        OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        OpBranchConditional(outside, demote, merge);
        AddLabel(demote);
        OpDemoteToHelperInvocationEXT();
        OpBranch(merge);
        AddLabel(merge);
    }
    OpReturn();
    OpFunctionEnd();
}

// Collects the clip distances in the order of the map. A distance named by two vectors is recorded
// twice and just tested twice.
std::vector<u32> EmitDiscardFragmentShader(const OutputMap& outputs) {
    DiscardShaderEmitter emitter;
    for (const auto& vector : outputs) {
        for (const Output output : vector) {
            if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                // The vertex stage writes emulated distances into one varying of
                // their own, whichever output vector names them.
                emitter.clip_distance_slots.emplace_back(
                    static_cast<u8>(EmulatedClipDistanceLocation),
                    static_cast<u8>(EmulatedClipDistanceComponent(output)));
            }
        }
    }
    emitter.EmitDiscardShader();
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
