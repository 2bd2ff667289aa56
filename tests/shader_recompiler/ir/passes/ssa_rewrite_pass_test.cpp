/*
 * Checks the pass that replaces register reads by the values that reach them and adds phis where
 * different values meet. Each test builds a small control flow graph, calls Seal once the blocks
 * are complete, runs the pass and validates the program before looking at the result. Results are
 * compared as printed text, as instruction arguments, or by executing the program before and after
 * the pass. Register writes remain in the expected output; it is the reads that go away, except
 * those of VCC.
 */
#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

using SsaRewrite = PassFixture;

constexpr VectorReg V0{0};
constexpr VectorReg V1{1};
constexpr ScalarReg S5{5};

// Gives a value that differs between lanes and is no constant, so a test can recognise it by
// identity after the pass. The nested loop test also counts on it matching the lane number modulo
// 4.
U32 LaneId(IREmitter& ir) {
    return ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
}

// Writes a value to an output, where Run can observe it. The attribute takes a float, so the
// integer is bit-cast, which keeps its bits unchanged.
void Export(IREmitter& ir, const U32& value, u32 comp = 0) {
    ir.SetAttribute(Attribute::Param0, ir.BitCast<F32, U32>(value), comp);
}

TEST_F(SsaRewrite, EntryReadIsUndefined) {
    Block* const entry = NewBlock();
    IREmitter ir{*entry};
    // VGPR0 has no write before this read and the block has no predecessor, so there is nowhere
    // left to search and the read becomes an undefined value.
    ir.SetVectorReg(V1, ir.IAdd(ir.GetVectorReg(V0), ir.Imm32(1u)));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    ExpectText(R"(Block $0 predecessors []
        %1 = UndefU32 (uses: 1)
        %2 = IAdd32 %1, #1 (uses: 1)
        SetVectorRegister VGPR1, %2
    )");
}

// entry -> (then | else) -> join, each side writing VGPR0.
TEST_F(SsaRewrite, JoinPhiTakesPredecessorOrder) {
    Block* const entry = NewBlock();
    Block* const then_block = NewBlock();
    Block* const else_block = NewBlock();
    Block* const join = NewBlock();
    entry->AddBranch(then_block);
    entry->AddBranch(else_block);
    // The else side is the join's first predecessor.
    else_block->AddBranch(join);
    // The order of the AddBranch calls sets the order of the join's predecessors, here against the
    // order in which the blocks were created.
    then_block->AddBranch(join);
    // Both sides overwrite this 1, so it must not appear among the phi's operands.
    IREmitter{*entry}.SetVectorReg(V0, IREmitter{*entry}.Imm32(1u));
    entry->SetCond(IREmitter{*entry}.ConditionRef(IREmitter{*entry}.GetVcc()));
    IREmitter{*then_block}.SetVectorReg(V0, IREmitter{*then_block}.Imm32(2u));
    IREmitter{*else_block}.SetVectorReg(V0, IREmitter{*else_block}.Imm32(3u));
    IREmitter join_ir{*join};
    join_ir.SetVectorReg(V1, join_ir.GetVectorReg(V0));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    // The phi lists #3 from block 2 before #2 from block 1, matching the predecessor list and not
    // the block numbers.
    ExpectText(R"(Block $0 predecessors []
        SetVectorRegister VGPR0, #1
        %1 = GetVcc (uses: 1)
        %2 = ConditionRef %1 (uses: 0)
        Block $1 predecessors [$0]
        SetVectorRegister VGPR0, #2
        Block $2 predecessors [$0]
        SetVectorRegister VGPR0, #3
        Block $3 predecessors [$2, $1]
        %3 = Phi [ #3, {Block $2} ], [ #2, {Block $1} ] (uses: 1) (tag: VGPR0) (scc0)
        SetVectorRegister VGPR1, %3
    )");
}

// entry -> header <-> body, header -> exit; SGPR5 is written only before the loop.
TEST_F(SsaRewrite, LoopInvariantPhiIsRemoved) {
    // The header has two predecessors, so a read of SGPR5 in the body or the exit first needs a
    // phi there. Its operands are the entry's value and, round the loop, the phi itself; with just
    // one real value left, the phi has to be replaced by that value.
    Block* const entry = NewBlock();
    Block* const header = NewBlock();
    Block* const body = NewBlock();
    Block* const exit = NewBlock();
    entry->AddBranch(header);
    header->AddBranch(body);
    header->AddBranch(exit);
    body->AddBranch(header);
    IREmitter entry_ir{*entry};
    const U32 lane = LaneId(entry_ir);
    entry_ir.SetScalarReg(S5, lane);
    IREmitter header_ir{*header};
    header->SetCond(header_ir.ConditionRef(header_ir.GetVcc()));
    IREmitter body_ir{*body};
    body_ir.SetVectorReg(V0, body_ir.GetScalarReg(S5));
    IREmitter exit_ir{*exit};
    Export(exit_ir, exit_ir.GetScalarReg(S5));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    // Looks through each block, since a leftover phi would be wrong wherever it stood.
    for (const Block* const block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            EXPECT_NE(inst.GetOpcode(), Opcode::Phi) << Text();
        }
    }
    // Both reads became the entry's value.
    EXPECT_EQ(body->back().Arg(1), Value{lane});
    // Export emits a bit cast and then the attribute write, so the second instruction from the end
    // is the cast, whose argument 0 is the value read.
    EXPECT_EQ(std::prev(exit->end(), 2)->Arg(0), Value{lane});
}

