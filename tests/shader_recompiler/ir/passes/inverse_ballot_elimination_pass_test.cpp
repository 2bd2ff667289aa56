/*
 * Checks the pass that removes the round trip from a per-lane condition to a 64-bit lane mask and
 * back. The tests build masks with Ballot, combine them with bit operations or a phi, test them
 * with InverseBallot and run the pass, after which boolean logic must give the same result. One
 * test compares what 64 evaluated lanes store before and after; the others look at the
 * instructions that remain.
 */
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class InverseBallotElimination : public PassFixture {
protected:
    InverseBallotElimination() {
        block = NewBlock();
    }

    // Stores the test's outcome per lane (1 or 0).
    void Store(Block* at, const U1& test) {
        IREmitter ir{*at};
        const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        // Shifting the lane id by 2 gives a dword per lane: lane 5 writes bytes 20 to 23, and 64
        // lanes fill the 256-byte buffer of RunBuffer without overlap.
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.ShiftLeftLogical(id, ir.Imm32(2u)),
                          U32{ir.Select(test, ir.Imm32(1u), ir.Imm32(0u))}, BufferInstInfo{});
    }

    // Holds in lanes whose id is a multiple of the modulus: 0, 2, 4 for 2 and 0, 3, 6 for 3. The
    // two conditions thus agree in some lanes and differ in others.
    U1 Condition(IREmitter& ir, u32 modulus) {
        const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        return ir.IEqual(ir.IMod(id, ir.Imm32(modulus)), ir.Imm32(0u));
    }

    // Uses a new evaluator and a zeroed buffer on each call, so the runs before and after the pass
    // are independent.
    std::vector<u8> RunBuffer() {
        Seal();
        IR::Test::Evaluator eval{64, 64};
        std::vector<u32> ids(64);
        for (u32 lane = 0; lane < 64; ++lane) {
            ids[lane] = lane;
        }
        eval.SetInput(Attribute::LocalInvocationId, 0, ids);
        eval.buffers.assign(1, std::vector<u8>(256));
        eval.Run(program.blocks);
        return eval.buffers[0];
    }

    size_t Count(Opcode op) const {
        size_t n = 0;
        for (const Block* const b : program.blocks) {
            for (const Inst& inst : b->Instructions()) {
                n += inst.GetOpcode() == op ? 1 : 0;
            }
        }
        return n;
    }

    Block* block{};
};

TEST_F(InverseBallotElimination, RewritesMaskLogicAsBooleanLogic) {
    IREmitter ir{*block};
    const U1 a = Condition(ir, 2);
    const U1 b = Condition(ir, 3);
    const U64 ballot_a = ir.Ballot(a);
    // Through the two halves and back.
    const Value halves = ir.UnpackUint2x32(ir.Ballot(a));
    // The low half comes from one ballot and the high half from another of the same condition, so
    // the pass has to see that both stand for a.
    const Value rebuilt = ir.CompositeConstruct(ir.CompositeExtract(halves, 0),
                                                ir.CompositeExtract(ir.UnpackUint2x32(ballot_a), 1));
    const U1 through_halves = ir.InverseBallot(ir.PackUint2x32(rebuilt));
    const U1 and_not = ir.InverseBallot(
        U64{ir.BitwiseAnd(ballot_a, U64{ir.BitwiseNot(ir.Ballot(b))})});
    const U1 xored = ir.InverseBallot(U64{ir.BitwiseXor(ballot_a, ir.Ballot(b))});
    // Lane 3 has b but not a and gets false from ballot_a; lane 1 lacks b and gets true from the
    // full mask.
    const U1 selected = ir.InverseBallot(U64{ir.Select(b, ballot_a, ir.Imm64(~u64{0}))});
    Store(block, ir.LogicalAnd(ir.LogicalOr(through_halves, and_not),
                               ir.LogicalOr(xored, selected)));
    const std::vector<u8> before = RunBuffer();
    InverseBallotEliminationPass(program);
    Validate(true);
    // Ballots that lost their users may still sit in the block, so the counts are taken after dead
    // code elimination.
    DeadCodeEliminationPass(program);
    EXPECT_EQ(Count(Opcode::InverseBallot), 0u);
    EXPECT_EQ(Count(Opcode::Ballot), 0u);
    EXPECT_EQ(RunBuffer(), before);
}

