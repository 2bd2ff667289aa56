/*
 * Translates export instructions and checks what lanes write to colour targets, the depth target,
 * positions and parameters. Export::Emit only translates, which is enough for tests of the IR
 * text, empty blocks and fatal stops; Execute also fills v0 to v3, runs the block and returns a
 * map of outputs for each lane. Whole maps are compared, so an unwanted write fails just as a
 * missing one does. The stage, export formats and flags have to be set in `info`, `runtime_info`
 * and `profile` before either call, because the translator is created from them there.
 */
#include <array>
#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/frontend/translate/translate_programs.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Attribute;
using IR::Opcode;
using IR::Test::LaneState;
using TestHost::FatalWith;
namespace P = Programs;

constexpr u32 NumLanes = 8;

// Outputs are compared as bit patterns, so a match is exact and integer results fit in the same
// map as floats.
u32 Bits(f32 v) {
    return std::bit_cast<u32>(v);
}

// Source values of a lane: non-negative floats in v0-v3, and for the
// compressed forms two 16-bit values in each register.
f32 Value(u32 lane, u32 reg) {
    // Lane 2, register 1 gives 2.5. The values are exact in binary, and for v0 to v2 the whole
    // part equals the lane number, which the uscaled case relies on.
    return static_cast<f32>(lane) + 0.25f * static_cast<f32>(reg + 1);
}
u32 Packed(u32 lane, u32 reg) {
    // Here `reg` counts 16-bit halves, not registers. Lane 0 has 0x3C00 (1.0 as a half float) in
    // half 0 and 0xC021 in half 1, so both signs occur for the signed formats.
    return (lane * 0x1234u + reg * 0x8421u + 0x3C00u) & 0xFFFFu;
}

// The outputs of one lane: (attribute, component) -> bits.
using Outputs = std::map<std::pair<Attribute, u32>, u32>;

class Export : public TranslateFixture {
protected:
    // The stage is held in both `info` and `runtime_info`; they are set together so that the two
    // can't disagree.
    void SetStage(HwStage stage, SwStage l_stage) {
        info.stage = stage;
        info.l_stage = l_stage;
        runtime_info.stage = stage;
        runtime_info.l_stage = l_stage;
    }

    // `info` outlives the translator made here, so bits recorded in it, such as mrt_mask, gather
    // over several calls until a test clears them.
    IR::Block* Emit(std::span<const u32> code) {
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, DecodeAll(code));
        return block;
    }

    // Runs `code` with the lane sources of Value (or Packed when
    // `compressed`) and returns each lane's outputs.
    std::vector<Outputs> Execute(std::span<const u32> code, bool compressed = false) {
        IR::Block* block = Emit(code);
        eval = IR::Test::Evaluator{NumLanes, NumLanes};
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            LaneState& s = eval.Lane(lane);
            // Lanes 0, 3 and 6 start inactive. Plain exports are still expected to write their
            // outputs there; the valid mask test expects just these lanes to be discarded.
            s.exec = lane % 3 != 0;
            for (u32 reg = 0; reg < 4; ++reg) {
                // A compressed register r holds half 2r in its low 16 bits and half 2r + 1 above,
                // so v1 carries halves 2 and 3.
                s.vgpr[reg] = compressed ? Packed(lane, 2 * reg) | Packed(lane, 2 * reg + 1) << 16
                                         : Bits(Value(lane, reg));
            }
        }
        Run(block);
        std::vector<Outputs> outputs;
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            outputs.push_back(eval.Lane(lane).outputs);
        }
        return outputs;
    }
};

// The defaults apply no conversion and pass the sources through in order: selector 4 is the first
// source and 7 the fourth. A case then spells out just the fields it is about.
ColorBufferExport Entry(u32 export_format, u32 data_format = 10, u32 num_format = 7,
                        u32 conversion = 0, std::array<u8, 4> swizzle = {4, 5, 6, 7}) {
    ColorBufferExport entry{};
    entry.export_format = export_format;
    entry.data_format = data_format;
    entry.num_format = num_format;
    entry.num_conversion = conversion;
    entry.swizzle = swizzle;
    return entry;
}

// Halves are counted across registers: 0 and 1 are in v0, 2 and 3 in v1.
u32 HalfOf(u32 lane, u32 half) {
    return Packed(lane, half);
}

