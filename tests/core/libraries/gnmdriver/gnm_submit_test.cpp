// Submission through the real command processor: the initial sequence, the
// frame lock, the flip placeholder, compute rings and GPU interrupts as
// kernel events.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_clock.h"
#include "core/libraries/gnmdriver/gnm_packets.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/gnmdriver/gnm_test_util.h"
#include "tests/core/libraries/videoout/fake_display.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"

namespace {

namespace Gnm = Libraries::GnmDriver;
namespace Kernel = Libraries::Kernel;
using GnmTest::Hex;
using GnmTest::WaitFor;
using GnmTest::Words;
using Platform::InterruptId;

// The literal does not fit in a signed 32-bit value, so the cast keeps its bit pattern and makes
// it negative, in the form the s32 results of the submit calls are compared in.
constexpr s32 InvalidArgument = static_cast<s32>(0x80D11000);

// Packets carry a 64-bit address as two dwords, low half first. The narrowing cast drops the upper
// 32 bits here, and Hi shifts them down.
u32 Lo(const void* p) {
    return static_cast<u32>(reinterpret_cast<uptr>(p));
}
u32 Hi(const void* p) {
    return static_cast<u32>(reinterpret_cast<uptr>(p) >> 32);
}

// The controller is a process-wide singleton, so a handler left registered by one test would still
// be there for the next one.
Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// Descriptors for the kernel's event queues.
int AllocFd() {
    // Counting up from 3 gives each queue a descriptor of its own and stays clear of 0, 1 and 2,
    // the standard streams. The counter is atomic, so calls from several threads still get
    // distinct values.
    static std::atomic<int> next{3};
    return next++;
}

// Stands in for VideoOut: records the queued flips, answers the label array.
struct FakeVideoOut {
    // Static storage gives the labels a fixed address. Packets embed that address and the command
    // processor's thread reads and writes it, so a test changes a label only as part of its own
    // handshake with queued work.
    static inline std::array<u64, 16> labels{};
    // Anything but 0 makes the next flip look refused by VideoOut. SetUp puts it back to 0, so a
    // test may leave it changed.
    static inline s32 submit_result = 0;
    static inline std::vector<std::array<s64, 4>> flips; // handle, buffer, mode, argument

    static s32 SubmitEopFlip(s32 handle, u32 buf_id, u32 mode, s64 flip_arg, void**) {
        // The call is recorded before the result is returned, so refused flips are in the list
        // too. An empty list therefore proves that the driver never reached this call.
        flips.push_back({handle, buf_id, mode, flip_arg});
        return submit_result;
    }
    // Returns the number of labels, which matches the size of the array, and hands out its base.
    // The label of buffer n then lies at base + 8 * n, for example 24 bytes in for buffer 3.
    static SYSV_ABI s32 GetBufferLabelAddress(s32, u64* label_addr) {
        *label_addr = reinterpret_cast<u64>(labels.data());
        return 16;
    }
    // SetVideoOutCalls is given the address of this table, so it has static storage and outlives
    // every test that installs it.
    static constexpr Gnm::VideoOutCalls kCalls{&SubmitEopFlip, &GetBufferLabelAddress};
};

// Fixture around driver state that is global to the process: the command processor, the frame lock
// and the installed VideoOut calls. SetUp brings all of it to a known point, and TearDown drains
// the command processor before the table is taken away.
class GnmSubmit : public ::testing::Test {
protected:
    void SetUp() override {
        Common::Host::fd_alloc_callback = &AllocFd;
        GnmTest::RegisterWithFakes(0);
        Gnm::SetVideoOutCalls(&FakeVideoOut::kCalls);
        FakeVideoOut::labels.fill(0);
        FakeVideoOut::flips.clear();
        FakeVideoOut::submit_result = 0;
        // A fresh frame: the next submission starts with the initial sequence.
        ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
        // Ending the frame may take the submission lock while work is queued. Waiting here means
        // that a test starts with no pending work and with submissions allowed.
        ASSERT_TRUE(WaitForIdle());
    }
    void TearDown() override {
        // Queued packets may still refer to the labels or to memory of the test, so the queue is
        // drained before the calls are removed.
        EXPECT_TRUE(WaitForIdle());
        Gnm::SetVideoOutCalls(nullptr);
    }

    // Idle takes both conditions: nothing pending and the frame lock open. The pending count alone
    // would let a test go on while the lock still holds back its next submission.
    static bool WaitForIdle() {
        return WaitFor([] {
            return Gnm::liverpool->PendingSubmits() == 0 && Gnm::sceGnmAreSubmitsAllowed() == 1;
        });
    }
    // The offset counts from the start of the context registers, the same base that the
    // SET_CONTEXT_REG packet uses, so a test can read back the very offset it wrote.
    static u32 ContextReg(u32 offset) {
        return Gnm::liverpool->regs[AmdGpu::Reg::ContextBase + offset];
    }
    // Submits one DCB without any CCB. Sizes are in bytes, hence the factor 4. The vector stays
    // the caller's, so a caller waits for idle before it lets the packets go.
    static s32 Submit(std::vector<u32>& dcb) {
        u32* dcbs[] = {dcb.data()};
        const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
        return Gnm::sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr);
    }
};

TEST_F(GnmSubmit, TheInitialSequencePrecedesOnlyAFramesFirstSubmission) {
    // SET_CONTEXT_REG with two payload dwords: offset 0x2F9 and value 0x77. The initial sequence
    // writes 0x2D to the same register, so its content tells whether the sequence ran after this
    // packet.
    std::vector<u32> set_register = {0xC0016900, 0x2F9, 0x77};
    // A type-2 packet is a single filler dword. It changes no register, so whatever the register
    // holds afterwards comes from the driver's own packets.
    std::vector<u32> nop = {0x80000000};
    ASSERT_EQ(Submit(set_register), 0);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ContextReg(0x2F9), 0x77u);
    // Same frame: no initial sequence in between.
    ASSERT_EQ(Submit(nop), 0);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ContextReg(0x2F9), 0x77u);
    // The count is read before the frame ends and compared right after the call, so the increment
    // has to happen inside sceGnmSubmitDone and not later on the command processor's thread.
    const u64 frames = Gnm::FramesSubmitted();
    ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
    EXPECT_EQ(Gnm::FramesSubmitted(), frames + 1);
    ASSERT_TRUE(WaitForIdle());
    // The next frame starts with the initial sequence again (0x2D).
    ASSERT_EQ(Submit(nop), 0);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ContextReg(0x2F9), 0x2Du);
}