TEST_F(InverseBallotElimination, GoldenShapesOfTheRewrite) {
    IREmitter ir{*block};
    const U1 a = ir.IEqual(ir.GetAttributeU32(Attribute::Param0, 0), ir.Imm32(0u));
    const U1 b = ir.IEqual(ir.GetAttributeU32(Attribute::Param1, 0), ir.Imm32(0u));
    const U1 test =
        ir.InverseBallot(U64{ir.BitwiseAnd(ir.Ballot(a), U64{ir.BitwiseNot(ir.Ballot(b))})});
    ir.SetAttribute(Attribute::RenderTarget0, F32{ir.Select(test, ir.Imm32(1.0f), ir.Imm32(0.0f))});
    Seal();
    InverseBallotEliminationPass(program);
    DeadCodeEliminationPass(program);
    Validate(true);
    // The and-not on masks must become LogicalNot and LogicalAnd on the two conditions, with no
    // 64-bit value left.
    ExpectText(R"(Block $0 predecessors []
        %1 = GetAttributeU32 Param0, #0 (uses: 1)
        %2 = IEqual32 %1, #0 (uses: 1)
        %3 = GetAttributeU32 Param1, #0 (uses: 1)
        %4 = IEqual32 %3, #0 (uses: 1)
        %5 = LogicalNot %4 (uses: 1)
        %6 = LogicalAnd %2, %5 (uses: 1)
        %7 = SelectF32 %6, #1, #0 (uses: 1)
        SetAttribute RenderTarget0, %7, #0
    )");
}

TEST_F(InverseBallotElimination, ALoopPhiOfMasksBecomesABooleanPhi) {
    Block* const header = NewBlock();
    Block* const body = NewBlock();
    Block* const exit = NewBlock();
    block->AddBranch(header);
    header->AddBranch(body);
    header->AddBranch(exit);
    body->AddBranch(header);
    IREmitter ir{*block};
    const U64 start = ir.Ballot(Condition(ir, 2));
    Inst* const phi = &*header->PrependNewInst(header->begin(), Opcode::Phi, {},
                                               static_cast<u32>(Type::U64));
    IREmitter header_ir{*header};
    const U32 counter = header_ir.GetAttributeU32(Attribute::Param0, 0);
    header->SetCond(header_ir.ConditionRef(header_ir.IEqual(counter, header_ir.Imm32(0u))));
    IREmitter body_ir{*body};
    const U64 next = U64{body_ir.BitwiseNot(U64{Value{phi}})};
    // The operands follow the header's predecessors in the order the branches were added, block
    // first and body second; validation rejects another order.
    phi->AddPhiOperand(block, start);
    phi->AddPhiOperand(body, next);
    IREmitter exit_ir{*exit};
    // Two tests of one phi show whether the pass reuses its rewrite; a second boolean phi would
    // break the count at the end.
    const U1 first = exit_ir.InverseBallot(U64{Value{phi}});
    const U1 second = exit_ir.InverseBallot(U64{Value{phi}});
    Store(exit, exit_ir.LogicalAnd(first, second));
    Seal();
    InverseBallotEliminationPass(program);
    Validate(true);
    DeadCodeEliminationPass(program);
    EXPECT_EQ(Count(Opcode::InverseBallot), 0u);
    // One shared rewrite: a U1 phi whose loop operand is the negated phi.
    const Inst& new_phi = *header->begin();
    ASSERT_EQ(new_phi.GetOpcode(), Opcode::Phi);
    EXPECT_EQ(new_phi.Type(), Type::U1);
    const Inst* const negated = new_phi.Arg(1).TryInstRecursive();
    EXPECT_EQ(negated->GetOpcode(), Opcode::LogicalNot);
    EXPECT_EQ(negated->Arg(0).TryInstRecursive(), &new_phi);
    EXPECT_EQ(Count(Opcode::Phi), 1u);
}

TEST_F(InverseBallotElimination, FoldsImmediatesAndLeavesUnknownMasks) {
    IREmitter ir{*block};
    const U1 none = ir.InverseBallot(ir.Imm64(u64{0}));
    const U1 all = ir.InverseBallot(ir.Imm64(~u64{0}));
    // This mask comes from attributes and not from a ballot, so there is no condition to put in
    // its place and its InverseBallot must stay.
    const U64 loaded = ir.PackUint2x32(ir.CompositeConstruct(
        ir.GetAttributeU32(Attribute::Param0, 0), ir.GetAttributeU32(Attribute::Param0, 1)));
    const U1 unknown = ir.InverseBallot(loaded);
    const U1 undef_test = ir.InverseBallot(U64{Value{&*block->AppendNewInst(Opcode::UndefU64, {})}});
    IREmitter after{*block};
    Store(block, after.LogicalAnd(after.LogicalOr(none, all), after.LogicalOr(unknown, undef_test)));
    Seal();
    Inst* const unknown_inst = unknown.Inst();
    InverseBallotEliminationPass(program);
    Validate(true);
    EXPECT_EQ(none.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(all.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(unknown_inst->GetOpcode(), Opcode::InverseBallot);
    EXPECT_EQ(Count(Opcode::UndefU1), 1u);

    program.blocks.clear();
    block = NewBlock();
    IREmitter bad{*block};
    (void)bad.InverseBallot(bad.Imm64(u64{1}));
    // Only bit 0 is set, so the mask is neither false in all lanes nor true in all, the two
    // immediates that fold.
    EXPECT_TRUE(TestHost::FatalWith([&] { InverseBallotEliminationPass(program); },
                                    "Unexpected immediate argument for InverseBallot 0x1"));
}

} // namespace
} // namespace Shader::Optimization::Test
