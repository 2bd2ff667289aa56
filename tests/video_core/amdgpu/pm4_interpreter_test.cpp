/*
 * Feeds hand-built PM4 packets to the command processor and checks what comes out: registers,
 * guest memory, rasterizer calls, interrupts and log lines. A test builds a buffer with the
 * helpers below, submits it to the graphics or compute queue, and waits until no submission is
 * pending before it reads results, since the packets run on the processor's own thread. Packet
 * addresses are host pointers into a Memory object or a static, so buffer and target must outlive
 * the submission. Tests of waits check the state in between, and fatal packets run in child
 * processes.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "tests/common/test_host.h"
#include "tests/gpu/fake_rasterizer.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_packets.h"

namespace {

using AmdGpu::Liverpool;
using AmdGpuTest::Nop;
using AmdGpuTest::Type3;
using AmdGpuTest::WaitFor;
using Platform::InterruptId;
using Words = std::vector<u32>;

// Packets carry a 64-bit address as two dwords, this one for the low half and Hi for the high
// half.
u32 Lo(const void* p) {
    return static_cast<u32>(reinterpret_cast<uintptr_t>(p));
}
u32 Hi(const void* p) {
    return static_cast<u32>(reinterpret_cast<uintptr_t>(p) >> 32);
}

// Records the interrupts the interpreters raise while it lives.
class IrqRecorder {
public:
    // The handlers capture this, and this is also the key under which they are registered, so the
    // object must stay where it is until its destructor has removed them.
    IrqRecorder() {
        for (const InterruptId id : kIds) {
            Irq().Register(id, [this](InterruptId irq) { Add(static_cast<u32>(irq)); }, this);
        }
    }
    // Removes the handlers under the same key; one left behind would write to a dead object on the
    // next interrupt.
    ~IrqRecorder() {
        for (const InterruptId id : kIds) {
            Irq().Unregister(id, this);
        }
    }
    // Hands over the interrupts seen so far and leaves the list empty, so a second call returns
    // just the later ones. The lock is needed because an interrupt can arrive from the command
    // processor's thread.
    Words Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(seen, {});
    }

private:
    static Platform::IrqController& Irq() {
        return *Common::Singleton<Platform::IrqController>::Instance();
    }
    void Add(u32 irq) {
        std::scoped_lock lock{mutex};
        seen.push_back(irq);
    }
    // Interrupts with other ids are not recorded, so a case's expected list speaks for these nine
    // alone.
    static constexpr InterruptId kIds[] = {
        InterruptId::Compute0RelMem, InterruptId::Compute1RelMem, InterruptId::Compute2RelMem,
        InterruptId::Compute3RelMem, InterruptId::Compute4RelMem, InterruptId::Compute5RelMem,
        InterruptId::Compute6RelMem, InterruptId::GfxFlip,        InterruptId::GfxEop};
    std::mutex mutex;
    Words seen;
};

// Guest memory of a case: 64 dwords, 16-byte aligned.
struct alignas(16) Memory {
    std::array<u32, 64> words{};
    u32* At(u32 index) {
        return &words[index];
    }
};

// Near 2^64 so that tsc x f_gpu overflows 64 bits many times over.
constexpr u64 kTsc = 0xFFFF'FFFF'1234'5678ull;
constexpr u64 kTscFrequency = 1'000'000'007ull;
// The product needs more than 64 bits, so it is formed in 128. The quotient fits again, because
// 800,000,000 / 1,000,000,007 is below 1.
u64 ExpectedGpuClock() {
    const unsigned __int128 product = static_cast<unsigned __int128>(kTsc) * 800'000'000ull;
    return static_cast<u64>(product / kTscFrequency);
}

// One row of the packet table: what to set up, the buffer to run, and what must hold afterwards.
// The calls, interrupts and extents are compared whole, so leaving them at their defaults means
// that none may occur, while registers and memory are checked just where a row lists them.
struct Case {
    const char* name;
    // Takes the memory because packets embed its address, which exists only once the case runs.
    std::function<Words(Memory&)> build;
    std::vector<std::pair<u32, u32>> memory_before{};
    std::vector<std::pair<u32, u32>> regs{};     // register, value after
    std::vector<std::pair<u32, u32>> memory{};   // dword index, value after
    std::vector<std::string> calls{};
    Words irqs{};
    std::array<u32, 9> extents{};
    // When false, no rasterizer is attached, which shows that a packet has its effect without one.
    bool rasterizer = true;
    // What the fake rasterizer is given to supply when a packet reads GDS.
    u32 gds_value = 0;
};

// A SET_*_REG packet of `values` from register offset `offset`.
Words SetReg(u32 opcode, u32 offset, Words values) {
    // Type3 takes the number of body dwords, here the offset and the values, and the header stores
    // that number less one. One value therefore makes a packet of three dwords with an encoded
    // count of 1.
    Words words{Type3(opcode, static_cast<u32>(values.size()) + 1), offset};
    words.insert(words.end(), values.begin(), values.end());
    return words;
}
Words Concat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
// An end-of-pipe event aimed at dword 0. The fourth word shares its bits between the upper
// address, the interrupt select from bit 24 and the data select from bit 29, so the address is cut
// to 16 bits. The two data words differ, which shows whether 32 or 64 bits were stored.
Words Eop(Memory& m, u32 int_sel, u32 data_sel) {
    return {Type3(0x47, 5), 0x28, Lo(m.At(0)), (Hi(m.At(0)) & 0xffff) | (int_sel << 24) |
                                                   (data_sel << 29),
            0xAABBCCDD, 0x11223344};
}
// The selects decide how the addresses are read: memory, GDS offset or immediate value. Both
// addresses are passed at full width so that a test can see which half the interpreter ignores.
Words Dma(u32 src_sel, u32 dst_sel, u64 src, u64 dst, u32 bytes) {
    return {Type3(0x50, 6), (dst_sel << 20) | (src_sel << 29), static_cast<u32>(src),
            static_cast<u32>(src >> 32), static_cast<u32>(dst), static_cast<u32>(dst >> 32),
            bytes};
}

// The word that must turn up unchanged in render_target_extents when a colour set-up is followed
// by its hint.
const u32 kHintW = 0x00780438;

// Builds the table for PacketTable. Each case runs on a fresh processor, so an expected 0 means
// that the packet left the register alone.
std::vector<Case> GraphicsCases() {
    std::vector<Case> cases;
    // The same word raises the flip interrupt in the next case, where the NOP has two body dwords.
    // With one it must be plain payload.
    cases.push_back({.name = "a NOP with count 0 ignores a hint-looking word",
                     .build = [](Memory&) { return Words{Nop(1), 0x68750776}; }});
    cases.push_back({.name = "the flip hint raises 8 without a rasterizer",
                     .build = [](Memory&) { return Words{Nop(2), 0x68750776, 0}; },
                     .irqs = {8},
                     .rasterizer = false});
    // The condition is not a test for non-zero: 2 skips and 1 runs. The guarded length is 3
    // dwords, exactly the first register write, so 0xC24D depends on the condition while 0xC24C is
    // written either way.
    for (const u32 condition : {2u, 1u}) {
        cases.push_back({.name = condition == 1 ? "COND_EXEC over 1 runs the packets"
                                                : "COND_EXEC over 2 skips the packets",
                         .build =
                             [](Memory& m) {
                                 return Concat({{Type3(0x22, 4), Lo(m.At(0)), Hi(m.At(0)), 3, 0},
                                                SetReg(0x79, 0x24D, {7}),
                                                SetReg(0x79, 0x24C, {9})});
                             },
                         .memory_before = {{0, condition}},
                         .regs = {{0xC24D, condition == 1 ? 7u : 0u}, {0xC24C, 9}}});
    }
    cases.push_back({.name = "draws and registers",
                     .build =
                         [](Memory&) {
                             // Registers are compared after the whole buffer, so the last writer
                             // wins: the index count 0xC24C goes from 36 to 6 to 9. The third draw
                             // starts at index 3, which the rasterizer is told, while the other
                             // two pass 0.
                             return Words{Type3(0x2D, 2), 36,     2,      Type3(0x27, 5), 100,
                                          0x1000,         0x12,   6,      0,              Type3(0x35, 4),
                                          50,             3,      9,      0,              Type3(0x2F, 1),
                                          4,              Type3(0x2A, 1), 1,
                                          Type3(0x11, 3), 1,      0x5000, 0x7};
                         },
                     .regs = {{0xC24C, 9}, {0xA1FC, 0}, {0xA1FA, 0x1000}, {0xA1F9, 0x12},
                              {0xA29E, 50}, {0xC24D, 4}, {0xA29F, 1}},
                     .calls = {"Draw(false, 0)", "Draw(true, 0)", "Draw(true, 3)"}});
    // The loop runs the usual sizes (one and two registers, a draw's layout)
    // apart from the others: each size must still read its own words and
    // find the next packet at its end.
    cases.push_back({.name = "packets of other than their usual sizes",
                     .build =
                         [](Memory&) {
                             // The surplus word 0xDEAD has type bits 0, and a type-0 header is
                             // fatal. An interpreter that stepped by the usual size would take it
                             // for a header and fail at once instead of drifting quietly.
                             return Concat({{Type3(0x2D, 3), 36, 2, 0xDEAD},
                                            SetReg(0x69, 0x200, {1, 2, 3}),
                                            SetReg(0x69, 0x203, {4, 5}),
                                            SetReg(0x69, 0x205, {6}),
                                            SetReg(0x68, 0x100, {7, 8, 9}),
                                            {Type3(0x2A, 2), 1, 0xDEAD},
                                            {Type3(0x2F, 1), 4},
                                            {Type3(0x27, 6), 100, 0x1000, 0x12, 6, 0, 0xDEAD},
                                            SetReg(0x79, 0x300, {10, 11, 12, 13})});
                         },
                     .regs = {{0xA200, 1}, {0xA201, 2}, {0xA202, 3}, {0xA203, 4}, {0xA204, 5},
                              {0xA205, 6}, {0x2100, 7}, {0x2101, 8}, {0x2102, 9},
                              {0xA29F, 1}, {0xC24D, 4}, {0xC24C, 6}, {0xA1FA, 0x1000},
                              {0xC300, 10}, {0xC303, 13}},
                     .calls = {"Draw(false, 0)", "Draw(true, 0)"}});
    cases.push_back({.name = "INDEX_BUFFER_SIZE sets the index count",
                     .build = [](Memory&) { return Words{Type3(0x13, 1), 77}; },
                     .regs = {{0xC24C, 77}}});
    // The loop jumps on the opcode byte before it tests the type: a filler
    // whose byte names one of its packets is still one dword.
    cases.push_back({.name = "fillers with a loop packet's opcode byte between usual sizes",
                     .build =
                         [](Memory&) {
                             // The top bits of 0x80006900 say type 2 while its opcode byte is
                             // 0x69. Read as a register packet it would swallow the real packet
                             // after it, and the expected registers would stay 0.
                             return Concat({{0x80006900u}, SetReg(0x69, 0x200, {1, 2}),
                                            {0x80002D00u, Type3(0x2D, 2), 36, 2, 0x80007900u},
                                            SetReg(0x79, 0x24D, {4})});
                         },
                     .regs = {{0xA200, 1}, {0xA201, 2}, {0xC24C, 36}, {0xC24D, 4}},
                     .calls = {"Draw(false, 0)"}});
    cases.push_back({.name = "indirect draws read the SET_BASE address",
                     .build =
                         [](Memory&) {
                             // SET_BASE gives 0x5000 as the low half and 0x7 as the high half,
                             // hence 0x700005000, and it stays in force for both draws. The single
                             // draw supplies no count or stride, so 1 and 20 are used; the multi
                             // draw brings its own 3 and 24.
                             return Words{Type3(0x11, 3), 1,  0x5000, 0x7, Type3(0x25, 3),
                                          8,              12, 13,     Type3(0x2C, 5), 4,
                                          12,             13, 3,      24};
                         },
                     .calls = {"DrawIndirect(true, 0x700005000, 8, 20, 1, 0x0, 12, 13)",
                               "DrawIndirect(false, 0x700005000, 4, 24, 3, 0x0, 12, 13)"}});
    cases.push_back({.name = "WRITE_DATA copies its data dwords",
                     .build =
                         [](Memory& m) {
                             // The number of data dwords follows from the packet's length: 5 body
                             // dwords less the control word and the two address words leave 2.
                             // Dword 4 must stay 0, which would show a copy that ran on too far.
                             return Words{Type3(0x37, 5), 5u << 8, Lo(m.At(2)), Hi(m.At(2)), 0xA,
                                          0xB};
                         },
                     .memory = {{2, 0xA}, {3, 0xB}, {4, 0}}});
    // Selects 1, 2 and 4 store the low word, both words and the GPU clock, and 0 stores nothing.
    // For select 3 no memory is compared, just the call and the interrupt.
    for (u32 data_sel = 0; data_sel <= 4; ++data_sel) {
        Case c{.name = "EOP data select",
               .build = [data_sel](Memory& m) { return Eop(m, 2, data_sel); },
               .calls = {"ProcessDownloadImages()"},
               .irqs = {64}};
        if (data_sel == 0) {
            c.memory = {{0, 0}, {1, 0}};
        } else if (data_sel == 1) {
            c.memory = {{0, 0xAABBCCDD}, {1, 0}};
        } else if (data_sel == 2) {
            c.memory = {{0, 0xAABBCCDD}, {1, 0x11223344}};
        } else if (data_sel == 4) {
            // The clock is predictable because the fixture fixes both the counter and its
            // frequency.
            c.memory = {{0, static_cast<u32>(ExpectedGpuClock())},
                        {1, static_cast<u32>(ExpectedGpuClock() >> 32)}};
        }
        cases.push_back(std::move(c));
    }
    // Interrupt select 1 asks for the interrupt without data and is accepted with data select 0.
    // The pair with data select 1 is fatal, as FatalPackets checks.
    cases.push_back({.name = "EOP interrupt only",
                     .build = [](Memory& m) { return Eop(m, 1, 0); },
                     .memory = {{0, 0}},
                     .calls = {"ProcessDownloadImages()"},
                     .irqs = {64}});
    cases.push_back({.name = "EOS stores GDS data",
                     .build =
                         [](Memory& m) {
                             // The last word holds a size of 1 in its upper half and the GDS index
                             // 5 in its lower half. Finish has to come before the read, since the
                             // value is produced by work that may still be running.
                             return Words{Type3(0x48, 4), 0, Lo(m.At(4)),
                                          (Hi(m.At(4)) & 0xffff) | (1u << 29), (1u << 16) | 5};
                         },
                     .memory = {{4, 0xC0FFEE}},
                     .calls = {"ProcessDownloadImages()", "Finish()", "ReadDataFromGds(5)"},
                     .gds_value = 0xC0FFEE});
    struct DmaRow {
        u32 src_sel, dst_sel;
        const char* call;
    };
    // The addresses are chosen so that the call shows what was used. A GDS side keeps just its low
    // half, 0x40 or 0x9, and sets its flag, while a memory side keeps all 64 bits. With source
    // select 2 the low source word 0x9 is itself the fill value.
    for (const DmaRow row : {DmaRow{2, 1, "FillBuffer(0x40, 16, 0x9, true)"},
                             DmaRow{0, 1, "CopyBuffer(0x40, 0x300000009, 16, true, false)"},
                             DmaRow{3, 1, "CopyBuffer(0x40, 0x300000009, 16, true, false)"},
                             DmaRow{0, 0, "CopyBuffer(0x500000040, 0x300000009, 16, false, false)"},
                             DmaRow{3, 3, "CopyBuffer(0x500000040, 0x300000009, 16, false, false)"},
                             DmaRow{1, 0, "CopyBuffer(0x500000040, 0x9, 16, false, true)"},
                             DmaRow{2, 3, "FillBuffer(0x500000040, 16, 0x9, false)"}}) {
        cases.push_back({.name = "DMA_DATA pair",
                         .build = [row](Memory&) {
                             return Dma(row.src_sel, row.dst_sel, 0x300000009, 0x500000040, 16);
                         },
                         .calls = {row.call}});
    }
    // This one destination is ignored: the list of expected calls is empty although the selects
    // are those of an ordinary memory copy.
    cases.push_back({.name = "DMA_DATA to 0x3022C does nothing",
                     .build = [](Memory&) { return Dma(0, 0, 0x300000009, 0x3022C, 16); }});
    cases.push_back({.name = "CB hint with count 11 records the extent",
                     .build =
                         [](Memory&) {
                             // Eleven values and the offset make 12 body dwords, an encoded count
                             // of 11. The offset 0x318 + 15 belongs to target 1, so the hint lands
                             // in the second extent.
                             return Concat({SetReg(0x69, 0x318 + 15, Words(11, 0)),
                                            {0xC0001000, kHintW}});
                         },
                     .extents = {0, kHintW}});
    cases.push_back({.name = "CB hint with count 12 records 0",
                     .build =
                         [](Memory&) {
                             // One value more makes the encoded count 12. This size expects no
                             // hint, so the extent stays 0 and the NOP after it is an ordinary
                             // one.
                             return Concat({SetReg(0x69, 0x318, Words(12, 0)),
                                            {0xC0001000, kHintW}});
                         }});
    cases.push_back({.name = "SET_SH_REG 0x210 goes to the compute block, 0x250 to the file",
                     .build =
                         [](Memory&) {
                             // SH offsets start at register 0x2C00. Offset 0x210 would be 0x2E10,
                             // which stays 0 because the compute state of the queue takes the
                             // write; 0x250 becomes 0x2E50 in the file.
                             return Concat({SetReg(0x76, 0x210, {5}), SetReg(0x76, 0x250, {6})});
                         },
                     .regs = {{0x2E10, 0}, {0x2E50, 6}}});
    cases.push_back({.name = "INDIRECT_BUFFER runs the buffer",
                     .build =
                         [](Memory& m) {
                             // The inner packet is copied into guest memory, because its local
                             // vector is gone before the processor reads it.
                             const Words ib = SetReg(0x79, 0x24D, {42});
                             std::memcpy(m.At(8), ib.data(), ib.size() * 4);
                             return Words{Type3(0x3F, 3), Lo(m.At(8)), Hi(m.At(8)),
                                          static_cast<u32>(ib.size())};
                         },
                     .regs = {{0xC24D, 42}}});
    cases.push_back({.name = "the pixel-pipe statistics dump",
                     .build =
                         [](Memory& m) {
                             // Each counter is 64 bits wide, and its top bit is set while its
                             // count stays 0, so the upper dword reads 0x80000000. The checks look
                             // at the first counter at dword 0, the last at dword 28, the gap
                             // after each, and dwords 32 and 33, which lie past the dump.
                             return Words{Type3(0x46, 3), 57 | (1u << 8), Lo(m.At(0)),
                                          Hi(m.At(0))};
                         },
                     .memory = {{0, 0}, {1, 0x80000000}, {2, 0}, {3, 0}, {28, 0},
                                {29, 0x80000000}, {30, 0}, {32, 0}, {33, 0}}});
    cases.push_back({.name = "a WAIT_REG_MEM on a register outside the file is satisfied",
                     .build =
                         [](Memory&) {
                             // Register 0xFFFF lies beyond 0xCFFF, the last one of the file, so
                             // nothing could ever write the awaited 5. If the wait were not taken
                             // as satisfied, the submission would not end.
                             return Concat({{Type3(0x3C, 6), 3, 0xFFFF, 0, 5, 0xff, 0},
                                            SetReg(0x79, 0x24D, {7})});
                         },
                     .regs = {{0xC24D, 7}}});
    return cases;
}

// Opcodes and the body dwords of their layouts; a packet one dword short of
// its layout, or with count 0x3fff (no body), is skipped.
struct LayoutRow {
    u32 opcode;
    u32 dwords;
};
// The graphics opcodes with their smallest valid bodies. WRITE_DATA, 0x37, needs 3 dwords because
// its data may be empty, and an opcode whose length depends on its event is listed with its
// shortest form.
constexpr LayoutRow kGraphicsLayouts[] = {
    {0x11, 3}, {0x13, 1}, {0x15, 4}, {0x16, 2}, {0x22, 3}, {0x24, 3}, {0x25, 3}, {0x26, 2},
    {0x27, 5}, {0x2A, 1}, {0x2C, 5}, {0x2D, 2}, {0x2F, 1}, {0x34, 1}, {0x35, 4}, {0x37, 3},
    {0x38, 5}, {0x39, 2}, {0x3C, 6}, {0x3F, 3}, {0x40, 1}, {0x46, 1}, {0x47, 5}, {0x48, 4},
    {0x50, 6}, {0x59, 1}, {0x68, 1}, {0x69, 1}, {0x76, 1}, {0x79, 1}, {0x9D, 8}};
// The compute queue accepts other opcodes than the graphics queue, so it has its own table. A new
// opcode has to be added to the table of each interpreter that handles it.
constexpr LayoutRow kComputeLayouts[] = {{0x15, 4}, {0x16, 2}, {0x37, 3}, {0x39, 2},
                                         {0x3C, 6}, {0x3F, 3}, {0x49, 6}, {0x50, 6},
                                         {0x59, 1}, {0x76, 1}, {0x78, 1}};
constexpr LayoutRow kConstantLayouts[] = {{0x33, 3}, {0x81, 1}, {0x83, 4}, {0x88, 1}};

// The packet one dword short of `row`'s layout (its body zeros).
Words ShortPacket(LayoutRow row) {
    // The vector's size counts the header, so it leaves one body dword too few: opcode 0x47 with 5
    // gives a header and four zeros. A layout of one dword gives a bare header, whose encoded
    // count is 0x3fff.
    Words words(row.dwords, 0);
    words[0] = Type3(row.opcode, row.dwords - 1);
    return words;
}

std::string Hex(const Words& words) {
    return fmt::format("{::#010x}", words);
}

class Pm4Graphics : public ::testing::Test {
protected:
    // Fixing both clock sources makes the stored GPU clock a constant that ExpectedGpuClock can
    // compute.
    void SetUp() override {
        Common::Host::read_tsc_callback = [] { return kTsc; };
        Common::Host::tsc_frequency_callback = [] {
            return kTscFrequency;
        };
    }
    // The callbacks are global, so they are cleared for the tests that follow.
    void TearDown() override {
        Common::Host::read_tsc_callback = nullptr;
        Common::Host::tsc_frequency_callback = nullptr;
    }
    // Submits and waits until the buffers have been consumed, which lets callers pass temporaries,
    // since these live until the call returns. A failed ASSERT leaves this helper alone; the
    // calling test goes on with its own checks.
    void RunGfx(Liverpool& liverpool, const Words& dcb, const Words& ccb = {}) {
        liverpool.SubmitGfx(dcb, ccb);
        ASSERT_TRUE(WaitFor([&] { return liverpool.PendingSubmits() == 0; }));
    }
    AmdGpuTest::DataDir dir{"pm4_interpreter"};
};

// Runs each case on its own processor, fake rasterizer and memory, so that no case can see what
// another one left behind.
TEST_F(Pm4Graphics, PacketTable) {
    for (const Case& c : GraphicsCases()) {
        auto liverpool = std::make_unique<Liverpool>();
        GpuTest::FakeRasterizer fake;
        fake.gds_value = c.gds_value;
        if (c.rasterizer) {
            liverpool->SetRasterizer(&fake);
        }
        IrqRecorder irqs;
        Memory memory;
        // The memory is filled before the submission, because the processor may read it as soon as
        // the buffer is handed over.
        for (const auto& [index, value] : c.memory_before) {
            memory.words[index] = value;
        }
        const Words dcb = c.build(memory);
        SCOPED_TRACE(fmt::format("{}: {}", c.name, Hex(dcb)));
        RunGfx(*liverpool, dcb);
        for (const auto& [reg, value] : c.regs) {
            EXPECT_EQ(liverpool->regs[reg], value) << fmt::format("register {:#x}", reg);
        }
        for (const auto& [index, value] : c.memory) {
            EXPECT_EQ(memory.words[index], value) << "memory dword " << index;
        }
        // The whole list is compared, so an extra call or a changed order fails as well.
        EXPECT_EQ(fake.TakeEvents(), c.calls);
        EXPECT_EQ(irqs.Take(), c.irqs);
        for (u32 i = 0; i < c.extents.size(); ++i) {
            EXPECT_EQ(liverpool->render_target_extents[i], c.extents[i]) << "extent " << i;
        }
    }
}

TEST_F(Pm4Graphics, HostMarkersLabelDrawsAndDispatchesAndPassGuestLabelsOn) {
    for (const bool host_markers : {false, true}) {
        SCOPED_TRACE(host_markers);
        auto liverpool = std::make_unique<Liverpool>();
        liverpool->host_markers = host_markers;
        GpuTest::FakeRasterizer fake;
        liverpool->SetRasterizer(&fake);
        // Guest labels "abcd" (push, colour 0x55 after the text) and a pop
        // around a draw, then a compute dispatch with the shader enabled.
        const Words dcb{Nop(3),         0x68750001, 0x64636261, 0, Type3(0x2D, 2), 3, 2,
                        Nop(3),         0x6875000E, 0x64636261, 0x55,
                        Nop(2),         0x68750002, 0,
                        Type3(0x15, 4), 1,          1,          1, 1};
        RunGfx(*liverpool, dcb);
        const auto at = [&](size_t index) {
            return reinterpret_cast<uintptr_t>(&dcb[index]);
        };
        std::vector<std::string> expected;
        if (host_markers) {
            expected = {"ScopeMarkerBegin(abcd, true)",
                        fmt::format("ScopeMarkerBegin(gfx:{}:DrawIndexAuto, false)", at(4)),
                        "Draw(false, 0)",
                        "ScopeMarkerEnd(false)",
                        "ScopedMarkerInsertColor(abcd, 0x55, true)",
                        "ScopeMarkerEnd(true)",
                        fmt::format("ScopeMarkerBegin(gfx:{}:DispatchDirect, false)", at(14)),
                        "DispatchDirect()",
                        "ScopeMarkerEnd(false)"};
        } else {
            // With markers off the guest's labels are dropped too, not just those made by the
            // host.
            expected = {"Draw(false, 0)", "DispatchDirect()"};
        }
        EXPECT_EQ(fake.TakeEvents(), expected);
    }
}

TEST_F(Pm4Graphics, ShRegistersOfTheComputeBlockStayOutOfTheFile) {
    auto liverpool = std::make_unique<Liverpool>();
    RunGfx(*liverpool, SetReg(0x76, 0x210, {5, 6}));
    const auto& block = liverpool->mapped_queues[Liverpool::GfxQueueId].compute_state;
    // The compute block begins at SH offset 0x200, so the offset 0x210 is its word 0x10. The file
    // is not written, which the packet table checks for the same offset.
    EXPECT_EQ(block.words[0x10], 5u);
    EXPECT_EQ(block.words[0x11], 6u);
}

TEST_F(Pm4Graphics, RegisterWriteOutsideTheFileIsSkipped) {
    auto liverpool = std::make_unique<Liverpool>();
    TestHost::CapturedLog log;
    // The pattern makes a stray write from the refused packet visible in this array.
    liverpool->render_target_extents.fill(0x5A5A5A5A);
    // 0xA000 + 0x2FFF is the last register; four dwords would run past it.
    RunGfx(*liverpool, Concat({SetReg(0x69, 0x2FFF, {1, 2, 3, 4}), SetReg(0x79, 0xFFF, {7})}));
    for (const u32 extent : liverpool->render_target_extents) {
        EXPECT_EQ(extent, 0x5A5A5A5Au);
    }
    // The second packet writes the same register, 0xC000 + 0xFFF = 0xCFFF, so the last register
    // itself must be accepted and the interpreter must have gone on after the skip.
    EXPECT_EQ(liverpool->regs[0xCFFF], 7u);
    EXPECT_NE(log.Text().find("register write outside the file skipped"), std::string::npos);
}

// An empty SET_UCONFIG_REG once copied SIZE_MAX dwords into the file, a
// one-dword WRITE_DATA copied -8 bytes, and the fences read past the buffer
// (the shortest: EVENT_WRITE_EOS with count 0x3fff as the last dword).
TEST_F(Pm4Graphics, APacketShorterThanItsLayoutIsLoggedAndSkipped) {
    TestHost::CapturedLog log;
    for (const LayoutRow row : kGraphicsLayouts) {
        // The two register writes after the short packet show that exactly that packet was passed
        // over. The bare header at the end has no dword behind it, so a read of its body would
        // leave the buffer.
        const Words dcb = Concat({ShortPacket(row), SetReg(0x79, 0x24D, {7}),
                                  SetReg(0x79, 0x24C, {9}), {Type3(row.opcode, 0)}});
        SCOPED_TRACE(Hex(dcb));
        auto liverpool = std::make_unique<Liverpool>();
        GpuTest::FakeRasterizer fake;
        liverpool->SetRasterizer(&fake);
        IrqRecorder irqs;
        RunGfx(*liverpool, dcb);
        EXPECT_EQ(liverpool->regs[0xC24D], 7u);
        EXPECT_EQ(liverpool->regs[0xC24C], 9u);
        // A skipped packet must have no side effect at all: no rasterizer call and no interrupt.
        EXPECT_EQ(fake.TakeEvents(), std::vector<std::string>{});
        EXPECT_EQ(irqs.Take(), Words{});
        EXPECT_NE(log.Text().find(fmt::format(
                      "packet shorter than its opcode's layout skipped: opcode {:#x}", row.opcode)),
                  std::string::npos);
    }
    // The pixel-pipe statistics dump reads its address after the event word.
    auto liverpool = std::make_unique<Liverpool>();
    // One body dword satisfies the general layout of opcode 0x46, so the length has to be checked
    // a second time for this event, which also needs two address words.
    RunGfx(*liverpool, Concat({{Type3(0x46, 1), 57 | (1u << 8)}, SetReg(0x79, 0x24D, {7})}));
    EXPECT_EQ(liverpool->regs[0xC24D], 7u);
}

TEST_F(Pm4Graphics, AConstantPacketShorterThanItsLayoutIsSkipped) {
    for (const LayoutRow row : kConstantLayouts) {
        auto liverpool = std::make_unique<Liverpool>();
        Memory memory;
        // After the short packet a value goes into constant RAM and is dumped to memory, so the
        // 0x55 in word 1 shows that the constant engine carried on.
        const Words ccb = Concat({ShortPacket(row),
                                  {Type3(0x81, 2), 0, 0x55, Type3(0x83, 4), 0, 1,
                                   Lo(memory.At(1)), Hi(memory.At(1))},
                                  {Type3(row.opcode, 0)}});
        SCOPED_TRACE(Hex(ccb));
        RunGfx(*liverpool, {Nop(1), 0}, ccb);
        EXPECT_EQ(memory.words[1], 0x55u);
    }
}

TEST_F(Pm4Graphics, AConstantPacketPastTheBufferEndIsLogged) {
    auto liverpool = std::make_unique<Liverpool>();
    TestHost::CapturedLog log;
    // The NOP takes two of the four dwords. The next packet claims 1 + 3 = 4 while 2 remain, the
    // numbers in the message.
    RunGfx(*liverpool, {Nop(1), 0}, {Nop(1), 0, Type3(0x81, 3), 0});
    EXPECT_NE(log.Text().find("packet length exceeds remaining submission size. Packet dword "
                              "count=4, remaining submission dwords=2"),
              std::string::npos);
}

TEST(Pm4WaitRegMem, EveryFunctionFromMemoryAndRegister) {
    struct Row {
        u32 function;
        u32 value;
        bool expected;
    };
    // Reference 5, mask 0xff: the value's upper bits are masked off.
    const Row rows[] = {{0, 99, true},     {1, 0x104, true}, {1, 5, false},  {2, 5, true},
                        {2, 6, false},     {3, 0x105, true}, {3, 4, false},  {4, 4, true},
                        {4, 0x305, false}, {5, 5, true},     {5, 4, false},  {6, 6, true},
                        {6, 5, false}};
    auto regs = std::make_unique<AmdGpu::Regs>();
    for (const Row& row : rows) {
        for (const bool memory : {true, false}) {
            alignas(4) u32 word = row.value;
            (*regs)[0x1234] = row.value;
            // Bit 4 of the function word selects memory, and the two address fields then hold a
            // pointer. Without it the first of them is a register index.
            const AmdGpu::PM4CmdWaitRegMem packet{
                Type3(0x3C, 6), row.function | (memory ? 0x10u : 0u),
                memory ? Lo(&word) : 0x1234u, memory ? Hi(&word) : 0u, 5, 0xff, 0};
            EXPECT_EQ(packet.Test(*regs), row.expected)
                << "function " << row.function << " value " << row.value << " memory " << memory;
        }
    }
}

TEST(Pm4WaitRegMemDeathTest, FunctionSevenIsFatal) {
    auto regs = std::make_unique<AmdGpu::Regs>();
    // Function 7 has no comparison. Test is called directly, so the fatal exit comes from the
    // child's own thread.
    const AmdGpu::PM4CmdWaitRegMem packet{Type3(0x3C, 6), 7, 0, 0, 0, 0, 0};
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)packet.Test(*regs);
        },
        ::testing::ExitedWithCode(5), "Unreachable code!");
}

TEST(Pm4GpuClock, MatchesWideArithmeticNearTwoToThe64) {
    // The values near 2^64 overflow a plain 64-bit product, and 0 and 1 cover the low end.
    const u64 tscs[] = {0, 1, kTsc, ~0ull, ~0ull - 1, 1ull << 63};
    // Exact while f_tsc x f_gpu fits 64 bits, as for every real clock pair.
    const u64 frequencies[] = {1'000'000'000ull, kTscFrequency, 3'579'545ull, 10'000'000'000ull};
    for (const u64 tsc : tscs) {
        for (const u64 f_tsc : frequencies) {
            for (const u64 f_gpu : {800'000'000ull, 911'000'000ull}) {
                // The cast keeps the low 64 bits. At 3,579,545 Hz the true quotient of the largest
                // counters exceeds 64 bits, so the function has to wrap in the same way.
                const auto wide =
                    static_cast<u64>(static_cast<unsigned __int128>(tsc) * f_gpu / f_tsc);
                EXPECT_EQ(AmdGpu::GpuClockFromTsc(tsc, f_tsc, f_gpu), wide)
                    << tsc << " " << f_tsc << " " << f_gpu;
            }
        }
    }
}

TEST_F(Pm4Graphics, SemaphoreWaitIsReleasedFromAComputeQueueWhileCommandsRun) {
    auto liverpool = std::make_unique<Liverpool>();
    alignas(8) static u64 semaphore = 0;
    // The semaphore is static, so it is set again in case the test is repeated in one process.
    semaphore = 0;
    static u32 ring_read = 0;
    const u32 slot = liverpool->asc_queues.insert().index;
    // The tests give SubmitAsc the slot plus one, so slot 0 is queue 1.
    ASSERT_EQ(slot, 0u);
    liverpool->asc_queues[Common::SlotId{0}].read_addr = &ring_read;
    liverpool->asc_queues[Common::SlotId{0}].ring_size_dw = 0x1000;
    // The upper address shares its dword with the operation in the top bits, so just its low 8
    // bits are kept. The register write after the wait shows when the queue has moved on.
    const Words wait = Concat({{Type3(0x39, 2), Lo(&semaphore), Hi(&semaphore) & 0xff},
                               SetReg(0x79, 0x24D, {3})});
    liverpool->SubmitGfx(wait, {});
    int ran = 0;
    liverpool->SendCommand<true>([&ran] { ++ran; });
    // The blocking form of SendCommand returns after the command has run, so a plain int can be
    // read here. It ran although the graphics queue was still held by the semaphore, as the next
    // two checks confirm.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(liverpool->PendingSubmits(), 1u);
    EXPECT_EQ(liverpool->regs[0xC24D], 0u);
    // The operation 6 in the top bits signals. The signal raises the semaphore and the waiting
    // queue takes it again, so it ends at 0.
    const Words signal{Type3(0x39, 2), Lo(&semaphore), (Hi(&semaphore) & 0xff) | (6u << 29)};
    liverpool->SubmitAsc(1, signal);
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_EQ(liverpool->regs[0xC24D], 3u);
    EXPECT_EQ(semaphore, 0u);
    // The read pointer counts the three dwords of the signal packet.
    EXPECT_EQ(ring_read, 3u);
}

class Pm4GraphicsDeathTest : public Pm4Graphics {};

// A buffer and the message it must produce.
struct MessageRow {
    const char* name;
    std::function<Words(Memory&)> build;
    const char* message;
};

TEST_F(Pm4GraphicsDeathTest, FatalPackets) {
    // In 0x00010005 the low half is the register, 5, and the count field is 1, which means 2
    // dwords. The last row reads four headers, a NOP, a wait, a register write and the unknown
    // opcode, and the dump must list them all.
    const MessageRow rows[] = {
        {"EOP data with interrupt only", [](Memory& m) { return Eop(m, 1, 1); },
         "Assertion Failed!"},
        {"CB set-up without its NOP",
         [](Memory&) { return Concat({SetReg(0x69, 0x318, Words(11, 0)), {Nop(2), 0, 0}}); },
         "Assertion Failed!\nNOP hint is missing in CB setup sequence"},
        {"a type-0 packet", [](Memory&) { return Words{0x00010005, 0, 0}; },
         "Unreachable code!\nUnimplemented PM4 type 0, base reg: 5, size: 2"},
        {"a type-1 header with a loop packet's opcode byte",
         [](Memory&) { return Words{0x40016900, 0, 0}; }, "Unreachable code!\nWrong PM4 type 1"},
        // The history holds the headers read before and after a packet that
        // the task ran (WAIT_REG_MEM, function 0 always passes).
        {"an unknown opcode after a wait",
         [](Memory&) {
             return Concat({{Nop(1), 0, Type3(0x3C, 6), 0, 0, 0, 0, 0, 0},
                            SetReg(0x79, 0x24D, {7}),
                            {Type3(0xEE, 1), 0}});
         },
         "PM4 TRACE: last 4 packet headers, oldest first:"},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The packets run on another thread, so the child waits on a condition that stays false to
        // give the fatal handler time. If none comes, the wait times out and the child does not
        // exit with code 5.
        EXPECT_EXIT(
            {
                TestHost::InstallRuntimeFatal();
                auto liverpool = std::make_unique<Liverpool>();
                Memory memory;
                const Words dcb = row.build(memory);
                liverpool->SubmitGfx(dcb, {});
                WaitFor([] { return false; });
            },
            ::testing::ExitedWithCode(5), row.message);
    }
}

TEST_F(Pm4Graphics, APacketPastTheBufferEndIsLoggedAndEndsTheBuffer) {
    // Each buffer sets register 0xC24D, then runs past its end before it
    // would set 0xC24C.
    const MessageRow rows[] = {
        {"a packet cut by the end",
         [](Memory&) { return Concat({SetReg(0x79, 0x24D, {7}), {Type3(0x79, 4), 0x24C, 9}}); },
         "Packet dword count=5, remaining submission dwords=3"},
        {"a packet of its usual size cut by the end",
         [](Memory&) { return Concat({SetReg(0x79, 0x24D, {7}), {Type3(0x79, 2), 0x24C}}); },
         "Packet dword count=3, remaining submission dwords=2"},
        {"COND_EXEC skipping past the end",
         [](Memory& m) {
             // The packet's own 5 dwords and the 10 to skip make 15, but just 5 + 3 = 8 remain.
             // The memory is zero, so the condition fails and the skip is really taken.
             return Concat({SetReg(0x79, 0x24D, {7}),
                            {Type3(0x22, 4), Lo(m.At(0)), Hi(m.At(0)), 10, 0},
                            SetReg(0x79, 0x24C, {9})});
         },
         "Packet dword count=15, remaining submission dwords=8"},
    };
    for (const MessageRow& row : rows) {
        auto liverpool = std::make_unique<Liverpool>();
        Memory memory;
        const Words dcb = row.build(memory);
        SCOPED_TRACE(fmt::format("{}: {}", row.name, Hex(dcb)));
        TestHost::CapturedLog log;
        RunGfx(*liverpool, dcb);
        // Other log lines are allowed; exactly one error is not to be exceeded, and its text must
        // match to the last number.
        std::vector<std::string> errors;
        for (const std::string& line : log.Take()) {
            if (line.starts_with("gpu[Lib.GnmDriver/error]")) {
                errors.push_back(AmdGpuTest::Message(line));
            }
        }
        EXPECT_EQ(errors, std::vector<std::string>{
                              std::string{": packet length exceeds remaining submission size. "} +
                              row.message});
        EXPECT_EQ(liverpool->regs[0xC24D], 7u);
        // The buffer ends at the bad packet, so what stands behind it must not run, not even in
        // part.
        EXPECT_EQ(liverpool->regs[0xC24C], 0u);
    }
}

// Once every queue only waits, the thread backs off (it polls memory, which a
// CPU thread writes without an event, and sleeps on events otherwise); each
// wait must still see its change: a host command, a CPU write, a register
// that another queue's packet writes.
TEST_F(Pm4Graphics, WaitsThatBackOffStillSeeTheirChange) {
    auto liverpool = std::make_unique<Liverpool>();
    static u32 ring_read = 0;
    liverpool->asc_queues[liverpool->asc_queues.insert()].read_addr = &ring_read;
    liverpool->asc_queues[Common::SlotId{0}].ring_size_dw = 0x1000;
    Memory memory;
    // Graphics: memory word 0 equal to 1, then register 0x2E50 = 5 (SH 0x250).
    const Words dcb = Concat({{Type3(0x3C, 6), 0x10 | 3, Lo(memory.At(0)), Hi(memory.At(0)), 1,
                               0xFFFFFFFF, 10},
                              SetReg(0x76, 0x250, {5})});
    // Compute: register 0x2E50 equal to 5, then memory word 2 = 0xAB.
    const Words acb{Type3(0x3C, 6), 3, 0x2E50, 0, 5, 0xFFFFFFFF, 10,
                    Type3(0x37, 4), 5u << 8, Lo(memory.At(2)), Hi(memory.At(2)), 0xAB};
    liverpool->SubmitGfx(dcb, {});
    liverpool->SubmitAsc(1, acb);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // backing off by now

    // The command has to run while both queues are still waiting, which the count of 2 below
    // confirms.
    std::atomic<bool> command_ran{false};
    liverpool->SendCommand([&command_ran] { command_ran = true; });
    EXPECT_TRUE(WaitFor([&] { return command_ran.load(); }));
    EXPECT_EQ(liverpool->PendingSubmits(), 2u);

    // The other thread polls this word at the same time, so it is written through an atomic
    // reference.
    std::atomic_ref<u32>{memory.words[0]}.store(1);
    EXPECT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_EQ(std::atomic_ref<u32>{memory.words[2]}.load(), 0xABu);
}

// Sets the poll interval of memory waits for one test.
class PollIntervalHook {
public:
    // The hook is a static of the processor, so two of these objects must not overlap: the first
    // to end would set it back to 0 for both.
    explicit PollIntervalHook(u32 us) {
        Liverpool::poll_interval_us_hook = us;
    }
    ~PollIntervalHook() {
        Liverpool::poll_interval_us_hook = 0;
    }
    // A copy would reset the interval when it died, while the first object was still in use.
    PollIntervalHook(const PollIntervalHook&) = delete;
    PollIntervalHook& operator=(const PollIntervalHook&) = delete;
};

// A memory wait on a page the rasterizer watches sleeps until a write fires
// the watch: with polls 30 s apart the wake-up still comes. Another queue's
// write of the awaited word wakes it as any packet's work does. The watch
// comes off when the wait ends, moves when the rasterizer changes, and comes
// off when the command processor ends; a write that fires nothing is still
// seen by the bounded poll.
TEST_F(Pm4Graphics, WatchedMemoryWaitsWakeOnTheirWriteWithoutAPoll) {
    // The rasterizers are declared before the processor, so they outlive it even when an assertion
    // leaves the test early.
    GpuTest::FakeRasterizer watcher;
    GpuTest::FakeRasterizer next_watcher;
    watcher.watch_waits = true;
    next_watcher.watch_waits = true;
    Memory memory;
    auto liverpool = std::make_unique<Liverpool>();
    liverpool->SetRasterizer(&watcher);
    static u32 ring_read = 0;
    liverpool->asc_queues[liverpool->asc_queues.insert()].read_addr = &ring_read;
    liverpool->asc_queues[Common::SlotId{0}].ring_size_dw = 0x1000;
    // Builds a wait for a memory word to equal a value: function 3 with the memory bit 0x10, and
    // the full mask so that all 32 bits count.
    const auto wait_equal = [&](u32 word, u32 value) {
        return Words{Type3(0x3C, 6), 0x10 | 3, Lo(memory.At(word)), Hi(memory.At(word)), value,
                     0xFFFFFFFF, 10};
    };
    const auto write = [&](u32 word, u32 value) {
        return Words{Type3(0x37, 4), 5u << 8, Lo(memory.At(word)), Hi(memory.At(word)), value};
    };
    {
        // 30,000,000 microseconds are the 30 seconds between polls, far too long for one to
        // explain a wake-up. The block ends the hook before the later part, which relies on
        // polling.
        PollIntervalHook hook{30'000'000};
        // Graphics: word 0 equal to 1, then word 1 = 0xCD. Compute: word 2
        // equal to 7, then word 0 = 1.
        const Words dcb = Concat({wait_equal(0, 1), write(1, 0xCD)});
        const Words acb = Concat({wait_equal(2, 7), write(0, 1)});
        liverpool->SubmitGfx(dcb, {});
        liverpool->SubmitAsc(1, acb);
        // Both watches must be armed before the write. An earlier write could be seen by the first
        // check of the wait, and the wake-up would go untested.
        ASSERT_TRUE(WaitFor([&] { return watcher.ArmedWaitWatches() == 2; }));
        // The value is stored before the watch is fired. In the other order the thread could wake,
        // see the old value and go back to sleep for the whole interval.
        std::atomic_ref<u32>{memory.words[2]}.store(7);
        watcher.FireWaitWatch(reinterpret_cast<u64>(memory.At(2)));
        EXPECT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
        // The write of 7 frees the compute queue, which writes 1 to word 0; that frees the
        // graphics queue, which writes 0xCD. The second step fires no watch from this test, so it
        // relies on the compute packet's work waking the thread.
        EXPECT_EQ(std::atomic_ref<u32>{memory.words[1]}.load(), 0xCDu);
        EXPECT_EQ(watcher.ArmedWaitWatches(), 0u);
    }

    // The buffers stay read while their waits hold.
    const Words wait_3 = wait_equal(3, 1);
    const Words wait_4 = wait_equal(4, 1);
    liverpool->SubmitGfx(wait_3, {});
    ASSERT_TRUE(WaitFor([&] { return watcher.ArmedWaitWatches() == 1; }));
    liverpool->SetRasterizer(&next_watcher);
    // The old watch must be gone by the time SetRasterizer returns, because the caller may destroy
    // the old rasterizer next.
    EXPECT_EQ(watcher.ArmedWaitWatches(), 0u);
    EXPECT_TRUE(WaitFor([&] { return next_watcher.ArmedWaitWatches() == 1; }));
    // No watch is fired here, so the normal poll has to find the value.
    std::atomic_ref<u32>{memory.words[3]}.store(1);
    EXPECT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_EQ(next_watcher.ArmedWaitWatches(), 0u);

    liverpool->SubmitGfx(wait_4, {});
    ASSERT_TRUE(WaitFor([&] { return next_watcher.ArmedWaitWatches() == 1; }));
    // The processor is destroyed while its wait still holds. It must neither hang on the
    // submission nor leave its watch behind.
    liverpool.reset();
    EXPECT_EQ(next_watcher.ArmedWaitWatches(), 0u);
}

// A compute queue 1 (slot 0) on pipe 3 whose ring is `ring`.
class Pm4Compute : public Pm4Graphics {
protected:
    void SetUp() override {
        Pm4Graphics::SetUp();
        liverpool = std::make_unique<Liverpool>();
        liverpool->SetRasterizer(&fake);
        // The fresh processor gives out slot 0, which is queue 1 for SubmitAsc. The queue keeps
        // pointers to the ring and to read_pointer, so both are members of the fixture and not
        // locals.
        AmdGpu::AscQueueInfo& info = liverpool->asc_queues[liverpool->asc_queues.insert()];
        info.map_addr = reinterpret_cast<u64>(ring.data());
        info.read_addr = &read_pointer;
        info.ring_size_dw = static_cast<u32>(ring.size());
        // RELEASE_MEM raises the interrupt of its pipe, so this number is also the interrupt that
        // the test of that packet expects.
        info.pipe_id = 3;
    }
    // Submits ring dwords [first, first + count).
    void Submit(u32 first, u32 count) {
        // The span does not wrap, so a packet across the ring's end takes one call for each side.
        // The packet is complete once the second part arrives.
        liverpool->SubmitAsc(1, std::span<const u32>{ring}.subspan(first, count));
        ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    }
    // Writes words into the ring and wraps at its end: five words at 61 fill 61, 62, 63, 0 and 1.
    // Nothing is submitted yet.
    void Place(u32 at, const Words& words) {
        for (u32 i = 0; i < words.size(); ++i) {
            ring[(at + i) % ring.size()] = words[i];
        }
    }

    // Declared before the processor that points to it, so it is destroyed after it.
    GpuTest::FakeRasterizer fake;
    std::unique_ptr<Liverpool> liverpool;
    std::array<u32, 64> ring{};
    u32 read_pointer = 0;
    Memory memory;
};

TEST_F(Pm4Compute, APacketAcrossTheRingEndRunsOnce) {
    const Words write{Type3(0x37, 4), 5u << 8, Lo(memory.At(0)), Hi(memory.At(0)), 0x77};
    Place(61, write); // 3 dwords before the end, 2 after
    Place(2, {Type3(0x10, 1), 0});
    read_pointer = 61;
    // These three dwords are consumed although the packet is incomplete: 61 + 3 = 64 wraps the
    // read pointer to 0, and the packet must not act yet. The next submission brings its last two
    // dwords and a NOP, which moves the pointer to 4.
    Submit(61, 3);
    EXPECT_EQ(read_pointer, 0u);
    EXPECT_EQ(memory.words[0], 0u);
    Submit(0, 4);
    EXPECT_EQ(read_pointer, 4u);
    EXPECT_EQ(memory.words[0], 0x77u);
    // Clearing the word and submitting nothing shows that the kept remainder does not run a second
    // time.
    memory.words[0] = 0;
    Submit(4, 0);
    EXPECT_EQ(memory.words[0], 0u);
}

TEST_F(Pm4Compute, HostMarkersLabelDispatchesWithTheQueueAndPacket) {
    liverpool->host_markers = true;
    // The direct dispatch takes dwords 0 to 4, so the indirect one starts at 5. The labels carry
    // the addresses of these headers and the queue's slot.
    Place(0, {Type3(0x15, 4), 1, 1, 1, 1, Type3(0x16, 2), 0x40, 0});
    Submit(0, 8);
    const auto at = [&](size_t index) {
        return reinterpret_cast<uintptr_t>(&ring[index]);
    };
    const std::vector<std::string> expected{
        fmt::format("ScopeMarkerBegin(asc[0]:{}:DispatchDirect, false)", at(0)),
        "DispatchDirect()",
        "ScopeMarkerEnd(false)",
        fmt::format("ScopeMarkerBegin(asc[0]:{}:DispatchIndirect, false)", at(5)),
        "DispatchIndirect(0x40, 0, 12)",
        "ScopeMarkerEnd(false)"};
    EXPECT_EQ(fake.TakeEvents(), expected);
}

TEST_F(Pm4Compute, ARemainderCanSpanThreeSubmissions) {
    const Words write{Type3(0x37, 5), 5u << 8, Lo(memory.At(0)), Hi(memory.At(0)), 0x1, 0x2};
    // The six dwords arrive as two, one and three. The middle part neither starts nor ends the
    // packet, so the remainder has to be added to and not replaced.
    Place(62, write); // 2 before the end, 4 after
    read_pointer = 62;
    Submit(62, 2);
    Submit(0, 1);
    EXPECT_EQ(read_pointer, 1u);
    EXPECT_EQ(memory.words[0], 0u);
    Submit(1, 3);
    EXPECT_EQ(read_pointer, 4u);
    EXPECT_EQ(memory.words[0], 1u);
    EXPECT_EQ(memory.words[1], 2u);
}

TEST_F(Pm4Compute, TwelveByteCopyIntoADispatchBecomesIndirect) {
    for (const u32 bytes : {12u, 16u}) {
        SCOPED_TRACE(bytes);
        const u64 source = reinterpret_cast<u64>(memory.At(0));
        // The register packet takes dwords 0 to 2, the copy 3 to 9 and the dispatch header is 10,
        // so dword 11 is the first of the three sizes of the dispatch.
        const u64 dims = reinterpret_cast<u64>(&ring[11]);
        ring.fill(0);
        Place(0, Concat({SetReg(0x76, 0x200, {1}), Dma(0, 0, source, dims, bytes),
                         {Type3(0x15, 4), 2, 3, 4, 1}}));
        read_pointer = 0;
        Submit(0, 15);
        const std::string copy =
            fmt::format("CopyBuffer({:#x}, {:#x}, 16, false, false)", dims, source);
        // Twelve bytes are exactly the three sizes, so the copy is dropped and the dispatch reads
        // them from the source. Sixteen bytes also reach the word after the sizes, so the copy is
        // made and the dispatch stays direct.
        const std::vector<std::string> expected =
            bytes == 12 ? std::vector<std::string>{fmt::format(
                              "DispatchIndirect({:#x}, 0, 12)", source)}
                        : std::vector<std::string>{copy, "DispatchDirect()"};
        EXPECT_EQ(fake.TakeEvents(), expected);
    }
}

// A destination near the top of the address space once wrapped the span
// check and had the header before it read there.
TEST_F(Pm4Compute, TwelveByteCopyToAnAddressThatWrapsIsCopied) {
    const u64 source = reinterpret_cast<u64>(memory.At(0));
    // The first destination plus 12 passes the end of the address space. The second lies two bytes
    // into the sizes, which start at dword 8 here, so it does not match them. Both must be
    // ordinary copies.
    for (const u64 dst : {0xFFFF'FFFF'FFFF'FFFCull, reinterpret_cast<u64>(&ring[8]) + 2}) {
        ring.fill(0);
        Place(0, Concat({Dma(0, 0, source, dst, 12), {Type3(0x15, 4), 2, 3, 4, 1}}));
        read_pointer = 0;
        Submit(0, 12);
        EXPECT_EQ(fake.TakeEvents(),
                  (std::vector<std::string>{
                      fmt::format("CopyBuffer({:#x}, {:#x}, 12, false, false)", dst, source),
                      "DispatchDirect()"}));
    }
}

TEST_F(Pm4Compute, ReleaseMemOnPipeThree) {
    IrqRecorder irqs;
    // Data select 1 stores the low word 0xFEED, and interrupt select 2 asks for the interrupt,
    // which is 3 for the fixture's pipe.
    Place(0, {Type3(0x49, 7), 0, (2u << 24) | (1u << 29), Lo(memory.At(1)), Hi(memory.At(1)),
              0xFEED, 0, 0});
    Submit(0, 8);
    EXPECT_EQ(memory.words[1], 0xFEEDu);
    EXPECT_EQ(irqs.Take(), Words{3});
    EXPECT_EQ(fake.TakeEvents(), std::vector<std::string>{"ProcessDownloadImages()"});
}

TEST_F(Pm4Compute, APacketShorterThanItsLayoutIsSkipped) {
    const Words write{Type3(0x37, 4), 5u << 8, Lo(memory.At(0)), Hi(memory.At(0)), 0x77};
    for (const LayoutRow row : kComputeLayouts) {
        // The good write after the short packet must run, and the bare header at the end must be
        // passed over, so the read pointer reaches the end of the buffer.
        const Words acb = Concat({ShortPacket(row), write, {Type3(row.opcode, 0)}});
        SCOPED_TRACE(Hex(acb));
        // The ring and the target are cleared because the fixture's processor serves all the rows,
        // unlike in the graphics test.
        ring.fill(0);
        memory.words[0] = 0;
        Place(0, acb);
        read_pointer = 0;
        Submit(0, static_cast<u32>(acb.size()));
        EXPECT_EQ(read_pointer, acb.size());
        EXPECT_EQ(memory.words[0], 0x77u);
        EXPECT_EQ(fake.TakeEvents(), std::vector<std::string>{});
    }
}

class Pm4ComputeDeathTest : public Pm4Compute {};

TEST_F(Pm4ComputeDeathTest, ReleaseMemDataSelectZeroIsFatal) {
    // The data select is 0, which RELEASE_MEM refuses even though the graphics end-of-pipe packet
    // accepts it.
    Place(0, {Type3(0x49, 7), 0, 2u << 24, Lo(memory.At(1)), Hi(memory.At(1)), 0, 0, 0});
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Submit(0, 8);
        },
        ::testing::ExitedWithCode(5), "Unreachable code!");
}

TEST_F(Pm4ComputeDeathTest, ACutPacketLongerThanTheScratchIsFatalWithTheDump) {
    std::vector<u32> big(2000, 0);
    // The header claims 1 + 1999 = 2000 dwords, but just the last two of the buffer are submitted.
    // The packet is therefore cut and would have to be kept for the next submission, for which it
    // is too long.
    big[big.size() - 2] = Nop(1999);
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            liverpool->SubmitAsc(1, std::span<const u32>{big}.last(2));
            WaitFor([] { return false; });
        },
        ::testing::ExitedWithCode(5), "Cut PM4 packet of 2000 dwords");
}

TEST_F(Pm4Graphics, ConstantRamWrittenThenDumped) {
    auto liverpool = std::make_unique<Liverpool>();
    Memory memory;
    // The offset 0x100 is the same in both packets: four dwords are written there and dumped from
    // there to word 2.
    const Words ccb{Type3(0x81, 5), 0x100, 1, 2, 3, 4, Type3(0x83, 4), 0x100, 4,
                    Lo(memory.At(2)), Hi(memory.At(2))};
    RunGfx(*liverpool, {Nop(1), 0}, ccb);
    // The range starts one dword before the dump and ends one after it, so the zeros at both ends
    // show that nothing else was written.
    EXPECT_EQ(Words(memory.words.begin() + 1, memory.words.begin() + 7), (Words{0, 1, 2, 3, 4, 0}));
}

TEST_F(Pm4Graphics, DeCounterDiffWaitIsReleasedByTheDrawingEngine) {
    auto liverpool = std::make_unique<Liverpool>();
    Memory memory;
    // After its increment the constant engine stands at 1 and the drawing engine at 0, so it
    // waits. The drawing engine writes 0xAA and then counts to 1, which releases it, and its dump
    // puts 0x55 over the 0xAA.
    const Words ccb{Type3(0x84, 1), 0, Type3(0x88, 1), 1, Type3(0x81, 2), 0, 0x55,
                    Type3(0x83, 4), 0, 1, Lo(memory.At(1)), Hi(memory.At(1))};
    // Had the constant engine not waited, its dump would precede this write.
    const Words dcb{Type3(0x37, 4), 5u << 8, Lo(memory.At(1)), Hi(memory.At(1)), 0xAA,
                    Type3(0x85, 1), 0};
    RunGfx(*liverpool, dcb, ccb);
    EXPECT_EQ(memory.words[1], 0x55u);
}

// An indirect buffer that names itself once nested until the stack ran out;
// past the nesting limit it is skipped, and each level runs on after it.
TEST_F(Pm4Compute, AnIndirectBufferThatNamesItselfStopsAtTheNestingLimit) {
    TestHost::CapturedLog log;
    Memory target;
    // Memory words [0, 4): the indirect buffer back to word 0, then a write.
    const auto chain = [&](u32 opcode, const Words& after) {
        // The memory is cleared first because the helper is used three times and a shorter buffer
        // would leave old words behind.
        memory.words = {};
        const Words words = Concat({{Type3(opcode, 3), Lo(memory.At(0)), Hi(memory.At(0)), 0},
                                    after});
        std::ranges::copy(words, memory.words.begin());
        // The packet needs the size of the buffer that contains it, which is known only after the
        // words are joined, so the size is put in afterwards. The packet returned for the outer
        // buffer names the same range.
        memory.words[3] = static_cast<u32>(words.size());
        return Words{Type3(opcode, 3), Lo(memory.At(0)), Hi(memory.At(0)), memory.words[3]};
    };
    const Words write{Type3(0x37, 4), 5u << 8, Lo(target.At(0)), Hi(target.At(0)), 0x77};

    auto graphics = std::make_unique<Liverpool>();
    RunGfx(*graphics, chain(0x3F, SetReg(0x79, 0x24D, {7})));
    // The write stands after the nested packet, so it runs just when the interpreter returns from
    // the skipped level and goes on.
    EXPECT_EQ(graphics->regs[0xC24D], 7u);

    RunGfx(*graphics, {Nop(1), 0},
           chain(0x33, {Type3(0x81, 2), 0, 0x55, Type3(0x83, 4), 0, 1, Lo(target.At(1)),
                        Hi(target.At(1))}));
    EXPECT_EQ(target.words[1], 0x55u);

    const Words acb = chain(0x3F, write);
    Place(0, acb);
    Submit(0, static_cast<u32>(acb.size()));
    // The read pointer counts the ring's own four dwords; the nested buffers lie in other memory
    // and do not move it.
    EXPECT_EQ(read_pointer, acb.size());
    EXPECT_EQ(target.words[0], 0x77u);

    // Graphics and compute share opcode 0x3F, while the constant engine nests through 0x33, so
    // both must appear in the log.
    for (const u32 opcode : {0x3Fu, 0x33u}) {
        EXPECT_NE(log.Text().find(fmt::format(
                      "indirect buffer nested deeper than {} levels skipped: opcode {:#x}",
                      AmdGpu::Pm4::MaxIndirectDepth, opcode)),
                  std::string::npos);
    }
}

// INCREMENT_CE_COUNTER, then WAIT_ON_DE_COUNTER_DIFF 1.
const u32 kCeWaitingBuffer[] = {Type3(0x84, 1), 0, Type3(0x88, 1), 1};

// Both engines run inside the submission's task on the command-processor
// thread, so a counter that only a waiting or finished engine could change
// never changes. Mended: such a wait spun the thread at a full core for ever,
// holding up host commands and every queue, without a word in the log.
TEST_F(Pm4Graphics, CounterWaitsThatCanNeverEndEndTheSubmission) {
    // The two flags say which engine gets past its wait: the drawing engine then sets the marker
    // register, and the constant engine then dumps 0x55.
    struct Row {
        const char* name;
        Words dcb;
        Words ccb; // the constant-RAM tail below is appended
        bool dcb_tail_runs;
        bool ccb_tail_runs;
        const char* log; // the line's start: "gpu[class/level]" and its message
    };
    const Words inc_ce{Type3(0x84, 1), 0};
    const Words inc_de{Type3(0x85, 1), 0};
    const Words wait_on_ce{Type3(0x86, 1), 0};
    // Waits while the drawing engine's count minus the constant engine's is at least 1.
    const Words wait_de_diff_1{Type3(0x88, 1), 1};
    const Words set_marker = SetReg(0x79, 0x24D, {7});
    // In the first row the drawing engine counts to 2 and waits for the constant engine, which
    // stands at 1 and waits because 2 - 1 is at least 1. Its two further increments would free
    // both, but they lie behind its own wait.
    const Row rows[] = {
        // The drawing engine is two ahead, so the constant engine waits; the
        // drawing engine then waits for a count the constant engine has not
        // reached.
        {"each engine waits on the other", Concat({inc_de, inc_de, wait_on_ce, set_marker}),
         Concat({inc_ce, wait_de_diff_1, inc_ce, inc_ce}), false, false,
         "gpu[Lib.GnmDriver/error] pm4_graphics.cpp"},
        {"the constant engine waits on a drawing engine that has finished", set_marker,
         Concat({inc_ce, wait_de_diff_1}), true, false,
         "gpu[Lib.GnmDriver/error] pm4_graphics.cpp"},
        {"the same inside a constant indirect buffer", set_marker,
         {Type3(0x33, 3), Lo(kCeWaitingBuffer), Hi(kCeWaitingBuffer),
          static_cast<u32>(std::size(kCeWaitingBuffer))},
         true, false, "gpu[Lib.GnmDriver/error] pm4_graphics.cpp"},
        // The wait ends as ever: it needs nothing from the thread.
        {"the drawing engine waits on a constant engine that has finished",
         Concat({wait_on_ce, set_marker}), {}, true, true, "gpu[Render/warning] pm4_graphics.cpp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto liverpool = std::make_unique<Liverpool>();
        Memory memory;
        // The tail stands after the row's packets, so its dump reaches memory just when the
        // constant engine did not stop at a wait.
        const Words ccb = Concat({row.ccb,
                                  {Type3(0x81, 2), 0x40, 0x55, Type3(0x83, 4), 0x40, 1,
                                   Lo(memory.At(1)), Hi(memory.At(1))}});
        TestHost::CapturedLog log;
        liverpool->SubmitGfx(row.dcb, ccb);
        if (!WaitFor([&] { return liverpool->PendingSubmits() == 0; })) {
            // The failure is recorded without leaving the test, so the other rows still run.
            ADD_FAILURE() << "the submission still waits";
            (void)liverpool.release(); // its thread would never join
            continue;
        }
        EXPECT_EQ(liverpool->regs[0xC24D], row.dcb_tail_runs ? 7u : 0u);
        EXPECT_EQ(memory.words[1], row.ccb_tail_runs ? 0x55u : 0u);
        std::vector<std::string> lines;
        for (const std::string& line : log.Take()) {
            if (line.starts_with("gpu[Lib.GnmDriver/error]") ||
                line.starts_with("gpu[Render/warning]")) {
                lines.push_back(line);
            }
        }
        // Exactly one line is wanted: a wait that is given up must be reported, but not once per
        // poll.
        ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(lines, "\n"));
        EXPECT_TRUE(lines[0].starts_with(row.log)) << lines[0];
        // The queue goes on with the next submission.
        RunGfx(*liverpool, SetReg(0x79, 0x24C, {9}));
        // Ending the stuck submission must leave the queue usable, so a plain one follows on the
        // same processor.
        EXPECT_EQ(liverpool->regs[0xC24C], 9u);
    }
}

const u32 kCeDcb[] = {Nop(1), 0};
// The first dword at 0xBFFC ends at 0xC000. The second would be written past the end of the
// constant RAM, so the offset alone is valid and the length has to be checked with it.
const u32 kCeOverflow[] = {Type3(0x81, 3), 0xBFFC, 1, 2};

TEST_F(Pm4GraphicsDeathTest, ConstantRamOverflowIsFatal) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            auto liverpool = std::make_unique<Liverpool>();
            liverpool->SubmitGfx(kCeDcb, kCeOverflow);
            WaitFor([] { return false; });
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!");
}

} // namespace
