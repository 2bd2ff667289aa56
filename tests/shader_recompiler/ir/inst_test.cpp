#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace {

using namespace Shader::IR;
using IrTest::IrFixture;

class InstTest : public IrFixture {
protected:
    void SetUp() override {
        block = NewBlock();
    }

    Inst* Append(Opcode op, std::initializer_list<Value> args = {}) {
        return &*block->AppendNewInst(op, args);
    }

    // The use records of `inst`, newest first.
    static std::vector<Use> UsesOf(const Inst* inst) {
        std::vector<Use> result;
        for (const Use& use : inst->Uses()) {
            result.push_back(use);
        }
        return result;
    }

    Block* block{};
};

TEST_F(InstTest, SetArgKeepsBothUseLists) {
    Inst* x = Append(Opcode::GetM0);
    Inst* y = Append(Opcode::GetVccLo);
    Inst* user = Append(Opcode::IAdd32, {Value{x}, Value{x}});
    EXPECT_EQ(x->UseCount(), 2u);
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{user, 1}, {user, 0}}));

    user->SetArg(1, Value{y});
    EXPECT_EQ(x->UseCount(), 1u);
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{user, 0}}));
    EXPECT_EQ(UsesOf(y), (std::vector<Use>{{user, 1}}));

    // An immediate records nothing and drops the old record.
    user->SetArg(0, Value{u32{5}});
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_FALSE(x->HasUses());
    EXPECT_EQ(user->Arg(0), Value{u32{5}});
}

TEST_F(InstTest, ReplaceUsesWithRewritesEveryUserAndInvalidates) {
    for (const bool flag : {false, true}) {
        Inst* x = Append(Opcode::GetM0);
        Inst* other = Append(Opcode::GetVccHi);
        Inst* user = Append(Opcode::IAdd32, {Value{x}, Value{x}});
        Inst* user2 = Append(Opcode::BitwiseNot32, {Value{x}});
        x->ReplaceUsesWith(Value{other}, flag);
        EXPECT_EQ(x->GetOpcode(), Opcode::Void);
        EXPECT_EQ(x->UseCount(), 0u);
        EXPECT_EQ(user->Arg(0), Value{other});
        EXPECT_EQ(user->Arg(1), Value{other});
        EXPECT_EQ(user2->Arg(0), Value{other});
        EXPECT_EQ(other->UseCount(), 3u);
        // It stays in the block.
        EXPECT_EQ(x->GetParent(), block);
    }
}

TEST_F(InstTest, InvalidateDropsTheArgumentsUses) {
    Inst* x = Append(Opcode::GetM0);
    Inst* user = Append(Opcode::IAdd32, {Value{x}, Value{u32{1}}});
    user->Invalidate();
    EXPECT_EQ(user->GetOpcode(), Opcode::Void);
    EXPECT_EQ(user->NumArgs(), 0u);
    EXPECT_EQ(x->UseCount(), 0u);
}

TEST_F(InstTest, PhiOperands) {
    Block* pred_a = NewBlock();
    Block* pred_b = NewBlock();
    Inst* x = Append(Opcode::GetM0);
    Inst* phi = Append(Opcode::Phi);
    phi->SetFlags(static_cast<u32>(Type::U32));
    phi->AddPhiOperand(pred_a, Value{u32{1}});
    EXPECT_EQ(x->UseCount(), 0u);
    phi->AddPhiOperand(pred_b, Value{x});
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{phi, 1}}));
    // Spill past the inline room of two pairs.
    phi->AddPhiOperand(pred_a, Value{x});
    EXPECT_EQ(phi->NumArgs(), 3u);
    EXPECT_EQ(phi->PhiBlock(1), pred_b);
    EXPECT_EQ(phi->Arg(2), Value{x});
    EXPECT_EQ(phi->Type(), Type::U32);
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{phi, 2}, {phi, 1}}));

    phi->SetArg(1, Value{u32{9}});
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{phi, 2}}));
    EXPECT_EQ(phi->PhiBlock(1), pred_b);

    phi->Invalidate();
    EXPECT_EQ(phi->GetOpcode(), Opcode::Void);
    EXPECT_EQ(x->UseCount(), 0u);
}

TEST_F(InstTest, ReplaceUsesWithReachesPhiOperands) {
    Block* pred = NewBlock();
    Inst* x = Append(Opcode::GetM0);
    Inst* y = Append(Opcode::GetVccLo);
    Inst* phi = Append(Opcode::Phi);
    phi->AddPhiOperand(pred, Value{u32{0}});
    phi->AddPhiOperand(block, Value{x});
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(phi->Arg(1), Value{y});
    EXPECT_EQ(phi->PhiBlock(1), block);
    EXPECT_EQ(UsesOf(y), (std::vector<Use>{{phi, 1}}));
    EXPECT_EQ(x->UseCount(), 0u);
}

