/*
 * Checks how phis and copies are folded: a cast or extraction shared by all edges moves below the
 * phi, phi cycles that carry the same value merge, and repeated operations in a block collapse
 * into the first. Tests keep pointers to the instructions they build and look at them again after
 * the pass, so they rely on phis being retyped in place and on merged instructions turning into
 * Void. Each value under test ends in a buffer store, whose third argument shows what replaced it.
 */
#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class PhiSimplification : public PassFixture {
protected:
    void Diamond() {
        DiamondBlocks();
        IREmitter ir{*entry};
        // Defined in the entry, so it dominates the other blocks and can serve as the address of
        // each Store. `id` must be set before Store is called.
        id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        entry->SetCond(ir.ConditionRef(ir.IEqual(id, ir.Imm32(0u))));
    }

    // A phi placed after the block's other phis.
    static Inst* NewPhi(Block* block, Type type) {
        // Skipping the existing phis keeps them in creation order and ahead of the block's other
        // instructions.
        auto it = block->begin();
        while (it != block->end() && it->GetOpcode() == Opcode::Phi) {
            ++it;
        }
        return &*block->PrependNewInst(it, Opcode::Phi, {}, static_cast<u32>(type));
    }

    Inst* JoinPhi(Type type, const Value& from_left, const Value& from_right) {
        Inst* const phi = NewPhi(join, type);
        phi->AddPhiOperand(left, from_left);
        phi->AddPhiOperand(right, from_right);
        return phi;
    }

    // Gives the value a use that can be inspected later: argument 0 is the handle, 1 the address
    // and 2 the stored value.
    void Store(Block* block, const Value& value) {
        IREmitter ir{*block};
        ir.StoreBufferU32(1, ir.Imm32(0u), id, U32{value}, BufferInstInfo{});
    }

    U32 id;
};

TEST_F(PhiSimplification, MovesACommonCastToAfterThePhis) {
    Diamond();
    IREmitter left_ir{*left};
    const F32 a = left_ir.GetAttribute(Attribute::Position0, 0);
    const U32 cast_a = left_ir.BitCast<U32, F32>(a);
    IREmitter right_ir{*right};
    const F32 b = right_ir.GetAttribute(Attribute::Position0, 1);
    const U32 cast_b = right_ir.BitCast<U32, F32>(b);
    Inst* const phi = JoinPhi(Type::U32, cast_a, cast_b);
    phi->SetRegTag(RegTag{RegTag::Vector, 3, {}});
    Store(join, Value{phi});
    Seal();
    // The phi now takes the casts' sources, %4 and %6, and a single new cast follows it. The old
    // casts stay in place with no uses, which is why the attributes still count two uses each.
    PhiSimplificationPass(program);
    Validate(true);
    EXPECT_EQ(phi->Type(), Type::F32);
    // It no longer holds VGPR3's value.
    EXPECT_EQ(phi->GetRegTag().kind, RegTag::None);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetAttributeU32 LocalInvocationId, #0 (uses: 2)
        %2 = IEqual32 %1, #0 (uses: 1)
        %3 = ConditionRef %2 (uses: 0)
        Block $1 predecessors [$0]
        %4 = GetAttribute Position0, #0, #0 (uses: 2)
        %5 = BitCastU32F32 %4 (uses: 0)
        Block $2 predecessors [$0]
        %6 = GetAttribute Position0, #1, #0 (uses: 2)
        %7 = BitCastU32F32 %6 (uses: 0)
        Block $3 predecessors [$1, $2]
        %8 = Phi [ %4, {Block $1} ], [ %6, {Block $2} ] (uses: 1) (scc0)
        %9 = BitCastU32F32 %8 (uses: 1)
        StoreBufferU32 #0, %1, %9
    )");
}

TEST_F(PhiSimplification, KeepsOperationsWhenAnEdgeHasAnImmediate) {
    Diamond();
    IREmitter left_ir{*left};
    const U32 cast = left_ir.BitCast<U32, F32>(left_ir.GetAttribute(Attribute::Position0, 0));
    // The right edge brings the immediate 5, which has no cast to strip. The phi therefore stays
    // U32 and the left edge keeps its cast.
    Inst* const phi = JoinPhi(Type::U32, cast, Value{5u});
    Store(join, Value{phi});
    Seal();
    PhiSimplificationPass(program);
    EXPECT_EQ(phi->Type(), Type::U32);
    EXPECT_EQ(phi->Arg(0), Value{cast});
}