TEST_F(Export, ColorTargetsConvertAndSwizzleTheSources) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    constexpr f32 Bias = 7.843138e-6f;
    // Pins the exact bits of the decimal constant, as the biased results are compared bit for bit.
    static_assert(std::bit_cast<u32>(Bias) == 0x37039605u);
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        ColorBufferExport entry;
        // Goes into profile.is_driver_28. It permits the bias, but the data and number formats
        // still decide whether it is applied.
        bool bias;
        bool compressed;
        // Expected bits per render-target component of a lane; empty = not written.
        std::function<std::array<std::optional<u32>, 4>(u32 lane)> expected;
    };
    const auto v = [](u32 lane, u32 reg) -> std::optional<u32> { return Bits(Value(lane, reg)); };
    const auto none = std::optional<u32>{};
    const auto f16 = [](u32 lane, u32 half) -> std::optional<u32> {
        // Widened to 32 bits, because that is how the output is stored.
        return Bits(IR::Test::F16ToF32(static_cast<u16>(HalfOf(lane, half))));
    };
    const auto unorm16 = [](u32 lane, u32 half) -> std::optional<u32> {
        // Dividing by 65535 maps 0xFFFF to exactly 1.0.
        return Bits(static_cast<f32>(HalfOf(lane, half)) / 65535.0f);
    };
    const auto snorm16 = [](u32 lane, u32 half) -> std::optional<u32> {
        // -32768 / 32767 falls just below -1, so the lowest value has to be clamped.
        const f32 x = static_cast<f32>(static_cast<s16>(HalfOf(lane, half))) / 32767.0f;
        return Bits(x < -1.0f ? -1.0f : x);
    };
    const auto uint16 = [](u32 lane, u32 half) -> std::optional<u32> { return HalfOf(lane, half); };
    const auto sint16 = [](u32 lane, u32 half) -> std::optional<u32> {
        // Goes through s16 to extend the sign: 0xC021 becomes 0xFFFFC021, whereas the UINT16 case
        // keeps 0x0000C021.
        return static_cast<u32>(static_cast<s32>(static_cast<s16>(HalfOf(lane, half))));
    };
    const auto biased = [](u32 lane, u32 reg) -> std::optional<u32> {
        return Bits(Value(lane, reg) - Bias);
    };
    // The export format decides which sources exist, the swizzle where they go. With {6, 5, 4, 7},
    // component 0 takes v2 and component 2 takes v0. With {0, 1, 4, 4} on 32_AR, component 0 keeps
    // v0, component 1 keeps its own slot, which this format doesn't supply, and so stays
    // unwritten, and the last two both repeat v0. In the uscaled case v0 is lane + 0.25, which
    // truncates to the lane number and is written as an integer. The bias cases pair formats that
    // get the subtraction with ones that must not, even with the flag on.
    const std::vector<Case> cases{
        {"32_ABGR", P::ExMrt0, Entry(9), false, false,
         [&](u32 l) { return std::array{v(l, 0), v(l, 1), v(l, 2), v(l, 3)}; }},
        {"32_R", P::ExMrt0, Entry(1), false, false,
         [&](u32 l) { return std::array{v(l, 0), none, none, none}; }},
        {"32_GR", P::ExMrt0, Entry(2), false, false,
         [&](u32 l) { return std::array{v(l, 0), v(l, 1), none, none}; }},
        {"32_AR", P::ExMrt0, Entry(3), false, false,
         [&](u32 l) { return std::array{v(l, 0), none, none, v(l, 3)}; }},
        {"swizzle 6 5 4 7", P::ExMrt0, Entry(9, 10, 7, 0, {6, 5, 4, 7}), false, false,
         [&](u32 l) { return std::array{v(l, 2), v(l, 1), v(l, 0), v(l, 3)}; }},
        // A selector below 4 keeps the component's own slot.
        {"swizzle 0 1 4 4", P::ExMrt0, Entry(3, 10, 7, 0, {0, 1, 4, 4}), false, false,
         [&](u32 l) { return std::array{v(l, 0), none, v(l, 0), v(l, 0)}; }},
        {"FP16 en 0x5", P::ExMrt0Compr5, Entry(4), false, true,
         [&](u32 l) { return std::array{f16(l, 0), f16(l, 1), f16(l, 2), f16(l, 3)}; }},
        {"FP16 en 0x1", P::ExMrt0Compr1, Entry(4), false, true,
         [&](u32 l) { return std::array{f16(l, 0), f16(l, 1), none, none}; }},
        {"UNORM16", P::ExMrt0Compr5, Entry(5), false, true,
         [&](u32 l) { return std::array{unorm16(l, 0), unorm16(l, 1), unorm16(l, 2), unorm16(l, 3)}; }},
        {"SNORM16", P::ExMrt0Compr5, Entry(6), false, true,
         [&](u32 l) { return std::array{snorm16(l, 0), snorm16(l, 1), snorm16(l, 2), snorm16(l, 3)}; }},
        {"UINT16", P::ExMrt0Compr5, Entry(7), false, true,
         [&](u32 l) { return std::array{uint16(l, 0), uint16(l, 1), uint16(l, 2), uint16(l, 3)}; }},
        {"SINT16", P::ExMrt0Compr5, Entry(8), false, true,
         [&](u32 l) { return std::array{sint16(l, 0), sint16(l, 1), sint16(l, 2), sint16(l, 3)}; }},
        // Conversion 1: the float's unsigned integer as the bits written.
        {"uint to uscaled", P::ExMrt0, Entry(1, 10, 7, 1), false, false,
         [&](u32 l) { return std::array<std::optional<u32>, 4>{l, none, none, none}; }},
        {"unorm to ubnorm", P::ExMrt0, Entry(1, 10, 7, 3), false, false,
         [&](u32 l) {
             // Maps -1..1 onto 0..1: lane 0's 0.25 becomes 0.625.
             return std::array<std::optional<u32>, 4>{Bits((Value(l, 0) + 1.0f) / 2.0f), none,
                                                      none, none};
         }},
        {"bias 8_8_8_8 unorm", P::ExMrt0, Entry(9, 10, 0), true, false,
         [&](u32 l) { return std::array{biased(l, 0), biased(l, 1), biased(l, 2), biased(l, 3)}; }},
        {"bias 8 srgb", P::ExMrt0, Entry(2, 1, 9), true, false,
         [&](u32 l) { return std::array{biased(l, 0), biased(l, 1), none, none}; }},
        {"bias 8_8 snorm", P::ExMrt0, Entry(1, 3, 1), true, false,
         [&](u32 l) { return std::array{biased(l, 0), none, none, none}; }},
        {"no bias 16_16_16_16", P::ExMrt0, Entry(9, 12, 0), true, false,
         [&](u32 l) { return std::array{v(l, 0), v(l, 1), v(l, 2), v(l, 3)}; }},
        {"no bias uint", P::ExMrt0, Entry(1, 10, 4), true, false,
         [&](u32 l) { return std::array{v(l, 0), none, none, none}; }},
        {"no bias without the flag", P::ExMrt0, Entry(1, 10, 0), false, false,
         [&](u32 l) { return std::array{v(l, 0), none, none, none}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_info.hw.fs_info.color_buffers[0] = c.entry;
        profile.is_driver_28 = c.bias;
        // Cleared for each case, since the bit left by the one before would let the check below
        // pass by itself.
        info.mrt_mask = 0;
        const std::vector<Outputs> outputs = Execute(c.code, c.compressed);
        EXPECT_EQ(info.mrt_mask, 0x1u);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            Outputs expected;
            const auto comps = c.expected(lane);
            for (u32 j = 0; j < 4; ++j) {
                // Components without a value stay out of the map, so writing one of them makes the
                // comparison fail.
                if (comps[j]) {
                    expected[{Attribute::RenderTarget0, j}] = *comps[j];
                }
            }
            EXPECT_EQ(outputs[lane], expected) << "lane " << lane;
        }
    }
}

