// Emitted IR blocks run on the test device (lavapipe) beside a CPU
// reference: one invocation per input pair, results read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shader_info_collection_pass.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "tests/shader_recompiler/backend/spirv/block_emitter.h"
#include "tests/shader_recompiler/backend/spirv/compute_runner.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/video_core/support/vulkan_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Opcode;
using IR::Type;

// Turns small IR kernels into SPIR-V modules, executes them and compares what they leave in
// storage buffers, shared memory or images with values computed on the host. Most tests go through
// RunWide, which describes the stage, builds the module, fills one buffer and cuts the results out
// of it; the tables of cases further down feed that same path. Tests that need IR passes, several
// buffers, a vertex stage or an image fill their own StageRecords and call ComputeRunner directly.
// In both paths the records must be complete before Build, since emission reads them. One extra
// word at the end of the common buffer carries the atomics' state between host and device.
constexpr u32 Lanes = 64;
// Sizes the output area for the widest kernel: 4 words for each of 64 invocations, 256 words in
// all. A kernel that returns more would make the last invocations write into the shared word and
// past the buffer.
constexpr u32 MaxResults = 4;                    // result words per invocation
// Word 128. Inputs fill words 0 to 127, so storing results never changes an input that another
// invocation has yet to read.
constexpr u32 OutputBase = 2 * Lanes;            // inputs: two words per invocation
// Word 128 + 256 = 384, the last of the 385 words. It lies behind the largest output area, so
// results cannot overwrite it whatever the result count up to MaxResults.
constexpr u32 SharedWord = OutputBase + MaxResults * Lanes; // one word all invocations may update
constexpr u32 BufferWords = SharedWord + 1;

// The kernel body: from the invocation's two input words, its result word.
using Kernel = std::function<IR::Value(BlockEmitter&, IR::Value a, IR::Value b)>;
// A kernel with up to `MaxResults` result words that also gets the
// invocation index (to read inputs of its own layout).
using WideKernel = std::function<std::vector<IR::Value>(BlockEmitter&, IR::Value index,
                                                        IR::Value a, IR::Value b)>;

// Fixture shared by the tests. RunWide does the work, Run and ExpectMatches are narrower ways into
// it, and last_shared_word hands the final value of the shared word to the atomic tests.
class EmitSpirvVulkan : public VulkanTest::InstanceTest {
protected:
    // Runs `kernel` over the input pairs and returns one result per pair.
    std::vector<u32> Run(const Kernel& kernel, const std::vector<std::pair<u32, u32>>& inputs,
                         u32 shared_word = 0) {
        // Wraps the single result in a one-element vector and ignores the invocation index, so
        // with a count of 1 the result of invocation i is simply element i.
        return RunWide(
            [&](BlockEmitter& emit, IR::Value, IR::Value a, IR::Value b) {
                return std::vector<IR::Value>{kernel(emit, a, b)};
            },
            1, inputs, shared_word);
    }

    // Runs `kernel` over the input pairs; result k of invocation i is element
    // i * count + k of the returned words.
    std::vector<u32> RunWide(const WideKernel& kernel, u32 count,
                             const std::vector<std::pair<u32, u32>>& inputs, u32 shared_word = 0,
                             const std::function<void(StageRecords&)>& setup = {}) {
        // Precondition: at most Lanes input pairs and a count of at most MaxResults. The flags
        // below are set by hand because no info collection pass looks at these kernels, and the
        // context has to know what they use before the first instruction is emitted.
        StageRecords records{SwStage::Compute, HwStage::Compute};
        records.Read(IR::Attribute::LocalInvocationIndex, 1);
        // The lane kernels read, write, shuffle and ballot lanes.
        records.info.uses_lane_id = true;
        records.info.uses_group_ballot = true;
        records.info.uses_group_shuffle = true;
        records.info.uses_pack_10_11_11 = true;
        records.info.uses_unpack_10_11_11 = true;
        BufferResource buffer;
        // The size is in bytes: 385 words give 1540.
        buffer.inline_sharp = {0x1000, 0, BufferWords * 4, 0};
        // Both types are declared since some kernels load the same buffer as float vectors while
        // the stores are u32.
        buffer.used_types = Type::U32 | Type::F32;
        buffer.is_written = true;
        records.info.buffers.push_back(buffer);
        // Runs after the defaults and before Build, so a caller can add to the records or override
        // them. The shared memory atomics declare their memory this way.
        if (setup) {
            setup(records);
        }
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            BlockEmitter emit{ctx};
            const IR::Value index = emit(Opcode::GetAttributeU32,
                                         {IR::Value{IR::Attribute::LocalInvocationIndex}, U32(0)});
            // Invocation i owns words 2i and 2i + 1; invocation 5 reads words 10 and 11.
            const IR::Value first = emit(Opcode::ShiftLeftLogical32, {index, U32(1)});
            const IR::Value a = emit(Opcode::LoadBufferU32, {U32(0), first});
            const IR::Value b =
                emit(Opcode::LoadBufferU32, {U32(0), emit(Opcode::IAdd32, {first, U32(1)})});
            const std::vector<IR::Value> results = kernel(emit, index, a, b);
            // The stride between invocations comes from count while the store loop follows
            // results.size(). If the two differed, neighbours would overwrite one another or leave
            // gaps, so a mismatch is reported here.
            EXPECT_EQ(results.size(), count);
            // With a count of 3, invocation 5 starts at 5 * 3 + 128 = 143 and stores words 143 to
            // 145.
            const IR::Value out =
                emit(Opcode::IAdd32, {emit(Opcode::IMul32, {index, U32(count)}), U32(OutputBase)});
            for (u32 k = 0; k < results.size(); ++k) {
                emit(Opcode::StoreBufferU32,
                     {U32(0), k == 0 ? out : emit(Opcode::IAdd32, {out, U32(k)}), results[k]});
            }
        });
        // Zero-filled, so an invocation without an input pair reads 0 and 0. Its results land
        // behind the returned range and are not compared.
        std::vector<u32> words(BufferWords);
        words[SharedWord] = shared_word;
        // The second bound keeps the inputs inside their 128 words, ahead of the output area.
        for (std::size_t i = 0; i < inputs.size() && i < Lanes; ++i) {
            words[2 * i] = inputs[i].first;
            words[2 * i + 1] = inputs[i].second;
        }
        ComputeRunner runner{*instance};
        const std::vector<u32> after = runner.Run(module.words, words);
        // An empty vector from the runner is passed on as an empty result and last_shared_word
        // keeps its old value. Callers therefore assert on the result size before they index into
        // it.
        if (after.empty()) {
            return {};
        }
        last_shared_word = after[SharedWord];
        // Returns just the words that belong to input pairs: 16 pairs with a count of 1 give words
        // 128 to 143.
        return {after.begin() + OutputBase, after.begin() + OutputBase + inputs.size() * count};
    }

    // Final value of the shared word in the latest run that returned data. The next run replaces
    // it, so a test must read it before it starts another one.
    u32 last_shared_word = 0;

    // Edge values and random pairs, `Lanes` in all.
    static std::vector<std::pair<u32, u32>> Inputs() {
        // Ten hand-picked pairs cover zero, all ones, the signed extremes and a value with just
        // one half set; 54 random pairs fill up the 64 lanes.
        std::vector<std::pair<u32, u32>> inputs{
            {0, 0},          {1, 0},          {0, 1},          {0xFFFFFFFF, 2},
            {0xFFFFFFFF, 0xFFFFFFFF},         {0x80000000, 0x80000000},
            {0x7FFFFFFF, 0x7FFFFFFF},         {0x12345678, 0x9ABCDEF0},
            {0x00010000, 0x00000001},         {0x80000000, 0},
        };
        // The fixed seed makes the generator deliver the same sequence in every run, so a mismatch
        // can be reproduced.
        std::mt19937 random{36};
        while (inputs.size() < Lanes) {
            inputs.emplace_back(random(), random());
        }
        return inputs;
    }

    // Compares raw words, not values. A kernel with a float result has to match in every bit,
    // including the sign of zero. The trace and the hex operands identify the failing op and pair.
    void ExpectMatches(const char* what, const Kernel& kernel,
                       const std::function<u32(u32, u32)>& reference) {
        SCOPED_TRACE(what);
        const auto inputs = Inputs();
        const std::vector<u32> results = Run(kernel, inputs);
        // Fatal, unlike the comparisons below, because the loop would otherwise read past the end
        // of a short result.
        ASSERT_EQ(results.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(results[i], reference(inputs[i].first, inputs[i].second))
                << std::hex << inputs[i].first << ", " << inputs[i].second;
        }
    }
};

// Captures the opcode by value: the returned kernel outlives this call and runs later, while the
// module is being built.
Kernel Binary(Opcode op) {
    return [op](BlockEmitter& emit, IR::Value a, IR::Value b) { return emit(op, {a, b}); };
}

// The op applied to the 64-bit value (b << 32) | a.
Kernel Wide(Opcode op) {
    // Component 0 of the pair becomes the low half, which is the same order Join uses on the host.
    // Swapping either one alone would break the 64-bit comparisons.
    return [op](BlockEmitter& emit, IR::Value a, IR::Value b) {
        const IR::Value pair = emit(Opcode::CompositeConstructU32x2, {a, b});
        return emit(op, {emit(Opcode::PackUint2x32, {pair})});
    };
}

// Widens b before the shift, as a 32-bit shift by 32 is undefined. Join(1, 2) gives 0x200000001.
u64 Join(u32 a, u32 b) {
    return u64{b} << 32 | a;
}

