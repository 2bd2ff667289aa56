/*
 * Drives a Liverpool from the test thread with PM4 buffers, coroutine tasks and host commands,
 * then polls PendingSubmits or the count of idle interrupts to learn when its own thread has
 * caught up. Coroutines gated by atomics hold a queue at a known point, so that ordering between
 * queues, commands and frames can be observed. Cases that end the process run inside EXPECT_EXIT,
 * and dump files carry their results back to the parent. The interrupt controller and the host
 * callbacks are global, so what a test registers there has to be taken back.
 */
#include <atomic>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/singleton.h"
#include "common/thread.h"
#include "core/platform/irq_controller.h"
#include "tests/common/test_host.h"
#include "tests/gpu/fake_rasterizer.h"
#include "tests/video_core/amdgpu/amdgpu_test_util.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::Liverpool;
using AmdGpuTest::Filler;
using AmdGpuTest::Nop;
using AmdGpuTest::WaitFor;
using Platform::InterruptId;

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// Counts GPU-idle interrupts while it lives.
class IdleCounter {
public:
    IdleCounter() {
        // The handler captures `this`, so the counter must outlive its registration; the same
        // pointer is the key that the destructor unregisters with.
        Irq().Register(InterruptId::GpuIdle, [this](InterruptId) { ++count; }, this);
    }
    ~IdleCounter() {
        Irq().Unregister(InterruptId::GpuIdle, this);
    }
    // Atomic because the test polls it while the handler may run on another thread.
    std::atomic<u32> count{0};
};

// Small tasks that stand in for the interpreters.
Liverpool::Task WaitOn(const std::atomic<bool>& go, std::atomic<u32>& turns) {
    // Each pass is one resume, so a rising `turns` shows that the task is being polled and still
    // waits. The frame holds only references: both atomics must outlive the task.
    while (!go) {
        ++turns;
        co_await std::suspend_always{};
    }
}

Liverpool::Task Mark(std::atomic<bool>& ran) {
    ran = true;
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

Liverpool::Task ReadWhenReleased(const std::atomic<bool>& go, std::span<const u32> words,
                                 std::vector<u32>& seen) {
    while (!go) {
        co_await std::suspend_always{};
    }
    // The frame holds a copy of the span but not of its dwords, so `seen` receives what that
    // memory contains at release, not at queueing.
    seen.assign(words.begin(), words.end());
}

// The co_return makes this a coroutine even when it throws, so the exception goes to the promise's
// unhandled_exception rather than to the caller.
Liverpool::Task Throw(bool really) {
    if (really) {
        throw std::runtime_error("guest buffer went wrong");
    }
    co_return;
}

// The header's count field is the body length minus one: Nop(3) is 0xC0021000, and the dwords 1,
// 2, 3 after it are its body. Fillers stand alone, here both single and in a pair.
const u32 kNopBuffer[] = {Nop(1), 0, Filler, Nop(3), 1, 2, 3, Filler, Filler, Nop(1), 7};
// The constant engine takes type-3 packets only.
const u32 kConstNopBuffer[] = {Nop(1), 0, Nop(3), 1, 2, 3};

TEST(Liverpool, NopBuffersFromTwoThreadsCompleteWithIdleAfterEveryBatch) {
    auto liverpool = std::make_unique<Liverpool>();
    IdleCounter idle;
    const auto submit = [&] {
        for (int i = 0; i < 50; ++i) {
            liverpool->SubmitGfx(kNopBuffer, {});
        }
    };
    std::thread a{submit};
    std::thread b{submit};
    a.join();
    b.join();
    // How often the queue runs dry between the 100 submissions depends on thread timing, so only
    // one interrupt at least can be expected here.
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0 && idle.count > 0; }));

    // Now one batch at a time: one interrupt each.
    for (u32 batch = 0; batch < 3; ++batch) {
        // Read before submitting, because the interrupt may arrive before SubmitGfx returns.
        const u32 before = idle.count;
        liverpool->SubmitGfx(kNopBuffer, kConstNopBuffer); // with a constant buffer
        ASSERT_TRUE(WaitFor([&] { return idle.count == before + 1; }));
        EXPECT_EQ(liverpool->PendingSubmits(), 0u);
    }
    EXPECT_EQ(liverpool->ActiveQueueCount(), 1u);
}

// A NOP with body `n`, then n - 1 fillers.
std::vector<u32> SmallBuffer(u32 n) {
    // The length and the second dword both depend on `n`, so a dump can be matched to its
    // submission: n = 3 gives Nop(1), 3, Filler, Filler.
    std::vector<u32> words{Nop(1), n};
    words.resize(n + 1, Filler);
    return words;
}

