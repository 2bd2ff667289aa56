/*
 * Builds small GCN programs through the fixture and inspects the IR blocks that come out, both as
 * a graph and as something that runs. Build fills the fixture's program from the stages set in
 * info and runtime_info, so a test sets these first. The first test also runs the blocks in an
 * evaluator with 64 lanes and compares the block trace and the scalar registers left behind.
 */
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/emit_control_flow_graph.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/program.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/structured_fixture.h"

namespace Shader::Test {
namespace {

using Gcn::Test::DecodeAll;
namespace Programs = Gcn::Test::Programs;

class FirstBuild : public Gcn::Test::FirstBuildFixture {};

TEST_F(FirstBuild, BlocksFollowTheGraph) {
    Build(Programs::TrBranches);
    ASSERT_EQ(program.blocks.size(), 3u);
    IR::Block* const entry = program.blocks[0];
    IR::Block* const skipped = program.blocks[1];
    IR::Block* const join = program.blocks[2];
    // Taken successor first.
    EXPECT_EQ(std::vector<IR::Block*>(entry->ImmSuccessors().begin(),
                                      entry->ImmSuccessors().end()),
              (std::vector<IR::Block*>{join, skipped}));
    EXPECT_FALSE(entry->Cond().IsEmpty());
    EXPECT_EQ(entry->front().GetOpcode(), IR::Opcode::Prologue);
    // The link has to hold both ways: the IR block names its CFG block, and that CFG block points
    // back to the same IR block.
    for (IR::Block* block : program.blocks) {
        ASSERT_NE(block->CfgBlock(), nullptr);
        EXPECT_EQ(block->CfgBlock()->ir_block, block);
    }
    ASSERT_EQ(program.post_order_blocks.size(), 3u);
    // In post order a block follows its successors, so the entry comes last.
    EXPECT_EQ(program.post_order_blocks.back(), entry);

    // Lanes with SCC set go straight to the join; the others run the middle
    // block first, then all run the join together.
    IR::Test::Evaluator eval{64, 64};
    for (u32 c = 0; c < 3; ++c) {
        eval.SetInput(IR::Attribute::LocalInvocationId, c, 0u);
    }
    // Lanes 0-31 take the branch and lanes 32-63 do not, so lanes 0 and 63 checked below stand for
    // one path each.
    for (u32 i = 0; i < 32; ++i) {
        eval.Lane(i).scc = true;
    }
    // A base other than zero shows that s6 is relative to it: 0x4000 + 12.
    eval.code_base = 0x4000;
    eval.Run(program.blocks);
    EXPECT_EQ(eval.trace, (std::vector<const IR::Block*>{entry, skipped, join}));
    EXPECT_EQ(eval.Lane(0).sgpr[6], 0x4000u + 12);
    EXPECT_EQ(eval.Lane(63).sgpr[6], 0x4000u + 12);
    EXPECT_EQ(eval.Lane(0).sgpr[7], 0u);
}

TEST_F(FirstBuild, EveryStageGetsItsPrologue) {
    for (const auto& [l_stage, stage] :
         {std::pair{SwStage::Fragment, HwStage::Fragment}, {SwStage::Vertex, HwStage::Vertex},
          {SwStage::Geometry, HwStage::Geometry}, {SwStage::TessellationControl, HwStage::Hull},
          {SwStage::TessellationEval, HwStage::Vertex}, {SwStage::Compute, HwStage::Compute}}) {
        SCOPED_TRACE(NameOf(stage));
        // The stages share one fixture, so the pools and the block list are emptied together and
        // no block pointer of the last round is carried into the next build.
        pools.ReleaseContents();
        program.blocks.clear();
        // Both records carry the stage pair and must agree before Build runs.
        info.l_stage = runtime_info.l_stage = l_stage;
        info.stage = runtime_info.stage = stage;
        Build(Programs::TrEnd);
        ASSERT_EQ(program.blocks.size(), 1u);
        const IR::Block& entry = *program.blocks[0];
        EXPECT_EQ(entry.front().GetOpcode(), IR::Opcode::Prologue);
        EXPECT_EQ(std::next(entry.begin())->GetOpcode(), IR::Opcode::SetExec);
    }
}

TEST_F(FirstBuild, MissingOpcodeFailsTheShader) {
    EXPECT_TRUE(TestHost::FatalWith([&] { Build(Programs::TrMissing); },
                                    "Shader translation has failed"));
}

} // namespace
} // namespace Shader::Test
