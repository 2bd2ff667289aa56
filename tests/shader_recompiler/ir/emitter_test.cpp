/*
 * Checks which instructions the emitter adds for each call, and which calls it refuses. SetUp
 * fills a block with typed source values; Emitted then runs a lambda against that block and
 * returns only the opcodes it added, so a test sees surplus instructions as well as missing ones.
 * Tests that need exact operands or positions use a fresh block and inspect its dump or its opcode
 * list. The death tests at the end match the messages for wrong types, widths, indices and
 * formats.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace AmdGpu {
// Only the values matter here.
enum class NumberFormat : u32;
} // namespace AmdGpu

namespace {

using namespace Shader::IR;
using IrTest::Dump;
using IrTest::IrFixture;
using IrTest::Opcodes;
using Op = Opcode;

// The enum is only declared above, without enumerators, so the formats are made by casting
// numbers. Its fixed underlying type u32 is what makes the declaration and these casts valid. The
// numbers must agree with the emitter: the refusal messages below print 0 as Unorm, 2 as Uscaled,
// 7 as Float and 9 as Srgb.
constexpr auto UNORM = static_cast<AmdGpu::NumberFormat>(0);
constexpr auto SNORM = static_cast<AmdGpu::NumberFormat>(1);
constexpr auto USCALED = static_cast<AmdGpu::NumberFormat>(2);
constexpr auto UINT = static_cast<AmdGpu::NumberFormat>(4);
constexpr auto SINT = static_cast<AmdGpu::NumberFormat>(5);
constexpr auto FLOAT = static_cast<AmdGpu::NumberFormat>(7);
constexpr auto SRGB = static_cast<AmdGpu::NumberFormat>(9);

// Gives each test a block that already holds one or two values of each common type. The values are
// results of real instructions and not immediates, so the emitter cannot fold them away.
class EmitterTest : public IrFixture {
protected:
    void SetUp() override {
        block = NewBlock();
        // Typed sources, emitted before each case's own instructions.
        IREmitter src{*block};
        // These instructions stay in the block for the whole test, ahead of everything a case
        // emits. Later checks must skip them or use another block.
        u32_a = src.GetM0();
        u32_b = src.GetVccLo();
        u64_a = src.Memtime();
        f32_a = src.GetAttribute(Attribute::Param0);
        f32_b = src.GetAttribute(Attribute::Param1);
        // The double is assembled from the two halves of the U64 value, which takes two
        // instructions.
        f64_a = src.PackDouble2x32(src.UnpackUint2x32(u64_a));
        u1_a = src.GetScc();
        num_sources = block->size();
    }

    // The opcodes that `emit` added after the sources.
    std::vector<Opcode> Emitted(const std::function<void(IREmitter&)>& emit) {
        // The size is taken before the lambda runs, and everything after that index is new. This
        // holds because the emitter made here appends at the end of the block. Instructions from
        // earlier calls remain in the block, but the next call counts them as already present.
        const size_t before = block->size();
        IREmitter ir{*block};
        emit(ir);
        std::vector<Opcode> ops = Opcodes(*block);
        return {ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()};
    }

    Block* block{};
    size_t num_sources{};
    // Empty until SetUp assigns them; GoogleTest builds a new fixture object for each test, so no
    // value is carried over from one test to the next.
    U32 u32_a, u32_b;
    U64 u64_a;
    F32 f32_a, f32_b;
    F64 f64_a;
    U1 u1_a;
};

using V = std::vector<Opcode>;

TEST_F(EmitterTest, TypeDispatchPicksTheWidth) {
    // The argument type alone picks the opcode: the same FPAdd call gives FPAdd32 for F32 values
    // and FPAdd64 for F64 values. The whole list is compared, so no helper instruction may slip
    // in.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPAdd(f32_a, f32_b); }), V{Op::FPAdd32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPAdd(f64_a, f64_a); }), V{Op::FPAdd64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPFma(f64_a, f64_a, f64_a); }),
              V{Op::FPFma64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPMinTri(f64_a, f64_a, f64_a); }),
              V{Op::FPMinTri32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPFrexpExp(f64_a); }), V{Op::FPFrexpExp64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPIsNan(f32_a); }), V{Op::FPIsNan32});
    // The last argument chooses how NaN is treated: false gives the unordered comparison, true the
    // ordered one.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPLessThan(f64_a, f64_a, false); }),
              V{Op::FPUnordLessThan64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPGreaterThanEqual(f32_a, f32_b, true); }),
              V{Op::FPOrdGreaterThanEqual32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IAdd(u64_a, u64_a); }), V{Op::IAdd64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.BitwiseXor(u32_a, u32_b); }),
              V{Op::BitwiseXor32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.BitCount(u64_a); }), V{Op::BitCount64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FindUMsb(u32_a); }), V{Op::FindUMsb32});
    // Only the base and the inserted value decide the width; offset and count stay 32-bit
    // immediates even for the 64-bit form.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  (void)ir.BitFieldInsert(u64_a, u64_a, ir.Imm32(0), ir.Imm32(8));
              }),
              V{Op::BitFieldInsert64});
    // The flag picks signed or unsigned for integers, since their type does not carry a sign: true
    // gives SMin32 and false gives UMin32 for the same operands.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IMin(u32_a, u32_b, true); }), V{Op::SMin32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IMin(u32_a, u32_b, false); }),
              V{Op::UMin32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IMedTri(u32_a, u32_b, u32_a, true); }),
              V{Op::SMedTri32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ILessThan(u64_a, u64_a, false); }),
              V{Op::ULessThan64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IGreaterThanEqual(u32_a, u32_b, true); }),
              V{Op::SGreaterThanEqual32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.INotEqual(u64_a, u64_a); }),
              V{Op::INotEqual64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.IMulHi(u32_a, u32_b, true); }),
              V{Op::SMulHi});
}

TEST_F(EmitterTest, ShiftsTakeA32BitAmountAndSkipZero) {
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  // A shift by an immediate zero hands back the base value itself, so the result
                  // equals u64_a and the expected list is empty.
                  EXPECT_EQ(ir.ShiftLeftLogical(u64_a, ir.Imm32(0)), u64_a);
                  EXPECT_EQ(ir.ShiftRightArithmetic(u32_a, ir.Imm32(0u)), u32_a);
              }),
              V{});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ShiftLeftLogical(u64_a, ir.Imm32(1)); }),
              V{Op::ShiftLeftLogical64});
    // An instruction amount is never looked through, even if it is zero at run time.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ShiftRightLogical(u32_a, u32_b); }),
              V{Op::ShiftRightLogical32});
    const U32U64 result = [&] {
        IREmitter ir{*block};
        return ir.ShiftRightArithmetic(u64_a, ir.Imm32(3));
    }();
    // The width of the result follows the base and not the amount: a U64 shifted by a 32-bit 3
    // stays U64.
    EXPECT_EQ(result.Type(), Type::U64);
}

TEST_F(EmitterTest, ConversionsAcceptTheirPairs) {
    // The first number is the width of the result. In the opcode names the destination also comes
    // first, so ConvertS32F64 goes from F64 to a signed 32-bit integer.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ConvertFToS(32, f64_a); }),
              V{Op::ConvertS32F64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ConvertFToI(32, false, f32_a); }),
              V{Op::ConvertU32F32});
    // The second number is the source width, given apart from the value's type. Here a U32 value
    // is converted as a 16-bit one, giving ConvertF32U16.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ConvertUToF(32, 16, u32_a); }),
              V{Op::ConvertF32U16});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.ConvertSToF(64, 32, u32_a); }),
              V{Op::ConvertF64S32});
    // The fixture has no 16-bit source, so one is made by narrowing first. Widening it back then
    // shows the difference between the two calls: UConvert emits the unsigned form and SConvert
    // the signed one. The expected list is in parentheses because the macro would otherwise split
    // it at its commas.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  const U8U16U32U64 narrow = ir.UConvert(16, u32_a);
                  EXPECT_EQ(narrow.Type(), Type::U16);
                  (void)ir.UConvert(32, narrow);
                  (void)ir.SConvert(32, narrow);
              }),
              (V{Op::ConvertU16U32, Op::ConvertU32U16, Op::ConvertS32S16}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPConvert(16, f32_a); }),
              V{Op::ConvertF16F32});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.FPConvert(32, f64_a); }),
              V{Op::ConvertF32F64});
}

TEST_F(EmitterTest, CompositesAndSelection) {
    // The lambda is called at once, so the emitter lives only as long as the instruction takes to
    // build. The result is needed as an operand below.
    const Value pair = [&] {
        IREmitter ir{*block};
        return ir.CompositeConstruct(u32_a, u32_b);
    }();
    EXPECT_EQ(pair.Type(), Type::U32x2);
    const Value quad = [&] {
        IREmitter ir{*block};
        return ir.CompositeConstruct(pair, pair);
    }();
    // Joining two pairs has an opcode of its own, yet the result is an ordinary U32x4, so element
    // 3 can be extracted from it like from any four-part vector.
    EXPECT_EQ(quad.Inst()->GetOpcode(), Op::CompositeConstructU32x2x2);
    EXPECT_EQ(quad.Type(), Type::U32x4);
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  const std::array<Value, 3> elements{f32_a, f32_b, f32_a};
                  (void)ir.CompositeConstruct(elements);
              }),
              V{Op::CompositeConstructF32x3});
    const Value extract = [&] {
        IREmitter ir{*block};
        return ir.CompositeExtract(quad, 3);
    }();
    EXPECT_EQ(extract.Inst()->GetOpcode(), Op::CompositeExtractU32x4);
    // The index travels as an immediate in the second argument.
    EXPECT_EQ(extract.Inst()->Arg(1), Value{u32{3}});
    EXPECT_EQ(extract.Type(), Type::U32);
    // Shuffle indices run across both sources. With two four-part vectors 0 to 7 are in range, so
    // 5 and 7 are accepted, while the refusal test shows 8 failing.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  const Value v = ir.CompositeConstruct(f32_a, f32_b, f32_a, f32_b);
                  (void)ir.CompositeShuffle(v, v, 0, 5, 2, 7);
              }),
              (V{Op::CompositeConstructF32x4, Op::CompositeShuffleF32x4}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.Select(u1_a, u64_a, u64_a); }),
              V{Op::SelectU64});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.Select(u1_a, f32_a, f32_b); }),
              V{Op::SelectF32});
}

TEST_F(EmitterTest, PackingByNumberFormat) {
    // One row lists the opcodes expected for a format, in the order in which the loop below makes
    // its calls.
    struct Case {
        AmdGpu::NumberFormat format;
        Opcode pack2x16, unpack2x16, pack4x8, unpack4x8, pack2_10, unpack2_10;
    };
    const std::array cases{
        Case{UNORM, Op::PackUnorm2x16, Op::UnpackUnorm2x16, Op::PackUnorm4x8, Op::UnpackUnorm4x8,
             Op::PackUnorm2_10_10_10, Op::UnpackUnorm2_10_10_10},
        Case{SNORM, Op::PackSnorm2x16, Op::UnpackSnorm2x16, Op::PackSnorm4x8, Op::UnpackSnorm4x8,
             Op::PackSnorm2_10_10_10, Op::UnpackSnorm2_10_10_10},
        Case{UINT, Op::PackUint2x16, Op::UnpackUint2x16, Op::PackUint4x8, Op::UnpackUint4x8,
             Op::PackUint2_10_10_10, Op::UnpackUint2_10_10_10},
        Case{SINT, Op::PackSint2x16, Op::UnpackSint2x16, Op::PackSint4x8, Op::UnpackSint4x8,
             Op::PackSint2_10_10_10, Op::UnpackSint2_10_10_10},
    };
    // The format alone decides the opcode here, so an empty Value is enough as the source of the
    // pack calls. The format number is printed on failure, since all rows share one check.
    for (const Case& c : cases) {
        EXPECT_EQ(Emitted([&](IREmitter& ir) {
                      (void)ir.Pack2x16(c.format, Value{});
                      (void)ir.Unpack2x16(c.format, u32_a);
                      (void)ir.Pack4x8(c.format, Value{});
                      (void)ir.Unpack4x8(c.format, u32_a);
                      (void)ir.Pack2_10_10_10(c.format, Value{});
                      (void)ir.Unpack2_10_10_10(c.format, u32_a);
                  }),
                  (V{c.pack2x16, c.unpack2x16, c.pack4x8, c.unpack4x8, c.pack2_10, c.unpack2_10}))
            << static_cast<u32>(c.format);
    }
    // Float has its own pairs: half floats for 2x16 and unsigned floats for 10_11_11. It is left
    // out of the table because the 4x8 form refuses it.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  (void)ir.Pack2x16(FLOAT, Value{});
                  (void)ir.Unpack2x16(FLOAT, u32_a);
                  (void)ir.Pack10_11_11(FLOAT, Value{});
                  (void)ir.Unpack10_11_11(FLOAT, u32_a);
              }),
              (V{Op::PackHalf2x16, Op::UnpackHalf2x16, Op::PackUfloat10_11_11,
                 Op::UnpackUfloat10_11_11}));
}

TEST_F(EmitterTest, RegistersAndConditions) {
    // 103 is the highest scalar register accepted and 255 the highest vector register; the refusal
    // test covers 104 and 256.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.GetScalarReg(ScalarReg{103}); }),
              V{Op::GetScalarRegister});
    // Registers are read as U32, so asking for F32 adds a bit cast after the read. Writing an F32
    // adds one before the write, as the SetVectorReg case shows.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  const F32 value = ir.GetScalarReg<F32>(ScalarReg{1});
                  EXPECT_EQ(value.Inst()->GetOpcode(), Op::BitCastF32U32);
              }),
              (V{Op::GetScalarRegister, Op::BitCastF32U32}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.GetVectorReg(VectorReg{255}); }),
              V{Op::GetVectorRegister});
    EXPECT_EQ(Emitted([&](IREmitter& ir) { ir.SetVectorReg(VectorReg{3}, f32_a); }),
              (V{Op::BitCastU32F32, Op::SetVectorRegister}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { ir.SetScalarReg(ScalarReg{3}, u32_a); }),
              V{Op::SetScalarRegister});
    // The constant conditions become immediates and emit nothing.
    EXPECT_EQ(Emitted([&](IREmitter& ir) {
                  EXPECT_EQ(ir.Condition(Condition::True), Value{true});
                  EXPECT_EQ(ir.Condition(Condition::False), Value{false});
              }),
              V{});
    // Vccz is the same sequence as Vccnz with a LogicalNot at the end. Scc0 is likewise the
    // negation of the plain SCC read.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.Condition(Condition::Vccz); }),
              (V{Op::GetVccHi, Op::GetVccLo, Op::CompositeConstructU32x2, Op::PackUint2x32,
                 Op::InverseBallot, Op::LogicalNot}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.Condition(Condition::Scc0); }),
              (V{Op::GetScc, Op::LogicalNot}));
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.Condition(Condition::Execnz); }),
              V{Op::GetExec});
    // Besides the append itself, the call emits a read of the exec state first.
    EXPECT_EQ(Emitted([&](IREmitter& ir) { (void)ir.DataAppend(u32_a); }),
              (V{Op::GetExec, Op::DataAppend}));
}

// The opcode list alone could not catch swapped halves, so this test compares operands. The high
// half is read first, as %1, but the composite takes %2 and then %1, which puts the low half in
// element 0. A fresh block keeps the numbering free of the fixture's sources.
TEST_F(EmitterTest, VccMaskTakesTheLowHalfFirst) {
    Block* b = NewBlock();
    IREmitter ir{*b};
    (void)ir.Condition(Condition::Vccnz);
    EXPECT_EQ(Dump(*b), "Block predecessors []\n"
                        "%1     = GetVccHi (uses: 1)\n"
                        "%2     = GetVccLo (uses: 1)\n"
                        "%3     = CompositeConstructU32x2 %2, %1 (uses: 1)\n"
                        "%4     = PackUint2x32 %3 (uses: 1)\n"
                        "%5     = InverseBallot %4 (uses: 0)\n");
}

TEST_F(EmitterTest, InsertsBeforeItsPositionInCallOrder) {
    Block* b = NewBlock();
    const auto end_marker = b->AppendNewInst(Op::Epilogue, {});
    // Given an iterator, the emitter inserts before that position and keeps it, so successive
    // calls come out in call order ahead of the epilogue.
    IREmitter ir{*b, end_marker};
    (void)ir.LaneId();
    (void)ir.WarpId();
    EXPECT_EQ(Opcodes(*b), (V{Op::LaneId, Op::WarpId, Op::Epilogue}));
    // Built from an instruction instead, the emitter works in that instruction's block and inserts
    // before it, so the barrier comes ahead of LaneId.
    IREmitter before_inst{b->front()};
    before_inst.Barrier();
    EXPECT_EQ(Opcodes(*b), (V{Op::Barrier, Op::LaneId, Op::WarpId, Op::Epilogue}));
}

TEST_F(EmitterTest, SharedMemoryAndBufferFlags) {
    Block* b = NewBlock();
    IREmitter ir{*b};
    // At 32 bits there is nothing to extend, so the signed flag does not change the opcode. The
    // last argument ends up in the instruction flags, as 0 or 1.
    const Value signed_load = ir.LoadShared(32, true, ir.Imm32(4), false);
    const Value unsigned_load = ir.LoadShared(32, false, ir.Imm32(4), true);
    EXPECT_EQ(signed_load.Inst()->GetOpcode(), Op::LoadSharedU32);
    EXPECT_EQ(unsigned_load.Inst()->GetOpcode(), Op::LoadSharedU32);
    EXPECT_EQ(signed_load.Inst()->Flags(), 0u);
    EXPECT_EQ(unsigned_load.Inst()->Flags(), 1u);

    // The immediate's type selects the 64-bit atomic, and the result is U64 as well.
    const U32U64 add64 = ir.SharedAtomicIAdd(ir.Imm32(0), ir.Imm64(u64{1}), false);
    EXPECT_EQ(add64.Inst()->GetOpcode(), Op::SharedAtomicIAdd64);
    EXPECT_EQ(add64.Type(), Type::U64);
    EXPECT_EQ(ir.SharedAtomicIMax(ir.Imm32(0), ir.Imm32(1), false, false).Inst()->GetOpcode(),
              Op::SharedAtomicUMax32);

    // The fields set here share storage with raw, and the whole word is stored as the
    // instruction's flags. Comparing it with raw covers all fields at once.
    BufferInstInfo info{};
    info.index_enable = 1;
    info.inst_offset = 16;
    const Value load = ir.LoadBufferU32(3, Value{}, Value{}, info);
    EXPECT_EQ(load.Inst()->GetOpcode(), Op::LoadBufferU32x3);
    EXPECT_EQ(load.Inst()->Flags(), info.raw);
    EXPECT_EQ(ir.BufferAtomicIMin(Value{}, Value{}, ir.Imm64(u64{2}), true, info)
                  .Inst()
                  ->GetOpcode(),
              Op::BufferAtomicSMin64);
    TextureInstInfo tex{};
    tex.is_gather = 1;
    tex.gather_comp = 2;
    // Reading the flags back as TextureInstInfo must return the component that was set, so the
    // struct has to survive the trip through the flags word.
    const Value gather = ir.ImageGather(Value{}, Value{}, Value{}, tex);
    EXPECT_EQ(gather.Inst()->Flags<TextureInstInfo>().gather_comp, 2u);
    EXPECT_EQ(ir.ImageAtomicIMax(Value{}, Value{}, Value{}, false, tex).Inst()->GetOpcode(),
              Op::ImageAtomicUMax32);
}

using EmitterDeathTest = EmitterTest;

TEST_F(EmitterDeathTest, Refusals) {
    // Each refused call runs in a child process, so nothing it emits reaches this block. The
    // expected messages are regular expressions and need only match part of the output.
    IREmitter ir{*block};
    EXPECT_DEATH((void)ir.GetScalarReg(ScalarReg{104}), "Assertion Failed!");
    EXPECT_DEATH((void)ir.GetVectorReg(static_cast<VectorReg>(256)), "Assertion Failed!");
    EXPECT_DEATH((void)ir.FPAdd(f32_a, f64_a), "Mismatching types F32 and F64");
    // FPSub has no 64-bit form here, unlike FPAdd. The function name in the message is matched
    // loosely, as its spelling varies between compilers.
    EXPECT_DEATH((void)ir.FPSub(f64_a, f64_a),
                 "Invalid type = F64, functionName = .*FPSub.*, line = ");
    EXPECT_DEATH((void)ir.BufferAtomicIAdd(Value{}, Value{}, f32_a, BufferInstInfo{}),
                 "Invalid type = F32, functionName = .*BufferAtomicIAdd");
    EXPECT_DEATH((void)ir.LoadShared(8, false, u32_a), "Invalid bit size 8");
    EXPECT_DEATH((void)ir.LoadBufferU32(5, Value{}, Value{}, BufferInstInfo{}),
                 "Invalid number of dwords 5");
    // A conversion to the width the value already has is refused and not treated as a no-op, so
    // callers must check for it first.
    EXPECT_DEATH((void)ir.UConvert(32, u32_a), "Conversion from U32 to 32 bits");
    EXPECT_DEATH((void)ir.FPConvert(32, f32_a), "Conversion from F32 to 32 bits");
    EXPECT_DEATH((void)ir.ConvertSToF(32, 16, u32_a), "Invalid bit size combination dst=32 src=16");
    EXPECT_DEATH((void)ir.CompositeConstruct(u64_a, u64_a), "Invalid type = U64");
    // A pair has elements 0 and 1, so 2 is the first index out of range.
    EXPECT_DEATH((void)ir.CompositeExtract(ir.CompositeConstruct(f32_a, f32_b), 2),
                 "Out of bounds element 2");
    // The sources are empty, yet the message is about the indices: they are checked before the
    // types.
    EXPECT_DEATH((void)ir.CompositeShuffle(Value{}, Value{}, 0, 8, 0, 0),
                 "One or more out of bounds elements 0, 8, 0, 0");
    EXPECT_DEATH((void)ir.Select(u1_a, ir.Imm16(1), ir.Imm16(2)), "Invalid type U16");
    EXPECT_DEATH((void)ir.Select(u1_a, u32_a, f32_a), "Mismatching types U32 and F32");
    EXPECT_DEATH((void)ir.Pack4x8(FLOAT, Value{}), "Unsupported 4x8 number format: Float");
    EXPECT_DEATH((void)ir.Unpack10_11_11(UNORM, u32_a),
                 "Unsupported 10_11_11 number format: Unorm");
    EXPECT_DEATH((void)ir.Pack2x16(USCALED, Value{}), "Unsupported 2x16 number format: Uscaled");
    EXPECT_DEATH((void)ir.Unpack2_10_10_10(SRGB, u32_a),
                 "Unsupported 2_10_10_10 number format: Srgb");
    EXPECT_DEATH((void)ir.Condition(static_cast<Condition>(9)), "Unreachable code!");
    // A typed parameter refuses the wrong type before the method runs.
    EXPECT_DEATH((void)ir.IAdd(f32_a, f32_b), "Incompatible types U32\\|U64 and F32");
}

} // namespace
