/*
 * Feeds small hand-built IR programs to RingAccessElimination and checks what the ring accesses
 * turn into. A test sets the stage in info and the ring layout in runtime_info, builds its stores
 * or loads, seals the program and then runs the pass. The result is judged by counting the opcodes
 * that remain and by running the rewritten program in the evaluator, whose output map shows which
 * attribute and component received each value. Layouts the pass cannot map are covered by death
 * tests that match part of the message.
 */
#include <bit>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/ring_access_elimination.h"
#include "shader_recompiler/records/runtime_info.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

namespace Programs = Shader::Gcn::Test::Programs;
using Outputs = std::map<std::pair<Attribute, u32>, u32>;

// Both coherence bits are set because they set a ring access apart: a store with a default
// BufferInstInfo is left in place by the pass, while one at offset 0 with these bits is rewritten.
BufferInstInfo RingInfo(u32 offset, bool index_enable = false) {
    BufferInstInfo info{};
    info.system_coherent = 1;
    info.globally_coherent = 1;
    info.inst_offset = offset;
    info.index_enable = index_enable;
    return info;
}

class RingAccess : public PassFixture {
protected:
    // One lane's outputs after the pass.
    Outputs Outputs1(IR::Test::Evaluator& eval) const {
        eval.Run(program.blocks);
        return eval.Lane(0).outputs;
    }

    RuntimeInfo runtime_info{};
};

// For the export stage a byte offset names a dword, and four dwords make one attribute, Position0
// first and Param0 next. Offset 20 is dword 5, so it becomes Param0 component 1; offset 4 is dword
// 1, Position0 component 1. Both lie below the item size of 8 dwords.
TEST_F(RingAccess, ExportStageRingStoresBecomeAttributeWrites) {
    info.stage = HwStage::Export;
    runtime_info.hw.es_info.vertex_data_size = 8;
    Block* const block = NewBlock();
    IREmitter ir{*block};
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(111u), RingInfo(20));
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(222u), RingInfo(4));
    // Not a ring access: kept.
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(333u), BufferInstInfo{});
    Seal();
    RingAccessElimination(program, runtime_info);
    Validate(true);
    EXPECT_EQ(Count(Opcode::StoreBufferU32), 1u);
    IR::Test::Evaluator eval{1, 1};
    // The kept store still runs in the evaluator, so it needs a buffer of at least one dword to
    // write to.
    eval.buffers = {std::vector<u8>(4)};
    EXPECT_EQ(Outputs1(eval), (Outputs{{{Attribute::Position0, 1}, 222u},
                                       {{Attribute::Param0, 1}, 111u}}));
}

// Shared memory offsets map to parameters with no slot for a position, so offset 0 is Param0
// component 0. The 64-bit write at byte 28 straddles two attributes: its low dword, 1, is dword 7
// and lands in Param1 component 3, and its high dword, 2, is dword 8 and lands in Param2 component
// 0.
TEST_F(RingAccess, LocalStageWritesBecomeParameters) {
    info.stage = HwStage::Local;
    Block* const block = NewBlock();
    IREmitter ir{*block};
    ir.WriteShared(64, ir.Imm64(0x0000000200000001ull), ir.Imm32(28u));
    ir.WriteShared(32, ir.Imm32(7u), ir.Imm32(0u));
    Seal();
    RingAccessElimination(program, runtime_info);
    Validate(true);
    EXPECT_EQ(Count(Opcode::WriteSharedU64) + Count(Opcode::WriteSharedU32), 0u);
    IR::Test::Evaluator eval{1, 1};
    EXPECT_EQ(Outputs1(eval), (Outputs{{{Attribute::Param0, 0}, 7u},
                                       {{Attribute::Param1, 3}, 1u},
                                       {{Attribute::Param2, 0}, 2u}}));
}

// Gives the geometry stage a layout of two dwords per vertex (I) and four output vertices (M),
// with a copy shader that decides which output each ring offset feeds. Tests override these fields
// before they run the pass.
class GeometryRing : public RingAccess {
protected:
    GeometryRing() {
        info.stage = HwStage::Geometry;
        runtime_info.hw.gs_info.vs_copy = Programs::CopyPositionsOnly;
        runtime_info.hw.gs_info.out_vertex_data_size = 2;
        runtime_info.hw.gs_info.output_vertices = 4;
    }

    // A GS-VS ring store of `bits` at `offset`.
    void RingStore(u32 offset, u32 bits) {
        // Repeated calls append to the same block, so stores keep their call order. A test that
        // wants a new program must clear program.blocks first.
        if (program.blocks.empty()) {
            NewBlock();
        }
        IREmitter ir{*program.blocks.front()};
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(bits), RingInfo(offset));
    }
};

