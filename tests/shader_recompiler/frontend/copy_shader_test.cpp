/*
 * Runs ParseCopyShader over short hand-made programs and checks what it learns from them: which
 * ring byte offset feeds which component of which export target, and the step and counts that
 * follow. Entries and Entry bring the parsed map and the expected rows to the same pair type, so
 * whole results compare at once. The last test gives the parser code it has to refuse and checks
 * the message.
 */
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/copy_shader.h"
#include "tests/shader_recompiler/frontend/decoder/gcn_test_util.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Attribute;
using RingEntry = std::pair<u32, std::pair<Attribute, u32>>;

// Keeps the map's own iteration order, so expected lists have to be written in that order; here
// they ascend by offset.
std::vector<RingEntry> Entries(const CopyShaderData& data) {
    return {data.ring_attributes.begin(), data.ring_attributes.end()};
}

RingEntry Entry(u32 offset, Attribute attribute, u32 component) {
    return {offset, {attribute, component}};
}

// Ring dwords 0, 256 ... 1792 bytes: Position0 x-w, then Param0 x-w.
TEST(CopyShader, EightLoadsBecomePositionAndOneParameter) {
    const CopyShaderData data = ParseCopyShader(Programs::CopyEightLoads);
    std::vector<RingEntry> expected;
    for (u32 i = 0; i < 8; ++i) {
        // Load 6, for example, is expected at offset 1536 as component 2 of Param0.
        expected.push_back(Entry(256 * i, i < 4 ? Attribute::Position0 : Attribute::Param0, i % 4));
    }
    EXPECT_EQ(Entries(data), expected);
    EXPECT_EQ(data.num_attributes, 1u);
    // The expected figures fit the offsets: neighbours lie 256 apart and 256 / 64 is 4. The count
    // is then 8 entries * 4 / 4 = 8.
    EXPECT_EQ(data.ring_step, 4u);
    EXPECT_EQ(data.ring_dword_count, 8u);
}

TEST(CopyShader, OffsetRegisterMovesEveryOffset) {
    const CopyShaderData data = ParseCopyShader(Programs::CopyOffsetRegister);
    EXPECT_EQ(Entries(data), (std::vector{Entry(0x400, Attribute::Param0, 0),
                                          Entry(0x500, Attribute::Param0, 1)}));
    // The step comes from the distance between the offsets and not from where they start, so the
    // 0x400 in the register leaves it at 4.
    EXPECT_EQ(data.ring_step, 4u);
    EXPECT_EQ(data.ring_dword_count, 2u);
}

// Each program sets s4 and loads ring dword 16 + s4 into Param0.x: what the
// parser must take s4 to hold.
TEST(CopyShader, TrackedScalarValues) {
    const struct {
        const char* name;
        std::span<const u32> code;
        // The value s4 must hold when the load is reached. Shift 33 counts as 33 & 31 = 1, so 1
        // becomes 2; s_bfm_b32 4, 8 gives ((1 << 4) - 1) << 8 = 0xF00.
        u32 s4;
    } cases[] = {
        {"s_mov_b32 literal", Programs::CopySoffsetLiteral, 0x12340},
        {"s_mov_b32 inline 64", Programs::CopySoffsetInline64, 64},
        {"s_mov_b32 inline -4", Programs::CopySoffsetInlineNegative, 0xFFFFFFFCu},
        {"s_mov_b32 inline 2.0", Programs::CopySoffsetInlineFloat, 0x40000000},
        {"s_mov_b32 from a tracked register", Programs::CopySoffsetFromRegister, 0x800},
        {"s_addk_i32", Programs::CopySoffsetAddk, 0x110},
        {"sign-extended s_movk_i32", Programs::CopySoffsetMovkNegative, 0x10},
        {"s_lshl_b32 by 33 shifts by 1", Programs::CopySoffsetShift33, 2},
        {"s_bfm_b32 4, 8", Programs::CopySoffsetBfm, 0xF00},
        {"s_bfm_b32 36, 40 takes 4, 8", Programs::CopySoffsetBfm36, 0xF00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CopyShaderData data = ParseCopyShader(c.code);
        // The sum is 32-bit and may wrap: with s4 at -4 the entry is expected at 16 + 0xFFFFFFFC =
        // 12.
        EXPECT_EQ(Entries(data), std::vector{Entry(16 + c.s4, Attribute::Param0, 0)});
    }
}

TEST(CopyShader, EnableMaskSelectsComponents) {
    const CopyShaderData data = ParseCopyShader(Programs::CopyEnableMask);
    EXPECT_EQ(Entries(data), (std::vector{Entry(0, Attribute::Param0, 0),
                                          Entry(512, Attribute::Param0, 2)}));
    // Components 0 and 2 lie 512 bytes apart, so the step doubles to 8 and the count is 2 entries
    // * 8 / 4 = 4, covering the component left out.
    EXPECT_EQ(data.ring_step, 8u);
    EXPECT_EQ(data.ring_dword_count, 4u);
}

TEST(CopyShader, AttributeCountFollowsParameterTargets) {
    const CopyShaderData positions = ParseCopyShader(Programs::CopyPositionsOnly);
    // Position targets add nothing to the attribute count.
    EXPECT_EQ(positions.num_attributes, 0u);
    EXPECT_EQ(Entries(positions), (std::vector{Entry(0, Attribute::Position0, 0),
                                               Entry(256, Attribute::Position1, 0)}));

    // Param1, then target 20: the count stays 2.
    const CopyShaderData target20 = ParseCopyShader(Programs::CopyTarget20);
    // The count is the highest parameter index plus one, not the number of parameters written:
    // Param1 alone gives 2.
    EXPECT_EQ(target20.num_attributes, 2u);
    EXPECT_EQ(Entries(target20), (std::vector{Entry(0, Attribute::Param1, 0),
                                              Entry(256, static_cast<Attribute>(20), 0)}));
}

// v64 has no ring offset slot: its export is skipped, v63's is kept.
TEST(CopyShader, ExportFromV64IsUntracked) {
    const CopyShaderData data = ParseCopyShader(Programs::CopyExportFromV64);
    EXPECT_EQ(Entries(data), std::vector{Entry(512, Attribute::Param0, 0)});
}

TEST(CopyShader, RefusedCode) {
    const struct {
        const char* name;
        std::span<const u32> code;
        // Some rows hold just the general assertion text, so they show that the parser stops but
        // not at which check.
        const char* message;
    } cases[] = {
        {"empty", {}, "Assertion Failed!\ncopy shader code is empty"},
        {"wrong first word", Programs::CopyWrongFirstWord,
         "Assertion Failed!\nFirst instruction is not s_mov_b32 vcc_hi, #imm"},
        {"load into v64", Programs::CopyLoadIntoV64,
         "Assertion Failed!\noffsets array for geometry shaders is too short"},
        {"untracked offset register", Programs::CopySoffsetUntracked, "Assertion Failed!"},
        {"offset register moved from an untracked one", Programs::CopySoffsetFromUntracked,
         "Assertion Failed!"},
        {"shift of a register", Programs::CopyShiftFromRegister, "Assertion Failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FatalWith([&] { (void)ParseCopyShader(c.code); }, c.message));
    }
}

} // namespace
} // namespace Shader::Gcn::Test
