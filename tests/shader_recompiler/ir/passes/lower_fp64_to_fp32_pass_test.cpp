/*
 * Tests the pass that replaces binary64 arithmetic with binary32, both by evaluating the result
 * and by inspecting opcodes. The round trip packs two input words into a double, narrows it, and
 * unpacks it again, so the conversions at both ends of the lowered code are seen as raw bits.
 * TruncateToF32 supplies the expected narrowing on the CPU. The other tests cover the mapping of
 * opcodes, the inputs the pass refuses, and F32ToPackedF64 called directly.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// binary64 to binary32 truncating the mantissa, with values below the
// binary32 normal range flushed to zero (sign kept).
u32 TruncateToF32(u64 bits) {
    // Gives the expected bits for one pattern. The order of the steps matters: rounding is undone
    // first, then overflow is settled, and the flush to zero comes last, on the final value.
    const f64 value = std::bit_cast<f64>(bits);
    // NaNs are handled on the bits, because a float conversion may change the payload. The shift
    // by 29 keeps the top 23 of 52 mantissa bits: 0x7FF4000000000001 becomes 0x7FA00000.
    if (std::isnan(value)) {
        const u32 sign = static_cast<u32>(bits >> 63) << 31;
        return sign | 0x7F800000u | static_cast<u32>((bits >> 29) & 0x7FFFFF);
    }
    f32 narrowed = static_cast<f32>(value);
    // Round toward zero: step back when the conversion rounded away.
    if (std::isfinite(value) && std::fabs(static_cast<f64>(narrowed)) > std::fabs(value)) {
        narrowed = std::nextafter(narrowed, 0.0f);
    }
    // Needed after the step back: 2^128 is cast to infinity, which nextafter lowers to the largest
    // finite float, and this restores the infinity with its sign.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<f32>::max()) {
        narrowed = std::copysign(std::numeric_limits<f32>::infinity(), static_cast<f32>(value));
    }
    // Has to follow the step back, since a value just below 2^-126 is first rounded up to a normal
    // number and only then becomes subnormal. 2^-127 ends as zero.
    if (std::fpclassify(narrowed) == FP_SUBNORMAL) {
        narrowed = std::copysign(0.0f, narrowed);
    }
    return std::bit_cast<u32>(narrowed);
}

class LowerFp64 : public PassFixture {
protected:
    // Per lane: (lo, hi) from Param0 through PackDouble2x32 to RenderTarget0,
    // and that value back through UnpackDouble2x32 to RenderTarget1.
    void BuildRoundTrip() {
        // Emits one straight block. The double's words leave through bit casts to F32, as outputs
        // take floats, and are read later as the same bits.
        Block* const block = NewBlock();
        IREmitter ir{*block};
        const U32 lo = ir.GetAttributeU32(Attribute::Param0, 0);
        const U32 hi = ir.GetAttributeU32(Attribute::Param0, 1);
        const F64 value = ir.PackDouble2x32(ir.CompositeConstruct(lo, hi));
        ir.SetAttribute(Attribute::RenderTarget0, F32{ir.FPConvert(32, value)});
        const Value bits = ir.UnpackDouble2x32(value);
        ir.SetAttribute(Attribute::RenderTarget1,
                        ir.BitCast<F32, U32>(U32{ir.CompositeExtract(bits, 0)}), 0);
        ir.SetAttribute(Attribute::RenderTarget1,
                        ir.BitCast<F32, U32>(U32{ir.CompositeExtract(bits, 1)}), 1);
        Seal();
    }
};

TEST_F(LowerFp64, ConvertsBinary64PatternsLikeTheCpu) {
    const std::vector<u64> patterns = {
        0x0000000000000000ull, // +0
        0x8000000000000000ull, // -0
        0x7FF0000000000000ull, // +inf
        0xFFF0000000000000ull, // -inf
        0x7FF8000000000000ull, // quiet NaN, high payload
        0x7FF4000000000001ull, // NaN, high payload bit
        0x3FF0000000000000ull, // 1.0
        0xBFF8000000000000ull, // -1.5
        0x3FF000001FFFFFFFull, // 1.0 with the dropped low bits set
        0x0000000000000001ull, // smallest subnormal
        0x800FFFFFFFFFFFFFull, // largest negative subnormal
        0x47F0000000000000ull, // 2^128, beyond binary32
        0xC7EFFFFFE0000000ull, // -largest binary32
        0x3800000000000000ull, // 2^-127: below the binary32 normal range
        0x3810000000000000ull, // 2^-126: smallest binary32 normal
        0x1000000000000000ull, // far below the binary32 range
        0x7000000000000000ull, // far above the binary32 range
        0x400921FB54442D18ull, // pi
    };
    BuildRoundTrip();
    LowerFp64ToFp32(program);
    Validate(false);
    // Looks at results and operands, so a double left over as an immediate argument is found too.
    for (const Block* const block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            EXPECT_NE(inst.Type(), Type::F64) << IR::NameOf(inst.GetOpcode());
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                EXPECT_NE(inst.Arg(i).Type(), Type::F64) << IR::NameOf(inst.GetOpcode());
            }
        }
    }
    // One lane per pattern, so a single run covers the whole list. The index of a pattern is also
    // the index of its lane.
    IR::Test::Evaluator eval{static_cast<u32>(patterns.size()), 64};
    std::vector<u32> lo, hi;
    for (const u64 bits : patterns) {
        lo.push_back(static_cast<u32>(bits));
        hi.push_back(static_cast<u32>(bits >> 32));
    }
    eval.SetInput(Attribute::Param0, 0, lo);
    eval.SetInput(Attribute::Param0, 1, hi);
    eval.Run(program.blocks);
    for (u32 lane = 0; lane < patterns.size(); ++lane) {
        const u64 bits = patterns[lane];
        const auto& out = eval.Lane(lane).outputs;
        const u32 f32_bits = out.at({Attribute::RenderTarget0, 0});
        EXPECT_EQ(f32_bits, TruncateToF32(bits)) << std::hex << bits;
        // Back to binary64: exact for what binary32 holds.
        const u64 back = static_cast<u64>(out.at({Attribute::RenderTarget1, 0})) |
                         (static_cast<u64>(out.at({Attribute::RenderTarget1, 1})) << 32);
        const f32 narrowed = std::bit_cast<f32>(f32_bits);
        // A cast of the narrowed NaN could set its quiet bit, so the pattern is compared directly.
        // Sign and exponent must survive, and of the payload just the top 23 bits:
        // 0x7FF4000000000001 comes back as 0x7FF4000000000000.
        if (std::isnan(narrowed)) {
            EXPECT_EQ(back >> 52, bits >> 52) << std::hex << bits;
            EXPECT_EQ(back & 0xFFFFFFFFFFFFFull, bits & 0x000FFFFFE0000000ull) << std::hex << bits;
        } else {
            // Infinities and flushed zeros are covered here too, since widening a binary32 value
            // that is not a NaN is exact.
            EXPECT_EQ(back, std::bit_cast<u64>(static_cast<f64>(narrowed))) << std::hex << bits;
        }
    }
}

TEST_F(LowerFp64, ANanWithOnlyLowPayloadBecomesAnInfinity) {
    BuildRoundTrip();
    LowerFp64ToFp32(program);
    IR::Test::Evaluator eval{1, 64};
    // The input is 0xFFF000001FFFFFFF. Its payload lies wholly in the 29 bits that are dropped, so
    // the mantissa becomes zero and the result reads as minus infinity.
    eval.SetInput(Attribute::Param0, 0, 0x1FFFFFFFu);
    eval.SetInput(Attribute::Param0, 1, 0xFFF00000u);
    eval.Run(program.blocks);
    EXPECT_EQ(eval.Lane(0).outputs.at({Attribute::RenderTarget0, 0}), 0xFF800000u);
}

TEST_F(LowerFp64, MapsEveryOperationToItsFp32Counterpart) {
    // Includes operations whose result is not a double, such as the NaN test or ConvertS32F64.
    // Their operands are doubles, so they need the 32-bit opcode as well.
    const std::vector<std::pair<Opcode, Opcode>> unary = {
        {Opcode::FPAbs64, Opcode::FPAbs32},           {Opcode::FPNeg64, Opcode::FPNeg32},
        {Opcode::FPRecip64, Opcode::FPRecip32},       {Opcode::FPRecipSqrt64, Opcode::FPRecipSqrt32},
        {Opcode::FPSaturate64, Opcode::FPSaturate32}, {Opcode::FPRoundEven64, Opcode::FPRoundEven32},
        {Opcode::FPFloor64, Opcode::FPFloor32},       {Opcode::FPCeil64, Opcode::FPCeil32},
        {Opcode::FPTrunc64, Opcode::FPTrunc32},       {Opcode::FPFract64, Opcode::FPFract32},
        {Opcode::FPFrexpSig64, Opcode::FPFrexpSig32}, {Opcode::FPFrexpExp64, Opcode::FPFrexpExp32},
        {Opcode::FPIsNan64, Opcode::FPIsNan32},       {Opcode::FPIsInf64, Opcode::FPIsInf32},
        {Opcode::ConvertS32F64, Opcode::ConvertS32F32},
    };
    const std::vector<std::pair<Opcode, Opcode>> binary = {
        {Opcode::FPAdd64, Opcode::FPAdd32},
        {Opcode::FPMax64, Opcode::FPMax32},
        {Opcode::FPMin64, Opcode::FPMin32},
        {Opcode::FPMul64, Opcode::FPMul32},
        {Opcode::FPDiv64, Opcode::FPDiv32},
        {Opcode::FPOrdEqual64, Opcode::FPOrdEqual32},
        {Opcode::FPUnordEqual64, Opcode::FPUnordEqual32},
        {Opcode::FPOrdNotEqual64, Opcode::FPOrdNotEqual32},
        {Opcode::FPUnordNotEqual64, Opcode::FPUnordNotEqual32},
        {Opcode::FPOrdLessThan64, Opcode::FPOrdLessThan32},
        {Opcode::FPUnordLessThan64, Opcode::FPUnordLessThan32},
        {Opcode::FPOrdGreaterThan64, Opcode::FPOrdGreaterThan32},
        {Opcode::FPUnordGreaterThan64, Opcode::FPUnordGreaterThan32},
        {Opcode::FPOrdLessThanEqual64, Opcode::FPOrdLessThanEqual32},
        {Opcode::FPUnordLessThanEqual64, Opcode::FPUnordLessThanEqual32},
        {Opcode::FPOrdGreaterThanEqual64, Opcode::FPOrdGreaterThanEqual32},
        {Opcode::FPUnordGreaterThanEqual64, Opcode::FPUnordGreaterThanEqual32},
    };
    const std::vector<std::pair<Opcode, Opcode>> ternary = {
        {Opcode::FPFma64, Opcode::FPFma32},
        {Opcode::FPClamp64, Opcode::FPClamp32},
    };
    Block* const block = NewBlock();
    IREmitter ir{*block};
    // The same word serves as both halves, because this program is inspected and not evaluated;
    // its numbers do not matter.
    const U32 lo = ir.GetAttributeU32(Attribute::Param0, 0);
    const Value x = ir.PackDouble2x32(ir.CompositeConstruct(lo, lo));
    // Exact in both formats, so the converted immediate can be compared with 2.5f without a
    // tolerance.
    const Value imm{2.5};
    // Keeps the address of each instruction with the opcode it should end up with. As the same
    // addresses are read after the pass, the opcode has to be changed in place; a new instruction
    // beside the old one would fail the test.
    std::vector<std::pair<Inst*, Opcode>> made;
    for (const auto& [from, to] : unary) {
        made.emplace_back(&*block->AppendNewInst(from, {x}), to);
    }
    for (const auto& [from, to] : binary) {
        made.emplace_back(&*block->AppendNewInst(from, {x, imm}), to);
    }
    for (const auto& [from, to] : ternary) {
        made.emplace_back(&*block->AppendNewInst(from, {x, imm, x}), to);
    }
    // These two take an integer and produce the double, so they cannot share the tables above,
    // whose rows get x as operand.
    made.emplace_back(&*block->AppendNewInst(Opcode::ConvertF64S32, {lo}), Opcode::ConvertF32S32);
    made.emplace_back(&*block->AppendNewInst(Opcode::ConvertF64U32, {lo}), Opcode::ConvertF32U32);
    Seal();
    LowerFp64ToFp32(program);
    Validate(false);
    for (const auto& [inst, to] : made) {
        EXPECT_EQ(inst->GetOpcode(), to);
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            // The operand must change together with the opcode: a binary64 immediate left in a
            // 32-bit operation would have the wrong type.
            if (inst->Arg(i).IsImmediate()) {
                EXPECT_EQ(inst->Arg(i).Type(), Type::F32);
                EXPECT_EQ(inst->Arg(i).F32(), 2.5f);
            }
        }
    }
}

TEST_F(LowerFp64, RejectsAPhiAndWrongTypes) {
    Block* const block = NewBlock();
    // The phi is typed U32 and has no operands, so it holds no double at all; its presence is
    // enough to stop the pass.
    block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
    Seal();
    EXPECT_TRUE(TestHost::FatalWith([&] { LowerFp64ToFp32(program); },
                                    "Unreachable code!\nCannot transition into Phi"));
    IREmitter ir{*block};
    // An integer operand is refused when the code is emitted, before there is anything to lower or
    // run.
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)F32ToPackedF64(ir, ir.Imm32(1u)); },
                                    "Incompatible types"));
}

TEST_F(LowerFp64, PacksOneAsTheBinary64One) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    // Calls the helper directly, without the pass, and gets the two words of the double as a
    // vector.
    const Value bits = F32ToPackedF64(ir, ir.Imm32(1.0f));
    ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<F32, U32>(U32{ir.CompositeExtract(bits, 0)}), 0);
    ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<F32, U32>(U32{ir.CompositeExtract(bits, 1)}), 1);
    Seal();
    IR::Test::Evaluator eval{1, 64};
    eval.Run(program.blocks);
    EXPECT_EQ(eval.Lane(0).outputs.at({Attribute::RenderTarget0, 0}), 0u);
    // The exponent is moved from bias 127 to bias 1023, so 0x3F800000 turns into high word
    // 0x3FF00000. The low word takes the last three mantissa bits, here zero.
    EXPECT_EQ(eval.Lane(0).outputs.at({Attribute::RenderTarget0, 1}), 0x3FF00000u);
}

} // namespace
} // namespace Shader::Optimization::Test
