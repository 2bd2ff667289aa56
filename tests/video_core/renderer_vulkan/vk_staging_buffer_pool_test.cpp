/*
 * Checks how a staging buffer pool picks, reuses and trims its buffers, without allocating any GPU
 * memory for them. The pool gets its buffers from a fake factory, whose rings and dedicated
 * buffers are plain host vectors, while a real scheduler supplies the ticks that mark work as
 * finished. Two clocks run independently here: Finish moves the scheduler's tick, and TickFrames
 * moves the pool's frame count that decides trimming. Tests steer the ring search by setting the
 * busy flag on streams the factory has recorded, then compare the pool's buffer lists and cursor.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace {

using VideoCore::MemoryType;
using Vulkan::StagingBufferPool;

constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;

// Host memory stands in for the buffer; device-local memory has no mapping.
class FakeBuffer : public Vulkan::GpuBuffer {
public:
    // Leaving the vector empty is what marks the buffer as unmapped, since MappedData tests for
    // emptiness.
    FakeBuffer(u64 size_, MemoryType type) : size{size_} {
        if (type != MemoryType::DeviceLocal) {
            bytes.resize(size);
        }
    }
    // A null handle is enough because these tests never record a command that uses the buffer.
    vk::Buffer Handle() const noexcept override {
        return {};
    }
    u64 SizeBytes() const noexcept override {
        return size;
    }
    // The accessor is const but hands out writable memory, hence the const_cast.
    u8* MappedData() const noexcept override {
        return bytes.empty() ? nullptr : const_cast<u8*>(bytes.data());
    }

private:
    u64 size;
    std::vector<u8> bytes;
};

// A ring that grants from its cursor, and refuses while the test marks it busy.
class FakeStreamBuffer : public Vulkan::GpuStreamBuffer {
public:
    FakeStreamBuffer(Vulkan::Scheduler& scheduler_, u64 size, MemoryType type)
        : scheduler{scheduler_}, memory{size, type} {}
    vk::Buffer Handle() const noexcept override {
        return {};
    }
    u64 SizeBytes() const noexcept override {
        return memory.SizeBytes();
    }
    u8* MappedData() const noexcept override {
        return memory.MappedData();
    }
    std::optional<u64> Reserve(u64 size, u64 alignment, bool) override {
        // Alignments 0 and 1 both mean none, which also keeps zero out of the division. With the
        // cursor at 10 and an alignment of 256, (10 + 255) / 256 * 256 gives 256.
        u64 offset = alignment > 1 ? (cursor + alignment - 1) / alignment * alignment : cursor;
        // A refusal returns before the cursor or the last-use tick changes, so a failed attempt
        // leaves no trace in the ring.
        if (busy || size > SizeBytes()) {
            return std::nullopt;
        }
        // A request that doesn't fit in the tail wraps to the start. No tick is compared here;
        // busy alone plays the part of a region still in use.
        if (offset + size > SizeBytes()) {
            offset = 0;
        }
        cursor = offset + size;
        // The grant belongs to the tick being recorded, which is not reached until that work is
        // submitted and done.
        last_use = scheduler.CurrentTick();
        return offset;
    }
    u64 LastUseTick() const noexcept override {
        return last_use;
    }

    // Public so that a test can make this ring refuse through the factory's streams list.
    bool busy = false;

private:
    Vulkan::Scheduler& scheduler;
    FakeBuffer memory;
    u64 cursor = 0;
    u64 last_use = 0;
};

class FakeFactory : public Vulkan::StagingBufferFactory {
public:
    explicit FakeFactory(Vulkan::Scheduler& scheduler_) : scheduler{scheduler_} {}

    std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64 size, MemoryType type,
                                                        std::string_view name) override {
        // Only CreateBuffer records names, so the list shows how many dedicated buffers were made
        // and leaves rings out.
        names.emplace_back(name);
        return std::make_unique<FakeBuffer>(size, type);
    }
    std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(MemoryType type,
                                                                    u64 size) override {
        auto buffer = std::make_unique<FakeStreamBuffer>(scheduler, size, type);
        // Keeps a raw pointer before ownership passes to the caller. Entries are not removed when
        // a buffer dies, so use one only while the pool still holds that ring.
        streams.push_back(buffer.get());
        return buffer;
    }

    Vulkan::Scheduler& scheduler;
    std::vector<std::string> names;
    std::vector<FakeStreamBuffer*> streams;
};

class VkStagingBufferPoolTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        factory = std::make_unique<FakeFactory>(*scheduler);
        // The pool is built on the other two objects, so it comes last here and goes first in
        // TearDown.
        pool = std::make_unique<StagingBufferPool>(*scheduler, *factory);
    }
    void TearDown() override {
        scheduler->Finish();
        pool.reset();
        factory.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    // Advances frames without submitting anything, so the scheduler's tick stays where it is.
    void TickFrames(u64 count) {
        for (u64 i = 0; i < count; ++i) {
            pool->TickFrame();
        }
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<FakeFactory> factory;
    std::unique_ptr<StagingBufferPool> pool;
};

TEST(VkStagingBufferSizes, GranuleAndBound) {
    // The bound is the larger of the rounded size and 1.25 times the request, rounded down. For
    // 100 KiB, 125 KiB is below the rounded 128 KiB, so 128 KiB stands; for 16 MiB + 1 the result
    // is 20 MiB + 1, one byte above the rounded size.
    const struct {
        u64 size;
        u64 rounded;
        u64 upper_bound;
    } cases[] = {
        {1, 64 * KiB, 64 * KiB},
        {100 * KiB, 128 * KiB, 128 * KiB},
        {16 * MiB + 1, 20 * MiB, 20 * MiB + 1},
        {20 * MiB, 20 * MiB, 25 * MiB},
        {128 * MiB, 128 * MiB, 160 * MiB},
    };
    for (const auto& c : cases) {
        const StagingBufferPool::LargeSizes sizes = StagingBufferPool::LargeBufferSizes(c.size);
        EXPECT_EQ(sizes.rounded, c.rounded) << c.size;
        EXPECT_EQ(sizes.upper_bound, c.upper_bound) << c.size;
    }
}

TEST_F(VkStagingBufferPoolTest, RingOrDedicatedBySizeAndHold) {
    // 16 MiB exactly is the largest request that still goes to a ring; one byte more, below, gets
    // a dedicated buffer.
    const Vulkan::StagingBufferRef ring = pool->Request(16 * MiB, MemoryType::HostCached);
    ASSERT_EQ(pool->RingBuffers(MemoryType::HostCached).size(), 1u);
    EXPECT_EQ(ring.buffer, pool->RingBuffers(MemoryType::HostCached)[0]);
    EXPECT_EQ(ring.offset, 0u);
    EXPECT_EQ(ring.mapped_data, ring.buffer->MappedData());

    const Vulkan::StagingBufferRef large = pool->Request(16 * MiB + 1, MemoryType::HostCached);
    EXPECT_EQ(large.buffer->SizeBytes(), 20 * MiB);
    // The reference reports the size asked for, not the rounded size of the buffer behind it.
    EXPECT_EQ(large.size, 16 * MiB + 1);
    EXPECT_EQ(factory->names, (std::vector<std::string>{"StagingBufferPool:Dedicated"}));

    // The hold flag forces a dedicated buffer even for one byte, which is then rounded up to 64
    // KiB.
    const Vulkan::StagingBufferRef held = pool->Request(1, MemoryType::DeviceLocal, 16, true);
    EXPECT_EQ(held.buffer->SizeBytes(), 64 * KiB);
    EXPECT_EQ(held.offset, 0u);
    EXPECT_EQ(held.mapped_data, nullptr) << "device-local memory has no mapping";
    const Vulkan::StagingBufferRef hundred = pool->Request(100 * KiB, MemoryType::DeviceLocal, 0, true);
    EXPECT_EQ(hundred.buffer->SizeBytes(), 128 * KiB);

    // Ring allocations follow each other at their alignment.
    const Vulkan::StagingBufferRef a = pool->Request(10, MemoryType::HostUncached, 0);
    const Vulkan::StagingBufferRef b = pool->Request(10, MemoryType::HostUncached, 256);
    EXPECT_EQ(a.buffer, b.buffer);
    // The first grant covers bytes 0 to 9, so the next multiple of 256 is 256.
    EXPECT_EQ(b.offset, 256u);
    EXPECT_EQ(b.mapped_data, a.mapped_data + 256);
    pool->FreeDeferred(held);
    pool->FreeDeferred(hundred);
}

TEST_F(VkStagingBufferPoolTest, DedicatedBuffersBestFitWithinTheBound) {
    // Two 20 MiB buffers, then a 16 MiB one, all handed out in this tick.
    const auto first = pool->Request(20 * MiB, MemoryType::DeviceLocal);
    const auto busy = pool->Request(20 * MiB, MemoryType::DeviceLocal);
    EXPECT_NE(first.buffer, busy.buffer) << "the first one's tick is not reached";
    // Both buffers' tick is now reached, so from here on only size and hold decide reuse.
    scheduler->Finish();

    // 16 MiB accepts up to 20 MiB, exactly 1.25 times: the earlier one.
    EXPECT_EQ(pool->Request(16 * MiB, MemoryType::DeviceLocal, 0, true).buffer, first.buffer);
    // 16 MiB - 1 accepts one byte less: a new 16 MiB buffer.
    const auto smaller = pool->Request(16 * MiB - 1, MemoryType::DeviceLocal, 0, true);
    EXPECT_EQ(smaller.buffer->SizeBytes(), 16 * MiB);
    // A held buffer is never reused; the free 20 MiB one is.
    EXPECT_EQ(pool->Request(17 * MiB, MemoryType::DeviceLocal).buffer, busy.buffer);
    // Two of 20 MiB and one of 16 MiB: the 17 MiB request, whose bound is 21.25 MiB, created
    // nothing.
    EXPECT_EQ(pool->LargeBuffers(MemoryType::DeviceLocal).size(), 3u);
    // The held reference was compared and dropped above, so one naming the same buffer is built by
    // hand for the release.
    pool->FreeDeferred({first.buffer, 0, 1, nullptr, MemoryType::DeviceLocal});
    pool->FreeDeferred(smaller);
}

TEST_F(VkStagingBufferPoolTest, RingsGrowPastBusyBuffersAndTrimKeepsTheCursor) {
    constexpr MemoryType type = MemoryType::HostUncached;
    for (int i = 0; i < 3; ++i) {
        (void)pool->Request(4 * KiB, type);
        // Marking the newest ring busy leaves the next request no ring that accepts, so each pass
        // adds one.
        factory->streams.back()->busy = true;
    }
    ASSERT_EQ(factory->streams.size(), 3u);
    EXPECT_EQ(pool->RingCursor(type), 2u);
    // A copy, so that the original order is still there to compare with after trimming.
    const std::vector<const Vulkan::GpuBuffer*> made = pool->RingBuffers(type);

    // At frame 150 the third buffer serves after the second refuses.
    TickFrames(150);
    // Ring 2, at the cursor, and ring 0 still refuse, so the request can only land on ring 1.
    factory->streams[1]->busy = false;
    (void)pool->Request(4 * KiB, type);
    EXPECT_EQ(pool->RingCursor(type), 1u);
    factory->streams[1]->busy = true;
    factory->streams[2]->busy = false;
    (void)pool->Request(4 * KiB, type);
    EXPECT_EQ(pool->RingCursor(type), 2u);
    // Reaches the ticks of all grants, leaving the idle frame count to decide the trimming.
    scheduler->Finish();

    TickFrames(149);
    EXPECT_EQ(pool->RingBuffers(type).size(), 3u) << "299 idle frames keep a buffer";
    // Frame 300: the first ring was last used at frame 0, the other two at frame 150.
    TickFrames(1);
    // The first buffer went; the cursor still names the third.
    EXPECT_EQ(pool->RingBuffers(type), (std::vector<const Vulkan::GpuBuffer*>{made[1], made[2]}));
    // Removing an earlier entry shifts the indices, so the cursor drops from 2 to 1 to stay on the
    // same ring.
    EXPECT_EQ(pool->RingCursor(type), 1u);
    // Frame 450, which is 300 frames after the last use of both remaining rings.
    TickFrames(150);
    EXPECT_TRUE(pool->RingBuffers(type).empty());
    EXPECT_EQ(pool->RingCursor(type), 0u);
}

TEST_F(VkStagingBufferPoolTest, IdleDedicatedBuffersGoAfter120Frames) {
    const auto idle = pool->Request(32 * MiB, MemoryType::HostCached);
    const auto held = pool->Request(32 * MiB, MemoryType::HostCached, 0, true);
    scheduler->Finish();
    TickFrames(119);
    EXPECT_EQ(pool->LargeBuffers(MemoryType::HostCached).size(), 2u);
    TickFrames(1);
    EXPECT_EQ(pool->LargeBuffers(MemoryType::HostCached),
              (std::vector<const Vulkan::GpuBuffer*>{held.buffer}))
        << "the held one stays";
    // Given back, it is as idle as its return: 120 more frames.
    pool->FreeDeferred(held);
    // Passes the tick that was current at the return, so that again only frames count.
    scheduler->Finish();
    TickFrames(119);
    // 239 frames have passed since the request but only 119 since the return, so idle time runs
    // from the return.
    EXPECT_EQ(pool->LargeBuffers(MemoryType::HostCached).size(), 1u);
    TickFrames(1);
    EXPECT_TRUE(pool->LargeBuffers(MemoryType::HostCached).empty());
    (void)idle;
}

using VkStagingBufferPoolDeathTest = VkStagingBufferPoolTest;

// The statement runs in a child process, so the fatal exit leaves the parent's fixture intact. The
// first release ends the hold; the second finds none and must stop the process with code 5.
TEST_F(VkStagingBufferPoolDeathTest, FreeDeferredTwiceIsFatal) {
    EXPECT_EXIT(
        {
            const auto held = pool->Request(1, MemoryType::HostCached, 0, true);
            pool->FreeDeferred(held);
            pool->FreeDeferred(held);
        },
        ::testing::ExitedWithCode(5), "FreeDeferred on an allocation that is not held");
}

} // namespace
