// The auxiliary discard and tessellation shaders, read back as modules (the
// lavapipe tests draw with them). Every module goes to spirv-val.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using SpirvTest::Reader;

// Hands the module to Keep for the spirv-val run and gives the same words back, so a test can
// store and read them in one expression.
std::vector<u32> Kept(std::vector<u32> words) {
    Keep(words);
    return words;
}

// The Location-decorated variables of a storage class, as (location, type).
std::vector<std::pair<long long, std::string>> Located(const Reader& reader,
                                                       spv::StorageClass storage_class) {
    std::vector<std::pair<long long, std::string>> found;
    for (const auto* inst : reader.All(spv::Op::OpVariable)) {
        // Operand 0 of OpVariable is the result type and operand 1 the variable's own id.
        const u32 id = inst->operands[1];
        if (reader.StorageClassOf(id) == storage_class &&
            reader.Has(id, spv::Decoration::Location)) {
            // Built-ins carry no Location and are skipped. Entries stay in the order of
            // declaration, which the tests below compare exactly.
            found.emplace_back(reader.Literal(id, spv::Decoration::Location),
                               reader.VariableType(id));
        }
    }
    return found;
}

// The map is indexed by output parameter and component. Two clip distances sit in parameter 1, and
// a point size in parameter 2 must add no test of its own.
TEST(DiscardShader, TestsEachClipDistanceInTheEmulatedVarying) {
    OutputMap outputs{};
    outputs[1][0] = Output::ClipDist0;
    outputs[1][1] = Output::ClipDist1;
    outputs[2][3] = Output::PointSize;
    const std::vector<u32> words = Kept(EmitDiscardFragmentShader(outputs));
    const Reader reader{words};
    // Word 1 of a SPIR-V header is the version with major and minor in the middle bytes, so
    // 0x10500 is 1.5.
    EXPECT_EQ(words[1], 0x10500u);
    // One input: the varying the vertex stage writes the distances into.
    const u32 input = reader.Variable("ccdist0_in");
    EXPECT_EQ(reader.Literal(input, spv::Decoration::Location),
              static_cast<long long>(EmulatedClipDistanceLocation));
    EXPECT_EQ(reader.VariableType(input), "f32x4");
    // From SPIR-V 1.4 on, the interface lists every global variable the entry point uses, so a
    // single entry shows the shader has no colour output.
    EXPECT_EQ(reader.EntryPointInterface(), std::vector<u32>{input});
    EXPECT_EQ(reader.Named("plane0").size(), 1u);
    EXPECT_EQ(reader.Named("plane1").size(), 1u);
    // One comparison and one demote for each of the two distances; the point size would make it
    // three.
    EXPECT_EQ(reader.All(spv::Op::OpFOrdLessThan).size(), 2u);
    EXPECT_EQ(reader.All(spv::Op::OpDemoteToHelperInvocation).size(), 2u);
}

// With no distance to test, the shader must still be a valid module, which is why it is kept too.
TEST(DiscardShader, WithoutClipDistancesDemotesNothing) {
    const std::vector<u32> words = Kept(EmitDiscardFragmentShader(OutputMap{}));
    const Reader reader{words};
    EXPECT_TRUE(reader.EntryPointInterface().empty());
    EXPECT_TRUE(reader.All(spv::Op::OpDemoteToHelperInvocation).empty());
}

TEST(DiscardShader, DistancesBeyondTheVaryingAreFatal) {
    OutputMap outputs{};
    // The varying holds distances 0 to 3, so distance 4 is the first that must be refused.
    outputs[0][0] = Output::ClipDist4;
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)EmitDiscardFragmentShader(outputs); },
                                    "does not fit the 4-component clip-distance varying"));
}

// The parameter indices 2, 5 and 7 differ from the slots 0, 1 and 2, so a shader that used the
// slot as location would fail the comparison.
HwFragmentRuntimeInfo FragmentInputs() {
    HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 3;
    fs.inputs[0] = {.param_index = 2, .is_default = 0, .is_flat = 0, .default_value = 0};
    // Interpolated default: the fragment stage reads its default, no varying.
    fs.inputs[1] = {.param_index = 5, .is_default = 1, .is_flat = 0, .default_value = 1};
    // A flat default is still forwarded.
    fs.inputs[2] = {.param_index = 7, .is_default = 1, .is_flat = 1, .default_value = 1};
    return fs;
}

// One auxiliary shader with the types expected for each forwarded varying. Control shaders write
// one value per control point, hence an array of four; the evaluation shader writes a single
// vector.
struct AuxCase {
    AuxShaderType type;
    spv::ExecutionModel model;
    const char* input_type;
    const char* output_type;
};

TEST(AuxTessShader, ForwardsTheInterpolatedInputs) {
    const AuxCase cases[] = {
        {AuxShaderType::RectListTCS, spv::ExecutionModel::TessellationControl, "f32x4[32]",
         "f32x4[4]"},
        {AuxShaderType::QuadListTCS, spv::ExecutionModel::TessellationControl, "f32x4[32]",
         "f32x4[4]"},
        {AuxShaderType::PassthroughTES, spv::ExecutionModel::TessellationEvaluation, "f32x4[32]",
         "f32x4"},
    };
    for (const AuxCase& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.type));
        const std::vector<u32> words = Kept(EmitAuxilaryTessShader(c.type, FragmentInputs()));
        const Reader reader{words};
        EXPECT_EQ(words[1], 0x10500u);
        EXPECT_EQ(reader.All(spv::Op::OpEntryPoint).at(0)->operands[0], static_cast<u32>(c.model));
        using Located_ = std::vector<std::pair<long long, std::string>>;
        // Slot 1 drops out as an interpolated default, so location 5 appears in neither list while
        // 2 and 7 appear in both.
        EXPECT_EQ(Located(reader, spv::StorageClass::Input),
                  (Located_{{2, c.input_type}, {7, c.input_type}}));
        EXPECT_EQ(Located(reader, spv::StorageClass::Output),
                  (Located_{{2, c.output_type}, {7, c.output_type}}));
    }
}

TEST(AuxTessShader, QuadListTakesVerticesOneTwoZeroThree) {
    // Empty fragment inputs leave nothing to forward, so no varying can add a composite constant
    // to the ones read below.
    const std::vector<u32> words =
        Kept(EmitAuxilaryTessShader(AuxShaderType::QuadListTCS, HwFragmentRuntimeInfo{}));
    const Reader reader{words};
    std::vector<std::vector<u32>> orders;
    for (const auto* inst : reader.All(spv::Op::OpConstantComposite)) {
        std::vector<u32> values;
        // Operands 0 and 1 are the result type and id; the constituents begin at 2 and are ids
        // themselves, so each is looked up for its value.
        for (std::size_t i = 2; i < inst->operands.size(); ++i) {
            values.push_back(reader.ConstantValue(inst->operands[i]));
        }
        orders.push_back(values);
    }
    // Comparing the whole list also requires that the module holds exactly one composite constant.
    EXPECT_EQ(orders, (std::vector<std::vector<u32>>{{1, 2, 0, 3}}));
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
