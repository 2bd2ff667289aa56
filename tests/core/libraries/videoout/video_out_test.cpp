// The VideoOut library and driver over the real command processor and event
// queues, with a recording presenter and texture cache. The present thread
// runs at 1 kHz.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/emulator_settings.h"
#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform/irq_controller.h"
#include "formats/nid.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/videoout/fake_display.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace Libraries::VideoOut;
using Libraries::Kernel::OrbisKernelEvent;
using Platform::InterruptId;
using VideoOutTest::FakePresenter;
using VideoOutTest::FakeTextureCache;
using AmdGpuTest::WaitFor;

// Read once, by the first RegisterLib.
const bool g_vblank_setting = [] {
    // Runs during static initialisation, before main starts a test, so the variable is already set
    // when the first registration reads it.
    _putenv("ORVAND_VBLANK_HZ=1000");
    return true;
}();

AmdGpu::Liverpool& CommandProcessor() {
    // One command processor serves all the tests in the program, so its mapped queues and any
    // unfinished submission carry over from one test to the next.
    static AmdGpu::Liverpool* const liverpool = new AmdGpu::Liverpool; // lives to the exit
    return *liverpool;
}

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// The width is passed again as the pitch, which satisfies the pitch check of buffer registration;
// a pitch of width - 1 is refused.
BufferAttribute Attribute(u32 width = 1920, u32 height = 1080) {
    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, 0x80000000u, 1, 0, width, height, width);
    return attribute;
}

// WAIT_REG_MEM until the memory word at `address` equals `reference`.
std::vector<u32> WaitRegMemEqual(u64 address, u32 reference) {
    // The header announces the six words that follow: control, low and high half of the address,
    // reference, mask and poll interval. The full mask compares all 32 bits, which for a 64-bit
    // buffer label means its low word only.
    return {AmdGpuTest::Type3(0x3C, 6), 0x10 | 3, static_cast<u32>(address),
            static_cast<u32>(address >> 32), reference, 0xFFFFFFFF, 10};
}

// WRITE_DATA of one word to memory.
std::vector<u32> WriteData(u64 address, u32 value) {
    // Four words follow the header: control, the two halves of the address and the value. Placed
    // behind a wait in the same buffer, the write shows that the wait has ended.
    return {AmdGpuTest::Type3(0x37, 4), 5u << 8, static_cast<u32>(address),
            static_cast<u32>(address >> 32), value};
}

// Maps compute queue 1 of the process's command processor, once per program.
bool MapComputeQueueOne() {
    // Static, because the queue keeps a pointer to it after this function has returned.
    static u32 ring_read = 0;
    // The static initialiser makes a second call reuse the first result; another insert would take
    // a further slot. Slot index 0 is what SubmitAsc addresses as queue 1, so the answer is false
    // if some other queue took that slot first.
    static const bool mapped = [] {
        AmdGpu::Liverpool& cp = CommandProcessor();
        const Common::SlotId slot = cp.asc_queues.insert();
        cp.asc_queues[slot].read_addr = &ring_read;
        cp.asc_queues[slot].ring_size_dw = 0x1000;
        return slot.index == 0;
    }();
    return mapped;
}

// Gives each test a newly registered library over the shared command processor and fakes. The port
// is not opened here: a test opens it itself, mostly through OpenWithBuffers, and TearDown closes
// it.
class VideoOut : public ::testing::Test {
protected:
    // The driver of a test runs on until the next test replaces it, so the
    // fakes outlive every test.
    VideoOut() : presenter{Presenter()}, cache{Cache()} {}

    void SetUp() override {
        (void)g_vblank_setting;
        // Registration comes before the resets, since the previous test's driver runs until it is
        // replaced and could still add records to fakes that were already cleared.
        RegisterLib(&resolver, {&CommandProcessor(), &presenter, &cache});
        presenter.Reset();
        cache.Reset();
    }
    void TearDown() override {
        // Opens the gate first, so that a test which ended while holding flips leaves no thread
        // waiting in Present. It also drops an on_present callback that may refer to the test's
        // port. The result of the close below is ignored because a test may have closed the port
        // itself.
        presenter.Reset();
        sceVideoOutClose(MainPortHandle);
    }

