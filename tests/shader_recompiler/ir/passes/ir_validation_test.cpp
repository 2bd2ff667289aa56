/*
 * Feeds ValidateProgram programs that break one rule of the IR at a time and checks the fault it
 * reports. The fixture prepares a diamond of blocks, entry, left, right and join, with a branch on
 * id in entry. A test then spoils it, often by going around the emitter, and calls Rejects, which
 * seals the program and expects a fatal message.
 */
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class Validation : public PassFixture {
protected:
    Validation() {
        DiamondBlocks();
        IREmitter ir{*entry};
        // Defined in entry, id dominates the other blocks, so a test can use it in join without
        // adding a second fault.
        id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        entry->SetCond(ir.ConditionRef(ir.IEqual(id, ir.Imm32(0u))));
    }

    ::testing::AssertionResult Rejects(bool is_ssa, std::string_view fault) {
        Seal();
        return TestHost::FatalWith([&] { ValidateProgram(program, "the pass", is_ssa); },
                                   fmt::format("Invalid IR after the pass: {}", fault));
    }

    U32 id;
};

TEST_F(Validation, AcceptsAWellFormedProgram) {
    IREmitter ir{*join};
    ir.SetVectorReg(VectorReg{0}, ir.IAdd(id, ir.Imm32(1u)));
    Seal();
    ValidateProgram(program, "the pass", true);
}

TEST_F(Validation, RejectsAnArgumentOfTheWrongType) {
    join->AppendNewInst(Opcode::IAdd32, {Value{1.0f}, Value{id}});
    EXPECT_TRUE(Rejects(false, "argument 0 of type F32 where U32 is expected"));
}

TEST_F(Validation, RejectsAUseOfAVoidInstruction) {
    IREmitter ir{*join};
    const U32 sum = ir.IAdd(id, id);
    ir.SetVectorReg(VectorReg{0}, sum);
    // The SetVectorReg above still refers to the sum as its argument 1, argument 0 being the
    // register.
    sum.Inst()->Invalidate();
    EXPECT_TRUE(Rejects(false, "argument 1 refers to a Void instruction"));
}

TEST_F(Validation, RejectsAUseOfAnUnlinkedInstruction) {
    IREmitter ir{*join};
    const U32 sum = ir.IAdd(id, id);
    ir.SetVectorReg(VectorReg{0}, sum);
    join->Instructions().erase(Block::InstructionList::s_iterator_to(*sum.Inst()));
    EXPECT_TRUE(Rejects(false, "argument 1 refers to an instruction in no block"));
}

TEST_F(Validation, RejectsPhisThatDoNotFollowThePredecessors) {
    Inst* const phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                             static_cast<u32>(Type::U32));
    // Among the predecessors of join, left comes before right, so this order is the wrong one.
    phi->AddPhiOperand(right, id);
    phi->AddPhiOperand(left, id);
    EXPECT_TRUE(Rejects(true, "phi operand 0 not in predecessor order"));
}

TEST_F(Validation, RejectsAPhiAfterOtherInstructions) {
    IREmitter{*join}.SetM0(id);
    Inst* const phi = &*join->PrependNewInst(join->end(), Opcode::Phi, {},
                                             static_cast<u32>(Type::U32));
    phi->AddPhiOperand(left, id);
    phi->AddPhiOperand(right, id);
    EXPECT_TRUE(Rejects(true, "phi after the block's first other instruction"));
}

TEST_F(Validation, RejectsOneSidedEdges) {
    // The edge is entered in left alone, so right does not have left among its predecessors.
    left->Successors().push_back(right);
    EXPECT_TRUE(Rejects(false, "edge to a successor that does not list the block once"));
}

TEST_F(Validation, RejectsStorageReadsInSsaForm) {
    IREmitter ir{*join};
    ir.SetM0(ir.GetVectorReg(VectorReg{4}));
    Seal();
    // The same program passes without the SSA rules, so the rejection below depends on that flag.
    ValidateProgram(program, "the pass", false);
    EXPECT_TRUE(Rejects(true, "storage read left in SSA form"));
}

TEST_F(Validation, RejectsUndominatedUses) {
    IREmitter left_ir{*left};
    const U32 value = left_ir.IAdd(id, id);
    // Control can also reach join through right, where value is never computed.
    IREmitter{*join}.SetM0(value);
    Seal();
    ValidateProgram(program, "the pass", false);
    EXPECT_TRUE(Rejects(true, "argument 0 not dominated by its definition"));
}

} // namespace
} // namespace Shader::Optimization::Test
