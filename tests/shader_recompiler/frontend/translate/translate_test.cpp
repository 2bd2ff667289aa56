/*
 * Feeds small GCN programs and stage set-ups to the translator, then checks the resulting IR by
 * running it in the evaluator or by comparing its text dump. A test first fills `info`,
 * `runtime_info` and `profile`, then builds a translator on them, lets it write into a block from
 * the pools, and reads the lanes' registers after the run. The prologue tests funnel this through
 * `Emit`, which marks the registers beforehand so that an unwritten one can be told from one set
 * to zero. The fetch tests build on that set-up and add a descriptor table and fetch code that the
 * translator reads through a replaced guest-read callback. Unsupported set-ups are expected to end
 * in a fatal error with a known message.
 */
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Attribute;
using TestHost::FatalWith;

// Registers hold raw dwords, so float expectations are compared as bit patterns: 1.0f becomes
// 0x3F800000. The comparison is therefore exact, with no tolerance.
u32 Bits(f32 v) {
    return std::bit_cast<u32>(v);
}

class TranslatorCore : public TranslateFixture {};

TEST_F(TranslatorCore, PcIsTheOffsetAfterTheInstruction) {
    const std::vector<GcnInst> insts = DecodeAll(Programs::TrLiteralMov);
    // The expected offset below is built on this length, so a different encoding stops the test
    // here.
    ASSERT_EQ(insts[0].length, 8u);
    Translator tr{info, runtime_info, profile};
    TestHost::CapturedLog log;
    tr.Translate(NewBlock(), 0x20, IR::Condition::True, insts);
    // The block starts at 0x20 and the instruction is 8 bytes long, so the offset ends at 0x20 + 8
    // = 0x28.
    EXPECT_EQ(tr.Pc(), 0x28u);
    EXPECT_FALSE(info.translation_failed);
}

