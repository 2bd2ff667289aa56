/*
 * Emits number conversions on constant inputs into fresh blocks, evaluates the resulting
 * instruction graph on the CPU and compares the outcome with known answers. The evaluator starts
 * at the returned value and walks back through the arguments, so instruction order in the block
 * does not matter to it. All values travel as raw 32-bit patterns and are reinterpreted where an
 * opcode needs a float or a signed integer. Further tests cover the lookup of buffer address
 * components and the inputs that must abort.
 */
#include <bit>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/operand_helper.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace AmdGpu {
// An opaque declaration with a fixed underlying type is a complete type, so raw numbers can be
// cast to it without its enumerators being visible.
enum class NumberConversion : u32;
}

namespace {

using namespace Shader::IR;
using IrTest::IrFixture;

// A small reference evaluator for the opcodes the conversions emit, so the
// tests check results rather than restating the instruction sequences.
class Evaluator {
public:
    // Returns the 32-bit pattern of a value, with U1 as 0 or 1. Instruction results are cached by
    // address, so a value shared by several users is computed once; the cache holds as long as the
    // instructions are not changed between calls.
    u32 Eval(const Value& value) {
        if (value.IsImmediate()) {
            switch (value.Type()) {
            case Type::U32:
                return value.U32();
            case Type::F32:
                return std::bit_cast<u32>(value.F32());
            case Type::U1:
                return value.U1() ? 1 : 0;
            default:
                ADD_FAILURE() << "immediate " << NameOf(value.Type());
                return 0;
            }
        }
        const Inst* inst = value.Inst();
        if (const auto it = results.find(inst); it != results.end()) {
            return it->second;
        }
        const u32 result = EvalInst(*inst);
        results.emplace(inst, result);
        return result;
    }

    f32 EvalF32(const Value& value) {
        return std::bit_cast<f32>(Eval(value));
    }

private:
    u32 EvalInst(const Inst& inst) {
        // These read their argument when called, not when declared, so an opcode with one argument
        // never touches a second.
        const auto f = [&](size_t i) { return std::bit_cast<f32>(Eval(inst.Arg(i))); };
        const auto u = [&](size_t i) { return Eval(inst.Arg(i)); };
        const auto s = [&](size_t i) { return static_cast<s32>(Eval(inst.Arg(i))); };
        const auto bits = [](f32 x) { return std::bit_cast<u32>(x); };
        switch (inst.GetOpcode()) {
        case Opcode::BitCastU32F32:
        case Opcode::BitCastF32U32:
            return u(0);
        case Opcode::FPAdd32:
            return bits(f(0) + f(1));
        case Opcode::FPSub32:
            return bits(f(0) - f(1));
        case Opcode::FPMul32:
            return bits(f(0) * f(1));
        case Opcode::FPDiv32:
            return bits(f(0) / f(1));
        case Opcode::FPPow:
            return bits(std::pow(f(0), f(1)));
        case Opcode::FPClamp32:
            // fmax and fmin return the other operand when one is NaN, so a NaN input comes out as
            // the lower bound.
            return bits(std::fmin(std::fmax(f(0), f(1)), f(2)));
        case Opcode::FPOrdGreaterThan32:
            return f(0) > f(1) ? 1 : 0;
        case Opcode::FPOrdGreaterThanEqual32:
            return f(0) >= f(1) ? 1 : 0;
        case Opcode::SelectF32:
        case Opcode::SelectU32:
            // Only the chosen side is evaluated; an unsupported opcode on the other side would go
            // unnoticed.
            return u(0) != 0 ? u(1) : u(2);
        case Opcode::IMul32:
            return u(0) * u(1);
        case Opcode::IAdd32:
            return u(0) + u(1);
        case Opcode::ConvertF32S32:
            return bits(static_cast<f32>(s(0)));
        case Opcode::ConvertF32U32:
            return bits(static_cast<f32>(u(0)));
        case Opcode::ConvertS32F32:
            // Truncates toward zero. The C++ cast is undefined outside the s32 range, so the
            // emitted code has to clamp before this point.
            return static_cast<u32>(static_cast<s32>(f(0)));
        case Opcode::ConvertU32F32:
            // Going through s64 keeps negative inputs and 2^32 defined. The narrowing then wraps
            // 2^32 to 0, so a store of all ones cannot come from this conversion alone.
            return static_cast<u32>(static_cast<s64>(f(0)));
        default:
            ADD_FAILURE() << "unexpected opcode " << NameOf(inst.GetOpcode());
            return 0;
        }
    }

    std::map<const Inst*, u32> results;
};

class ConversionTest : public IrFixture {
protected:
    f32 Read(u32 conversion, f32 input) {
        Block* block = NewBlock();
        IREmitter ir{*block};
        const F32 result = ApplyReadNumberConversion(
            ir, ir.Imm32(input), static_cast<AmdGpu::NumberConversion>(conversion));
        return Evaluator{}.EvalF32(result);
    }

    // Returns the raw pattern, because the F32 result may carry integer bits: writing 300.0f with
    // conversion 1 gives the integer 300, not the encoding of a float.
    u32 Write(u32 conversion, f32 input) {
        Block* block = NewBlock();
        IREmitter ir{*block};
        const F32 result = ApplyWriteNumberConversion(
            ir, ir.Imm32(input), static_cast<AmdGpu::NumberConversion>(conversion));
        return Evaluator{}.Eval(result);
    }

