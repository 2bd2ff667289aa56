// Emitted IR blocks run on the test device (lavapipe) beside a CPU
// reference: one invocation per input pair, results read back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "tests/shader_recompiler/backend/spirv/compute_runner.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/video_core/support/vulkan_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Opcode;
using IR::Type;

constexpr u32 Lanes = 64;
constexpr u32 OutputBase = 2 * Lanes; // inputs: two words per invocation
constexpr u32 SharedWord = 3 * Lanes;  // one word all invocations may update
constexpr u32 BufferWords = 3 * Lanes + 1;

// Builds IR instructions in a pool and emits each as it is made.
class BlockEmitter {
public:
    explicit BlockEmitter(EmitContext& ctx_) : ctx{ctx_} {}

    IR::Value operator()(Opcode op, std::initializer_list<IR::Value> args, u64 flags = 0) {
        IR::Inst* const inst = pools.inst_pool.Create(op, 0u);
        inst->SetFlags(flags);
        std::size_t i = 0;
        for (const IR::Value& arg : args) {
            inst->SetArg(i++, arg);
        }
        EmitInst(ctx, inst);
        return IR::Value{inst};
    }

private:
    EmitContext& ctx;
    Pools pools{64, 4};
};

IR::Value U32(u32 value) {
    return IR::Value{value};
}

// The kernel body: from the invocation's two input words, its result word.
using Kernel = std::function<IR::Value(BlockEmitter&, IR::Value a, IR::Value b)>;

class EmitSpirvVulkan : public VulkanTest::InstanceTest {
protected:
    // Runs `kernel` over the input pairs and returns one result per pair.
    std::vector<u32> Run(const Kernel& kernel, const std::vector<std::pair<u32, u32>>& inputs,
                         u32 shared_word = 0) {
        StageRecords records{SwStage::Compute, HwStage::Compute};
        records.Read(IR::Attribute::LocalInvocationIndex, 1);
        records.info.uses_lane_id = true;
        BufferResource buffer;
        buffer.inline_sharp = {0x1000, 0, BufferWords * 4, 0};
        buffer.used_types = Type::U32 | Type::F32;
        buffer.is_written = true;
        records.info.buffers.push_back(buffer);
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            ctx.AddCapability(spv::Capability::GroupNonUniformShuffle);
            BlockEmitter emit{ctx};
            const IR::Value index = emit(Opcode::GetAttributeU32,
                                         {IR::Value{IR::Attribute::LocalInvocationIndex}, U32(0)});
            const IR::Value first = emit(Opcode::ShiftLeftLogical32, {index, U32(1)});
            const IR::Value a = emit(Opcode::LoadBufferU32, {U32(0), first});
            const IR::Value b =
                emit(Opcode::LoadBufferU32, {U32(0), emit(Opcode::IAdd32, {first, U32(1)})});
            const IR::Value result = kernel(emit, a, b);
            const IR::Value out = emit(Opcode::IAdd32, {index, U32(OutputBase)});
            emit(Opcode::StoreBufferU32, {U32(0), out, result});
        });
        std::vector<u32> words(BufferWords);
        words[SharedWord] = shared_word;
        for (std::size_t i = 0; i < inputs.size() && i < Lanes; ++i) {
            words[2 * i] = inputs[i].first;
            words[2 * i + 1] = inputs[i].second;
        }
        ComputeRunner runner{*instance};
        const std::vector<u32> after = runner.Run(module.words, words);
        if (after.empty()) {
            return {};
        }
        last_shared_word = after[SharedWord];
        return {after.begin() + OutputBase, after.begin() + OutputBase + inputs.size()};
    }

    u32 last_shared_word = 0;

    // Edge values and random pairs, `Lanes` in all.
    static std::vector<std::pair<u32, u32>> Inputs() {
        std::vector<std::pair<u32, u32>> inputs{
            {0, 0},          {1, 0},          {0, 1},          {0xFFFFFFFF, 2},
            {0xFFFFFFFF, 0xFFFFFFFF},         {0x80000000, 0x80000000},
            {0x7FFFFFFF, 0x7FFFFFFF},         {0x12345678, 0x9ABCDEF0},
            {0x00010000, 0x00000001},         {0x80000000, 0},
        };
        std::mt19937 random{36};
        while (inputs.size() < Lanes) {
            inputs.emplace_back(random(), random());
        }
        return inputs;
    }

    void ExpectMatches(const char* what, const Kernel& kernel,
                       const std::function<u32(u32, u32)>& reference) {
        SCOPED_TRACE(what);
        const auto inputs = Inputs();
        const std::vector<u32> results = Run(kernel, inputs);
        ASSERT_EQ(results.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(results[i], reference(inputs[i].first, inputs[i].second))
                << std::hex << inputs[i].first << ", " << inputs[i].second;
        }
    }
};

