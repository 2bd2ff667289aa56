/*
 * Follows a ReadLane with a fixed lane back through lane writes and phis to the value stored in
 * that lane, and checks what replaces the read. A write to the same lane gives the answer, a write
 * to another fixed lane is passed through, and a phi calls for a new phi of the per-edge answers,
 * dropped when trivial. If one path cannot be decided, the read must stay. Read routes its result
 * to RenderTarget0, and Written finds it there after the pass.
 */
#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

class ReadLaneElimination : public PassFixture {
protected:
    // A phi after the block's other phis.
    static Inst* NewPhi(Block* block) {
        auto it = block->begin();
        while (it != block->end() && it->GetOpcode() == Opcode::Phi) {
            ++it;
        }
        return &*block->PrependNewInst(it, Opcode::Phi, {}, static_cast<u32>(Type::U32));
    }

    // Emits the read and gives it a use, the cast and the export, so that Written can see its
    // replacement. The returned handle still names the original instruction, which Resolved
    // inspects.
    U32 Read(Block* block, const Value& vector, const U32& lane) {
        IREmitter ir{*block};
        const U32 read = ir.ReadLane(U32{vector}, lane);
        ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<F32, U32>(read));
        return read;
    }

    void DiamondOnLane() {
        DiamondBlocks();
        IREmitter ir{*entry};
        const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        entry->SetCond(ir.ConditionRef(ir.IEqual(id, ir.Imm32(0u))));
    }

    // A replaced read is left as Void; one the pass gave up on keeps its opcode.
    static bool Resolved(const U32& read) {
        return read.Inst()->GetOpcode() == Opcode::Void;
    }

    // The value written to RenderTarget0 (its BitCast argument).
    Value Written() const {
        // Takes the first export in block list order, so a test should call Read once per program.
        // With no export the result is an empty Value.
        for (Block* const block : program.blocks) {
            for (Inst& inst : block->Instructions()) {
                if (inst.GetOpcode() == Opcode::SetAttribute) {
                    return inst.Arg(1).TryInstRecursive()->Arg(0);
                }
            }
        }
        return Value{};
    }
};

TEST_F(ReadLaneElimination, ResolvesAStraightChain) {
    for (const u32 lane : {3u, 5u}) {
        // Drops the previous round's blocks; otherwise Seal would start from the old entry and
        // Written would find the old export. The pools are not reset.
        program.blocks.clear();
        Block* const block = NewBlock();
        IREmitter ir{*block};
        const U32 x = ir.GetAttributeU32(Attribute::Param0, 0);
        const U32 a = ir.GetAttributeU32(Attribute::Param1, 0);
        const U32 b = ir.GetAttributeU32(Attribute::Param2, 0);
        // Lane 5 matches the outer write at once and gives b. Lane 3 differs from 5, so the search
        // goes on to the inner write and gives a; `x` is never reached.
        const U32 chain = ir.WriteLane(ir.WriteLane(x, a, ir.Imm32(3u)), b, ir.Imm32(5u));
        const U32 read = Read(block, chain, ir.Imm32(lane));
        Seal();
        ReadLaneEliminationPass(program);
        Validate(true);
        EXPECT_TRUE(Resolved(read));
        EXPECT_EQ(Written(), lane == 3 ? Value{a} : Value{b});
    }
}

