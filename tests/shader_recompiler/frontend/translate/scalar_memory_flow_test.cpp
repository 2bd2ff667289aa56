/*
 * Checks the translation of scalar memory loads and of flow-control instructions by running short
 * programs on four lanes. ScalarMemoryFlow points the address and descriptor registers at an array
 * in host memory whose dwords name their own index, so a loaded value tells where it was read
 * from. Execute sets up the lanes, lets a test's own setup adjust them, and returns the translated
 * block. Tests then look at the lanes, at the emitted IR, or at both. Programs that must stop
 * translation are wrapped in FatalWith and matched against the message.
 */
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/scalar_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Test::LaneState;
using TestHost::FatalWith;
namespace P = ScalarPrograms;

// Marks registers before a run, with the register number in the low bits, so s22 starts as
// 0xC0DE0016.
constexpr u32 Sentinel = 0xC0DE0000u;

class ScalarMemoryFlow : public TranslateFixture {
protected:
    ScalarMemoryFlow() {
        for (u32 i = 0; i < memory.size(); ++i) {
            // Dword 4 reads as 0xA0000004. The top bits differ from Sentinel, so loaded data
            // cannot be taken for an untouched register.
            memory[i] = 0xA0000000u | i;
        }
    }

    // Translates `code` as a block at `block_pc`, sets every lane up with
    // `setup` and runs it on four lanes.
    IR::Block* Execute(std::span<const u32> code, u32 block_pc = 0,
                       const std::function<void(LaneState&)>& setup = {}) {
        // Host memory stands for guest memory: s[2:3] holds its address and
        // s[4:7] a buffer descriptor over it.
        const u64 address = reinterpret_cast<u64>(memory.data());
        // Called for each lane before the program runs. The clock and code base are set again each
        // time to the same values, which does no harm.
        const auto init = [&](u32, LaneState& s) {
            // The run's evaluator exists by now.
            eval.clock = clock;
            // Added to the block's code offset when a program asks for its PC;
            // GetpcNamesTheNextInstruction counts on 0x1000.
            eval.code_base = 0x1000;
            for (u32 r = 0; r < s.sgpr.size(); ++r) {
                s.sgpr[r] = Sentinel | r;
            }
            s.sgpr[2] = s.sgpr[4] = static_cast<u32>(address);
            s.sgpr[3] = s.sgpr[5] = static_cast<u32>(address >> 32);
            // The buffer's size, 512 dwords or 2048 bytes. The largest buffer read here ends at
            // dword 257.
            s.sgpr[6] = static_cast<u32>(memory.size() * 4);
            s.sgpr[7] = 0;
            s.exec = true;
            // Runs last, so a test can replace the defaults, such as s10 or M0.
            if (setup) {
                setup(s);
            }
        };
        return TranslateAndRun(code, 4, init, block_pc);
    }

    std::array<u32, 512> memory{};
    u64 clock = 0x123456789ABCDEF0u;
};