    // The port object exists whether or not it is open: tests read its status after a close and
    // its labels without any open.
    VideoOutPort& Port() {
        return *GetDriver()->GetPort(MainPortHandle);
    }
    FlipStatus Status() {
        FlipStatus status{};
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(sceVideoOutGetFlipStatus(MainPortHandle, &status), 0);
        return status;
    }
    // Opens the port and registers `count` buffers from slot 0.
    void OpenWithBuffers(s32 count) {
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), MainPortHandle);
        std::vector<void*> addresses;
        for (s32 i = 0; i < count; ++i) {
            // Each display buffer is a single word. That is enough because the fakes record the
            // address and do not read through it; count may be at most 16, the size of the array.
            addresses.push_back(&buffers[i]);
        }
        const BufferAttribute attribute = Attribute();
        ASSERT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), count,
                                             &attribute),
                  0);
    }
    // Opens two buffers, puts buffer 0 on screen and raises its label as the
    // end of pipe of its flip would: a wait on the label lasts until a flip.
    VideoOutPort& ShowBufferZeroWithItsLabelRaised() {
        OpenWithBuffers(2);
        EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
        EXPECT_TRUE(WaitForPending(0));
        // Raised only after buffer 0's own flip has ended, so the next presented flip to another
        // buffer is the one that clears it.
        Port().buffer_labels[0] = 1;
        return Port();
    }
    bool WaitForFlips(size_t n) {
        return WaitFor([&] { return presenter.Flips().size() >= n; });
    }
    // Waits for an exact number. Zero means that the requests have ended, not that they were
    // shown: a request whose frame could not be made also leaves the count.
    bool WaitForPending(s32 n) {
        return WaitFor([&] { return sceVideoOutIsFlipPending(MainPortHandle) == n; });
    }

    static FakePresenter& Presenter() {
        // The object is deliberately left allocated, so the last driver's present thread can still
        // call it while the process exits.
        static FakePresenter* const fake = new FakePresenter;
        return *fake;
    }
    static FakeTextureCache& Cache() {
        static FakeTextureCache* const fake = new FakeTextureCache;
        return *fake;
    }

    Core::Loader::SymbolsResolver resolver;
    FakePresenter& presenter;
    FakeTextureCache& cache;
    std::array<u32, 16> buffers{};
};

TEST(VideoOutSettings, VblankPeriodFromTheSetting) {
    struct Row {
        const char* value;
        long long period_ns;
    };
    // An unset value gives 60 Hz, where 1'000'000'000 / 60 is cut to 16'666'666 ns. Zero, a
    // negative number and text that is no number all end at one second, the period of 1 Hz, so
    // none of them leads to a division by zero.
    const Row rows[] = {{nullptr, 16'666'666},     {"120", 8'333'333},
                        {"0", 1'000'000'000},      {"-5", 1'000'000'000},
                        {"fast", 1'000'000'000}};
    for (const Row& row : rows) {
        const long hz = EmulatorSettingsImpl::ParseVblankFrequency(row.value);
        EXPECT_EQ(VblankPeriod(hz).count(), row.period_ns) << (row.value ? row.value : "unset");
    }
}

TEST(VideoOutSettings, PixelFormatNames) {
    EXPECT_EQ(GetPixelFormatString(0x88060000u), "A2R10G10B10");
    EXPECT_EQ(GetPixelFormatString(0xC1060000u), "A16R16G16B16Float");
    // A value without a known name comes back as its hexadecimal text.
    EXPECT_EQ(GetPixelFormatString(0x12345678u), "0x12345678");
    // Having a name and being usable for a display buffer are separate questions: 0xC1060000 has a
    // name above and is still refused here.
    EXPECT_TRUE(IsDisplayBufferFormat(0x88740000u));
    EXPECT_FALSE(IsDisplayBufferFormat(0xC1060000u)) << "the texture cache has no such format";
}

TEST_F(VideoOut, RegisterBuffersChecksInOrder) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), MainPortHandle);
    std::array<void*, 16> addresses{};
    for (size_t i = 0; i < addresses.size(); ++i) {
        addresses[i] = &buffers[i];
    }
    const BufferAttribute good = Attribute();
    struct Row {
        const char* what;
        s32 start;
        s32 count;
        s32 expected;
    };
    // Run in order: each row sees the state the earlier rows left.
    const Row rows[] = {
        {"10 + 7 runs past the 16 slots", 10, 7, ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE},
        {"negative start", -1, 1, ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE},
        {"all 16 slots", 0, 16, 0},
        {"a slot in use", 15, 1, static_cast<s32>(0x80290010)},
        {"no slot: group 1", 0, 0, 1},
        {"no slot: group 2", 0, 0, 2},
        {"no slot: group 3", 0, 0, 3},
        {"a fifth group, even with bad indices", 10, 7, static_cast<s32>(0x8029000F)},
    };
    // Success returns the group index: the sixteen buffers form group 0, and three empty
    // registrations form 1 to 3. The refused row for slot 15 uses up no group. With four groups
    // taken, 10 + 7 gives the group error where the first row gave the range error, so the group
    // limit is checked before the range.
    for (const Row& row : rows) {
        EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, row.start, addresses.data(),
                                             row.count, &good),
                  row.expected)
            << row.what;
    }
    const auto taken = cache.Taken();
    ASSERT_EQ(taken.size(), 16u) << "bufferNum 0 registers no buffer";
    EXPECT_EQ(taken[15].address, reinterpret_cast<u64>(&buffers[15]));
    EXPECT_EQ(Port().buffer_slots[15].group_index, 0);

    // Each mend reveals the next check in line; the format comes last.
    ASSERT_EQ(sceVideoOutUnregisterBuffers(MainPortHandle, 3), 0);
    // Group 3 has just been freed, so the calls below get past the group limit. The copy is then
    // broken in five fields at once and repaired one at a time; the error that each call returns
    // shows which check comes next. A count of 0 keeps the occupied slots out of it.
    BufferAttribute bad = good;
    bad.reserved1 = 1;
    bad.aspectRatio = 1;
    bad.pitchInPixel = bad.width - 1;
    bad.tilingMode = 2;
    bad.pixelFormat = 0x12345678;
    TestHost::CapturedLog log;
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad),
              0x80290001);
    bad.reserved1 = 0;
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad),
              static_cast<s32>(0x80290008));
    bad.aspectRatio = 0;
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad),
              static_cast<s32>(0x80290004));
    // The pitch was 1919 for a width of 1920; equal values are enough to pass.
    bad.pitchInPixel = bad.width;
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad),
              static_cast<s32>(0x80290007));
    bad.tilingMode = 0;
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad),
              0x80290001)
        << "an unknown format is refused before the texture cache sees it";
    EXPECT_NE(log.Text().find("Unsupported pixel format 0x12345678"), std::string::npos)
        << log.Text();
    bad.pixelFormat = static_cast<s32>(0xC1060000u);
    // Changing the attribute of an existing group applies the same format rule, so a format with a
    // name but no display support fails here too.
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(MainPortHandle, 0, &bad), 0x80290001);
    bad.pixelFormat = static_cast<s32>(0x88060000u);
    // The index is 3 again: the freed group is reused, and the refused attempts above took none.
    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses.data(), 0, &bad), 3);
    EXPECT_EQ(cache.Taken().size(), 16u);

    EXPECT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, nullptr, 1, &good), 0x80290002);
    EXPECT_EQ(sceVideoOutRegisterBuffers(2, 0, addresses.data(), 1, &good),
              static_cast<s32>(0x8029000B));
    // Group indices run from 0 to 3, so 4 is out of range.
    EXPECT_EQ(sceVideoOutUnregisterBuffers(MainPortHandle, 4), 0x80290001);
}

