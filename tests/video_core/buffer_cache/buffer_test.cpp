// Buffers of each memory type and stream buffers on the test machine's
// device: placement, mapping, device addresses, a GPU round trip and a wrap
// on real ticks.

#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using VideoCore::Buffer;
using VideoCore::MemoryType;
using VideoCore::StreamBuffer;

// Test locals are destroyed before TearDown runs, so its Finish comes too late for buffers that
// recorded commands still name. A test that records copies between its own buffers has to call
// Finish itself before it returns.
class BufferTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
    }
    void TearDown() override {
        // The device must be done with the recorded work before the scheduler goes, and the
        // scheduler was built on the instance, so it goes before the base class tears down.
        scheduler->Finish();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    // Makes earlier transfers visible to later ones.
    void TransferBarrier() {
        // Covers a copy that reads what an earlier copy wrote, and nothing else: shader stages,
        // host reads and a second write to the same range would need other masks.
        const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferRead};
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, barrier});
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
};

TEST_F(BufferTest, EachTypeIsPlacedAndMappedAsItsTableSays) {
    struct Row {
        MemoryType type;
        const char* name;
        bool mapped;
    };
    // Sparse is left out because it needs device features; it has its own check below.
    const Row rows[] = {
        {MemoryType::DeviceLocal, "DeviceLocal", false},
        {MemoryType::HostUncached, "HostUncached", true},
        {MemoryType::HostCached, "HostCached", true},
        {MemoryType::Stream, "Stream", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VideoCore::BufferTypeName(row.type), row.name);
        Buffer buffer{*instance, 0x1000, 0x10000, row.type, {}};
        EXPECT_TRUE(buffer.Handle()) << row.name;
        EXPECT_NE(buffer.DeviceAddress(), 0u) << row.name;
        EXPECT_EQ(buffer.SizeBytes(), 0x10000u);
        EXPECT_EQ(buffer.CpuAddr(), 0x1000u);
        EXPECT_EQ(buffer.Type(), row.type);
        EXPECT_EQ(buffer.MappedData() != nullptr, row.mapped) << row.name;
        // An unmapped buffer must give an empty span and not a null pointer with the full size.
        EXPECT_EQ(buffer.Mapping().size(), row.mapped ? 0x10000u : 0u) << row.name;
        // This device's one memory type is host-coherent.
        EXPECT_TRUE(buffer.IsCoherent()) << row.name;
    }
    // The cast makes a value that names no type; the lookup has to answer it with a fallback name.
    EXPECT_EQ(VideoCore::BufferTypeName(static_cast<MemoryType>(5)), "Invalid");
    // The expected values are raw numbers, so a change in either mapping function fails here even
    // if every buffer above is still created.
    EXPECT_EQ(VideoCore::MemoryUsageVma(MemoryType::Stream), 8u);
    EXPECT_EQ(VideoCore::MemoryUsageVma(MemoryType::HostCached), 9u);
    EXPECT_EQ(VideoCore::MemoryUsageVmaFlags(MemoryType::HostCached), 0x804u);
    EXPECT_EQ(VideoCore::MemoryUsageVmaFlags(MemoryType::Stream), 0x404u);
    EXPECT_EQ(VideoCore::MemoryUsageVmaFlags(MemoryType::DeviceLocal), 0u);
    // Without both features the block is skipped and the test still passes. The size is 1 GiB of
    // address range, and no host pointer is expected for it.
    if (instance->GetFeatures().sparseBinding && instance->GetFeatures().sparseResidencyBuffer) {
        Buffer sparse{*instance, 0, 1ull << 30, MemoryType::Sparse, "sparse"};
        EXPECT_TRUE(sparse.Handle());
        EXPECT_EQ(sparse.MappedData(), nullptr);
    }
}

TEST_F(BufferTest, BytesGoThroughTheRingAndTheDeviceAndBack) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::Stream, 0x1000};
    Buffer device{*instance, 0, 0x400, MemoryType::DeviceLocal, "device"};
    Buffer readback{*instance, 0, 0x400, MemoryType::HostCached, "readback"};
    std::vector<u8> bytes(0x400);
    // The u8 counter wraps: index 248 holds 255, index 249 holds 0, and the pattern repeats every
    // 256 bytes.
    std::iota(bytes.begin(), bytes.end(), u8{7});
    const u64 offset = ring.Copy(bytes.data(), bytes.size(), 256);
    EXPECT_EQ(offset % 256, 0u);
    // A ring goes wherever a buffer does.
    const Vulkan::GpuBuffer& source = ring;
    // The fields are source offset, destination offset and size, so the ring's offset belongs
    // first; the data lands at 0 in the device buffer.
    const vk::BufferCopy in{offset, 0, bytes.size()};
    scheduler->CommandBuffer().copyBuffer(source.Handle(), device.Handle(), in);
    // Both copies sit in one command stream, and without the barrier the second could read the
    // device buffer before the first has written it.
    TransferBarrier();
    const vk::BufferCopy out{0, 0, bytes.size()};
    scheduler->CommandBuffer().copyBuffer(device.Handle(), readback.Handle(), out);
    scheduler->Finish();
    // Has to follow Finish: it makes the device's completed writes visible to the CPU, which
    // cached memory that is not coherent requires before the compare.
    readback.Invalidate(0, bytes.size());
    EXPECT_EQ(std::memcmp(readback.MappedData(), bytes.data(), bytes.size()), 0);
}

