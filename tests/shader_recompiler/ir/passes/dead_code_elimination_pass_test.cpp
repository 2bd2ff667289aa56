#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

using DeadCode = PassFixture;

TEST_F(DeadCode, KeepsSideEffectsAndWhatTheyRead) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const U32 sum = ir.IAdd(id, ir.Imm32(1u));
    const BufferInstInfo buffer{};
    ir.StoreBufferU32(1, ir.Imm32(0u), id, sum, buffer);
    // A load nobody reads, register and flag writes, and a chain into one.
    (void)ir.LoadBufferU32(1, ir.Imm32(0u), id, buffer);
    ir.SetVectorReg(VectorReg{3}, ir.IMul(sum, ir.Imm32(3u)));
    ir.SetScc(ir.IEqual(id, ir.Imm32(0u)));
    ir.SetVcc(ir.Imm1(true));
    ir.SetExec(ir.Imm1(true));
    ir.SetM0(id);
    ir.SetScalarReg(ScalarReg{2}, id);
    ir.SetVccLo(id);
    ir.Barrier();
    Seal();
    DeadCodeEliminationPass(program);
    Validate(true);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetAttributeU32 LocalInvocationId, #0 (uses: 2)
        %2 = IAdd32 %1, #1 (uses: 1)
        StoreBufferU32 #0, %1, %2
        Barrier
    )");
}

// A counter that loops through two phis but feeds nothing with a side
// effect, beside one that feeds a store.
TEST_F(DeadCode, RemovesDeadPhiCycles) {
    Block* const entry = NewBlock();
    Block* const header = NewBlock();
    Block* const exit = NewBlock();
    entry->AddBranch(header);
    header->AddBranch(header);
    header->AddBranch(exit);
    IREmitter entry_ir{*entry};
    const U32 id = entry_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    Inst* const dead = &*header->PrependNewInst(header->begin(), Opcode::Phi, {},
                                                static_cast<u32>(Type::U32));
    Inst* const live = &*header->PrependNewInst(header->end(), Opcode::Phi, {},
                                                static_cast<u32>(Type::U32));
    IREmitter header_ir{*header};
    const U32 dead_next = header_ir.IAdd(U32{Value{dead}}, header_ir.Imm32(1u));
    const U32 live_next = header_ir.IAdd(U32{Value{live}}, header_ir.Imm32(2u));
    header->SetCond(header_ir.ConditionRef(header_ir.ILessThan(live_next, id, false)));
    dead->AddPhiOperand(entry, id);
    dead->AddPhiOperand(header, dead_next);
    live->AddPhiOperand(entry, id);
    live->AddPhiOperand(header, live_next);
    IREmitter exit_ir{*exit};
    exit_ir.StoreBufferU32(1, exit_ir.Imm32(0u), id, U32{Value{live}}, BufferInstInfo{});
    Seal();
    DeadCodeEliminationPass(program);
    Validate(true);
    ExpectText(R"(Block $0 predecessors []
        %1 = GetAttributeU32 LocalInvocationId, #0 (uses: 3)
        Block $1 predecessors [$0, $1]
        %2 = Phi [ %1, {Block $0} ], [ %3, {Block $1} ] (uses: 2) (scc0)
        %3 = IAdd32 %2, #2 (uses: 2)
        %4 = ULessThan32 %3, %1 (uses: 1)
        %5 = ConditionRef %4 (uses: 0)
        Block $2 predecessors [$1]
        StoreBufferU32 #0, %1, %2
    )");
}

// An instruction whose only user dies in the sweep goes with it, and a block
// can end up empty.
TEST_F(DeadCode, SweepsWhatOnlyDeadCodeUses) {
    Block* const entry = NewBlock();
    Block* const next = NewBlock();
    entry->AddBranch(next);
    IREmitter entry_ir{*entry};
    const U32 id = entry_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const U32 doubled = entry_ir.IAdd(id, id);
    IREmitter next_ir{*next};
    next_ir.SetVectorReg(VectorReg{0}, next_ir.IMul(doubled, doubled));
    Seal();
    DeadCodeEliminationPass(program);
    Validate(true);
    EXPECT_TRUE(entry->empty()) << Text();
    EXPECT_TRUE(next->empty()) << Text();
}

// A value read all over a program loses its dead users' records in one sweep
// of its use list: it keeps exactly its live users' records, in their order,
// and a dead value read by many dead users goes with them.
TEST_F(DeadCode, LongUseListsKeepExactlyTheLiveRecords) {
    Block* const entry = NewBlock();
    Block* const next = NewBlock();
    entry->AddBranch(next);
    IREmitter entry_ir{*entry};
    IREmitter next_ir{*next};
    const U32 id = entry_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const U32 unread = entry_ir.IAdd(id, entry_ir.Imm32(5u));
    for (u32 i = 0; i < 60; ++i) {
        IREmitter& ir = i < 30 ? entry_ir : next_ir;
        const U32 value = ir.IAdd(id, ir.Imm32(i));
        (void)ir.IMul(unread, value);
        if (i % 7 == 3) {
            ir.StoreBufferU32(1, ir.Imm32(0u), id, value, BufferInstInfo{});
        }
    }
    Seal();
    DeadCodeEliminationPass(program);
    Validate(true);
    // Every record left is an argument still standing, newest first.
    std::vector<Use> expected;
    for (Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                if (inst.Arg(i) == Value{id.Inst()}) {
                    expected.insert(expected.begin(), Use{&inst, static_cast<u32>(i)});
                }
            }
        }
    }
    const auto uses = id.Inst()->Uses();
    EXPECT_EQ(std::vector<Use>(uses.begin(), uses.end()), expected);
    // 9 stores, each with its sum.
    EXPECT_EQ(expected.size(), 18u);
    EXPECT_EQ(Count(Opcode::IMul32), 0u) << Text();
}

} // namespace
} // namespace Shader::Optimization::Test