TEST_F(GnmSubmit, EndingAnIdleFrameLeavesSubmissionsAllowed) {
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 1);
    // Nothing is queued here, so ending the frame would not take the lock. The flag is set by hand
    // to see that the query follows it and that ResetSubmissionLock clears it.
    Gnm::submission_lock = true;
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 0);
    Gnm::ResetSubmissionLock();
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 1);
}

TEST_F(GnmSubmit, AFrameEndedWithWorkQueuedHoldsTheNextSubmissionUntilTheGpuIsIdle) {
    alignas(16) static volatile u32 gate = 0;
    // The static keeps its value when the test is repeated in one process. Left at 1 from an
    // earlier run, it would let the wait pass at once and the frame would end idle.
    gate = 0;
    // WAIT_REG_MEM: until the gate in memory equals 1.
    static std::vector<u32> wait = {0xC0053C00, 0x13, Lo(const_cast<u32*>(&gate)),
                                    Hi(const_cast<u32*>(&gate)), 1, 0xFFFFFFFF, 10};
    static std::vector<u32> nop = {0x80000000};
    ASSERT_EQ(Submit(wait), 0);
    ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 0);
    std::atomic<bool> submitted{false};
    // The submission blocks while the lock is held, so it needs its own thread. From the test's
    // thread it would never return, because the gate is opened further down.
    std::thread next{[&submitted] {
        EXPECT_EQ(Submit(nop), 0);
        submitted = true;
    }};
    // Gives the other thread time to get through if the lock did not hold it. The check can only
    // show that the submission had not returned after 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(submitted.load());
    // Opening the gate completes the wait packet, the command processor runs dry, the lock is
    // released and the held submission returns. This has to come before the join, which would
    // otherwise wait forever.
    gate = 1;
    next.join();
    EXPECT_TRUE(submitted.load());
    EXPECT_TRUE(WaitForIdle());
}

TEST_F(GnmSubmit, TheFlipWaitPollsTheBuffersLabelUntilTheFlipIsDone) {
    GnmTest::Buffer buffer{7};
    const u64 label = reinterpret_cast<u64>(&FakeVideoOut::labels[3]);
    ASSERT_EQ(Gnm::sceGnmInsertWaitFlipDone(buffer.data(), 7, 1, 3), 0);
    // The packet is a WAIT_REG_MEM of seven dwords. 0x13 selects memory and the comparison
    // "equal"; then come the label's address, the reference 0, a full mask and the poll interval
    // 10. The wait therefore ends when label 3 reads 0.
    EXPECT_EQ(Hex(buffer.Written()), Hex({0xC0053C00, 0x13, static_cast<u32>(label),
                                          static_cast<u32>(label >> 32), 0, 0xFFFFFFFF, 10}));
    // The command length must be exactly 7 dwords. The buffer has room for 8, so the call with 8
    // is refused for its length and not for lack of space, and Pristine shows that a refusal
    // writes nothing.
    GnmTest::Buffer refused{8};
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(refused.data(), 6, 1, 3), -1);
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(refused.data(), 8, 1, 3), -1);
    EXPECT_EQ(Gnm::sceGnmInsertWaitFlipDone(nullptr, 7, 1, 3), -1);
    EXPECT_TRUE(refused.Pristine());

    // Through the command processor: held while the label is 1.
    FakeVideoOut::labels[3] = 1;
    static std::vector<u32> dcb;
    dcb = buffer.Written();
    ASSERT_EQ(Submit(dcb), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Gnm::liverpool->PendingSubmits(), 1u);
    FakeVideoOut::labels[3] = 0;
    EXPECT_TRUE(WaitForIdle());
}

TEST_F(GnmSubmit, BufferSizesAreCheckedBeforeAnythingIsQueued) {
    // 0x3FFFFC bytes of one-dword filler packets are accepted.
    std::vector<u32> largest(0x3FFFFC / 4, 0x80000000);
    u32* dcbs[] = {largest.data()};
    u32 sizes[] = {0x3FFFFC};
    u32 ccb_sizes[] = {0};
    u32* ccbs[] = {nullptr};
    EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(1, dcbs, sizes, ccbs, ccb_sizes), 0);
    ASSERT_TRUE(WaitForIdle());

    struct Refusal {
        u32 dcb_size;
        const u32* ccb_sizes;
        u32* const* ccbs;
        const char* message;
    };
    // One byte above the largest accepted size. The address array passed with it holds a null
    // entry, so the size has to be reported without the buffer being touched.
    const u32 large_ccb[] = {0x3FFFFD};
    const Refusal refusals[] = {
        {0x3FFFFD, nullptr, nullptr, "dcbSizesInBytes[0] (4194301) is limited to (2*20)-1 DWORDS"},
        {0, nullptr, nullptr, "Submitting a null DCB 0"},
        {16, large_ccb, ccbs, "ccbSizesInBytes[0] (4194301) is limited to (2*20)-1 DWORDS"},
        {16, ccb_sizes, nullptr, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL"},
    };
    for (const Refusal& r : refusals) {
        // A new capture for each row keeps the message of one refusal from satisfying the search
        // for the next. The search also comes before the flip call, so the text must stem from the
        // plain submission.
        TestHost::CapturedLog log;
        sizes[0] = r.dcb_size;
        EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(1, dcbs, sizes, r.ccbs, r.ccb_sizes),
                  InvalidArgument)
            << r.message;
        EXPECT_NE(log.Text().find(r.message), std::string::npos) << log.Text();
        // The flip path makes the same checks.
        EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, r.ccbs, r.ccb_sizes, 1,
                                                         0, 1, 0),
                  InvalidArgument)
            << r.message;
    }
    {
        TestHost::CapturedLog log;
        EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(1, nullptr, sizes, nullptr, nullptr),
                  InvalidArgument);
        EXPECT_NE(log.Text().find("dcbGpuAddrs and dcbSizesInBytes must not be NULL"),
                  std::string::npos);
    }
    // A flip needs a last DCB that holds its 64-dword placeholder.
    std::vector<u32> short_dcb(63, 0);
    dcbs[0] = short_dcb.data();
    sizes[0] = 63 * 4;
    EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 0, 1,
                                                     0),
              InvalidArgument);
    EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(0, dcbs, sizes, nullptr, nullptr, 1, 0, 1,
                                                     0),
              InvalidArgument);
    EXPECT_TRUE(FakeVideoOut::flips.empty());
    EXPECT_EQ(Gnm::liverpool->PendingSubmits(), 0u);
}

