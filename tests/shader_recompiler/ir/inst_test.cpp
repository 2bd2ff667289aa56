/*
 * Checks that the two directions of the instruction graph agree: an argument slot names the
 * instruction it reads, and that instruction holds a use record of the reader and the operand
 * index. Tests append instructions to a block that SetUp makes, edit arguments, opcodes or phi
 * pairs, then read both ends back. UsesOf copies a use list into a vector, so order is compared as
 * well as content. Later tests cover flags, register tags, storage growth past the inline room,
 * and the calls that must abort.
 */
#include <algorithm>
#include <ranges>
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

    // Returns a plain pointer taken from the iterator, which tests keep across later appends.
    // Instruction arguments gain their use records here, slot 0 first.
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
    // One user reading x twice gives two records, not one. Slot 1 is registered last, so it comes
    // first in the list.
    Inst* user = Append(Opcode::IAdd32, {Value{x}, Value{x}});
    EXPECT_EQ(x->UseCount(), 2u);
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{user, 1}, {user, 0}}));

    // Both records of x name the same user, so the operand index decides which one goes: {user, 1}
    // moves to y and {user, 0} stays.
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
    // The outcome must be the same for both values of the second argument. Each round appends new
    // instructions because the replaced one ends as Void.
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
        // Two slots of the add and one of the not: a user that reads x twice hands over both
        // records.
        EXPECT_EQ(other->UseCount(), 3u);
        // It stays in the block.
        EXPECT_EQ(x->GetParent(), block);
    }
}

TEST_F(InstTest, InvalidateDropsTheArgumentsUses) {
    Inst* x = Append(Opcode::GetM0);
    Inst* user = Append(Opcode::IAdd32, {Value{x}, Value{u32{1}}});
    // Slot 0 holds the only record to drop, since the immediate in slot 1 never made one. Were it
    // to stay, x would list a user that no longer reads it.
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
    // The opcode table gives Phi an opaque result, so the concrete type is kept in the flags, and
    // Type() reads it back from there.
    phi->SetFlags(static_cast<u32>(Type::U32));
    phi->AddPhiOperand(pred_a, Value{u32{1}});
    EXPECT_EQ(x->UseCount(), 0u);
    // The operand index counts every pair, immediates included: x is the first instruction among
    // the operands, yet its record says 1.
    phi->AddPhiOperand(pred_b, Value{x});
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{phi, 1}}));
    // Spill past the inline room.
    phi->AddPhiOperand(pred_a, Value{x});
    EXPECT_EQ(phi->NumArgs(), 3u);
    EXPECT_EQ(phi->PhiBlock(1), pred_b);
    EXPECT_EQ(phi->Arg(2), Value{x});
    EXPECT_EQ(phi->Type(), Type::U32);
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{phi, 2}, {phi, 1}}));

    // SetArg changes only the value of a pair. The predecessor block stays, and so does the record
    // of the other pair that reads x.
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
    // A block may be its own predecessor, as in a loop. Replacing x must rewrite the value of this
    // pair and leave its block as it is.
    phi->AddPhiOperand(block, Value{x});
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(phi->Arg(1), Value{y});
    EXPECT_EQ(phi->PhiBlock(1), block);
    EXPECT_EQ(UsesOf(y), (std::vector<Use>{{phi, 1}}));
    EXPECT_EQ(x->UseCount(), 0u);
}