TEST_F(InstTest, ReplaceOpcodeFromPhiResetsTheOperands) {
    Inst* phi = Append(Opcode::Phi);
    phi->AddPhiOperand(block, Value{u32{1}});
    phi->ReplaceOpcode(Opcode::GetM0);
    EXPECT_EQ(phi->GetOpcode(), Opcode::GetM0);
    EXPECT_EQ(phi->NumArgs(), 0u);

    // Regression: the pairs' records used to stay in their operands' use
    // lists, so replacing %x later wrote into the new instruction's slot 1:
    //   %p = Phi [ #0, ... ], [ %x, ... ]  ->  %p = IAdd32 <null>, %y
    Inst* x = Append(Opcode::GetM0);
    Inst* y = Append(Opcode::GetVccLo);
    Inst* phi2 = Append(Opcode::Phi);
    phi2->AddPhiOperand(block, Value{u32{0}});
    phi2->AddPhiOperand(block, Value{x});
    phi2->ReplaceOpcode(Opcode::IAdd32);
    EXPECT_EQ(x->UseCount(), 0u);
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(phi2->Arg(1), Value{});
    EXPECT_EQ(y->UseCount(), 0u);
    Inst* add = Append(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    add->ReplaceOpcode(Opcode::ISub32);
    EXPECT_EQ(add->Arg(1), Value{u32{2}});
}

TEST_F(InstTest, CopyRegistersTheCopiedUses) {
    Inst* a = Append(Opcode::GetM0);
    Inst* add = Append(Opcode::IAdd32, {Value{a}, Value{u32{1}}});
    add->SetFlags(u64{0x1234});
    const Inst copy{*add};
    EXPECT_EQ(copy.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(copy.Flags(), 0x1234u);
    EXPECT_EQ(copy.Arg(0), Value{a});
    EXPECT_EQ(copy.UseCount(), 0u);
    EXPECT_EQ(copy.GetRegTag().kind, RegTag::None);
    EXPECT_EQ(a->UseCount(), 2u);
    EXPECT_EQ(UsesOf(a).front().user, &copy);
    // Drop the stack copy's record before it goes away.
    const_cast<Inst&>(copy).ClearArgs();
}

TEST_F(InstTest, AllArgsImmediatesAndSideEffects) {
    Inst* a = Append(Opcode::GetM0);
    EXPECT_TRUE(Append(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}})->AreAllArgsImmediates());
    EXPECT_FALSE(Append(Opcode::IAdd32, {Value{a}, Value{u32{2}}})->AreAllArgsImmediates());
    EXPECT_TRUE(Append(Opcode::GetUserData, {Value{ScalarReg{2}}})->AreAllArgsImmediates());

    for (const Opcode op : {Opcode::ConditionRef, Opcode::DebugPrint, Opcode::EmitPrimitive,
                            Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64,
                            Opcode::SetAttribute, Opcode::SetPatch, Opcode::SetTcsGenericAttribute,
                            Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32,
                            Opcode::ImageWrite, Opcode::ImageAtomicCmpSwap32}) {
        EXPECT_TRUE(Inst(op, 0).MayHaveSideEffects()) << NameOf(op);
    }
    for (const Opcode op : {Opcode::Phi, Opcode::Void, Opcode::ReadConst, Opcode::LoadSharedU64,
                            Opcode::SetScalarRegister, Opcode::SetVirtualRegister, Opcode::SetM0,
                            Opcode::GetPatch, Opcode::LoadBufferFormatF32, Opcode::ImageRead,
                            Opcode::DataAppend, Opcode::DataConsume, Opcode::Memtime}) {
        EXPECT_FALSE(Inst(op, 0).MayHaveSideEffects()) << NameOf(op);
    }
}

TEST_F(InstTest, TypedFlags) {
    Inst* load = Append(Opcode::LoadBufferU32, {Value{u32{0}}, Value{u32{0}}});
    BufferInstInfo info{};
    info.inst_offset = 0x123;
    info.globally_coherent = 1;
    load->SetFlags(u64{0xABCD} << 32);
    load->SetFlags(info);
    EXPECT_EQ(load->Flags<BufferInstInfo>().inst_offset, 0x123u);
    EXPECT_EQ(load->Flags() >> 32, 0xABCDu);
    EXPECT_EQ(static_cast<u32>(load->Flags()), (0x123u << 2) | (1u << 15));
}

TEST_F(InstTest, GetVirtualRegisterTakesItsRegistersType) {
    Inst* get = Append(Opcode::GetVirtualRegister, {Value{VirtualReg{4, Type::F64}}});
    EXPECT_EQ(get->Type(), Type::F64);
}

using InstDeathTest = InstTest;

TEST_F(InstDeathTest, Refusals) {
    Inst* x = Append(Opcode::GetM0);
    Inst* not_op = Append(Opcode::LogicalNot, {Value{true}});
    EXPECT_DEATH(not_op->SetArg(2, Value{x}),
                 "Out of bounds argument index 2 in opcode LogicalNot");
    EXPECT_DEATH((void)not_op->PhiBlock(0), "LogicalNot is not a Phi instruction");
    Inst* phi = Append(Opcode::Phi);
    EXPECT_DEATH((void)phi->PhiBlock(0), "Out of bounds argument index 0 in phi instruction");
    EXPECT_DEATH((void)phi->AreAllArgsImmediates(), "Testing for all arguments are immediates");
    EXPECT_DEATH(not_op->ReplaceOpcode(Opcode::Phi), "Cannot transition into Phi");
    EXPECT_DEATH((void)Inst{*phi}, "Copying phi node");
    // Only a phi has a pair list to append to.
    EXPECT_DEATH(not_op->AddPhiOperand(block, Value{x}), "LogicalNot is not a Phi instruction");
    const Inst loose{Opcode::GetM0, 0};
    EXPECT_DEATH((void)loose.GetParent(), "Assertion Failed!");
}

} // namespace
