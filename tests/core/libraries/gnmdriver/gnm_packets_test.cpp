// The draw, dispatch, marker, VGT and default-state builders against words
// transcribed by hand.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnm_packets.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/core/libraries/gnmdriver/gnm_test_util.h"

namespace {

namespace Gnm = Libraries::GnmDriver;
using GnmTest::Words;

using GnmTest::Buffer;
using GnmTest::Hex;
using GnmTest::NeoModel;
using GnmTest::Untouched;

// A builder called with `size` dwords of buffer.
using Build = std::function<s32(u32* cmd, u32 size)>;

// One builder call with fixed arguments and the complete packet it must produce. `size` is both
// the length passed in and the only length the builder may accept, since ExpectBuilds also tries
// one dword less and one more.
struct Case {
    const char* name;
    u32 size;
    Build build;
    Words expected; // Untouched where the builder leaves the word
};

// Calls the builder at its exact size, where it must return 0 and match every expected word, then
// one dword short, one dword long and with a null buffer, where it must return -1. A refused call
// must also leave its buffer as it was, so a builder has to check its arguments before the first
// write.
void ExpectBuilds(const Case& c) {
    Buffer buffer{c.size};
    EXPECT_EQ(c.build(buffer.data(), c.size), 0) << c.name;
    EXPECT_EQ(Hex(buffer.Written()), Hex(c.expected)) << c.name;
    EXPECT_TRUE(buffer.GuardsKept()) << c.name;
    for (const u32 wrong : {c.size - 1, c.size + 1}) {
        // Holds c.size + 1 dwords for both wrong sizes, so the longer one is still backed by
        // storage and a stray write shows up in Pristine() instead of landing elsewhere.
        Buffer refused{c.size + 1};
        EXPECT_EQ(c.build(refused.data(), wrong), -1) << c.name << " size " << wrong;
        EXPECT_TRUE(refused.Pristine()) << c.name << " size " << wrong;
    }
    EXPECT_EQ(c.build(nullptr, c.size), -1) << c.name;
}

constexpr u32 U = Untouched;

// Bits 16 to 29 of a packet header hold the number of body dwords less one. In DrawIndex,
// 0xC0042700 has 4 there, so five dwords follow; 0xC0021000 has 2 and covers the last three, of
// which just the first is written. That gives 6 + 4 = 10, the size of the case. After a change to
// a row, its headers, words and size must still add up this way.
TEST(GnmDrawPackets, WriteTheirWordsAndRefuseOtherSizes) {
    const Case cases[] = {
        {"DrawIndex", 10,
         [](u32* cmd, u32 size) {
             // The address is split into 0x3456789A and 0x12, and the index count 36 appears
             // twice. The flags are accepted but leave no trace on this model: bit 0 does not
             // reach the header, and the sixth word stays 0 although the top three bits are set.
             return Gnm::sceGnmDrawIndex(cmd, size, 36, 0x123456789A, 0xE0000001, 0);
         },
         {0xC0042700, 36, 0x3456789A, 0x12, 36, 0, 0xC0021000, 0, U, U}},
        {"DrawIndexAuto", 7,
         [](u32* cmd, u32 size) { return Gnm::sceGnmDrawIndexAuto(cmd, size, 3, 0); },
         {0xC0012D00, 3, 2, 0xC0021000, 0, U, U}},
        {"DrawIndexOffset", 9,
         [](u32* cmd, u32 size) { return Gnm::sceGnmDrawIndexOffset(cmd, size, 5, 6, 1); },
         {0xC0033501, 6, 5, 6, 0, 0xC0021000, 0, U, U}},
        {"DrawIndexIndirect", 9,
         [](u32* cmd, u32 size) {
             // The stage picks a base to which each offset is added: stage 2 gives 0x4C, so
             // offsets 2 and 3 become 0x4E and 0x4F. In the DrawIndirect row stage 4 gives 0xCC,
             // so 1 and 15 become 0xCD and 0xDB.
             return Gnm::sceGnmDrawIndexIndirect(cmd, size, 0x40, 2, 2, 3, 0);
         },
         {0xC0032500, 0x40, 0x4E, 0x4F, 0, 0xC0021000, 0, U, U}},
        {"DrawIndexIndirect without offsets", 9,
         [](u32* cmd, u32 size) {
             // An offset of 0 is written as a plain 0, not as the stage's base 0x4C. The last
             // argument, 1, sets bit 0 of the header.
             return Gnm::sceGnmDrawIndexIndirect(cmd, size, 0x40, 2, 0, 0, 1);
         },
         {0xC0032501, 0x40, 0, 0, 0, 0xC0021000, 0, U, U}},
        {"DrawIndirect", 9,
         [](u32* cmd, u32 size) { return Gnm::sceGnmDrawIndirect(cmd, size, 8, 4, 1, 15, 0); },
         {0xC0032400, 8, 0xCD, 0xDB, 2, 0xC0021000, 0, U, U}},
        {"DrawIndexIndirectMulti", 11,
         [](u32* cmd, u32 size) {
             // Stage 6 has the base 0x14C, hence 0x14D and 0x14E. The 7 is the argument that
             // follows the data offset, and 20 is a constant of the indexed builder.
             return Gnm::sceGnmDrawIndexIndirectMulti(cmd, size, 16, 7, 6, 1, 2, 1);
         },
         {0xC0053801, 16, 0x14D, 0x14E, 7, 20, 0, 0xC0021000, 0, U, U}},
        {"DrawIndirectMulti on stage 0", 11,
         [](u32* cmd, u32 size) {
             // Stage 0 adds nothing, so the offsets stay 1 and 2. The two 16s have different
             // sources: the first is the data offset argument, the second takes the place of the
             // 20 in the indexed builder.
             return Gnm::sceGnmDrawIndirectMulti(cmd, size, 16, 7, 0, 1, 2, 0);
         },
         {0xC0052C00, 16, 1, 2, 7, 16, 2, 0xC0021000, 0, U, U}},
        {"DrawIndexIndirectCountMulti", 16,
         [](u32* cmd, u32 size) {
             // This packet has filler on both sides: 3 dwords before, 10 of its own and 3 after
             // make 16. A non-zero count address sets the word 0x40000000 and is split into 0x10
             // and 5. Stage 4 turns the offset 3 into 0xCF, while the other offset, 0, stays 0.
             return Gnm::sceGnmDrawIndexIndirectCountMulti(cmd, size, 32, 9, 0x500000010, 4, 3,
                                                           0, 1);
         },
         {0xC0011000, 0, U, 0xC0089D01, 32, 0xCF, 0, 0x40000000, 9, 0x10, 5, 20, 0,
          0xC0011000, 0, U}},
        {"DrawIndexIndirectCountMulti without a count", 16,
         [](u32* cmd, u32 size) {
             // With a count address of 0 the 0x40000000 word and both address words are 0; the
             // limit of 9 is still written.
             return Gnm::sceGnmDrawIndexIndirectCountMulti(cmd, size, 32, 9, 0, 2, 0, 0, 0);
         },
         {0xC0011000, 0, U, 0xC0089D00, 32, 0, 0, 0, 9, 0, 0, 20, 0, 0xC0011000, 0, U}},
        {"DispatchDirect", 9,
         [](u32* cmd, u32 size) {
             // 0x7FFFFFFF is the largest first count that passes, as the refusal test shows with
             // 0x80000000. The last body word has bit 0 set even if the argument lacks it:
             // DispatchIndirect turns 0x08 into 0x09.
             return Gnm::sceGnmDispatchDirect(cmd, size, 0x7FFFFFFF, 2, 3, 0x19);
         },
         {0xC0031503, 0x7FFFFFFF, 2, 3, 0x19, 0xC0021000, 0, U, U}},
        {"DispatchIndirect", 7,
         [](u32* cmd, u32 size) { return Gnm::sceGnmDispatchIndirect(cmd, size, 12, 0x08); },
         {0xC0011602, 12, 0x09, 0xC0021000, 0, U, U}},
        {"DispatchIndirectOnMec", 8,
         [](u32* cmd, u32 size) {
             // Unlike DispatchIndirect this one takes a full address, written as 0x104 and 2,
             // which makes it one dword longer. The address must be a multiple of 4 and not 0.
             return Gnm::sceGnmDispatchIndirectOnMec(cmd, size, 0x200000104, 0x11);
         },
         {0xC0021603, 0x104, 2, 0x11, 0xC0021000, 0, U, U}},
    };
    for (const Case& c : cases) {
        ExpectBuilds(c);
    }
}

// Each call passes a valid buffer and the builder's correct size, so the argument outside its
// range is the sole reason for the -1. The limits lie next to accepted values: offset 16 fails
// where 15 passes above, and address 0x102 fails where 0x200000104 passes.
TEST(GnmDrawPackets, RefuseArgumentsOutsideTheirRanges) {
    Buffer buffer{16};
    u32* cmd = buffer.data();
    // The calls run while the array is filled and share one buffer of 16 dwords, enough for the
    // largest size used. A failure names the index of the row, so keep the order in mind when
    // adding one.
    const s32 refused[] = {
        Gnm::sceGnmDrawIndex(cmd, 10, 3, 0x1001, 0, 0),      // odd index address
        Gnm::sceGnmDrawIndex(cmd, 10, 3, 0, 0, 0),           // no index address
        Gnm::sceGnmDrawIndex(cmd, 10, 3, 0x1000, 2, 0),      // flags bit 1
        Gnm::sceGnmDrawIndexAuto(cmd, 7, 3, 0x10000000),     // flags bit 28
        Gnm::sceGnmDrawIndexIndirect(cmd, 9, 0, 7, 0, 0, 0), // stage 7
        Gnm::sceGnmDrawIndexIndirect(cmd, 9, 0, 2, 16, 0, 0),
        Gnm::sceGnmDrawIndirect(cmd, 9, 0, 2, 0, 16, 0),
        Gnm::sceGnmDrawIndexIndirectMulti(cmd, 11, 0, 1, 0, 0, 0, 0), // stage 0
        Gnm::sceGnmDrawIndexIndirectMulti(cmd, 11, 0, 1, 3, 0, 0, 0),
        Gnm::sceGnmDrawIndirectMulti(cmd, 11, 0, 1, 7, 0, 0, 0),
        Gnm::sceGnmDrawIndexIndirectCountMulti(cmd, 16, 0, 1, 0, 5, 0, 0, 0),
        Gnm::sceGnmDispatchDirect(cmd, 9, 0x80000000, 1, 1, 0),
        Gnm::sceGnmDispatchDirect(cmd, 9, 1, 1, 0x80000000, 0),
        Gnm::sceGnmDispatchIndirectOnMec(cmd, 8, 0, 0),
        Gnm::sceGnmDispatchIndirectOnMec(cmd, 8, 0x102, 0),
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_EQ(refused[i], -1) << "case " << i;
    }
    EXPECT_TRUE(buffer.Pristine());
}

TEST(GnmDrawPackets, TheEnhancedModelTakesTheTopFlagBitsIntoTheInitiator) {
    NeoModel neo;
    Buffer index{10};
    // Same flags as in the DrawIndex row, but now the sixth word receives 0xE0000000. Bit 0 is
    // still left out.
    ASSERT_EQ(Gnm::sceGnmDrawIndex(index.data(), 10, 3, 0x1000, 0xE0000001, 0), 0);
    EXPECT_EQ(index.words[5], 0xE0000000u);
    Buffer automatic{7};
    // Here the flag bit is merged with the 2 that the word holds without flags, giving 0x20000002.
    ASSERT_EQ(Gnm::sceGnmDrawIndexAuto(automatic.data(), 7, 3, 0x20000000), 0);
    EXPECT_EQ(automatic.words[2], 0x20000002u);
}

// Marker builders accept one size for each name, not any size that is large enough. The characters
// are stored in memory order, so "abc" with its terminator reads as the little-endian dword
// 0x00636261.
TEST(GnmMarkers, SizesFollowTheNameAndTheTextIsCarried) {
    EXPECT_EQ(Hex([] {
                  Buffer b{4};
                  EXPECT_EQ(Gnm::sceGnmInsertDingDongMarker(b.data(), 4), 0);
                  return b.Written();
              }()),
              Hex({0xC0021000, 0, 0, 0}));
    EXPECT_EQ(Hex([] {
                  Buffer b{6};
                  EXPECT_EQ(Gnm::sceGnmInsertPopMarker(b.data(), 6), 0);
                  return b.Written();
              }()),
              Hex({0xC0041000, 0x68750002, 0, 0, 0, 0}));

    // "abc": 6 dwords (n = 4); "abcd": 9 (n = 7).
    Buffer push3{6};
    ASSERT_EQ(Gnm::sceGnmInsertPushMarker(push3.data(), 6, "abc"), 0);
    EXPECT_EQ(Hex(push3.Written()), Hex({0xC0041000, 0x68750001, 0x00636261, 0, 0, 0}));
    Buffer set4{9};
    // One more character costs three dwords here, 9 instead of 6. The terminator no longer fits
    // beside "abcd" and falls into the next dword, which is 0 like the padding.
    ASSERT_EQ(Gnm::sceGnmInsertSetMarker(set4.data(), 9, "abcd"), 0);
    EXPECT_EQ(Hex(set4.Written()),
              Hex({0xC0071000, 0x68750003, 0x64636261, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(set4.GuardsKept());

    // "abc" with a colour: 9 dwords (m = 7), the colour at byte 20.
    Buffer color3{9};
    // The text starts at byte 8, after the header and the tag. With its terminator "abc" ends at
    // byte 12, and the colour follows 8 bytes later, at 20, which is the start of dword 5.
    ASSERT_EQ(Gnm::sceGnmInsertPushColorMarker(color3.data(), 9, "abc", 0x11223344), 0);
    EXPECT_EQ(Hex(color3.Written()),
              Hex({0xC0071000, 0x6875000E, 0x00636261, 0, 0, 0x11223344, 0, 0, 0}));
    // "abcd": 10 dwords (m = 8), the colour unaligned at byte 21.
    Buffer color4{10};
    // The text now ends at byte 13, so the colour covers bytes 21 to 24. Three of its bytes land
    // in dword 5 as 0x22334400 and the last, 0x11, in dword 6. Storing the colour as an aligned
    // dword would break this layout.
    ASSERT_EQ(Gnm::sceGnmInsertPushColorMarker(color4.data(), 10, "abcd", 0x11223344), 0);
    EXPECT_EQ(Hex(color4.Written()),
              Hex({0xC0081000, 0x6875000E, 0x64636261, 0, 0, 0x22334400, 0x11, 0, 0, 0}));

    // `size` just labels a failure; `result` is computed while the array is built.
    struct Refusal {
        u32 size;
        s32 result;
    };
    Buffer untouched{12};
    // The sizes lie on both sides of the accepted one: 5 and 7 for 6, 8 and 10 for 9. The null
    // name is tried with a size that would suit "abc", so the size cannot be what refuses it.
    const Refusal refusals[] = {
        {5, Gnm::sceGnmInsertPushMarker(untouched.data(), 5, "abc")},
        {7, Gnm::sceGnmInsertPushMarker(untouched.data(), 7, "abc")},
        {8, Gnm::sceGnmInsertSetMarker(untouched.data(), 8, "abcd")},
        {10, Gnm::sceGnmInsertSetMarker(untouched.data(), 10, "abcd")},
        {8, Gnm::sceGnmInsertPushColorMarker(untouched.data(), 8, "abc", 1)},
        {11, Gnm::sceGnmInsertPushColorMarker(untouched.data(), 11, "abcd", 1)},
        {6, Gnm::sceGnmInsertPushMarker(untouched.data(), 6, nullptr)},
        {3, Gnm::sceGnmInsertDingDongMarker(untouched.data(), 3)},
        {7, Gnm::sceGnmInsertPopMarker(untouched.data(), 7)},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.result, -1) << r.size;
    }
    EXPECT_TRUE(untouched.Pristine());
}

// The same two calls write different packets depending on the model: register 0x2AA at first, and
// a packet with another header once NeoModel is in force.
TEST(GnmVgtControl, WritesTheRegisterOfTheModel) {
    Buffer reset{3};
    ASSERT_EQ(Gnm::sceGnmResetVgtControl(reset.data(), 3), 0);
    EXPECT_EQ(Hex(reset.Written()), Hex({0xC0016900, 0x2AA, 0xFF}));
    Buffer set{3};
    // The first value fills the low bits and the second becomes bit 16: 0x7F + 0x10000 = 0x1007F.
    // The third argument is checked but does not show in the word on this model.
    ASSERT_EQ(Gnm::sceGnmSetVgtControl(set.data(), 3, 0x7F, 1, 1), 0);
    EXPECT_EQ(Hex(set.Written()), Hex({0xC0016900, 0x2AA, 0x1007F}));
    Buffer refused{3};
    // The group value 0x100 is too large, and both mode arguments accept nothing above 1. The two
    // calls after these have valid values and a wrong size.
    EXPECT_EQ(Gnm::sceGnmSetVgtControl(refused.data(), 3, 0x100, 0, 0), -1);
    EXPECT_EQ(Gnm::sceGnmSetVgtControl(refused.data(), 3, 1, 2, 0), -1);
    EXPECT_EQ(Gnm::sceGnmSetVgtControl(refused.data(), 3, 1, 0, 2), -1);
    EXPECT_EQ(Gnm::sceGnmSetVgtControl(refused.data(), 4, 1, 0, 0), -1);
    EXPECT_EQ(Gnm::sceGnmResetVgtControl(refused.data(), 2), -1);
    EXPECT_TRUE(refused.Pristine());

    // From this declaration on the builders see the other model. The buffers from above are used
    // again, which works because every one of the three words is overwritten.
    NeoModel neo;
    ASSERT_EQ(Gnm::sceGnmResetVgtControl(reset.data(), 3), 0);
    EXPECT_EQ(Hex(reset.Written()), Hex({0xC0017900, 0x40000258, 0x006D007F}));
    ASSERT_EQ(Gnm::sceGnmSetVgtControl(set.data(), 3, 0x7F, 1, 1), 0);
    EXPECT_EQ(Hex(set.Written()), Hex({0xC0017900, 0x40000258, 0x75007F}));
    // Compared with the call before, only the third argument changes, from 1 to 0: bit 20 goes out
    // and bit 19 comes on, so 0x75007F becomes 0x6D007F.
    ASSERT_EQ(Gnm::sceGnmSetVgtControl(set.data(), 3, 0x7F, 1, 0), 0);
    EXPECT_EQ(Hex(set.Written()), Hex({0xC0017900, 0x40000258, 0x6D007F}));
}

// The tables, packet by packet as the Part lists them.
Words Sh(u32 reg, u32 value) {
    // One register write of three dwords. The count field is fixed at 1, for the register and a
    // single value, so a run of several registers cannot be built with this helper.
    return {0xC0017600, reg, value};
}
Words Ctx(u32 reg, u32 value) {
    return {0xC0016900, reg, value};
}
Words Join(std::initializer_list<Words> parts) {
    // Empty parts add nothing, which lets Base pass Words{} for a packet that a variant does not
    // have.
    Words out;
    for (const Words& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const Words kClearState = {0xC0001200, 0};
const Words kNumInstances = {0xC0002F00, 1};
const Words kContextControl = {0xC0012800, 0x80000000, 0x80000000};
// Fifteen packets, 45 dwords, that both Base and the ctx400 tables below contain in this order. A
// change here alters the expectation for both families.
const Words kCtx4To18 = Join({Ctx(0x2F9, 0x2D), Ctx(0x282, 0x8), Ctx(0x280, 0x80008),
                              Ctx(0x281, 0xFFFF0000), Ctx(0x204, 0), Ctx(0x206, 0x43F),
                              Ctx(0x83, 0xFFFF), Ctx(0x317, 0x10), Ctx(0x2FA, 0x3F800000),
                              Ctx(0x2FC, 0x3F800000), Ctx(0x2FB, 0x3F800000),
                              Ctx(0x2FD, 0x3F800000), Ctx(0x202, 0xCC0010),
                              Ctx(0x30E, 0xFFFFFFFF), Ctx(0x30F, 0xFFFFFFFF)});
// One header for three registers in a row from 0x295: the count 3 stands for four body dwords, the
// register and its values.
const Words kThreeValues = {0xC0036900, 0x295, 0x100, 0x100, 4};
const Words kNeoTwoValues = {0xC0026900, 0xEB, 0xFF00FF00, 0xFF00};
// The same three words that sceGnmResetVgtControl must write on this model.
const Words kNeoVgt = {0xC0017900, 0x40000258, 0x6D007F};

// Builds the expected form of all six InitSequence tables from what sets them apart. `vgt_stages`
// is the value for register 0x293; the three switches add, replace or leave out packets in place,
// because the comparison covers order as well as content.
Words Base(u32 vgt_stages, bool sdk200, bool neo, bool sdk350) {
    const Words limits =
        sdk200 ? Join({Sh(0x7, 0x1701FF), Sh(0x46, 0x1701FD), Sh(0x87, 0x1701FF),
                       Sh(0xC7, 0x1701FD), Sh(0x107, 0x17), Sh(0x147, 0x1701FD), Sh(0x47, 0x1C)})
               : Join({Sh(0x7, 0x1FF), Sh(0x46, 0x1FF), Sh(0x87, 0x1FF), Sh(0xC7, 0x1FF),
                       Sh(0x107, 0), Sh(0x147, 0x1FF)});
    // The last packet is a choice: with `neo` it is kNeoVgt whatever `sdk350` says, otherwise
    // register 0x2AA is written if `sdk350` is set. That is why the 350 table gains 6 dwords over
    // the 200 table, but its Neo form just 3 over the 200 Neo form.
    return Join({kClearState, Sh(0x216, 0xFFFFFFFF), Sh(0x217, 0xFFFFFFFF),
                 neo ? Join({Sh(0x219, 0xFFFFFFFF), Sh(0x21A, 0xFFFFFFFF)}) : Words{},
                 Sh(0x215, 0), kCtx4To18, kNumInstances, limits, Ctx(0x1B1, 2), Ctx(0x101, 0),
                 Ctx(0x100, 0xFFFFFFFF), Ctx(0x103, 0), Ctx(0x284, 0), Ctx(0x290, 0),
                 Ctx(0x2AE, 0), sdk350 ? Ctx(0x102, 0) : Words{}, Ctx(0x292, 0),
                 Ctx(0x293, vgt_stages), Ctx(0x2F8, 0), Ctx(0x2DE, 0x1E9),
                 neo ? kNeoTwoValues : Words{}, kThreeValues, {0xC0017900, 0x200, 0xE0000000},
                 neo ? kNeoVgt : (sdk350 ? Ctx(0x2AA, 0xFF) : Words{})});
}

Words Span(std::span<const u32> table) {
    return Words(table.begin(), table.end());
}

TEST(GnmStateTables, HoldTheirPacketsAndLengths) {
    EXPECT_EQ(Hex(Span(Gnm::InitSequence)), Hex(Base(0x6000000, false, false, false)));
    EXPECT_EQ(Hex(Span(Gnm::InitSequence175)), Hex(Base(0x6020000, false, false, false)));
    EXPECT_EQ(Hex(Span(Gnm::InitSequence200)), Hex(Base(0x6020000, true, false, false)));
    EXPECT_EQ(Hex(Span(Gnm::InitSequence200Neo)), Hex(Base(0x6020000, true, true, false)));
    EXPECT_EQ(Hex(Span(Gnm::InitSequence350)), Hex(Base(0x6020000, true, false, true)));
    EXPECT_EQ(Hex(Span(Gnm::InitSequence350Neo)), Hex(Base(0x6020000, true, true, true)));
    // The lengths follow from the packets. The first two tables have 117 dwords; `sdk200` adds one
    // packet for 120; `neo` adds 6 + 4 + 3 for 133; `sdk350` leads to 126 and 136.
    EXPECT_EQ(std::size(Gnm::InitSequence), 117u);
    EXPECT_EQ(std::size(Gnm::InitSequence175), 117u);
    EXPECT_EQ(std::size(Gnm::InitSequence200), 120u);
    EXPECT_EQ(std::size(Gnm::InitSequence200Neo), 133u);
    EXPECT_EQ(std::size(Gnm::InitSequence350), 126u);
    EXPECT_EQ(std::size(Gnm::InitSequence350Neo), 136u);

    // Thirteen dwords that both short context tables begin with. The closing filler header
    // 0xC0111000 spans 19 dwords, and 13 + 19 = 32, the size the builder takes. The Neo table has
    // 4 dwords more, so its filler shrinks to 15.
    const Words ctx = Join({kContextControl, kClearState, kNumInstances, Ctx(0x102, 0),
                            Ctx(0x202, 0xCC0010)});
    EXPECT_EQ(Hex(Span(Gnm::CtxInitSequence)), Hex(Join({ctx, {0xC0111000, 0}})));
    EXPECT_EQ(Hex(Span(Gnm::CtxInitSequenceNeo)),
              Hex(Join({ctx, kNeoTwoValues, {0xC00D1000, 0}})));
    // These packets take 93 dwords. With register 0x2AA they come to 96, and the filler 0xC09E1000
    // spans the other 160 up to 256. In the Neo table they come to 100 and the filler spans 156.
    const Words ctx400 = Join(
        {kContextControl, kClearState, kCtx4To18, kNumInstances, Ctx(0x1B1, 2), Ctx(0x101, 0),
         Ctx(0x100, 0xFFFFFFFF), Ctx(0x103, 0), Ctx(0x284, 0), Ctx(0x290, 0), Ctx(0x2AE, 0),
         Ctx(0x102, 0), Ctx(0x292, 0), Ctx(0x293, 0x6020000), Ctx(0x2F8, 0), Ctx(0x2DE, 0x1E9),
         kThreeValues});
    EXPECT_EQ(Hex(Span(Gnm::CtxInitSequence400)),
              Hex(Join({ctx400, Ctx(0x2AA, 0xFF), {0xC09E1000, 0}})));
    EXPECT_EQ(Hex(Span(Gnm::CtxInitSequence400Neo)),
              Hex(Join({ctx400, kNeoTwoValues, kNeoVgt, {0xC09A1000, 0}})));
    EXPECT_EQ(std::size(Gnm::CtxInitSequence), 15u);
    EXPECT_EQ(std::size(Gnm::CtxInitSequenceNeo), 19u);
    EXPECT_EQ(std::size(Gnm::CtxInitSequence400), 98u);
    EXPECT_EQ(std::size(Gnm::CtxInitSequence400Neo), 102u);
}

// Compares addresses, not contents, so the right table itself must be returned. The version steps
// are 0x2000000 and 0x4000000, each tried with the value just below it; the first row shows that
// the model does not matter under 0x2000000.
TEST(GnmStateTables, TheInitialSequenceFollowsTheSdkAndModel) {
    EXPECT_EQ(Gnm::InitialSequence(0x1FFFFFF, true).data(), Gnm::InitSequence);
    EXPECT_EQ(Gnm::InitialSequence(0x2000000, false).data(), Gnm::InitSequence200);
    EXPECT_EQ(Gnm::InitialSequence(0x3FFFFFF, true).data(), Gnm::InitSequence200Neo);
    EXPECT_EQ(Gnm::InitialSequence(0x4000000, false).data(), Gnm::InitSequence350);
    EXPECT_EQ(Gnm::InitialSequence(0x4000000, true).data(), Gnm::InitSequence350Neo);
}

// Twelve dwords that start each draw default state. They already contain the clear-state packet
// 0xC0001200, 0, which is why Tail removes it from the table that follows.
const Words kClearStateSequence = {0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0,
                                   0xC0055800, 0x2EC47FC0, 0xFFFFFFFF, 0,          0,
                                   0,          10};

// 256 dwords: the words, then the filler header and its first body dword.
Words DefaultState(const Words& words, u32 filler_header) {
    Words out = words;
    out.push_back(filler_header);
    out.push_back(0);
    // The filler header must span exactly what is left to 256. For "Draw", 12 + 115 words come
    // first, and 0xC07F1000 covers 1 + 128 dwords: 127 + 129 = 256. The body past its first dword
    // must stay untouched.
    out.resize(256, Untouched);
    return out;
}

using StateBuilder = s32(__attribute__((sysv_abi)) *)(u32*, u32);

// These builders report the number of dwords written, 256, and return 0 when they refuse, unlike
// the draw builders with their 0 and -1. The size of 300 shows that a longer buffer is accepted
// but not written past dword 256.
void ExpectDefaultState(const char* name, StateBuilder build, const Words& expected) {
    Buffer buffer{300};
    EXPECT_EQ(build(buffer.data(), 300), 256) << name;
    Words written = buffer.Written();
    EXPECT_EQ(Hex(Words(written.begin(), written.begin() + 256)), Hex(expected)) << name;
    for (std::size_t i = 256; i < written.size(); ++i) {
        ASSERT_EQ(written[i], Untouched) << name << " dword " << i;
    }
    Buffer refused{255};
    EXPECT_EQ(build(refused.data(), 255), 0) << name;
    EXPECT_TRUE(refused.Pristine()) << name;
}

Words Tail(const Words& table) {
    // Skips the two dwords of kClearState at the head of a Base table; the table must therefore
    // start with them.
    return Words(table.begin() + 2, table.end());
}

TEST(GnmDefaultState, FillsExactly256DwordsFromSizes256On) {
    const Words base = Base(0x6000000, false, false, false);
    const Words v175 = Base(0x6020000, false, false, false);
    const Words v200 = Base(0x6020000, true, false, false);
    const Words v350 = Base(0x6020000, true, false, true);
    ExpectDefaultState("Draw", &Gnm::sceGnmDrawInitDefaultHardwareState,
                       DefaultState(Join({kClearStateSequence, Tail(base)}), 0xC07F1000));
    ExpectDefaultState("Draw175", &Gnm::sceGnmDrawInitDefaultHardwareState175,
                       DefaultState(Join({kClearStateSequence, Tail(v175)}), 0xC07F1000));
    // This table is 3 dwords longer than the 175 one, so the filler count drops from 0x7F to 0x7C.
    // Any packet added to a table must shorten the filler in the same way.
    ExpectDefaultState("Draw200", &Gnm::sceGnmDrawInitDefaultHardwareState200,
                       DefaultState(Join({kClearStateSequence, Tail(v200)}), 0xC07C1000));
    ExpectDefaultState("Draw350", &Gnm::sceGnmDrawInitDefaultHardwareState350,
                       DefaultState(Join({kClearStateSequence, Tail(v350)}), 0xC0761000));
    const Words acquire = {0xC0055800, 0x28000000, 0, 0, 0, 0, 10};
    // Nine dwords of register writes and seven of `acquire` make 16, and the filler 0xC0EE1000
    // spans the remaining 240.
    const Words dispatch = Join({{0xC0017602, 0x216, 0xFFFFFFFF, 0xC0017602, 0x217, 0xFFFFFFFF,
                                  0xC0017602, 0x215, 0x170},
                                 acquire});
    ExpectDefaultState("Dispatch", &Gnm::sceGnmDispatchInitDefaultHardwareState,
                       DefaultState(dispatch, 0xC0EE1000));

    NeoModel neo;
    ExpectDefaultState(
        "Draw200 Neo", &Gnm::sceGnmDrawInitDefaultHardwareState200,
        DefaultState(Join({kClearStateSequence, Tail(Base(0x6020000, true, true, false))}),
                     0xC06F1000));
    ExpectDefaultState(
        "Draw350 Neo", &Gnm::sceGnmDrawInitDefaultHardwareState350,
        DefaultState(Join({kClearStateSequence, Tail(Base(0x6020000, true, true, true))}),
                     0xC06C1000));
    // Two more register writes, 6 dwords, bring the words to 22 and the filler count from 0xEE
    // down to 0xE8.
    const Words dispatch_neo =
        Join({{0xC0017602, 0x216, 0xFFFFFFFF, 0xC0017602, 0x217, 0xFFFFFFFF, 0xC0017602, 0x219,
               0xFFFFFFFF, 0xC0017602, 0x21A, 0xFFFFFFFF, 0xC0017602, 0x215, 0x170},
              acquire});
    ExpectDefaultState("Dispatch Neo", &Gnm::sceGnmDispatchInitDefaultHardwareState,
                       DefaultState(dispatch_neo, 0xC0E81000));
}

// Unlike the hardware-state builders these take one size alone, 32 or 256 dwords, and return 0 for
// a larger one too.
TEST(GnmDefaultState, ContextStateTakesExactlyItsSize) {
    // One dword more than the accepted size, so that the call with 33 has storage behind it. The
    // call with 255 claims more than there is and relies on being refused.
    Buffer ctx{33};
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState(ctx.data(), 33), 0);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState(ctx.data(), 31), 0);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState400(ctx.data(), 255), 0);
    EXPECT_TRUE(ctx.Pristine());
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState(ctx.data(), 32), 32);
    Words expected = Span(Gnm::CtxInitSequence);
    expected.resize(32, Untouched);
    EXPECT_EQ(Hex(Words(ctx.words.begin(), ctx.words.begin() + 32)), Hex(expected));
    Buffer ctx400{256};
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextState400(ctx400.data(), 256), 256);
    expected = Span(Gnm::CtxInitSequence400);
    expected.resize(256, Untouched);
    EXPECT_EQ(Hex(ctx400.Written()), Hex(expected));
}

TEST(GnmDefaultState, TheCompatCommandForwardsBySdkVersion) {
    Buffer small{32};
    Buffer large{256};
    // The version is a global that the command reads at each call. Below 0x4000000 it takes 32
    // dwords and refuses 256; from 0x4000000 on it takes 256.
    Gnm::sdk_version = 0x3FFFFFF;
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalCommand(small.data(), 32), 32);
    EXPECT_EQ(small.words[14], 0u); // the NOP of the 15-dword table
    EXPECT_EQ(small.words[13], 0xC0111000u);
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalCommand(large.data(), 256), 0);
    Gnm::sdk_version = 0x4000000;
    EXPECT_EQ(Gnm::sceGnmDrawInitToDefaultContextStateInternalCommand(large.data(), 256), 256);
    EXPECT_EQ(large.words[96], 0xC09E1000u);
    // Puts the global back to 0, so that tests running later in this process do not inherit the
    // version.
    Gnm::sdk_version = 0;
}

} // namespace