// The entry has two back edges and nothing defines VGPR0: the phi that the
// read makes has only itself as operands.
TEST_F(SsaRewrite, SelfOnlyPhiBecomesUndefined) {
    // Neither side writes VGPR0, so the search from both back edges returns to the entry's own
    // phi. A phi without any outside value has nothing to stand for, and the expected text shows
    // an undefined value in its place.
    Block* const entry = NewBlock();
    Block* const left = NewBlock();
    Block* const right = NewBlock();
    entry->AddBranch(left);
    entry->AddBranch(right);
    left->AddBranch(entry);
    right->AddBranch(entry);
    IREmitter ir{*entry};
    ir.SetVectorReg(V1, ir.GetVectorReg(V0));
    entry->SetCond(ir.ConditionRef(ir.GetVcc()));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    ExpectText(R"(Block $0 predecessors [$1, $2]
        %1 = UndefU32 (uses: 1)
        SetVectorRegister VGPR1, %1
        %2 = GetVcc (uses: 1)
        %3 = ConditionRef %2 (uses: 0)
        Block $1 predecessors [$0]
        Block $2 predecessors [$0]
    )");
}

// The first build's entry can be a loop target with no other predecessor
// (s_nop 0; s_cbranch_scc1 -2): walking single predecessors would go round it
// for ever, so a read there before any write is undefined.
TEST_F(SsaRewrite, EntryThatLoopsToItselfReadsUndefined) {
    Block* const entry = NewBlock();
    Block* const exit = NewBlock();
    // The entry is its own sole predecessor. With one predecessor there would normally be no phi
    // to stop the search, which sets this case apart from the two back edges above.
    entry->AddBranch(entry);
    entry->AddBranch(exit);
    IREmitter ir{*entry};
    ir.SetVectorReg(V1, ir.GetVectorReg(V0));
    entry->SetCond(ir.ConditionRef(ir.GetVcc()));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    EXPECT_EQ(entry->front().GetOpcode(), Opcode::UndefU32) << Text();
    // The second instruction is the register write, and its value must be that very undefined
    // instruction, not another one of the same kind.
    EXPECT_EQ(std::next(entry->begin())->Arg(1), Value{&entry->front()});
}

TEST_F(SsaRewrite, ChainReadRecordsTheValueOnTheWay) {
    // Three blocks in a row, with the write in the first and the read in the last. The middle
    // block has no instructions of its own.
    Block* const a = NewBlock();
    Block* const b = NewBlock();
    Block* const c = NewBlock();
    a->AddBranch(b);
    b->AddBranch(c);
    IREmitter a_ir{*a};
    const U32 lane = LaneId(a_ir);
    a_ir.SetM0(lane);
    IREmitter c_ir{*c};
    c_ir.SetVectorReg(V0, c_ir.GetM0());
    Seal();
    SsaRewritePass(program);
    Validate(true);
    EXPECT_EQ(c->back().Arg(1), Value{lane});
    // The search stores the value it found in the blocks it passed through, so a later read from
    // the middle block would find it there without walking further.
    EXPECT_EQ(b->Def(RegTag::M0), Value{lane});
    EXPECT_EQ(c->Def(RegTag::M0), Value{lane});
}

// The VCC read stays as an instruction, although a constant was written just before it. SCC
// behaves like other registers: its read is replaced by the value last written, so SetExec takes
// %1 directly and %1 has two uses.
TEST_F(SsaRewrite, VccFlagAccessesStay) {
    Block* const entry = NewBlock();
    IREmitter ir{*entry};
    ir.SetVcc(ir.Imm1(true));
    ir.SetScc(ir.GetVcc());
    ir.SetExec(ir.GetScc());
    Seal();
    SsaRewritePass(program);
    Validate(true);
    ExpectText(R"(Block $0 predecessors []
        SetVcc #true
        %1 = GetVcc (uses: 2)
        SetScc %1
        SetExec %1
    )");
}

