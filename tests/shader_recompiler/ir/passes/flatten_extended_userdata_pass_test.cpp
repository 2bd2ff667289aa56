/*
 * Checks how constant reads through user-data pointers are given slots in a flat buffer, and which
 * values the pass puts there. Each test builds reads of a host table, runs the pass and compares
 * the slot numbers, the buffer and sometimes the rewritten IR. The first 16 dwords of the buffer
 * mirror the user data, so flattened reads start at slot 16 and an offset of 0 means that a read
 * has none. Where a read is also written to a scalar register, the evaluator runs the rewritten IR
 * to confirm that slot and guest memory agree.
 */
#include <array>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Opcode;

class FlattenTest : public ResourcePassFixture {
protected:
    FlattenTest() {
        for (u32 i = 0; i < table.size(); ++i) {
            // Dword i holds 0x100 + i, so a wrong value tells which dword was read instead.
            table[i] = 0x100 + i;
        }
        // The IR reads the two halves of this pointer as user data 0 and 1. The table is a fixture
        // member so that it outlives both the pass and the evaluator, which read through it.
        SetPointer(0, table.data());
    }

    IR::U32 Ud(u32 reg) {
        return ir.GetUserData(IR::ScalarReg(reg));
    }

    // The flat buffer's value for a read, checked against the evaluator's
    // guest-memory read of the rewritten IR.
    u32 FlatValue(const IR::U32& read, u32 keep_in) {
        // Call this after the pass, and only for a read that the test has written to scalar
        // register `keep_in`; that register is where the evaluator's result is picked up.
        const u16 slot = IR::GetFlatbufOffset(*read.Inst());
        EXPECT_GE(slot, 16u);
        IR::Test::Evaluator eval{1, 1};
        eval.user_data.assign(user_data.begin(), user_data.end());
        eval.Run(program.blocks);
        EXPECT_EQ(info.flattened_ud_buf.at(slot), eval.Lane(0).sgpr[keep_in]);
        return info.flattened_ud_buf.at(slot);
    }

    std::array<u32, 32> table{};
};

TEST_F(FlattenTest, NoReadsNoWalker) {
    user_data[7] = 42;
    ir.SetScalarReg(IR::ScalarReg(0), Ud(7));
    FlattenExtendedUserdataPass(program);
    EXPECT_EQ(info.srt_info.walker_code, 0u);
    EXPECT_EQ(info.srt_info.walker_code_size, 0u);
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 16u);
    // Register 7 was set to 42 before the pass, so this also shows that user data is copied even
    // when there is nothing to flatten.
    EXPECT_EQ(info.flattened_ud_buf, std::vector<u32>(user_data.begin(), user_data.end()));
}

TEST_F(FlattenTest, EqualReadsShareOneSlot) {
    const IR::U32 first = ir.ReadConst(Pointer(0), ir.Imm32(3u));
    const IR::U32 second = ir.ReadConst(Pointer(0), ir.Imm32(3u));
    const IR::U32 other = ir.ReadConst(Pointer(0), ir.Imm32(4u));
    FlattenExtendedUserdataPass(program);
    EXPECT_EQ(IR::GetFlatbufOffset(*first.Inst()), 16u);
    EXPECT_EQ(IR::GetFlatbufOffset(*second.Inst()), 16u);
    EXPECT_EQ(IR::GetFlatbufOffset(*other.Inst()), 17u);
    // Three reads need only two slots: 16 + 2 = 18 dwords.
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 18u);
    EXPECT_EQ(info.flattened_ud_buf[16], table[3]);
    EXPECT_EQ(info.flattened_ud_buf[17], table[4]);
}