// A DCB ending in the 64-dword flip placeholder with hint 0x68750777 + n.
// The free words hold `fill` (a NOP body covers them, except for unknown
// hints, whose words stay packets of the game's).
std::vector<u32> FlipDcb(u32 n, u32 w2 = 0, u32 w3 = 0, u32 w4 = 0, u32 w5 = 0, u32 w6 = 0,
                         u32 fill = 0x0BADF00D) {
    // Eight filler dwords stand in front of the placeholder, so it does not start at the beginning
    // of the DCB. A driver that patched from dword 0 would be noticed.
    std::vector<u32> dcb(8 + 64, 0x80000000);
    u32* p = dcb.data() + 8;
    std::fill(p, p + 64, fill);
    // NOP header with a count of 0x3E = 62, which means 63 payload dwords. With the header that is
    // 64, exactly the size of the placeholder.
    p[0] = 0xC03E1000;
    p[1] = 0x68750777 + n;
    p[2] = w2;
    p[3] = w3;
    p[4] = w4;
    p[5] = w5;
    p[6] = w6;
    return dcb;
}

// Copies the last 64 dwords, so it shows the patched contents if it is called after the
// submission.
Words Placeholder(const std::vector<u32>& dcb) {
    return Words(dcb.end() - 64, dcb.end());
}

// The untouched rest of a placeholder from dword `from` on.
Words Kept(u32 from, u32 to = 64) {
    return Words(to - from, 0x0BADF00D);
}

Words Cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST_F(GnmSubmit, TheFlipPlaceholderBecomesTheLabelWriteOfItsHint) {
    alignas(16) static u32 cell = 0;
    const u64 label2 = reinterpret_cast<u64>(&FakeVideoOut::labels[2]);
    // WRITE_DATA of 1 to the label of buffer 2, the buffer index submitted below. These five
    // dwords come first in each expected placeholder, whatever the hint.
    const Words label_write = {0xC0033700, 0x500, static_cast<u32>(label2),
                               static_cast<u32>(label2 >> 32), 1};
    struct Case {
        u32 n;
        std::vector<u32> dcb;
        Words expected;
    };
    // Hint 10 is given an address with bit 1 set and with extra bits in the upper half of its high
    // dword. The expected packet holds the plain address, so both must have been masked off.
    const u32 cell_lo = Lo(&cell) | 2; // the low bits are cleared
    // Each row fills 64 dwords. Hint 0: 5 for the label write and a NOP of 59. Hint 1: 5, a NOP of
    // 54 and a 5-dword WRITE_DATA at the end. Hints 9 and 10: 5, a NOP of 53 and a 6-dword
    // EVENT_WRITE_EOP. Hint 5 is unknown: the label write covers words 0 to 4, including the
    // values 1, 2 and 3, and the other 59 stay as they were.
    Case cases[] = {
        {0, FlipDcb(0), Cat({label_write, {0xC0391000, 0x68750776}, Kept(7)})},
        {1, FlipDcb(1, Lo(&cell), Hi(&cell), 0x1234),
         Cat({label_write, {0xC0341000, 0x68750776}, Kept(7, 59),
              {0xC0033700, 0x500, Lo(&cell), Hi(&cell), 0x1234}})},
        {9, FlipDcb(9, 0, 0, 0, 0x44, 0x45),
         Cat({label_write, {0xC0331000, 0x68750776}, Kept(7, 58),
              {0xC0044700, 0x500 + 0x04 + (0x05 << 12), 0, 0x01000000, 0, 0}})},
        {10, FlipDcb(10, cell_lo, 0xABCD0000 | Hi(&cell), 0xCAFE, 0x05, 0),
         Cat({label_write, {0xC0331000, 0x68750776}, Kept(7, 58),
              {0xC0044700, 0x505, Lo(&cell), Hi(&cell) | 0x22000000, 0xCAFE, 0}})},
        {5, FlipDcb(5, 1, 2, 3, 0x80000000, 0x80000000, 0x80000000),
         Cat({label_write, Words(59, 0x80000000)})},
    };
    for (Case& c : cases) {
        u32* dcbs[] = {c.dcb.data()};
        const u32 sizes[] = {static_cast<u32>(c.dcb.size() * 4)};
        EXPECT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 2,
                                                         1, 0x55 + c.n),
                  0)
            << c.n;
        // The driver rewrites the DCB in place and the command processor executes it, so the
        // vector has to stay alive until the work is done.
        ASSERT_TRUE(WaitForIdle());
        EXPECT_EQ(Hex(Placeholder(c.dcb)), Hex(c.expected)) << "hint " << c.n;
    }
    ASSERT_EQ(FakeVideoOut::flips.size(), std::size(cases));
    EXPECT_EQ(FakeVideoOut::flips[0], (std::array<s64, 4>{1, 2, 1, 0x55}));
}

TEST_F(GnmSubmit, ThePatchedBufferSetsTheLabelAndRaisesTheFlipInterrupt) {
    alignas(16) static u32 cell = 0;
    std::atomic<int> flips{0};
    // The handler is registered before the submission, or the interrupt could arrive unseen. The
    // address of the counter is the key that Unregister needs, and the handler refers to a local,
    // so it must be gone before the test returns.
    Irq().Register(InterruptId::GfxFlip, [&flips](InterruptId) { ++flips; }, &flips);
    std::vector<u32> dcb = FlipDcb(1, Lo(&cell), Hi(&cell), 0x1234);
    u32* dcbs[] = {dcb.data()};
    const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
    ASSERT_EQ(
        Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 3, 1, 7), 0);
    EXPECT_TRUE(WaitFor([&] { return flips.load() == 1; }));
    ASSERT_TRUE(WaitForIdle());
    Irq().Unregister(InterruptId::GfxFlip, &flips);
    EXPECT_EQ(FakeVideoOut::labels[3], 1u);
    EXPECT_EQ(cell, 0x1234u);
}