Kernel Binary(Opcode op) {
    return [op](BlockEmitter& emit, IR::Value a, IR::Value b) { return emit(op, {a, b}); };
}

// The op applied to the 64-bit value (b << 32) | a.
Kernel Wide(Opcode op) {
    return [op](BlockEmitter& emit, IR::Value a, IR::Value b) {
        const IR::Value pair = emit(Opcode::CompositeConstructU32x2, {a, b});
        return emit(op, {emit(Opcode::PackUint2x32, {pair})});
    };
}

u64 Join(u32 a, u32 b) {
    return u64{b} << 32 | a;
}

TEST_F(EmitSpirvVulkan, IntegerOpsMatchTheCpu) {
    ASSERT_TRUE(instance);
    ExpectMatches("SMulHi", Binary(Opcode::SMulHi), [](u32 a, u32 b) {
        return static_cast<u32>(static_cast<u64>(s64{static_cast<s32>(a)} * static_cast<s32>(b)) >> 32);
    });
    ExpectMatches("UMulHi", Binary(Opcode::UMulHi),
                  [](u32 a, u32 b) { return static_cast<u32>(u64{a} * b >> 32); });
    ExpectMatches("FindUMsb64", Wide(Opcode::FindUMsb64), [](u32 a, u32 b) {
        const u64 v = Join(a, b);
        return v == 0 ? 0xFFFFFFFFu : static_cast<u32>(63 - std::countl_zero(v));
    });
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
    ExpectMatches("ShiftRightArithmetic32", shift(Opcode::ShiftRightArithmetic32),
                  [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >> (b & 31)); });
    // Fields inside the word: offset b & 15, count 1 + (b >> 4 & 15).
    const auto field = [](Opcode op) {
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
        return a >> offset & ((1u << count) - 1);
    });
    ExpectMatches("BitFieldSExtract", field(Opcode::BitFieldSExtract), [](u32 a, u32 b) {
        const u32 offset = b & 15, count = 1 + (b >> 4 & 15);
        const u32 bits = a >> offset & ((1u << count) - 1);
        const u32 sign = 1u << (count - 1);
        return (bits ^ sign) - sign;
    });
}

TEST_F(EmitSpirvVulkan, PacksMatchTheCpu) {
    ASSERT_TRUE(instance);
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
                          const s32 raw = static_cast<s32>(a << (32 - 10 * c - bits)) >> (32 - bits);
                          const float scale = c == 3 ? 1.0f : 511.0f;
                          return std::bit_cast<u32>(std::max(raw / scale, -1.0f));
                      });
        ExpectMatches("UnpackUint4x8", unpack_component(Opcode::UnpackUint4x8, c),
                      [c](u32 a, u32) { return a >> (8 * c) & 0xFF; });
    }
}

// Float kernels read their inputs as float bits and return float bits.
Kernel FloatUnary(Opcode op) {
    return [op](BlockEmitter& emit, IR::Value a, IR::Value) {
        return emit(Opcode::BitCastU32F32, {emit(op, {emit(Opcode::BitCastF32U32, {a})})});
    };
}

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