// An opcode without a handler is reported and fails the shader, but
// translation goes on.
TEST_F(TranslatorCore, MissingOpcodeFailsTheShader) {
    const std::vector<GcnInst> insts = DecodeAll(Programs::TrMissing);
    Translator tr{info, runtime_info, profile};
    TestHost::CapturedLog log;
    tr.Translate(NewBlock(), 0, IR::Condition::True, insts);
    EXPECT_TRUE(info.translation_failed);
    // The opcode number is formatted from the enum, so renumbering the opcodes does not break this
    // check, while a change to the message's wording does.
    EXPECT_NE(log.Text().find(fmt::format("Unknown opcode V_MIN_F64 ({}, category = VectorALU)",
                                          static_cast<u32>(Opcode::V_MIN_F64))),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(tr.Pc(), 12u); // past the S_ENDPGM after it
}

TEST_F(TranslatorCore, GetpcReadsTheNextOffset) {
    const std::vector<GcnInst> insts = DecodeAll(Programs::TrGetpc);
    IR::Block* block = NewBlock();
    Translator tr{info, runtime_info, profile};
    tr.Translate(block, 0x20, IR::Condition::True, insts);
    // The base is set after translation and still shows up in the result, so the IR holds an
    // offset and the evaluator adds the base when it runs.
    eval.code_base = 0x1000;
    Run(block);
    // The offset 0x2C lies 12 bytes into a program placed at 0x20, which gives 0x102C for the low
    // half; nothing carries into the high half in s3.
    EXPECT_EQ(eval.Lane(0).sgpr[2], 0x1000u + 0x2C);
    EXPECT_EQ(eval.Lane(0).sgpr[3], 0u);
}

TEST_F(TranslatorCore, EmptySpanLeavesTheBlockAlone) {
    IR::Block* block = NewBlock();
    Translator tr{info, runtime_info, profile};
    // The condition is deliberately something other than True: with no instructions, even that
    // must not reach the block.
    tr.Translate(block, 0, IR::Condition::Vccz, {});
    EXPECT_TRUE(block->empty());
    EXPECT_TRUE(block->Cond().IsEmpty());
}

TEST_F(TranslatorCore, BlockReceivesItsCondition) {
    // One instruction that emits no IR is enough to make the span non-empty, so that the block
    // gets its condition and nothing else.
    GcnInst marker{};
    marker.category = InstCategory::DebugProfile;
    marker.length = 4;
    for (const IR::Condition cond :
         {IR::Condition::Scc0, IR::Condition::Scc1, IR::Condition::Vccz, IR::Condition::Vccnz,
          IR::Condition::Execz, IR::Condition::Execnz}) {
        SCOPED_TRACE(fmt::format("{}", cond));
        IR::Block* block = NewBlock();
        Translator tr{info, runtime_info, profile};
        tr.Translate(block, 0, cond, std::span{&marker, 1});
        ASSERT_FALSE(block->Cond().IsEmpty());
        // The taken successor writes 1, the other 2; the first lane has
        // every flag set, the second none. VCC is the lane mask both read.
        IR::Block* taken = NewBlock();
        IR::Block* other = NewBlock();
        // The order of these two calls matters: the first successor is the one entered when the
        // condition holds.
        block->AddBranch(taken);
        block->AddBranch(other);
        IR::IREmitter{*taken}.SetVectorReg(IR::VectorReg{0}, IR::U32{IR::Value{u32{1}}});
        IR::IREmitter{*other}.SetVectorReg(IR::VectorReg{0}, IR::U32{IR::Value{u32{2}}});
        eval = IR::Test::Evaluator{2, 2};
        eval.Lane(0).scc = eval.Lane(0).exec = true;
        // Lane 0 tests bit 0 of the mask, which is set, and lane 1 tests bit 1, which is clear.
        eval.Lane(0).vcc_lo = eval.Lane(1).vcc_lo = 0x1;
        IR::Block* const program[]{block, taken, other};
        eval.Run(program);
        // For Scc1, lane 0 has the flag and goes to `taken` (1) while lane 1 goes to `other` (2);
        // for Scc0 the two swap. Lane 1 runs with exec clear and its register write is still
        // expected to land.
        const bool set_means_taken = cond == IR::Condition::Scc1 ||
                                     cond == IR::Condition::Vccnz ||
                                     cond == IR::Condition::Execnz;
        EXPECT_EQ(eval.Lane(0).vgpr[0], set_means_taken ? 1u : 2u);
        EXPECT_EQ(eval.Lane(1).vgpr[0], set_means_taken ? 2u : 1u);
    }
}

TEST_F(TranslatorCore, ScratchVgprsFollowTheAllocatedOnes) {
    runtime_info.num_allocated_vgprs = 12;
    Translator tr{info, runtime_info, profile};
    // Scratch registers are handed out by key, starting right after the 12 allocated ones: key 8
    // gets v12, key 16 gets v13, and asking for key 8 again returns v12 instead of using up
    // another.
    EXPECT_EQ(IR::RegIndex(tr.GetScratchVgpr(8)), 12u);
    EXPECT_EQ(IR::RegIndex(tr.GetScratchVgpr(16)), 13u);
    EXPECT_EQ(IR::RegIndex(tr.GetScratchVgpr(8)), 12u);

    // With v0 to v254 allocated, v255 is the one register left for scratch, so a second key has
    // nowhere to go and must be fatal.
    runtime_info.num_allocated_vgprs = 255;
    Translator full{info, runtime_info, profile};
    EXPECT_EQ(IR::RegIndex(full.GetScratchVgpr(1)), 255u);
    EXPECT_TRUE(FatalWith([&] { (void)full.GetScratchVgpr(2); }, "Out of VGPRs"));
}

TEST_F(TranslatorCore, FragmentInputVgprsName) {
    runtime_info.stage = HwStage::Fragment;
    // Registers follow the order of the bits, not the order written here: bit 1 takes v0 and v1,
    // bit 3 takes v2 to v4, and bit 5 takes v5 and v6. `en_flags` stays zero, so the names depend
    // on the address flags alone. Registers past v6 yield the default attribute.
    runtime_info.hw.fs_info.addr_flags = (1u << 1) | (1u << 5) | (1u << 3);
    Translator tr{info, runtime_info, profile};
    const std::array<Attribute, 9> expected{
        Attribute::BaryCoordSmooth,    Attribute::BaryCoordSmooth,
        Attribute::BaryCoordPullModel, Attribute::BaryCoordPullModel,
        Attribute::BaryCoordPullModel, Attribute::BaryCoordNoPersp,
        Attribute::BaryCoordNoPersp,   Attribute{},
        Attribute{}};
    for (u32 i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tr.InputVgprAttrib(i), expected[i]) << "v" << i;
    }
}

// Prologues, run for a few lanes with distinct inputs.
class Prologue : public TranslateFixture {
protected:
    // Put into the registers before a run. One that still holds it was not written by the
    // prologue, which zero could not show, since the prologue writes zeros itself. Test inputs
    // must not use this value.
    static constexpr u32 Untouched = 0xDEADDEADu;

    // The stage is kept in both records, and the prologue looks at both, so they are set together.
    // Tests that want them to disagree change one afterwards.
    void SetStage(SwStage l_stage, HwStage stage) {
        runtime_info.l_stage = l_stage;
        runtime_info.stage = stage;
        info.l_stage = l_stage;
        info.stage = stage;
    }

    // Builds a new translator and evaluator from the current records, so a test can change a field
    // and call this again without leftovers from the last run. The registers are marked before
    // `inputs` is called, so that an input function could still overwrite them, and both come
    // before the run.
    void Emit() {
        IR::Block* block = NewBlock();
        Translator tr{info, runtime_info, profile};
        tr.EmitPrologue(block);
        eval = IR::Test::Evaluator{4, 4};
        for (u32 i = 0; i < 4; ++i) {
            eval.Lane(i).vgpr.fill(Untouched);
            eval.Lane(i).sgpr.fill(Untouched);
        }
        inputs(eval);
        Run(block);
    }

    // Supplies the evaluator's inputs and stays in place between calls of `Emit`. The default does
    // nothing because calling an empty std::function would throw.
    std::function<void(IR::Test::Evaluator&)> inputs = [](IR::Test::Evaluator&) {};
};

