/*
 * Pins down the exact text that blocks, instructions and syntax nodes are dumped as. Each test
 * builds instructions by hand, dumps them and compares the result with literal text, so a change
 * of spacing or wording in the dump shows up here. Instruction addresses differ from run to run,
 * so most comparisons use text with the addresses removed. When several blocks are dumped, the
 * caller supplies the block numbers and passes the same instruction map and counter to each call,
 * which keeps numbers consistent across blocks.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace {

using namespace Shader::IR;
using IrTest::Dump;
using IrTest::IrFixture;
using IrTest::StripAddresses;

using DumpTest = IrFixture;

TEST_F(DumpTest, PlainBlock) {
    Block* block = NewBlock();
    Inst* m0 = &*block->AppendNewInst(Opcode::GetM0, {});
    Inst* add = &*block->AppendNewInst(Opcode::IAdd32, {Value{m0}, Value{u32{1}}});
    block->AppendNewInst(Opcode::SetVccLo, {Value{add}});
    block->AppendNewInst(Opcode::SetAttribute,
                         {Value{Attribute::Param2}, Value{1.5f}, Value{u32{3}}});
    block->AppendNewInst(Opcode::SetVectorRegister, {Value{VectorReg{7}}, Value{u32{4294967295}}});
    // The cast value 8 prints by name as Component2, and the float -2.0 prints as #-2, without a
    // fraction.
    block->AppendNewInst(Opcode::SetPatch, {Value{static_cast<Patch>(8)}, Value{-2.0f}});
    block->AppendNewInst(Opcode::SetGotoVariable, {Value{u32{2}}, Value{false}});
    block->AppendNewInst(Opcode::SetVirtualRegister,
                         {Value{VirtualReg{3, Type::U64}}, Value{u64{1} << 40}});
    // The literal 1.0 is a double, an immediate the dump has no text for. The U16 5 stands where
    // the opcode expects F32x2, so the type error is printed right after that argument; the null
    // and the double are not flagged here.
    block->AppendNewInst(Opcode::StoreBufferF32x2, {Value{}, Value{1.0}, Value{u16{5}}});
    // Only instructions with a result get a number and a use count. The setters get blanks of the
    // same width instead, which keeps the opcodes in one column.
    EXPECT_EQ(Dump(*block), "Block predecessors []\n"
                            "%1     = GetM0 (uses: 1)\n"
                            "%2     = IAdd32 %1, #1 (uses: 1)\n"
                            "         SetVccLo %2\n"
                            "         SetAttribute Param2, #1.5, #3\n"
                            "         SetVectorRegister VGPR7, #4294967295\n"
                            "         SetPatch Component2, #-2\n"
                            "         SetGotoVariable #2, #false\n"
                            "         SetVirtualRegister REG3_U64, #1099511627776\n"
                            "         StoreBufferF32x2 <null>, <unknown immediate type>, #5"
                            "<type error: U16 != F32x2>\n");
}

TEST_F(DumpTest, AddressPrefixIsSixteenHexDigits) {
    Block* block = NewBlock();
    const Inst* inst = &*block->AppendNewInst(Opcode::LaneId, {});
    // This compares the raw DumpBlock output, so the expected text has to be built from the real
    // pointer, zero-padded to 16 digits. An unused result is still numbered and shows zero uses.
    EXPECT_EQ(DumpBlock(*block), fmt::format("Block predecessors []\n[{:016x}] %1     = LaneId "
                                             "(uses: 0)\n",
                                             reinterpret_cast<u64>(inst)));
}

TEST_F(DumpTest, NumberedBlocksPhisAndLaterDefinitions) {
    Block* entry = NewBlock();
    Block* loop = NewBlock();
    entry->AddBranch(loop);
    loop->AddBranch(loop);
    Inst* m0 = &*entry->AppendNewInst(Opcode::GetM0, {});
    Inst* phi = &*loop->AppendNewInst(Opcode::Phi, {});
    // A phi has no fixed result type; its flags hold it, here U32. The register tag and the SCC
    // index set next appear after the use count as SGPR5 and scc2.
    phi->SetFlags(static_cast<u32>(Type::U32));
    phi->SetRegTag(RegTag{RegTag::Scalar, 5, {}});
    phi->SetSccIndex(2);
    Inst* next = &*loop->AppendNewInst(Opcode::IAdd32, {Value{phi}, Value{u32{1}}});
    // The phi and the add use each other, so the operands can only be attached once both
    // instructions exist.
    phi->AddPhiOperand(entry, Value{m0});
    phi->AddPhiOperand(loop, Value{next});

    const std::map<const Block*, size_t> blocks{{entry, 0}, {loop, 1}};
    std::map<const Inst*, size_t> insts;
    size_t counter = 0;
    // Both calls share insts and counter, so the second block continues at 2 and can still refer
    // to %1 from the first. A fresh map would lose the number of m0.
    std::string text = DumpBlock(*entry, blocks, insts, counter);
    text += DumpBlock(*loop, blocks, insts, counter);
    // The add is numbered at its use by the phi and keeps that number.
    EXPECT_EQ(StripAddresses(text),
              "Block $0 predecessors []\n"
              "%1     = GetM0 (uses: 1)\n"
              "Block $1 predecessors [$0, $1]\n"
              "%2     = Phi [ %1, {Block $0} ], [ %3, {Block $1} ] (uses: 1) (tag: SGPR5) (scc2)\n"
              "%3     = IAdd32 %2, #1 (uses: 1)\n");
    // The counter holds the last number given out: m0 is 1, the phi 2 and the add 3, although the
    // add was met first as an operand.
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(insts.at(next), 3u);
}

TEST_F(DumpTest, PhiFromUnknownBlockAndTypeErrors) {
    Block* block = NewBlock();
    Block* stranger = NewBlock();
    Inst* wide = &*block->AppendNewInst(Opcode::GetM0, {});
    // Swapping the opcode changes the result type to U64, so the U32 argument of the add below no
    // longer matches.
    wide->ReplaceOpcode(Opcode::Memtime); // a U64 result
    block->AppendNewInst(Opcode::IAdd32, {Value{wide}, Value{u32{1}}});
    Inst* phi = &*block->AppendNewInst(Opcode::Phi, {});
    phi->SetFlags(static_cast<u32>(Type::U64));
    phi->AddPhiOperand(stranger, Value{wide});
    const std::string text = Dump(*block);
    EXPECT_NE(text.find("%2     = IAdd32 %1<type error: U64 != U32>, #1 (uses: 0)\n"),
              std::string::npos)
        << text;
    // The phi's source block has no number in this dump, so its address is printed in place of
    // one. The expected text must therefore be formatted at run time.
    EXPECT_NE(text.find(fmt::format("%3     = Phi [ %1, $<unknown block {:016x}> ] (uses: 0) "
                                    "(scc0)\n",
                                    reinterpret_cast<u64>(stranger))),
              std::string::npos)
        << text;
}

TEST_F(DumpTest, FlagTexts) {
    Block* block = NewBlock();
    Inst* rc = &*block->AppendNewInst(Opcode::ReadConst, {Value{}, Value{u32{2}}});
    // The bits from 32 upwards, 0x1234 here, do not appear in the printed flags; only 0x42 does.
    rc->SetFlags(u64{0x1234'0000'0042});
    Inst* rcb = &*block->AppendNewInst(Opcode::ReadConstBuffer, {Value{}, Value{u32{3}}});
    // Bit 24 prints as sharp_source, and the value placed from bit 48 upwards prints as
    // flatbuf_off_dw, so 0x10 << 48 reads back as 0x10.
    rcb->SetFlags((u64{0x10} << 48) | (u64{1} << 24));
    EXPECT_EQ(Dump(*block),
              "Block predecessors []\n"
              "%1     = ReadConst (flags=0x42)  <null><type error: Void != U32x2>, #2 (uses: 0)\n"
              "%2     = ReadConstBuffer (sharp_source=true, flatbuf_off_dw=0x10)  <null>, #3 "
              "(uses: 0)\n");
}

TEST_F(DumpTest, SyntaxListNodes) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    Block* c = NewBlock();
    Inst* cond = &*a->AppendNewInst(Opcode::GetScc, {});
    const std::map<const Block*, size_t> blocks{{a, 0}, {b, 1}, {c, 2}};
    // The condition is numbered 4 although it is the only instruction, which shows that the number
    // is looked up in the map and not counted.
    const std::map<const Inst*, size_t> insts{{cond, 4}};
    using Kind = AbstractSyntaxNode::Type;

    // One node is reused for every kind. The type selects which member of data is printed, so each
    // case sets the type together with its matching member.
    AbstractSyntaxNode node{};
    node.type = Kind::Block;
    node.data.block = b;
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Block: $1");
    node.type = Kind::If;
    node.data.if_node = {U1{Value{cond}}, b, c};
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "If: cond = %4, body = $1, merge = $2");
    node.type = Kind::EndIf;
    node.data.end_if = {c};
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "EndIf: merge = $2");
    node.type = Kind::Loop;
    node.data.loop = {a, b, c};
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Loop: body = $0, continue = $1, merge = $2");
    node.type = Kind::Repeat;
    node.data.repeat = {U1{Value{cond}}, a, c};
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Repeat: cond = %4, header = $0, merge = $2");
    node.type = Kind::Break;
    node.data.break_node = {U1{Value{cond}}, c, b};
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Break: cond = %4, merge = $2, skip = $1");
    // Return and Unreachable print nothing but their name, so the data left over from the Break
    // case must not show.
    node.type = Kind::Return;
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Return");
    node.type = Kind::Unreachable;
    EXPECT_EQ(DumpASLNode(node, blocks, insts), "Unreachable");
}

using DumpDeathTest = DumpTest;

TEST_F(DumpDeathTest, PredecessorMustBeNumbered) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    a->AddBranch(b);
    // Without a block map there is no number to print for predecessor a, and the dump asserts. The
    // short form is therefore only for blocks without predecessors.
    EXPECT_DEATH((void)DumpBlock(*b), "Assertion Failed!");
}

} // namespace