TEST_F(GeometryRing, RingReadsBecomeVertexAttributeReads) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    // The vertex can arrive in the index or in the offset part of the address, so both forms are
    // built in one program and write to separate components. The base 0x500 is 5 x 256, which
    // selects dword 5: past the four of Position0, component 1 of Param0.
    for (const bool index_enable : {false, true}) {
        // Vertex offset 8 (or the index 8), base 0x500: Param0.y of vertex 2.
        const Value address =
            ir.CompositeConstruct(ir.Imm32(index_enable ? 8u : 0u),
                                  ir.Imm32(index_enable ? 0u : 8u), ir.Imm32(0x500u));
        const U32 value{ir.LoadBufferU32(1, ir.Imm32(0u), address, RingInfo(0, index_enable))};
        ir.SetAttribute(Attribute::Param0, ir.BitCast<F32>(value), index_enable ? 1 : 0);
    }
    Seal();
    RingAccessElimination(program, runtime_info);
    Validate(true);
    EXPECT_EQ(Count(Opcode::LoadBufferU32), 0u);
    // The copy shader data is filled in although this program stores nothing to the ring; the
    // count matches the two offsets that CopyPositionsOnly maps.
    EXPECT_EQ(info.copy_shader_data.ring_dword_count, 2u);
    IR::Test::Evaluator eval{1, 1};
    eval.SetVertexInput(Attribute::Param0, 1, 2, {0x1234u});
    EXPECT_EQ(Outputs1(eval), (Outputs{{{Attribute::Param0, 0}, 0x1234u},
                                       {{Attribute::Param0, 1}, 0x1234u}}));
}

// The copy shader maps ring offset 0 to Position0.x and 256 to Position1.x;
// with 4 x I x M = 32 an offset of 16 reaches key 256.
TEST_F(GeometryRing, RingWritesFollowTheCopyShader) {
    struct Case {
        Output output;
        Outputs expected;
    };
    const Case cases[] = {
        {Output::ClipDist2, {{{Attribute::ClipDistance, 2}, 5u}}},
        {Output::CullDist1, {{{Attribute::CullDistance, 1}, 5u}}},
        {Output::PointSize, {{{Attribute::PointSize, 0}, 5u}}},
        {Output::ViewportIndex, {{{Attribute::ViewportIndex, 0}, 5u}}},
        {Output::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.output));
        program.blocks.clear();
        // Redirects Position1.x, the target of the store at offset 16, to another output.
        // ClipDist2, for example, becomes component 2 of ClipDistance, and None drops the value
        // altogether.
        runtime_info.hw.gs_info.outputs[0][0] = c.output;
        RingStore(16, 5);
        RingStore(0, 9);
        Seal();
        RingAccessElimination(program, runtime_info);
        Validate(true);
        EXPECT_EQ(Count(Opcode::StoreBufferU32), 0u);
        Outputs expected = c.expected;
        // The store at offset 0 goes to Position0.x whatever the redirect is, so even the None
        // case has one output.
        expected[{Attribute::Position0, 0}] = 9u;
        IR::Test::Evaluator eval{1, 1};
        EXPECT_EQ(Outputs1(eval), expected);
    }
}

// Eight ring dwords per vertex against an item size of 4: the keys use 8.
TEST_F(GeometryRing, ShortItemSizeIsRaisedToTheCopyShadersCount) {
    runtime_info.hw.gs_info.vs_copy = Programs::CopyEightLoads;
    runtime_info.hw.gs_info.out_vertex_data_size = 4;
    runtime_info.hw.gs_info.output_vertices = 2;
    RingStore(32, 3);
    Seal();
    RingAccessElimination(program, runtime_info);
    IR::Test::Evaluator eval{1, 1};
    EXPECT_EQ(Outputs1(eval), (Outputs{{{Attribute::Position0, 2}, 3u}}));
}

using RingAccessDeathTest = GeometryRing;

// EXPECT_DEATH runs its statement in a child process, so the program here is unchanged by the
// first pass call and can serve the second one with another layout. The dots in the patterns match
// any character around the number.
TEST_F(RingAccessDeathTest, BadRingLayoutsAreFatal) {
    RingStore(16, 5);
    Seal();
    runtime_info.hw.gs_info.output_vertices = 0;
    EXPECT_DEATH(RingAccessElimination(program, runtime_info), "ring step .4.");
    runtime_info.hw.gs_info.output_vertices = 4;
    runtime_info.hw.gs_info.vs_copy = Programs::CopyExportFromV64;
    EXPECT_DEATH(RingAccessElimination(program, runtime_info), "ring step .0.");
    // Key 32 x 16 is not in the map of CopyPositionsOnly with 4 x I x M = 64.
    runtime_info.hw.gs_info.vs_copy = Programs::CopyPositionsOnly;
    runtime_info.hw.gs_info.output_vertices = 8;
    program.blocks.clear();
    RingStore(32, 5);
    Seal();
    EXPECT_DEATH(RingAccessElimination(program, runtime_info), "not exported by the copy shader");
}

TEST_F(RingAccessDeathTest, ExportAndLocalStageChecks) {
    info.stage = HwStage::Export;
    runtime_info.hw.es_info.vertex_data_size = 4;
    program.blocks.clear();
    // Offset 16 is dword 4, the first one outside an item of 4 dwords.
    RingStore(16, 1);
    Seal();
    EXPECT_DEATH(RingAccessElimination(program, runtime_info), "beyond the item size");
    info.stage = HwStage::Local;
    program.blocks.clear();
    Block* const block = NewBlock();
    IREmitter ir{*block};
    // The address comes from an input attribute rather than an immediate, so no parameter can be
    // chosen for it while the pass runs.
    ir.WriteShared(32, ir.Imm32(1u), ir.GetAttributeU32(Attribute::LocalInvocationId, 0));
    Seal();
    EXPECT_DEATH(RingAccessElimination(program, runtime_info), "computed address");
}

} // namespace
} // namespace Shader::Optimization::Test