TEST_F(VideoOut, OpenCloseAndReopen) {
    TestHost::CapturedLog log;
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), static_cast<s32>(0x80290009));
    EXPECT_NE(log.Text().find("All available handles are open"), std::string::npos);
    // The port is open at this point, yet the answer differs from the one above: the nonzero third
    // argument is checked before the open state.
    EXPECT_EQ(sceVideoOutOpen(255, 0, 1, nullptr), 0x80290001);
    // Opening also hands the port to the command processor, which needs it to recognise waits on
    // buffer labels.
    EXPECT_EQ(CommandProcessor().vo_port.load(), &Port());

    // Index -1 asks for a blank frame and needs no registered buffer.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 77), 0);
    ASSERT_TRUE(WaitForFlips(1));
    // Polled separately, because the presenter records the flip inside Present and the port's
    // status may follow a moment later.
    ASSERT_TRUE(WaitFor([&] { return Status().flipArg == 77; }));
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    const FlipStatus status = Status();
    // Reopening starts from a clean status: the argument 77 of the earlier flip is gone, and -1
    // stands for no flip yet.
    EXPECT_EQ(status.flipArg, -1);
    EXPECT_EQ(status.currentBuffer, -1);
    EXPECT_EQ(status.count, 0u);

    SceVideoOutResolutionStatus resolution{};
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), 0);
    EXPECT_EQ(resolution.screenWidth, 1920);
    EXPECT_EQ(resolution.viewHeight, 1080);
    EXPECT_EQ(resolution.refreshRate, 3u);
    EXPECT_EQ(resolution.screenSizeInInches, 50.0f);
}

TEST_F(VideoOut, SubmitFlipChecks) {
    OpenWithBuffers(1);
    TestHost::CapturedLog log;
    EXPECT_EQ(sceVideoOutSubmitFlip(2, 0, 1, 0), static_cast<s32>(0x8029000B));
    // Valid indices are -1 for a blank frame and 0 to 15 for the slots, so 16 and -2 lie just
    // outside. A slot in range without a buffer gets the same error.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 16, 1, 0), static_cast<s32>(0x8029000A));
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -2, 1, 0), static_cast<s32>(0x8029000A));
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 0), static_cast<s32>(0x8029000A))
        << "slot 1 is not registered";
    // Flip mode 2 is logged but not refused, and the flip goes through with its argument.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 2, 5), 0);
    EXPECT_NE(log.Text().find("flipmode = 2"), std::string::npos);
    ASSERT_TRUE(WaitForFlips(1));
    const auto prepared = presenter.PreparedFrames();
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].address, reinterpret_cast<u64>(&buffers[0]));
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(Status().currentBuffer, 0);
    EXPECT_EQ(Status().flipArg, 5);
}

TEST_F(VideoOut, SixteenPendingFlipsAreAcceptedAndTheNextIsRefused) {
    OpenWithBuffers(1);
    presenter.Hold(true);
    // With the gate closed nothing finishes, so the count only grows. The seventeenth submission
    // finds 16 pending and is still accepted; the next finds 17 and is refused.
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0) << i;
    }
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 17);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 17), static_cast<s32>(0x80290012));
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 18), 0) << "a blank flip is never refused";
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 18);
    presenter.Hold(false);
    ASSERT_TRUE(WaitForPending(0));
    // Seventeen buffer flips and one blank. The refused request with argument 17 left no trace, so
    // the last argument is the blank flip's 18.
    EXPECT_EQ(presenter.Flips().size(), 18u);
    EXPECT_EQ(Status().flipArg, 18);
}

