/*
 * Checks how fragment shader interpolation instructions are translated to IR, by comparing dumps,
 * recorded qualifiers, fatal messages and evaluated results. A test adjusts profile, runtime_info
 * or the inputs first, then calls Emit to build a block from that state. Tests that need vertex
 * data call Setup before Run, since Setup replaces the evaluator, and then read v0 from the lanes.
 */
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/frontend/translate/translate_programs.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Attribute;
using TestHost::FatalWith;
namespace P = Programs;

constexpr u32 NumLanes = 16;

// Registers hold raw u32 words, so results are compared bit for bit, which also tells 0.0 from
// -0.0.
u32 Bits(f32 v) {
    return std::bit_cast<u32>(v);
}

class Interpolation : public TranslateFixture {
protected:
    Interpolation() {
        info.stage = HwStage::Fragment;
        info.l_stage = SwStage::Fragment;
        runtime_info.stage = HwStage::Fragment;
        runtime_info.l_stage = SwStage::Fragment;
        // v0-v1 the sample set, v2-v3 the smooth one.
        runtime_info.hw.fs_info.addr_flags = 0b11;
    }

    // Returns a reference, so an edit stays in force for later Emit calls in the same test.
    PsInputEntry& Input(u32 attr) {
        return runtime_info.hw.fs_info.inputs[attr];
    }

    // Joins the programs into one block, so P1 and P2 can be translated as a sequence. The
    // translator is rebuilt on each call, but info is not reset, so qualifiers recorded by an
    // earlier call stay unless a test clears them.
    IR::Block* Emit(std::vector<std::span<const u32>> programs) {
        std::vector<GcnInst> insts;
        for (const std::span<const u32> code : programs) {
            // Only the first instruction of each program is kept; whatever follows it is dropped.
            insts.push_back(DecodeAll(code)[0]);
        }
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, insts);
        return block;
    }

    // Per-vertex values of `param`.`comp` and barycentrics in v2/v3, per lane.
    void Setup(Attribute param, u32 comp) {
        eval = IR::Test::Evaluator{NumLanes, NumLanes};
        for (u32 vertex = 0; vertex < 3; ++vertex) {
            std::vector<u32> values;
            for (u32 lane = 0; lane < NumLanes; ++lane) {
                values.push_back(Bits(Vertex(lane, vertex)));
            }
            eval.SetVertexInput(param, comp, vertex, values);
        }
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            eval.Lane(lane).vgpr[2] = Bits(I(lane));
            eval.Lane(lane).vgpr[3] = Bits(J(lane));
            // Poisons the destination, so a block that never writes v0 cannot pass by accident.
            eval.Lane(lane).vgpr[0] = 0xDEADBEEFu;
        }
    }

    static f32 Vertex(u32 lane, u32 vertex) {
        // Squaring the vertex index makes the two deltas differ: p1 - p0 is about -1.5 and p2 - p0
        // about -6, so swapped vertices show up.
        return static_cast<f32>(lane) * 0.75f - static_cast<f32>(vertex * vertex) * 1.5f + 0.1f;
    }
    static f32 I(u32 lane) {
        return static_cast<f32>(lane % 5) * 0.2f;
    }
    static f32 J(u32 lane) {
        return static_cast<f32>(lane % 3) * 0.3f;
    }
};

TEST_F(Interpolation, ManualInterpolationMatchesTheBarycentricFormula) {
    profile.needs_manual_interpolation = true;
    IR::Block* block = Emit({P::IpP1, P::IpP2});
    Setup(Attribute::Param0 + 3, 1);
    Run(block);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const f32 p0 = Vertex(lane, 0), p1 = Vertex(lane, 1), p2 = Vertex(lane, 2);
        // Two chained fma steps in the order P1, P2, because the bitwise comparison leaves no room
        // for different rounding. Lane 1: p0 = 0.85, p1 = -0.65, p2 = -5.15, I = 0.2, J = 0.3
        // gives 0.55 after P1 and about -1.25 after P2.
        const f32 p1_result = std::fma(p1 - p0, I(lane), p0);
        const f32 expected = std::fma(p2 - p0, J(lane), p1_result);
        EXPECT_EQ(eval.Lane(lane).vgpr[0], Bits(expected)) << "lane " << lane;
    }
    EXPECT_EQ(info.fs_interpolation[3].first, InterpQualifier::PerVertex);
}

TEST_F(Interpolation, HostInterpolationReadsTheAttributeOnceInP2) {
    IR::Block* p1 = Emit({P::IpP1});
    // The host delivers the finished value, so P1 has nothing to contribute and must leave no IR
    // behind.
    EXPECT_TRUE(p1->empty()) << IR::Test::Dump(*p1);
    IR::Block* p2 = Emit({P::IpP2});
    EXPECT_EQ(Golden(*p2), R"(
Block predecessors []
%1     = GetAttribute Param3, #1, #0 (uses: 1)
%2     = BitCastU32F32 %1 (uses: 1)
         SetVectorRegister VGPR0, %2
)");
}