TEST_F(Prologue, UserDataAndExec) {
    SetStage(SwStage::Compute, HwStage::Compute);
    runtime_info.num_user_data = 3;
    inputs = [](IR::Test::Evaluator& e) {
        e.user_data = {7, 8, 9};
        for (u32 c = 0; c < 3; ++c) {
            e.SetInput(Attribute::LocalInvocationId, c, c);
        }
    };
    Emit();
    EXPECT_EQ(eval.Lane(0).sgpr[0], 7u);
    EXPECT_EQ(eval.Lane(0).sgpr[2], 9u);
    // Three user-data values fill s0 to s2; the register after them keeps the marker.
    EXPECT_EQ(eval.Lane(0).sgpr[3], Untouched);
    EXPECT_TRUE(eval.Lane(3).exec);

    // So many user-data registers push the register index out of range, which must stop the
    // prologue.
    runtime_info.num_user_data = 104;
    Translator over{info, runtime_info, profile};
    EXPECT_TRUE(
        FatalWith([&] { over.EmitPrologue(NewBlock()); }, "Overflow on register arithmetic"));
}

TEST_F(Prologue, FragmentBarycentricsAndPosition) {
    SetStage(SwStage::Fragment, HwStage::Fragment);
    auto& fs = runtime_info.hw.fs_info;
    // Sample and pull-model barycentrics, then x (address only) and y.
    fs.addr_flags = (1u << 0) | (1u << 3) | (1u << 8) | (1u << 9);
    // Bit 8 is set in the address flags but not here. Such an input still takes its register and
    // gets 0, so x leaves 0 in v5 and y lands in v6 instead of moving down.
    fs.en_flags = (1u << 0) | (1u << 3) | (1u << 9);
    inputs = [](IR::Test::Evaluator& e) {
        for (u32 c = 0; c < 3; ++c) {
            e.SetInputF32(Attribute::BaryCoordSmoothSample, c, 0.25f + c);
            e.SetInputF32(Attribute::BaryCoordPullModel, c, 10.0f + c);
        }
        for (u32 c = 0; c < 4; ++c) {
            // The vector has one value per lane, so lane 1, the one checked below, reads 2.5 in
            // all four components. The 0 expected in v5 thus cannot have come from the input.
            e.SetInput(Attribute::FragCoord, c, std::vector<u32>{Bits(1.5f), Bits(2.5f)});
        }
    };
    for (const bool has_barycentrics : {true, false}) {
        SCOPED_TRACE(has_barycentrics ? "with barycentrics" : "without");
        profile.supports_fragment_shader_barycentric = has_barycentrics;
        Emit();
        const auto& lane = eval.Lane(1);
        const std::array<f32, 5> bary{0.25f, 1.25f, 10.0f, 11.0f, 12.0f};
        for (u32 v = 0; v < 5; ++v) {
            // Without barycentric support these registers are skipped but still counted, so v5 and
            // v6 hold the same position values in both passes.
            EXPECT_EQ(lane.vgpr[v], has_barycentrics ? Bits(bary[v]) : Untouched) << "v" << v;
        }
        EXPECT_EQ(lane.vgpr[5], 0u);
        EXPECT_EQ(lane.vgpr[6], Bits(2.5f));
        EXPECT_EQ(lane.vgpr[7], Untouched);
    }
    // The other profile flag must bring the barycentrics back by itself: v2 is the first
    // pull-model register and gets 10.0 again.
    profile.supports_fragment_shader_barycentric = false;
    profile.supports_amd_shader_explicit_vertex_parameter = true;
    Emit();
    EXPECT_EQ(eval.Lane(0).vgpr[2], Bits(10.0f));
}

TEST_F(Prologue, FragmentSystemValues) {
    SetStage(SwStage::Fragment, HwStage::Fragment);
    auto& fs = runtime_info.hw.fs_info;
    // Line stipple takes a register; then w, front face, ancillary, coverage.
    fs.addr_flags = fs.en_flags = (1u << 7) | (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14);
    inputs = [](IR::Test::Evaluator& e) {
        // The shader expects the reciprocal of this component, so 4.0 arrives in v1 as 0.25.
        e.SetInputF32(Attribute::FragCoord, 3, 4.0f);
        e.SetInput(Attribute::IsFrontFace, 0, std::vector<u32>{1, 0, 1, 0});
        e.SetInput(Attribute::PackedAncillary, 0, 0x1234u);
        e.SetInput(Attribute::SampleMask, 0, 0xFFFFu);
        e.SetInput(Attribute::IsHelperInvocation, 0, std::vector<u32>{0, 0, 0, 1});
    };
    struct Case {
        u8 samples;
        u8 all_bits;
        // The input mask 0xFFFF cut down to the sample count: 4 samples keep 0xF, 16 keep it
        // whole. With 32 samples the result stays 0xFFFF, and a mask made by shifting a 32-bit one
        // by the count would be undefined.
        u32 coverage;
        std::array<u32, 2> front; // lane 0 (front), lane 1 (back)
    };
    for (const Case& c : {Case{1, 0, 1, {Bits(1.0f), Bits(-1.0f)}},
                          Case{4, 1, 0xF, {1u, 0u}},
                          Case{16, 0, 0xFFFF, {Bits(1.0f), Bits(-1.0f)}},
                          Case{32, 1, 0xFFFF, {1u, 0u}}}) {
        SCOPED_TRACE(fmt::format("{} samples, all bits {}", c.samples, c.all_bits));
        fs.num_samples = c.samples;
        fs.front_face_all_bits = c.all_bits;
        Emit();
        // The line stipple input is enabled, yet its register is reserved and not written; the
        // other values start at v1.
        EXPECT_EQ(eval.Lane(0).vgpr[0], Untouched);
        EXPECT_EQ(eval.Lane(0).vgpr[1], Bits(0.25f));
        EXPECT_EQ(eval.Lane(0).vgpr[2], c.front[0]);
        EXPECT_EQ(eval.Lane(1).vgpr[2], c.front[1]);
        EXPECT_EQ(eval.Lane(0).vgpr[3], 0x1234u);
        EXPECT_EQ(eval.Lane(0).vgpr[4], c.coverage);
        // Lane 3 is the one marked as a helper, and its coverage is 0 whatever the sample mask
        // says.
        EXPECT_EQ(eval.Lane(3).vgpr[4], 0u) << "helper lane";
    }
}