TEST_F(EmitSpirvVulkan, FloatOpsMatchTheCpu) {
    ASSERT_TRUE(instance);
    std::vector<std::pair<u32, u32>> inputs;
    for (const float v : {0.0f, -0.0f, 0.25f, 0.5f, 1.5f, 2.5f, -2.5f, 3.75f, -0.125f, 10.0f,
                          123.456f, -7.5f, 1e-3f, 0.75f, 100.0f, -100.5f}) {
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
            if (tolerance == 0.0f) {
                EXPECT_EQ(results[i], Bits(expected)) << x;
            } else {
                EXPECT_NEAR(got, expected, tolerance) << x;
            }
        }
    };
    expect("RoundEven", FloatUnary(Opcode::FPRoundEven32),
           [](float x, u32) { return std::nearbyint(x); }, 0.0f);
    expect("Fract", FloatUnary(Opcode::FPFract32),
           [](float x, u32) { return x - std::floor(x); }, 1e-6f);
    expect("FrexpSig", FloatUnary(Opcode::FPFrexpSig32),
           [](float x, u32) { int e; return std::frexp(x, &e); }, 0.0f);
    expect("Sin in turns", FloatUnary(Opcode::FPSin),
           [](float x, u32) { return static_cast<float>(std::sin(6.283185307179586 * x)); },
           2e-3f);
    expect("Cos in turns", FloatUnary(Opcode::FPCos),
           [](float x, u32) { return static_cast<float>(std::cos(6.283185307179586 * x)); }, 2e-3f);
    expect("Ldexp",
           [](BlockEmitter& emit, IR::Value a, IR::Value b) {
               const IR::Value x = emit(Opcode::BitCastF32U32, {a});
               return emit(Opcode::BitCastU32F32, {emit(Opcode::FPLdexp, {x, b})});
           },
           [](float x, u32 e) { return std::ldexp(x, static_cast<int>(e)); }, 0.0f);
    SCOPED_TRACE("FrexpExp");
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
    ExpectMatches("ConvertF32U32", to_float(Opcode::ConvertF32U32),
                  [](u32 a, u32) { return Bits(static_cast<float>(a)); });
    ExpectMatches("ConvertF32S32", to_float(Opcode::ConvertF32S32),
                  [](u32 a, u32) { return Bits(static_cast<float>(static_cast<s32>(a))); });
    // Float to integer of values in range: the low 20 bits as a float.
    const auto from_float = [](Opcode op) {
        return [op](BlockEmitter& emit, IR::Value a, IR::Value) {
            const IR::Value small = emit(Opcode::BitwiseAnd32, {a, U32(0xFFFFF)});
            return emit(op, {emit(Opcode::ConvertF32U32, {small})});
        };
    };
    ExpectMatches("ConvertU32F32", from_float(Opcode::ConvertU32F32),
                  [](u32 a, u32) { return a & 0xFFFFF; });
    ExpectMatches("ConvertS32F32", from_float(Opcode::ConvertS32F32),
                  [](u32 a, u32) { return a & 0xFFFFF; });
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
    const auto subgroup = [&](std::size_t i, u32 lane) { return inputs[i / 8 * 8 + lane].first; };
    const auto expect = [&](const char* what, const Kernel& kernel, auto reference) {
        SCOPED_TRACE(what);
        const std::vector<u32> results = Run(kernel, inputs);
        ASSERT_EQ(results.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(results[i], reference(i)) << i;
        }
    };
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
    expect("Shuffle",
           [](BlockEmitter& emit, IR::Value a, IR::Value b) {
               return emit(Opcode::Shuffle, {a, emit(Opcode::BitwiseAnd32, {b, U32(7)})});
           },
           [&](std::size_t i) { return subgroup(i, inputs[i].second & 7); });
    expect("Ballot",
           [](BlockEmitter& emit, IR::Value a, IR::Value) {
               const IR::Value odd = emit(Opcode::INotEqual32,
                                          {emit(Opcode::BitwiseAnd32, {a, U32(1)}), U32(0)});
               const IR::Value mask = emit(Opcode::UnpackUint2x32, {emit(Opcode::Ballot, {odd})});
               return emit(Opcode::CompositeExtractU32x2, {mask, U32(0)});
           },
           [&](std::size_t i) {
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
        const float value = (i % 3 == 0 ? -1.0f : 1.0f) * static_cast<float>((i * 37) % 101);
        inputs.emplace_back(Bits(value), 0);
    }
    for (const bool is_max : {true, false}) {
        SCOPED_TRACE(is_max ? "max" : "min");
        const float initial = is_max ? -1000.0f : 1000.0f;
        const Opcode op = is_max ? Opcode::BufferAtomicFMax32 : Opcode::BufferAtomicFMin32;
        const std::vector<u32> olds = Run(
            [op](BlockEmitter& emit, IR::Value a, IR::Value) {
                const IR::Value value = emit(Opcode::BitCastF32U32, {a});
                return emit(Opcode::BitCastU32F32, {emit(op, {U32(0), U32(SharedWord), value})});
            },
            inputs, Bits(initial));
        ASSERT_EQ(olds.size(), inputs.size());
        float expected = initial;
        for (const auto& input : inputs) {
            const float v = std::bit_cast<float>(input.first);
            expected = is_max ? std::max(expected, v) : std::min(expected, v);
        }
        EXPECT_EQ(std::bit_cast<float>(last_shared_word), expected);
        for (const u32 old : olds) {
            const float o = std::bit_cast<float>(old);
            EXPECT_TRUE(is_max ? o <= expected && o >= initial : o >= expected && o <= initial) << o;
        }
    }
}