TEST_F(PhiSimplification, MovesExtractsOnlyOfOneIndex) {
    Diamond();
    IREmitter left_ir{*left};
    const Value v = left_ir.UnpackUint2x32(left_ir.Memtime());
    IREmitter right_ir{*right};
    // Built differently, so that only the extraction moves.
    const Value w = right_ir.CompositeConstruct(id, id);
    const Value v0 = left_ir.CompositeExtract(v, 0);
    const Value w0 = right_ir.CompositeExtract(w, 0);
    const Value v1 = left_ir.CompositeExtract(v, 1);
    Inst* const same = JoinPhi(Type::U32, v0, w0);
    // Index 1 on the left and index 0 on the right: no single extraction after the phi could give
    // both, so this one must stay. `same` uses index 0 on both edges and becomes a phi of the
    // whole pairs.
    Inst* const mixed = JoinPhi(Type::U32, v1, w0);
    Store(join, Value{same});
    Store(join, Value{mixed});
    Seal();
    PhiSimplificationPass(program);
    Validate(true);
    EXPECT_EQ(same->Type(), Type::U32x2);
    EXPECT_EQ(same->Arg(0), v);
    EXPECT_EQ(same->Arg(1), w);
    EXPECT_EQ(mixed->Type(), Type::U32);
    EXPECT_EQ(mixed->Arg(0), v1);
}

// Two loop counters over the same start value, each a header phi and a
// join phi that feed each other, are one component each; the two merge.
TEST_F(PhiSimplification, MergesComponentsThatCopyEachOther) {
    Block* const start = NewBlock();
    Block* const header = NewBlock();
    Block* const a = NewBlock();
    Block* const b = NewBlock();
    Block* const latch = NewBlock();
    Block* const exit = NewBlock();
    start->AddBranch(header);
    header->AddBranch(a);
    header->AddBranch(b);
    a->AddBranch(latch);
    b->AddBranch(latch);
    latch->AddBranch(header);
    latch->AddBranch(exit);
    IREmitter start_ir{*start};
    id = start_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    IREmitter header_ir{*header};
    header->SetCond(header_ir.ConditionRef(header_ir.IEqual(id, header_ir.Imm32(1u))));
    IREmitter latch_ir{*latch};
    latch->SetCond(latch_ir.ConditionRef(latch_ir.IEqual(id, latch_ir.Imm32(2u))));
    // Each row holds a header phi and the latch phi that feeds it.
    Inst* loops[2][2];
    for (auto& loop : loops) {
        // Both phis are created before either gets operands, because they refer to each other:
        // head = [start: id, latch: merge] and merge = [a: head, b: head].
        Inst* const head = NewPhi(header, Type::U32);
        Inst* const merge = NewPhi(latch, Type::U32);
        head->AddPhiOperand(start, id);
        head->AddPhiOperand(latch, Value{merge});
        merge->AddPhiOperand(a, Value{head});
        merge->AddPhiOperand(b, Value{head});
        loop[0] = head;
        loop[1] = merge;
    }
    Store(exit, Value{loops[0][0]});
    Store(exit, Value{loops[1][0]});
    Seal();
    PhiSimplificationPass(program);
    Validate(true);
    // Both stores read one counter, whichever of the two survived.
    const Value first = std::prev(exit->end(), 2)->Arg(2);
    const Value second = exit->back().Arg(2);
    EXPECT_EQ(first, second);
    // A header phi is expected to survive, not `id`, although `id` is the only value entering the
    // cycle from outside.
    EXPECT_TRUE(first == Value{loops[0][0]} || first == Value{loops[1][0]});
}

TEST_F(PhiSimplification, MergesCopiesInABlock) {
    Diamond();
    IREmitter ir{*join};
    const F32 f = ir.GetAttribute(Attribute::Position0, 0);
    const U32 first = ir.BitCast<U32, F32>(f);
    const U32 second = ir.BitCast<U32, F32>(f);
    const U1 cond = ir.IEqual(first, id);
    const U64 ballot_a = ir.Ballot(cond);
    const U64 ballot_b = ir.Ballot(cond);
    Store(join, second);
    // Taken now because later emissions move the end of the block; the pointer still finds this
    // store after the pass.
    const Inst* const store_second = &join->back();
    Store(join, ir.BallotFindLsb(ballot_b));
    // Store appends just one instruction, as its immediates are operands, so the BallotFindLsb is
    // second from the end.
    const Inst* const find_lsb = &*std::prev(join->end(), 2);
    // Once `second` merges, a copy of it reads what the same copy of `first`
    // reads: it merges too, in the same walk.
    const F32 back_first = ir.BitCast<F32, U32>(first);
    const F32 back_second = ir.BitCast<F32, U32>(second);
    // Chain of merges: `second` becomes `first`, so `back_second` reads what `back_first` reads
    // and merges, and `again` then reads `back_first`. `once_more` now has the same operand as
    // `again`; the earlier of the two, `again`, survives.
    const U32 again = ir.BitCast<U32, F32>(back_second);
    Store(join, again);
    const U32 once_more = ir.BitCast<U32, F32>(back_first);
    Store(join, once_more);
    Seal();
    PhiSimplificationPass(program);
    Validate(true);
    // A merged instruction is left as Void, so its old pointer can still be asked for its opcode.
    EXPECT_EQ(second.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(ballot_b.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(store_second->Arg(2), first);
    EXPECT_EQ(find_lsb->Arg(0), ballot_a);
    EXPECT_EQ(back_second.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(again.Inst()->Arg(0), back_first);
    EXPECT_EQ(once_more.Inst()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(join->back().Arg(2), again);
}

} // namespace
} // namespace Shader::Optimization::Test
