/*
 * Checks what CollectShaderInfoPass records in Info about a program: usage flags and masks, shared
 * memory types, and the extra buffers that constant reads require. Single-instruction programs
 * cover the flags, each with its own pools and Info. Two further tests cover constant reads, with
 * and without a flat buffer slot, because the slot and the direct memory switch together decide
 * which buffers are appended.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/shader_info_collection_pass.h"
#include "shader_recompiler/records/profile.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Attribute;
using IR::Patch;

// Collect runs the pass on the fixture's own program, which tests fill through ir. The tests that
// loop over cases build separate programs and call the pass directly.
class InfoCollectionTest : public ResourcePassFixture {
protected:
    void Collect(bool direct_memory_access = false) {
        CollectShaderInfoPass(program, profile, direct_memory_access);
    }

    Profile profile{};
};

TEST_F(InfoCollectionTest, InstructionsSetTheirFlags) {
    // One row of the table: emit adds the instruction under test to an empty block, and holds
    // inspects the Info afterwards. The text in what identifies the row when a check fails.
    struct Case {
        const char* what;
        std::function<void(IR::IREmitter&)> emit;
        std::function<bool(const Info&)> holds;
    };
    // The emitter has no block here; an immediate needs none, so the same value can be used in the
    // programs of several cases.
    const IR::F32 one = IR::IREmitter{}.Imm32(1.0f);
    // Masks have one bit per register or component: user data register 3 gives 0b1000, and
    // component 2 of an attribute gives 0b100. Tessellation levels stay out of uses_patches,
    // whether read or written. Generic patches start at Patch(6), which sets bit 0, and Patch(10)
    // sets bit 1, in line with four components per patch: (10 - 6) / 4 = 1.
    const std::vector<Case> cases{
        {"user data", [](auto& ir) { (void)ir.GetUserData(IR::ScalarReg(3)); },
         [](const Info& i) { return i.ud_mask == 0b1000; }},
        {"attribute load",
         [](auto& ir) { (void)ir.GetAttribute(Attribute::Param0 + 1, 2); },
         [](const Info& i) { return i.loads[static_cast<u32>(Attribute::Param0) + 1] == 0b100; }},
        {"attribute store",
         [&](auto& ir) { ir.SetAttribute(Attribute::Position0, one, 3); },
         [](const Info& i) { return i.stores[static_cast<u32>(Attribute::Position0)] == 0b1000; }},
        {"outer level", [&](auto& ir) { ir.SetPatch(Patch(2), one); },
         [](const Info& i) { return i.stores_tess_level_outer && i.uses_patches == 0; }},
        {"inner level", [&](auto& ir) { ir.SetPatch(Patch(5), one); },
         [](const Info& i) { return i.stores_tess_level_inner && i.uses_patches == 0; }},
        {"generic patch store", [&](auto& ir) { ir.SetPatch(Patch(10), one); },
         [](const Info& i) { return i.uses_patches == 0b10 && !i.stores_tess_level_inner; }},
        {"level read", [](auto& ir) { (void)ir.GetPatch(Patch(1)); },
         [](const Info& i) { return i.uses_patches == 0; }},
        {"generic patch read", [](auto& ir) { (void)ir.GetPatch(Patch(6)); },
         [](const Info& i) { return i.uses_patches == 0b1; }},
        {"16-bit shared", [](auto& ir) { (void)ir.LoadShared(16, false, ir.Imm32(0u)); },
         [](const Info& i) { return i.shared_types == IR::Type::U16; }},
        {"64-bit shared atomic",
         [](auto& ir) { (void)ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm64(u64{1}), false); },
         [](const Info& i) {
             // A 64-bit atomic must leave two marks, the access type and the separate atomics
             // flag; a plain 64-bit access would account for the type alone.
             return i.shared_types == IR::Type::U64 && i.uses_shared_int64_atomics;
         }},
        {"discard", [](auto& ir) { ir.Discard(); },
         [](const Info& i) { return i.has_discard; }},
        {"lane id", [](auto& ir) { (void)ir.LaneId(); },
         [](const Info& i) { return i.uses_lane_id && !i.uses_group_ballot; }},
        {"ballot", [](auto& ir) { (void)ir.Ballot(ir.Imm1(true)); },
         [](const Info& i) { return i.uses_lane_id && i.uses_group_ballot; }},
        // The lane index variable is what a lane known only at run time is compared with.
        {"write lane",
         [](auto& ir) {
             (void)ir.WriteLane(ir.Imm32(1u), ir.Imm32(2u), ir.GetUserData(IR::ScalarReg(0)));
         },
         [](const Info& i) { return i.uses_lane_id && i.uses_group_ballot; }},
        {"first lane", [](auto& ir) { (void)ir.ReadFirstLane(ir.Imm32(1u)); },
         [](const Info& i) { return i.uses_group_ballot && !i.uses_lane_id; }},
        {"xor", [](auto& ir) { (void)ir.BitwiseXor(ir.GetUserData(IR::ScalarReg(0)), ir.Imm32(1u)); },
         [](const Info& i) { return i.has_bitwise_xor; }},
        {"half float", [&](auto& ir) { (void)ir.FPConvert(16, one); },
         [](const Info& i) { return i.uses_fp16; }},
    };
    // Info is built anew for each row, since a flag left set by an earlier row could make a
    // positive check pass by accident or a negative one fail.
    for (const Case& c : cases) {
        Shader::Pools case_pools{64, 8};
        IR::Block* case_block = case_pools.block_pool.Create(case_pools.inst_pool);
        Info case_info{HwStage::Vertex, SwStage::Vertex, 1, {}, 0};
        IR::Program case_program{case_info};
        case_program.blocks = {case_block};
        // There is no Seal step for these programs, so the single block has to be entered in both
        // block lists by hand.
        case_program.post_order_blocks = {case_block};
        IR::IREmitter case_ir{*case_block};
        c.emit(case_ir);
        CollectShaderInfoPass(case_program, profile, false);
        EXPECT_TRUE(c.holds(case_info)) << c.what << "\n" << IR::DumpProgramText(case_program);
        // No row contains a constant read or a buffer access, so the pass has no reason to add a
        // buffer.
        EXPECT_TRUE(case_info.buffers.empty()) << c.what;
    }
}

// Both reads are given a slot, 16 and 17, before the pass runs. They share a single flat buffer
// entry, and although direct memory access is switched on it goes unused, because neither read has
// to fetch through its pointer.
TEST_F(InfoCollectionTest, ConstantReadsAddOneFlatBuffer) {
    const IR::U32 flattened = ir.ReadConst(Pointer(0), ir.Imm32(1u));
    IR::SetFlatbufOffset(*flattened.Inst(), 16);
    const IR::U32 other = ir.ReadConst(Pointer(0), ir.Imm32(2u));
    IR::SetFlatbufOffset(*other.Inst(), 17);
    Collect(true);
    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].buffer_type, BufferType::Flatbuf);
    EXPECT_EQ(info.buffers[0].used_types, IR::Type::U32);
    EXPECT_FALSE(info.buffers[0].is_written);
    EXPECT_TRUE(info.has_readconst);
    EXPECT_FALSE(info.uses_dma) << "every read has a slot";
}

TEST_F(InfoCollectionTest, UnflattenedReadsUseDirectMemoryOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        Shader::Pools case_pools{64, 8};
        IR::Block* case_block = case_pools.block_pool.Create(case_pools.inst_pool);
        Info case_info{HwStage::Vertex, SwStage::Vertex, 0xABC, {}, 0};
        // A buffer that is already present shows that the pass appends: the guest buffer keeps
        // index 0, and the new entries are expected from index 1 on.
        case_info.buffers.push_back({.buffer_type = BufferType::Guest});
        IR::Program case_program{case_info};
        case_program.blocks = {case_block};
        case_program.post_order_blocks = {case_block};
        // The read emitted below is never given a slot through SetFlatbufOffset, which is what
        // makes it a candidate for direct memory access.
        IR::IREmitter case_ir{*case_block};
        (void)case_ir.ReadConst(case_ir.CompositeConstruct(case_ir.Imm32(0u), case_ir.Imm32(0u)),
                                case_ir.Imm32(0u));
        // The capture has to exist before the pass runs, or the message checked at the end of the
        // loop would be missed.
        TestHost::CapturedLog log;
        CollectShaderInfoPass(case_program, profile, enabled);
        EXPECT_EQ(case_info.uses_dma, enabled);
        // With the switch off the read still adds one buffer to the guest buffer, but neither a
        // page table nor a fault buffer, and no DMA type is recorded.
        if (!enabled) {
            EXPECT_EQ(case_info.dma_types, IR::Type::Void);
            EXPECT_EQ(case_info.buffers.size(), 2u);
            continue;
        }
        EXPECT_EQ(case_info.dma_types, IR::Type(3));
        // One guest buffer plus three appended ones. Their order is part of the check: flat
        // buffer, page table, fault buffer.
        ASSERT_EQ(case_info.buffers.size(), 4u);
        EXPECT_EQ(case_info.buffers[1].buffer_type, BufferType::Flatbuf);
        EXPECT_EQ(case_info.buffers[2].buffer_type, BufferType::BdaPagetable);
        EXPECT_EQ(case_info.buffers[2].used_types, IR::Type::U64);
        EXPECT_TRUE(case_info.buffers[2].is_written);
        EXPECT_EQ(case_info.buffers[3].buffer_type, BufferType::FaultBuffer);
        EXPECT_EQ(case_info.buffers[3].used_types, IR::Type::U32);
        EXPECT_TRUE(case_info.buffers[3].is_written);
        // The shader hash given to Info as 0xABC is printed in lower-case hexadecimal.
        EXPECT_NE(log.Text().find("Enabling DMA for shader 0xabc"), std::string::npos);
    }
}

} // namespace
} // namespace Shader::Optimization::Test