// The wave64 lowering on the device's 8-lane subgroups: every lane of a
// 64-lane workgroup sees the whole wave's ballot, lane 40's value and the
// 64-bit mask of the lanes below it, through the scratch slots.
TEST_F(EmitSpirvVulkan, Wave64LoweringSpansTheDevicesSubgroups) {
    ASSERT_TRUE(instance);
    constexpr u32 Outputs = 4;
    constexpr u32 Words = Lanes + Outputs * Lanes;
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(IR::Attribute::LocalInvocationIndex, 1);
    records.info.uses_lane_id = true;
    HwComputeRuntimeInfo& cs = records.runtime_info.hw.cs_info;
    cs.num_thread_x = Lanes;
    cs.num_thread_y = 1;
    cs.num_thread_z = 1;
    records.profile.subgroup_size = 8;
    records.profile.max_shared_memory_size = 32 * 1024;
    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, Words * 4, 0};
    buffer.used_types = Type::U32;
    buffer.is_written = true;
    records.info.buffers.push_back(buffer);

    Pools pools{256, 4};
    IR::Program program{records.info};
    IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
    program.blocks.push_back(block);
    IR::AbstractSyntaxNode node{};
    node.type = IR::AbstractSyntaxNode::Type::Block;
    node.data.block = block;
    program.syntax_list.push_back(node);
    IR::IREmitter ir{*block};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 a{ir.LoadBufferU32(1, ir.Imm32(0u), index, {})};
    const IR::U1 odd = ir.INotEqual(ir.BitwiseAnd(a, ir.Imm32(1u)), ir.Imm32(0u));
    const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(odd));
    const IR::U32 results[Outputs] = {
        IR::U32{ir.CompositeExtract(mask, 0)}, IR::U32{ir.CompositeExtract(mask, 1)},
        ir.ReadLane(a, ir.Imm32(40u)), ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 1)};
    for (u32 k = 0; k < Outputs; ++k) {
        const IR::U32 at{ir.IAdd(ir.IMul(index, ir.Imm32(Outputs)), ir.Imm32(Lanes + k))};
        ir.StoreBufferU32(1, ir.Imm32(0u), at, results[k], {});
    }
    program.post_order_blocks = IR::PostOrder(block);
    Optimization::LowerWave64BallotPass(program, records.runtime_info, records.profile);
    ASSERT_EQ(records.info.extra_shared_memory, 32u);
    records.info.shared_types = Type::U32;
    const BuiltModule module = Build(records, [&](EmitContext& ctx) {
        for (IR::Inst& inst : *block) {
            EmitInst(ctx, &inst);
        }
    });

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
        expected_mask |= u64{inputs[i].first & 1} << i;
    }
    for (u32 i = 0; i < Lanes; ++i) {
        const u32* const out = &after[Lanes + Outputs * i];
        EXPECT_EQ(out[0], static_cast<u32>(expected_mask)) << i;
        EXPECT_EQ(out[1], static_cast<u32>(expected_mask >> 32)) << i;
        EXPECT_EQ(out[2], inputs[40].first) << i;
        EXPECT_EQ(out[3], static_cast<u32>(((u64{1} << i) - 1) >> 32)) << i;
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