TEST_F(Interpolation, QualifiersComeFromTheBarycentricSetOfP2sVgpr) {
    struct Case {
        u32 addr_flags;
        std::pair<InterpQualifier, InterpQualifier> expected;
    };
    using enum InterpQualifier;
    // Set bits claim VGPR pairs from the lowest up. Bit 0 is set in each row and takes v0-v1, so
    // the second set bit decides what v2-v3 hold: in 0b0010001 that is bit 4, giving NoPerspective
    // and Sample.
    const std::vector<Case> cases{
        {0b0000011, {Smooth, None}},        {0b0000101, {Smooth, Centroid}},
        {0b0001001, {Smooth, None}},        {0b0010001, {NoPerspective, Sample}},
        {0b0100001, {NoPerspective, None}}, {0b1000001, {NoPerspective, Centroid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:#b}", c.addr_flags));
        runtime_info.hw.fs_info.addr_flags = c.addr_flags;
        info.fs_interpolation = {};
        (void)Emit({P::IpP2});
        EXPECT_EQ(info.fs_interpolation[3], c.expected);
        // Input 1 is not used by this P2, so its entry must keep the cleared value.
        EXPECT_EQ(info.fs_interpolation[1], std::pair(None, None));
    }
    // v3 holds no barycentric.
    runtime_info.hw.fs_info.addr_flags = 0b1;
    EXPECT_TRUE(FatalWith([&] { (void)Emit({P::IpP2}); }, "Unhandled barycentric attribute"));
}

TEST_F(Interpolation, DefaultInputsTakeTheTableValue) {
    // Rows: DEFAULT_VAL 0-3; columns: the channels y and w.
    const std::array<std::array<f32, 2>, 4> expected{{
        {0.0f, 0.0f},
        {0.0f, 1.0f},
        {1.0f, 0.0f},
        {1.0f, 1.0f},
    }};
    for (const bool manual : {false, true}) {
        profile.needs_manual_interpolation = manual;
        for (u8 value = 0; value < 4; ++value) {
            SCOPED_TRACE(fmt::format("value {} manual {}", value, manual));
            Input(3) = {0, 1, 0, value};
            Input(1) = {0, 1, 0, value};
            IR::Block* block = Emit({P::IpP1, P::IpP2, P::IpP2W});
            // One lane without Setup is enough, as a default input is a constant that depends on
            // neither vertices nor barycentrics.
            eval = IR::Test::Evaluator{1, 1};
            Run(block);
            // P2W overwrote v0; run P2 alone for channel y.
            EXPECT_EQ(eval.Lane(0).vgpr[0], Bits(expected[value][1]));
            IR::Block* y = Emit({P::IpP2});
            eval = IR::Test::Evaluator{1, 1};
            Run(y);
            EXPECT_EQ(eval.Lane(0).vgpr[0], Bits(expected[value][0]));
            // Nothing else is read for a default input.
            EXPECT_EQ(IR::Test::Dump(*block).find("GetAttribute"), std::string::npos);
        }
    }
}

TEST_F(Interpolation, MovReadsTheSelectedVertex) {
    struct Case {
        std::span<const u32> code;
        bool barycentrics;
        u32 vertex;
        InterpQualifier qualifier;
    };
    const std::vector<Case> cases{
        {P::IpMovP10, true, 1, InterpQualifier::PerVertex},
        {P::IpMovP20, true, 2, InterpQualifier::PerVertex},
        {P::IpMovP0, true, 0, InterpQualifier::PerVertex},
        // Without per-vertex values the host gives vertex 0, flat.
        {P::IpMovP20, false, 0, InterpQualifier::Flat},
        {P::IpMovP10, false, 0, InterpQualifier::Flat},
    };
    // Selecting P10 or P20 is only accepted for a flat input; InvalidInputsAreFatal covers the
    // refusal.
    Input(1).is_flat = 1;
    for (const Case& c : cases) {
        for (const bool explicit_vertex : {false, true}) {
            SCOPED_TRACE(fmt::format("vertex {} explicit {}", c.vertex, explicit_vertex));
            // With barycentrics exactly one of the two features is on, so each is exercised alone.
            // Without them both are off, whatever explicit_vertex says.
            profile.supports_amd_shader_explicit_vertex_parameter = c.barycentrics && explicit_vertex;
            profile.supports_fragment_shader_barycentric = c.barycentrics && !explicit_vertex;
            info.fs_interpolation = {};
            IR::Block* block = Emit({c.code});
            Setup(Attribute::Param0 + 1, 0);
            Run(block);
            for (u32 lane = 0; lane < NumLanes; ++lane) {
                // For lane 4, P20 gives 3 - 6 + 0.1 = -2.9 with per-vertex access, but vertex 0's
                // 3.1 in the flat fallback.
                EXPECT_EQ(eval.Lane(lane).vgpr[0], Bits(Vertex(lane, c.vertex)));
            }
            EXPECT_EQ(info.fs_interpolation[1].first, c.qualifier);
        }
    }
}

TEST_F(Interpolation, InvalidInputsAreFatal) {
    // A vertex other than P0 of an interpolated input.
    EXPECT_TRUE(FatalWith([&] { (void)Emit({P::IpMovP20}); }, "Assertion Failed!"));
    (void)Emit({P::IpMovP0});
    // P2 of a flat input.
    Input(3).is_flat = 1;
    EXPECT_TRUE(FatalWith([&] { (void)Emit({P::IpP2}); }, "Assertion Failed!"));
    // Expects a different message from the flat check above, so one failure cannot stand in for
    // the other.
    EXPECT_TRUE(FatalWith([&] { (void)Emit({P::IpP2Attr32}); },
                          "Overflow on register arithmetic"));
}

} // namespace
} // namespace Shader::Gcn::Test