TEST_F(BufferTest, ADeviceLocalRingHandsOutOffsetsWithoutPointers) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::DeviceLocal, 0x1000};
    const auto [pointer, offset] = ring.Map(100, 0, true);
    // For this memory type a null pointer is the normal result and no sign of failure; the offset
    // is still valid for GPU use.
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(offset, 0u);
    ring.Commit();
    const auto [pointer2, offset2] = ring.Map(100, 64, true);
    EXPECT_EQ(pointer2, nullptr);
    // The first piece ends at 100, and rounding that up to the alignment of 64 gives 128.
    EXPECT_EQ(offset2, 128u);
}

TEST_F(BufferTest, AWrapWaitsForTheSchedulersTicks) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::Stream, 0x100};
    const u64 first_tick = scheduler->CurrentTick();
    // Takes 0xC0 of 0x100 bytes, which leaves 0x40. The 0x80 asked for next cannot fit there and
    // must wrap to 0, onto this piece.
    ASSERT_TRUE(ring.Reserve(0xC0, 0, false).has_value());
    EXPECT_EQ(ring.LastUseTick(), first_tick);
    // The wrap needs the piece of the recording tick back: not without waiting.
    EXPECT_FALSE(ring.Reserve(0x80, 0, false).has_value());
    // Waiting submits the tick and blocks until the device is done with it.
    const auto [pointer, offset] = ring.Map(0x80, 0, true);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(offset, 0u);
    // Together these show that the wait really happened: the device has reached the old tick, and
    // the scheduler has moved on to a later one.
    EXPECT_GE(scheduler->GetMasterSemaphore()->KnownGpuTick(), first_tick);
    EXPECT_GT(scheduler->CurrentTick(), first_tick);
    ring.Commit();
    // After the device finished that tick, the next wrap needs no wait: only
    // the lap's watches below the piece's end count, not the recording one.
    scheduler->Finish();
    // The mapped piece ended at 0x80, so this one fills 0x80 to 0x100 exactly and does not wrap.
    // The request after it finds no room and starts again at 0, where the only earlier use belongs
    // to a finished tick.
    EXPECT_EQ(ring.Reserve(0x80, 0, false), std::optional<u64>{0x80});
    EXPECT_EQ(ring.Reserve(0x10, 0, false), std::optional<u64>{0});
}

TEST_F(BufferTest, TheStagingPoolServesRequestsFromTheseBuffers) {
    VideoCore::StagingBuffers factory{*instance, *scheduler};
    Vulkan::StagingBufferPool pool{*scheduler, factory};
    const Vulkan::StagingBufferRef small = pool.Request(256, MemoryType::HostUncached, 64);
    ASSERT_NE(small.buffer, nullptr);
    EXPECT_TRUE(small.buffer->Handle());
    EXPECT_EQ(small.buffer->SizeBytes(), Vulkan::StagingBufferPool::RingBufferSize);
    ASSERT_NE(small.mapped_data, nullptr);
    // The pointer already includes the offset, so a caller writes to it directly and uses the
    // offset only in GPU commands.
    EXPECT_EQ(small.mapped_data, small.buffer->MappedData() + small.offset);
    const Vulkan::StagingBufferRef next = pool.Request(256, MemoryType::HostUncached, 64);
    EXPECT_EQ(next.buffer, small.buffer);
    // Not an equality, since alignment may leave a gap; what matters is that the two pieces of the
    // shared buffer do not overlap.
    EXPECT_GE(next.offset, small.offset + 256);
    const Vulkan::StagingBufferRef large = pool.Request(32ull << 20, MemoryType::HostCached);
    ASSERT_NE(large.buffer, nullptr);
    EXPECT_GE(large.buffer->SizeBytes(), 32ull << 20);
    scheduler->Finish();
}

} // namespace