// Stands in for VideoOut's end-of-pipe flip: the one-shot interrupt-8 handler
// raises the guest's flip event (ident 6) with the flip argument from bit 16.
struct EventVideoOut {
    // The interrupt handler reads this pointer when it runs, not when it is registered. It has to
    // be set before the submission and may be reset only when no flip is outstanding.
    static inline std::shared_ptr<Kernel::EqueueInternal> queue;
    static s32 SubmitEopFlip(s32, u32, u32, s64 flip_arg, void**) {
        Irq().RegisterOnce(InterruptId::GfxFlip, [flip_arg](InterruptId) {
            // Example: the argument 0x1234 gives 0x12340006. The test gets the argument back by
            // shifting the event's data right by 16.
            const u64 data = (static_cast<u64>(flip_arg) << 16) | 6;
            queue->TriggerEvent(6, Kernel::OrbisKernelEvent::VideoOut,
                                reinterpret_cast<void*>(data));
        });
        return 0;
    }
    static constexpr Gnm::VideoOutCalls kCalls{&SubmitEopFlip,
                                               &FakeVideoOut::GetBufferLabelAddress};
};

TEST_F(GnmSubmit, ASubmitAndFlipEndsInTheGuestsFlipEventWithItsArgument) {
    long long eq = -1;
    ASSERT_EQ(Kernel::sceKernelCreateEqueue(&eq, "flip"), 0);
    EventVideoOut::queue = Kernel::GetEqueue(eq);
    // Ident and filter must match what the handler triggers; an event added with other values
    // would not be woken by it.
    Kernel::EqueueEvent flip{};
    flip.event.ident = 6;
    flip.event.filter = Kernel::OrbisKernelEvent::VideoOut;
    flip.event.flags = Kernel::OrbisKernelEvent::Add;
    ASSERT_TRUE(EventVideoOut::queue->AddEvent(flip));
    // Replaces the table that SetUp installed. TearDown removes this one as well, so nothing has
    // to be restored here.
    Gnm::SetVideoOutCalls(&EventVideoOut::kCalls);

    static std::vector<u32> dcb;
    dcb = FlipDcb(0);
    u32* dcbs[] = {dcb.data()};
    const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
    ASSERT_EQ(Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 1, 1,
                                                     0x1234),
              0);
    Kernel::OrbisKernelEvent ev{};
    int out = 0;
    // Upper bound of two seconds. The call returns as soon as the event fires, so the limit only
    // matters when the flip never completes.
    u32 timeout_us = 2'000'000;
    ASSERT_EQ(Kernel::sceKernelWaitEqueue(eq, &ev, 1, &out, &timeout_us), 0);
    ASSERT_EQ(out, 1);
    EXPECT_EQ(ev.ident, 6u);
    EXPECT_EQ(ev.data >> 16, 0x1234);
    EXPECT_TRUE(WaitForIdle());
    // The label write comes before the flip hint in the buffer.
    EXPECT_EQ(FakeVideoOut::labels[1], 1u);
    // Drops the extra reference after the command processor is idle and the one-shot handler has
    // run. The static would otherwise keep the queue alive after it is deleted below.
    EventVideoOut::queue.reset();
    EXPECT_EQ(Kernel::sceKernelDeleteEqueue(eq), 0);
}

// In a child process: the VideoOut driver keeps the command processor and
// the presenter it was given, which the next test's registration replaces.
// Prints what it saw and ends with 0.
void FlipThroughVideoOut() {
    namespace VideoOut = Libraries::VideoOut;
    // Allocated once and never freed: the process leaves through _Exit, so the cache stays valid
    // for as long as the driver may use it.
    static VideoOutTest::FakeTextureCache* const cache = new VideoOutTest::FakeTextureCache;
    Core::Loader::SymbolsResolver resolver;
    VideoOut::RegisterLib(&resolver, {Gnm::liverpool, Gnm::presenter, cache});
    Gnm::SetVideoOutCalls(nullptr); // VideoOut's own functions
    auto& presenter = static_cast<GnmTest::FakePresenter&>(*Gnm::presenter);

    constexpr s32 handle = 1;
    alignas(256) static std::array<u32, 64> display{};
    void* const addresses[] = {display.data()};
    VideoOut::BufferAttribute attribute{};
    VideoOut::sceVideoOutSetBufferAttribute(&attribute, 0x80000000u, 1, 0, 1920, 1080, 1920);
    long long eq = -1;
    int udata = 0;
    // The chain stops at the first failure, and the order matters: the buffers and the flip event
    // need an open handle, and the event also needs the queue. Any failed step shows up as
    // opened=0 in the printed line.
    const bool opened = VideoOut::sceVideoOutOpen(255, 0, 0, nullptr) == handle &&
                        VideoOut::sceVideoOutRegisterBuffers(handle, 0, addresses, 1,
                                                             &attribute) == 0 &&
                        Kernel::sceKernelCreateEqueue(&eq, "flip") == 0 &&
                        VideoOut::sceVideoOutAddFlipEvent(eq, handle, &udata) == 0;

    static std::vector<u32> dcb;
    dcb = FlipDcb(0);
    u32* dcbs[] = {dcb.data()};
    const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
    const s32 submitted = Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr,
                                                                 nullptr, handle, 0, 1, 0x1234);
    Kernel::OrbisKernelEvent ev{};
    int out = 0;
    u32 timeout_us = 5'000'000;
    // The result is not looked at, because a timeout leaves `out` at 0 and so appears as events=0
    // in the line that the parent compares.
    Kernel::sceKernelWaitEqueue(eq, &ev, 1, &out, &timeout_us);
    s64 data = 0;
    VideoOut::sceVideoOutGetEventData(&ev, &data);
    // The event and the present are separate effects of one flip, so having the first does not
    // mean the second has happened yet. Polling allows either order.
    const bool presented = WaitFor([&] { return presenter.flips.load() >= 1; });
    // EXPECT_EXIT matches its pattern against the child's stderr, so one line carries all results.
    // A mismatch then shows which step went wrong.
    std::fprintf(stderr, "opened=%d submitted=%d events=%d data=%llx udata=%d presented=%d "
                 "buffer=%d\n",
                 opened, submitted, out, static_cast<long long>(data),
                 ev.udata == reinterpret_cast<u64>(&udata), presented,
                 presenter.last_address.load() == reinterpret_cast<u64>(display.data()));
    // _Exit does not flush streams and runs no static destructors, so the output is flushed by
    // hand first.
    std::fflush(nullptr);
    std::_Exit(0);
}