TEST_F(EmitSpirvVulkan, IntegerOpsMatchTheCpu) {
    ASSERT_TRUE(instance);
    // Sign-extends both factors to 64 bits and takes the upper half of the product. For 0xFFFFFFFF
    // and 2 that is -1 * 2 = -2, whose upper half is 0xFFFFFFFF.
    ExpectMatches("SMulHi", Binary(Opcode::SMulHi), [](u32 a, u32 b) {
        return static_cast<u32>(static_cast<u64>(s64{static_cast<s32>(a)} * static_cast<s32>(b)) >> 32);
    });
    // The same pair read as unsigned gives 0x1FFFFFFFE, so the upper half is 1. This tells the op
    // apart from its signed twin.
    ExpectMatches("UMulHi", Binary(Opcode::UMulHi),
                  [](u32 a, u32 b) { return static_cast<u32>(u64{a} * b >> 32); });
    // Bits count from the low end across both halves: a = 0 and b = 1 form 1 << 32, with 31
    // leading zeros, so the answer is 63 - 31 = 32. Zero has no set bit and is expected to give
    // all ones.
    ExpectMatches("FindUMsb64", Wide(Opcode::FindUMsb64), [](u32 a, u32 b) {
        const u64 v = Join(a, b);
        return v == 0 ? 0xFFFFFFFFu : static_cast<u32>(63 - std::countl_zero(v));
    });
    // Zero needs its own case, because countr_zero would return 64 where the op is expected to
    // give all ones. For a = 0 and b = 1 the lowest set bit is 32.
    ExpectMatches("FindILsb64", Wide(Opcode::FindILsb64), [](u32 a, u32 b) {
        const u64 v = Join(a, b);
        return v == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(v));
    });
    ExpectMatches("BitCount64", Wide(Opcode::BitCount64),
                  [](u32 a, u32 b) { return static_cast<u32>(std::popcount(Join(a, b))); });
    // Shift amounts beyond the width are undefined: the kernel masks them.
    const auto shift = [](Opcode op) {
        return [op](BlockEmitter& emit, IR::Value a, IR::Value b) {
            return emit(op, {a, emit(Opcode::BitwiseAnd32, {b, U32(31)})});
        };
    };
    ExpectMatches("ShiftLeftLogical32", shift(Opcode::ShiftLeftLogical32),
                  [](u32 a, u32 b) { return a << (b & 31); });
    ExpectMatches("ShiftRightLogical32", shift(Opcode::ShiftRightLogical32),
                  [](u32 a, u32 b) { return a >> (b & 31); });
    // The cast to s32 makes the host shift copy the sign bit into the vacated places; without it
    // this reference would equal the logical shift above.
    ExpectMatches("ShiftRightArithmetic32", shift(Opcode::ShiftRightArithmetic32),
                  [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >> (b & 31)); });
    // Fields inside the word: offset b & 15, count 1 + (b >> 4 & 15).
    const auto field = [](Opcode op) {
        // Offset is at most 15 and count at most 16, so a field ends at bit 31 at the latest and
        // is never empty. That keeps the extraction inside the defined range and lets the
        // reference compute 1u << count without shifting by 32.
        return [op](BlockEmitter& emit, IR::Value a, IR::Value b) {
            const IR::Value offset = emit(Opcode::BitwiseAnd32, {b, U32(15)});
            const IR::Value count = emit(
                Opcode::IAdd32,
                {emit(Opcode::BitFieldUExtract, {b, U32(4), U32(4)}), U32(1)});
            return emit(op, {a, offset, count});
        };
    };
    ExpectMatches("BitFieldUExtract", field(Opcode::BitFieldUExtract), [](u32 a, u32 b) {
        const u32 offset = b & 15, count = 1 + (b >> 4 & 15);
        // The shift binds tighter than the mask. For a = 0x12345678 and b = 0x9ABCDEF0 the offset
        // is 0 and the count 16, which gives 0x5678.
        return a >> offset & ((1u << count) - 1);
    });
    ExpectMatches("BitFieldSExtract", field(Opcode::BitFieldSExtract), [](u32 a, u32 b) {
        const u32 offset = b & 15, count = 1 + (b >> 4 & 15);
        const u32 bits = a >> offset & ((1u << count) - 1);
        // Flipping the top bit of the field and then subtracting its weight extends the sign
        // without branches. For a = 0xFFFFFFFF and b = 2 the field is one bit wide with value 1: 1
        // ^ 1 = 0, and 0 - 1 wraps to 0xFFFFFFFF.
        const u32 sign = 1u << (count - 1);
        return (bits ^ sign) - sign;
    });
}

TEST_F(EmitSpirvVulkan, PacksMatchTheCpu) {
    ASSERT_TRUE(instance);
    // Reads one component per run as raw bits. The op's result is a float vector even for the
    // integer formats, whose components carry integer bits, so the bit cast serves both kinds.
    const auto unpack_component = [](Opcode unpack, u32 component) {
        return [unpack, component](BlockEmitter& emit, IR::Value a, IR::Value) {
            const IR::Value floats = emit(unpack, {a});
            return emit(Opcode::BitCastU32F32,
                        {emit(Opcode::CompositeExtractF32x4, {floats, U32(component)})});
        };
    };
    for (u32 c = 0; c < 4; ++c) {
        ExpectMatches("UnpackSnorm2_10_10_10", unpack_component(Opcode::UnpackSnorm2_10_10_10, c),
                      [c](u32 a, u32) {
                          const u32 bits = c == 3 ? 2 : 10;
                          // Moves the field to the top of the word, then shifts it down
                          // arithmetically to extend its sign. Component 1 goes left by 32 - 10 -
                          // 10 = 12 and right by 22; component 3 already sits at the top and only
                          // goes right by 30.
                          const s32 raw = static_cast<s32>(a << (32 - 10 * c - bits)) >> (32 - bits);
                          const float scale = c == 3 ? 1.0f : 511.0f;
                          // The most negative code lies just past -1: -512 / 511 is about -1.002,
                          // and -2 / 1 is -2 for the two-bit field. Both clamp to -1.
                          return std::bit_cast<u32>(std::max(raw / scale, -1.0f));
                      });
        ExpectMatches("UnpackUint4x8", unpack_component(Opcode::UnpackUint4x8, c),
                      [c](u32 a, u32) { return a >> (8 * c) & 0xFF; });
    }
}

// Float kernels read their inputs as float bits and return float bits.
Kernel FloatUnary(Opcode op) {
    // The bit casts at both ends let float kernels use the same u32 buffer path as the integer
    // ones without changing a bit.
    return [op](BlockEmitter& emit, IR::Value a, IR::Value) {
        return emit(Opcode::BitCastU32F32, {emit(op, {emit(Opcode::BitCastF32U32, {a})})});
    };
}

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

TEST_F(EmitSpirvVulkan, FloatOpsMatchTheCpu) {
    ASSERT_TRUE(instance);
    // A list of its own rather than Inputs(), as random words would include NaNs and huge values
    // for which these references are of little use.
    std::vector<std::pair<u32, u32>> inputs;
    for (const float v : {0.0f, -0.0f, 0.25f, 0.5f, 1.5f, 2.5f, -2.5f, 3.75f, -0.125f, 10.0f,
                          123.456f, -7.5f, 1e-3f, 0.75f, 100.0f, -100.5f}) {
        // The second word serves Ldexp as an exponent from 0 to 7. The mask also makes negative
        // values usable: -2.5 truncates to -2, and -2 & 7 is 6.
        inputs.emplace_back(Bits(v), static_cast<u32>(static_cast<s32>(v) & 7));
    }
    const auto expect = [&](const char* what, const Kernel& kernel, auto reference,
                            float tolerance) {
        SCOPED_TRACE(what);
        const std::vector<u32> results = Run(kernel, inputs);
        ASSERT_EQ(results.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const float x = std::bit_cast<float>(inputs[i].first);
            const float expected = reference(x, inputs[i].second);
            const float got = std::bit_cast<float>(results[i]);
            // A tolerance of zero demands identical bits, so -0.0 and 0.0 count as different. Any
            // other tolerance compares values by absolute distance.
            if (tolerance == 0.0f) {
                EXPECT_EQ(results[i], Bits(expected)) << x;
            } else {
                EXPECT_NEAR(got, expected, tolerance) << x;
            }
        }
    };
    // In the default rounding mode nearbyint sends ties to the even neighbour: 0.5 becomes 0,
    // while 1.5 and 2.5 both become 2. -0.125 becomes -0.0, and the exact comparison checks that
    // sign too.
    expect("RoundEven", FloatUnary(Opcode::FPRoundEven32),
           [](float x, u32) { return std::nearbyint(x); }, 0.0f);
    // Subtracting the floor keeps the result from going negative: -2.5 - (-3) is 0.5, where
    // dropping the integer part would leave -0.5.
    expect("Fract", FloatUnary(Opcode::FPFract32),
           [](float x, u32) { return x - std::floor(x); }, 1e-6f);
    // The significand has a magnitude from 0.5 up to but not including 1, so 10 splits into 0.625
    // and an exponent of 4. The FrexpExp run further down checks the other half of the split.
    expect("FrexpSig", FloatUnary(Opcode::FPFrexpSig32),
           [](float x, u32) { int e; return std::frexp(x, &e); }, 0.0f);
    // The operand counts full turns, not radians: 0.25 is a quarter turn with a sine of 1. The
    // reference multiplies by two pi in double precision, so its own rounding stays far below the
    // tolerance.
    expect("Sin in turns", FloatUnary(Opcode::FPSin),
           [](float x, u32) { return static_cast<float>(std::sin(6.283185307179586 * x)); },
           2e-3f);
    expect("Cos in turns", FloatUnary(Opcode::FPCos),
           [](float x, u32) { return static_cast<float>(std::cos(6.283185307179586 * x)); }, 2e-3f);
    // Takes the exponent as an integer, so b goes in without a bit cast. For 2.5 the exponent is 2
    // and the result is 10.
    expect("Ldexp",
           [](BlockEmitter& emit, IR::Value a, IR::Value b) {
               const IR::Value x = emit(Opcode::BitCastF32U32, {a});
               return emit(Opcode::BitCastU32F32, {emit(Opcode::FPLdexp, {x, b})});
           },
           [](float x, u32 e) { return std::ldexp(x, static_cast<int>(e)); }, 0.0f);
    SCOPED_TRACE("FrexpExp");
    // Runs outside the helper because the result is an integer and not float bits. Negative
    // exponents compare as wrapped words: 0.25 is 0.5 * 2^-1, so -1 is expected as 0xFFFFFFFF;
    // zero has exponent 0.
    const std::vector<u32> exps = Run(
        [](BlockEmitter& emit, IR::Value a, IR::Value) {
            return emit(Opcode::FPFrexpExp32, {emit(Opcode::BitCastF32U32, {a})});
        },
        inputs);
    ASSERT_EQ(exps.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        int e = 0;
        std::frexp(std::bit_cast<float>(inputs[i].first), &e);
        EXPECT_EQ(exps[i], static_cast<u32>(e)) << i;
    }
}

TEST_F(EmitSpirvVulkan, ConversionsMatchTheCpu) {
    ASSERT_TRUE(instance);
    const auto to_float = [](Opcode op) {
        return [op](BlockEmitter& emit, IR::Value a, IR::Value) {
            return emit(Opcode::BitCastU32F32, {emit(op, {a})});
        };
    };
    // Values above 2^24 generally do not fit a float's significand, so this also checks the
    // rounding: 0xFFFFFFFF becomes 4294967296.0 on the host, and the device has to return the same
    // bits.
    ExpectMatches("ConvertF32U32", to_float(Opcode::ConvertF32U32),
                  [](u32 a, u32) { return Bits(static_cast<float>(a)); });
    // Same words read as signed: 0xFFFFFFFF has to become -1.0 here.
    ExpectMatches("ConvertF32S32", to_float(Opcode::ConvertF32S32),
                  [](u32 a, u32) { return Bits(static_cast<float>(static_cast<s32>(a))); });
    // Float to integer of values in range: the low 20 bits as a float.
    const auto from_float = [](Opcode op) {
        return [op](BlockEmitter& emit, IR::Value a, IR::Value) {
            // Twenty bits fit a float's 24-bit significand, so the step to float is exact and the
            // way back must return the integer itself. 0x12345678 is tested as 0x45678.
            const IR::Value small = emit(Opcode::BitwiseAnd32, {a, U32(0xFFFFF)});
            return emit(op, {emit(Opcode::ConvertF32U32, {small})});
        };
    };
    ExpectMatches("ConvertU32F32", from_float(Opcode::ConvertU32F32),
                  [](u32 a, u32) { return a & 0xFFFFF; });
    ExpectMatches("ConvertS32F32", from_float(Opcode::ConvertS32F32),
                  [](u32 a, u32) { return a & 0xFFFFF; });
    // Narrows to 16 bits first, so the sign comes from bit 15 and not from bit 31: 0xFFFFFFFF
    // gives 0xFFFFFFFF, whereas 0x80000000 gives 0.
    ExpectMatches("ConvertS32S16",
                  [](BlockEmitter& emit, IR::Value a, IR::Value) {
                      return emit(Opcode::ConvertS32S16, {emit(Opcode::ConvertU16U32, {a})});
                  },
                  [](u32 a, u32) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(a))); });
    ExpectMatches("ConvertS32S8",
                  [](BlockEmitter& emit, IR::Value a, IR::Value) {
                      return emit(Opcode::ConvertS32S8, {emit(Opcode::ConvertU8U32, {a})});
                  },
                  [](u32 a, u32) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(a))); });
}