// Loads against the dwords of memory they must read.
TEST_F(ScalarMemoryFlow, LoadsReadTheirDwords) {
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        std::function<void(LaneState&)> setup;
        // The load must fill count registers from first_reg with consecutive dwords from
        // first_dword on, and change no other scalar register.
        u32 first_reg;
        u32 first_dword;
        u32 count;
    };
    const auto s10 = [](u32 v) { return [v](LaneState& s) { s.sgpr[10] = v; }; };
    // Register offsets are in bytes, so 16 in s10 means dword 4, 40 in vcc_lo dword 10 and 0x24 in
    // M0 dword 9. Encoded offsets count dwords, so 0x4 means dword 4.
    const std::array<Case, 7> cases{{
        {"s_load_dwordx4 s[20:23], s[2:3], 0x4", P::Smrd0, {}, 20, 4, 4},
        // A register holds bytes.
        {"s_load_dword s20, s[2:3], s10", P::Smrd1, s10(16), 20, 4, 1},
        {"s_buffer_load_dword s20, s[4:7], s10", P::Smrd2, s10(16), 20, 4, 1},
        // The literal counts dwords, as an immediate does.
        {"s_buffer_load_dwordx2 s[20:21], s[4:7], 0x100", P::Smrd3, {}, 20, 256, 2},
        {"s_buffer_load_dword s20, s[4:7], vcc_lo", P::Smrd4,
         [](LaneState& s) { s.vcc_lo = 40; }, 20, 10, 1},
        {"s_buffer_load_dword s20, s[4:7], m0", P::Smrd5, [](LaneState& s) { s.m0 = 0x24; }, 20,
         9, 1},
        {"s_buffer_load_dwordx16 s[80:95], s[4:7], 0x0", P::Smrd7, {}, 80, 0, 16},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(c.code, 0, c.setup);
        for (u32 lane = 0; lane < eval.NumLanes(); ++lane) {
            const LaneState& s = eval.Lane(lane);
            for (u32 r = 0; r < s.sgpr.size(); ++r) {
                const bool loaded = r >= c.first_reg && r < c.first_reg + c.count;
                // For the first case s21 must hold dword 4 + 21 - 20 = 5, that is 0xA0000005.
                // Registers outside the range are compared with their state before the run, which
                // catches a load that writes too many.
                EXPECT_EQ(s.sgpr[r], loaded ? memory[c.first_dword + r - c.first_reg]
                                            : before[lane].sgpr[r])
                    << fmt::format("lane {}, s{}", lane, r);
            }
        }
    }
    EXPECT_FALSE(info.translation_failed);
}

// The reads carry the low half of the next instruction's code offset in
// flag bits 32-47 and nothing else: no flat-buffer slot yet.
TEST_F(ScalarMemoryFlow, BufferLoadsCarryTheirCodeOffset) {
    // The block starts at 0x12340, so the next instruction is at 0x12348. Its low 16 bits are
    // 0x2348; the 1 above them must not spill into bit 48.
    IR::Block* block = Execute(P::Smrd3, 0x12340);
    std::vector<u64> flags;
    for (const IR::Inst& inst : *block) {
        if (inst.GetOpcode() == IR::Opcode::ReadConstBuffer) {
            // A two-dword load becomes two reads, both carrying the same offset, hence two equal
            // entries are expected.
            flags.push_back(inst.Flags());
        }
    }
    // The literal makes the instruction 8 bytes long.
    EXPECT_EQ(flags, (std::vector<u64>{u64{0x2348} << 32, u64{0x2348} << 32}));
}

TEST_F(ScalarMemoryFlow, MemtimeFillsARegisterPair) {
    Execute(P::Smrd6);
    // The low half of clock goes into the first register and the high half into the second. s22
    // must keep its marker, which shows that the write stops after two.
    EXPECT_EQ(eval.Lane(0).sgpr[20], 0x9ABCDEF0u);
    EXPECT_EQ(eval.Lane(0).sgpr[21], 0x12345678u);
    EXPECT_EQ(eval.Lane(0).sgpr[22], Sentinel | 22);
}

TEST_F(ScalarMemoryFlow, LoadsPastTheRegistersOrFromNoRegisterStop) {
    // Sixteen dwords into s90 would end at s105.
    EXPECT_TRUE(FatalWith([&] { Execute(P::Smrd8); }, "Overflow on register arithmetic"));
    // Here the offset comes from a field the translation does not accept, and the message has to
    // name it.
    EXPECT_TRUE(FatalWith([&] { Execute(P::Smrd9); },
                          "Unexpected scalar memory offset field ExecLo"));
}

TEST_F(ScalarMemoryFlow, SendmsgEmitsAndCuts) {
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        u32 vertices;
        u32 primitives;
    };
    const std::array<Case, 5> cases{{
        {"emit", P::Flow0, 1, 0},
        {"cut", P::Flow1, 0, 1},
        {"geometry nop", P::Flow2, 0, 0},
        {"geometry done", P::Flow3, 0, 0},
        {"emit and cut", P::Flow4, 1, 1},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IR::Block* block = Execute(c.code);
        EXPECT_EQ(eval.Lane(0).emitted_vertices, c.vertices);
        EXPECT_EQ(eval.Lane(0).emitted_primitives, c.primitives);
        // One IR instruction for each vertex or primitive and nothing besides, so the "nop" and
        // "done" messages must leave the block empty.
        EXPECT_EQ(block->size(), size_t{c.vertices + c.primitives});
    }
    // Emit-and-cut ends the primitive after the vertex it emits.
    IR::Block* block = Execute(P::Flow4);
    // Fatal to the test on failure, because front() and back() below need the instructions to
    // exist.
    ASSERT_EQ(block->size(), 2u);
    EXPECT_EQ(block->front().GetOpcode(), IR::Opcode::EmitVertex);
    EXPECT_EQ(block->back().GetOpcode(), IR::Opcode::EmitPrimitive);
    // A message that is not a geometry one.
    EXPECT_TRUE(FatalWith([&] { Execute(P::Flow5); }, "Unreachable code!"));
}