TEST_F(GnmSubmit, ASubmitAndFlipThroughVideoOutEndsInTheFlipEventAndAPresent) {
    EXPECT_EXIT(FlipThroughVideoOut(), testing::ExitedWithCode(0),
                "opened=1 submitted=0 events=1 data=1234 udata=1 presented=1 buffer=1");
}

TEST_F(GnmSubmit, AFullFlipQueueSubmitsNothing) {
    std::vector<u32> dcb = FlipDcb(0);
    const std::vector<u32> before = dcb;
    u32* dcbs[] = {dcb.data()};
    const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
    // This VideoOut error is translated to the driver's own 0x80D11081, while 0x80290002 below is
    // passed on unchanged.
    FakeVideoOut::submit_result = static_cast<s32>(0x80290012);
    EXPECT_EQ(
        Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 0, 1, 0),
        static_cast<s32>(0x80D11081));
    FakeVideoOut::submit_result = static_cast<s32>(0x80290002);
    EXPECT_EQ(
        Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 0, 1, 0),
        static_cast<s32>(0x80290002));
    // The DCB is still unpatched after both refusals. The driver must therefore ask VideoOut for
    // the flip before it rewrites the placeholder, which lets the game submit the same buffer
    // again.
    EXPECT_EQ(dcb, before);
    EXPECT_EQ(Gnm::liverpool->PendingSubmits(), 0u);
}

// Runs in the child process of a death test. The tests that use it have no fixture, so it installs
// the driver and the VideoOut calls itself. The DCB is taken by value and is the function's own to
// patch.
void FlipWith(std::vector<u32> dcb, u32 buf_idx) {
    TestHost::InstallRuntimeFatal();
    GnmTest::RegisterWithFakes(0);
    Gnm::SetVideoOutCalls(&FakeVideoOut::kCalls);
    u32* dcbs[] = {dcb.data()};
    const u32 sizes[] = {static_cast<u32>(dcb.size() * 4)};
    Gnm::sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, buf_idx, 1, 0);
}

// Leaves the output address unwritten and returns a negative error, which the driver has to notice
// before it uses the address.
SYSV_ABI s32 FailingLabels(s32, u64*) {
    return static_cast<s32>(0x8029000B);
}

void WaitFlipWithoutLabels() {
    TestHost::InstallRuntimeFatal();
    static constexpr Gnm::VideoOutCalls calls{&FakeVideoOut::SubmitEopFlip, &FailingLabels};
    Gnm::SetVideoOutCalls(&calls);
    // Exactly the seven dwords the call demands, so the length check passes and the label query is
    // reached.
    u32 cmd[7];
    Gnm::sceGnmInsertWaitFlipDone(cmd, 7, 1, 0);
}

TEST(GnmSubmitDeathTest, AFailedLabelQueryAndTheDrawsWithoutAPacketAreFatal) {
    EXPECT_EXIT(WaitFlipWithoutLabels(), testing::ExitedWithCode(5),
                "sceVideoOutGetBufferLabelAddress call failed");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Gnm::sceGnmDrawIndexMultiInstanced();
        },
        testing::ExitedWithCode(5), "Unreachable code!");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Gnm::sceGnmDrawIndirectCountMulti();
        },
        testing::ExitedWithCode(5), "Unreachable code!");
}

TEST(GnmSubmitDeathTest, AMalformedFlipRequestIsFatal) {
    // Long enough to pass the size check, but made of fillers only, so the search for the
    // placeholder's header is what fails.
    std::vector<u32> missing(64, 0x80000000);
    // The check's text follows "Assertion Failed!" on the critical line.
    EXPECT_EXIT(FlipWith(missing, 0), testing::ExitedWithCode(5),
                "Can't find `prepareFlip` packet");
    EXPECT_EXIT(FlipWith(FlipDcb(0), 0xFFFFFFFF), testing::ExitedWithCode(5),
                "Invalid VO buffer index");
    // Hint 1 with the target address 0x1002, which is not a multiple of 4. The low address bits
    // given to hint 10 are cleared instead.
    EXPECT_EXIT(FlipWith(FlipDcb(1, 0x1002), 0), testing::ExitedWithCode(5),
                "Invalid flip packet");
}

// A compute ring of 1024 dwords of one-dword fillers, with cells that the
// ring's WRITE_DATA packets set.
struct Ring {
    // The ring's base must be aligned to 256 bytes, and mapping refuses one that is off by a byte.
    // Its length in dwords is what the mapping calls pass as the ring size.
    alignas(256) std::array<u32, 1024> words;
    alignas(16) std::array<u32, 4> cells{};
    // Starts at a value other than 0, so that the 0 written by mapping the queue can be seen.
    alignas(16) u32 read_ptr = 0xFFFF;

    Ring() {
        words.fill(0x80000000);
    }
    // Puts a five-dword WRITE_DATA at dword `at`. It does not wrap, so `at` may be at most 1019,
    // and the doorbell offset has to be at least `at` + 5 for the whole packet to be queued.
    void WriteCell(u32 at, u32 cell, u32 value) {
        const u32 packet[] = {0xC0033700, 0x500, Lo(&cells[cell]), Hi(&cells[cell]), value};
        std::copy(std::begin(packet), std::end(packet), words.begin() + at);
    }
    u64 Base() const {
        return reinterpret_cast<u64>(words.data());
    }
};