TEST_F(FlattenTest, PointerAddsBecomeDwordOffsets) {
    // ReadConst(U32x2(IAdd32(p, 16), IAdd32(h, SelectU32(c, 1, 0))), 3)
    const IR::U32 p = Ud(0);
    const IR::U32 h = Ud(1);
    // The select stands for the carry of the low half's addition. The pass has to see through it
    // to recognise the high half as plain `h`.
    const IR::U32 carry{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::Value base =
        ir.CompositeConstruct(ir.IAdd(p, ir.Imm32(16u)), ir.IAdd(h, carry));
    const IR::U32 read = ir.ReadConst(base, ir.Imm32(3u));
    ir.SetScalarReg(IR::ScalarReg(0), read);
    FlattenExtendedUserdataPass(program);

    const IR::Inst* composite = read.Inst()->Arg(0).Inst();
    EXPECT_EQ(composite->Arg(0), p);
    EXPECT_EQ(composite->Arg(1), h);
    ASSERT_TRUE(read.Inst()->Arg(1).IsImmediate());
    // The pointer's addend is in bytes and the read's offset in dwords: 16 / 4 + 3 = 7.
    EXPECT_EQ(read.Inst()->Arg(1).U32(), 7u);
    EXPECT_EQ(FlatValue(read, 0), table[7]);
}

TEST_F(FlattenTest, ComputedByteAddendsAreShiftedIntoEachOffset) {
    user_data[4] = 8; // bytes: two dwords
    const IR::U32 carry{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const IR::Value base =
        ir.CompositeConstruct(ir.IAdd(Ud(4), Ud(0)), ir.IAdd(Ud(1), carry));
    const IR::U32 read = ir.ReadConst(base, ir.Imm32(3u));
    ir.SetScalarReg(IR::ScalarReg(0), read);
    FlattenExtendedUserdataPass(program);

    const IR::Inst* offset = read.Inst()->Arg(1).Inst();
    ASSERT_EQ(offset->GetOpcode(), Opcode::IAdd32);
    // An addend known only at run time cannot be merged into the immediate, so a shift by 2 turns
    // it into dwords: 3 + (8 >> 2) = 5.
    EXPECT_EQ(offset->Arg(0).U32(), 3u);
    const IR::Inst* shift = offset->Arg(1).Inst();
    EXPECT_EQ(shift->GetOpcode(), Opcode::ShiftRightLogical32);
    EXPECT_EQ(shift->Arg(1).U32(), 2u);
    EXPECT_EQ(FlatValue(read, 0), table[5]);
}

TEST_F(FlattenTest, ReadsWithoutAFollowablePointerStayUnflattened) {
    // A low half from another lane, and a root whose high half would lie
    // past the 16 user-data dwords' register 15.
    const IR::U32 lane_read = ir.ReadConst(ir.CompositeConstruct(ir.ReadFirstLane(Ud(0)), Ud(1)),
                                           ir.Imm32(2u));
    const IR::U32 high_root =
        ir.ReadConst(ir.CompositeConstruct(Ud(15), Ud(14)), ir.Imm32(2u));
    FlattenExtendedUserdataPass(program);
    EXPECT_EQ(IR::GetFlatbufOffset(*lane_read.Inst()), 0u);
    EXPECT_EQ(IR::GetFlatbufOffset(*high_root.Inst()), 0u);
    EXPECT_EQ(info.srt_info.walker_code, 0u);
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 16u);
}

TEST_F(FlattenTest, ConstantBufferReadsAreFlattenedForDescriptorsAndOffsets) {
    const IR::Value handle =
        ir.CompositeConstruct(Ud(0), Ud(1), ir.Imm32(0u), ir.Imm32(0u));
    // Three reads of one buffer differ only in their use: one is marked as a descriptor source,
    // one feeds another read's offset, and one does neither and gets no slot.
    const IR::U32 sharp = ir.ReadConstBuffer(handle, ir.Imm32(6u), {});
    IR::MarkSharpSource(*sharp.Inst());
    const IR::U32 index = ir.ReadConstBuffer(handle, ir.Imm32(1u), {});
    const IR::U32 unused = ir.ReadConstBuffer(handle, ir.Imm32(2u), {});
    // Has to be set before the pass, which follows the table while filling the buffer: `index`
    // reads 9, so `indexed` reads table[9].
    table[1] = 9;
    const IR::U32 indexed = ir.ReadConst(Pointer(0), index);
    ir.SetScalarReg(IR::ScalarReg(0), sharp);
    ir.SetScalarReg(IR::ScalarReg(1), indexed);
    (void)unused;
    FlattenExtendedUserdataPass(program);

    EXPECT_EQ(FlatValue(sharp, 0), table[6]);
    EXPECT_EQ(FlatValue(indexed, 1), table[9]);
    EXPECT_NE(IR::GetFlatbufOffset(*index.Inst()), 0u) << "feeds an offset";
    EXPECT_EQ(IR::GetFlatbufOffset(*unused.Inst()), 0u);
    // Giving the read a slot must not erase the mark it already carried.
    EXPECT_TRUE(IR::IsSharpSource(*sharp.Inst()));
}

TEST_F(FlattenTest, OffsetsOfOnePointerAreOrderedImmediatesFirst) {
    const IR::Value base = Pointer(0);
    // Created first but placed last: the immediates are sorted ahead of it, 2 in slot 16 and 9 in
    // slot 17, which leaves 18 for the computed offset.
    const IR::U32 computed = ir.ReadConst(base, IR::U32{ir.IAdd(Ud(2), ir.Imm32(1u))});
    const IR::U32 high = ir.ReadConst(base, ir.Imm32(9u));
    const IR::U32 low = ir.ReadConst(base, ir.Imm32(2u));
    FlattenExtendedUserdataPass(program);
    EXPECT_EQ(IR::GetFlatbufOffset(*low.Inst()), 16u);
    EXPECT_EQ(IR::GetFlatbufOffset(*high.Inst()), 17u);
    EXPECT_EQ(IR::GetFlatbufOffset(*computed.Inst()), 18u);
}

} // namespace
} // namespace Shader::Optimization::Test
