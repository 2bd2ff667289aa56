/*
 * Checks the lowering of float class tests, masked bit counts and bit-field extracts from the
 * packed ancillary attribute. The accepting tests lower a small program, run it in the evaluator
 * with chosen inputs and compare its render-target outputs with values worked out on the host or
 * by hand. The rejecting tests expect a fatal error with a given message. Tests that go through
 * several cases clear the program's blocks and start a new one each time, and have to create the
 * emitter after that because it is bound to its block.
 */
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// Holds the block under test and the evaluator inputs. Fill `inputs` before RunLanes, which seals
// the program and runs it as it stands at that point.
class HardwareIntrinsics : public PassFixture {
protected:
    HardwareIntrinsics() {
        block = NewBlock();
    }

    // Every lane's RenderTarget0 component 0.
    std::vector<u32> RunLanes(u32 num_lanes) {
        Seal();
        IR::Test::Evaluator eval{num_lanes, 64};
        for (const auto& [key, values] : inputs) {
            eval.SetInput(key.first, key.second, values);
        }
        eval.Run(program.blocks);
        std::vector<u32> out;
        for (u32 lane = 0; lane < num_lanes; ++lane) {
            // The lookup throws if a lane has not written the output, so every program run this
            // way has to end in Output.
            out.push_back(eval.Lane(lane).outputs.at({Attribute::RenderTarget0, 0}));
        }
        return out;
    }

    // Render targets take floats, so the integer travels as raw bits and RunLanes gets it back
    // unchanged.
    void Output(IREmitter& ir, const U32& value) {
        ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<F32, U32>(value));
    }

    // Looks only at the current block, which is enough because these programs have a single one.
    bool HasOpcode(Opcode op) const {
        for (const Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == op) {
                return true;
            }
        }
        return false;
    }

    Block* block{};
    // Keyed by attribute and component, with one value per lane. Entries stay until overwritten,
    // so a loop has to assign its keys again for each case.
    std::map<std::pair<Attribute, u32>, std::vector<u32>> inputs;
};