// The device's subgroups have 8 lanes: lane i % 8 of subgroup i / 8.
TEST_F(EmitSpirvVulkan, LaneOpsMatchTheCpu) {
    ASSERT_TRUE(instance);
    const auto inputs = Inputs();
    // First input word of the given lane in the subgroup of invocation i. For i = 13 and lane 2
    // the subgroup starts at 8, so this is input 10.
    const auto subgroup = [&](std::size_t i, u32 lane) { return inputs[i / 8 * 8 + lane].first; };
    const auto expect = [&](const char* what, const Kernel& kernel, auto reference) {
        SCOPED_TRACE(what);
        const std::vector<u32> results = Run(kernel, inputs);
        ASSERT_EQ(results.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(results[i], reference(i)) << i;
        }
    };
    // In lane 3 of each subgroup the result is that invocation's own b; the other seven lanes keep
    // their a.
    expect("WriteLane",
           [](BlockEmitter& emit, IR::Value a, IR::Value b) {
               return emit(Opcode::WriteLane, {a, b, U32(3)});
           },
           [&](std::size_t i) { return i % 8 == 3 ? inputs[i].second : inputs[i].first; });
    expect("ReadLane",
           [](BlockEmitter& emit, IR::Value a, IR::Value) {
               return emit(Opcode::ReadLane, {a, U32(2)});
           },
           [&](std::size_t i) { return subgroup(i, 2); });
    // Unlike ReadLane above, the source lane differs from one invocation to the next. The mask
    // keeps it within the 8 lanes that exist.
    expect("Shuffle",
           [](BlockEmitter& emit, IR::Value a, IR::Value b) {
               return emit(Opcode::Shuffle, {a, emit(Opcode::BitwiseAnd32, {b, U32(7)})});
           },
           [&](std::size_t i) { return subgroup(i, inputs[i].second & 7); });
    expect("Ballot",
           [](BlockEmitter& emit, IR::Value a, IR::Value) {
               // The vote is the low bit of a, so about half of the random inputs vote yes and a
               // wrong lane order would show in the mask.
               const IR::Value odd = emit(Opcode::INotEqual32,
                                          {emit(Opcode::BitwiseAnd32, {a, U32(1)}), U32(0)});
               const IR::Value mask = emit(Opcode::UnpackUint2x32, {emit(Opcode::Ballot, {odd})});
               // Eight lanes occupy the low 8 bits of the 64-bit mask, so its first word holds
               // every vote.
               return emit(Opcode::CompositeExtractU32x2, {mask, U32(0)});
           },
           [&](std::size_t i) {
               // Rebuilds the mask from the inputs of the whole subgroup, so all eight of its
               // invocations must return the same word.
               u32 mask = 0;
               for (u32 lane = 0; lane < 8; ++lane) {
                   mask |= (subgroup(i, lane) & 1) << lane;
               }
               return mask;
           });
}

// Without native float min/max atomics the value's sign picks the integer
// atomic: every invocation's old value is a state the word went through.
TEST_F(EmitSpirvVulkan, FloatAtomicsBySignKeepEveryUpdate) {
    ASSERT_TRUE(instance);
    std::vector<std::pair<u32, u32>> inputs;
    for (u32 i = 0; i < Lanes; ++i) {
        // Every third value is negative, and since 101 is prime the 64 magnitudes all differ. The
        // first ones are -0, 37, 74 and -10.
        const float value = (i % 3 == 0 ? -1.0f : 1.0f) * static_cast<float>((i * 37) % 101);
        inputs.emplace_back(Bits(value), 0);
    }
    for (const bool is_max : {true, false}) {
        SCOPED_TRACE(is_max ? "max" : "min");
        // Starts beyond the inputs, whose magnitudes stay at or below 100, and on the opposite
        // side of the result. The word therefore has to change sign on its way, which brings in
        // comparisons between values of different signs as well as of equal ones.
        const float initial = is_max ? -1000.0f : 1000.0f;
        const Opcode op = is_max ? Opcode::BufferAtomicFMax32 : Opcode::BufferAtomicFMin32;
        const std::vector<u32> olds = Run(
            [op](BlockEmitter& emit, IR::Value a, IR::Value) {
                // The buffer word and the returned old value are float bits, while the op itself
                // works on a float, hence the cast on the way in and on the way out.
                const IR::Value value = emit(Opcode::BitCastF32U32, {a});
                return emit(Opcode::BitCastU32F32, {emit(op, {U32(0), U32(SharedWord), value})});
            },
            inputs, Bits(initial));
        ASSERT_EQ(olds.size(), inputs.size());
        // Min and max do not depend on the order of the updates, so a plain fold over the inputs
        // predicts the final word whatever order the device picks.
        float expected = initial;
        for (const auto& input : inputs) {
            const float v = std::bit_cast<float>(input.first);
            expected = is_max ? std::max(expected, v) : std::min(expected, v);
        }
        EXPECT_EQ(std::bit_cast<float>(last_shared_word), expected);
        for (const u32 old : olds) {
            const float o = std::bit_cast<float>(old);
            // The word moves in one direction only, so every old value lies between the initial
            // and the final one. An old value outside that range was never in the word.
            EXPECT_TRUE(is_max ? o <= expected && o >= initial : o >= expected && o <= initial) << o;
        }
    }
}

// A compute stage of `Lanes` invocations on the device's 8-lane subgroups
// that reads its invocation index and writes one buffer of `words` words.
StageRecords LaneRecords(u32 words) {
    // Describes a 64 by 1 by 1 workgroup and leaves the lane flags unset. Each test adds them
    // itself or has a pass find them; one of the tests depends on that.
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(IR::Attribute::LocalInvocationIndex, 1);
    HwComputeRuntimeInfo& cs = records.runtime_info.hw.cs_info;
    cs.num_thread_x = Lanes;
    cs.num_thread_y = 1;
    cs.num_thread_z = 1;
    records.profile.subgroup_size = 8;
    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, words * 4, 0};
    buffer.used_types = Type::U32;
    buffer.is_written = true;
    records.info.buffers.push_back(buffer);
    return records;
}

// A program of `info` whose structure is one block.
struct SingleBlockProgram {
    // Registers the block twice, in the block list and as the node of the structured syntax list.
    // The passes' findings are read back through the same `info`, so it has to stay alive as long
    // as this object.
    explicit SingleBlockProgram(Info& info) : program{info} {
        block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        IR::AbstractSyntaxNode node{};
        node.type = IR::AbstractSyntaxNode::Type::Block;
        node.data.block = block;
        program.syntax_list.push_back(node);
    }

    // The module of the block's instructions, emitted in order.
    BuiltModule Emit(StageRecords& records) {
        // Run this after the passes: it emits the block as they left it, and Build reads the flags
        // they put into the records.
        return Build(records, [&](EmitContext& ctx) {
            for (IR::Inst& inst : *block) {
                EmitInst(ctx, &inst);
            }
        });
    }

    // Owns the block and its instructions. Being declared ahead of the program, it is destroyed
    // after it, so the program's pointers do not outlive what they refer to.
    Pools pools{256, 4};
    IR::Program program;
    IR::Block* block{};
};

// The wave64 lowering on the device's 8-lane subgroups: every lane of a
// 64-lane workgroup sees the whole wave's ballot, lane 40's value and the
// 64-bit mask of the lanes below it, through the scratch slots.
TEST_F(EmitSpirvVulkan, Wave64LoweringSpansTheDevicesSubgroups) {
    ASSERT_TRUE(instance);
    constexpr u32 Outputs = 4;
    // 64 input words followed by four result words for each lane, 320 in all.
    constexpr u32 Words = Lanes + Outputs * Lanes;
    StageRecords records = LaneRecords(Words);
    records.info.uses_lane_id = true;
    records.info.uses_group_ballot = true;
    // Gives the lowering room for its scratch slots in shared memory; the kernel itself uses none.
    records.profile.max_shared_memory_size = 32 * 1024;
    SingleBlockProgram single{records.info};
    IR::Program& program = single.program;
    IR::Block* const block = single.block;
    IR::IREmitter ir{*block};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 a{ir.LoadBufferU32(1, ir.Imm32(0u), index, {})};
    // Each lane votes with the low bit of its input, so the expected ballot can be computed from
    // the inputs alone.
    const IR::U1 odd = ir.INotEqual(ir.BitwiseAnd(a, ir.Imm32(1u)), ir.Imm32(0u));
    const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(odd));
    // Of the mask of lower lanes just the upper half is stored, the part that a subgroup of 8
    // lanes cannot fill by itself.
    const IR::U32 results[Outputs] = {
        IR::U32{ir.CompositeExtract(mask, 0)}, IR::U32{ir.CompositeExtract(mask, 1)},
        ir.ReadLane(a, ir.Imm32(40u)), ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 1)};
    for (u32 k = 0; k < Outputs; ++k) {
        // Word index * 4 + 64 + k: lane 5 stores its lane read, k = 2, at word 86.
        const IR::U32 at{ir.IAdd(ir.IMul(index, ir.Imm32(Outputs)), ir.Imm32(Lanes + k))};
        ir.StoreBufferU32(1, ir.Imm32(0u), at, results[k], {});
    }
    program.post_order_blocks = IR::PostOrder(block);
    // Rewrites the block in place, so the kernel has to be complete by now and emission has to
    // come after it.
    Optimization::LowerWave64BallotPass(program, records.runtime_info, records.profile);
    // The pass reports the shared memory it added, here 32 bytes. Emission sizes the memory from
    // the records, so a wrong figure would spoil everything that follows, and the test stops.
    ASSERT_EQ(records.info.extra_shared_memory, 32u);
    // No info collection pass runs in this test, so the type with which the scratch slots are
    // accessed is declared by hand. It has to happen before Emit.
    records.info.shared_types = Type::U32;
    const BuiltModule module = single.Emit(records);

    const auto inputs = Inputs();
    std::vector<u32> words(Words);
    for (u32 i = 0; i < Lanes; ++i) {
        words[i] = inputs[i].first;
    }
    ComputeRunner runner{*instance};
    const std::vector<u32> after = runner.Run(module.words, words);
    ASSERT_EQ(after.size(), Words);
    u64 expected_mask = 0;
    for (u32 i = 0; i < Lanes; ++i) {
        // Widens the vote before shifting, as lanes 32 to 63 land in the upper word.
        expected_mask |= u64{inputs[i].first & 1} << i;
    }
    for (u32 i = 0; i < Lanes; ++i) {
        const u32* const out = &after[Lanes + Outputs * i];
        EXPECT_EQ(out[0], static_cast<u32>(expected_mask)) << i;
        EXPECT_EQ(out[1], static_cast<u32>(expected_mask >> 32)) << i;
        // Lane 40 belongs to device subgroup 5, so the lanes of the seven other subgroups can get
        // its value only through shared memory.
        EXPECT_EQ(out[2], inputs[40].first) << i;
        // Lane i has i lower lanes. For lane 40 that is 40 set bits, so the upper word is 0xFF;
        // for lanes 0 to 32 it is 0.
        EXPECT_EQ(out[3], static_cast<u32>(((u64{1} << i) - 1) >> 32)) << i;
    }
}

