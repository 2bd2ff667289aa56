/*
 * Checks the command processor's diagnostics: the ring that remembers packet headers and dumps
 * them, the step from one packet to the next, and the trace of draws. A ring is reset with a
 * buffer, is given a pointer to each header, and on a dump logs the dwords around a position, then
 * the headers, then the path of a binary copy. The tests rebuild the expected lines from the same
 * words and compare whole messages, so a change to the log's layout has to be made here too. The
 * range of traced draws comes from the environment once per process, which is why each range gets
 * a child.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/common/test_host.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::Liverpool;
using AmdGpu::Pm4Ring;
using AmdGpuTest::Messages;

// The top two bits of 0xA0000000 are binary 10, so each of these words reads as a type 2 header. A
// test can record any of them and expect "type2", and the low bits tell the words apart.
std::vector<u32> Numbered(u32 count) {
    std::vector<u32> words(count);
    for (u32 i = 0; i < count; ++i) {
        words[i] = 0xA0000000u + i;
    }
    return words;
}

// Formats the dwords [first, end) as one raw line of the dump; the dump breaks its rows every 8
// dwords, and the caller picks the bounds to match.
std::string RawLine(const std::vector<u32>& words, u32 first, u32 end) {
    std::string line = fmt::format("  [{:6}]", first);
    for (u32 i = first; i < end; ++i) {
        line += fmt::format(" {:08x}", words[i]);
    }
    return line;
}

TEST(Pm4Ring, DumpNearTheStartShowsEveryHeaderTypeAndWritesTheBuffer) {
    AmdGpuTest::DataDir dir{"pm4_ring_dump"};
    std::vector<u32> words = Numbered(100);
    words[0] = 0x00012345; // type 0
    words[1] = 0x40000007; // type 1
    words[2] = 0x80000000; // type 2
    words[3] = 0xC0021000; // type 3 NOP, 3 body dwords
    Pm4Ring ring;
    ring.Reset(words);
    for (u32 i = 0; i < 4; ++i) {
        ring.Record(&words[i]);
    }

    TestHost::CapturedLog log;
    // The window runs from 24 dwords before the position to 16 after it, cut to the buffer. At
    // offset 10 it would begin at -14, so it begins at 0 and ends before 10 + 16 + 1 = 27, which
    // leaves a last row of three dwords.
    ring.Dump("test message", &words[10]);
    const std::string path = fmt::format("{}/pm4-failing-buffer-{:x}.bin",
                                         dir.path.generic_string(),
                                         reinterpret_cast<uintptr_t>(words.data()));
    const std::vector<std::string> want{
        fmt::format("PM4 TRACE: test message at dword offset 10 of 100 (buffer {:#x}); raw "
                    "dwords around it:",
                    reinterpret_cast<uintptr_t>(words.data())),
        RawLine(words, 0, 8),
        RawLine(words, 8, 16),
        RawLine(words, 16, 24),
        RawLine(words, 24, 27), // 16 past the dword
        "PM4 TRACE: last 4 packet headers, oldest first:",
        "  [     0] hdr 00012345 type0",
        "  [     1] hdr 40000007 type1",
        "  [     2] hdr 80000000 type2",
        "  [     3] hdr c0021000 type3 opcode 0x10 body-dwords 3",
        "PM4 TRACE: wrote 100 dwords to " + path,
    };
    EXPECT_EQ(Messages(log.Take()), want);
    EXPECT_TRUE(log.Take()[0].starts_with("gpu[Lib.GnmDriver/critical]"));
    EXPECT_EQ(AmdGpuTest::ReadDwords(path), words);
}

TEST(Pm4Ring, DumpNearTheEndKeepsTheLastFortyHeaders) {
    AmdGpuTest::DataDir dir{"pm4_ring_dump_end"};
    std::vector<u32> words = Numbered(100);
    Pm4Ring ring;
    ring.Reset(words);
    // More headers than the ring keeps slots for: the oldest are dropped.
    for (u32 i = 0; i < 100; ++i) {
        ring.Record(&words[i]);
    }
    TestHost::CapturedLog log;
    ring.Dump("late", &words[95]);
    const auto lines = Messages(log.Take());
    // The 47 lines are the title, four raw rows, the heading of the headers, 40 headers and the
    // note of the written file. The indices used below depend on this layout, so a wrong size has
    // to stop the test here.
    ASSERT_EQ(lines.size(), 1u + 4u + 1u + 40u + 1u);
    // The window begins at 95 - 24 = 71 and its rows begin at 71, 79, 87 and 95. The last one ends
    // at 100, where the buffer does.
    EXPECT_EQ(lines[1], RawLine(words, 71, 79)); // 24 before
    EXPECT_EQ(lines[4], RawLine(words, 95, 100)); // to the buffer's end
    EXPECT_EQ(lines[5], "PM4 TRACE: last 40 packet headers, oldest first:");
    // Of the 100 recorded headers the last 40 remain, so the oldest one shown is 100 - 40 = 60.
    EXPECT_EQ(lines[6], fmt::format("  [    60] hdr {:08x} type2", words[60]));
    EXPECT_EQ(lines[45], fmt::format("  [    99] hdr {:08x} type2", words[99]));
}

TEST(Pm4Ring, UnwritableFolderSkipsTheFileWithoutAWord) {
    Common::Host::data_dir_callback = [] { return "no/such/folder"; };
    std::vector<u32> words = Numbered(4);
    Pm4Ring ring;
    ring.Reset(words);
    ring.Record(&words[0]);
    TestHost::CapturedLog log;
    ring.Dump("x", &words[0]);
    // The callback is global, so it is cleared before the assertions: a failed ASSERT leaves the
    // test at once and would otherwise hand the bad folder to later tests.
    Common::Host::data_dir_callback = nullptr;
    const auto lines = Messages(log.Take());
    ASSERT_FALSE(lines.empty());
    // The last line is a header and not the "wrote" line, which shows that the failed file left no
    // message of its own.
    EXPECT_EQ(lines.back(), fmt::format("  [     0] hdr {:08x} type2", words[0]));
}

// Stepping by exactly the remaining size is a normal end: 3 of 3 gives an empty rest and no log.
// Stepping by 5 of 3 also gives an empty rest, so a caller's loop ends the same way, but logs an
// error.
TEST(NextPacket, StepsOrEndsTheBufferWithAnError) {
    const u32 words[3] = {1, 2, 3};
    TestHost::CapturedLog log;
    const auto rest = Liverpool::NextPacket(words, 2);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], 3u);
    EXPECT_TRUE(Liverpool::NextPacket(words, 3).empty());
    EXPECT_TRUE(log.Take().empty());

    EXPECT_TRUE(Liverpool::NextPacket(words, 5).empty());
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("gpu[Lib.GnmDriver/error]"));
    EXPECT_EQ(AmdGpuTest::Message(lines[0]),
              ": packet length exceeds remaining submission size. Packet dword count=5, "
              "remaining submission dwords=3");
}

// The registers hold the shader's address divided by 256, so the code has to start on a 256-byte
// boundary or the low bits would be lost.
alignas(256) u8 g_vs_code[128];

size_t CopyGuest(void* dest, const void* source, size_t size) {
    std::memcpy(dest, source, size);
    return size;
}

// A register file with a vertex shader, colour targets 0, 1 (masked off) and
// 3 (linear general), a screen scissor and a depth target.
void SetTraceRegisters(AmdGpu::Regs& regs) {
    for (u32 i = 0; i < sizeof(g_vs_code); ++i) {
        g_vs_code[i] = static_cast<u8>(i * 3 + 1);
    }
    const u64 vs = reinterpret_cast<uintptr_t>(g_vs_code);
    // The address is split after dropping its low 8 bits: bits 8 to 39 go to the first register
    // and the bits from 40 up to the second.
    regs[0x2C48] = static_cast<u32>(vs >> 8);
    regs[0x2C49] = static_cast<u32>(vs >> 40);
    regs[0xC242] = 4;                 // VGT_PRIMITIVE_TYPE
    regs[0xA00C] = 0x0010FFF8;        // scissor TL (-8, 16)
    regs[0xA00D] = (1080u << 16) | 1920;
    // Each target has four mask bits. Target 0 gets 0xF, target 3 gets 0x3 in bits 12 to 15, and
    // target 1 gets none, so the trace must leave it out although its other registers are set.
    regs[0xA08E] = 0xF | (0x3 << 12); // CB_TARGET_MASK
    const auto color = [&](u32 i, u32 base, u32 pitch, u32 slice, u32 view, u32 info) {
        // The registers of neighbouring targets lie 15 apart, so target 3 begins at 0xA318 + 45.
        regs[0xA318 + 15 * i] = base;
        regs[0xA319 + 15 * i] = pitch;
        regs[0xA31A + 15 * i] = slice;
        regs[0xA31B + 15 * i] = view;
        regs[0xA31C + 15 * i] = info;
    };
    // The trace derives 1920x1080 from these fields: (239 + 1) * 8 = 1920 wide, and (32399 + 1) *
    // 64 / 1920 = 1080 high. The base 0x1000 counts 256-byte units and gives 0x100000.
    color(0, 0x1000, 239, 32399, 0x55, (10 << 2) | (6 << 8));
    color(1, 0x2000, 239, 32399, 0, 10 << 2);
    // The zero pitch and slice give the smallest size, 8x8. The low byte of the view, 0x7F, is
    // added to the base here and gives 0x30007f, while the view 0x55 of target 0 leaves its
    // address alone.
    color(3, 0x3000, 0, 0, 0x17F, (4 << 2) | (1 << 7));
    regs[0xA010] = 3;                        // DB_Z_INFO: Z32 float
    regs[0xA012] = 0x4000;                   // DB_Z_READ_BASE
    // (239 + 1) * 8 = 1920 and (134 + 1) * 8 = 1080, the size that the depth part of the trace
    // shows.
    regs[0xA016] = 239 | (134 << 11);        // DB_DEPTH_SIZE
    regs[0xA200] = 2 | 4;                    // DB_DEPTH_CONTROL test, write
}

// Builds the two lines that one draw must log. With no registers set both shaders are null, so
// their hash stays at its starting value.
std::vector<std::string> WantTrace(u64 s, bool set) {
    if (!set) {
        return {fmt::format("DRAW #{} DrawIndexAuto count=3 prim=0 vs=0x0(h14650fb0739d0383) "
                            "ps=0x0(h14650fb0739d0383) rt0=0x0 fmt=0 scissor=(0,0)-(0,0)",
                            s),
                fmt::format("DRAW #{} targets none depth=0x0:8x8:z0:-", s)};
    }
    u64 hash = 0x14650fb0739d0383ULL;
    // Each byte is XORed in before the multiplication; the other order would give another hash.
    for (const u8 byte : g_vs_code) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    return {fmt::format("DRAW #{} DrawIndexAuto count=3 prim=4 vs={:#x}(h{:016x}) "
                        "ps=0x0(h14650fb0739d0383) rt0=0x100000 fmt=10 "
                        "scissor=(-8,16)-(1920,1080)",
                        s, reinterpret_cast<uintptr_t>(g_vs_code), hash),
            fmt::format("DRAW #{} targets rt0=0x100000:1920x1080:10/9:f rt3=0x30007f:8x8:4/4:3 "
                        "depth=0x400000:1920x1080:z3:test+write",
                        s)};
}

// OGPU_TRACE_DRAWS is read once per process: each value runs in a child.
TEST(TraceDrawDeathTest, TracesTheDrawsOfTheRange) {
    struct Case {
        const char* value;
        u64 first;
        u64 count;
        bool set_registers;
    };
    // The last runs past the largest serial: the draws before it stay out.
    const Case cases[] = {{"0,1", 0, 1, true},
                          {"5", 0, 0, true},
                          {"100,5", 100, 5, false},
                          {"103,18446744073709551615", 103, ~u64{0}, false}};
    for (const Case& c : cases) {
        // The variable is set inside the statement, so it exists in the child alone and is in
        // place before the first draw reads it.
        EXPECT_EXIT(
            {
                _putenv((std::string("OGPU_TRACE_DRAWS=") + c.value).c_str());
                Common::Host::guest_read_callback = &CopyGuest;
                auto regs = std::make_unique<AmdGpu::Regs>();
                if (c.set_registers) {
                    SetTraceRegisters(*regs);
                }
                TestHost::CapturedLog log;
                for (int i = 0; i < 106; ++i) {
                    Liverpool::TraceDraw(*regs, "DrawIndexAuto", 3);
                }
                std::vector<std::string> want;
                for (u64 s = c.first; s < 106 && s - c.first < c.count; ++s) {
                    // The loop tests s - first < count and not s < first + count, because 103 plus
                    // the largest count would wrap round to a small number. With the subtraction,
                    // draws 103, 104 and 105 are expected. The value "5" has count 0 and expects
                    // no line.
                    for (auto& line : WantTrace(s, c.set_registers)) {
                        want.push_back(std::move(line));
                    }
                }
                const auto got = Messages(log.Take());
                for (const auto& line : got) {
                    // The child reports through its exit code alone, so both lists go to stderr,
                    // where the parent shows them on a failure. They are flushed by hand because
                    // _Exit does not flush streams.
                    std::fprintf(stderr, "got:  %s\n", line.c_str());
                }
                for (const auto& line : want) {
                    std::fprintf(stderr, "want: %s\n", line.c_str());
                }
                std::fflush(nullptr);
                std::_Exit(got == want ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "OGPU_TRACE_DRAWS=" << c.value;
    }
}

} // namespace
