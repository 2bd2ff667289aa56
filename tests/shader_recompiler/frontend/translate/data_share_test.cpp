/*
 * Translates data share, swizzle, append, consume and lane instructions, runs the IR on the
 * evaluator and compares memory and registers with small CPU models. DataShare::Execute does the
 * common work: it decodes the words, translates them into a fresh block, fills lanes and shared
 * memory with known values, and runs the block. Tests then read `eval` against `initial`, the
 * memory before the run. Register values come from Data and memory from Pattern, so expected
 * results are recomputed instead of stored. The `adjust` hook changes lane state just before a run
 * and stays set until the test replaces it.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/frontend/translate/translate_programs.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Opcode;
using IR::Test::LaneState;
using TestHost::FatalWith;
namespace P = Programs;

// Two groups of 32 lanes, so a mask swizzle that ignored the group a lane belongs to would show.
constexpr u32 NumLanes = 64;

// Shared memory before each case: a byte pattern with high bits set, so
// that a sign-extending read would show.
u8 Pattern(u32 offset) {
    // 37 is odd, so no value repeats within 256 consecutive bytes and a read from a nearby wrong
    // offset differs. Bytes 6 and 7 are 0x6F and 0x94: lane 0's 16-bit read at +6 must give
    // 0x946F, where a sign-extending one would give 0xFFFF946F.
    return static_cast<u8>(offset * 37 + 0x91);
}

// Data values of each lane: distinct, some negative as signed.
u32 Data(u32 lane, u32 reg) {
    // The product wraps in 32 bits. Data(0, 2) is 0x3C6EF372 with its top bit flipped, 0xBC6EF372,
    // which is negative as signed and so separates the signed from the unsigned minimum and
    // maximum.
    return (lane * 0x01000193u + reg * 0x9E3779B9u) ^ (lane % 3 == 0 ? 0x80000000u : 0u);
}

class DataShare : public TranslateFixture {
protected:
    // Pixel shaders keep LDS in registers; the other stages have it.
    DataShare() {
        // A test for another stage has to change this before the translator is created.
        info.stage = HwStage::Compute;
    }

    // Translates `code`, starts every lane with v1 = lane * `spacing` and
    // v2-v7 from Data, shared memory from Pattern, and runs it.
    IR::Block* Execute(std::span<const u32> code, u32 spacing) {
        IR::Block* block = NewBlock();
        // A new translator for each run, so no translation state carries over from the case
        // before.
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, DecodeAll(code));
        // Replacing the evaluator drops the registers and memory of the previous run.
        eval = IR::Test::Evaluator{NumLanes, NumLanes};
        for (u32 i = 0; i < eval.shared_memory.size(); ++i) {
            eval.shared_memory[i] = Pattern(i);
        }
        // Saved before the block runs; the tests compute their expected values from this copy.
        initial = eval.shared_memory;
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            LaneState& s = eval.Lane(lane);
            s.exec = true;
            s.vgpr[1] = lane * spacing;
            // Covers the result registers from v4 on as well, so a test can tell whether v4 was
            // written or left alone.
            for (u32 reg = 2; reg < 8; ++reg) {
                s.vgpr[reg] = Data(lane, reg);
            }
            // Comes last, so the hook can override any register set above and can read shared
            // memory, which already holds the pattern.
            if (adjust) {
                adjust(lane, s);
            }
        }
        Run(block);
        return block;
    }

    u32 Initial32(u32 offset) const {
        u32 value;
        // A byte copy, because the offset need not be a multiple of 4, as in the 16-bit read at
        // +6. Offset + 4 must stay within the memory.
        std::memcpy(&value, &initial[offset], 4);
        return value;
    }
    u64 Initial64(u32 offset) const {
        u64 value;
        std::memcpy(&value, &initial[offset], 8);
        return value;
    }

    std::vector<u8> initial;
    // Execute does not clear it: a test with several runs sets it again wherever the lanes must
    // start differently.
    std::function<void(u32, LaneState&)> adjust;
};

// A CPU model of the writes: (lane, byte offset from ADDR, register, bytes).
struct Write {
    u32 offset;
    u32 reg;
    // With 8 bytes the data come from `reg` and the register after it; with 2, from the low half
    // of `reg`.
    u32 bytes;
};

TEST_F(DataShare, WritesLandAtTheScaledOffsets) {
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        u32 spacing;
        std::vector<Write> writes;
    };
    // The spacings keep the writes of different lanes apart, so the result doesn't depend on the
    // order in which lanes run. In the write2 case lane 3 has address 48 and writes v2 to bytes
    // 52-55 and v3 to 60-63. In the write2st64 b32 case the first elements of all lanes fill
    // 256-511 and the second ones 512-767.
    const std::vector<Case> cases{
        // offset0 1 and offset1 3, four bytes apart: +4 and +12.
        {"write2", P::DsWrite2, 16, {{4, 2, 4}, {12, 3, 4}}},
        // The same offsets, 64 x 8 bytes apart: +512 and +1536.
        {"write2st64 b64", P::DsWrite2St64B64, 8, {{512, 2, 8}, {1536, 4, 8}}},
        {"write2st64 b32", P::DsWrite2St64, 4, {{256, 2, 4}, {512, 3, 4}}},
        {"write b64", P::DsWriteB64, 8, {{16, 2, 8}}},
        {"write b16", P::DsWriteB16, 2, {{6, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(c.code, c.spacing);
        std::vector<u8> expected = initial;
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            for (const Write& w : c.writes) {
                // Always built as a register pair; the copy below takes the low bytes the case
                // asks for.
                const u64 value = u64{Data(lane, w.reg)} | u64{Data(lane, w.reg + 1)} << 32;
                std::memcpy(&expected[lane * c.spacing + w.offset], &value, w.bytes);
            }
        }
        // Compares the whole memory, so a stray write outside the expected places fails too.
        EXPECT_EQ(eval.shared_memory, expected);
    }
}

TEST_F(DataShare, ReadsFillConsecutiveVgprs) {
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        u32 spacing;
        // The expected VGPRs from v4 on, from the initial memory at ADDR.
        std::function<std::vector<u32>(u32 addr)> expected;
    };
    const std::vector<Case> cases{
        // Two 64-bit elements at +8 and +24: low and high words of each.
        {"read2 b64", P::DsRead2B64, 32,
         [&](u32 a) {
             return std::vector<u32>{Initial32(a + 8), Initial32(a + 12), Initial32(a + 24),
                                     Initial32(a + 28)};
         }},
        {"read2st64 b32", P::DsRead2St64, 4,
         [&](u32 a) { return std::vector<u32>{Initial32(a + 256), Initial32(a + 512)}; }},
        {"read b32", P::DsReadB32, 4, [&](u32 a) { return std::vector<u32>{Initial32(a + 260)}; }},
        // Zero-widened, whatever the top bit.
        {"read u16", P::DsReadU16, 2,
         [&](u32 a) { return std::vector<u32>{Initial32(a + 6) & 0xFFFFu}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(c.code, c.spacing);
        // A read must leave shared memory as it was.
        EXPECT_EQ(eval.shared_memory, initial);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            // The callback gets the lane's ADDR and adds the instruction's offsets itself; one
            // entry is expected per register written.
            const std::vector<u32> expected = c.expected(lane * c.spacing);
            for (u32 i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(eval.Lane(lane).vgpr[4 + i], expected[i]) << "lane " << lane << " v"
                                                                    << 4 + i;
            }
        }
    }
}

// The atomics on one dword per lane at ADDR + 4: memory against the CPU
// operation and, for the returning forms, the old value in v4.
TEST_F(DataShare, AtomicsApplyTheirOperationAndReturnTheOldValue) {
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        bool rtn;
        std::function<u32(u32 old, u32 data)> op;
    };
    // The comparison is signed, but the chosen operand is returned with its bits unchanged, ready
    // to compare with memory.
    const auto smin = [](u32 a, u32 b) { return static_cast<s32>(a) < static_cast<s32>(b) ? a : b; };
    const auto smax = [](u32 a, u32 b) { return static_cast<s32>(a) > static_cast<s32>(b) ? a : b; };
    const auto add = [](u32 a, u32 b) { return a + b; };
    const auto sub = [](u32 a, u32 b) { return a - b; };
    const auto umin = [](u32 a, u32 b) { return std::min(a, b); };
    const auto umax = [](u32 a, u32 b) { return std::max(a, b); };
    const auto band = [](u32 a, u32 b) { return a & b; };
    const auto bor = [](u32 a, u32 b) { return a | b; };
    const auto bxor = [](u32 a, u32 b) { return a ^ b; };
    const std::vector<Case> cases{
        {"add", P::DsAtomic0, false, add},         {"add rtn", P::DsAtomicRtn0, true, add},
        {"sub", P::DsAtomic1, false, sub},         {"sub rtn", P::DsAtomicRtn1, true, sub},
        {"min i32", P::DsAtomic2, false, smin},    {"max i32", P::DsAtomic3, false, smax},
        {"min u32", P::DsAtomic4, false, umin},    {"min rtn", P::DsAtomicRtn4, true, umin},
        {"max u32", P::DsAtomic5, false, umax},    {"max rtn", P::DsAtomicRtn5, true, umax},
        {"and", P::DsAtomic6, false, band},        {"and rtn", P::DsAtomicRtn6, true, band},
        {"or", P::DsAtomic7, false, bor},          {"or rtn", P::DsAtomicRtn7, true, bor},
        {"xor", P::DsAtomic8, false, bxor},        {"xor rtn", P::DsAtomicRtn8, true, bxor},
        {"inc", P::DsInc, false, [](u32 a, u32) { return a + 1; }},
        {"dec", P::DsDec, false, [](u32 a, u32) { return a - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes per lane give each lane its own dword, so no lane sees another's result and
        // the old value is the initial one.
        Execute(c.code, 4);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            const u32 address = lane * 4 + 4;
            u32 got;
            std::memcpy(&got, &eval.shared_memory[address], 4);
            EXPECT_EQ(got, c.op(Initial32(address), Data(lane, 2))) << "lane " << lane;
            // Forms without a return must leave v4 at the value Execute gave it.
            EXPECT_EQ(eval.Lane(lane).vgpr[4], c.rtn ? Initial32(address) : Data(lane, 4))
                << "lane " << lane;
        }
    }
}

TEST_F(DataShare, IncAndDecTakeNoData) {
    for (const std::span<const u32> code : {std::span<const u32>{P::DsInc},
                                            std::span<const u32>{P::DsDec}}) {
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, DecodeAll(code));
        const std::string dump = IR::Test::Dump(*block);
        EXPECT_EQ(dump.find("v2"), std::string::npos) << dump;
        // These forms return nothing, so no register write follows and the atomic is the last
        // instruction of the block.
        const IR::Inst& atomic = *std::prev(block->end());
        EXPECT_EQ(atomic.NumArgs(), 1u) << dump;
    }
}

TEST_F(DataShare, CompareStoreWritesOnlyOnAMatch) {
    // Even lanes compare with the word in memory (v2 = DATA0), so they store v3.
    adjust = [&](u32 lane, LaneState& s) {
        // Odd lanes keep v2 from Data, which is expected to differ from the word in memory, so
        // their store must not happen.
        if (lane % 2 == 0) {
            u32 word;
            std::memcpy(&word, &eval.shared_memory[lane * 16 + 8], 4);
            s.vgpr[2] = word;
        }
    };
    Execute(P::DsCmpstRtn, 16);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const u32 address = lane * 16 + 8;
        u32 got;
        std::memcpy(&got, &eval.shared_memory[address], 4);
        EXPECT_EQ(got, lane % 2 == 0 ? Data(lane, 3) : Initial32(address)) << "lane " << lane;
        // The old value comes back whether or not the store took place.
        EXPECT_EQ(eval.Lane(lane).vgpr[4], Initial32(address)) << "lane " << lane;
    }

    // The 64-bit form compares v[2:3] and stores v[4:5].
    adjust = [&](u32 lane, LaneState& s) {
        // The matching lanes are the odd ones this time. The copy fills v2 and v3 together, low
        // word first.
        if (lane % 2 == 1) {
            std::memcpy(&s.vgpr[2], &eval.shared_memory[lane * 8], 8);
        }
    };
    Execute(P::DsCmpstB64, 8);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        u64 got;
        std::memcpy(&got, &eval.shared_memory[lane * 8], 8);
        const u64 stored = u64{Data(lane, 4)} | u64{Data(lane, 5)} << 32;
        EXPECT_EQ(got, lane % 2 == 1 ? stored : Initial64(lane * 8)) << "lane " << lane;
    }
}

TEST_F(DataShare, SixtyFourBitAddAddsBothWords) {
    Execute(P::DsAddU64, 8);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        u64 got;
        std::memcpy(&got, &eval.shared_memory[lane * 8 + 8], 8);
        // The sum is taken modulo 2^64: a carry out of the low word has to reach the high word,
        // which two separate 32-bit adds would lose.
        const u64 data = u64{Data(lane, 2)} | u64{Data(lane, 3)} << 32;
        EXPECT_EQ(got, Initial64(lane * 8 + 8) + data) << "lane " << lane;
    }
}

// The lane each lane reads, as the hardware defines the swizzle.
u32 SwizzleSource(u32 lane, u32 offset) {
    // Quad mode: each lane of a group of four has its own 2-bit selector, lane 0's lowest. With
    // 0x801F, lane 5 uses the second field, 3, and so reads lane 4 + 3 = 7.
    if (offset & 0x8000u) {
        return (lane & ~3u) | ((offset >> (2 * (lane & 3))) & 3);
    }
    // Mask mode works on the low five bits of the lane number, within its group of 32. With
    // 0x0CF8, lane 42 is 10 in its group: 10 & 0x18 = 8, 8 | 7 = 15, 15 ^ 3 = 12, so it reads lane
    // 44.
    const u32 and_mask = offset & 0x1F;
    const u32 or_mask = (offset >> 5) & 0x1F;
    const u32 xor_mask = (offset >> 10) & 0x1F;
    return (lane & ~31u) | ((((lane & 31) & and_mask) | or_mask) ^ xor_mask);
}

TEST_F(DataShare, SwizzleMatchesTheLaneFormula) {
    struct Case {
        std::span<const u32> code;
        u32 offset;
    };
    const std::vector<Case> cases{
        {P::DsSwizzleQuad, 0x801F},      // quad mode: lanes 3, 3, 1, 0
        {P::DsSwizzleBroadcast, 0x80AA}, // every quad lane reads lane 2
        {P::DsSwizzleSwap, 0x041F},      // lane ^ 1
        {P::DsSwizzleMask, 0x0CF8},      // and 0x18, or 7, xor 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:#x}", c.offset));
        // Makes each source value name its lane; the spacing of 0 passed below is irrelevant, as
        // v1 is replaced.
        adjust = [](u32 lane, LaneState& s) { s.vgpr[1] = 1000 + lane; };
        Execute(c.code, 0);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            EXPECT_EQ(eval.Lane(lane).vgpr[0], 1000 + SwizzleSource(lane, c.offset))
                << "lane " << lane;
        }
    }
    // The quad example by hand.
    adjust = [](u32 lane, LaneState& s) { s.vgpr[1] = 1000 + lane; };
    // Fixed numbers, so that a mistake shared by SwizzleSource and the translator would still be
    // caught.
    Execute(P::DsSwizzleQuad, 0);
    EXPECT_EQ(eval.Lane(4).vgpr[0], 1007u);
    EXPECT_EQ(eval.Lane(5).vgpr[0], 1007u);
    EXPECT_EQ(eval.Lane(6).vgpr[0], 1005u);
    EXPECT_EQ(eval.Lane(7).vgpr[0], 1004u);
    // Pure exchanges use the cheaper lane exchange.
    IR::Block* block = NewBlock();
    // With an and mask of 0x1F and an or mask of 0, the xor alone decides the source lane.
    TranslatorAt(block).EmitDataShare(DecodeAll(P::DsSwizzleSwap)[0]);
    EXPECT_NE(IR::Test::Dump(*block).find("ShuffleXor"), std::string::npos);
}

TEST_F(DataShare, AppendAndConsumeCountInTheGds) {
    // M0[31:16] = 0x10 bytes: counter 4; the consume's offset 8 makes it 6.
    adjust = [](u32, LaneState& s) { s.m0 = 0x00100000u; };
    // Done apart from Execute, since the counters must be set in the new evaluator before the
    // block runs. Each call starts again from 10 and 20.
    const auto run = [&](std::span<const u32> code) {
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, DecodeAll(code));
        eval = IR::Test::Evaluator{4, 4};
        eval.gds_counters[4] = 10;
        eval.gds_counters[6] = 20;
        for (u32 lane = 0; lane < 4; ++lane) {
            eval.Lane(lane).exec = true;
            adjust(lane, eval.Lane(lane));
        }
        Run(block);
    };
    run(P::DsAppend);
    for (u32 lane = 0; lane < 4; ++lane) {
        // Append returns the count before its own addition: the four lanes get 10 to 13 and the
        // counter ends at 14.
        EXPECT_EQ(eval.Lane(lane).vgpr[0], 10 + lane);
    }
    EXPECT_EQ(eval.gds_counters[4], 14u);
    // The other counter stays as it was, which shows that the index was taken from M0 and the
    // offset.
    EXPECT_EQ(eval.gds_counters[6], 20u);
    run(P::DsConsume);
    for (u32 lane = 0; lane < 4; ++lane) {
        // Consume returns the count after its own subtraction: 19 down to 16, and the counter ends
        // at 16.
        EXPECT_EQ(eval.Lane(lane).vgpr[0], 19 - lane);
    }
    EXPECT_EQ(eval.gds_counters[6], 16u);
}

TEST_F(DataShare, FragmentShadersKeepLdsInScratchVgprs) {
    info.stage = HwStage::Fragment;
    // Registers v0 to v19 are taken, so the shared memory slot becomes v20, the first one beyond
    // them.
    runtime_info.num_allocated_vgprs = 20;
    IR::Block* block = NewBlock();
    translator.emplace(info, runtime_info, profile);
    std::vector<GcnInst> insts = DecodeAll(P::DsScratchWrite);
    // Write and read go into one block, so the value has to travel through the scratch register.
    // The address in v1 is fetched but, as the zero use counts below show, not used.
    insts.push_back(DecodeAll(P::DsScratchRead)[0]);
    translator->Translate(block, 0, IR::Condition::True, insts);
    EXPECT_EQ(Golden(*block), R"(
Block predecessors []
%1     = GetVectorRegister VGPR1 (uses: 0)
%2     = GetVectorRegister VGPR2 (uses: 1)
         SetVectorRegister VGPR20, %2
%3     = GetVectorRegister VGPR1 (uses: 0)
%4     = GetVectorRegister VGPR20 (uses: 1)
         SetVectorRegister VGPR3, %4
)");
    eval = IR::Test::Evaluator{4, 4};
    for (u32 lane = 0; lane < 4; ++lane) {
        eval.Lane(lane).vgpr[2] = Data(lane, 2);
    }
    Run(block);
    for (u32 lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(eval.Lane(lane).vgpr[3], Data(lane, 2));
    }
    // An offset of 257 doesn't fall on a dword, so translation has to stop with a message. The
    // stage is still Fragment here.
    EXPECT_TRUE(FatalWith([&] { (void)Execute(P::DsScratchOdd, 4); },
                          "Unexpected shared memory offset alignment: 257"));
}

TEST_F(DataShare, LaneInstructions) {
    // v_readlane_b32 s4, v1, s5: every lane reads lane s5's v1.
    adjust = [](u32 lane, LaneState& s) {
        // The evaluator keeps scalar registers per lane, so each lane gets the same s5, and each
        // must end up with lane 7's value, 507.
        s.vgpr[1] = 500 + lane;
        s.sgpr[5] = 7;
    };
    Execute(P::LnReadlane, 0);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        EXPECT_EQ(eval.Lane(lane).sgpr[4], 507u) << "lane " << lane;
    }
    // v_writelane_b32 v0, s4, 5: only lane 5 changes.
    adjust = [](u32 lane, LaneState& s) {
        s.vgpr[0] = 100 + lane;
        s.sgpr[4] = 0xCAFEu;
    };
    Execute(P::LnWritelane, 0);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        EXPECT_EQ(eval.Lane(lane).vgpr[0], lane == 5 ? 0xCAFEu : 100 + lane) << "lane " << lane;
    }
    // v_readfirstlane_b32 s4, v1: the first running lane.
    adjust = [](u32 lane, LaneState& s) { s.vgpr[1] = 500 + lane; };
    // Execute starts all lanes running, so the first one is lane 0, with 500.
    Execute(P::LnReadfirstlane, 0);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        EXPECT_EQ(eval.Lane(lane).sgpr[4], 500u) << "lane " << lane;
    }
}

TEST_F(DataShare, UnlistedOpcodesAreReportedMissing) {
    // Opcodes that EmitDataShare doesn't handle have to be reported, not passed over silently.
    const std::array<std::span<const u32>, 2> programs{P::DsRsub, P::DsReadU8};
    ExpectMissing(programs, &Translator::EmitDataShare);
}

} // namespace
} // namespace Shader::Gcn::Test