TEST_F(HardwareIntrinsics, ClassTestsMatchTheCpuClassification) {
    // One value per lane, ten in all, with both signs of zero, infinity and NaN. The denormal is
    // expected to count as finite, since it is neither NaN nor infinite.
    const std::vector<f32> values = {
        0.0f, -0.0f, 1.0f, -2.5f, std::numeric_limits<f32>::denorm_min(),
        std::numeric_limits<f32>::max(), std::numeric_limits<f32>::infinity(),
        -std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::quiet_NaN(),
        -std::numeric_limits<f32>::quiet_NaN()};
    struct Case {
        u32 mask;
        Opcode lowered; // Void: replaced by logic
        bool (*expected)(f32);
    };
    const auto is_nan = [](f32 v) { return std::fpclassify(v) == FP_NAN; };
    const auto is_inf = [](f32 v) { return std::fpclassify(v) == FP_INFINITE; };
    const auto is_finite = [](f32 v) {
        const int c = std::fpclassify(v);
        return c != FP_NAN && c != FP_INFINITE;
    };
    // The unary plus turns each captureless lambda into a plain function pointer, the type of the
    // `expected` field.
    const std::vector<Case> cases = {
        {0x3, Opcode::FPIsNan32, +is_nan},     {0x204, Opcode::FPIsInf32, +is_inf},
        {0x1F8, Opcode::Void, +is_finite},     {0x1FB, Opcode::FPIsNan32, +is_nan},
        {0x3FF, Opcode::FPIsNan32, +is_nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        program.blocks.clear();
        block = NewBlock();
        IREmitter ir{*block};
        const F32 x = ir.GetAttribute(Attribute::Param0, 0);
        const U1 test = ir.FPCmpClass32(x, ir.Imm32(c.mask));
        Output(ir, U32{ir.Select(test, ir.Imm32(1u), ir.Imm32(0u))});
        // Taken before the pass so that a lowering in place can be seen on the same instruction.
        // The Void case is judged only by its results and by the class test being gone.
        Inst* const inst = test.Inst();
        LowerHardwareIntrinsics(program);
        Validate(false);
        if (c.lowered != Opcode::Void) {
            EXPECT_EQ(inst->GetOpcode(), c.lowered);
        }
        EXPECT_FALSE(HasOpcode(Opcode::FPCmpClass32));
        std::vector<u32> bits;
        for (const f32 v : values) {
            // Passed as bits, so that the sign of a zero and the NaN patterns reach the evaluator
            // unchanged.
            bits.push_back(std::bit_cast<u32>(v));
        }
        inputs[{Attribute::Param0, 0}] = bits;
        const std::vector<u32> out = RunLanes(static_cast<u32>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(out[i], c.expected(values[i]) ? 1u : 0u) << values[i];
        }
    }
}

TEST_F(HardwareIntrinsics, RejectsClassMasksWithoutARule) {
    // Each value is one bit of an accepted mask, 0x3 or 0x204, so accepting part of a pair would
    // show up here.
    for (const u32 mask : {0x001u, 0x200u}) {
        program.blocks.clear();
        block = NewBlock();
        IREmitter ir{*block};
        (void)ir.FPCmpClass32(ir.GetAttribute(Attribute::Param0, 0), ir.Imm32(mask));
        EXPECT_TRUE(TestHost::FatalWith([&] { LowerHardwareIntrinsics(program); },
                                        "Unreachable code!"))
            << mask;
    }
    // A mask that is not an immediate fails with its own message, before any rule could be chosen.
    program.blocks.clear();
    block = NewBlock();
    IREmitter ir{*block};
    (void)ir.FPCmpClass32(ir.GetAttribute(Attribute::Param0, 0),
                          ir.GetAttributeU32(Attribute::Param1, 0));
    EXPECT_TRUE(TestHost::FatalWith([&] { LowerHardwareIntrinsics(program); },
                                    "Assertion Failed!\nUnable to resolve compare operation"));
}

TEST_F(HardwareIntrinsics, MaskedBitCountCountsTheLanesBelowInEitherHalf) {
    for (const bool high : {false, true}) {
        SCOPED_TRACE(high);
        program.blocks.clear();
        block = NewBlock();
        IREmitter ir{*block};
        const U32 value = ir.GetAttributeU32(Attribute::Param0, 0);
        // The 7 is the base that the count is added to, so a lowering that dropped it would be off
        // in every lane.
        Output(ir, ir.MaskedBitCount(value, ir.Imm32(7u), high));
        LowerHardwareIntrinsics(program);
        Validate(false);
        EXPECT_FALSE(HasOpcode(Opcode::MaskedBitCount32));
        const u32 pattern = 0xA5C3F00Fu;
        std::vector<u32> lt_lo, lt_hi;
        for (u32 lane = 0; lane < 64; ++lane) {
            // One bit for each lane below this one: lane 0 gets 0, and lane 33 gets 0x1FFFFFFFF,
            // which splits into a full low word and a high word of 1.
            const u64 lt = (u64{1} << lane) - 1;
            lt_lo.push_back(static_cast<u32>(lt));
            lt_hi.push_back(static_cast<u32>(lt >> 32));
        }
        inputs[{Attribute::Param0, 0}] = std::vector<u32>(64, pattern);
        inputs[{Attribute::SubgroupLtMask, 0}] = lt_lo;
        inputs[{Attribute::SubgroupLtMask, 1}] = lt_hi;
        const std::vector<u32> out = RunLanes(64);
        for (u32 lane = 0; lane < 64; ++lane) {
            // Lanes from 32 up see the whole low word, so for the low half they expect all 16 bits
            // of the pattern: 16 + 7 = 23. In the high half, lanes 0 to 32 have no bits below them
            // and expect just 7.
            const u32 lt = high ? lt_hi[lane] : lt_lo[lane];
            EXPECT_EQ(out[lane], static_cast<u32>(std::popcount(pattern & lt)) + 7u) << lane;
        }
    }
}

TEST_F(HardwareIntrinsics, ExtractsAncillaryFieldsFromTheirAttributes) {
    struct Case {
        u32 offset;
        u32 count;
        u32 expected; // from sample index 0b1011 and render-target index 0x5A3
    };
    // Offsets count from bit 0 of the packed value, where the sample index starts at bit 8 and the
    // render-target index at bit 16. So {9, 2} is (0b1011 >> 1) & 3 = 1, and {18, 4} is (0x5A3 >>
    // 2) & 0xF = 8.
    const std::vector<Case> cases = {
        {8, 4, 0xB}, {9, 2, 0x1}, {16, 11, 0x5A3}, {18, 4, 0x8},
    };
    IREmitter ir{*block};
    const U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary, 0);
    std::vector<Inst*> extracts;
    for (u32 i = 0; i < cases.size(); ++i) {
        const U32 field = ir.BitFieldExtract(ancillary, ir.Imm32(cases[i].offset),
                                             ir.Imm32(cases[i].count));
        extracts.push_back(field.Inst());
        // The case index is also the output component, so four cases fill one render target.
        ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<F32, U32>(field), i);
    }
    // A use that is not an extract reads 0 afterwards.
    ir.SetAttribute(Attribute::RenderTarget1, ir.BitCast<F32, U32>(ancillary), 0);
    LowerHardwareIntrinsics(program);
    Validate(false);
    EXPECT_EQ(ancillary.Inst()->UseCount(), 0u);
    Seal();
    IR::Test::Evaluator eval{1, 64};
    eval.SetInput(Attribute::SampleIndex, 0, 0xBu);
    eval.SetInput(Attribute::RenderTargetIndex, 0, 0x5A3u);
    // All ones, so a read of the packed attribute that survived the lowering would show up in
    // RenderTarget1 instead of the expected 0.
    eval.SetInput(Attribute::PackedAncillary, 0, 0xFFFFFFFFu);
    eval.Run(program.blocks);
    for (u32 i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(eval.Lane(0).outputs.at({Attribute::RenderTarget0, i}), cases[i].expected)
            << cases[i].offset << " " << cases[i].count;
    }
    EXPECT_EQ(eval.Lane(0).outputs.at({Attribute::RenderTarget1, 0}), 0u);
}

TEST_F(HardwareIntrinsics, RejectsAncillaryBitsOutsideTheFields) {
    // The accepted extracts lie in bits 8 to 11 and 16 to 26. These start below the first field,
    // fall in the gap at 12, or run over an end: {10, 4} reaches bit 13 and {20, 8} bit 27.
    const std::vector<std::pair<u32, u32>> bad = {{0, 4}, {7, 2}, {12, 4}, {10, 4}, {20, 8}};
    for (const auto& [offset, count] : bad) {
        program.blocks.clear();
        block = NewBlock();
        IREmitter ir{*block};
        const U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary, 0);
        (void)ir.BitFieldExtract(ancillary, ir.Imm32(offset), ir.Imm32(count));
        EXPECT_TRUE(TestHost::FatalWith(
            [&] { LowerHardwareIntrinsics(program); },
            fmt::format("Unhandled bitfield extract from ancillary VGPR offset={}, bits={}",
                        offset, count)));
    }
}

} // namespace
} // namespace Shader::Optimization::Test