TEST_F(ReadLaneElimination, BuildsAPhiThroughAnIfAndDropsItWhenTrivial) {
    for (const bool same : {false, true}) {
        program.blocks.clear();
        DiamondOnLane();
        IREmitter entry_ir{*entry};
        const U32 undef{Value{&*entry->AppendNewInst(Opcode::UndefU32, {})}};
        const U32 a = entry_ir.GetAttributeU32(Attribute::Param1, 0);
        // With `same`, both edges supply `a`, so a phi [a, a] would be trivial and the read
        // becomes `a` itself.
        const U32 b = same ? a : entry_ir.GetAttributeU32(Attribute::Param2, 0);
        IREmitter left_ir{*left};
        const U32 w_left = left_ir.WriteLane(undef, a, left_ir.Imm32(2u));
        IREmitter right_ir{*right};
        const U32 w_right = right_ir.WriteLane(undef, b, right_ir.Imm32(2u));
        Inst* const phi = NewPhi(join);
        phi->AddPhiOperand(left, w_left);
        phi->AddPhiOperand(right, w_right);
        const U32 read = Read(join, Value{phi}, IREmitter{*join}.Imm32(2u));
        Seal();
        ReadLaneEliminationPass(program);
        Validate(true);
        EXPECT_TRUE(Resolved(read));
        const Value written = Written();
        if (same) {
            EXPECT_EQ(written, Value{a});
        } else {
            const Inst* const new_phi = written.TryInstRecursive();
            ASSERT_EQ(new_phi->GetOpcode(), Opcode::Phi);
            // The old phi merges whole vectors, while the new one merges only lane 2, so they must
            // be different instructions.
            EXPECT_NE(new_phi, phi);
            EXPECT_EQ(new_phi->Arg(0), Value{a});
            EXPECT_EQ(new_phi->Arg(1), Value{b});
        }
    }
}

TEST_F(ReadLaneElimination, AnUnwrittenPathGivesTheValueThatEnteredThere) {
    DiamondOnLane();
    const U32 a = IREmitter{*entry}.GetAttributeU32(Attribute::Param1, 0);
    Inst* const phi = NewPhi(join);
    // Appended to the right block before the WriteLane that uses it, so the definition comes
    // first.
    const U32 undef{Value{&*right->AppendNewInst(Opcode::UndefU32, {})}};
    IREmitter right_ir{*right};
    // Writes lane 7 while the read wants lane 2, so the search passes through to `undef`, the
    // value the write started from.
    const U32 w_right = right_ir.WriteLane(undef, a, right_ir.Imm32(7u));
    // Left: an immediate enters the web; right: the lane is never written.
    phi->AddPhiOperand(left, Value{9u});
    phi->AddPhiOperand(right, w_right);
    const U32 read = Read(join, Value{phi}, IREmitter{*join}.Imm32(2u));
    Seal();
    ReadLaneEliminationPass(program);
    Validate(true);
    EXPECT_TRUE(Resolved(read));
    const Inst* const new_phi = Written().TryInstRecursive();
    ASSERT_EQ(new_phi->GetOpcode(), Opcode::Phi);
    EXPECT_EQ(new_phi->Arg(0), Value{9u});
    EXPECT_EQ(new_phi->Arg(1), Value{undef});
}

TEST_F(ReadLaneElimination, ResolvesALoopToTheNewPhi) {
    // entry -> header <-> body; header -> exit
    Block* const entry_block = NewBlock();
    Block* const header = NewBlock();
    Block* const body = NewBlock();
    Block* const exit = NewBlock();
    entry_block->AddBranch(header);
    header->AddBranch(body);
    header->AddBranch(exit);
    body->AddBranch(header);
    IREmitter entry_ir{*entry_block};
    const U32 a = entry_ir.GetAttributeU32(Attribute::Param1, 0);
    // Lane 4 is set to `a` before the loop, and the body writes only lane 6. On the back edge the
    // search for lane 4 passes that write and arrives at the header phi again, so it has to stop
    // at a phi it has already met.
    const U32 start = entry_ir.WriteLane(entry_ir.GetAttributeU32(Attribute::Param0, 0), a,
                                         entry_ir.Imm32(4u));
    // Created without operands, since the body's write needs the phi as its input and the phi
    // needs that write as its second operand.
    Inst* const phi = NewPhi(header);
    IREmitter header_ir{*header};
    header->SetCond(header_ir.ConditionRef(
        header_ir.IEqual(header_ir.GetAttributeU32(Attribute::Param3, 0), header_ir.Imm32(0u))));
    IREmitter body_ir{*body};
    const U32 again = body_ir.WriteLane(U32{Value{phi}}, a, body_ir.Imm32(6u));
    phi->AddPhiOperand(entry_block, start);
    phi->AddPhiOperand(body, again);
    const U32 read = Read(exit, Value{phi}, IREmitter{*exit}.Imm32(4u));
    Seal();
    ReadLaneEliminationPass(program);
    Validate(true);
    EXPECT_TRUE(Resolved(read));
    // The loop's new phi is [a, itself]: trivial, so the read is a.
    EXPECT_EQ(Written(), Value{a});
}

