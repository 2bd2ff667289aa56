// The shader-stage builders and the embedded programs against words
// transcribed by hand.

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnm_shaders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/gnmdriver/gnm_test_util.h"

namespace {

namespace Gnm = Libraries::GnmDriver;
using GnmTest::Buffer;
using GnmTest::Hex;
using GnmTest::Padded;
using GnmTest::Words;

constexpr u32 U = GnmTest::Untouched;

// Word 2 has bits inside both modifier fields.
const u32 kRecord[12] = {0x00ABCDEF, 0,    0x0F0003FF, 0x44, 0x55, 0x66,
                         0x77,       0x88, 0x99,       0xAA, 0xBB, 0xCC};

using Build = std::function<s32(u32* cmd, u32 size, const u32* record)>;

// One shader builder with its smallest accepted size. `expected` stops at the first body dword of
// the closing filler; Padded extends it to the length of the buffer.
struct Case {
    const char* name;
    u32 size;
    Build build;
    Words expected;
};

// kRecord has a different value in nearly every word, so each one can be followed into the packet,
// and the order is not always that of the record: SetVs writes words 6, 4 and 5. Set and Update
// forms have equal length. Update turns the context register writes into filler packets that carry
// 0xC01E0000 plus the register, for example 0xC01E0207 for 0x207, and leaves the other writes
// alone. In SetVs 17 dwords of writes and 12 of filler make 29.
TEST(GnmShaderStages, WriteTheirPacketsFromTheRecord) {
    const Case cases[] = {
        {"SetVs, modifier 0x01000000", 29,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetVsShader(c, s, r, 0x01000000); },
         {0xC0027600, 0x48, 0xABCDEF, 0, 0xC0027600, 0x4A, 0x0D00003F, 0x44, 0xC0016900, 0x207,
          0x77, 0xC0016900, 0x1B1, 0x55, 0xC0016900, 0x1C3, 0x66, 0xC00A1000, 0}},
        {"UpdateVs, modifier 0", 29,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmUpdateVsShader(c, s, r, 0); },
         {0xC0027600, 0x48, 0xABCDEF, 0, 0xC0027600, 0x4A, 0x0F0003FF, 0x44, 0xC0011000,
          0xC01E0207, 0x77, 0xC0011000, 0xC01E01B1, 0x55, 0xC0011000, 0xC01E01C3, 0x66,
          0xC00A1000, 0}},
        {"SetPs", 40, [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetPsShader(c, s, r); },
         {0xC0027600, 0x08, 0xABCDEF, 0, 0xC0027600, 0x0A, 0x0F0003FF, 0x44, 0xC0026900,
          0x1C4, 0x55, 0x66, 0xC0026900, 0x1B3, 0x77, 0x88, 0xC0016900, 0x1B6, 0x99, 0xC0016900,
          0x1B8, 0xAA, 0xC0016900, 0x203, 0xBB, 0xC0016900, 0x08F, 0xCC, 0xC00A1000, 0}},
        {"SetPs350", 40,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetPsShader350(c, s, r); },
         {0xC0027600, 0x08, 0xABCDEF, 0, 0xC0027600, 0x0A, 0x0F0003FF, 0x44, 0xC0026900,
          0x1C4, 0x55, 0x66, 0xC0026900, 0x1B3, 0x77, 0x88, 0xC0016900, 0x1B6, 0x99, 0xC0016900,
          0x1B8, 0xAA, 0xC0016900, 0x203, 0xBB, 0xC0016900, 0x08F, 0xCC, 0xC00A1000, 0}},
        {"UpdatePs", 40,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmUpdatePsShader(c, s, r); },
         {0xC0027600, 0x08, 0xABCDEF, 0, 0xC0027600, 0x0A, 0x0F0003FF, 0x44, 0xC0021000,
          0xC01E01C4, 0x55, 0x66, 0xC0021000, 0xC01E01B3, 0x77, 0x88, 0xC0011000, 0xC01E01B6,
          0x99, 0xC0011000, 0xC01E01B8, 0xAA, 0xC0011000, 0xC01E0203, 0xBB, 0xC0011000,
          0xC01E008F, 0xCC, 0xC00A1000, 0}},
        {"SetCs", 25, [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetCsShader(c, s, r); },
         {0xC0027600, 0x20C, 0xABCDEF, 0, 0xC0027600, 0x212, 0x0F0003FF, 0x44, 0xC0037600,
          0x207, 0x55, 0x66, 0x77, 0xC00A1000, 0}},
        {"SetCsWithModifier 0x40", 25,
         [](u32* c, u32 s, const u32* r) {
             // A non-zero modifier replaces bits 6 to 9 of record word 2, and bits 24 and 25 as
             // well if it has either of them. Here 0x0F0003FF loses 0x3C0, gains 0x40 and becomes
             // 0x0F00007F. With 0x01000000 in SetVs both fields are cleared first, giving
             // 0x0D00003F. A modifier of 0 leaves the word as it is.
             return Gnm::sceGnmSetCsShaderWithModifier(c, s, r, 0x40);
         },
         {0xC0027600, 0x20C, 0xABCDEF, 0, 0xC0027600, 0x212, 0x0F00007F, 0x44, 0xC0037600,
          0x207, 0x55, 0x66, 0x77, 0xC00A1000, 0}},
        {"SetEs, modifier 0x02000000", 20,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetEsShader(c, s, r, 0x02000000); },
         {0xC0027600, 0xC8, 0xABCDEF, 0, 0xC0027600, 0xCA, 0x0E00003F, 0x44, 0xC00A1000, 0}},
        {"SetGs", 29, [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetGsShader(c, s, r); },
         {0xC0027600, 0x88, 0xABCDEF, 0, 0xC0027600, 0x8A, 0x0F0003FF, 0x44, 0xC0016900, 0x2E5,
          0x55, 0xC0016900, 0x29B, 0x66, 0xC0016900, 0x2E4, 0x77, 0xC00A1000, 0}},
        {"UpdateGs", 29,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmUpdateGsShader(c, s, r); },
         {0xC0027600, 0x88, 0xABCDEF, 0, 0xC0027600, 0x8A, 0x0F0003FF, 0x44, 0xC0011000,
          0xC01E02E5, 0x55, 0xC0011000, 0xC01E029B, 0x66, 0xC0011000, 0xC01E02E4, 0x77,
          0xC00A1000, 0}},
        {"SetHs", 30,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetHsShader(c, s, r, 0x1234); },
         {0xC0027600, 0x108, 0xABCDEF, 0, 0xC0027600, 0x10A, 0x0F0003FF, 0x44, 0xC0026900,
          0x286, 0x66, 0x77, 0xC0016900, 0x2DB, 0x55, 0xC0016900, 0x2D6, 0x1234, 0xC00A1000, 0}},
        {"UpdateHs", 30,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmUpdateHsShader(c, s, r, 0x1234); },
         {0xC0027600, 0x108, 0xABCDEF, 0, 0xC0027600, 0x10A, 0x0F0003FF, 0x44, 0xC0021000,
          0xC01E0286, 0x66, 0x77, 0xC0011000, 0xC01E02DB, 0x55, 0xC0011000, 0xC01E02D6, 0x1234,
          0xC00A1000, 0}},
        {"SetLs, modifier 0x40 keeps the input count", 23,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetLsShader(c, s, r, 0x40); },
         {0xC0027600, 0x148, 0xABCDEF, 0, 0xC0017600, 0x14B, 0x44, 0xC0027600, 0x14A,
          0x0F00007F, 0x44, 0xC00A1000, 0}},
        {"SetLs, modifier 0x01000040 replaces it", 23,
         [](u32* c, u32 s, const u32* r) { return Gnm::sceGnmSetLsShader(c, s, r, 0x01000040); },
         {0xC0027600, 0x148, 0xABCDEF, 0, 0xC0017600, 0x14B, 0x44, 0xC0027600, 0x14A,
          0x0D00007F, 0x44, 0xC00A1000, 0}},
    };
    // Unlike the draw builders these treat the size as a minimum: three dwords more must give the
    // same packet, the exact size must pass, and one dword less or a null buffer must return -1
    // without a write.
    for (const Case& c : cases) {
        Buffer buffer{c.size + 3};
        EXPECT_EQ(c.build(buffer.data(), c.size + 3, kRecord), 0) << c.name;
        // A larger buffer takes the same packet; the filler body is not written.
        EXPECT_EQ(Hex(buffer.Written()), Hex(Padded(c.expected, c.size + 3))) << c.name;
        Buffer exact{c.size};
        EXPECT_EQ(c.build(exact.data(), c.size, kRecord), 0) << c.name;
        Buffer short_buffer{c.size};
        EXPECT_EQ(c.build(short_buffer.data(), c.size - 1, kRecord), -1) << c.name;
        EXPECT_EQ(c.build(nullptr, c.size, kRecord), -1) << c.name;
        EXPECT_TRUE(short_buffer.Pristine()) << c.name;
    }
}