TEST_F(Export, DualSourceTargetOneUsesEntryZero) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    runtime_info.hw.fs_info.dual_source_blending = 1;
    runtime_info.hw.fs_info.color_buffers[0] = Entry(9, 10, 7, 0, {6, 5, 4, 7});
    // Format 0 on entry 1 would suppress the export, so the outputs can only come from entry 0.
    // Its swizzle, which exchanges the first and third sources, must be applied as well.
    runtime_info.hw.fs_info.color_buffers[1] = Entry(0);
    const std::vector<Outputs> outputs = Execute(P::ExMrt1);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const Outputs expected{{{Attribute::RenderTarget1, 0}, Bits(Value(lane, 2))},
                               {{Attribute::RenderTarget1, 1}, Bits(Value(lane, 1))},
                               {{Attribute::RenderTarget1, 2}, Bits(Value(lane, 0))},
                               {{Attribute::RenderTarget1, 3}, Bits(Value(lane, 3))}};
        EXPECT_EQ(outputs[lane], expected);
    }
    // The mask bit follows the exported target, not the entry that supplied the format.
    EXPECT_EQ(info.mrt_mask, 0x2u);
}

TEST_F(Export, UnexportedTargetsStillSetTheMaskBit) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    // Format 0 on target 1, and no enabled register on target 3.
    runtime_info.hw.fs_info.color_buffers[1] = Entry(0);
    runtime_info.hw.fs_info.color_buffers[3] = Entry(9);
    // Neither export may leave any IR behind, yet both have to be recorded in the mask.
    EXPECT_TRUE(Emit(P::ExMrt1)->empty());
    EXPECT_TRUE(Emit(P::ExMrt3Off)->empty());
    // Bits 1 and 3, gathered over the two translations above.
    EXPECT_EQ(info.mrt_mask, 0xAu);
}

