/*
 * Checks how blocks are linked, ordered and filled, using small hand-made graphs whose results can
 * be worked out on paper. The graph tests create blocks, join them with AddBranch and walk them in
 * post order; Analyse goes on from that list to dominators and then frontiers, each step using
 * what the one before produced. Expected lists are compared in order, so the order of the
 * AddBranch calls matters as much as the edges. The other tests cover a block on its own: its
 * register slots, its instruction list and the calls it refuses.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/dominator_tree.h"
#include "shader_recompiler/ir/post_order.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace {

using namespace Shader::IR;
using IrTest::IrFixture;

// Adds graph helpers to the shared fixture, whose NewBlock makes the blocks. The tests hold plain
// pointers and free nothing themselves.
class BlockGraphTest : public IrFixture {
protected:
    std::vector<Block*> MakeBlocks(size_t count) {
        std::vector<Block*> blocks;
        for (size_t i = 0; i < count; ++i) {
            blocks.push_back(NewBlock());
        }
        return blocks;
    }

    // Post order, dominators and frontiers as the passes compute them.
    BlockList Analyse(Block* entry) {
        // The sequence is fixed: the walk numbers the blocks it reaches and lists them with the
        // entry last, dominators are worked out from that list, and frontiers need the dominators.
        BlockList post_order = PostOrder(entry);
        ComputeDominators(post_order);
        ComputeDominanceFrontiers(post_order);
        return post_order;
    }

    // Returns a vector so a test can compare it with a braced list; vector equality also checks
    // the order in which the entries were appended.
    static std::vector<Block*> Frontier(const Block* block) {
        return block->DominanceFrontier();
    }
};

TEST_F(BlockGraphTest, Diamond) {
    const auto b = MakeBlocks(4); // A, B, C, D
    b[0]->AddBranch(b[1]);
    b[0]->AddBranch(b[2]);
    b[1]->AddBranch(b[3]);
    b[2]->AddBranch(b[3]);
    const BlockList post_order = Analyse(b[0]);
    // The walk follows the first branch to its end: A, B, D. D finishes first and gets 0, B gets
    // 1, C finds D already met and gets 2, and A closes with 3.
    EXPECT_EQ(post_order, (BlockList{b[3], b[1], b[2], b[0]}));
    for (u32 i = 0; i < post_order.size(); ++i) {
        EXPECT_EQ(post_order[i]->PostOrderNumber(), i);
    }
    // The entry is its own dominator, which gives a climb through the dominators a place to end. D
    // can be reached through B or through C, so neither dominates it and A does.
    EXPECT_EQ(b[0]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[1]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[2]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[3]->ImmediateDominator(), b[0]);
    EXPECT_EQ(Frontier(b[1]), (std::vector<Block*>{b[3]}));
    EXPECT_EQ(Frontier(b[2]), (std::vector<Block*>{b[3]}));
    EXPECT_TRUE(Frontier(b[0]).empty());
    EXPECT_TRUE(Frontier(b[3]).empty());
}

TEST_F(BlockGraphTest, SelfLoop) {
    const auto b = MakeBlocks(3); // A -> B, B -> B, B -> C
    b[0]->AddBranch(b[1]);
    b[1]->AddBranch(b[1]);
    b[1]->AddBranch(b[2]);
    const BlockList post_order = Analyse(b[0]);
    EXPECT_EQ(post_order, (BlockList{b[2], b[1], b[0]}));
    EXPECT_EQ(b[1]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[2]->ImmediateDominator(), b[1]);
    // B is its own predecessor, so the climb from B up to its dominator A passes B itself and puts
    // B in its own frontier. C has a single predecessor and appears in no frontier.
    EXPECT_EQ(Frontier(b[1]), (std::vector<Block*>{b[1]}));
    EXPECT_TRUE(Frontier(b[0]).empty());
    EXPECT_TRUE(Frontier(b[2]).empty());
}

TEST_F(BlockGraphTest, NestedLoopWithBreak) {
    // 0 entry -> 1 outer header -> 2 inner header -> 3 inner body
    // 3 -> 2 (inner back edge), 3 -> 5 (break out of both loops)
    // 2 -> 4 (inner exit) -> 1 (outer back edge); 1 -> 5 (outer exit)
    const auto b = MakeBlocks(6);
    b[0]->AddBranch(b[1]);
    b[1]->AddBranch(b[2]);
    b[1]->AddBranch(b[5]);
    b[2]->AddBranch(b[3]);
    b[2]->AddBranch(b[4]);
    b[3]->AddBranch(b[2]);
    b[3]->AddBranch(b[5]);
    b[4]->AddBranch(b[1]);
    const BlockList post_order = Analyse(b[0]);
    // The edge 3 -> 2 meets a block already marked, so the walk goes on to 5, which finishes
    // first; 3, 4, 2, 1 and 0 follow. The later edge 1 -> 5 adds nothing.
    EXPECT_EQ(post_order, (BlockList{b[5], b[3], b[4], b[2], b[1], b[0]}));
    EXPECT_EQ(b[1]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[2]->ImmediateDominator(), b[1]);
    EXPECT_EQ(b[3]->ImmediateDominator(), b[2]);
    EXPECT_EQ(b[4]->ImmediateDominator(), b[2]);
    // Paths to 5 come straight from 1 or through 2 and 3, so 1 is the closest block that they all
    // share.
    EXPECT_EQ(b[5]->ImmediateDominator(), b[1]);
    EXPECT_TRUE(Frontier(b[0]).empty());
    EXPECT_EQ(Frontier(b[1]), (std::vector<Block*>{b[1]}));
    // Order of appends: block 5 (preds 1, 3), block 2 (preds 1, 3), block 1 (preds 0, 4).
    EXPECT_EQ(Frontier(b[2]), (std::vector<Block*>{b[5], b[2], b[1]}));
    // For the joins 5 and 2 the climb starts at 3, passes 2 and stops at their dominator 1. Both
    // blocks therefore record 5 and then 2.
    EXPECT_EQ(Frontier(b[3]), (std::vector<Block*>{b[5], b[2]}));
    EXPECT_EQ(Frontier(b[4]), (std::vector<Block*>{b[1]}));
    EXPECT_TRUE(Frontier(b[5]).empty());
}

TEST_F(BlockGraphTest, UnreachableBlockIsLeftOut) {
    const auto b = MakeBlocks(4); // A -> B, dead -> B, A -> C, B -> C
    b[0]->AddBranch(b[1]);
    b[2]->AddBranch(b[1]);
    b[0]->AddBranch(b[3]);
    b[1]->AddBranch(b[3]);
    // 77 is a marker: a walk from A does not reach this block, so the number must survive and no
    // dominator may be set.
    b[2]->SetPostOrderNumber(77);
    const BlockList post_order = Analyse(b[0]);
    EXPECT_EQ(std::ranges::count(post_order, b[2]), 0);
    EXPECT_EQ(b[2]->PostOrderNumber(), 77u);
    EXPECT_EQ(b[2]->ImmediateDominator(), nullptr);
    EXPECT_EQ(b[1]->ImmediateDominator(), b[0]);
    EXPECT_EQ(b[3]->ImmediateDominator(), b[0]);
    // The dead predecessor of B adds nothing (and does not stop the walk).
    EXPECT_TRUE(Frontier(b[2]).empty());
    EXPECT_EQ(Frontier(b[1]), (std::vector<Block*>{b[3]}));
}

// Each walk marks the blocks it meets: the marks of an earlier walk must not
// hide a block from a later one.
TEST_F(BlockGraphTest, AWalkAfterAnotherMeetsEveryBlockAgain) {
    const auto b = MakeBlocks(3); // A -> B; B -> C added after the first walk
    b[0]->AddBranch(b[1]);
    EXPECT_EQ(PostOrder(b[0]), (BlockList{b[1], b[0]}));
    b[1]->AddBranch(b[2]);
    EXPECT_EQ(PostOrder(b[0]), (BlockList{b[2], b[1], b[0]}));
    EXPECT_EQ(PostOrder(b[1]), (BlockList{b[2], b[1]}));
    // The number belongs to the latest walk: B was 0 in the first one, and is 1 now that C
    // finishes before it.
    EXPECT_EQ(b[1]->PostOrderNumber(), 1u);
}

TEST_F(BlockGraphTest, SingleBlock) {
    Block* entry = NewBlock();
    const BlockList post_order = Analyse(entry);
    EXPECT_EQ(post_order, (BlockList{entry}));
    EXPECT_EQ(entry->ImmediateDominator(), entry);
}

TEST_F(BlockGraphTest, NewBlockIsEmpty) {
    Block* block = NewBlock();
    EXPECT_TRUE(block->empty());
    EXPECT_TRUE(block->Cond().IsEmpty());
    EXPECT_EQ(block->Definition(), 0u);
    EXPECT_EQ(block->CfgBlock(), nullptr);
    for (u32 flat = 0; flat < RegTag::NumFixed; ++flat) {
        EXPECT_TRUE(block->Def(flat).IsEmpty()) << flat;
    }
}

// The slots against a plain table: every register written in a scattered
// order, some twice, then read back; clearing empties them all.
TEST_F(BlockGraphTest, DefinitionsReadBackAndClear) {
    Block* block = NewBlock();
    std::vector<Value> reference(RegTag::NumFixed);
    for (u32 step = 0; step < 2 * RegTag::NumFixed; ++step) {
        // 97 is prime, so the stride visits every slot before repeating unless the slot count is a
        // multiple of 97. With more than 194 slots, steps 0, 1 and 2 write slots 0, 97 and 194.
        const u32 flat = (step * 97) % RegTag::NumFixed;
        // The step doubles as the value, so a second write to a slot differs from the first and a
        // stale entry would show.
        const Value value{step};
        block->SetDef(flat, value);
        reference[flat] = value;
        if (step % 50 == 0) {
            // Comparing the whole table catches a write that disturbs a neighbour; slots not
            // written yet must still equal an empty Value.
            for (u32 i = 0; i < RegTag::NumFixed; ++i) {
                ASSERT_EQ(block->Def(i), reference[i]) << "slot " << i << " after " << step;
            }
        }
    }
    for (u32 i = 0; i < RegTag::NumFixed; ++i) {
        EXPECT_EQ(block->Def(i), reference[i]) << i;
    }
    block->ClearDefs();
    for (u32 i = 0; i < RegTag::NumFixed; ++i) {
        EXPECT_TRUE(block->Def(i).IsEmpty()) << i;
    }
    block->SetDef(RegTag::M0, Value{7u});
    EXPECT_EQ(block->Def(RegTag::M0), Value{7u});
}

TEST_F(BlockGraphTest, PrependKeepsCallOrderBeforeThePoint) {
    Block* block = NewBlock();
    const auto last = block->AppendNewInst(Opcode::Epilogue, {});
    // Each call inserts directly before the given point, so LaneId lands between GetM0 and the
    // epilogue. The iterator stays usable across the insertions.
    block->PrependNewInst(last, Opcode::GetM0);
    block->PrependNewInst(last, Opcode::LaneId);
    block->PrependNewInst(block->begin(), Opcode::Prologue);
    EXPECT_EQ(IrTest::Opcodes(*block), (std::vector<Opcode>{Opcode::Prologue, Opcode::GetM0,
                                                            Opcode::LaneId, Opcode::Epilogue}));
    for (const Inst& inst : *block) {
        EXPECT_EQ(inst.GetParent(), block);
    }
}

using BlockGraphDeathTest = BlockGraphTest;

TEST_F(BlockGraphDeathTest, Refusals) {
    const auto b = MakeBlocks(2);
    b[0]->AddBranch(b[1]);
    // EXPECT_DEATH runs its statement in a child process, so the refused call leaves the blocks of
    // this process unchanged for the checks that follow.
    EXPECT_DEATH(b[0]->AddBranch(b[1]), "Successor already inserted");
    // The reverse list alone already holds the edge.
    b[0]->Successors().clear();
    EXPECT_DEATH(b[0]->AddBranch(b[1]), "Predecessor already inserted");
    EXPECT_DEATH(b[0]->PrependNewInst(b[0]->end(), Opcode::IAdd32, {Value{u32{1}}}),
                 "Invalid number of arguments 1 in IAdd32");
}

} // namespace