// The error line of a refused call, or "" when none.
template <typename F>
std::string RefusalMessage(F&& call) {
    // Declared before the call so that its output is captured. Each use has its own log, which
    // keeps the messages of different refusals apart.
    TestHost::CapturedLog log;
    EXPECT_EQ(call(), -1);
    const std::string text = log.Text();
    // The first ": " ends the function name in the log line. The rest up to the line break is the
    // message, so a line ending in "sceGnmSetVsShader: Invalid modifier mask" gives "Invalid
    // modifier mask".
    const std::size_t at = text.find(": ");
    return at == std::string::npos ? "" : text.substr(at + 2, text.find('\n') - at - 2);
}

// Checks the exact text, as the builders differ in detail: the vertex messages have no full stop,
// while those of SetPs and the compute builders do. A size that is too small, as in the last row,
// is refused without any message.
TEST(GnmShaderStages, RefuseBadRecordsWithTheirMessages) {
    u32 address_high[12];
    std::memcpy(address_high, kRecord, sizeof(address_high));
    // Word 1 is the high part of the shader address, and anything but 0 there is refused.
    address_high[1] = 1;
    Buffer buffer{40};
    u32* cmd = buffer.data();
    struct Refusal {
        std::string message;
        const char* expected;
    };
    // The modifiers lie just outside the accepted fields: 0x04000000 is bit 26, next to bits 24
    // and 25, and 0x0400 is bit 10, next to bits 6 to 9. The compute builder refuses 0x01000000
    // too, which SetVs accepts.
    const Refusal refusals[] = {
        {RefusalMessage([&] { return Gnm::sceGnmSetVsShader(cmd, 29, address_high, 0); }),
         "Invalid shader address"},
        {RefusalMessage([&] { return Gnm::sceGnmSetPsShader(cmd, 40, address_high); }),
         "Invalid shader address."},
        {RefusalMessage([&] { return Gnm::sceGnmSetVsShader(cmd, 29, nullptr, 0); }),
         "Null pointer passed as argument"},
        {RefusalMessage([&] { return Gnm::sceGnmSetCsShader(cmd, 25, nullptr); }),
         "Null pointer in shader registers."},
        {RefusalMessage(
             [&] { return Gnm::sceGnmSetCsShaderWithModifier(cmd, 25, kRecord, 0x01000000); }),
         "Invalid modifier mask."},
        {RefusalMessage([&] { return Gnm::sceGnmSetVsShader(cmd, 29, kRecord, 0x04000000); }),
         "Invalid modifier mask"},
        {RefusalMessage([&] { return Gnm::sceGnmSetLsShader(cmd, 23, kRecord, 0x0400); }),
         "Invalid modifier mask"},
        {RefusalMessage([&] { return Gnm::sceGnmUpdateHsShader(cmd, 29, kRecord, 0); }), ""},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.message, r.expected);
    }
    EXPECT_TRUE(buffer.Pristine());
}