TEST_F(GnmSubmit, TheDoorbellQueuesTheRingUpToTheOffsetAndWraps) {
    static Ring ring;
    // Repeated runs of the program keep the ring; its packets must not stay.
    ring.words.fill(0x80000000);
    ring.cells = {};
    const s32 vqid = Gnm::sceGnmMapComputeQueue(1, 2, ring.Base(), 1024, &ring.read_ptr);
    ASSERT_GE(vqid, 1);
    EXPECT_EQ(ring.read_ptr, 0u);
    const u32 q = static_cast<u32>(vqid);

    // Offsets are in dwords and exclusive: this queues 0 to 999, all fillers, and leaves the read
    // pointer at 1000 so that the next, smaller offset has to wrap.
    Gnm::sceGnmDingDong(q, 1000);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.read_ptr, 1000u);
    // 1000 -> 24: dwords 1000-1023, then 0-23.
    ring.WriteCell(1000, 0, 1);
    ring.WriteCell(10, 1, 2);
    // Lies beyond offset 24, so the wrapped run must stop before it and cell 2 stays 0. The run up
    // to 512 picks it up.
    ring.WriteCell(30, 2, 3);
    Gnm::sceGnmDingDong(q, 24);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.read_ptr, 24u);
    EXPECT_EQ(ring.cells[0], 1u);
    EXPECT_EQ(ring.cells[1], 2u);
    EXPECT_EQ(ring.cells[2], 0u);
    // The same offset again queues nothing.
    Gnm::sceGnmDingDong(q, 24);
    // 24 -> 512, then 512 -> 0: dwords 512-1023 (the cell at 30 ran with the first).
    Gnm::sceGnmDingDong(q, 512);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.cells[2], 3u);
    // Cleared so that the next run shows exactly which packets it executes: those at 600 and 1000
    // lie in 512-1023, the ones at 10, 30 and 100 do not.
    ring.cells = {};
    ring.WriteCell(600, 3, 4);
    ring.WriteCell(100, 1, 5);
    // Offset 0 stands for the end of the ring here. The read pointer wraps to 0 and does not stay
    // at 1024.
    Gnm::sceGnmDingDong(q, 0);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.read_ptr, 0u);
    EXPECT_EQ(ring.cells[3], 4u);
    EXPECT_EQ(ring.cells[0], 1u); // the packet at 1000
    EXPECT_EQ(ring.cells[1], 0u);

    // Past the ring, an unmapped or impossible vqid: ignored.
    Gnm::sceGnmDingDong(q, 1025);
    Gnm::sceGnmDingDong(57, 4);
    Gnm::sceGnmDingDong(q + 1, 4);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.read_ptr, 0u);

    // Unmapped, the vqid starts at its ring's start when mapped again.
    Gnm::sceGnmDingDong(q, 100);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(q), 0);
    // Unmapping a queue twice, or the vqid 0 that mapping never returns, is not an error.
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(q), 0);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(0), 0);
    ASSERT_EQ(Gnm::sceGnmMapComputeQueue(1, 2, ring.Base(), 1024, &ring.read_ptr), vqid);
    ring.cells = {};
    Gnm::sceGnmDingDong(q, 50);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.read_ptr, 50u);
    EXPECT_EQ(ring.cells[1], 2u); // the packet at 10 ran again
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(q), 0);
}

// Unmapping used to erase the ring while the command processor still held
// work for it, and the work's next lookup of the ring ended the process.
TEST_F(GnmSubmit, UnmappingAQueueWithWorkQueuedDropsTheWork) {
    static Ring ring;
    alignas(4) static u32 gate = 0;
    ring.words.fill(0x80000000);
    ring.cells = {};
    const s32 vqid = Gnm::sceGnmMapComputeQueue(1, 2, ring.Base(), 1024, &ring.read_ptr);
    ASSERT_GE(vqid, 1);
    const u32 q = static_cast<u32>(vqid);
    // Cell 0, a wait for the gate, then cell 1.
    ring.WriteCell(0, 0, 1);
    // Seven dwords at 5 to 11: wait until the gate in memory equals 1. Cell 0's packet takes 0 to
    // 4 and cell 1's 12 to 16, which gives the doorbell offset 17.
    const u32 wait[] = {0xC0053C00, 0x13, Lo(&gate), Hi(&gate), 1, 0xFFFFFFFF, 10};
    std::copy(std::begin(wait), std::end(wait), ring.words.begin() + 5);
    ring.WriteCell(12, 1, 2);
    Gnm::sceGnmDingDong(q, 17);
    // Cell 0 proves that the command processor has started on this ring. The gate is still 0, so
    // it cannot get past the wait, and the unmap below meets a half-finished run.
    ASSERT_TRUE(WaitFor([] { return ring.cells[0] == 1; }));

    TestHost::CapturedLog log;
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(q), 0);
    // Opened only after the unmap, so the command processor resumes on a queue that no longer
    // exists. The packet for cell 1 must be dropped, and the pending count must still come down to
    // 0.
    gate = 1;
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.cells[1], 0u);
    EXPECT_NE(log.Text().find(fmt::format(
                  "compute queue {} was unmapped with work queued: the rest is dropped", q)),
              std::string::npos);

    // Mapped again, the vqid runs its new work only.
    gate = 0;
    ring.words.fill(0x80000000);
    ASSERT_EQ(Gnm::sceGnmMapComputeQueue(1, 2, ring.Base(), 1024, &ring.read_ptr), vqid);
    ring.WriteCell(0, 2, 3);
    Gnm::sceGnmDingDong(q, 5);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.cells[2], 3u);
    EXPECT_EQ(ring.cells[1], 0u);
    EXPECT_EQ(ring.read_ptr, 5u);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(q), 0);
}