TEST_F(VideoOut, FlipRateTakesFramesOnEveryNthVblank) {
    OpenWithBuffers(1);
    VideoOutPort& port = Port();
    // Called inside Present on the present thread, so each record carries the vblank count of the
    // moment its flip was shown.
    presenter.OnPresent([&port] { return port.vblank_status.count; });
    for (const s32 rate : {1, 2}) {
        ASSERT_EQ(sceVideoOutSetFlipRate(1, rate), 0);
        // Index of the first flip made at this rate. All four flips of a round are awaited before
        // the rate changes, so rounds do not mix.
        const size_t before = presenter.Flips().size();
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
        }
        ASSERT_TRUE(WaitForFlips(before + 4));
        const auto flips = presenter.Flips();
        for (size_t i = before; i < flips.size(); ++i) {
            // A rate of n lets flips through on multiples of n + 1: rate 1 on vblanks 2, 4, 6 and
            // rate 2 on 3, 6, 9.
            EXPECT_EQ(flips[i].vblank % static_cast<u64>(rate + 1), 0u)
                << "rate " << rate << ", vblank " << flips[i].vblank;
        }
    }
    EXPECT_EQ(sceVideoOutSetFlipRate(1, -1), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 9), 0);
    EXPECT_TRUE(WaitForPending(0)) << "a negative rate flips at every vblank";
}

TEST_F(VideoOut, APresentedFlipClearsThePreviousBuffersLabel) {
    OpenWithBuffers(2);
    VideoOutPort& port = Port();
    // Both labels start raised, so that a clear can be seen and a missing clear can be told from
    // it.
    port.buffer_labels[0] = 1;
    port.buffer_labels[1] = 1;
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(port.buffer_labels[0], 1u) << "the first flip clears no label";
    EXPECT_EQ(port.buffer_labels[1], 1u);
    // Showing buffer 1 takes buffer 0 off the screen, and this clears label 0. Label 1 stays
    // raised until a later flip replaces buffer 1.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 0), 0);
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(port.buffer_labels[0], 0u);
    EXPECT_EQ(port.buffer_labels[1], 1u);
}

TEST_F(VideoOut, FlipEventCarriesTheFlipArgument) {
    OpenWithBuffers(1);
    long long eq = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&eq, "flips"), 0);
    ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, reinterpret_cast<void*>(0x55)), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0x1234), 0);
    OrbisKernelEvent ev{};
    int out = 0;
    // In microseconds, so five seconds; a lost event fails the test and does not hang it.
    u32 timeout = 5'000'000;
    ASSERT_EQ(Libraries::Kernel::sceKernelWaitEqueue(eq, &ev, 1, &out, &timeout), 0);
    ASSERT_EQ(out, 1);
    EXPECT_EQ(ev.udata, 0x55u);
    // The flip argument sits above the low 16 bits of the event data: 0x1234 is stored as 0x1234
    // << 16 plus whatever the low bits carry. sceVideoOutGetEventData below undoes the shift.
    EXPECT_EQ(static_cast<u64>(ev.data) >> 16, 0x1234u);
    s64 data = 0;
    EXPECT_EQ(sceVideoOutGetEventData(&ev, &data), 0);
    EXPECT_EQ(data, 0x1234);
    EXPECT_EQ(sceVideoOutGetEventId(&ev), 0);
    EXPECT_EQ(sceVideoOutGetEventCount(&ev), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(eq, 2, nullptr), static_cast<s32>(0x8029000B));
    EXPECT_EQ(sceVideoOutAddFlipEvent(9999, 1, nullptr), static_cast<s32>(0x8029000C));
    EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST_F(VideoOut, VblankEventAndWait) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    long long eq = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&eq, "vblanks"), 0);
    ASSERT_EQ(sceVideoOutAddVblankEvent(eq, 1, nullptr), 0);
    // Returns only after a vblank has passed, so the count read next cannot still be 0.
    EXPECT_EQ(sceVideoOutWaitVblank(1), 0);
    SceVideoOutVblankStatus status{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &status), 0);
    EXPECT_GT(status.count, 0u);
    OrbisKernelEvent ev{};
    int out = 0;
    u32 timeout = 5'000'000;
    ASSERT_EQ(Libraries::Kernel::sceKernelWaitEqueue(eq, &ev, 1, &out, &timeout), 0);
    EXPECT_EQ(ev.ident, VblankEventId);
    // The queue carries the internal ident, while the library reports its own number for the same
    // event: 1 for a vblank and 0 for a flip.
    EXPECT_EQ(sceVideoOutGetEventId(&ev), 1);
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, nullptr), 0x80290002);
    EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST(VideoOutEvents, EventIds) {
    struct Row {
        u64 ident;
        s16 filter;
        s32 expected;
    };
    const Row rows[] = {
        {6, OrbisKernelEvent::VideoOut, 0},     {7, OrbisKernelEvent::VideoOut, 1},
        {0x51, OrbisKernelEvent::VideoOut, 8},  {0x58, OrbisKernelEvent::VideoOut, 12},
        {0x59, OrbisKernelEvent::VideoOut, 2},  {0x63, OrbisKernelEvent::VideoOut, 1},
        {0x10006, OrbisKernelEvent::VideoOut, 0},
        {0x52, OrbisKernelEvent::VideoOut, static_cast<s32>(0x8029000D)},
        {6, OrbisKernelEvent::User, static_cast<s32>(0x8029000D)},
    };
    // Several idents share one answer, as 7 and 0x63 both give 1. 0x10006 counts as 6, so bits
    // above the low 16 do not matter here. 0x52 lies between two known idents and is refused, and
    // a known ident with the wrong filter is refused as well.
    for (const Row& row : rows) {
        const OrbisKernelEvent ev{row.ident, row.filter, 0, 0, 0, 0};
        EXPECT_EQ(sceVideoOutGetEventId(&ev), row.expected) << std::hex << row.ident;
    }
    EXPECT_EQ(sceVideoOutGetEventId(nullptr), 0x80290002);
    s64 data = 0;
    EXPECT_EQ(sceVideoOutGetEventData(nullptr, &data), 0x80290002);
}