TEST_F(Prologue, FragmentOnlyInTheFragmentStage) {
    info.l_stage = SwStage::Fragment;
    info.stage = HwStage::Fragment;
    // `info` says fragment while this says compute. Bit 9 would put the position's y in v0 if the
    // fragment inputs were set up, so the untouched v0 shows that this field decides.
    runtime_info.stage = HwStage::Compute;
    runtime_info.hw.fs_info.addr_flags = runtime_info.hw.fs_info.en_flags = 1u << 9;
    Emit();
    EXPECT_EQ(eval.Lane(0).vgpr[0], Untouched);
}

TEST_F(Prologue, VertexIndices) {
    SetStage(SwStage::Vertex, HwStage::Vertex);
    runtime_info.num_user_data = 2;
    // In this stage the count leaves out v0, which holds the vertex index: 3 means that v1 to v3
    // are filled as well.
    runtime_info.num_input_vgprs = 3;
    auto& vs = runtime_info.logical.vertex;
    vs.base_vertex_reg_offset = 0x4C; // user-data register 0
    vs.step_rate_0 = 2;
    vs.step_rate_1 = 0;
    inputs = [](IR::Test::Evaluator& e) {
        // Zeros here mean that the 100 expected in s0 can come only from the base vertex, which
        // replaces the user data.
        e.user_data = {0, 0};
        e.SetInput(Attribute::VertexId, 0, std::vector<u32>{100, 101, 102, 103});
        e.SetInput(Attribute::InstanceId, 0, std::vector<u32>{5, 6, 7, 8});
        e.SetInput(Attribute::BaseVertex, 0, 100u);
        e.SetInput(Attribute::BaseInstance, 0, 4u);
    };
    Emit();
    EXPECT_EQ(eval.Lane(2).sgpr[0], 100u);
    // Lane 2 has vertex 102 and instance 7. That gives 102 - 100 = 2 in v0, 7 / 2 = 3 in v1, and
    // the plain instance 7 in v3. The second step rate is 0, which must yield 0 in v2 and not a
    // division by zero.
    EXPECT_EQ(eval.Lane(2).vgpr[0], 2u);
    EXPECT_EQ(eval.Lane(2).vgpr[1], 3u);
    EXPECT_EQ(eval.Lane(2).vgpr[2], 0u) << "step rate 0";
    EXPECT_EQ(eval.Lane(2).vgpr[3], 7u);

    // One past 0x4C, so the base instance goes to s1. Naming a register for it also makes the
    // prologue subtract it: 7 - 4 = 3 in v3.
    vs.base_instance_reg_offset = 0x4D;
    Emit();
    EXPECT_EQ(eval.Lane(2).sgpr[1], 4u);
    EXPECT_EQ(eval.Lane(2).vgpr[3], 3u);

    // The local stage has no step rates.
    SetStage(SwStage::Vertex, HwStage::Local);
    // User-data register 0 as numbered for the local stage, where 0x4C is used for the vertex
    // stage. Lane 1 then gets 101 - 100 = 1.
    vs.base_vertex_reg_offset = 0x14C;
    vs.base_instance_reg_offset = 0;
    runtime_info.num_input_vgprs = 2;
    Emit();
    EXPECT_EQ(eval.Lane(1).vgpr[0], 1u);
    EXPECT_EQ(eval.Lane(1).vgpr[1], 0u);
    EXPECT_EQ(eval.Lane(1).vgpr[2], Untouched);

    // One past the last of the stage's sixteen user-data registers, so there is no scalar register
    // to write the base to.
    vs.base_vertex_reg_offset = 0x14C + 16;
    EXPECT_TRUE(FatalWith([&] { Emit(); }, "Out of bounds indirect SGPR copy"));
}