// The command processor read a ring's record with no lock while a guest
// thread mapping or unmapping a queue changed the list under it. The hook
// holds the command processor inside the record; the queue list must be
// locked then.
TEST_F(GnmSubmit, TheCommandProcessorHoldsTheQueueListWhileItReadsARing) {
    static Ring ring;
    ring.words.fill(0x80000000);
    ring.cells = {};
    const s32 vqid = Gnm::sceGnmMapComputeQueue(1, 2, ring.Base(), 1024, &ring.read_ptr);
    ASSERT_GE(vqid, 1);
    ring.WriteCell(0, 0, 1);

    struct Probe {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
        bool checked = false;
    };
    // The hook captures nothing, so it reaches the probe through static storage. The two flags are
    // reset because a repeated run would find them still set.
    static Probe probe;
    probe.held = false;
    probe.checked = false;
    // Runs on the command processor's thread, reports that it is inside the record and then parks
    // there. The limit of 30 seconds lets the thread go on if the test gives up early.
    AmdGpu::Liverpool::asc_record_hook = [] {
        std::unique_lock lock{probe.mutex};
        probe.held = true;
        probe.cv.notify_all();
        probe.cv.wait_for(lock, std::chrono::seconds(30), [] { return probe.checked; });
    };
    Gnm::sceGnmDingDong(static_cast<u32>(vqid), 5);
    {
        std::unique_lock lock{probe.mutex};
        ASSERT_TRUE(probe.cv.wait_for(lock, std::chrono::seconds(30), [] { return probe.held; }));
    }
    {
        // Tried from the test's thread, not the one that should own the mutex; a std::mutex must
        // not be tried by its own holder. The inner scope releases the list again should the lock
        // succeed, or the command processor could block on it.
        std::unique_lock list{Gnm::liverpool->asc_queues_mutex, std::try_to_lock};
        EXPECT_FALSE(list.owns_lock()) << "a map or unmap could change the record now";
    }
    // Cleared while the command processor is still parked in the hook, so later reads of a record
    // do not enter it again.
    AmdGpu::Liverpool::asc_record_hook = nullptr;
    {
        std::scoped_lock lock{probe.mutex};
        // Set under the probe's mutex, so the change cannot slip between the parked thread's test
        // of the flag and its sleep.
        probe.checked = true;
        probe.cv.notify_all();
    }
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(ring.cells[0], 1u);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(static_cast<u32>(vqid)), 0);
}

TEST_F(GnmSubmit, MappingChecksItsArgumentsInOrder) {
    alignas(256) static u32 ring[1];
    alignas(4) static u32 read_ptr[2];
    const u64 base = reinterpret_cast<u64>(ring);
    // Two bytes past an aligned u32, so the read pointer address is not a multiple of 4.
    const auto unaligned_ptr = reinterpret_cast<u32*>(reinterpret_cast<uptr>(read_ptr) + 2);
    struct Case {
        s32 result;
        u32 expected;
    };
    // The calls run while the array is initialised, in the order written. Each row repairs the
    // argument that the previous one was refused for, while later ones stay wrong, so the code
    // shows which check comes first: pipe, queue, base alignment, ring size, read pointer. Sizes 3
    // and 0 are both refused; 1 is accepted further down.
    const Case cases[] = {
        {Gnm::sceGnmMapComputeQueue(7, 8, base + 1, 3, unaligned_ptr), 0x80D17000},
        {Gnm::sceGnmMapComputeQueue(6, 8, base + 1, 3, unaligned_ptr), 0x80D17001},
        {Gnm::sceGnmMapComputeQueue(6, 7, base + 1, 3, unaligned_ptr), 0x80D17003},
        {Gnm::sceGnmMapComputeQueue(6, 7, base, 3, unaligned_ptr), 0x80D17002},
        {Gnm::sceGnmMapComputeQueue(6, 7, base, 0, read_ptr), 0x80D17002},
        {Gnm::sceGnmMapComputeQueue(6, 7, base, 1, unaligned_ptr), 0x80D17004},
        {Gnm::sceGnmMapComputeQueue(6, 7, base, 1, nullptr), 0x80D17004},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<u32>(c.result), c.expected);
    }
    // A marker that mapping has to overwrite with 0.
    read_ptr[0] = 9;
    const s32 vqid = Gnm::sceGnmMapComputeQueueWithPriority(6, 7, base, 1, read_ptr, 3);
    EXPECT_GE(vqid, 1);
    EXPECT_EQ(read_ptr[0], 0u);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(static_cast<u32>(vqid)), 0);
}

TEST_F(GnmSubmit, AFiftySeventhComputeQueueIsRefused) {
    alignas(256) static u32 ring[1];
    static u32 read_ptr;
    const u64 base = reinterpret_cast<u64>(ring);
    std::vector<s32> vqids;
    // All 56 queues use the same pipe, queue, ring and read pointer. Sharing them is accepted, so
    // the number of free vqids is what runs out.
    for (int i = 0; i < 56; ++i) {
        vqids.push_back(Gnm::sceGnmMapComputeQueue(0, 0, base, 1, &read_ptr));
        ASSERT_GE(vqids.back(), 1);
        ASSERT_LE(vqids.back(), 56);
    }
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, base, 1, &read_ptr), Gnm::ORBIS_GNM_ERROR_FAILURE);
    // A freed queue can be mapped again.
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(static_cast<u32>(vqids[20])), 0);
    // Only the freed slot is available, so the call must return that very vqid. The next call
    // finds the table full again.
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, base, 1, &read_ptr), vqids[20]);
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, base, 1, &read_ptr), Gnm::ORBIS_GNM_ERROR_FAILURE);
    for (const s32 vqid : vqids) {
        EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(static_cast<u32>(vqid)), 0);
    }
}

