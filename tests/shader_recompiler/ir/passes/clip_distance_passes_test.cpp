/*
 * Tests two passes that carry user clip planes through the pipeline. LowerUserClipPlanes works on
 * vertex programs: it appends a buffer for the planes and writes one clip distance per enabled
 * plane. InjectClipDistanceAttributes works on fragment programs: it takes one more input and
 * discards when one of its components is negative. Each fixture builds a small program and seals
 * it before the pass runs; the tests then check the result by counting, by text or by evaluating
 * it.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/clip_distance_passes.h"
#include "shader_recompiler/records/runtime_info.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class ClipPlanes : public PassFixture {
protected:
    ClipPlanes() {
        info.stage = HwStage::Vertex;
        // Takes index 0, so the plane buffer has to be appended at index 1 and the pass has to use
        // that index.
        info.buffers.push_back(BufferResource{}); // a guest buffer before the planes
    }

    // A vertex program that writes the given position components from
    // Param0 and ends with a store that must stay last.
    void PositionProgram(u32 num_components) {
        Block* const block = NewBlock();
        IREmitter ir{*block};
        for (u32 c = 0; c < num_components; ++c) {
            ir.SetAttribute(Attribute::Position0, ir.GetAttribute(Attribute::Param0, c), c);
        }
        ir.SetAttribute(Attribute::Param0, ir.Imm32(1.0f), 0);
        Seal();
    }

    size_t CountClipWrites() const {
        size_t count = 0;
        for (const Block* const block : program.blocks) {
            for (const Inst& inst : *block) {
                // The opcode is tested first because only a SetAttribute is known to hold an
                // attribute in argument 0. The result adds 0 or 1.
                count += inst.GetOpcode() == Opcode::SetAttribute &&
                         inst.Arg(0).Attribute() == Attribute::ClipDistance;
            }
        }
        return count;
    }

    void ExpectPlaneBuffer() const {
        // Guards the reads of index 1 below. A failure leaves only this helper, and the calling
        // test goes on.
        ASSERT_EQ(info.buffers.size(), 2u);
        EXPECT_EQ(info.buffers[1].buffer_type, BufferType::ClipPlanes);
        EXPECT_EQ(info.buffers[1].used_types, Type::F32);
        EXPECT_FALSE(info.buffers[1].is_written);
    }

    RuntimeInfo runtime_info{};
};

TEST_F(ClipPlanes, EnabledPlanesGetDistancesFromThePlaneBuffer) {
    PositionProgram(4);
    // Bits 0, 2 and 5 are set, which gives three distances and leaves gaps, so a plane's number
    // must not be confused with its rank among the enabled ones.
    runtime_info.hw.vs_info.num_clip_planes_mask = 0b100101;
    LowerUserClipPlanes(program, runtime_info);
    Validate(true);
    ExpectPlaneBuffer();
    EXPECT_EQ(CountClipWrites(), 3u);
    // The written Param0 stays after the distances.
    EXPECT_EQ(program.blocks.front()->back().GetOpcode(), Opcode::SetAttribute);
    EXPECT_EQ(program.blocks.front()->back().Arg(0).Attribute(), Attribute::Param0);

    const std::array<f32, 4> position{0.5f, -2.0f, 3.25f, 1.5f};
    std::array<f32, 24> planes{};
    for (u32 i = 0; i < planes.size(); ++i) {
        // The pattern repeats every 7 values while a plane has 4, so the three enabled planes
        // differ and a wrong offset changes the result. Plane 0 is -2, -1.25, -0.5, 0.25.
        planes[i] = static_cast<f32>(i % 7) * 0.75f - 2.0f;
    }
    IR::Test::Evaluator eval{1, 1};
    for (u32 c = 0; c < 4; ++c) {
        eval.SetInputF32(Attribute::Param0, c, position[c]);
    }
    // The plane offsets count dwords, as the host indexes storage buffers.
    eval.element_indexed = {1};
    eval.buffers.resize(2);
    eval.buffers[1].resize(sizeof(planes));
    std::memcpy(eval.buffers[1].data(), planes.data(), sizeof(planes));
    eval.Run(program.blocks);
    const auto& outputs = eval.Lane(0).outputs;
    for (u32 plane = 0; plane < 6; ++plane) {
        const auto it = outputs.find({Attribute::ClipDistance, plane});
        if (plane != 0 && plane != 2 && plane != 5) {
            EXPECT_EQ(it, outputs.end()) << "plane " << plane;
            continue;
        }
        ASSERT_NE(it, outputs.end()) << "plane " << plane;
        const f32* const p = &planes[4 * plane];
        // One product and three fused steps, in component order, since the comparison below is
        // exact and another order could round differently. For plane 0 the sum runs -1, 1.5,
        // -0.125, 0.25.
        f32 expected = position[0] * p[0];
        for (u32 i = 1; i < 4; ++i) {
            expected = std::fma(position[i], p[i], expected);
        }
        f32 actual{};
        // Outputs are stored as raw 32-bit words, so the bits are copied rather than converted.
        std::memcpy(&actual, &it->second, 4);
        EXPECT_EQ(actual, expected) << "plane " << plane;
    }
}

TEST_F(ClipPlanes, NoDistancesWithoutAWholePositionOrWithOwnDistances) {
    struct Case {
        u32 components;
        u32 mask;
        bool own_distances;
    };
    // The cases are a position without its fourth component, an empty mask, and a program that
    // exports its own distances. The plane buffer is expected in all three, even though no
    // distance is written.
    for (const Case& c : {Case{3, 0b1, false}, Case{4, 0, false}, Case{4, 0b11, true}}) {
        SCOPED_TRACE(c.components * 100 + c.mask);
        program.blocks.clear();
        // Drops the plane buffer of the previous round; otherwise the count of two would fail from
        // the second round on.
        info.buffers.resize(1);
        PositionProgram(c.components);
        runtime_info.hw.vs_info.num_clip_planes_mask = static_cast<u8>(c.mask);
        runtime_info.hw.vs_info.num_outputs = c.own_distances ? 2 : 0;
        runtime_info.hw.vs_info.outputs[1][2] = c.own_distances ? Output::ClipDist1 : Output::None;
        LowerUserClipPlanes(program, runtime_info);
        Validate(true);
        ExpectPlaneBuffer();
        EXPECT_EQ(CountClipWrites(), 0u);
    }
}

TEST_F(ClipPlanes, OtherStagesAreLeftAlone) {
    // Position and mask would be enough for a distance, so the stage alone holds the pass back,
    // and here not even the buffer is added.
    info.stage = HwStage::Export;
    PositionProgram(4);
    runtime_info.hw.vs_info.num_clip_planes_mask = 1;
    LowerUserClipPlanes(program, runtime_info);
    EXPECT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(CountClipWrites(), 0u);
}

class ClipInjection : public PassFixture {
protected:
    ClipInjection() {
        info.l_stage = SwStage::Fragment;
        info.stage = HwStage::Fragment;
        // Inputs 0 to 2 are taken, so the pass must read the distances from Param3 and raise the
        // count to 4.
        runtime_info.hw.fs_info.num_inputs = 3;
        Block* const block = NewBlock();
        IREmitter ir{*block};
        ir.Prologue();
        ir.SetAttribute(Attribute::Param0, ir.Imm32(2.0f), 0);
        ir.SetAttribute(Attribute::Param0, ir.Imm32(3.0f), 1);
        Seal();
    }

    RuntimeInfo runtime_info{};
};

TEST_F(ClipInjection, DiscardsOnANegativeDistanceOfTheNextInput) {
    runtime_info.hw.fs_info.clip_distance_emulation = 1;
    InjectClipDistanceAttributes(program, runtime_info);
    EXPECT_EQ(runtime_info.hw.fs_info.num_inputs, 4u);
    Validate(false);
    // The checks go in after the prologue and the one instruction that follows it, ahead of the
    // second store. Each component gets its own read, comparison and discard.
    ExpectText(R"(Block $0 predecessors []
        Prologue
        SetAttribute Param0, #2, #0
        %1 = GetAttribute Param3, #0, #0 (uses: 1)
        %2 = FPOrdLessThan32 %1, #0 (uses: 1)
        DiscardCond %2
        %3 = GetAttribute Param3, #1, #0 (uses: 1)
        %4 = FPOrdLessThan32 %3, #0 (uses: 1)
        DiscardCond %4
        %5 = GetAttribute Param3, #2, #0 (uses: 1)
        %6 = FPOrdLessThan32 %5, #0 (uses: 1)
        DiscardCond %6
        %7 = GetAttribute Param3, #3, #0 (uses: 1)
        %8 = FPOrdLessThan32 %7, #0 (uses: 1)
        DiscardCond %8
        SetAttribute Param0, #3, #1
    )");
    // Values 0 to 3 make that one component negative. Value 4 matches none, so all four are 0.25
    // and the lane must survive.
    for (const u32 negative : {0u, 1u, 2u, 3u, 4u}) {
        IR::Test::Evaluator eval{1, 1};
        for (u32 c = 0; c < 4; ++c) {
            eval.SetInputF32(Attribute::Param3, c, c == negative ? -0.5f : 0.25f);
        }
        eval.Run(program.blocks);
        EXPECT_EQ(eval.Lane(0).discarded, negative < 4) << negative;
    }
}

TEST_F(ClipInjection, OnlyWhenAskedAndOnlyForFragments) {
    const std::string before = Text();
    InjectClipDistanceAttributes(program, runtime_info);
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(runtime_info.hw.fs_info.num_inputs, 3u);
    runtime_info.hw.fs_info.clip_distance_emulation = 1;
    // Only l_stage changes while stage still says Fragment, so l_stage is what the pass must go
    // by.
    info.l_stage = SwStage::Vertex;
    InjectClipDistanceAttributes(program, runtime_info);
    EXPECT_EQ(Text(), before);
}

using ClipInjectionDeathTest = ClipInjection;

TEST_F(ClipInjectionDeathTest, NeedsAPrologueAndAnInstructionAfterIt) {
    runtime_info.hw.fs_info.clip_distance_emulation = 1;
    Block* const block = program.blocks.front();
    // Removes both stores and leaves the prologue alone, with nothing after it. The third removal
    // below empties the block. The program is intact for it because the first abort happened in a
    // child process.
    block->Instructions().pop_back();
    block->Instructions().pop_back();
    EXPECT_DEATH(InjectClipDistanceAttributes(program, runtime_info), "Assertion Failed!");
    block->Instructions().pop_back();
    EXPECT_DEATH(InjectClipDistanceAttributes(program, runtime_info), "Assertion Failed!");
}

} // namespace
} // namespace Shader::Optimization::Test