TEST_F(Prologue, GeometryVertexSlots) {
    SetStage(SwStage::Geometry, HwStage::Geometry);
    inputs = [](IR::Test::Evaluator& e) { e.SetInput(Attribute::PrimitiveId, 0, 9u); };
    struct Case {
        u32 primitive;
        // Expected v0 to v6. Vertex slots hold their own index, but v2 is taken by the primitive
        // id (9), so the third vertex goes to v3: four vertices read 0, 1, 9, 2, 3. Registers past
        // the primitive's last vertex stay unwritten, and a single point leaves v1 alone too.
        std::array<u32, 7> vgprs;
    };
    constexpr u32 U = Untouched;
    for (const Case& c : {Case{0, {0, U, 9, U, U, U, U}}, Case{2, {0, 1, 9, U, U, U, U}},
                          Case{4, {0, 1, 9, 2, U, U, U}}, Case{17, {0, 1, 9, 2, U, U, U}},
                          Case{10, {0, 1, 9, 2, 3, U, U}}, Case{13, {0, 1, 9, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(fmt::format("primitive {}", c.primitive));
        runtime_info.hw.gs_info.in_primitive = c.primitive;
        Emit();
        for (u32 v = 0; v < 7; ++v) {
            EXPECT_EQ(eval.Lane(0).vgpr[v], c.vgprs[v]) << "v" << v;
        }
    }
}

TEST_F(Prologue, ComputeIds) {
    SetStage(SwStage::Compute, HwStage::Compute);
    runtime_info.num_user_data = 2;
    // Enabled group ids are packed right after the user data, with no gap for a disabled one: s0
    // and s1 are user data, x (40) goes to s2 and z (42) to s3.
    runtime_info.hw.cs_info.tgid_enable = {1, 0, 1};
    inputs = [](IR::Test::Evaluator& e) {
        e.user_data = {0, 0};
        for (u32 c = 0; c < 3; ++c) {
            e.SetInput(Attribute::LocalInvocationId, c, std::vector<u32>{c, c + 10, c + 20, 0});
            e.SetInput(Attribute::WorkgroupId, c, 40 + c);
        }
    };
    Emit();
    // Lane 1 takes the second entry of the vectors above, c + 10, which is 10 for x and 12 for z.
    EXPECT_EQ(eval.Lane(1).vgpr[0], 10u);
    EXPECT_EQ(eval.Lane(1).vgpr[2], 12u);
    EXPECT_EQ(eval.Lane(1).sgpr[2], 40u);
    EXPECT_EQ(eval.Lane(1).sgpr[3], 42u);
    EXPECT_EQ(eval.Lane(1).sgpr[4], Untouched);
}

TEST_F(Prologue, TessellationStages) {
    SetStage(SwStage::TessellationControl, HwStage::Hull);
    runtime_info.num_user_data = 1;
    runtime_info.logical.tcs.offchip_lds_enable = 1;
    inputs = [](IR::Test::Evaluator& e) {
        e.user_data = {0};
        e.SetInput(Attribute::PrimitiveId, 0, 1u);
        e.SetInput(Attribute::PackedHullInvocationInfo, 0, 2u);
        e.SetInput(Attribute::OffChipLdsBase, 0, 3u);
        e.SetInput(Attribute::TessFactorsBufferBase, 0, 4u);
        e.SetInputF32(Attribute::TessellationEvaluationPointU, 0, 0.5f);
        e.SetInputF32(Attribute::TessellationEvaluationPointV, 0, 0.75f);
    };
    Emit();
    EXPECT_EQ(eval.Lane(0).vgpr[0], 1u);
    EXPECT_EQ(eval.Lane(0).vgpr[1], 2u);
    // The single user-data value takes s0, so the off-chip base follows in s1 and the tessellation
    // factor base in s2.
    EXPECT_EQ(eval.Lane(0).sgpr[1], 3u);
    EXPECT_EQ(eval.Lane(0).sgpr[2], 4u);

    SetStage(SwStage::TessellationEval, HwStage::Vertex);
    Emit();
    EXPECT_EQ(eval.Lane(0).vgpr[0], Bits(0.5f));
    EXPECT_EQ(eval.Lane(0).vgpr[1], Bits(0.75f));
    // A zero written by the prologue, since an unwritten register would show the marker. The
    // primitive id comes after it, in v3.
    EXPECT_EQ(eval.Lane(0).vgpr[2], 0u);
    EXPECT_EQ(eval.Lane(0).vgpr[3], 1u);

    // Only this field changes, while `runtime_info` still names a valid stage, so the choice of
    // prologue rests on `info.l_stage`.
    info.l_stage = static_cast<SwStage>(9);
    EXPECT_TRUE(FatalWith([&] { Emit(); }, "Unknown shader stage"));
}

// The prologue's IR, as text, for one set-up of each stage.
TEST_F(Prologue, GoldenDumps) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        const char* dump;
    };
    // The cases share one fixture and run in this order, so what one sets up stays for the next.
    // The geometry dump loads s0 from user data because the vertex case before it set
    // `num_user_data` to 1. Moving, adding or removing a case can therefore change the later
    // dumps.
    const std::vector<Case> cases{
        {"fragment: bits 0 and 3, x address-only, front face, 4-sample coverage",
         [this] {
             SetStage(SwStage::Fragment, HwStage::Fragment);
             auto& fs = runtime_info.hw.fs_info;
             // The flags claim v0 and v1, v2 to v4, v5, v6 and v7 in that order. Bit 8 is missing
             // from `en_flags`, hence the constant 0 written to VGPR5.
             fs.addr_flags = 0x1 | 0x8 | (1u << 8) | (1u << 12) | (1u << 14);
             fs.en_flags = 0x1 | 0x8 | (1u << 12) | (1u << 14);
             // Four samples appear in the dump as the mask #15.
             fs.num_samples = 4;
             profile.supports_fragment_shader_barycentric = true;
         },
         "Block predecessors []\n"
         "         Prologue\n"
         "         SetExec #true\n"
         "%1     = GetAttribute BaryCoordSmoothSample, #0, #0 (uses: 1)\n"
         "%2     = BitCastU32F32 %1 (uses: 1)\n"
         "         SetVectorRegister VGPR0, %2\n"
         "%3     = GetAttribute BaryCoordSmoothSample, #1, #0 (uses: 1)\n"
         "%4     = BitCastU32F32 %3 (uses: 1)\n"
         "         SetVectorRegister VGPR1, %4\n"
         "%5     = GetAttribute BaryCoordPullModel, #0, #0 (uses: 1)\n"
         "%6     = BitCastU32F32 %5 (uses: 1)\n"
         "         SetVectorRegister VGPR2, %6\n"
         "%7     = GetAttribute BaryCoordPullModel, #1, #0 (uses: 1)\n"
         "%8     = BitCastU32F32 %7 (uses: 1)\n"
         "         SetVectorRegister VGPR3, %8\n"
         "%9     = GetAttribute BaryCoordPullModel, #2, #0 (uses: 1)\n"
         "%10    = BitCastU32F32 %9 (uses: 1)\n"
         "         SetVectorRegister VGPR4, %10\n"
         "%11    = BitCastU32F32 #0 (uses: 1)\n"
         "         SetVectorRegister VGPR5, %11\n"
         "%12    = GetAttributeU1 IsFrontFace, #0 (uses: 1)\n"
         "%13    = SelectF32 %12, #1, #-1 (uses: 1)\n"
         "%14    = BitCastU32F32 %13 (uses: 1)\n"
         "         SetVectorRegister VGPR6, %14\n"
         "%15    = GetAttributeU32 SampleMask, #0 (uses: 1)\n"
         "%16    = BitwiseAnd32 %15, #15 (uses: 1)\n"
         "%17    = GetAttributeU1 IsHelperInvocation, #0 (uses: 1)\n"
         "%18    = SelectU32 %17, #0, %16 (uses: 1)\n"
         "         SetVectorRegister VGPR7, %18\n"},
        {"vertex: base vertex in s0, no fetch, step rate 0",
         [this] {
             SetStage(SwStage::Vertex, HwStage::Vertex);
             runtime_info.num_user_data = 1;
             runtime_info.num_input_vgprs = 2;
             // The dump writes SGPR0 twice, user data first and the base vertex second. That order
             // matters, as the base must be what remains.
             runtime_info.logical.vertex.base_vertex_reg_offset = 0x4C;
             // The second step rate is left at 0, so VGPR2 gets a constant and the dump has one
             // UDiv32, not two.
             runtime_info.logical.vertex.step_rate_0 = 3;
         },
         "Block predecessors []\n"
         "         Prologue\n"
         "         SetExec #true\n"
         "%1     = GetUserData SGPR0 (uses: 1)\n"
         "         SetScalarRegister SGPR0, %1\n"
         "%2     = GetAttributeU32 BaseVertex, #0 (uses: 1)\n"
         "         SetScalarRegister SGPR0, %2\n"
         "%3     = GetAttributeU32 VertexId, #0 (uses: 1)\n"
         "%4     = GetAttributeU32 BaseVertex, #0 (uses: 1)\n"
         "%5     = ISub32 %3, %4 (uses: 1)\n"
         "         SetVectorRegister VGPR0, %5\n"
         "%6     = GetAttributeU32 InstanceId, #0 (uses: 1)\n"
         "%7     = UDiv32 %6, #3 (uses: 1)\n"
         "         SetVectorRegister VGPR1, %7\n"
         "         SetVectorRegister VGPR2, #0\n"},
        {"geometry: triangles",
         [this] {
             SetStage(SwStage::Geometry, HwStage::Geometry);
             runtime_info.hw.gs_info.in_primitive = 4;
         },
         "Block predecessors []\n"
         "         Prologue\n"
         "         SetExec #true\n"
         "%1     = GetUserData SGPR0 (uses: 1)\n"
         "         SetScalarRegister SGPR0, %1\n"
         "         SetVectorRegister VGPR0, #0\n"
         "%2     = GetAttributeU32 PrimitiveId, #0 (uses: 1)\n"
         "         SetVectorRegister VGPR2, %2\n"
         "         SetVectorRegister VGPR3, #2\n"
         "         SetVectorRegister VGPR1, #1\n"},
        {"compute: group ids x and z",
         [this] {
             SetStage(SwStage::Compute, HwStage::Compute);
             runtime_info.num_user_data = 1;
             runtime_info.hw.cs_info.tgid_enable = {1, 0, 1};
         },
         "Block predecessors []\n"
         "         Prologue\n"
         "         SetExec #true\n"
         "%1     = GetUserData SGPR0 (uses: 1)\n"
         "         SetScalarRegister SGPR0, %1\n"
         "%2     = GetAttributeU32 LocalInvocationId, #0 (uses: 1)\n"
         "         SetVectorRegister VGPR0, %2\n"
         "%3     = GetAttributeU32 LocalInvocationId, #1 (uses: 1)\n"
         "         SetVectorRegister VGPR1, %3\n"
         "%4     = GetAttributeU32 LocalInvocationId, #2 (uses: 1)\n"
         "         SetVectorRegister VGPR2, %4\n"
         "%5     = GetAttributeU32 WorkgroupId, #0 (uses: 1)\n"
         "         SetScalarRegister SGPR1, %5\n"
         "%6     = GetAttributeU32 WorkgroupId, #2 (uses: 1)\n"
         "         SetScalarRegister SGPR2, %6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the translator is built, so that it starts from this case's records.
        c.set_up();
        IR::Block* block = NewBlock();
        Translator tr{info, runtime_info, profile};
        tr.EmitPrologue(block);
        EXPECT_EQ(IR::Test::Dump(*block), c.dump);
    }
}

// A vertex shader calling FetchTwoAttributes, whose descriptor table is in
// host memory (host addresses stand for guest ones).
class Fetch : public Prologue {
protected:
    // Sends guest reads to plain memory copies that report the full size, then points user data at
    // the table. The callback is global, so the old one is saved first for `TearDown` to restore;
    // otherwise later tests in the process would keep reading through this one.
    void SetUp() override {
        previous = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = [](void* dest, const void* source, std::size_t size) {
            std::memcpy(dest, source, size);
            return size;
        };
        SetStage(SwStage::Vertex, HwStage::Vertex);
        runtime_info.num_user_data = 6;
        const u64 table_address = reinterpret_cast<u64>(table.data());
        // The table's address is split over s2 and s3, low half first. Entries 4 and 5 are for the
        // address of the fetch code.
        user_data = {0, 0, static_cast<u32>(table_address), static_cast<u32>(table_address >> 32),
                     0, 0};
        // Assigned once. `RunFetch` later overwrites entries 4 and 5 of the vector in place and
        // does not assign this again, so the vector must not be resized in between.
        info.user_data = user_data;
    }
    void TearDown() override {
        Common::Host::guest_read_callback = previous;
    }

    // Packs the last dword of a buffer descriptor: four 3-bit selectors from bit 0, the number
    // format at bit 12 and the data format at bit 15. In the selectors 0 and 1 are constants and 4
    // to 7 pick x to w. Word3(4, 5, 6, 7, 7, 14) is 0x77FAC. Nothing is masked, so an argument too
    // large spills into the next field.
    static constexpr u32 Word3(u32 x, u32 y, u32 z, u32 w, u32 nfmt, u32 dfmt) {
        return x | (y << 3) | (z << 6) | (w << 9) | (nfmt << 12) | (dfmt << 15);
    }

    // Translates the S_SWAPPC_B64 program and its prologue and runs it.
    void RunFetch(u32 word3_attribute0,
                  std::span<const u32> code = Programs::FetchTwoAttributes) {
        const u64 code_address = reinterpret_cast<u64>(code.data());
        user_data[4] = static_cast<u32>(code_address);
        user_data[5] = static_cast<u32>(code_address >> 32);
        // The table holds two descriptors of four dwords, and only the last dword of each is
        // filled in. The addresses can stay zero because the evaluator takes the attribute values
        // from the Param inputs set below.
        table[3] = word3_attribute0;
        table[7] = Word3(5, 4, 0, 1, 2, 5); // 16_16 uscaled: y, x, 0, 1
        IR::Block* block = NewBlock();
        Translator tr{info, runtime_info, profile};
        // Translation goes before the prologue: the call in this program leads to the fetch code,
        // and whether the prologue subtracts the base vertex depends on that code.
        tr.Translate(block, 0, IR::Condition::True, DecodeAll(Programs::TrSwappc));
        tr.EmitPrologue(block);
        eval = IR::Test::Evaluator{2, 2};
        eval.user_data = user_data;
        // Vertex 3 with base 1 tells the two outcomes apart in v0: 2 if the base was subtracted, 3
        // if not.
        eval.SetInput(Attribute::VertexId, 0, 3u);
        eval.SetInput(Attribute::BaseVertex, 0, 1u);
        for (u32 c = 0; c < 4; ++c) {
            eval.SetInput(Attribute::Param0, c, param0[c]);
            eval.SetInput(Attribute::Param1, c, c + 3);
        }
        Run(block);
    }

    // Reads one fetched attribute from lane 0: the first starts at v4, the second at v8.
    std::array<u32, 4> V(u32 first) const {
        const auto& v = eval.Lane(0).vgpr;
        return {v[first], v[first + 1], v[first + 2], v[first + 3]};
    }

    // Chosen to convert to exact values: 0x80000000 is half the unsigned range, 0x7F is the
    // largest signed 8-bit value, and the last two are the floats 3.0 and 4.0.
    static constexpr std::array<u32, 4> param0{0x80000000u, 0x7Fu, 0x40400000u, 0x40800000u};
    std::array<u32, 8> table{};
    std::vector<u32> user_data;
    Common::Host::GuestReadCallback previous{};
};

TEST_F(Fetch, SwizzlesAndConversionsReachTheVgprs) {
    const u32 one = Bits(1.0f);
    const auto [x, y, z, w] = param0;
    struct Case {
        const char* name;
        u32 word3;
        std::array<u32, 4> v4;
    };
    // In the 10_10_10_2 case the selectors x, y, z, 0 come out back to front as 0, z, y, x. For
    // 32_32 unorm, 0x80000000 / 2^32 is 0.5; the divisor is 2^32 because 2^32 - 1 is not
    // representable as f32. In the 8_8 case the first selector picks y, whose 0x7F normalises to
    // 1.0.
    const std::array<Case, 6> cases{{
        // A single-component format reads w as x.
        {"32 float", Word3(4, 7, 1, 0, 7, 4), {x, x, one, 0}},
        {"32_32_32_32 float", Word3(4, 5, 6, 7, 7, 14), {x, y, z, w}},
        {"11_11_10 trades x and z", Word3(4, 5, 6, 7, 7, 7), {z, y, x, w}},
        {"10_10_10_2 reverses", Word3(4, 5, 6, 0, 7, 8), {0, z, y, x}},
        {"32_32 unorm", Word3(4, 5, 0, 0, 0, 11),
         {Bits(0.5f), Bits(static_cast<f32>(y) / 4294967296.0f), 0, 0}},
        {"8_8 snorm-nz", Word3(5, 0, 0, 1, 6, 3), {one, 0, 0, one}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFetch(c.word3);
        EXPECT_EQ(V(4), c.v4);
        // Attribute 1: 16_16 uscaled of the integers 3 and 4.
        EXPECT_EQ(V(8), (std::array<u32, 4>{Bits(4.0f), Bits(3.0f), 0, one}));
    }
    EXPECT_TRUE(info.has_fetch_shader);
    // The code address was passed in s4 and s5, and the first of the pair is what gets recorded.
    EXPECT_EQ(info.fetch_shader_sgpr_base, 4u);
}

TEST_F(Fetch, BaseVertexWithAndWithoutTheFetchOffset) {
    constexpr u32 Float4 = Word3(4, 5, 6, 7, 7, 14);
    // FetchTwoAttributes adds no offset: the prologue subtracts the base.
    runtime_info.logical.vertex.base_vertex_reg_offset = 0x4C;
    RunFetch(Float4);
    EXPECT_EQ(eval.Lane(0).vgpr[0], 2u);
    // FetchOffsets adds s6 itself, which must be the draw's base register.
    runtime_info.logical.vertex.base_vertex_reg_offset = 0x4C + 6;
    // Here s6 lies past the six user-data registers, so the 1 found in it comes from the base
    // vertex. The vertex index stays at 3, since subtracting the base as well would clash with the
    // offset the fetch code applies.
    RunFetch(Float4, Programs::FetchOffsets);
    EXPECT_EQ(eval.Lane(0).sgpr[6], 1u);
    EXPECT_EQ(eval.Lane(0).vgpr[0], 3u);
    // Now the draw's base is in s0 while the fetch code adds s6; the mismatch must be fatal, not
    // fetch the wrong vertices.
    runtime_info.logical.vertex.base_vertex_reg_offset = 0x4C;
    EXPECT_TRUE(FatalWith([&] { RunFetch(Float4, Programs::FetchOffsets); },
                          "Fetch shader in indirect draw uses wrong base vertex"));
    // A direct draw has no base register; the fetch code's offset stands.
    runtime_info.logical.vertex.base_vertex_reg_offset = 0;
    RunFetch(Float4, Programs::FetchOffsets);
    EXPECT_EQ(eval.Lane(0).vgpr[0], 3u);
}

TEST_F(Fetch, SnormNzNeedsAnIntegerFormat) {
    // The same number format passes above with data format 3; with 4 it has to stop and name the
    // data format.
    EXPECT_TRUE(FatalWith([&] { RunFetch(Word3(4, 5, 6, 7, 6, 4)); }, "data_fmt = 4"));
}

TEST_F(Fetch, OnlyVertexStagesCallFetchShaders) {
    // Overrides the vertex stage chosen in `SetUp`. The descriptor word can be 0 because the call
    // itself is refused for this stage.
    SetStage(SwStage::Fragment, HwStage::Fragment);
    EXPECT_TRUE(FatalWith([&] { RunFetch(0); }, "Assertion Failed!"));
}

} // namespace
} // namespace Shader::Gcn::Test