// A chain of trivial phis over a value read everywhere, as SSA construction
// drops them: the batch leaves exactly the lists and arguments that
// replacing one phi after the other does.
TEST_F(InstTest, ReplaceUsesWithAllMatchesOneByOne) {
    // Builds the same instructions in any block and returns them in append order, so position i
    // means the same instruction in both builds. Position 0 is v, the value that the four phis
    // stand for.
    const auto build = [&](Block* b) {
        std::vector<Inst*> insts;
        const auto add = [&](Opcode op, std::initializer_list<Value> args = {}) {
            insts.push_back(&*b->AppendNewInst(op, args));
            return insts.back();
        };
        Inst* v = add(Opcode::GetM0);
        Inst* w = add(Opcode::GetVccLo);
        std::vector<Inst*> phis;
        for (int k = 0; k < 4; ++k) {
            phis.push_back(add(Opcode::Phi));
        }
        Inst* kept = add(Opcode::Phi);
        // Taken once all four phis exist and before they get operands, so a phi can name itself or
        // another one.
        const Value self[4]{Value{phis[0]}, Value{phis[1]}, Value{phis[2]}, Value{phis[3]}};
        // The chain is p0 = {v, p0}, p1 = {p0, p1}, p2 = {p1, v}, p3 = {p2, p3}. Apart from self
        // references, each one leads back to v.
        phis[0]->AddPhiOperand(b, Value{v});
        phis[0]->AddPhiOperand(b, self[0]);
        phis[1]->AddPhiOperand(b, self[0]);
        phis[1]->AddPhiOperand(b, self[1]);
        phis[2]->AddPhiOperand(b, self[1]);
        phis[2]->AddPhiOperand(b, Value{v});
        phis[3]->AddPhiOperand(b, self[2]);
        phis[3]->AddPhiOperand(b, self[3]);
        // This phi also ends with v in both slots, but it is not in the list of replacements and
        // so must remain a Phi.
        kept->AddPhiOperand(b, Value{v});
        kept->AddPhiOperand(b, self[3]);
        for (int k = 0; k < 4; ++k) {
            add(Opcode::IAdd32, {self[k], Value{v}});
        }
        add(Opcode::BitwiseNot32, {Value{kept}});
        add(Opcode::IAdd32, {Value{w}, Value{phis[2]}});
        return std::pair{insts, phis};
    };
    const auto [one_by_one, phis_a] = build(block);
    const auto [batched, phis_b] = build(NewBlock());
    // Each step sees the result of the last: once p0 is replaced, p1 reads {v, p1}. The batch
    // below has to reach the same end state although its phis still refer to each other when it
    // starts.
    for (Inst* phi : phis_a) {
        phi->ReplaceUsesWith(Value{one_by_one[0]});
    }
    std::vector<std::pair<Inst*, Value>> replacements;
    for (Inst* phi : phis_b) {
        // Every entry maps straight to v, so no replacement value is itself a phi of the batch.
        replacements.emplace_back(phi, Value{batched[0]});
    }
    Inst::ReplaceUsesWithAll(replacements);

    // The builds hold different pointers, so instructions are compared by their position in append
    // order.
    const auto index_of = [](const std::vector<Inst*>& insts, const Inst* inst) {
        return std::find(insts.begin(), insts.end(), inst) - insts.begin();
    };
    const auto same_value = [&](const Value& a, const Value& b) {
        // Empty and immediate values carry no instruction to look up and compare directly. The
        // rest compare by the position of the instruction they resolve to.
        if (a.IsEmpty() || b.IsEmpty() || a.IsImmediate() || b.IsImmediate()) {
            return a == b;
        }
        return index_of(one_by_one, a.TryInstRecursive()) == index_of(batched, b.TryInstRecursive());
    };
    ASSERT_EQ(one_by_one.size(), batched.size());
    for (size_t i = 0; i < one_by_one.size(); ++i) {
        const Inst* a = one_by_one[i];
        const Inst* b = batched[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a->GetOpcode(), b->GetOpcode());
        // Stops the test on a mismatch, because the loop below indexes both instructions with one
        // counter. The replaced phis are expected to be equal here too.
        ASSERT_EQ(a->NumArgs(), b->NumArgs());
        for (size_t arg = 0; arg < a->NumArgs(); ++arg) {
            EXPECT_TRUE(same_value(a->Arg(arg), b->Arg(arg)));
        }
        const std::vector<Use> uses_a = UsesOf(a);
        const std::vector<Use> uses_b = UsesOf(b);
        ASSERT_EQ(uses_a.size(), uses_b.size());
        for (size_t u = 0; u < uses_a.size(); ++u) {
            EXPECT_EQ(index_of(one_by_one, uses_a[u].user), index_of(batched, uses_b[u].user));
            EXPECT_EQ(uses_a[u].operand, uses_b[u].operand);
        }
    }
    // That is 8 + 2 + 1. The phis p0 and p2 read v as well, so their own records must be gone
    // after the replacement, or the count would be 13.
    EXPECT_EQ(batched[0]->UseCount(), 11u); // both slots of four adds, the kept phi, the last add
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
    // The pairs give way to two empty slots, and the record {phi2, 1} leaves the list of x. The
    // replacement of x that follows then finds nothing to rewrite, so slot 1 stays empty and y
    // gains no use.
    phi2->ReplaceOpcode(Opcode::IAdd32);
    EXPECT_EQ(x->UseCount(), 0u);
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(phi2->Arg(1), Value{});
    EXPECT_EQ(y->UseCount(), 0u);
    Inst* add = Append(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    // Between two opcodes that are not phis and take the same number of arguments, the arguments
    // survive the change.
    add->ReplaceOpcode(Opcode::ISub32);
    EXPECT_EQ(add->Arg(1), Value{u32{2}});
}

TEST_F(InstTest, CopyRegistersTheCopiedUses) {
    Inst* a = Append(Opcode::GetM0);
    Inst* add = Append(Opcode::IAdd32, {Value{a}, Value{u32{1}}});
    add->SetFlags(u64{0x1234});
    // Copying takes over opcode, flags and arguments, and registers the copy as a further user of
    // a. The copy itself starts with no uses and no register tag.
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
    // A register operand counts as an immediate: the test is whether a slot refers to an
    // instruction, not whether its value is a constant.
    EXPECT_TRUE(Append(Opcode::GetUserData, {Value{ScalarReg{2}}})->AreAllArgsImmediates());

    // The instructions are built outside any block and without arguments, so the answer has to
    // come from the opcode alone.
    for (const Opcode op : {Opcode::ConditionRef, Opcode::DebugPrint, Opcode::EmitPrimitive,
                            Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64,
                            Opcode::SetAttribute, Opcode::SetPatch, Opcode::SetTcsGenericAttribute,
                            Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32,
                            Opcode::ImageWrite, Opcode::ImageAtomicCmpSwap32}) {
        EXPECT_TRUE(Inst(op, 0).MayHaveSideEffects()) << NameOf(op);
    }
    // The answer is narrower than whether an opcode changes state: register writes, DataAppend and
    // DataConsume are expected to report false, so a caller that deletes instructions can't rely
    // on it for those.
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
    // The typed overload replaces only the bits its type covers, so it has to follow the full
    // 64-bit write: 0xABCD in the upper half survives. The lower half becomes 0x123 << 2 = 0x48C,
    // plus bit 15, which makes 0x848C.
    load->SetFlags(info);
    EXPECT_EQ(load->Flags<BufferInstInfo>().inst_offset, 0x123u);
    EXPECT_EQ(load->Flags() >> 32, 0xABCDu);
    EXPECT_EQ(static_cast<u32>(load->Flags()), (0x123u << 2) | (1u << 15));
}

TEST_F(InstTest, GetVirtualRegisterTakesItsRegistersType) {
    // The opcode's own result type is opaque, so the type must come from the register operand.
    Inst* get = Append(Opcode::GetVirtualRegister, {Value{VirtualReg{4, Type::F64}}});
    EXPECT_EQ(get->Type(), Type::F64);
}

// Each argument slot keeps its value's tag and all eight payload bytes,
// whatever the other slots hold.
TEST_F(InstTest, ArgumentSlotsKeepEveryKindOfValue) {
    Inst* x = Append(Opcode::GetM0);
    // Payloads sit at the edges of their types, so that lost or widened bits show. Entry 1 is the
    // only instruction among them.
    const std::vector<Value> values{
        Value{},
        Value{x},
        Value{true},
        Value{u8{0xA5}},
        Value{u16{0xBEEF}},
        Value{u32{0xFFFFFFFF}},
        Value{-0.0f},
        Value{~u64{0}},
        Value{-1.5},
        Value{"text"},
        Value{ScalarReg{103}},
        Value{VectorReg{255}},
        Value{VirtualReg{0xFFFFFFFF, Type::F32x4}},
        Value{Attribute::PatchVertices},
        Value{Patch{5}},
    };
    const Value zero{u32{0}};
    // Six is the highest argument count in the opcode table, so this opcode exercises each slot in
    // use.
    Inst* shuffle = Append(Opcode::CompositeShuffleU32x4, {zero, zero, zero, zero, zero, zero});
    ASSERT_EQ(shuffle->NumArgs(), 6u);
    for (size_t first = 0; first < values.size(); ++first) {
        for (size_t slot = 0; slot < 6; ++slot) {
            // A window of six slides over the list and wraps, so each value visits each slot. With
            // first = 14 the slots hold entries 14, 0, 1, 2, 3 and 4.
            shuffle->SetArg(slot, values[(first + slot) % values.size()]);
        }
        for (size_t slot = 0; slot < 6; ++slot) {
            const Value& expected = values[(first + slot) % values.size()];
            const Value arg = shuffle->Arg(slot);
            // Tag and payload are compared raw, since a float comparison could not tell -0.0 from
            // 0.0.
            EXPECT_EQ(arg.RawTag(), expected.RawTag()) << first << " " << slot;
            EXPECT_EQ(arg.RawPayload(), expected.RawPayload()) << first << " " << slot;
        }
        const size_t uses = static_cast<size_t>(std::ranges::count_if(
            std::views::iota(size_t{0}, size_t{6}),
            [&](size_t slot) { return values[(first + slot) % values.size()].IsInst(); }));
        EXPECT_EQ(x->UseCount(), uses) << first;
        // An empty slot counts as immediate. With first = 10 the slots hold entries 10 to 14 and
        // the empty entry 0, uses is 0, and the expected answer is true.
        EXPECT_EQ(shuffle->AreAllArgsImmediates(), uses == 0) << first;
    }
    shuffle->ClearArgs();
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_EQ(shuffle->Arg(5), Value{});
}

// Past the inline room the records move to the heap and back out in any
// order, newest first as before.
TEST_F(InstTest, ManyUsesKeepTheirOrder) {
    Inst* x = Append(Opcode::GetM0);
    std::vector<Use> expected;
    std::vector<Inst*> users;
    for (u32 i = 0; i < 40; ++i) {
        users.push_back(Append(Opcode::IAdd32, {Value{x}, Value{x}}));
        // Slot 1 goes in front of slot 0 because the list is newest first. After the loop there
        // are 80 records.
        expected.insert(expected.begin(), {Use{users.back(), 1}, Use{users.back(), 0}});
    }
    EXPECT_EQ(UsesOf(x), expected);
    // Clears one slot in every third user, 14 in all, switching between slot 0 and slot 1. Records
    // vanish from the front, middle and end of the list, and 66 remain in their old order.
    for (u32 i = 0; i < users.size(); i += 3) {
        users[i]->SetArg(i % 2, Value{u32{i}});
        std::erase(expected, Use{users[i], i % 2});
    }
    EXPECT_EQ(UsesOf(x), expected);
    Inst* y = Append(Opcode::GetVccLo);
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_EQ(y->UseCount(), expected.size());
}

// Inside a translation the records and phi pairs past the inline room come
// from its arena, outside it from the heap; a list moves between the two as
// it grows and keeps its order, and the pool frees only what the heap gave.
TEST_F(InstTest, UsesAndPhiPairsGrowInAndOutOfTheArena) {
    Inst* x = Append(Opcode::GetM0);
    Inst* phi = Append(Opcode::Phi);
    std::vector<Use> expected;
    // Each call adds one use of x and one phi pair, so both containers grow in step and cross the
    // storage limits together.
    const auto add_users = [&](u32 count) {
        for (u32 i = 0; i < count; ++i) {
            Inst* const user = Append(Opcode::IAdd32, {Value{x}, Value{u32{i}}});
            expected.insert(expected.begin(), Use{user, 0});
            phi->AddPhiOperand(block, Value{user});
        }
    };
    add_users(3);
    {
        // The inner block ends the scope before the last 100 users are added, so lists that grew
        // inside the arena have to go on growing outside it.
        const Common::ScopedArena scope{pools.arena};
        add_users(40);
        EXPECT_GT(pools.arena.Capacity(), 0u);
    }
    add_users(100);
    EXPECT_EQ(UsesOf(x), expected);
    ASSERT_EQ(phi->NumArgs(), expected.size());
    for (size_t i = 0; i < phi->NumArgs(); ++i) {
        // The phi holds its pairs oldest first and the expected list is newest first. With 143
        // users, argument 0 matches entry 142.
        EXPECT_EQ(phi->Arg(i), Value{expected[expected.size() - 1 - i].user});
    }
}

TEST_F(InstTest, RegTagsKeepKindIndexAndType) {
    Inst* phi = Append(Opcode::Phi);
    EXPECT_EQ(phi->GetRegTag(), RegTag{});
    // Index 0xFFFFFFFF needs all 32 bits and 70000 does not fit in 16. Each tag overwrites the one
    // before, and the empty tag at the end must clear it completely.
    for (const RegTag& tag : {RegTag{RegTag::Virtual, 0xFFFFFFFF, Type::F64x4},
                              RegTag{RegTag::Virtual, 3, Type::U1},
                              RegTag{RegTag::Goto, 70000, {}}, RegTag{RegTag::Vector, 255, {}},
                              RegTag{RegTag::M0, 0, {}}, RegTag{}}) {
        phi->SetRegTag(tag);
        EXPECT_EQ(phi->GetRegTag(), tag) << RegTagInfo(tag);
    }
}

using InstDeathTest = InstTest;

// The dying statement runs in a child process, so the instructions here stay unchanged from one
// check to the next. The phi has no pairs yet, which puts even index 0 out of range.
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
    // Never appended to a block, so it has no parent to return, and GetParent asserts instead of
    // returning null.
    const Inst loose{Opcode::GetM0, 0};
    EXPECT_DEATH((void)loose.GetParent(), "Assertion Failed!");
}

} // namespace
