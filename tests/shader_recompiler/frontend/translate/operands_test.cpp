/*
 * Builds small IR programs through the translator's operand readers and writers, runs them on an
 * IR evaluator, and compares the resulting registers bit for bit. Reads are table driven: the
 * cases are emitted into one block, run once over a known register file, and their results picked
 * out of separate vector registers. Writes take a fresh block and evaluator per case, because
 * several cases target the same registers. Operands the translator refuses are checked while the
 * IR is being emitted, by the text of the fatal error or log message.
 */
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"

namespace Shader::Gcn::Test {
namespace {

using F = OperandField;
using TestHost::FatalWith;

// The enumerator order has to match the name table in NameOf, which is indexed by the raw value.
// U16 and S16 differ in sign extension: the low half 0xFFFE of v6 comes back as 0xFFFFFFFE through
// S16. H16 widens a half float to 32 bits, so 0x3C00 becomes 0x3F800000.
enum class Reader { U32, F32, U16, S16, H16, U64, F64, PkU, PkS, PkF, Mix };

std::string_view NameOf(Reader reader) {
    // The size is spelled out, so a new reader needs both a larger count and a name at the
    // matching position. There is no range check on the index below.
    constexpr std::array<std::string_view, 11> names{
        "GetSrc<U32>", "GetSrc<F32>", "GetSrc16<U32>", "GetSrc16<U32,signed>", "GetSrc16<F32>",
        "GetSrc64<U64>", "GetSrc64<F64>", "GetSrcPk<U32>", "GetSrcPk<U32,signed>",
        "GetSrcPk<F32>", "GetSrcMix"};
    return names[static_cast<u32>(reader)];
}

// One row of the read table. The length of the expected list decides how many result words are
// compared, so a reader that yields two words needs two entries for the second one to be looked
// at.
struct ReadCase {
    Reader reader;
    InstOperand operand;
    // v10 and, for 64-bit values and pairs, v11 (the high word or lane).
    std::vector<u32> expected;
};

// Labels a failing row with its reader and the complete operand state, since rows run in a single
// program and have no names of their own. The field is printed as its numeric value.
std::string Describe(const ReadCase& c) {
    const InstOperand& o = c.operand;
    return fmt::format("{} of field {} code {:#x} abs {} neg {} neg_hi {} op_sel {} op_sel_hi {}",
                       NameOf(c.reader), static_cast<u32>(o.field), o.code, o.abs, o.neg,
                       o.neg_hi, o.op_sel, o.op_sel_hi);
}

// The register file every read case starts from.
void SetUpLanes(IR::Test::Evaluator& eval) {
    // Lanes get identical registers and differ in exec alone, so checking a single lane is enough
    // for the read cases.
    for (u32 i = 0; i < eval.NumLanes(); ++i) {
        IR::Test::LaneState& s = eval.Lane(i);
        s.sgpr[5] = 0xC0003C00u; // halves -2.0 and 1.0
        s.sgpr[6] = 0x12345678u;
        s.sgpr[7] = 0x9ABCDEF0u;
        s.vgpr[3] = 0xBF800000u; // -1.0
        s.vgpr[4] = 0x00000000u;
        s.vgpr[5] = 0x3FF80000u; // v[4:5] = 1.5
        s.vgpr[6] = 0x8001FFFEu; // halves -32767 and -2
        s.vcc_lo = 0x0000FFFFu;
        s.vcc_hi = 0x80000001u;
        s.m0 = 0x1234u;
        s.scc = true;
        // Enabling lanes 0 to 39 makes the two mask words distinguishable: the low word reads
        // 0xFFFFFFFF and the high word 0xFF, which covers lanes 32 to 39.
        s.exec = i < 40;
    }
}

// The meaning of code depends on the field: a register index for Sgpr and Vgpr, the raw bits for
// Literal, and the encoded number for inline integers. Positive integers are code minus 128, so
// 133 is 5, and negative ones are 192 minus code, so 208 is -16. Fields such as VccLo are fully
// named by the field and leave it at 0.
InstOperand Op(F field, u32 code = 0) {
    InstOperand op;
    op.field = field;
    op.code = code;
    return op;
}
// Takes and returns the operand by value so the modifiers can be nested. Nesting order does not
// matter, because these helpers just set flags; the reader applies abs before neg.
InstOperand Abs(InstOperand op) {
    op.abs = true;
    return op;
}
// The effect depends on the reader. GetSrc<U32> flips the sign bit, turning 1 into 0x80000001,
// while the packed integer reader negates arithmetically, turning -2 into 2. In packed reads it
// touches the low lane and leaves the high lane to neg_hi.
InstOperand Neg(InstOperand op) {
    op.neg = true;
    return op;
}
// For packed reads this negates the high lane: 0x1234 becomes 0xFFFFEDCC. GetSrcMix treats the
// same bit as abs, so -2.0 becomes 2.0 there.
InstOperand NegHi(InstOperand op) {
    op.neg_hi = true;
    return op;
}
// Sets both selectors, so an earlier choice is overwritten. Packed reads use lo to pick the half
// for the low lane and hi to pick it for the high lane. GetSrcMix instead uses hi to choose
// between a half and the full 32 bits, and lo to say which half. The 16-bit cases vary lo alone.
InstOperand Sel(InstOperand op, bool lo, bool hi = false) {
    op.op_sel = lo;
    op.op_sel_hi = hi;
    return op;
}

// The table is built once and handed out by reference, and a row's position determines its result
// registers. Some rows pin down less obvious results. Neg on a 64-bit read flips bit 63, so the
// high word 0x9ABCDEF0 becomes 0x1ABCDEF0. A packed read of an inline 5 has 0 in its upper half,
// giving the pair 5 and 0 when the high lane selects that half. GetSrc16<F32> passes a literal
// through whole, so 0x3C003C00 is not converted.
const std::vector<ReadCase>& ReadCases() {
    static const std::vector<ReadCase> cases{
        // 32-bit integer reads of every field.
        {Reader::U32, Op(F::Sgpr, 6), {0x12345678u}},
        {Reader::U32, Op(F::Vgpr, 3), {0xBF800000u}},
        {Reader::U32, Op(F::VccLo), {0x0000FFFFu}},
        {Reader::U32, Op(F::VccHi), {0x80000001u}},
        {Reader::U32, Op(F::M0), {0x1234u}},
        {Reader::U32, Op(F::ExecLo), {0xFFFFFFFFu}},
        {Reader::U32, Op(F::ExecHi), {0xFFu}},
        {Reader::U32, Op(F::IntZero, 128), {0u}},
        {Reader::U32, Op(F::IntPositive, 133), {5u}},
        {Reader::U32, Op(F::IntPositive, 192), {64u}},
        {Reader::U32, Op(F::IntNegative, 193), {0xFFFFFFFFu}},
        {Reader::U32, Op(F::IntNegative, 208), {0xFFFFFFF0u}},
        {Reader::U32, Op(F::FloatOne, 242), {0x3F800000u}},
        {Reader::U32, Op(F::FloatNegFour, 247), {0xC0800000u}},
        {Reader::U32, Op(F::FloatInvTwoPi, 248), {0x3E22F983u}},
        {Reader::U32, Op(F::Literal, 0xDEADBEEFu), {0xDEADBEEFu}},
        {Reader::U32, Op(F::Scc), {1u}},
        // abs clears the top bit, then neg sets it.
        {Reader::U32, Abs(Op(F::Vgpr, 3)), {0x3F800000u}},
        {Reader::U32, Neg(Abs(Op(F::Sgpr, 6))), {0x92345678u}},
        {Reader::U32, Neg(Op(F::IntPositive, 129)), {0x80000001u}},
        // Float reads: inline integers keep their bit pattern.
        {Reader::F32, Op(F::IntPositive, 129), {0x00000001u}},
        {Reader::F32, Op(F::IntNegative, 193), {0xFFFFFFFFu}},
        {Reader::F32, Op(F::IntZero, 128), {0u}},
        {Reader::F32, Op(F::FloatNegTwo, 245), {0xC0000000u}},
        {Reader::F32, Op(F::FloatInvTwoPi, 248), {0x3E22F983u}},
        {Reader::F32, Op(F::Sgpr, 5), {0xC0003C00u}},
        {Reader::F32, Abs(Op(F::Vgpr, 3)), {0x3F800000u}},
        {Reader::F32, Neg(Op(F::Vgpr, 3)), {0x3F800000u}},
        {Reader::F32, Neg(Abs(Op(F::Vgpr, 3))), {0xBF800000u}},
        {Reader::F32, Op(F::VccLo), {0x0000FFFFu}},
        {Reader::F32, Op(F::VccHi), {0x80000001u}},
        {Reader::F32, Op(F::M0), {0x1234u}},
        {Reader::F32, Op(F::ExecHi), {0xFFu}},
        {Reader::F32, Neg(Op(F::Literal, 0x3FC00000u)), {0xBFC00000u}},
        // 16-bit halves.
        {Reader::U16, Op(F::Sgpr, 6), {0x5678u}},
        {Reader::U16, Sel(Op(F::Sgpr, 6), true), {0x1234u}},
        {Reader::U16, Sel(Op(F::VccLo), true), {0u}},
        {Reader::U16, Op(F::Literal, 0x00012345u), {0x00012345u}},
        {Reader::S16, Op(F::Sgpr, 6), {0x5678u}},
        {Reader::S16, Op(F::Vgpr, 6), {0xFFFFFFFEu}},
        {Reader::S16, Sel(Op(F::Vgpr, 6), true), {0xFFFF8001u}},
        {Reader::S16, Op(F::IntNegative, 194), {0xFFFFFFFEu}},
        {Reader::H16, Op(F::Sgpr, 5), {0x3F800000u}},
        {Reader::H16, Sel(Op(F::Sgpr, 5), true), {0xC0000000u}},
        {Reader::H16, Abs(Sel(Op(F::Sgpr, 5), true)), {0x40000000u}},
        {Reader::H16, Neg(Op(F::Sgpr, 5)), {0xBF800000u}},
        {Reader::H16, Op(F::VccLo), {0xFFFFE000u}}, // the low half 0xffff is a NaN
        {Reader::H16, Op(F::FloatHalf, 240), {0x3F000000u}},
        {Reader::H16, Op(F::Literal, 0x3C003C00u), {0x3C003C00u}},
        // 64-bit reads: register pairs low word first.
        {Reader::U64, Op(F::Sgpr, 6), {0x12345678u, 0x9ABCDEF0u}},
        {Reader::U64, Op(F::Vgpr, 4), {0x00000000u, 0x3FF80000u}},
        {Reader::U64, Op(F::VccLo), {0x0000FFFFu, 0x80000001u}},
        {Reader::U64, Op(F::ExecLo), {0xFFFFFFFFu, 0xFFu}},
        {Reader::U64, Op(F::IntZero, 128), {0u, 0u}},
        {Reader::U64, Op(F::IntPositive, 133), {5u, 0u}},
        {Reader::U64, Op(F::IntNegative, 193), {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {Reader::U64, Op(F::FloatOne, 242), {0u, 0x3FF00000u}},
        {Reader::U64, Op(F::FloatNegHalf, 241), {0u, 0xBFE00000u}},
        {Reader::U64, Op(F::Literal, 0x80000000u), {0x80000000u, 0u}},
        {Reader::U64, Neg(Op(F::Sgpr, 6)), {0x12345678u, 0x1ABCDEF0u}},
        {Reader::U64, Neg(Abs(Op(F::Sgpr, 6))), {0x12345678u, 0x9ABCDEF0u}},
        {Reader::F64, Op(F::Vgpr, 4), {0u, 0x3FF80000u}},
        {Reader::F64, Neg(Op(F::Vgpr, 4)), {0u, 0xBFF80000u}},
        {Reader::F64, Op(F::VccLo), {0x0000FFFFu, 0x80000001u}},
        // The literal is the high word (v_cvt_f32_f64 v0, 1.5 encodes 0x3ff80000).
        {Reader::F64, Op(F::Literal, 0x3FF80000u), {0u, 0x3FF80000u}},
        {Reader::F64, Op(F::FloatFour, 246), {0u, 0x40100000u}},
        {Reader::F64, Op(F::IntPositive, 129), {1u, 0u}},
        {Reader::F64, Abs(Op(F::IntNegative, 193)), {0xFFFFFFFFu, 0x7FFFFFFFu}},
        // Packed pairs (low lane, high lane).
        {Reader::PkU, Sel(Op(F::Sgpr, 6), false, true), {0x5678u, 0x1234u}},
        {Reader::PkU, Sel(Op(F::Sgpr, 6), true, false), {0x1234u, 0x5678u}},
        {Reader::PkU, Sel(Op(F::IntPositive, 133), false, true), {5u, 0u}},
        {Reader::PkU, Sel(Op(F::Literal, 7), true, false), {0u, 7u}},
        {Reader::PkU, NegHi(Sel(Op(F::Sgpr, 6), false, true)), {0x5678u, 0xFFFFEDCCu}},
        {Reader::PkU, Abs(Op(F::Sgpr, 6)), {0x5678u, 0x5678u}}, // abs is not applied
        {Reader::PkS, Sel(Op(F::Vgpr, 6), false, true), {0xFFFFFFFEu, 0xFFFF8001u}},
        {Reader::PkS, Neg(Op(F::Vgpr, 6)), {2u, 0xFFFFFFFEu}},
        {Reader::PkF, Sel(Op(F::Sgpr, 5), true, false), {0xC0000000u, 0x3F800000u}},
        {Reader::PkF, Neg(Sel(Op(F::Sgpr, 5), true, false)), {0x40000000u, 0x3F800000u}},
        {Reader::PkF, Op(F::FloatHalf, 240), {0x3F000000u, 0x3F000000u}},
        {Reader::PkF, Sel(Op(F::FloatHalf, 240), false, true), {0x3F000000u, 0u}},
        // Mixed precision: op_sel_hi reads a half, neg_hi is abs.
        {Reader::Mix, Sel(Op(F::Sgpr, 5), true, true), {0xC0000000u}},
        {Reader::Mix, Sel(Op(F::Sgpr, 5), false, true), {0x3F800000u}},
        {Reader::Mix, Op(F::Sgpr, 5), {0xC0003C00u}},
        {Reader::Mix, NegHi(Sel(Op(F::Sgpr, 5), true, true)), {0x40000000u}},
        {Reader::Mix, Neg(NegHi(Sel(Op(F::Sgpr, 5), true, true))), {0xC0000000u}},
        {Reader::Mix, Op(F::VccLo), {0x0000FFFFu}},
        {Reader::Mix, Op(F::Vgpr, 3), {0xBF800000u}},
        {Reader::Mix, Op(F::IntPositive, 129), {1u}},
        {Reader::Mix, Op(F::FloatInvTwoPi, 248), {0x3E22F983u}},
        {Reader::Mix, Op(F::Literal, 0x40490FDBu), {0x40490FDBu}},
    };
    return cases;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own. The block,
// translator, evaluator and Run helper come from the base class.
class OperandReads : public TranslateFixture {};

TEST_F(OperandReads, EveryFieldAndModifier) {
    IR::Block* block = NewBlock();
    Translator& tr = TranslatorAt(block);
    // Works on the same block as the translator, so values returned by tr can be stored by ir
    // within one program.
    IR::IREmitter ir{*block};
    const auto& cases = ReadCases();
    // Each case writes v10 (and v11) of its own lane set: one program, one
    // run, the case index in v0.
    std::vector<std::pair<u32, u32>> slots;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReadCase& c = cases[i];
        // Row i owns v(16+2i) and v(17+2i), so row 3 writes v22 and possibly v23. Starting at 16
        // keeps results clear of the input registers v3 to v6, which later rows still have to read
        // unchanged.
        const u32 dst = 16 + 2 * static_cast<u32>(i);
        // Stores a value as raw bits. Floats are bit cast first because the comparison is on
        // integers: a NaN such as 0xFFFFE000 would never compare equal as a float, and the sign of
        // zero would be lost.
        const auto set = [&](u32 offset, const IR::Value& v) {
            const IR::Value bits = v.Type() == IR::Type::F32
                                       ? IR::Value{ir.BitCast<IR::U32, IR::F32>(IR::F32{v})}
                                       : v;
            ir.SetVectorReg(IR::VectorReg{dst + offset}, IR::U32{bits});
        };
        // Splits a 64-bit value into two words, low word first, which is the order used in the
        // expected lists.
        const auto set64 = [&](const IR::Value& v) {
            const IR::Value words = v.Type() == IR::Type::F64
                                        ? ir.UnpackDouble2x32(IR::F64{v})
                                        : ir.UnpackUint2x32(IR::U64{v});
            set(0, ir.CompositeExtract(words, 0));
            set(1, ir.CompositeExtract(words, 1));
        };
        // Generic because the packed readers return pairs of either integers or floats.
        const auto set_pair = [&](const auto& pair) {
            set(0, pair.first);
            set(1, pair.second);
        };
        // Result type and signedness are template arguments, so a row can't pass them at run time
        // and needs a branch per instantiation.
        switch (c.reader) {
        case Reader::U32:
            set(0, tr.GetSrc<IR::U32>(c.operand));
            break;
        case Reader::F32:
            set(0, tr.GetSrc<IR::F32>(c.operand));
            break;
        case Reader::U16:
            set(0, tr.GetSrc16<IR::U32, false>(c.operand));
            break;
        case Reader::S16:
            set(0, tr.GetSrc16<IR::U32, true>(c.operand));
            break;
        case Reader::H16:
            set(0, tr.GetSrc16<IR::F32, false>(c.operand));
            break;
        case Reader::U64:
            set64(tr.GetSrc64<IR::U64>(c.operand));
            break;
        case Reader::F64:
            set64(tr.GetSrc64<IR::F64>(c.operand));
            break;
        case Reader::PkU:
            set_pair(tr.GetSrcPk<IR::U32, false>(c.operand));
            break;
        case Reader::PkS:
            set_pair(tr.GetSrcPk<IR::U32, true>(c.operand));
            break;
        case Reader::PkF:
            set_pair(tr.GetSrcPk<IR::F32, false>(c.operand));
            break;
        case Reader::Mix:
            set(0, tr.GetSrcMix(c.operand));
            break;
        }
    }
    // Vector registers end at v255, which leaves room for 120 rows. A failed assertion leaves the
    // test here, before the program is run.
    ASSERT_LE(16 + 2 * cases.size(), 256u);
    // The reads above only emitted IR, so the registers have to be filled before Run, not before
    // translation.
    SetUpLanes(eval);
    Run(block);
    const IR::Test::LaneState& lane = eval.Lane(0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReadCase& c = cases[i];
        const u32 dst = 16 + 2 * static_cast<u32>(i);
        // A row with one expected word leaves its second register unchecked, since the single-word
        // readers do not write it.
        for (std::size_t w = 0; w < c.expected.size(); ++w) {
            EXPECT_EQ(lane.vgpr[dst + w], c.expected[w])
                << Describe(c) << ", word " << w
                << fmt::format(": got {:#010x}", lane.vgpr[dst + w]);
        }
    }
}

// The 16-bit reader logs a message for an SDWA or DPP operand and carries on with zero, whereas
// GetSrc treats the same fields as fatal.
TEST_F(OperandReads, UnresolvedSdwaOfHalfIsZero) {
    IR::Block* block = NewBlock();
    Translator& tr = TranslatorAt(block);
    // Must exist before the reads below, because the messages are logged during translation and
    // not when the program runs.
    TestHost::CapturedLog log;
    IR::IREmitter ir{*block};
    ir.SetVectorReg(IR::VectorReg{0}, tr.GetSrc16<IR::U32, false>(Op(F::Sdwa)));
    ir.SetVectorReg(IR::VectorReg{1}, tr.GetSrc16<IR::F32, false>(Op(F::Dpp)));
    EXPECT_NE(log.Text().find("unhandled SDWA"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("unhandled DPP"), std::string::npos) << log.Text();
    // Seeds both destinations with a nonzero value, so reading 0 afterwards proves that zero was
    // really written.
    eval.Lane(0).vgpr[0] = eval.Lane(0).vgpr[1] = 7;
    Run(block);
    EXPECT_EQ(eval.Lane(0).vgpr[0], 0u);
    EXPECT_EQ(eval.Lane(0).vgpr[1], 0u);
}

// Nothing is run here: the errors are raised while translating. Where a message carries a number
// it is the field's value rather than the operand's code, as VccZ shows by reporting 251 with a
// code of 0.
TEST_F(OperandReads, FatalFields) {
    IR::Block* block = NewBlock();
    Translator& tr = TranslatorAt(block);
    // Scc is refused as a float although the integer reader accepts it and yields 1.
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc<IR::F32>(Op(F::Scc)); }, "Unreachable code!"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc<IR::U32>(Op(F::Sdwa)); }, "unhandled SDWA"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc<IR::F32>(Op(F::Dpp)); }, "unhandled DPP"));
    EXPECT_TRUE(
        FatalWith([&] { (void)tr.GetSrc<IR::U32>(Op(F::VccZ)); }, "Unexpected operand: 251"));
    // M0 and the exec words are readable as 32-bit sources but not through the 16-bit reader.
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc16<IR::U32, false>(Op(F::M0)); },
                          "Unexpected operand: 124"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc16<IR::F32, false>(Op(F::ExecLo)); },
                          "Unexpected operand: 126"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc64<IR::U64>(Op(F::FloatInvTwoPi, 248)); },
                          "Unexpected operand: 248"));
    // A 64-bit read of VCC has to name the low word; starting at the high word is rejected.
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrc64<IR::U64>(Op(F::VccHi)); },
                          "Unexpected operand: 107"));
    // The exec mask can be read as a 64-bit integer but not as a double.
    EXPECT_TRUE(
        FatalWith([&] { (void)tr.GetSrc64<IR::F64>(Op(F::ExecLo)); }, "Unreachable code!"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrcPk<IR::U32, false>(Op(F::Scc)); },
                          "Unexpected operand: 253"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrcMix(Op(F::M0)); }, "Unreachable code!"));
    EXPECT_TRUE(FatalWith([&] { (void)tr.GetSrcMix(Op(F::ExecLo)); }, "Unexpected operand: 126"));
    const IR::U32 one{IR::Value{u32{1}}};
    // Exec can't be written one word at a time. SetDst64 does accept it, as the lane mask test
    // shows.
    EXPECT_TRUE(FatalWith([&] { tr.SetDst(Op(F::ExecLo), one); }, "Unknown field 126"));
    EXPECT_TRUE(FatalWith([&] { tr.SetDst16<false>(Op(F::VccLo), one); },
                          "Unexpected operand: 106"));
    EXPECT_TRUE(FatalWith([&] { tr.SetDst64(Op(F::M0), IR::U64{IR::Value{u64{1}}}); },
                          "Unexpected operand: 124"));
}