TEST_F(ReadLaneElimination, LeavesUnknownReadsAlone) {
    for (const int kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        program.blocks.clear();
        DiamondOnLane();
        IREmitter entry_ir{*entry};
        const U32 x = entry_ir.GetAttributeU32(Attribute::Param0, 0);
        const U32 computed = entry_ir.GetAttributeU32(Attribute::Param1, 0);
        Value vector;
        U32 lane = entry_ir.Imm32(2u);
        // The vector has a matching write, but the lane being read is not an immediate, so nothing
        // can be compared.
        if (kind == 0) { // computed lane
            vector = entry_ir.WriteLane(x, x, entry_ir.Imm32(2u));
            lane = computed;
        } else if (kind == 1) { // arithmetic vector
            vector = entry_ir.IAdd(x, x);
        } else {
            // For kinds 2 to 4 the right edge has a plain write of lane 2 and only the left edge
            // is undecidable. One such edge is enough to keep the read.
            Value from_left;
            IREmitter left_ir{*left};
            if (kind == 2) { // arithmetic in the web
                from_left = left_ir.IAdd(x, x);
            } else if (kind == 3) { // a read-lane in the web
                from_left = left_ir.ReadLane(x, left_ir.Imm32(1u));
            } else { // a write of a computed lane in the web
                // `computed` may or may not equal 2 at run time, so this write can neither be
                // taken as the answer nor passed through.
                from_left = left_ir.WriteLane(x, x, computed);
            }
            Inst* const phi = NewPhi(join);
            phi->AddPhiOperand(left, from_left);
            IREmitter right_ir{*right};
            phi->AddPhiOperand(right, right_ir.WriteLane(x, x, right_ir.Imm32(2u)));
            vector = Value{phi};
        }
        const U32 read = Read(join, vector, lane);
        Seal();
        ReadLaneEliminationPass(program);
        // Giving up partway through a web must still leave valid SSA behind.
        Validate(true);
        EXPECT_FALSE(Resolved(read));
    }
}

TEST_F(ReadLaneElimination, TwoReadsOfOneLaneBuildTheirOwnPhis) {
    DiamondOnLane();
    IREmitter entry_ir{*entry};
    const U32 x = entry_ir.GetAttributeU32(Attribute::Param0, 0);
    const U32 a = entry_ir.GetAttributeU32(Attribute::Param1, 0);
    const U32 b = entry_ir.GetAttributeU32(Attribute::Param2, 0);
    IREmitter left_ir{*left};
    const U32 w_left = left_ir.WriteLane(x, a, left_ir.Imm32(2u));
    IREmitter right_ir{*right};
    const U32 w_right = right_ir.WriteLane(x, b, right_ir.Imm32(2u));
    Inst* const phi = NewPhi(join);
    phi->AddPhiOperand(left, w_left);
    phi->AddPhiOperand(right, w_right);
    IREmitter ir{*join};
    const U32 first = ir.ReadLane(U32{Value{phi}}, ir.Imm32(2u));
    const U32 second = ir.ReadLane(U32{Value{phi}}, ir.Imm32(2u));
    // One store uses both reads, the first as address and the second as value, so neither is
    // without a use.
    ir.StoreBufferU32(1, ir.Imm32(0u), first, second, BufferInstInfo{});
    Seal();
    ReadLaneEliminationPass(program);
    Validate(true);
    size_t new_phis = 0;
    for (const Inst& inst : join->Instructions()) {
        // Counts the join's phis other than the original. Two are expected even though both would
        // be [a, b]: the pass does not share a phi between reads.
        new_phis += inst.GetOpcode() == Opcode::Phi && &inst != phi ? 1 : 0;
    }
    EXPECT_EQ(new_phis, 2u);
    EXPECT_TRUE(Resolved(first));
    EXPECT_TRUE(Resolved(second));
}

} // namespace
} // namespace Shader::Optimization::Test