TEST_F(GnmSubmit, AnEventIdThatNamesNoInterruptIsRefused) {
    long long eq = -1;
    ASSERT_EQ(Kernel::sceKernelCreateEqueue(&eq, "gnm"), 0);
    // 65 is the first id above the highest accepted one. The last value has 0x41 = 65 in its low
    // 32 bits, so it is refused for the same reason.
    for (const u64 id : {u64{65}, u64{0xFFFFFFFF}, u64{0x1'0000'0041}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Gnm::sceGnmAddEqEvent(eq, id, nullptr), static_cast<s32>(0x80020009));
        EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq, id), static_cast<s32>(0x80020009));
    }
    // Only the low 32 bits name the interrupt.
    EXPECT_EQ(Gnm::sceGnmAddEqEvent(eq, 0x1'0000'0040, nullptr), 0);
    EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq, 0x1'0000'0040), 0);
    EXPECT_EQ(Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST_F(GnmSubmit, GpuInterruptsBecomeGraphicsEventsForComputeAndEndOfPipeOnly) {
    long long eq = -1;
    ASSERT_EQ(Kernel::sceKernelCreateEqueue(&eq, "gnm"), 0);
    // A handle that belongs to no queue gives the same error as an id without an interrupt.
    EXPECT_EQ(Gnm::sceGnmAddEqEvent(eq + 1000, 64, nullptr), static_cast<s32>(0x80020009));
    EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq + 1000, 64), static_cast<s32>(0x80020009));
    // Deleting an event that was never added reports success, as long as the queue and the id are
    // valid.
    EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq, 33), 0); // never added

    int udata = 0;
    for (const u64 id : {u64{64}, u64{3}, u64{8}}) {
        ASSERT_EQ(Gnm::sceGnmAddEqEvent(eq, id, &udata), 0);
        // Adding it again replaces the handler.
        ASSERT_EQ(Gnm::sceGnmAddEqEvent(eq, id, &udata), 0);
    }
    // Idents of the events the wait reports.
    const auto triggered = [eq, &udata](u32 timeout_us) {
        Kernel::OrbisKernelEvent ev[4]{};
        int out = 0;
        Kernel::sceKernelWaitEqueue(eq, ev, 4, &out, &timeout_us);
        std::set<u64> idents;
        for (int i = 0; i < out; ++i) {
            EXPECT_EQ(ev[i].filter, Kernel::OrbisKernelEvent::GraphicsCore);
            EXPECT_EQ(ev[i].udata, reinterpret_cast<u64>(&udata));
            EXPECT_EQ(static_cast<u64>(Gnm::sceGnmGetEqEventType(&ev[i])), ev[i].ident);
            idents.insert(ev[i].ident);
        }
        return idents;
    };
    Irq().Signal(InterruptId::GfxEop);
    EXPECT_EQ(triggered(1'000'000), (std::set<u64>{64}));
    Irq().Signal(InterruptId::Compute3RelMem);
    EXPECT_EQ(triggered(1'000'000).count(3), 1u);
    // Interrupt 8 has a handler but triggers nothing.
    Irq().Signal(InterruptId::GfxFlip);
    // The wait has to run into its timeout to show that nothing came, so it is kept to 20 ms.
    EXPECT_EQ(triggered(20'000).count(8), 0u);

    for (const u64 id : {u64{64}, u64{3}, u64{8}}) {
        EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq, id), 0);
    }
    // The same signal that produced event 64 above must now reach nobody, since the handlers were
    // removed together with the events.
    Irq().Signal(InterruptId::GfxEop);
    EXPECT_TRUE(triggered(20'000).empty());
    EXPECT_EQ(Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST(GnmSmallEntryPoints, TheCoreClockFollowsTheConsoleModel) {
    EXPECT_EQ(Gnm::sceGnmGetGpuCoreClockFrequency(), 800000000u);
    // Constructed between the two reads, so only the second one sees the other console model.
    GnmTest::NeoModel neo;
    EXPECT_EQ(Gnm::sceGnmGetGpuCoreClockFrequency(), 911000000u);
}

TEST(GnmSmallEntryPoints, AnswerAsTheirTablesSay) {
    // A marker value: it shows whether a call writes its output. A refused sceGnmBeginWorkload
    // sets it to 0, whereas a refused sceGnmCreateWorkloadStream below leaves its 7 alone.
    u64 workload = 7;
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(0, nullptr), 3);

    u32 stream = 7;
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(0, &stream), 3);
    EXPECT_EQ(stream, 7u);
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(1, nullptr), 3);
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(1, &stream), 0);
    EXPECT_EQ(stream, 1u);

    struct End {
        u64 workload;
        s32 result;
    };
    // A workload is accepted if it is not 0 and its top four bits are clear. 0x0FFFFFFFFFFFFFFF is
    // the largest such value and 0x1000000000000000 the first one refused above it.
    for (const End e : {End{0, 2}, End{1, 0}, End{0x0FFFFFFFFFFFFFFF, 0},
                        End{0xF000000000000000, 2}, End{0xFFFFFFFFFFFFFFFF, 2},
                        End{0x1000000000000000, 2}}) {
        EXPECT_EQ(Gnm::sceGnmEndWorkload(e.workload), e.result) << std::hex << e.workload;
    }

    EXPECT_EQ(Gnm::sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    // Asked twice, because the address must stay the same from call to call.
    EXPECT_EQ(Gnm::sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(Gnm::sceGnmLogicalCuMaskToPhysicalCuMask(0, 0x3F), 0x3F);
    // The mask comes back unchanged, also when it is negative.
    EXPECT_EQ(Gnm::sceGnmLogicalCuMaskToPhysicalCuMask(5, -12), -12);
}

TEST(GnmSmallEntryPoints, WaitOnAddressWritesAMemoryOrRegisterWait) {
    GnmTest::Buffer buffer{14};
    // The length must be exactly 14 dwords; one less, one more or a null buffer is refused before
    // anything is written.
    EXPECT_EQ(Gnm::sceGnmComputeWaitOnAddress(buffer.data(), 13, 0x1000, 1, 3, 2), -1);
    EXPECT_EQ(Gnm::sceGnmComputeWaitOnAddress(buffer.data(), 15, 0x1000, 1, 3, 2), -1);
    EXPECT_EQ(Gnm::sceGnmComputeWaitOnAddress(nullptr, 14, 0x1000, 1, 3, 2), -1);
    EXPECT_TRUE(buffer.Pristine());
    // Marks dwords the call skips: the payload of the NOPs keeps what the buffer held before.
    constexpr u32 U = GnmTest::Untouched;
    // The 14 dwords are a NOP of 4, a WAIT_REG_MEM of 7 and a NOP of 3. The address 0xFFFF yields
    // a register wait, without the memory bit 0x10, and is kept whole. Of the function 0xB only
    // the low three bits remain, which gives 3.
    ASSERT_EQ(Gnm::sceGnmComputeWaitOnAddress(buffer.data(), 14, 0xFFFF, 0xFF, 0xB, 9), 0);
    EXPECT_EQ(Hex(buffer.Written()), Hex({0xC0021000, 0, U, U, 0xC0053C00, 3, 0xFFFF, 0, 9, 0xFF,
                                          10, 0xC0011000, 0, U}));
    // A memory wait: function 6 with the memory bit gives 0x16. The address 0x123456787 is split
    // into 0x23456784 and 1, with its two low bits cleared. The reference 9 comes before the mask
    // 0xFF, the reverse of the argument order.
    ASSERT_EQ(Gnm::sceGnmComputeWaitOnAddress(buffer.data(), 14, 0x123456787, 0xFF, 6, 9), 0);
    EXPECT_EQ(Hex(buffer.Written()), Hex({0xC0021000, 0, U, U, 0xC0053C00, 0x16, 0x23456784,
                                          0x1, 9, 0xFF, 10, 0xC0011000, 0, U}));
}

} // namespace