// One writer scenario. Write emits IR through the translator, and check inspects a lane after that
// IR has run. Callables are used because the writers differ in template arguments and value types.
struct WriteCase {
    const char* name;
    std::function<void(Translator&)> write;
    std::function<void(const IR::Test::LaneState&)> check;
};

// The default multiplier of 0 means no scaling rather than multiplication by zero: 1.0 written
// with it still arrives as 1.0.
InstOperand Out(F field, u32 code = 0, bool clamp = false, f32 multiplier = 0.0f) {
    InstOperand op = Op(field, code);
    op.clamp = clamp;
    op.multiplier = multiplier;
    return op;
}

// Makes an immediate integer, so a write case depends on no input register.
IR::U32 U(u32 v) {
    return IR::U32{IR::Value{v}};
}
IR::F32 Fl(f32 v) {
    return IR::F32{IR::Value{v}};
}

// Covers saturation, output scaling and the preservation of untouched halves. Scaling comes before
// clamping: 0.5 times 4 is 2.0, which clamps to 1.0 and is stored as half 0x3C00. The opposite
// order would leave 2.0, or 0x4000. In the 16-bit integer cases 0x12345 saturates to 0x7FFF signed
// and 0xFFFF unsigned, and is cut to 0x2345 without clamp.
TEST_F(OperandReads, WritersApplyOutputModifiers) {
    const std::vector<WriteCase> cases{
        {"SetDst16 of 1.0 into the high half keeps the low half",
         [](Translator& t) { t.SetDst16<false>(Sel(Out(F::Vgpr, 6), true), Fl(1.0f)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[6], 0x3C00FFFEu); }},
        {"SetDst16 into the low half keeps the high half",
         [](Translator& t) { t.SetDst16<false>(Out(F::Sgpr, 6), Fl(-2.0f)); },
         [](const auto& s) { EXPECT_EQ(s.sgpr[6], 0x1234C000u); }},
        {"SetDst16 signed clamp",
         [](Translator& t) { t.SetDst16<true>(Out(F::Vgpr, 6, true), U(0x12345)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[6], 0x80017FFFu); }},
        {"SetDst16 unsigned clamp",
         [](Translator& t) { t.SetDst16<false>(Out(F::Vgpr, 6, true), U(0x12345)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[6], 0x8001FFFFu); }},
        {"SetDst16 without clamp keeps the low 16 bits",
         [](Translator& t) { t.SetDst16<false>(Out(F::Vgpr, 6), U(0x12345)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[6], 0x80012345u); }},
        {"SetDst16 float multiplier then clamp",
         [](Translator& t) { t.SetDst16<false>(Out(F::Vgpr, 6, true, 4.0f), Fl(0.5f)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[6], 0x80013C00u); }},
        {"SetDstPk of floats",
         [](Translator& t) { t.SetDstPk<IR::F32, false>(Out(F::Vgpr, 7), {Fl(1.0f), Fl(-2.0f)}); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[7], 0xC0003C00u); }},
        {"SetDstPk of floats with clamp",
         [](Translator& t) {
             // Clamping limits floats to the range 0 to 1, so 1.0 stays and -2.0 becomes 0,
             // leaving the high half empty.
             t.SetDstPk<IR::F32, false>(Out(F::Vgpr, 7, true), {Fl(1.0f), Fl(-2.0f)});
         },
         [](const auto& s) { EXPECT_EQ(s.vgpr[7], 0x00003C00u); }},
        {"SetDstPk signed clamp",
         [](Translator& t) {
             // The lanes saturate in opposite directions: 0x12345 to 0x7FFF, and 0xFFFF0000, which
             // is -65536, to -32768 or 0x8000.
             t.SetDstPk<IR::U32, true>(Out(F::Sgpr, 8, true), {U(0x12345), U(0xFFFF0000u)});
         },
         [](const auto& s) { EXPECT_EQ(s.sgpr[8], 0x80007FFFu); }},
        {"SetDstPk unsigned clamp",
         [](Translator& t) {
             // Just the low lane is out of range. It saturates to 0xFFFF while 7 passes through
             // unchanged.
             t.SetDstPk<IR::U32, false>(Out(F::Sgpr, 8, true), {U(0x12345), U(0x7)});
         },
         [](const auto& s) { EXPECT_EQ(s.sgpr[8], 0x0007FFFFu); }},
        {"SetDst multiplier 0.5 then clamp",
         [](Translator& t) { t.SetDst(Out(F::Vgpr, 9, true, 0.5f), Fl(3.0f)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[9], 0x3F800000u); }},
        {"SetDst multiplier 2.0",
         [](Translator& t) { t.SetDst(Out(F::Vgpr, 9, false, 2.0f), Fl(3.0f)); },
         [](const auto& s) { EXPECT_EQ(s.vgpr[9], 0x40C00000u); }},
        {"SetDst ignores modifiers of integers",
         [](Translator& t) { t.SetDst(Out(F::Sgpr, 9, true, 2.0f), U(7)); },
         [](const auto& s) { EXPECT_EQ(s.sgpr[9], 7u); }},
        {"SetDst special registers",
         [](Translator& t) {
             t.SetDst(Out(F::VccLo), U(1));
             // A float written to a special register is stored as its bit pattern, without
             // conversion to an integer.
             t.SetDst(Out(F::VccHi), Fl(1.0f));
             t.SetDst(Out(F::M0), U(3));
         },
         [](const auto& s) {
             EXPECT_EQ(s.vcc_lo, 1u);
             EXPECT_EQ(s.vcc_hi, 0x3F800000u);
             EXPECT_EQ(s.m0, 3u);
         }},
        {"SetDst64 register pair",
         [](Translator& t) {
             t.SetDst64(Out(F::Sgpr, 10), IR::U64{IR::Value{u64{0x1111222233334444ull}}});
         },
         [](const auto& s) {
             EXPECT_EQ(s.sgpr[10], 0x33334444u);
             EXPECT_EQ(s.sgpr[11], 0x11112222u);
         }},
        {"SetDst64 double with multiplier and clamp",
         [](Translator& t) {
             // 0.75 times 2 is 1.5, which clamps to 1.0 with high word 0x3FF00000. Clamping first
             // would have left 1.5. The second write omits the clamp and keeps 1.5, high word
             // 0x3FF80000.
             t.SetDst64(Out(F::Vgpr, 12, true, 2.0f), IR::F64{IR::Value{0.75}});
             t.SetDst64(Out(F::Vgpr, 14, false, 2.0f), IR::F64{IR::Value{0.75}});
         },
         [](const auto& s) {
             EXPECT_EQ(s.vgpr[12], 0u);
             EXPECT_EQ(s.vgpr[13], 0x3FF00000u);
             EXPECT_EQ(s.vgpr[15], 0x3FF80000u);
         }},
        {"SetDst64 VCC",
         [](Translator& t) { t.SetDst64(Out(F::VccLo), IR::U64{IR::Value{u64{0x500000006ull}}}); },
         [](const auto& s) {
             // The value 0x500000006 splits into 6 for the low word and 5 for the high word.
             EXPECT_EQ(s.vcc_lo, 6u);
             EXPECT_EQ(s.vcc_hi, 5u);
         }},
    };
    for (const WriteCase& c : cases) {
        // The expectations sit inside shared lambdas, so the trace is what ties a failure to its
        // case.
        SCOPED_TRACE(c.name);
        IR::Block* block = NewBlock();
        Translator& tr = TranslatorAt(block);
        c.write(tr);
        // A new evaluator per case keeps register writes of one case from showing up in the next.
        eval = IR::Test::Evaluator{4, 4};
        for (u32 i = 0; i < 4; ++i) {
            // Half writes must leave the other half alone, so register 6 needs known, nonzero
            // contents in both halves. The 0x8001 and 0xFFFE parts reappear in the expected
            // results.
            eval.Lane(i).vgpr[6] = 0x8001FFFEu;
            eval.Lane(i).sgpr[6] = 0x12345678u;
        }
        Run(block);
        c.check(eval.Lane(0));
    }
}