TEST(LiverpoolDeathTest, FirstSixSubmissionsAreDumpedTheFirstTruncated) {
    AmdGpuTest::DataDir dir{"cp_submit_dumps"};
    // Three dwords above the limit, so an untruncated dump would show in the size of file 0.
    std::vector<u32> big(Liverpool::MaxDumpDwords + 3, Filler);
    EXPECT_EXIT(
        {
            auto liverpool = std::make_unique<Liverpool>();
            liverpool->SubmitGfx(big, {});
            std::vector<std::vector<u32>> small;
            for (u32 i = 1; i < 7; ++i) {
                // All buffers are built before the first is submitted and stay in `small` until
                // the wait ends, so their dwords remain valid while submissions are pending.
                small.push_back(SmallBuffer(i));
            }
            for (const auto& buffer : small) {
                liverpool->SubmitGfx(buffer, {});
            }
            const bool done = WaitFor([&] { return liverpool->PendingSubmits() == 0; });
            std::fflush(nullptr);
            std::_Exit(done ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Apart from the exit code, these files are all that the parent sees of the child's run.
    const auto file = [&](int n) { return dir.path / fmt::format("pm4-submit-{:03}.bin", n); };
    EXPECT_EQ(std::filesystem::file_size(file(0)), Liverpool::MaxDumpDwords * 4);
    for (u32 n = 1; n < 6; ++n) {
        EXPECT_EQ(AmdGpuTest::ReadDwords(file(n)), SmallBuffer(n)) << n;
    }
    // Seven buffers were submitted, numbered 0 to 6; the last must leave no file.
    EXPECT_FALSE(std::filesystem::exists(file(6)));
}

TEST(LiverpoolDeathTest, ComputeQueueIdsOutsideOneTo56AreFatal) {
    for (const u32 vqid : {0u, 57u}) {
        EXPECT_EXIT(
            {
                TestHost::InstallRuntimeFatal();
                auto liverpool = std::make_unique<Liverpool>();
                liverpool->SubmitAsc(vqid, kNopBuffer);
            },
            ::testing::ExitedWithCode(5), "Assertion Failed!\nInvalid virtual ASC queue index")
            << vqid;
    }
}

// Maps the compute rings as the Gnm driver does: slot = zero-based queue id.
void MapComputeQueues(Liverpool& liverpool) {
    // Static, since the queues keep pointers into it after this function returns.
    static u32 read_words[Liverpool::NumComputeQueues];
    for (u32 i = 0; i < Liverpool::NumComputeQueues; ++i) {
        AmdGpu::AscQueueInfo& info = liverpool.asc_queues[liverpool.asc_queues.insert()];
        info.read_addr = &read_words[i];
        info.ring_size_dw = 0x10000;
    }
}

TEST(Liverpool, LastComputeQueueRaisesTheVisitedQueues) {
    auto liverpool = std::make_unique<Liverpool>();
    MapComputeQueues(*liverpool);
    liverpool->SubmitAsc(56, kNopBuffer);
    // Ids 0 to 56 make 57 queues. Id 3 below would need only four, yet the count must hold.
    EXPECT_EQ(liverpool->ActiveQueueCount(), 57u);
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    liverpool->SubmitAsc(3, kNopBuffer);
    EXPECT_EQ(liverpool->ActiveQueueCount(), 57u); // never falls
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
}

TEST(Liverpool, SubmitDoneFlushesTheRasterizerOncePerFrame) {
    auto liverpool = std::make_unique<Liverpool>();
    IdleCounter idle;
    // Without a rasterizer the frame end only wakes the thread.
    liverpool->SubmitDone();
    ASSERT_TRUE(WaitFor([&] { return idle.count == 1; }));

    GpuTest::FakeRasterizer fake;
    liverpool->SetRasterizer(&fake);
    liverpool->SubmitGfx(kNopBuffer, {});
    ASSERT_TRUE(WaitFor([&] { return idle.count == 2; }));
    EXPECT_TRUE(fake.TakeEvents().empty()); // a submission alone flushes nothing
    for (u32 frame = 0; frame < 2; ++frame) {
        liverpool->SubmitDone();
        // The earlier frame end and the submission account for interrupts 1 and 2, so the two
        // frames here bring 3 and 4.
        ASSERT_TRUE(WaitFor([&] { return idle.count == 3 + frame; }));
        EXPECT_EQ(fake.TakeEvents(), (std::vector<std::string>{"OnSubmit()", "Flush()"}));
    }
    // `fake` is declared after `liverpool` and destroyed before it, so it is detached while it
    // still exists.
    liverpool->SetRasterizer(nullptr);
}

TEST(Liverpool, HostCommandRunsOnTheThreadWhileATaskWaits) {
    auto liverpool = std::make_unique<Liverpool>();
    std::atomic<bool> go{false};
    std::atomic<u32> turns{0};
    liverpool->QueueTask(Liverpool::GfxQueueId, WaitOn(go, turns));
    // Several turns must have passed, so the command below is known to meet a task that is already
    // waiting.
    ASSERT_TRUE(WaitFor([&] { return turns > 10; }));

    u32 ran_on = 0;
    // The `<true>` form returns after the command has run, which is why `ran_on` can be a plain
    // local.
    liverpool->SendCommand<true>([&] { ran_on = Common::GetCurrentThreadNativeId(); });
    EXPECT_EQ(ran_on, liverpool->CommandProcessorThreadId());
    EXPECT_NE(ran_on, Common::GetCurrentThreadNativeId());

    bool later = false;
    liverpool->SendCommand([&later] { later = true; });
    // An empty waited command serves as a fence: once it returns, the unwaited one posted before
    // it has run too, and `later` can be read.
    liverpool->SendCommand<true>([] {});
    EXPECT_TRUE(later); // commands run in the order they were posted
    go = true;
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
}

// A waiting task that posts a command at one of its turns: the command runs
// before the task's next turn.
Liverpool::Task PostWhileWaiting(Liverpool& liverpool, u32& turn, u32& ran_at) {
    // `turn` is the caller's variable and goes up only on resume. The command posted at turn 2
    // therefore reads 2 if it runs before the next resume, and 3 or more if it runs later.
    for (turn = 0; turn < 5; ++turn) {
        if (turn == 2) {
            liverpool.SendCommand([&ran_at, &turn] { ran_at = turn; });
        }
        co_await std::suspend_always{};
    }
}

TEST(Liverpool, CommandPostedDuringATurnRunsBeforeTheNextTurn) {
    auto liverpool = std::make_unique<Liverpool>();
    u32 turn = 0;
    // No turn has this value, so a command that never ran cannot pass as one that ran at turn 2.
    u32 ran_at = 99;
    liverpool->QueueTask(Liverpool::GfxQueueId, PostWhileWaiting(*liverpool, turn, ran_at));
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_EQ(ran_at, 2u);
}

TEST(Liverpool, AWaitingTaskBlocksOnlyItsQueue) {
    auto liverpool = std::make_unique<Liverpool>();
    MapComputeQueues(*liverpool);
    std::atomic<bool> go{false};
    std::atomic<u32> turns{0};
    std::atomic<bool> behind{false};
    std::atomic<bool> other_queue{false};
    liverpool->QueueTask(Liverpool::GfxQueueId, WaitOn(go, turns));
    liverpool->QueueTask(Liverpool::GfxQueueId, Mark(behind));
    liverpool->QueueTask(2, Mark(other_queue));
    liverpool->SubmitAsc(5, kNopBuffer);
    // Four pieces of work went in. The task on queue 2 and the buffer on queue 5 finish; the
    // waiting graphics task and the one behind it are the two left.
    ASSERT_TRUE(WaitFor([&] { return other_queue && liverpool->PendingSubmits() == 2; }));
    EXPECT_FALSE(behind);
    go = true;
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_TRUE(behind);
}

TEST(LiverpoolDeathTest, ExceptionInATaskIsFatal) {
    // The predicate is never true, so WaitFor just keeps the child alive for up to ten seconds
    // while the other thread fails. If nothing fails, the statement ends without an exit and the
    // test does not pass.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            auto liverpool = std::make_unique<Liverpool>();
            liverpool->QueueTask(Liverpool::GfxQueueId, Throw(true));
            WaitFor([] { return false; });
        },
        ::testing::ExitedWithCode(5),
        "gpu\\[Debug/critical\\] liverpool.cpp:\\d+ unhandled_exception: Unreachable code!\n"
        "Unhandled exception: guest buffer went wrong");
}

TEST(Liverpool, CopiesOfAnEarlierFrameSurviveTheNextFrame) {
    auto liverpool = std::make_unique<Liverpool>();
    liverpool->ReserveCopyBufferSpace();
    const std::vector<u32> frame1{Nop(2), 11, 12};
    const std::vector<u32> frame2{Nop(2), 21, 22, Filler};
    const auto [dcb1, ccb1] = liverpool->CopyCmdBuffers(frame1, {});
    EXPECT_TRUE(ccb1.empty());
    std::atomic<bool> go{false};
    std::vector<u32> seen;
    // The task gets a view of the copy, not of `frame1`, so overwriting that copy before the
    // release would show in `seen`.
    liverpool->QueueTask(Liverpool::GfxQueueId, ReadWhenReleased(go, dcb1, seen));

    liverpool->SubmitDone(); // frame 1 still reads its copy
    const auto [dcb2, ccb2] = liverpool->CopyCmdBuffers(frame2, frame2);
    EXPECT_EQ(std::vector<u32>(dcb2.begin(), dcb2.end()), frame2);
    EXPECT_EQ(std::vector<u32>(ccb2.begin(), ccb2.end()), frame2);
    go = true;
    ASSERT_TRUE(WaitFor([&] { return liverpool->PendingSubmits() == 0; }));
    EXPECT_EQ(seen, frame1);

    // Once nothing reads them the next frame starts at the beginning again.
    liverpool->SubmitDone();
    const auto [dcb3, ccb3] = liverpool->CopyCmdBuffers(frame1, {});
    // Frame 1 was the first copy after the reservation, so its address marks the beginning of the
    // space.
    EXPECT_EQ(dcb3.data(), dcb1.data());
}

TEST(LiverpoolDeathTest, CopyBeyondTheReservedSpaceIsFatal) {
    // The oversized buffer goes in as the constant one, one dword above the capacity, with an
    // empty draw buffer; hence the message names ccb.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            auto liverpool = std::make_unique<Liverpool>();
            liverpool->ReserveCopyBufferSpace();
            std::vector<u32> big(Liverpool::CopyBufferDwords + 1, Filler);
            (void)liverpool->CopyCmdBuffers({}, big);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nccb copy buffer out of reserved space");
}

// The valid NOP in front means the failure comes at the second packet, while the dump must still
// begin with the first. Type3(0x9E, 2) is 0xC0019E00: its count field holds 1, and the message
// reports the body length, 2.
const u32 kUnknownOpcode[] = {Nop(1), 0, AmdGpuTest::Type3(0x9E, 2), 0, 0};

TEST(LiverpoolDeathTest, UnknownOpcodeDumpsAndIsFatal) {
    AmdGpuTest::DataDir dir{"cp_unknown_opcode"};
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            auto liverpool = std::make_unique<Liverpool>();
            liverpool->SubmitGfx(kUnknownOpcode, {});
            WaitFor([] { return false; });
        },
        ::testing::ExitedWithCode(5),
        "Unreachable code!\nUnknown PM4 type 3 opcode 0x9e with count 2");
    std::vector<std::filesystem::path> dumps;
    // Ordinary submission dumps can land in the same folder, so the failing buffer is picked out
    // by its name prefix.
    for (const auto& entry : std::filesystem::directory_iterator{dir.path}) {
        if (entry.path().filename().string().starts_with("pm4-failing-buffer-")) {
            dumps.push_back(entry.path());
        }
    }
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(AmdGpuTest::ReadDwords(dumps[0]),
              std::vector<u32>(std::begin(kUnknownOpcode), std::end(kUnknownOpcode)));
}

} // namespace

namespace {

TEST(Liverpool, WaitedCommandsRunWhileNothingIsQueued) {
    auto liverpool = std::make_unique<Liverpool>();
    u32 runs = 0;
    for (u32 i = 0; i < 1000; ++i) {
        // Each call blocks until its command has run, so every pass has to get through to a thread
        // with no queued work; a missed wake-up would hang the loop.
        liverpool->SendCommand<true>([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1000u);
}

} // namespace

namespace {

TEST(Liverpool, EnhancedConsoleModelHasSixteenOcclusionSlots) {
    // Set before construction, as each check builds a new Liverpool and reads its slot count at
    // once. Clearing the callback covers the default of 8 and also resets the global for later
    // tests.
    Common::Host::is_neo_mode_callback = [] { return 1; };
    EXPECT_EQ(std::make_unique<Liverpool>()->occlusion_slot_count, 16u);
    Common::Host::is_neo_mode_callback = nullptr;
    EXPECT_EQ(std::make_unique<Liverpool>()->occlusion_slot_count, 8u);
}

} // namespace