// A null record is an error for the other builders tried above, but here it is a valid request and
// returns 0. The address words and register 0x203 are set to 0, and the filler grows to keep the
// total at 40: 7 + 33, or 10 + 30 for the 350 forms.
TEST(GnmShaderStages, WithoutARecordThePixelBuildersBindNoShader) {
    struct NullCase {
        const char* name;
        s32 (*build)(u32*, u32, const u32*) __attribute__((sysv_abi));
        Words expected;
    };
    // The 350 forms also write 0xF to register 0x08F. UpdatePs350 does so with a real register
    // write, although its write to 0x203 has the filler form.
    const NullCase cases[] = {
        {"SetPs", &Gnm::sceGnmSetPsShader,
         {0xC0027600, 0x08, 0, 0, 0xC0016900, 0x203, 0, 0xC01F1000, 0}},
        {"SetPs350", &Gnm::sceGnmSetPsShader350,
         {0xC0027600, 0x08, 0, 0, 0xC0016900, 0x203, 0, 0xC0016900, 0x08F, 0xF, 0xC01C1000, 0}},
        {"UpdatePs", &Gnm::sceGnmUpdatePsShader,
         {0xC0027600, 0x08, 0, 0, 0xC0011000, 0xC01E0203, 0, 0xC01F1000, 0}},
        {"UpdatePs350", &Gnm::sceGnmUpdatePsShader350,
         {0xC0027600, 0x08, 0, 0, 0xC0011000, 0xC01E0203, 0, 0xC0016900, 0x08F, 0xF, 0xC01C1000,
          0}},
    };
    for (const NullCase& c : cases) {
        Buffer buffer{40};
        EXPECT_EQ(c.build(buffer.data(), 40, nullptr), 0) << c.name;
        EXPECT_EQ(Hex(buffer.Written()), Hex(Padded(c.expected, 40))) << c.name;
        EXPECT_TRUE(buffer.GuardsKept()) << c.name;
    }
}