TEST_F(ScalarMemoryFlow, GetpcNamesTheNextInstruction) {
    // Starting at 0x20 shows that the block's own offset goes into the result: the instruction is
    // 4 bytes long, so the next one is at 0x24.
    IR::Block* block = Execute(P::Flow6, 0x20);
    const IR::Inst* getpc = nullptr;
    for (const IR::Inst& inst : *block) {
        if (inst.GetOpcode() == IR::Opcode::GetPcLo) {
            getpc = &inst;
        }
    }
    // Stops the test before the pointer is used if no such instruction was emitted.
    ASSERT_NE(getpc, nullptr);
    EXPECT_EQ(getpc->Arg(0).U32(), 0x24u);
    // The IR carries the offset alone and the base is added at run time, giving 0x1024. The sum
    // fits in 32 bits, so the high register is 0.
    EXPECT_EQ(eval.Lane(0).sgpr[20], 0x1000u + 0x24);
    EXPECT_EQ(eval.Lane(0).sgpr[21], 0u);
}

TEST_F(ScalarMemoryFlow, BarrierAndTheRowsWithoutIr) {
    IR::Block* barrier = Execute(P::Flow7);
    // The size is checked first, since front() needs a non-empty block.
    ASSERT_EQ(barrier->size(), 1u);
    EXPECT_EQ(barrier->front().GetOpcode(), IR::Opcode::Barrier);
    // No-ops, waits, branches, S_SETPC_B64 and S_ENDPGM.
    EXPECT_TRUE(Execute(P::Flow10)->empty());
    EXPECT_FALSE(info.translation_failed);
}

// Warned about and passed over: the next instruction still runs.
TEST_F(ScalarMemoryFlow, SetprioAndTrapWarn) {
    for (const auto& [code, text] :
         {std::pair{std::span<const u32>{P::Flow8}, "S_SETPRIO instruction!"},
          std::pair{std::span<const u32>{P::Flow9}, "S_TRAP instruction!"}}) {
        SCOPED_TRACE(text);
        TestHost::CapturedLog log;
        Execute(code);
        EXPECT_NE(log.Text().find(fmt::format("Render.Vulkan/warning")), std::string::npos)
            << log.Text();
        EXPECT_NE(log.Text().find(text), std::string::npos) << log.Text();
        // Written by the instruction after the warned one, so it proves that translation did not
        // stop there.
        EXPECT_EQ(eval.Lane(0).sgpr[20], 5u);
    }
    EXPECT_FALSE(info.translation_failed);
}

TEST_F(ScalarMemoryFlow, OtherFlowControlStops) {
    const std::array<std::span<const u32>, 7> programs{
        P::FlowFatal0, P::FlowFatal1, P::FlowFatal2, P::FlowFatal3,
        P::FlowFatal4, P::FlowFatal5, P::FlowFatal6,
    };
    for (const std::span<const u32> code : programs) {
        // Decoded here and passed straight to EmitFlowControl, so the test does not depend on how
        // the per-block loop routes these instructions.
        const GcnInst inst = DecodeAll(code).at(0);
        SCOPED_TRACE(fmt::format("{}", inst.opcode));
        // Each instruction gets its own block, so nothing a stopped call may have left behind
        // reaches the next one.
        Translator& tr = TranslatorAt(NewBlock());
        // The per-block loop sends S_SWAPPC_B64 to the fetch call first.
        EXPECT_TRUE(FatalWith([&] { tr.EmitFlowControl(inst); },
                              fmt::format("Unhandled flow-control instruction {}", inst.opcode)));
    }
}

} // namespace
} // namespace Shader::Gcn::Test