TEST(VideoOutRecords, GammaAndModes) {
    SceVideoOutColorSettings settings{};
    // Both limits are included in the accepted range; the second loop steps just outside them.
    for (const f32 gamma : {0.1f, 2.0f}) {
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, gamma), 0) << gamma;
        EXPECT_EQ(settings.gamma, gamma);
    }
    for (const f32 gamma : {0.09f, 2.01f}) {
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, gamma), 0x80290001) << gamma;
    }

    std::array<u8, 32> mode{};
    // The buffer is larger than the size passed in: bytes 0 to 3 receive the size 24, bytes 4 to
    // 23 become 0xFF, and byte 24 must keep its zero.
    sceVideoOutModeSetAny_(reinterpret_cast<Mode*>(mode.data()), 24);
    u32 size = 0;
    std::memcpy(&size, mode.data(), 4);
    EXPECT_EQ(size, 24u);
    for (size_t i = 4; i < 24; ++i) {
        EXPECT_EQ(mode[i], 0xFF) << i;
    }
    EXPECT_EQ(mode[24], 0) << "nothing past the size";

    BufferAttribute attribute{};
    // The 0xAB pattern makes a field that the setter leaves alone visible, so the zeros below must
    // have been written by it.
    std::memset(&attribute, 0xAB, sizeof(attribute));
    sceVideoOutSetBufferAttribute(&attribute, 0x88060000u, 0, 0, 1280, 720, 1280);
    EXPECT_EQ(static_cast<u32>(attribute.pixelFormat), 0x88060000u);
    EXPECT_EQ(attribute.height, 720u);
    EXPECT_EQ(attribute.option, 0u);
    EXPECT_EQ(attribute.reserved0, 0u);
    EXPECT_EQ(attribute.reserved1, 0u);
}

TEST_F(VideoOut, OutputModeGammaAndCapability) {
    // The port is not opened in this test: handle 1 is accepted while closed, and handle 2 is
    // refused.
    Mode mode{};
    sceVideoOutModeSetAny_(&mode, sizeof(mode));
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, sizeof(mode), 0), 0);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 1, &mode, nullptr, sizeof(mode), 0),
              0x80290001);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(2, 0, &mode, nullptr, sizeof(mode), 0),
              static_cast<s32>(0x8029000B));
    // The setter filled the field with 0xFF, which passes as any value. Of the definite values
    // tried here, 0x0C is accepted and 0x01 is not.
    mode.colorimetry = 0x0C;
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, sizeof(mode), 0), 0);
    mode.colorimetry = 0x01;
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, sizeof(mode), 0),
              0x80290001);

    const SceVideoOutColorSettings settings{1.5f};
    EXPECT_EQ(sceVideoOutAdjustColor(1, &settings), 0);
    // Read without waiting, since the value reaches the presenter before the call returns.
    EXPECT_EQ(presenter.gamma.load(), 1.5f);
    EXPECT_EQ(sceVideoOutAdjustColor(2, &settings), static_cast<s32>(0x8029000B));
    EXPECT_EQ(sceVideoOutAdjustColor(1, nullptr), 0x80290002);

    // Starts with all bits set, so the 0 below shows that the call wrote the field.
    SceVideoOutDeviceCapabilityInfo info{~0ull};
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
    EXPECT_EQ(info.capability, 0u);
    EXPECT_EQ(sceVideoOutSetWindowModeMargins(1, 2, 3), 0);
}

TEST_F(VideoOut, LabelAddressHandsOutTheSixteenLabels) {
    u64 address = 0;
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, nullptr), 0x80290002);
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(2, &address), static_cast<s32>(0x8029000B));
    // A positive result is the number of labels, not an error.
    ASSERT_EQ(sceVideoOutGetBufferLabelAddress(1, &address), 16);
    EXPECT_EQ(address % 8, 0u);
    for (u64 i = 0; i < 16; ++i) {
        Port().buffer_labels[i] = 0x100 + i;
        // Reads through the address handed out, which must be the port's own array and not a copy.
        // Labels are 8 bytes apart, so label 3 is at address + 24.
        EXPECT_EQ(*reinterpret_cast<const u64*>(address + 8 * i), 0x100 + i);
        EXPECT_TRUE(Port().HoldsLabel(address + 8 * i));
    }
    // The end is exclusive: the labels fill 128 bytes, and address + 128 already lies outside.
    EXPECT_FALSE(Port().HoldsLabel(address + 8 * 16));
    EXPECT_FALSE(Port().HoldsLabel(address - 8));
    Port().buffer_labels.fill(0);
}