// Looks at the emitted instructions instead of running them, because the final contents of two
// distinct registers would be the same in either order.
TEST_F(OperandReads, PairWritesHighWordFirst) {
    IR::Block* block = NewBlock();
    Translator& tr = TranslatorAt(block);
    tr.SetDst64(Out(F::Sgpr, 10), IR::U64{IR::Value{u64{1}}});
    std::vector<u32> order;
    for (const IR::Inst& inst : *block) {
        // Other instructions may sit between the writes, so the list is filtered down to scalar
        // register writes and keeps their block order.
        if (inst.GetOpcode() == IR::Opcode::SetScalarRegister) {
            order.push_back(IR::RegIndex(inst.Arg(0).ScalarReg()));
        }
    }
    EXPECT_EQ(order, (std::vector<u32>{11, 10}));
}

// Each lane takes its own bit of the mask: 0x5 is binary 0101, which enables lanes 0 and 2 and
// disables 1 and 3.
TEST_F(OperandReads, SetDst64OfExecIsTheLaneMask) {
    IR::Block* block = NewBlock();
    Translator& tr = TranslatorAt(block);
    tr.SetDst64(Out(F::ExecLo), IR::U64{IR::Value{u64{0x5}}});
    eval = IR::Test::Evaluator{4, 4};
    Run(block);
    EXPECT_TRUE(eval.Lane(0).exec);
    EXPECT_FALSE(eval.Lane(1).exec);
    EXPECT_TRUE(eval.Lane(2).exec);
    EXPECT_FALSE(eval.Lane(3).exec);
}

} // namespace
} // namespace Shader::Gcn::Test