// A written lane that only the data names: the emitted compare needs the
// lane index, which the info pass (not the test) asks the context for. The
// device's subgroups have 8 lanes, so lane 5 is lane 5 of each.
TEST_F(EmitSpirvVulkan, WriteLaneToALaneKnownOnlyAtRunTime) {
    ASSERT_TRUE(instance);
    // Word 64 holds the lane number. Inputs take words 0 to 63 and results words 65 to 128, hence
    // 129 words in all.
    constexpr u32 LaneWord = Lanes;
    constexpr u32 Words = 2 * Lanes + 1;
    constexpr u32 Written = 0xABCD1234;
    StageRecords records = LaneRecords(Words);
    SingleBlockProgram single{records.info};
    IR::Program& program = single.program;
    IR::Block* const block = single.block;
    IR::IREmitter ir{*block};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 a{ir.LoadBufferU32(1, ir.Imm32(0u), index, {})};
    // A load from a fixed word gives all invocations the same lane, yet the emitter sees no
    // constant that it could fold into the compare.
    const IR::U32 lane{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(LaneWord), {})};
    const IR::U32 result = ir.WriteLane(a, ir.Imm32(Written), lane);
    ir.StoreBufferU32(1, ir.Imm32(0u), IR::U32{ir.IAdd(index, ir.Imm32(LaneWord + 1))}, result,
                      {});
    program.post_order_blocks = IR::PostOrder(block);
    // Has to run before Emit. LaneRecords does not set uses_lane_id, so the expectation below
    // holds only if the pass finds the need for it in the WriteLane with a lane that is not
    // constant.
    Optimization::CollectShaderInfoPass(program, records.profile, false);
    EXPECT_TRUE(records.info.uses_lane_id);
    const BuiltModule module = single.Emit(records);

    const auto inputs = Inputs();
    std::vector<u32> words(Words);
    for (u32 i = 0; i < Lanes; ++i) {
        words[i] = inputs[i].first;
    }
    words[LaneWord] = 5;
    ComputeRunner runner{*instance};
    const std::vector<u32> after = runner.Run(module.words, words);
    ASSERT_EQ(after.size(), Words);
    for (u32 i = 0; i < Lanes; ++i) {
        // The write repeats in each of the eight subgroups: invocations 5, 13, 21 and so on up to
        // 61 return the constant, and all others their own input.
        EXPECT_EQ(after[LaneWord + 1 + i], i % 8 == 5 ? Written : inputs[i].first) << i;
    }
}

// ---- Packs and unpacks --------------------------------------------------------

using Words = std::array<u32, 4>;

// Unsigned small float with a 5-bit exponent (bias 15) and `m` mantissa
// bits: negative values give 0, finite values past the largest code
// saturate to it.
u32 EncodeSmallFloat(float x, u32 m) {
    // Used with m = 6 for the 11-bit fields and m = 5 for the 10-bit one. The sign is tested
    // first, so -0.0, negative infinity and a NaN with its sign bit set also give 0.
    const u32 bits = std::bit_cast<u32>(x);
    if (bits == 0 || (bits >> 31) != 0) {
        return 0;
    }
    if (std::isnan(x)) {
        // All exponent bits set with a mantissa other than zero marks a NaN; a zero mantissa, as
        // in the next case, marks infinity.
        return (31u << m) | 1;
    }
    if (std::isinf(x)) {
        return 31u << m;
    }
    // Unbiased exponent of the input. A denormal float yields -127 and so takes the branch for
    // tiny values.
    int e = static_cast<int>(bits >> 23 & 0xFF) - 127;
    if (e <= -15) {
        // Below 2^-14 the code counts steps of 2^-(m + 14). With m = 6, 2^-15 becomes 32 steps,
        // code 0x20. Rounding can reach 2^m, which is already the code of the smallest normal
        // value.
        const u32 d = static_cast<u32>(std::nearbyint(x * static_cast<float>(1u << (m + 14))));
        return d >> m ? 1u << m : d;
    }
    // Scales the significand to m + 1 bits including the leading one. With m = 6, 1.5 gives 96,
    // and the code is 15 << 6 | 32 = 0x3E0.
    u32 q = static_cast<u32>(std::nearbyint(std::ldexp(x, static_cast<int>(m) - e)));
    // Rounding up can carry into the next power of two: 1.999 with m = 6 rounds to 128, which is
    // halved to 64 while the exponent rises by one, giving the code of 2.0.
    if (q >= 2u << m) {
        q >>= 1;
        ++e;
    }
    // Tested after the carry, because rounding alone can push a value over the limit. With m = 6,
    // 65520 rounds up to 65536 and ends as 0x7BF, which stands for 65024.
    if (e > 15) {
        return (31u << m) - 1;
    }
    return static_cast<u32>(e + 15) << m | (q & ((1u << m) - 1));
}

float DecodeSmallFloat(u32 v, u32 m) {
    const u32 exponent = v >> m & 31;
    const u32 mantissa = v & ((1u << m) - 1);
    if (exponent == 0) {
        // A zero exponent has no implicit leading one. With m = 6, code 1 is 2^-20, the smallest
        // value above zero.
        return std::ldexp(static_cast<float>(mantissa), -static_cast<int>(m + 14));
    }
    if (exponent == 31) {
        // Sets a float's exponent bits and keeps the mantissa: zero makes infinity, anything else
        // a NaN. The payload is of no importance, because Close accepts any NaN for another.
        return std::bit_cast<float>(mantissa | 0x7F800000u);
    }
    // With m = 6, code 0x3C0 has exponent 15 and mantissa 0, so it is 1.0 * 2^0 = 1.
    return std::ldexp(1.0f + static_cast<float>(mantissa) / static_cast<float>(1u << m),
                      static_cast<int>(exponent) - 15);
}

// The count has to stay below 32, or the shift that builds the mask would be undefined. The widest
// field used here has 16 bits.
u32 Field(u32 word, u32 offset, u32 count) {
    return word >> offset & ((1u << count) - 1);
}

// Same sign extension as in the BitFieldSExtract reference: the 16-bit field 0x8000 becomes 0 -
// 0x8000 = -32768.
s32 SignedField(u32 word, u32 offset, u32 count) {
    const u32 sign = 1u << (count - 1);
    return static_cast<s32>((Field(word, offset, count) ^ sign) - sign);
}

// Float results equal the reference within `ulps` units in the last place
// (NaN matches NaN).
::testing::AssertionResult Close(u32 got, u32 want, u32 ulps) {
    const float g = std::bit_cast<float>(got), w = std::bit_cast<float>(want);
    if (got == want || (std::isnan(g) && std::isnan(w))) {
        return ::testing::AssertionSuccess();
    }
    // Floats of equal sign are ordered like their bit patterns, so the difference of the patterns
    // counts the representable steps between them: 0x3F800000 and 0x3F800001 are 1 apart.
    // Computing in 64 bits keeps the subtraction from overflowing.
    const s64 distance = static_cast<s64>(static_cast<s32>(got)) - static_cast<s32>(want);
    // Differing signs fail even for 0.0 against -0.0, as the patterns of opposite signs do not lie
    // side by side.
    if ((got >> 31) == (want >> 31) && std::llabs(distance) <= ulps) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << g << " (" << std::hex << got << "), want "
                                         << w << " (" << want << ")";
}

// Any count other than 2 or 3 is taken as 4, so the case tables may hold just these three sizes.
Opcode ExtractOf(u32 components) {
    return components == 2 ? Opcode::CompositeExtractF32x2
                           : components == 3 ? Opcode::CompositeExtractF32x3
                                             : Opcode::CompositeExtractF32x4;
}

// One unpack op with its host reference. `components` is both the size of the op's result vector
// and the number of words each invocation stores, so it must not exceed MaxResults.
struct UnpackCase {
    const char* what;
    Opcode op;
    u32 components;
    std::function<Words(u32)> reference; // result bits
    u32 ulps;
};

// Integer and small float formats convert exactly and get a tolerance of 0. Normalised ones are
// quotients such as n / 1023, which the device may round differently, so they are allowed 1 or 2
// units.
std::vector<UnpackCase> UnpackCases() {
    const auto f = [](float v) { return std::bit_cast<u32>(v); };
    return {
        {"UnpackUint2x16", Opcode::UnpackUint2x16, 2,
         [](u32 a) { return Words{Field(a, 0, 16), Field(a, 16, 16)}; }, 0},
        {"UnpackSint2x16", Opcode::UnpackSint2x16, 2,
         [](u32 a) {
             // References for two components leave the last two words at 0; the test compares just
             // the first `components` entries.
             return Words{u32(SignedField(a, 0, 16)), u32(SignedField(a, 16, 16))};
         }, 0},
        {"UnpackSint4x8", Opcode::UnpackSint4x8, 4,
         [](u32 a) {
             return Words{u32(SignedField(a, 0, 8)), u32(SignedField(a, 8, 8)),
                          u32(SignedField(a, 16, 8)), u32(SignedField(a, 24, 8))};
         }, 0},
        {"UnpackUint2_10_10_10", Opcode::UnpackUint2_10_10_10, 4,
         [](u32 a) { return Words{Field(a, 0, 10), Field(a, 10, 10), Field(a, 20, 10), Field(a, 30, 2)}; }, 0},
        {"UnpackSint2_10_10_10", Opcode::UnpackSint2_10_10_10, 4,
         [](u32 a) {
             return Words{u32(SignedField(a, 0, 10)), u32(SignedField(a, 10, 10)),
                          u32(SignedField(a, 20, 10)), u32(SignedField(a, 30, 2))};
         }, 0},
        {"UnpackUnorm2_10_10_10", Opcode::UnpackUnorm2_10_10_10, 4,
         [f](u32 a) {
             return Words{f(Field(a, 0, 10) / 1023.0f), f(Field(a, 10, 10) / 1023.0f),
                          f(Field(a, 20, 10) / 1023.0f), f(Field(a, 30, 2) / 3.0f)};
         }, 1},
        {"UnpackUfloat10_11_11", Opcode::UnpackUfloat10_11_11, 3,
         [f](u32 a) {
             // The fields start at bits 0, 11 and 22. The first two have 6 mantissa bits and the
             // last, one bit narrower, has 5.
             return Words{f(DecodeSmallFloat(Field(a, 0, 11), 6)),
                          f(DecodeSmallFloat(Field(a, 11, 11), 6)),
                          f(DecodeSmallFloat(Field(a, 22, 10), 5))};
         }, 0},
        {"UnpackUnorm2x16", Opcode::UnpackUnorm2x16, 2,
         [f](u32 a) { return Words{f(Field(a, 0, 16) / 65535.0f), f(Field(a, 16, 16) / 65535.0f)}; }, 2},
        {"UnpackSnorm2x16", Opcode::UnpackSnorm2x16, 2,
         [f](u32 a) {
             // -32768 / 32767 lies slightly below -1, so the lowest code needs the clamp, as in
             // the other signed normalised formats.
             return Words{f(std::max(SignedField(a, 0, 16) / 32767.0f, -1.0f)),
                          f(std::max(SignedField(a, 16, 16) / 32767.0f, -1.0f))};
         }, 2},
        {"UnpackHalf2x16", Opcode::UnpackHalf2x16, 2,
         [f](u32 a) {
             // Widening a half to a float is exact, denormals included, hence the tolerance of 0.
             // The cast to u16 cuts off the other half.
             return Words{f(static_cast<float>(std::bit_cast<_Float16>(static_cast<u16>(a)))),
                          f(static_cast<float>(std::bit_cast<_Float16>(static_cast<u16>(a >> 16))))};
         }, 0},
        {"UnpackUnorm4x8", Opcode::UnpackUnorm4x8, 4,
         [f](u32 a) {
             return Words{f(Field(a, 0, 8) / 255.0f), f(Field(a, 8, 8) / 255.0f),
                          f(Field(a, 16, 8) / 255.0f), f(Field(a, 24, 8) / 255.0f)};
         }, 2},
        {"UnpackSnorm4x8", Opcode::UnpackSnorm4x8, 4,
         [f](u32 a) {
             Words w{};
             for (u32 c = 0; c < 4; ++c) {
                 w[c] = f(std::max(SignedField(a, 8 * c, 8) / 127.0f, -1.0f));
             }
             return w;
         }, 2},
    };
}