TEST_F(Export, DepthTargetWritesTheEnabledSlots) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    struct Case {
        std::string_view name;
        u32 z_format;
        // Bit 0 lets depth through, bit 1 stencil, bit 2 the sample mask and bit 3 the fourth
        // slot. A slot is written when both this mask and the format allow it: 32_GR supplies v0
        // and v1, but 0b1101 lacks the stencil bit, so just the depth remains.
        u8 mrtz_mask;
        std::vector<std::pair<Attribute, u32>> written; // attribute, source register
    };
    const std::vector<Case> cases{
        {"32_ABGR depth stencil mask", 9, 0b0111,
         {{Attribute::Depth, 0}, {Attribute::StencilRef, 1}, {Attribute::SampleMask, 2}}},
        {"32_ABGR all", 9, 0b1111,
         {{Attribute::Depth, 0}, {Attribute::StencilRef, 1}, {Attribute::SampleMask, 2},
          {Attribute::Null, 3}}},
        {"32_R", 1, 0b1111, {{Attribute::Depth, 0}}},
        {"32_GR without stencil", 2, 0b1101, {{Attribute::Depth, 0}}},
        {"32_AR", 3, 0b1001, {{Attribute::Depth, 0}, {Attribute::Null, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs.z_export_format = c.z_format;
        fs.export_flags = c.mrtz_mask;
        const std::vector<Outputs> outputs = Execute(P::ExMrtz);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            Outputs expected;
            for (const auto& [attribute, reg] : c.written) {
                // Each of these attributes is a single value, stored at component 0 whichever
                // register it came from.
                expected[{attribute, 0}] = Bits(Value(lane, reg));
            }
            EXPECT_EQ(outputs[lane], expected) << "lane " << lane;
        }
    }
    // Compressed with en 0x5: depth and stencil from v0, the mask from v1's
    // low half, never the fourth slot.
    fs.z_export_format = 4;
    // All four slots are allowed here, so the missing fourth one is due to the compressed form and
    // not to the mask.
    fs.export_flags = 0b1111;
    const std::vector<Outputs> outputs = Execute(P::ExMrtzCompr5, true);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const auto half = [&](u32 i) {
            return Bits(IR::Test::F16ToF32(static_cast<u16>(HalfOf(lane, i))));
        };
        const Outputs expected{{{Attribute::Depth, 0}, half(0)},
                               {{Attribute::StencilRef, 0}, half(1)},
                               {{Attribute::SampleMask, 0}, half(2)}};
        EXPECT_EQ(outputs[lane], expected) << "lane " << lane;
    }
    // Unlike a colour target, where format 0 writes nothing, the depth target treats it as a fatal
    // error in both forms.
    fs.z_export_format = 0;
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::ExMrtz); },
                          "Unimplemented uncompressed export format 0"));
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::ExMrtzCompr5); },
                          "Unimplemented compressed export format 0"));
}