TEST_F(VideoOut, DeleteThenAddLeavesOneFlipEvent) {
    OpenWithBuffers(1);
    long long eq = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&eq, "flips"), 0);
    ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, nullptr), 0);
    ASSERT_EQ(sceVideoOutDeleteFlipEvent(eq, 1), 0);
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(eq, 1), 0) << "deleting an absent event is no error";
    ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, nullptr), 0);
    {
        // The present thread walks the same list, so a test must hold this mutex to look at it.
        std::scoped_lock lock{Port().event_mutex};
        EXPECT_EQ(Port().flip_events, std::vector<s64>{eq});
    }
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 3), 0);
    std::array<OrbisKernelEvent, 4> events{};
    int out = 0;
    u32 timeout = 5'000'000;
    // There is room for four events, so a result of 1 is not caused by a full array.
    ASSERT_EQ(Libraries::Kernel::sceKernelWaitEqueue(eq, events.data(), 4, &out, &timeout), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(9999, 1), static_cast<s32>(0x8029000C));
    EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST_F(VideoOut, ExportRows) {
    // The export table of this program holds only VideoOut's rows.
    EXPECT_EQ(ogpu_symbol_count(), 30u);
    // Exports are looked up by NID and library name joined with '#'. The temporary string lives
    // until the call has returned.
    const auto resolve = [](const char* nid) {
        return ogpu_resolve((std::string(nid) + "#libSceVideoOut").c_str());
    };
    EXPECT_EQ(resolve("CBiu4mCE1DA"), reinterpret_cast<u64>(&sceVideoOutSetFlipRate));
    EXPECT_STREQ(ogpu_symbol_name("CBiu4mCE1DA#libSceVideoOut"), "sceVideoOutSetFlipRate");
    struct Pair {
        const char* first;
        const char* second;
        u64 function;
    };
    const Pair pairs[] = {
        {"6kPnj51T62Y", "8XGijEoThE0", reinterpret_cast<u64>(&sceVideoOutGetResolutionStatus)},
        {"Xru92wHJRmg", "Ek+VR4lcJQI", reinterpret_cast<u64>(&sceVideoOutAddVblankEvent)},
        {"1FZBKy8HeNU", "d1AjT2uZJn0", reinterpret_cast<u64>(&sceVideoOutGetVblankStatus)},
    };
    // Each of these functions is exported under two NIDs, and both must lead to the same address.
    for (const Pair& pair : pairs) {
        EXPECT_EQ(resolve(pair.first), pair.function) << pair.first;
        EXPECT_EQ(resolve(pair.second), pair.function) << pair.second;
    }
    // Eleven characters and the terminator; 38 is the length of the function name without its
    // terminator.
    char nid[12];
    tundra::nid::nid_of("sceVideoOutSubmitChangeBufferAttribute", 38, nid);
    EXPECT_EQ(resolve(nid), reinterpret_cast<u64>(&sceVideoOutSubmitChangeBufferAttribute));
}

// Two end-of-pipe flips armed before their interrupts run in the order they
// were armed, one per interrupt 8.
TEST_F(VideoOut, EndOfPipeFlipsRunInOrder) {
    OpenWithBuffers(2);
    VideoOutPort& port = Port();
    // A label must be raised before its end-of-pipe interrupt arrives, otherwise the interrupt is
    // fatal, as the next test shows. The test raises them by hand because no command buffer runs.
    port.buffer_labels[0] = 1;
    port.buffer_labels[1] = 1;
    presenter.Hold(true);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(2, 0, 1, 0, nullptr), static_cast<s32>(0x8029000B));
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 16, 1, 0, nullptr), static_cast<s32>(0x8029000A));
    // Buffer 1 is armed before buffer 0, so the order of arming cannot be confused with the order
    // of the slots.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 11, nullptr), 0);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 10, nullptr), 0);
    EXPECT_EQ(Status().flipPendingNum, 0) << "armed, not yet admitted";
    // The handler runs on this thread before Signal returns, so the checks that follow need no
    // wait. One interrupt admits one armed flip; the second stays armed.
    Irq().Signal(InterruptId::GfxFlip);
    EXPECT_EQ(Status().gcQueueNum, 1);
    EXPECT_EQ(presenter.PreparedFrames().size(), 1u) << "prepared on the signalling thread";
    Irq().Signal(InterruptId::GfxFlip);
    const auto prepared = presenter.PreparedFrames();
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[0].address, reinterpret_cast<u64>(&buffers[1]));
    EXPECT_EQ(prepared[1].address, reinterpret_cast<u64>(&buffers[0]));
    // Counts end-of-pipe flips that are admitted but not yet shown. The closed gate keeps both in
    // the count until it opens.
    EXPECT_EQ(Status().gcQueueNum, 2);
    EXPECT_EQ(Status().flipPendingNum, 2);
    presenter.Hold(false);
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(Status().gcQueueNum, 0);
    EXPECT_EQ(Status().flipArg, 10);
    EXPECT_EQ(Status().currentBuffer, 0);
}

TEST_F(VideoOut, AnOutOfOrderEndOfPipeFlipIsFatal) {
    // The threadsafe style starts the test program anew for the child. A plain fork would copy
    // only the calling thread and leave out the present thread that SetUp started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OpenWithBuffers(1);
            Port().buffer_labels[0] = 0;
            sceVideoOutSubmitEopFlip(1, 0, 1, 0, nullptr);
            Irq().Signal(InterruptId::GfxFlip);
        },
        "Out of order flip IRQ");
}