    static f32 FromBits(u32 bits) {
        return std::bit_cast<f32>(bits);
    }
};

TEST_F(ConversionTest, ReadConversions) {
    EXPECT_EQ(Read(0, 0.25f), 0.25f);
    EXPECT_EQ(Read(1, FromBits(300)), 300.0f);
    EXPECT_EQ(Read(2, FromBits(static_cast<u32>(-7))), -7.0f);
    EXPECT_EQ(Read(3, 1.0f), 1.0f);
    // Conversion 3 maps 0..1 onto -1..1 as 2x - 1.
    EXPECT_EQ(Read(3, 0.0f), -1.0f);
    // Both inputs fit (2x + 1) / 255: -1 gives -1/255 and 127 gives 255/255. The 16-bit case below
    // works alike, with 65535 as the divisor.
    EXPECT_FLOAT_EQ(Read(4, FromBits(0xFFFFFFFF)), -1.0f / 255.0f);
    EXPECT_FLOAT_EQ(Read(4, FromBits(127)), 1.0f);
    EXPECT_FLOAT_EQ(Read(5, FromBits(32767)), 1.0f);
    // The input counts as unsigned: 2^31 over 2^32 is one half, where a signed reading would turn
    // negative.
    EXPECT_FLOAT_EQ(Read(6, FromBits(0x80000000)), 0.5f);
}

TEST_F(ConversionTest, ReadConversionNoneEmitsNothing) {
    Block* block = NewBlock();
    IREmitter ir{*block};
    const F32 input = ir.Imm32(2.0f);
    EXPECT_EQ(ApplyReadNumberConversion(ir, input, static_cast<AmdGpu::NumberConversion>(0)),
              input);
    EXPECT_TRUE(block->empty());
}

TEST_F(ConversionTest, GammaToLinear) {
    // At the threshold the linear branch is taken (strictly greater is needed).
    EXPECT_FLOAT_EQ(Read(7, 0.04045f), 0.04045f / 12.92f);
    // Above the threshold the sRGB curve applies: ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404.
    // The tolerance absorbs the rounding of pow.
    EXPECT_NEAR(Read(7, 0.5f), 0.21404f, 1e-4f);
    EXPECT_NEAR(Read(7, 1.0f), 1.0f, 1e-5f);
}

TEST_F(ConversionTest, WriteConversions) {
    EXPECT_EQ(Write(0, 0.75f), std::bit_cast<u32>(0.75f));
    EXPECT_EQ(Write(1, 300.0f), 300u);
    EXPECT_EQ(Write(2, -7.0f), static_cast<u32>(-7));
    EXPECT_EQ(FromBits(Write(3, 1.0f)), 1.0f);
    EXPECT_EQ(FromBits(Write(3, -1.0f)), 0.0f);
    // The inverse of the read, (255x - 1) / 2: -1 gives -256 / 2 = -128. With 65535 in place of
    // 255 the 16-bit case gives -32768.
    EXPECT_EQ(static_cast<s32>(Write(4, -1.0f)), -128);
    EXPECT_EQ(static_cast<s32>(Write(4, -5.0f)), -128); // clamped first
    EXPECT_EQ(static_cast<s32>(Write(5, -1.0f)), -32768);
    EXPECT_EQ(Write(6, 0.5f), 0x80000000u);
    // 1.0 scales to 2^32, past every u32: it and anything above store all ones.
    EXPECT_EQ(Write(6, 1.0f), 0xFFFFFFFFu);
    EXPECT_EQ(Write(6, 7.0f), 0xFFFFFFFFu);
    EXPECT_EQ(Write(6, -1.0f), 0u);
}

TEST_F(ConversionTest, BufferAddressComponent) {
    Block* block = NewBlock();
    IREmitter ir{*block};
    const U32 index = ir.GetM0();
    const Value address = ir.CompositeConstruct(index, ir.Imm32(4), ir.Imm32(8));
    ir.StoreBufferU32(1, Value{}, address, ir.Imm32(0), BufferInstInfo{});
    // The store was emitted last, so it is the block's final instruction.
    const Inst* store = &block->back();
    EXPECT_EQ(GetBufferAddressComponent(store, 0), index);
    EXPECT_EQ(GetBufferAddressComponent(store, 2), Value{u32{8}});
}

using ConversionDeathTest = ConversionTest;

TEST_F(ConversionDeathTest, Refusals) {
    // Reading accepts 7, the gamma curve, and stops at 8; writing already refuses 7.
    EXPECT_DEATH((void)Read(8, 1.0f), "Unreachable code!");
    EXPECT_DEATH((void)Write(7, 1.0f), "Unreachable code!");
    Block* block = NewBlock();
    IREmitter ir{*block};
    // The address is a bare M0 value instead of a composite, so there are no components to pick
    // from.
    ir.StoreBufferU32(1, Value{}, ir.GetM0(), ir.Imm32(0), BufferInstInfo{});
    const Inst* store = &block->back();
    EXPECT_DEATH((void)GetBufferAddressComponent(store, 0), "Assertion Failed!");
}

} // namespace