// The embedded builders take an id instead of a record and must bind code that lives in the
// library itself, so the expected address words are computed from the arrays at run time.
TEST(GnmEmbeddedShaders, BindTheLibrarysPrograms) {
    const auto address = [](const u32* code) { return reinterpret_cast<u64>(code); };
    for (const u32* code : {Gnm::ps0_code, Gnm::ps1_code, Gnm::shader_code}) {
        // The packet carries the address shifted right by 8, so any set bit among the low eight
        // would be lost.
        EXPECT_EQ(address(code) % 256, 0u);
    }
    // The low word holds address bits 8 to 39, and the high word starts at bit 40. The packets for
    // ps1_code and shader_code below expect a high word of 0, which holds just for code that lies
    // under 2^40.
    const u32 ps0_lo = static_cast<u32>(address(Gnm::ps0_code) >> 8);
    const u32 ps0_hi = static_cast<u32>(address(Gnm::ps0_code) >> 40);
    Buffer first{40};
    Buffer second{40};
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedPsShader(first.data(), 40, 0, 0), 0);
    // The second call must give the same words as the first, so building a packet may not alter
    // the stored program record.
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedPsShader(second.data(), 40, 0, 0), 0);
    EXPECT_EQ(Hex(first.Written()), Hex(second.Written()));
    EXPECT_EQ(Hex(first.Written()),
              Hex(Padded({0xC0027600, 0x08, ps0_lo, ps0_hi, 0xC0027600, 0x0A, 0x000C0000, 4,
                          0xC0026900, 0x1C4, 0, 4, 0xC0026900, 0x1B3, 2, 2, 0xC0016900, 0x1B6,
                          0, 0xC0016900, 0x1B8, 0, 0xC0016900, 0x203, 0x10, 0xC0016900, 0x08F,
                          0xF, 0xC00A1000, 0},
                         40)));

    // Id 1 selects the other pixel program. It has the same packet layout as id 0, but its own
    // address and register values, such as 3 instead of 0xF for register 0x08F.
    const u32 ps1_lo = static_cast<u32>(address(Gnm::ps1_code) >> 8);
    Buffer ps1{40};
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedPsShader(ps1.data(), 40, 1, 0), 0);
    EXPECT_EQ(Hex(ps1.Written()),
              Hex(Padded({0xC0027600, 0x08, ps1_lo, 0, 0xC0027600, 0x0A, 0x00002000, 0,
                          0xC0026900, 0x1C4, 0, 2, 0xC0026900, 0x1B3, 2, 2, 0xC0016900, 0x1B6,
                          0, 0xC0016900, 0x1B8, 0, 0xC0016900, 0x203, 0x10, 0xC0016900, 0x08F,
                          3, 0xC00A1000, 0},
                         40)));

    // The vertex form has 17 dwords of writes and 12 of filler, so this buffer of 29 is the
    // smallest that fits.
    const u32 vs_lo = static_cast<u32>(address(Gnm::shader_code) >> 8);
    Buffer vs{29};
    ASSERT_EQ(Gnm::sceGnmSetEmbeddedVsShader(vs.data(), 29, 0, 0), 0);
    EXPECT_EQ(Hex(vs.Written()),
              Hex(Padded({0xC0027600, 0x48, vs_lo, 0, 0xC0027600, 0x4A, 0x000C0000, 4,
                          0xC0016900, 0x207, 0, 0xC0016900, 0x1B1, 0, 0xC0016900, 0x1C3, 4,
                          0xC00A1000, 0},
                         29)));
}