// A WAIT_REG_MEM on a display-buffer label sleeps on the port until a
// presented flip clears the label; only then does the buffer go on.
TEST_F(VideoOut, LabelWaitBlocksTheCommandProcessorUntilAFlipClearsIt) {
    AmdGpuTest::DataDir data_dir{"videoout-label-wait"};
    VideoOutPort& port = ShowBufferZeroWithItsLabelRaised();
    // Static, because the command processor outlives the test and may write here after the
    // function has returned.
    alignas(16) static std::array<u32, 4> marker{};
    marker[0] = 0;
    const u64 label = reinterpret_cast<u64>(&port.buffer_labels[0]);
    const u64 mark = reinterpret_cast<u64>(marker.data());
    const std::vector<u32> dcb{
        AmdGpuTest::Type3(0x3C, 6), 0x10 | 3, static_cast<u32>(label),
        static_cast<u32>(label >> 32), 0, 0xFFFFFFFF, 10,
        AmdGpuTest::Type3(0x37, 4), 5u << 8, static_cast<u32>(mark), static_cast<u32>(mark >> 32),
        0xC0FFEE};
    CommandProcessor().SubmitGfx(dcb, {});
    // Time for the graphics queue to reach the wait and go to sleep on the label.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Mended: a host command that came during the sleep waited for a label
    // change, and an ordinary flip (a host command) that would change it never
    // came. It runs; the buffer sleeps on.
    std::atomic<bool> command_ran{false};
    CommandProcessor().SendCommand([&command_ran] { command_ran = true; });
    EXPECT_TRUE(WaitFor([&] { return command_ran.load(); }));
    // Having run the command, the queue gets time to go wrong: the marker must still be 0, since a
    // host command may interrupt the sleep but not satisfy the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reinterpret_cast<volatile u32*>(marker.data())[0], 0u);

    // The next flip comes by the end-of-pipe road, which needs no host command.
    port.buffer_labels[1] = 1;
    // Showing buffer 1 clears label 0 and ends the wait. Label 1 was raised just before, so the
    // interrupt counts as in order.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 1, nullptr), 0);
    Irq().Signal(InterruptId::GfxFlip);
    // The volatile read makes the loop load the word afresh each time, as it is written by the
    // command processor and not by this thread.
    ASSERT_TRUE(WaitFor([&] { return reinterpret_cast<volatile u32*>(marker.data())[0] != 0; }));
    EXPECT_EQ(marker[0], 0xC0FFEEu);
    EXPECT_EQ(port.buffer_labels[0], 0u);
    EXPECT_TRUE(WaitFor([&] { return command_ran.load(); }));
}

// With compute work pending the same wait polls: host commands, and with them
// the ordinary flips that clear the label, keep running.
TEST_F(VideoOut, LabelWaitPollsWhileComputeWorkIsPending) {
    AmdGpuTest::DataDir data_dir{"videoout-label-poll"};
    AmdGpu::Liverpool& cp = CommandProcessor();
    ASSERT_TRUE(MapComputeQueueOne());
    VideoOutPort& port = ShowBufferZeroWithItsLabelRaised();
    alignas(16) static std::array<u32, 4> words{};
    words.fill(0);
    const u64 gate = reinterpret_cast<u64>(&words[0]);
    const u64 mark = reinterpret_cast<u64>(&words[2]);
    const std::vector<u32> acb = WaitRegMemEqual(gate, 1);
    // Submitted ahead of the graphics buffer and blocked until words[0] becomes 1, so compute work
    // is pending when the graphics queue meets its label wait. That is the condition for polling.
    cp.SubmitAsc(1, acb);
    std::vector<u32> dcb = WaitRegMemEqual(reinterpret_cast<u64>(&port.buffer_labels[0]), 0);
    const std::vector<u32> write = WriteData(mark, 0xBEEF);
    dcb.insert(dcb.end(), write.begin(), write.end());
    cp.SubmitGfx(dcb, {});

    std::atomic<bool> command_ran{false};
    cp.SendCommand([&command_ran] { command_ran = true; });
    EXPECT_TRUE(WaitFor([&] { return command_ran.load(); }));
    // An ordinary flip needs a host command to proceed. If the graphics queue slept here, the
    // label would stay raised and the mark would not be written.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return reinterpret_cast<volatile u32*>(&words[2])[0] != 0; }));
    EXPECT_EQ(words[2], 0xBEEFu);
    reinterpret_cast<volatile u32*>(&words[0])[0] = 1; // the compute wait ends
    // Both queues must be empty before the test ends; a wait left behind would hold up later tests
    // on the shared command processor.
    EXPECT_TRUE(WaitFor([&] { return cp.PendingSubmits() == 0; }));
}