// Goto variables and virtual registers live in maps, not block slots.
TEST_F(SsaRewrite, GotoVariablesAndVirtualRegistersJoin) {
    DiamondBlocks();
    const VirtualReg reg{7, Type::U32};
    IREmitter entry_ir{*entry};
    // Each side of the diamond overwrites just one of the two variables. Each phi therefore joins
    // one new value with the entry's value, which has to be found through the side that left it
    // alone.
    entry_ir.SetGotoVariable(3, entry_ir.Imm1(false));
    entry_ir.SetVirtualReg(reg, entry_ir.Imm32(10u));
    entry->SetCond(entry_ir.ConditionRef(entry_ir.GetVcc()));
    IREmitter left_ir{*left};
    left_ir.SetGotoVariable(3, left_ir.Imm1(true));
    IREmitter right_ir{*right};
    right_ir.SetVirtualReg(reg, right_ir.Imm32(20u));
    IREmitter join_ir{*join};
    // Reading the flag in its own statement fixes the order of the two reads; C++ does not specify
    // the order in which arguments are evaluated.
    const U1 flag = join_ir.GetGotoVariable(3);
    join_ir.SetVectorReg(V0, join_ir.Select(flag, U32{join_ir.GetVirtualReg(reg)},
                                            join_ir.Imm32(0u)));
    Seal();
    SsaRewritePass(program);
    Validate(true);
    // The virtual register is read second, yet its phi comes first, as a new phi goes in front of
    // those already in the block.
    ExpectText(R"(Block $0 predecessors []
        SetGotoVariable #3, #false
        SetVirtualRegister REG7_U32, #10
        %1 = GetVcc (uses: 1)
        %2 = ConditionRef %1 (uses: 0)
        Block $1 predecessors [$0]
        SetGotoVariable #3, #true
        Block $2 predecessors [$0]
        SetVirtualRegister REG7_U32, #20
        Block $3 predecessors [$1, $2]
        %3 = Phi [ #10, {Block $1} ], [ #20, {Block $2} ] (uses: 1) (tag: REG7_U32) (scc0)
        %4 = Phi [ #true, {Block $1} ], [ #false, {Block $2} ] (uses: 1) (tag: GOTO3) (scc0)
        %5 = SelectU32 %4, %3, #0 (uses: 1)
        SetVectorRegister VGPR0, %5
    )");
}

// i = 0; do { j = 0; do { acc += j; if (j == n) break; ++j; } while (j < 4); ++i; } while (i < 3)
// with n = lane & 3: the register program and its SSA form agree lane by lane.
TEST_F(SsaRewrite, NestedLoopWithBreakKeepsItsResults) {
    Block* const entry = NewBlock();
    Block* const outer = NewBlock();
    Block* const inner = NewBlock();
    Block* const step = NewBlock();
    Block* const latch = NewBlock();
    Block* const exit = NewBlock();
    // Of a block's two branches, the one added first is taken when its condition is true, so the
    // order of each pair below matters.
    entry->AddBranch(outer);
    outer->AddBranch(inner);
    inner->AddBranch(latch); // break
    inner->AddBranch(step);
    step->AddBranch(inner);
    step->AddBranch(latch);
    latch->AddBranch(outer);
    latch->AddBranch(exit);
    const VectorReg n{1}, i{2}, j{3}, acc{5};
    IREmitter e{*entry};
    e.SetVectorReg(n, e.BitwiseAnd(LaneId(e), e.Imm32(3u)));
    e.SetVectorReg(i, e.Imm32(0u));
    e.SetVectorReg(acc, e.Imm32(0u));
    IREmitter o{*outer};
    o.SetVectorReg(j, o.Imm32(0u));
    IREmitter in{*inner};
    // The sum is updated before the break test, so the round in which j equals n still counts.
    in.SetVectorReg(acc, in.IAdd(in.GetVectorReg(acc), in.GetVectorReg(j)));
    inner->SetCond(in.ConditionRef(in.IEqual(in.GetVectorReg(j), in.GetVectorReg(n))));
    IREmitter s{*step};
    s.SetVectorReg(j, s.IAdd(s.GetVectorReg(j), s.Imm32(1u)));
    // As n is at most 3, the break is reached before this limit ends the inner loop; j therefore
    // leaves the loop equal to n.
    step->SetCond(s.ConditionRef(s.ILessThan(s.GetVectorReg(j), s.Imm32(4u), false)));
    IREmitter l{*latch};
    l.SetVectorReg(i, l.IAdd(l.GetVectorReg(i), l.Imm32(1u)));
    latch->SetCond(l.ConditionRef(l.ILessThan(l.GetVectorReg(i), l.Imm32(3u), false)));
    IREmitter x{*exit};
    Export(x, x.GetVectorReg(acc), 0);
    // Exporting j as well checks a value that reaches the latch along two paths, from the break
    // and from the step block.
    Export(x, x.GetVectorReg(j), 1);
    Seal();
    // The pass changes the program in place, so the reference results have to be taken first.
    const auto before = Run();
    SsaRewritePass(program);
    Validate(true);
    EXPECT_EQ(Run(), before) << Text();
    for (u32 lane = 0; lane < 64; ++lane) {
        const u32 nv = lane & 3;
        // Three outer rounds each add 0 + 1 + ... + n. For lane 6, n is 2, so the sum is 3 * 2 * 3
        // / 2 = 9 and j ends at 2. These fixed formulas catch an error that both runs would share.
        EXPECT_EQ(before[lane].at({Attribute::Param0, 0}), 3 * nv * (nv + 1) / 2);
        EXPECT_EQ(before[lane].at({Attribute::Param0, 1}), nv);
    }
}

} // namespace
} // namespace Shader::Optimization::Test
