/*
 * Lowers phis to register reads and writes, or repairs uses that their definition does not
 * dominate, and compares the printed program with golden text. Blocks and instructions come first,
 * then Seal, then the pass, because the post order handed to the passes is taken from the finished
 * edges. Results are validated with `is_ssa` false, since values now travel through registers. The
 * `next_virtual_reg` checks show how many virtual registers a pass took.
 */
#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class PhiLowering : public PassFixture {
protected:
    void Diamond() {
        DiamondBlocks();
        IREmitter ir{*entry};
        entry->SetCond(ir.ConditionRef(ir.GetVcc()));
    }

    Inst* NewPhi(Type type, const Value& from_left, const Value& from_right) {
        // Inserts at the very start of the join, so the phi made last comes first in the block.
        // Operands are added left then right, the order in which DiamondBlocks made the edges.
        Inst* const phi = &*join->PrependNewInst(join->begin(), Opcode::Phi, {},
                                                 static_cast<u32>(type));
        phi->AddPhiOperand(left, from_left);
        phi->AddPhiOperand(right, from_right);
        return phi;
    }
};

TEST_F(PhiLowering, RegisterPhiReadsItsRegister) {
    Diamond();
    IREmitter{*left}.SetScalarReg(ScalarReg{5}, IREmitter{*left}.Imm32(1u));
    IREmitter{*right}.SetScalarReg(ScalarReg{5}, IREmitter{*right}.Imm32(2u));
    Inst* const phi = NewPhi(Type::U32, Value{1u}, Value{2u});
    // The tag says the phi holds SGPR5, which both predecessors already write. Lowering then needs
    // only a read in the join and adds no copies to the branches.
    phi->SetRegTag(RegTag{RegTag::Scalar, 5, {}});
    IREmitter{*join}.SetVectorReg(VectorReg{0}, U32{Value{phi}});
    Seal();
    LowerPhisToRegsPass(program);
    Validate(false);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetVcc (uses: 1)
        %2 = ConditionRef %1 (uses: 0)
        Block $1 predecessors [$0]
        SetScalarRegister SGPR5, #1
        Block $2 predecessors [$0]
        SetScalarRegister SGPR5, #2
        Block $3 predecessors [$1, $2]
        %3 = GetScalarRegister SGPR5 (uses: 1)
        SetVectorRegister VGPR0, %3
    )");
    EXPECT_EQ(program.next_virtual_reg, 0u);
}

TEST_F(PhiLowering, UntaggedPhisGetConsecutiveVirtualRegisters) {
    Diamond();
    // Starts at 4 to show that numbering continues from the program's counter: the phis take 4 and
    // 5, leaving 6. `second` was prepended last, so it is first in the join and gets REG4.
    program.next_virtual_reg = 4;
    Inst* const first = NewPhi(Type::U32, Value{1u}, Value{2u});
    Inst* const second = NewPhi(Type::F32, Value{1.5f}, Value{2.5f});
    IREmitter ir{*join};
    ir.SetVectorReg(VectorReg{0}, U32{Value{first}});
    ir.SetVectorReg(VectorReg{1}, F32{Value{second}});
    Seal();
    LowerPhisToRegsPass(program);
    Validate(false);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetVcc (uses: 1)
        %2 = ConditionRef %1 (uses: 0)
        Block $1 predecessors [$0]
        SetVirtualRegister REG4_F32, #1.5
        SetVirtualRegister REG5_U32, #1
        Block $2 predecessors [$0]
        SetVirtualRegister REG4_F32, #2.5
        SetVirtualRegister REG5_U32, #2
        Block $3 predecessors [$1, $2]
        %3 = GetVirtualRegister REG4_F32 (uses: 1)
        %4 = GetVirtualRegister REG5_U32 (uses: 1)
        SetVectorRegister VGPR0, %4
        %5 = BitCastU32F32 %3 (uses: 1)
        SetVectorRegister VGPR1, %5
    )");
    EXPECT_EQ(program.next_virtual_reg, 6u);
}

TEST_F(PhiLowering, BlocksWithoutPhisStayAsTheyAre) {
    Diamond();
    IREmitter{*join}.SetM0(IREmitter{*join}.GetM0());
    Seal();
    const std::string before = Text();
    LowerPhisToRegsPass(program);
    EXPECT_EQ(Text(), before);
}

using SsaRepair = PhiLowering;

TEST_F(SsaRepair, UndominatedUsesGoThroughAVirtualRegister) {
    Diamond();
    // Defined on the left, used on the left (dominated) and at the join (not).
    IREmitter left_ir{*left};
    // The repair writes the value to a register right after its definition. The use on the left
    // keeps reading %3, while the join reads the register back.
    const U32 value = left_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    left_ir.SetVectorReg(VectorReg{0}, value);
    IREmitter join_ir{*join};
    join_ir.SetVectorReg(VectorReg{1}, join_ir.IAdd(value, join_ir.Imm32(1u)));
    // A block the entry does not reach.
    Block* const lost = NewBlock();
    IREmitter{*lost}.SetM0(value);
    Seal();
    SsaRepairPass(program);
    Validate(false);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetVcc (uses: 1)
        %2 = ConditionRef %1 (uses: 0)
        Block $1 predecessors [$0]
        %3 = GetAttributeU32 LocalInvocationId, #0 (uses: 2)
        SetVirtualRegister REG0_U32, %3
        SetVectorRegister VGPR0, %3
        Block $2 predecessors [$0]
        Block $3 predecessors [$1, $2]
        %4 = GetVirtualRegister REG0_U32 (uses: 1)
        %5 = IAdd32 %4, #1 (uses: 1)
        SetVectorRegister VGPR1, %5
        Block $4 predecessors []
        %6 = GetVirtualRegister REG0_U32 (uses: 1)
        SetM0 %6
    )");
    // One register serves both the join and the unreached block: it is taken per value, not per
    // use.
    EXPECT_EQ(program.next_virtual_reg, 1u);
}

} // namespace
} // namespace Shader::Optimization::Test