// Mended: a compute submission that came while the graphics queue slept on a
// label (nothing else pending when it went to sleep) ran only once the label
// changed, and with a label that only the compute work would let change, the
// game froze.
TEST_F(VideoOut, AComputeSubmissionEndsALabelSleep) {
    AmdGpuTest::DataDir data_dir{"videoout-label-compute"};
    AmdGpu::Liverpool& cp = CommandProcessor();
    ASSERT_TRUE(MapComputeQueueOne());
    VideoOutPort& port = ShowBufferZeroWithItsLabelRaised();
    // Nothing but the wait, so the graphics queue has no other way forward than a change of label
    // 0.
    const std::vector<u32> dcb = WaitRegMemEqual(reinterpret_cast<u64>(&port.buffer_labels[0]), 0);
    cp.SubmitGfx(dcb, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // asleep by now

    alignas(16) static std::array<u32, 4> words{};
    words.fill(0);
    const std::vector<u32> acb = WriteData(reinterpret_cast<u64>(&words[0]), 0xACE);
    // Submitted after the graphics queue fell asleep, so the submission itself has to wake the
    // processor. Its write must land while the label is still 1.
    cp.SubmitAsc(1, acb);
    EXPECT_TRUE(WaitFor([&] { return reinterpret_cast<volatile u32*>(&words[0])[0] != 0; }));
    EXPECT_EQ(port.buffer_labels[0], 1u) << "the label did not change";

    // An end-of-pipe flip clears the label without a host command.
    port.buffer_labels[1] = 1;
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 1, nullptr), 0);
    Irq().Signal(InterruptId::GfxFlip);
    // The flip ends the graphics wait as well, which leaves the shared command processor idle for
    // the next test.
    EXPECT_TRUE(WaitFor([&] { return cp.PendingSubmits() == 0; }));
}

// Mended: a request whose frame could not be made used to keep its place in
// the counters, so that after 17 of them every flip was refused.
TEST_F(VideoOut, AFramelessRequestStillEndsItsFlip) {
    OpenWithBuffers(1);
    presenter.SetMakeFrames(false);
    // Twenty rounds go past the limit of 17 pending flips, so even one place lost in each round
    // would lead to a refusal within the loop.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0) << i;
        ASSERT_TRUE(WaitForPending(0)) << i;
    }
    EXPECT_TRUE(presenter.Flips().empty());
    // A request without a frame ends its pending state but does not count as a shown flip, and it
    // does not reach Present.
    EXPECT_EQ(Status().count, 0u);
    presenter.SetMakeFrames(true);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 99), 0);
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(Status().flipArg, 99);
}

// Mended: Close kept the queued requests, and presenting them afterwards drove
// the reset counters negative.
TEST_F(VideoOut, CloseDropsQueuedRequestsAndHandsTheirFramesBack) {
    OpenWithBuffers(1);
    presenter.Hold(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
    // One frame waits in Present, two in the queue.
    ASSERT_TRUE(WaitFor([&] { return presenter.PreparedFrames().size() == 3; }));
    // Three prepared frames do not yet tell where they are. Only when one waits in Present are
    // exactly two left in the queue for Close to drop.
    ASSERT_TRUE(WaitFor([&] { return presenter.Waiting() == 1; }));
    EXPECT_EQ(sceVideoOutClose(1), 0);
    const auto prepared = presenter.PreparedFrames();
    // The first frame is already with the present thread, so only the two queued ones are handed
    // back, in the order they were queued.
    EXPECT_EQ(presenter.Released(), (std::vector<u64>{prepared[1].token, prepared[2].token}));
    presenter.Hold(false);
    ASSERT_TRUE(WaitForFlips(1));
    // About twenty vblanks at 1 kHz, enough for a request wrongly kept in the queue to show up as
    // a second flip.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const FlipStatus status = Status();
    EXPECT_EQ(status.flipPendingNum, 0);
    EXPECT_EQ(status.count, 0u) << "a flip of the closed port is not counted";
    EXPECT_EQ(presenter.Flips().size(), 1u);
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    EXPECT_EQ(Status().flipArg, -1);
}

// Mended: the present thread walked the event lists while guest threads
// changed them.
TEST_F(VideoOut, EventListsChangeDuringVblanks) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    std::array<long long, 4> queues{};
    for (long long& eq : queues) {
        ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&eq, "churn"), 0);
    }
    std::vector<std::thread> threads;
    // Atomic, because four threads add to it. Each comparison adds 1 for an error and 0 otherwise,
    // and the total is checked after the joins.
    std::atomic<int> failures{0};
    for (const long long eq : queues) {
        threads.emplace_back([eq, &failures] {
            for (int i = 0; i < 300; ++i) {
                failures += sceVideoOutAddVblankEvent(eq, 1, nullptr) != 0;
                failures += sceVideoOutAddFlipEvent(eq, 1, nullptr) != 0;
                // Gives the present thread a chance to walk the lists while this thread's entries
                // are in them.
                std::this_thread::yield();
                failures += sceVideoOutDeleteVblankEvent(eq, 1) != 0;
                failures += sceVideoOutDeleteFlipEvent(eq, 1) != 0;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    {
        // Each thread removed exactly what it had added, so both lists must be empty. This has to
        // hold before the queues are deleted below, or a list would still name a queue that is
        // gone.
        std::scoped_lock lock{Port().event_mutex};
        EXPECT_TRUE(Port().vblank_events.empty());
        EXPECT_TRUE(Port().flip_events.empty());
    }
    for (const long long eq : queues) {
        EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);
    }
}

// The counter takes in only blank frames made with the present scheduler, so it separates the
// thread's own blanks from blank flips that a guest submits.
TEST_F(VideoOut, AClosedPortShowsBlankFramesWhenThePresentThreadRunsLate) {
    // Closed from the start: the thread shows a blank frame whenever it owes
    // time; under Wine's coarse timer that happens within a few hundred vblanks.
    EXPECT_TRUE(WaitFor([&] { return presenter.BlankOnPresentThread() > 0; }));
}

} // namespace