// Every unpack over edge words (the small floats' 1.0, infinity, NaN,
// smallest denormal and largest finite codes among them) and random words.
TEST_F(EmitSpirvVulkan, UnpacksMatchTheCpu) {
    ASSERT_TRUE(instance);
    std::vector<std::pair<u32, u32>> inputs;
    // The shifted triples fill the 11, 11 and 10-bit fields one by one. The first is 1.0,
    // infinity, 1.0; the second has the smallest denormal in all three; the third is NaN and twice
    // the largest finite code; the last is NaN, the denormal 2^-15 and infinity.
    for (const u32 word :
         {0x00000000u, 0xFFFFFFFFu, 0x8000FFFFu, 0x04030201u, 0x00000200u, 0x80000000u,
          0x3C0u | 0x7C0u << 11 | 0x1E0u << 22, 0x001u | 0x001u << 11 | 0x001u << 22,
          0x7C1u | 0x7BFu << 11 | 0x3DFu << 22, 0x7FFu | 0x020u << 11 | 0x3E0u << 22,
          0x7F7F7F7Fu, 0x81818181u, 0x7FFF8001u}) {
        // Unpacks take one word, so the second one stays 0 and the kernel ignores it.
        inputs.emplace_back(word, 0);
    }
    std::mt19937 random{3610};
    while (inputs.size() < Lanes) {
        inputs.emplace_back(random(), 0);
    }
    for (const UnpackCase& c : UnpackCases()) {
        SCOPED_TRACE(c.what);
        // All components are checked in a single run, with the op emitted once. A case with 3
        // components returns 192 words, grouped by invocation.
        const std::vector<u32> results = RunWide(
            [&](BlockEmitter& emit, IR::Value, IR::Value a, IR::Value) {
                const IR::Value vector = emit(c.op, {a});
                std::vector<IR::Value> words;
                for (u32 k = 0; k < c.components; ++k) {
                    words.push_back(emit(Opcode::BitCastU32F32,
                                         {emit(ExtractOf(c.components), {vector, U32(k)})}));
                }
                return words;
            },
            c.components, inputs);
        ASSERT_EQ(results.size(), inputs.size() * c.components);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const Words want = c.reference(inputs[i].first);
            for (u32 k = 0; k < c.components; ++k) {
                EXPECT_TRUE(Close(results[i * c.components + k], want[k], c.ulps))
                    << std::hex << inputs[i].first << " component " << k;
            }
        }
    }
}

using Vector = std::array<float, 4>;

// One pack op with its host reference. `components` sets the width of the operand vector; the
// reference gets four floats anyway and ignores those it does not need.
struct PackCase {
    const char* what;
    Opcode op;
    u32 components;
    std::function<u32(const Vector&)> reference;
    bool bit_patterns; // the components are integer bits, not values
};

u32 Bits4(const Vector& v, u32 c) {
    return std::bit_cast<u32>(v[c]);
}

// Clamps, scales and rounds with ties to even: 0.5 * 255 = 127.5 becomes 128. The step through s32
// gives negative results in two's complement, so -1 * 511 masked to ten bits is 0x201. A NaN
// passes through the clamp and has no defined conversion, so the test leaves such vectors out.
u32 RoundClamped(float v, float low, float scale) {
    return static_cast<u32>(static_cast<s32>(std::nearbyint(std::clamp(v, low, 1.0f) * scale)));
}

std::vector<PackCase> PackCases() {
    return {
        {"PackUint2x16", Opcode::PackUint2x16, 2,
         [](const Vector& v) { return (Bits4(v, 0) & 0xFFFF) | Bits4(v, 1) << 16; }, true},
        {"PackUint4x8", Opcode::PackUint4x8, 4,
         [](const Vector& v) {
             return (Bits4(v, 0) & 0xFF) | (Bits4(v, 1) & 0xFF) << 8 | (Bits4(v, 2) & 0xFF) << 16 |
                    Bits4(v, 3) << 24;
         }, true},
        {"PackUint2_10_10_10", Opcode::PackUint2_10_10_10, 4,
         [](const Vector& v) {
             return (Bits4(v, 0) & 1023) | (Bits4(v, 1) & 1023) << 10 |
                    (Bits4(v, 2) & 1023) << 20 | Bits4(v, 3) << 30;
         }, true},
        {"PackUnorm2_10_10_10", Opcode::PackUnorm2_10_10_10, 4,
         [](const Vector& v) {
             return RoundClamped(v[0], 0.0f, 1023.0f) | RoundClamped(v[1], 0.0f, 1023.0f) << 10 |
                    RoundClamped(v[2], 0.0f, 1023.0f) << 20 | RoundClamped(v[3], 0.0f, 3.0f) << 30;
         }, false},
        {"PackSnorm2_10_10_10", Opcode::PackSnorm2_10_10_10, 4,
         [](const Vector& v) {
             // The masks matter here, since a negative field has all its upper bits set and would
             // otherwise spill over its neighbours. The top field needs none: -1 << 30 leaves
             // 0xC0000000.
             return (RoundClamped(v[0], -1.0f, 511.0f) & 1023) |
                    (RoundClamped(v[1], -1.0f, 511.0f) & 1023) << 10 |
                    (RoundClamped(v[2], -1.0f, 511.0f) & 1023) << 20 |
                    RoundClamped(v[3], -1.0f, 1.0f) << 30;
         }, false},
        {"PackUfloat10_11_11", Opcode::PackUfloat10_11_11, 3,
         [](const Vector& v) {
             // Unlike the normalised formats this has no fixed range, so clamping, infinity and
             // NaN are left to EncodeSmallFloat.
             return EncodeSmallFloat(v[0], 6) | EncodeSmallFloat(v[1], 6) << 11 |
                    EncodeSmallFloat(v[2], 5) << 22;
         }, false},
        {"PackUnorm4x8", Opcode::PackUnorm4x8, 4,
         [](const Vector& v) {
             u32 word = 0;
             for (u32 c = 0; c < 4; ++c) {
                 word |= RoundClamped(v[c], 0.0f, 255.0f) << (8 * c);
             }
             return word;
         }, false},
        {"PackSnorm4x8", Opcode::PackSnorm4x8, 4,
         [](const Vector& v) {
             u32 word = 0;
             for (u32 c = 0; c < 4; ++c) {
                 word |= (RoundClamped(v[c], -1.0f, 127.0f) & 0xFF) << (8 * c);
             }
             return word;
         }, false},
        {"PackHalf2x16", Opcode::PackHalf2x16, 2,
         [](const Vector& v) {
             const auto half = [](float x) {
                 // The conversion rounds to nearest, so 65520 and above become infinity instead of
                 // saturating like the small floats. Going through u16 keeps sign bits out of the
                 // upper half.
                 return u32{std::bit_cast<u16>(static_cast<_Float16>(x))};
             };
             return half(v[0]) | half(v[1]) << 16;
         }, false},
        {"PackUnorm2x16", Opcode::PackUnorm2x16, 2,
         [](const Vector& v) {
             return RoundClamped(v[0], 0.0f, 65535.0f) | RoundClamped(v[1], 0.0f, 65535.0f) << 16;
         }, false},
        {"PackSnorm2x16", Opcode::PackSnorm2x16, 2,
         [](const Vector& v) {
             return (RoundClamped(v[0], -1.0f, 32767.0f) & 0xFFFF) |
                    RoundClamped(v[1], -1.0f, 32767.0f) << 16;
         }, false},
    };
}

