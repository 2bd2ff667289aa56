/*
 * Checks the register file against values written out by hand: the state after SetDefaults, the
 * format pair that ReportColorFormat derives from a colour info word, and the addresses put
 * together from several registers. Registers are indexed by word offset through operator[], and
 * each test that needs a register file builds its own.
 */
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "video_core/amdgpu/regs.h"

namespace {

using AmdGpu::Regs;

// The clear state, written out register by register.
std::map<u32, u32> ExpectedDefaults() {
    // These 29 entries, 8 from the clip rectangle loop and 64 from the viewport loop make the 101
    // that the test asserts.
    std::map<u32, u32> want{
        {0xA00D, 0x40004000}, {0xA080, 0},          {0xA081, 0x80000000}, {0xA082, 0x40004000},
        {0xA083, 0xdeadbeef}, {0xA08C, 0xaa99aaaa}, {0xA08D, 0},          {0xA08E, 0xdeadbeef},
        {0xA08F, 0xdeadbeef}, {0xA090, 0x80000000}, {0xA091, 0x40004000}, {0xA092, 0},
        {0xA093, 0},          {0xA0D4, 0x2a00161a}, {0xA1B6, 2},          {0xA204, 0x00090000},
        {0xA205, 4},          {0xA295, 0x100},      {0xA296, 0x80},       {0xA297, 2},
        {0xA2AA, 0x1000},     {0xA2F7, 0x1000},     {0xA2F9, 5},          {0xA2FA, 0x3f800000},
        {0xA2FB, 0x3f800000}, {0xA2FC, 0x3f800000}, {0xA2FD, 0x3f800000}, {0xA316, 0xe},
        {0xA317, 0x10},
    };
    for (u32 i = 0; i < 4; ++i) { // PA_SC_CLIPRECT_0-3
        want[0xA084 + 2 * i] = 0;
        want[0xA085 + 2 * i] = 0x40004000;
    }
    // The two runs of pairs meet without overlapping: scissor 15 ends at 0xA0B3 and the first
    // depth range starts at 0xA0B4. 0x3f800000 is 1.0 as a float.
    for (u32 i = 0; i < 16; ++i) {
        want[0xA094 + 2 * i] = 0x80000000; // PA_SC_VPORT_SCISSOR_i
        want[0xA095 + 2 * i] = 0x40004000;
        want[0xA0B4 + 2 * i] = 0; // PA_SC_VPORT_ZMIN_i / ZMAX_i
        want[0xA0B5 + 2 * i] = 0x3f800000;
    }
    return want;
}

TEST(Regs, SetDefaultsLoadsTheClearStateAndZeroesTheRest) {
    auto regs = std::make_unique<Regs>();
    // A nonzero pattern first, so a register that SetDefaults fails to clear shows up as
    // 0x5a5a5a5a.
    regs->reg_array.fill(0x5a5a5a5a);
    regs->SetDefaults();
    const auto want = ExpectedDefaults();
    // A repeated offset in the table would shrink the map, so the size check catches a slip in the
    // table itself.
    ASSERT_EQ(want.size(), 85u + 16u); // the 85-word context block and 16 more
    for (u32 offset = 0; offset < Regs::NumRegs; ++offset) {
        const auto it = want.find(offset);
        const u32 expected = it == want.end() ? 0 : it->second;
        ASSERT_EQ((*regs)[offset], expected) << std::hex << "register 0x" << offset;
    }
}

TEST(Regs, ColorFormatAsTheTraceReportsIt) {
    struct Case {
        u32 format; // CB_COLOR_INFO [6:2]
        u32 type;   // [10:8]
        u32 want_format;
        u32 want_number;
    };
    // The format and the number type influence each other: type 7 becomes 4 for format 1 but stays
    // 7 for format 10. Format 8 with type 2 is reported as 9 and 4, so both halves can change at
    // once.
    const Case cases[] = {
        // Number type 0: the format decides.
        {10, 0, 10, 0}, {4, 0, 4, 4},   {11, 0, 11, 4}, {13, 0, 13, 4}, {14, 0, 14, 4},
        {8, 0, 9, 0},   {7, 0, 6, 0},   {12, 0, 12, 0}, {15, 0, 15, 0}, {18, 0, 17, 0},
        {20, 0, 20, 0},
        // Other number types map; 8, 18 and 7 still change.
        {10, 1, 10, 1}, {10, 2, 10, 4}, {10, 3, 10, 5}, {10, 4, 10, 4}, {10, 5, 10, 5},
        {10, 6, 10, 9}, {1, 7, 1, 4},   {10, 7, 10, 7}, {8, 2, 9, 4},   {18, 6, 17, 9},
        {7, 1, 6, 1},
    };
    for (const Case& c : cases) {
        // Other bits of the register must not matter.
        const u32 info = (c.format << 2) | (c.type << 8) | 0x80 | 0xFFFFF800;
        EXPECT_EQ(AmdGpu::ReportColorFormat(info),
                  (AmdGpu::ReportedColorFormat{c.want_format, c.want_number}))
            << "format " << c.format << " type " << c.type;
    }
}

TEST(Regs, ColorAddressTakesTheViewByteOnlyWhenLinearGeneral) {
    auto regs = std::make_unique<Regs>();
    (*regs)[0xA318 + 15 * 2] = 0x12345;      // CB_COLOR2_BASE
    (*regs)[0xA31B + 15 * 2] = 0xABCD;       // CB_COLOR2_VIEW
    // Without the linear general bit the view is ignored: 0x12345 << 8 = 0x1234500. With it, the
    // view's low byte 0xCD fills the low address byte. Each colour target takes 15 registers,
    // hence the 15 * 2.
    EXPECT_EQ(regs->ColorBufferAddress(2), 0x1234500u);
    (*regs)[0xA31C + 15 * 2] = 1u << 7;      // CB_COLOR2_INFO linear general
    EXPECT_EQ(regs->ColorBufferAddress(2), 0x12345CDu);
}

TEST(Regs, ShaderAddressIsFortyBitsOfPages) {
    auto regs = std::make_unique<Regs>();
    (*regs)[0x2C48] = 0x89ABCDEF; // SPI_SHADER_PGM_LO_VS
    (*regs)[0x2C49] = 0xFFFFFF12; // HI: only its low byte counts
    // 0x12 << 40 | 0x89ABCDEF << 8. The 40-bit page number counts 256-byte pages, so the address
    // has 48 bits.
    EXPECT_EQ(regs->ShaderProgramAddress(0x2C48), 0x1289ABCDEF00ull);
}

} // namespace