TEST_F(Export, ValidMaskDiscardsBeforeAnyWrite) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    runtime_info.hw.fs_info.color_buffers[0] = Entry(9);
    for (const std::span<const u32> code :
         {std::span<const u32>{P::ExNullVm}, std::span<const u32>{P::ExMrt0Vm}}) {
        IR::Block* block = Emit(code);
        // Walks the block in order: an attribute write seen before any discard fails. The second
        // check catches a block without a discard at all.
        bool discarded = false;
        for (const IR::Inst& inst : *block) {
            discarded = discarded || inst.GetOpcode() == Opcode::DiscardCond;
            if (inst.GetOpcode() == Opcode::SetAttribute) {
                EXPECT_TRUE(discarded) << IR::Test::Dump(*block);
            }
        }
        EXPECT_TRUE(discarded) << IR::Test::Dump(*block);
        // Translates the code again and runs it, because the lanes' exec bits are set up there.
        Execute(code);
        for (u32 lane = 0; lane < NumLanes; ++lane) {
            // Lanes 0, 3 and 6 began with exec false, and exactly those must be discarded.
            EXPECT_EQ(eval.Lane(lane).discarded, lane % 3 == 0) << "lane " << lane;
        }
    }
    // The discard condition is the negated exec bit. Even an export to the null target writes its
    // attribute afterwards.
    EXPECT_EQ(Golden(*Emit(P::ExNullVm)), R"(
Block predecessors []
%1     = GetExec (uses: 1)
%2     = LogicalNot %1 (uses: 1)
         DiscardCond %2
%3     = GetVectorRegister VGPR0 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
         SetAttribute Null, %4, #0
)");
    // Other stages have no lanes to discard.
    SetStage(HwStage::Vertex, SwStage::Vertex);
    // The same words in a vertex shader must translate without a discard.
    const std::string dump = IR::Test::Dump(*Emit(P::ExNullVm));
    EXPECT_EQ(dump.find("Discard"), std::string::npos) << dump;
}

TEST_F(Export, PositionsAndParameters) {
    SetStage(HwStage::Vertex, SwStage::Vertex);
    const std::vector<Outputs> pos0 = Execute(P::ExPos0);
    const std::vector<Outputs> param2 = Execute(P::ExParam2);
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        Outputs expected;
        for (u32 i = 0; i < 4; ++i) {
            expected[{Attribute::Position0, i}] = Bits(Value(lane, i));
        }
        EXPECT_EQ(pos0[lane], expected);
        // This export enables the first and third components alone; the other two must be absent,
        // not zero.
        const Outputs expected_param{{{Attribute::Param2, 0}, Bits(Value(lane, 0))},
                                     {{Attribute::Param2, 2}, Bits(Value(lane, 2))}};
        EXPECT_EQ(param2[lane], expected_param);
    }
    // A parameter export with no component enabled leaves no IR.
    EXPECT_TRUE(Emit(P::ExParam5Off)->empty());
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::ExParamCompr); },
                          "Compressed exports only supported for render targets"));
}

TEST_F(Export, PositionOneFollowsTheOutputMap) {
    SetStage(HwStage::Vertex, SwStage::Vertex);
    // Entry 0 describes Position1, one output per component. The number in a clip or cull name
    // becomes the component index of the attribute, so y goes to ClipDistance 2 and z to
    // CullDistance 5.
    runtime_info.hw.vs_info.outputs[0] = {Output::PointSize, Output::ClipDist2, Output::CullDist5,
                                          Output::None};
    std::vector<Outputs> outputs;
    {
        // The capture lasts for this scope only, so the message has to come from this one run.
        TestHost::CapturedLog log;
        outputs = Execute(P::ExPos1);
        EXPECT_NE(log.Text().find("The w component of Position1 isn't mapped, skipping"),
                  std::string::npos)
            << log.Text();
    }
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const Outputs expected{{{Attribute::PointSize, 0}, Bits(Value(lane, 0))},
                               {{Attribute::ClipDistance, 2}, Bits(Value(lane, 1))},
                               {{Attribute::CullDistance, 5}, Bits(Value(lane, 2))}};
        EXPECT_EQ(outputs[lane], expected);
    }

    // Primitives emulated through tessellation lose the point size.
    runtime_info.logical.vertex.emulate_rect_list = 1;
    {
        TestHost::CapturedLog log;
        // The map is unchanged; the emulation flag alone must remove the point size, with a
        // message, while the clip and cull distances are still written.
        outputs = Execute(P::ExPos1);
        EXPECT_NE(log.Text().find("PointSize is exported in vertex shader but tessellation-based "
                                  "primitive emulation is active. Not implemented yet."),
                  std::string::npos)
            << log.Text();
    }
    for (u32 lane = 0; lane < NumLanes; ++lane) {
        const Outputs expected{{{Attribute::ClipDistance, 2}, Bits(Value(lane, 1))},
                               {{Attribute::CullDistance, 5}, Bits(Value(lane, 2))}};
        EXPECT_EQ(outputs[lane], expected);
    }

    // Replaces the y component's clip distance by an output the translator has no attribute for.
    // That has to stop translation, unlike None, which is skipped with a log line.
    runtime_info.hw.vs_info.outputs[0][1] = Output::EdgeFlag;
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::ExPos1); },
                          "Unhandled output 2 on attribute Position1"));
}

} // namespace
} // namespace Shader::Gcn::Test