// Every pack over the vectors of its edge cases and random vectors: the
// inputs of invocation i are the four words at 4 * i.
TEST_F(EmitSpirvVulkan, PacksOfVectorsMatchTheCpu) {
    ASSERT_TRUE(instance);
    const auto bits = [](u32 v) { return std::bit_cast<float>(v); };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The edge vectors aim at the small float limits: 65024 and 64512 are the largest 11-bit and
    // 10-bit values, 65520 rounds past the first, and 2^-20 and 2^-19 are their smallest
    // denormals. Values outside -1 to 1 and the infinities test the clamps of the normalised
    // formats.
    std::vector<Vector> values{
        {1.0f, 0.5f, 0.0f, 1.0f},    {2.0f, -1.0f, 0.25f, 0.5f},   {-1.0f, 1.0f, 0.0f, -1.0f},
        {1.0f, -1.0f, inf, 0.0f},    {-inf, nan, 0.0f, 0.0f},      {std::ldexp(1.0f, -15), 65024.0f, 1.0f, 0.0f},
        {65536.0f, 131072.0f, 131072.0f, 0.0f}, {65520.0f, 64512.0f, 65000.0f, 0.0f},
        {std::ldexp(1.0f, -20), std::ldexp(1.0f, -14), std::ldexp(1.0f, -19), 0.0f},
        {1e10f, 3.0e5f, 1e-30f, 0.0f},
    };
    std::mt19937 random{3611};
    std::uniform_real_distribution<float> spread{-1.5f, 1.5f};
    std::uniform_real_distribution<float> wide{0.0f, 70000.0f};
    // Half the lanes, because a vector takes four words and the input area holds 128. Random
    // vectors alternate between a narrow range around the normalised limits and a wide one that
    // passes the largest small float.
    while (values.size() < Lanes / 2) {
        const bool small = values.size() % 2 == 0;
        values.push_back(small ? Vector{spread(random), spread(random), spread(random), spread(random)}
                               : Vector{wide(random), wide(random), wide(random), spread(random)});
    }
    // Patterns with bits above the field widths, which the integer packs have to drop: in a
    // ten-bit field 0x400 becomes 0 and 0x3FF stays, and 5 becomes 1 in a two-bit field.
    std::vector<Vector> patterns{
        {bits(0x12345), bits(0xABCDE), bits(0), bits(0)}, {bits(1), bits(2), bits(3), bits(4)},
        {bits(0xFFFFFFFF), bits(0x400), bits(0x3FF), bits(5)},
    };
    while (patterns.size() < Lanes / 2) {
        patterns.push_back({bits(random()), bits(random()), bits(random()), bits(random())});
    }
    // Splits a vector over two neighbouring input pairs, so vector i lies in words 4i to 4i + 3
    // without a gap and can be loaded as one vec4.
    const auto pairs = [](const std::vector<Vector>& vectors) {
        std::vector<std::pair<u32, u32>> inputs;
        for (const Vector& v : vectors) {
            inputs.emplace_back(std::bit_cast<u32>(v[0]), std::bit_cast<u32>(v[1]));
            inputs.emplace_back(std::bit_cast<u32>(v[2]), std::bit_cast<u32>(v[3]));
        }
        return inputs;
    };
    for (const PackCase& c : PackCases()) {
        SCOPED_TRACE(c.what);
        const std::vector<Vector>& vectors = c.bit_patterns ? patterns : values;
        const std::vector<u32> results = RunWide(
            [&](BlockEmitter& emit, IR::Value index, IR::Value, IR::Value) {
                // Only 32 vectors exist for 64 invocations, so the index wraps: invocation 33
                // loads vector 1 from word 4 again.
                const IR::Value first = emit(Opcode::ShiftLeftLogical32,
                                             {emit(Opcode::BitwiseAnd32, {index, U32(31)}), U32(2)});
                const IR::Value vector = emit(Opcode::LoadBufferF32x4, {U32(0), first});
                std::vector<IR::Value> parts;
                for (u32 k = 0; k < c.components; ++k) {
                    parts.push_back(emit(Opcode::CompositeExtractF32x4, {vector, U32(k)}));
                }
                IR::Value operand = vector;
                // The narrower ops take a vec2 or vec3 operand, so the loaded vec4 is rebuilt from
                // its first parts.
                if (c.components == 2) {
                    operand = emit(Opcode::CompositeConstructF32x2, {parts[0], parts[1]});
                } else if (c.components == 3) {
                    operand = emit(Opcode::CompositeConstructF32x3, {parts[0], parts[1], parts[2]});
                }
                return std::vector<IR::Value>{emit(c.op, {operand})};
            },
            1, pairs(vectors));
        // Two pairs per vector make 64 results. The loop compares the first 32; the others come
        // from the repeated vectors.
        ASSERT_EQ(results.size(), 2 * vectors.size());
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            const Vector& v = vectors[i];
            // Only the small floats give NaN a code.
            if (!c.bit_patterns && c.op != Opcode::PackUfloat10_11_11 &&
                std::any_of(v.begin(), v.end(), [](float x) { return std::isnan(x); })) {
                // Leaves out the whole vector, also its components that are not NaN, since the
                // pack yields one word for all of them.
                continue;
            }
            EXPECT_EQ(results[i], c.reference(v))
                << std::hex << results[i] << " for " << v[0] << ", " << v[1] << ", " << v[2]
                << ", " << v[3];
        }
    }
}

// ---- Atomics ------------------------------------------------------------------

struct AtomicCase {
    // One atomic op with all that is needed to judge its outcome without knowing the order of the
    // updates. `shared` selects workgroup memory instead of the buffer word, which changes both
    // the operands and the way the word is set up.
    const char* what;
    Opcode op;
    bool shared;
    u32 initial;
    // The word after all updates, from the initial word and every value.
    std::function<u32(u32, u32)> combine;
    // What each old value must satisfy, given the initial and final words and
    // the invocation's value.
    std::function<bool(u32 old, u32 initial, u32 final_word, u32 value)> old_ok;
};

// Bounds are inclusive and compared as unsigned, so the signed cases need checks of their own.
bool Between(u32 old, u32 low, u32 high) {
    return old >= low && old <= high;
}

std::vector<AtomicCase> AtomicCases() {
    // For add, subtract, xor and swap, whose words may wrap or move either way, so an old value
    // has no bounds. The multiset comparison in the test still covers them.
    const auto any = [](u32, u32, u32, u32) { return true; };
    const auto umax = [](u32 old, u32 initial, u32 final_word, u32) { return Between(old, initial, final_word); };
    const auto umin = [](u32 old, u32 initial, u32 final_word, u32) { return Between(old, final_word, initial); };
    // Casts all three words, since a signed maximum that rises from negative to positive falls
    // when read as unsigned.
    const auto smax = [](u32 old, u32 initial, u32 final_word, u32) {
        return static_cast<s32>(old) >= static_cast<s32>(initial) && static_cast<s32>(old) <= static_cast<s32>(final_word);
    };
    const auto smin = [](u32 old, u32 initial, u32 final_word, u32) {
        return static_cast<s32>(old) <= static_cast<s32>(initial) && static_cast<s32>(old) >= static_cast<s32>(final_word);
    };
    // And only clears bits, Or only sets them.
    const auto and_ok = [](u32 old, u32 initial, u32 final_word, u32) {
        // Every state has a subset of the initial bits and still contains all final ones. From
        // 0xFF to 0x0F, 0x3F is a possible state, while 0x07 and 0x10F are not.
        return (old & ~initial) == 0 && (old & final_word) == final_word;
    };
    const auto or_ok = [](u32 old, u32 initial, u32 final_word, u32) {
        // The mirror image: a state holds at least the initial bits and at most the final ones.
        return (old & initial) == initial && (old | final_word) == final_word;
    };
    const auto add = [](u32 w, u32 v) { return w + v; };
    const auto sub = [](u32 w, u32 v) { return w - v; };
    const auto xor_ = [](u32 w, u32 v) { return w ^ v; };
    const auto umax_c = [](u32 w, u32 v) { return std::max(w, v); };
    const auto umin_c = [](u32 w, u32 v) { return std::min(w, v); };
    const auto smax_c = [](u32 w, u32 v) { return u32(std::max(s32(w), s32(v))); };
    const auto smin_c = [](u32 w, u32 v) { return u32(std::min(s32(w), s32(v))); };
    const auto and_c = [](u32 w, u32 v) { return w & v; };
    const auto or_c = [](u32 w, u32 v) { return w | v; };
    // Initial words lie away from the expected result so that the updates must change them: the
    // signed maximum starts near the lowest value, the unsigned minimum near the highest. The
    // swap's `combine` is a mere filler, as its final word depends on the order and the test does
    // not call it for swaps.
    return {
        {"buffer add", Opcode::BufferAtomicIAdd32, false, 7, add, any},
        {"buffer sub", Opcode::BufferAtomicISub32, false, 7, sub, any},
        {"buffer smin", Opcode::BufferAtomicSMin32, false, 0x40000000, smin_c, smin},
        {"buffer umin", Opcode::BufferAtomicUMin32, false, 0xFFFFFFF0, umin_c, umin},
        {"buffer smax", Opcode::BufferAtomicSMax32, false, 0x80000005, smax_c, smax},
        {"buffer umax", Opcode::BufferAtomicUMax32, false, 3, umax_c, umax},
        {"buffer and", Opcode::BufferAtomicAnd32, false, 0xFFFFFFFF, and_c, and_ok},
        {"buffer or", Opcode::BufferAtomicOr32, false, 0x10, or_c, or_ok},
        {"buffer xor", Opcode::BufferAtomicXor32, false, 0x5A5A5A5A, xor_, any},
        {"buffer swap", Opcode::BufferAtomicSwap32, false, 0xDEAD, [](u32, u32) { return 0u; }, any},
        {"shared add", Opcode::SharedAtomicIAdd32, true, 7, add, any},
        {"shared sub", Opcode::SharedAtomicISub32, true, 7, sub, any},
        {"shared smin", Opcode::SharedAtomicSMin32, true, 0x40000000, smin_c, smin},
        {"shared umin", Opcode::SharedAtomicUMin32, true, 0xFFFFFFF0, umin_c, umin},
        {"shared smax", Opcode::SharedAtomicSMax32, true, 0x80000005, smax_c, smax},
        {"shared umax", Opcode::SharedAtomicUMax32, true, 3, umax_c, umax},
        {"shared and", Opcode::SharedAtomicAnd32, true, 0xFFFFFFFF, and_c, and_ok},
        {"shared or", Opcode::SharedAtomicOr32, true, 0x10, or_c, or_ok},
        {"shared xor", Opcode::SharedAtomicXor32, true, 0x5A5A5A5A, xor_, any},
    };
}

// Passed to RunWide as its setup, so the shared memory is declared before the module is built.
// Buffer cases pass an empty function and go without it.
void UseSharedWord(StageRecords& records) {
    records.info.shared_types = Type::U32;
    records.runtime_info.hw.cs_info.shared_memory_size = 64;
}

// Every invocation updates one word. Shared memory starts from the initial
// word, written by all invocations before a barrier, and its final word is
// copied to the buffer after another.
IR::Value SharedUpdate(BlockEmitter& emit, u32 initial, const std::function<IR::Value()>& update) {
    // All invocations write the same value, so it does not matter whose write comes last. The
    // barrier is what counts: without it a late write could wipe out an update already made.
    emit(Opcode::WriteSharedU32, {U32(0), U32(initial)});
    emit(Opcode::Barrier, {});
    const IR::Value old = update();
    // Makes sure that all updates are done before the word is read, so every invocation copies the
    // same final word and the host finds it in last_shared_word like that of a buffer atomic.
    emit(Opcode::Barrier, {});
    emit(Opcode::StoreBufferU32, {U32(0), U32(SharedWord), emit(Opcode::LoadSharedU32, {U32(0)})});
    return old;
}