// Two kinds of refusal are kept apart: an unknown id returns 0x8EEE00FF and logs the id, while a
// null or short buffer returns -1. Pixel ids are 0 and 1, so 2 is the first unknown one; for the
// vertex builder it is 1. Neither kind may write.
TEST(GnmEmbeddedShaders, RefuseUnknownIdsAndShortBuffers) {
    Buffer buffer{40};
    {
        TestHost::CapturedLog log;
        EXPECT_EQ(Gnm::sceGnmSetEmbeddedPsShader(buffer.data(), 40, 2, 0),
                  static_cast<s32>(0x8EEE00FF));
        EXPECT_NE(log.Text().find("sceGnmSetEmbeddedPsShader: Unknown shader id 2"),
                  std::string::npos)
            << log.Text();
    }
    {
        TestHost::CapturedLog log;
        EXPECT_EQ(Gnm::sceGnmSetEmbeddedVsShader(buffer.data(), 40, 1, 0),
                  static_cast<s32>(0x8EEE00FF));
        EXPECT_NE(log.Text().find("sceGnmSetEmbeddedVsShader: Unknown shader id 1"),
                  std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedPsShader(nullptr, 40, 0, 0), -1);
    // One dword less than the 40 a pixel packet needs; the vertex call below does the same with 28
    // for 29.
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedPsShader(buffer.data(), 39, 0, 0), -1);
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedVsShader(buffer.data(), 28, 0, 0), -1);
    EXPECT_TRUE(buffer.Pristine());
}

// The code of each program as llvm-mc assembles it.
#define GCN_PROGRAM(name, ...) constexpr u32 k##name[] = {__VA_ARGS__};
#include "tests/core/libraries/gnmdriver/embedded_shaders.inc"
#undef GCN_PROGRAM

template <std::size_t N>
Words Code(const u32 (&assembled)[N]) {
    // N comes from the array type, so the whole assembled program is copied without a separate
    // length.
    return Words(assembled, assembled + N);
}

// The footer's signature "OrbShdr" and the byte 7.
bool FooterAt(const u32* code, std::size_t dword) {
    // The bytes are read as little-endian dwords: 'O', 'r', 'b', 'S' give 0x5362724F, and 'h',
    // 'd', 'r' with the byte 7 on top give 0x07726468.
    return code[dword] == 0x5362724F && code[dword + 1] == 0x07726468;
}

TEST(GnmEmbeddedShaders, CodeIsWhatTheAssemblerMakesOfTheirPrograms) {
    // Compares just as many dwords as the assembler produced, because the library's array goes on
    // with the footer.
    EXPECT_EQ(Hex(Words(Gnm::ps0_code, Gnm::ps0_code + std::size(kEmbeddedPs0))),
              Hex(Code(kEmbeddedPs0)));
    EXPECT_EQ(Hex(Words(Gnm::ps1_code, Gnm::ps1_code + std::size(kEmbeddedPs1))),
              Hex(Code(kEmbeddedPs1)));
    EXPECT_EQ(Hex(Words(Gnm::shader_code, Gnm::shader_code + std::size(kEmbeddedVs))),
              Hex(Code(kEmbeddedVs)));
    // The footer follows the code at once.
    EXPECT_TRUE(FooterAt(Gnm::ps0_code, std::size(kEmbeddedPs0)));
    EXPECT_TRUE(FooterAt(Gnm::ps1_code, std::size(kEmbeddedPs1)));
    EXPECT_TRUE(FooterAt(Gnm::shader_code, std::size(kEmbeddedVs)));
}

TEST(GnmEmbeddedShaders, FootersSitWhereThePipelineCacheLooks) {
    // s_mov_b32 vcc_hi with a literal n: the footer at n * 2 + 2 dwords.
    for (const u32* code : {Gnm::ps0_code, Gnm::shader_code}) {
        // The second dword is the literal n only if the first is this instruction, so the test
        // stops here if it is not. For ps0_code n is 3: 3 * 2 + 2 = 8, right behind its eight
        // dwords of code.
        ASSERT_EQ(code[0], 0xBEEB03FFu);
        EXPECT_TRUE(FooterAt(code, code[1] * 2 + 2));
    }
    // ps1_code's footer is found by the scan, at dword 6.
    EXPECT_TRUE(FooterAt(Gnm::ps1_code, 6));
    // The second dword of ps1_code is not such a literal, and the formula must miss the footer. A
    // lookup that relied on the formula alone would not find this program's footer.
    EXPECT_FALSE(FooterAt(Gnm::ps1_code, Gnm::ps1_code[1] * 2 + 2));
    // The code lengths in bytes, in bits 8-31 of the footer's third word.
    EXPECT_EQ(Gnm::ps0_code[10] >> 8, 8u * 4);
    // The third footer word is at 6 + 2 = 8 here, and six dwords of code make 24 bytes. The same
    // count gives index 10 for ps0_code and 18 for shader_code.
    EXPECT_EQ(Gnm::ps1_code[8] >> 8, 6u * 4);
    EXPECT_EQ(Gnm::shader_code[18] >> 8, 16u * 4);
}

} // namespace