// The updates form one sequence of words: the old values with the final word
// are, as multisets, the initial word with every invocation's own result.
// Commutative updates also end in the fold of every value.
TEST_F(EmitSpirvVulkan, AtomicsKeepEveryUpdate) {
    ASSERT_TRUE(instance);
    const auto inputs = Inputs();
    for (const AtomicCase& c : AtomicCases()) {
        SCOPED_TRACE(c.what);
        // `initial` also fills the buffer word. Buffer atomics start from it there; in the shared
        // cases SharedUpdate sets its own memory and overwrites that word at the end.
        const std::vector<u32> olds = RunWide(
            [&](BlockEmitter& emit, IR::Value, IR::Value a, IR::Value) {
                if (!c.shared) {
                    return std::vector<IR::Value>{emit(c.op, {U32(0), U32(SharedWord), a})};
                }
                return std::vector<IR::Value>{SharedUpdate(
                    emit, c.initial, [&] { return emit(c.op, {U32(0), a}); })};
            },
            1, inputs, c.initial, c.shared ? UseSharedWord : std::function<void(StageRecords&)>{});
        ASSERT_EQ(olds.size(), inputs.size());
        const bool swap = c.op == Opcode::BufferAtomicSwap32;
        u32 expected = c.initial;
        // Each state except the last is seen as an old value once, and each except the first is
        // produced once. Adding 1 and 2 to 7 gives old values 7 and 8 and final 10: {7, 8, 10} on
        // both sides. If one update were lost, old values 7 and 7 with final 9 would give {7, 7,
        // 9} against {7, 8, 9}.
        std::vector<u32> before{last_shared_word}, after{c.initial};
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const u32 value = inputs[i].first;
            expected = c.combine(expected, value);
            before.push_back(olds[i]);
            // A swap leaves the invocation's own value in the word, whatever was there before.
            after.push_back(swap ? value : c.combine(olds[i], value));
        }
        // The last swap to run decides the final word, so there is nothing to compare it with; the
        // multisets still tie it to one of the inputs.
        if (!swap) {
            EXPECT_EQ(last_shared_word, expected);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_TRUE(c.old_ok(olds[i], c.initial, last_shared_word, inputs[i].first))
                << std::hex << olds[i];
        }
        // The device's order of updates is unknown, so both lists are sorted to compare them
        // without regard to order.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after);
    }
}

// Increment and decrement: the old values are the 64 words in a row.
TEST_F(EmitSpirvVulkan, AtomicIncrementsAndDecrementsCount) {
    ASSERT_TRUE(instance);
    const auto inputs = Inputs();
    struct Case {
        Opcode op;
        bool shared;
        bool up;
    };
    for (const Case c : {Case{Opcode::BufferAtomicInc32, false, true}, {Opcode::BufferAtomicDec32, false, false},
                         {Opcode::SharedAtomicInc32, true, true}, {Opcode::SharedAtomicDec32, true, false}}) {
        SCOPED_TRACE(fmt::format("{}", c.op));
        constexpr u32 Initial = 1000;
        // The ops take no value operand. The inputs just set how many results RunWide returns.
        const std::vector<u32> olds = RunWide(
            [&](BlockEmitter& emit, IR::Value, IR::Value, IR::Value) {
                if (!c.shared) {
                    return std::vector<IR::Value>{emit(c.op, {U32(0), U32(SharedWord)})};
                }
                return std::vector<IR::Value>{
                    SharedUpdate(emit, Initial, [&] { return emit(c.op, {U32(0)}); })};
            },
            1, inputs, Initial, c.shared ? UseSharedWord : std::function<void(StageRecords&)>{});
        ASSERT_EQ(olds.size(), inputs.size());
        // 64 steps lead from 1000 to 1064 or down to 936; a smaller change means that updates were
        // lost.
        EXPECT_EQ(last_shared_word, c.up ? Initial + Lanes : Initial - Lanes);
        std::vector<u32> sorted = olds, expected;
        std::sort(sorted.begin(), sorted.end());
        for (u32 i = 0; i < Lanes; ++i) {
            // Old values exclude the final word. Counting up they are 1000 to 1063; counting down
            // 937 to 1000, hence the + 1.
            expected.push_back(c.up ? Initial + i : Initial - Lanes + 1 + i);
        }
        EXPECT_EQ(sorted, expected);
    }
}

// Compare-exchange of (compare i, value i + 1) from 0: the invocations that
// saw their own index succeeded, and they are exactly 0 to final - 1.
TEST_F(EmitSpirvVulkan, CompareExchangeSucceedsOnlyOnItsWord) {
    ASSERT_TRUE(instance);
    const auto inputs = Inputs();
    enum class Kind { Buffer, BufferFloat, Shared };
    for (const Kind kind : {Kind::Buffer, Kind::BufferFloat, Kind::Shared}) {
        const bool shared = kind == Kind::Shared;
        SCOPED_TRACE(static_cast<int>(kind));
        const std::vector<u32> olds = RunWide(
            [&](BlockEmitter& emit, IR::Value index, IR::Value, IR::Value) {
                // Operand order is the new value first and the comparand second, so index goes
                // last in all three variants.
                const IR::Value next = emit(Opcode::IAdd32, {index, U32(1)});
                if (kind == Kind::Buffer) {
                    return std::vector<IR::Value>{
                        emit(Opcode::BufferAtomicCmpSwap32, {U32(0), U32(SharedWord), next, index})};
                }
                if (kind == Kind::BufferFloat) {
                    // Compared as bits: the words 0 to 64 are zero and denormal floats.
                    const IR::Value old = emit(
                        Opcode::BufferAtomicFCmpSwap32,
                        {U32(0), U32(SharedWord), emit(Opcode::BitCastF32U32, {next}),
                         emit(Opcode::BitCastF32U32, {index})});
                    return std::vector<IR::Value>{emit(Opcode::BitCastU32F32, {old})};
                }
                return std::vector<IR::Value>{SharedUpdate(emit, 0, [&] {
                    return emit(Opcode::SharedAtomicCmpSwap32, {U32(0), next, index});
                })};
            },
            1, inputs, 0, shared ? UseSharedWord : std::function<void(StageRecords&)>{});
        ASSERT_EQ(olds.size(), inputs.size());
        u32 succeeded = 0;
        for (u32 i = 0; i < Lanes; ++i) {
            // The op returns the word it found, so an old value equal to the comparand means that
            // the exchange took place. The word then became i + 1 and never falls, so i must lie
            // below the final word.
            if (olds[i] == i) {
                EXPECT_LT(i, last_shared_word);
                ++succeeded;
            } else {
                EXPECT_NE(olds[i], i);
            }
        }
        // The word stays 0 until invocation 0 replaces it, as no other one compares with 0. That
        // exchange therefore succeeds in any order.
        EXPECT_GE(last_shared_word, 1u);
        // Success of invocation i needs the word i, which only the success of i - 1 can produce.
        // The successes thus form an unbroken chain from 0, and their number is the final word.
        EXPECT_EQ(succeeded, last_shared_word);
    }
}

// ---- Guest pages without a host page -------------------------------------------

// 64 invocations look up pages 32 to 63 (two each), all unmapped but one:
// every unmapped page sets its bit of fault word 1 although all of them
// update that word at once; the mapped page translates and faults nothing.
TEST_F(EmitSpirvVulkan, UnmappedPagesOfOneWordSetAllTheirFaultBits) {
    ASSERT_TRUE(instance);
    constexpr u32 PageShift = 12;
    constexpr u32 Pages = 128;
    // Lies among the pages looked up, so invocations 8 and 40 hit it, and its fault bit is bit 8
    // of word 1.
    constexpr u32 MappedPage = 40;
    constexpr u64 HostPage = 0x1234'5000'0000ull;
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(IR::Attribute::LocalInvocationIndex, 1);
    // Sets the page size for the lookup: with a shift of 12, the lower 12 bits of an address are
    // the offset within its page.
    records.profile.creation_value = PageShift;
    records.info.uses_dma = true;
    const auto buffer = [](BufferType type, u32 bytes, Type used, bool written) {
        BufferResource resource;
        resource.inline_sharp = {0x1000, 0, bytes, 0};
        resource.used_types = used;
        resource.is_written = written;
        resource.buffer_type = type;
        return resource;
    };
    // The order of the three buffers is also that of the vectors passed to the runner below. The
    // first takes a 64-bit pointer per invocation, the second holds 8 bytes per page and the third
    // one bit per page.
    records.info.buffers.push_back(buffer(BufferType::Guest, Lanes * 8, Type::U32, true));
    records.info.buffers.push_back(buffer(BufferType::BdaPagetable, Pages * 8, Type::U64, false));
    records.info.buffers.push_back(buffer(BufferType::FaultBuffer, Pages / 8, Type::U32, true));
    const BuiltModule module = Build(records, [&](EmitContext& ctx) {
        BlockEmitter emit{ctx};
        const IR::Value index = emit(Opcode::GetAttributeU32,
                                     {IR::Value{IR::Attribute::LocalInvocationIndex}, U32(0)});
        // Setting bit 5 moves the wrapped index to pages 32 to 63, which share the second fault
        // word. Invocations i and i + 32 look up the same page, so a bit may also be set twice.
        const IR::Value page = emit(Opcode::BitwiseOr32,
                                    {emit(Opcode::BitwiseAnd32, {index, U32(31)}), U32(32)});
        // An address inside the page: page << shift | 0x24.
        const IR::Value low = emit(Opcode::BitwiseOr32,
                                   {emit(Opcode::ShiftLeftLogical32, {page, U32(PageShift)}), U32(0x24)});
        const IR::Value address =
            emit(Opcode::PackUint2x32, {emit(Opcode::CompositeConstructU32x2, {low, U32(0)})});
        // Calls the context's lookup function directly, without an IR instruction in between. Its
        // 64-bit result is split into two words, low half first, since the output buffer is
        // declared as u32.
        const Id pointer = ctx.OpFunctionCall(ctx.u64_type, ctx.get_bda_pointer, ctx.Def(address));
        const Id halves = ctx.OpBitcast(ctx.u32_types[1], pointer);
        const IR::Value out = emit(Opcode::ShiftLeftLogical32, {index, U32(1)});
        const IR::Value out_high = emit(Opcode::IAdd32, {out, U32(1)});
        for (u32 half = 0; half < 2; ++half) {
            const Id word = ctx.OpCompositeExtract(ctx.u32_types[0], halves, half);
            const BufferDefinition& io = ctx.buffers[0];
            // The halves go to words 2i and 2i + 1 through the buffer's u32 view.
            ctx.OpStore(ctx.OpAccessChain(io.u32_view.second, io.u32_view.first, ctx.u32_zero,
                                          ctx.Def(half == 0 ? out : out_high)),
                        word);
        }
    });
    std::vector<u32> page_table(Pages * 2);
    // Entries are 64 bits wide, so page 40 takes words 80 and 81, low half first. All other
    // entries stay 0, which is what makes their pages count as unmapped.
    page_table[2 * MappedPage] = static_cast<u32>(HostPage);
    page_table[2 * MappedPage + 1] = static_cast<u32>(HostPage >> 32);
    ComputeRunner runner{*instance};
    const std::vector<std::vector<u32>> after =
        runner.Run(module.words, {std::vector<u32>(Lanes * 2), page_table, std::vector<u32>(Pages / 32)});
    ASSERT_EQ(after.size(), 3u);
    const std::vector<u32>& faults = after[2];
    // Word 1 has all bits except bit 8, 0xFFFFFEFF. A fault recorded by a plain load and store
    // instead of an atomic update could lose bits here. The other words must stay 0, as no page of
    // theirs is looked up.
    EXPECT_EQ(faults, (std::vector<u32>{0, ~(1u << (MappedPage - 32)), 0, 0}));
    for (u32 i = 0; i < Lanes; ++i) {
        const u32 page = 32 + (i & 31);
        const u64 pointer = u64{after[0][2 * i + 1]} << 32 | after[0][2 * i];
        // The offset 0x24 has to survive the translation, while an unmapped page gives a null
        // pointer without any offset.
        EXPECT_EQ(pointer, page == MappedPage ? HostPage + 0x24 : 0) << i;
    }
}

// ---- Vertex epilogue ----------------------------------------------------------

// The position a vertex shader leaves after its epilogue: each vertex stores
// its input vector as the position, runs the epilogue and copies the
// position out again. Push data: x offset, y offset, x scale, y scale.
TEST_F(EmitSpirvVulkan, EpilogueConvertsDepthAndScreenPositions) {
    ASSERT_TRUE(instance);
    struct Vertex {
        Vector in;
        Vector out;
    };
    // One epilogue setup with vertices before and after it. Expected values are exact, so the
    // inputs are chosen to make the arithmetic come out without rounding.
    struct Case {
        const char* what;
        bool depth;
        bool clip;
        u32 max_width, max_height;
        std::array<float, 4> push; // xoffset, yoffset, xscale, yscale
        std::vector<Vertex> vertices;
    };
    // Depth maps z to (z + w) / 2: z = 0 with w = 2 gives 1. Clip space scales and offsets x and
    // y, divides by half the limit and subtracts 1: 4046 * 2 + 100 = 8192, and 8192 / 8192 - 1 =
    // 0. Limits above 16384 count as 16384, and half of 16383 is 8191. W stays as it is.
    const std::vector<Case> cases{
        {"no conversion", false, false, 16384, 16384, {0, 0, 1, 1},
         {{{1, 2, 3, 4}, {1, 2, 3, 4}}, {{8192, -5, -1, 1}, {8192, -5, -1, 1}}}},
        {"depth", true, false, 16384, 16384, {0, 0, 1, 1},
         {{{0, 0, -1, 1}, {0, 0, 0, 1}}, {{0, 0, 1, 1}, {0, 0, 1, 1}}, {{3, 4, 0, 2}, {3, 4, 1, 2}}}},
        {"clip space 16384", false, true, 16384, 16384, {0, 100, 1, 2},
         {{{8192, 4046, -1, 1}, {0, 0, -1, 1}},
          {{0, -50, 0.5f, 1}, {-1, -1, 0.5f, 1}},
          {{16384, 8142, 2, 3}, {1, 1, 2, 3}}}},
        {"clip space 32768 by 16385", false, true, 32768, 16385, {0, 0, 1, 1},
         {{{8192, 8192, 0, 1}, {0, 0, 0, 1}}, {{16384, 0, 0, 1}, {1, -1, 0, 1}}}},
        {"clip space 16383", false, true, 16383, 16384, {0, 0, 1, 1},
         {{{8191, 8192, 0, 1}, {0, 0, 0, 1}}, {{16382, 0, 0, 1}, {1, -1, 0, 1}}}},
        {"depth then clip space", true, true, 16384, 16384, {4, 0, 0.5f, 1},
         {{{16376, 8192, -1, 1}, {0, 0, 0, 1}}, {{-8, 0, 1, 3}, {-1, -1, 2, 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageRecords records{SwStage::Vertex, HwStage::Vertex};
        records.Read(IR::Attribute::VertexId, 1);
        records.Write(IR::Attribute::Position0);
        records.Write(IR::Attribute::PointSize, 1); // drawn as points
        // These two switches and the limits below steer what the epilogue emits, so each case
        // needs a module of its own.
        records.runtime_info.hw.vs_info.emulate_depth_negative_one_to_one = c.depth;
        records.runtime_info.hw.vs_info.clip_disable = c.clip;
        records.profile.max_viewport_width = c.max_width;
        records.profile.max_viewport_height = c.max_height;
        const u32 count = static_cast<u32>(c.vertices.size());
        BufferResource resource;
        // 32 bytes per vertex: four input words and four output words, with all inputs ahead of
        // all outputs.
        resource.inline_sharp = {0x1000, 0, count * 32, 0};
        resource.used_types = Type::F32;
        resource.is_written = true;
        records.info.buffers.push_back(resource);
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            BlockEmitter emit{ctx};
            const IR::Value index =
                emit(Opcode::GetAttributeU32, {IR::Value{IR::Attribute::VertexId}, U32(0)});
            const IR::Value first = emit(Opcode::ShiftLeftLogical32, {index, U32(2)});
            const IR::Value position = emit(Opcode::LoadBufferF32x4, {U32(0), first});
            // The position has to be stored before the epilogue runs, because that works on the
            // output variable and not on an operand.
            for (u32 k = 0; k < 4; ++k) {
                emit(Opcode::SetAttribute,
                     {IR::Value{IR::Attribute::Position0},
                      emit(Opcode::CompositeExtractF32x4, {position, U32(k)}), U32(k)});
            }
            emit(Opcode::SetAttribute,
                 {IR::Value{IR::Attribute::PointSize}, IR::Value{1.0f}, U32(0)});
            emit(Opcode::Epilogue, {});
            // Reads the output variable back after the epilogue, so the buffer receives the
            // converted position. Loading it any earlier would return the input.
            const IR::Value converted =
                emit.Defined(ctx.OpLoad(ctx.f32_types[3], ctx.output_position));
            // Outputs start behind the 4 * count input words: with 3 vertices, vertex 1 reads
            // words 4 to 7 and writes words 16 to 19.
            emit(Opcode::StoreBufferF32x4,
                 {U32(0), emit(Opcode::IAdd32, {first, U32(4 * count)}), converted});
        });
        std::vector<u32> words(8 * count);
        for (u32 v = 0; v < count; ++v) {
            for (u32 k = 0; k < 4; ++k) {
                words[4 * v + k] = std::bit_cast<u32>(c.vertices[v].in[k]);
            }
        }
        ComputeRunner::PushData push{};
        for (u32 k = 0; k < 4; ++k) {
            push[k] = std::bit_cast<u32>(c.push[k]);
        }
        ComputeRunner runner{*instance};
        const std::vector<u32> after = runner.RunVertices(module.words, words, count, push);
        ASSERT_EQ(after.size(), words.size());
        for (u32 v = 0; v < count; ++v) {
            for (u32 k = 0; k < 4; ++k) {
                // Compares as floats, so a result of -0.0 passes where 0 is expected.
                EXPECT_EQ(std::bit_cast<float>(after[4 * count + 4 * v + k]), c.vertices[v].out[k])
                    << "vertex " << v << " component " << k;
            }
        }
    }
}

// ---- Image writes by mip ---------------------------------------------------------

// Without image load/store with a level of detail, a write to mip m goes to
// view m of an array of per-mip views. Each run writes one mip, read from the
// buffer (the same for all invocations: a view index must be dynamically
// uniform); invocation i writes the texel (i % 8, i / 8) folded into the mip,
// so every texel of that mip holds (mip, y, x) and the other mips stay 0.
TEST_F(EmitSpirvVulkan, WritesByMipReachTheirLevel) {
    ASSERT_TRUE(instance);
    constexpr u32 Size = 8;
    constexpr u32 Levels = 4;
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(IR::Attribute::LocalInvocationIndex, 1);
    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, 16, 0};
    buffer.used_types = Type::U32;
    records.info.buffers.push_back(buffer);
    ImageResource image;
    image.inline_sharp[1] = static_cast<u32>(AmdGpu::DataFormat::Format32) << 20 |
                            static_cast<u32>(AmdGpu::NumberFormat::Uint) << 26;
    // The descriptor stores sizes and the level count less one, so 8 by 8 texels with 4 levels are
    // written as 7, 7 and 3.
    image.inline_sharp[2] = (Size - 1) | (Size - 1) << 14;
    image.inline_sharp[3] = static_cast<u32>(AmdGpu::ImageType::Color2D) << 28 | (Levels - 1) << 16;
    image.is_written = true;
    // Makes the context treat the image as an array of views by mip, which the fallback under test
    // needs.
    image.mip_storage = 1;
    records.info.images.push_back(image);
    records.info.has_storage_images = true;
    const BuiltModule module = Build(records, [&](EmitContext& ctx) {
        BlockEmitter emit{ctx};
        const IR::Value index = emit(Opcode::GetAttributeU32,
                                     {IR::Value{IR::Attribute::LocalInvocationIndex}, U32(0)});
        const IR::Value mip = emit(Opcode::LoadBufferU32, {U32(0), U32(0)});
        // Mip sizes are powers of two, so size - 1 works as a mask: 7, 3, 1 and 0 for mips 0 to 3.
        const IR::Value mask =
            emit(Opcode::ISub32, {emit(Opcode::ShiftRightLogical32, {U32(Size), mip}), U32(1)});
        // Folding makes several invocations hit the same texel of a smaller mip, but they all
        // write the same value, since that depends on the mip and the folded coordinates alone.
        // Invocation 13 in mip 1 writes the texel (1, 1), and so does invocation 9.
        const IR::Value x = emit(Opcode::BitwiseAnd32, {index, mask});
        const IR::Value y =
            emit(Opcode::BitwiseAnd32, {emit(Opcode::ShiftRightLogical32, {index, U32(3)}), mask});
        const IR::Value value = emit(
            Opcode::BitwiseOr32,
            {emit(Opcode::BitwiseOr32, {emit(Opcode::ShiftLeftLogical32, {mip, U32(16)}),
                                        emit(Opcode::ShiftLeftLogical32, {y, U32(8)})}),
             x});
        // The write takes a float vector even for an integer format, so the value travels as float
        // bits.
        const IR::Value texel = emit(Opcode::BitCastF32U32, {value});
        const IR::Value color = emit(Opcode::CompositeConstructF32x4, {texel, texel, texel, texel});
        const IR::Value coords = emit(Opcode::CompositeConstructU32x2, {x, y});
        emit(Opcode::ImageWrite, {U32(0), coords, mip, IR::Value{}, color});
    });
    // The image array is bound after the one buffer.
    EXPECT_EQ(module.reader.Literal(module.context->images[0].id.value, spv::Decoration::Binding),
              1);
    // The log proves that the fallback was emitted; the texels alone would look the same with a
    // native write to a mip.
    const std::vector<std::string> logged = Log();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("Fallback for ImageWrite with LOD") != std::string::npos;
    }));
    ComputeRunner runner{*instance};
    // One module serves all four runs, and just the mip number in the buffer changes. The view
    // index is thus really chosen at run time.
    for (u32 written = 0; written < Levels; ++written) {
        SCOPED_TRACE(fmt::format("mip {}", written));
        const ComputeRunner::ImageRun run =
            runner.RunWithImage(module.words, {std::vector<u32>{written, 0, 0, 0}},
                                {vk::Format::eR32Uint, Size, Size, Levels});
        ASSERT_EQ(run.mips.size(), Levels);
        for (u32 m = 0; m < Levels; ++m) {
            const u32 size = Size >> m;
            ASSERT_EQ(run.mips[m].size(), size * size);
            for (u32 y = 0; y < size; ++y) {
                for (u32 x = 0; x < size; ++x) {
                    // For mip 2, the texel x = 1, y = 0 must hold 0x20001. The zeros expected in
                    // the other mips would expose a write that reached the wrong view.
                    const u32 want = m == written ? m << 16 | y << 8 | x : 0;
                    EXPECT_EQ(run.mips[m][y * size + x], want)
                        << "mip " << m << " texel " << x << ", " << y;
                }
            }
        }
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
