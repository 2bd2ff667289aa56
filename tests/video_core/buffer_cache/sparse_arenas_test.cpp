// The sparse arenas on a device that records what it is asked to do: arena
// buffers, migration, residency, binds and their submission. The page table
// is a real buffer of the test device and is read back.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/buffer_cache/sparse_arenas.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using VulkanTest::LinesWith;

using VideoCore::Buffer;
using VideoCore::SparseArenas;

// Drives SparseArenas through the buffer cache while a recording device stands in for sparse
// allocation and binding. GetArena finds or creates the buffer covering a page range,
// EnsureResident backs its holes with memory and queues binds, and SubmitPendingArenaBinds hands
// the queue to the device and adds a wait to the submission. The tests compare what the device
// recorded with the arenas' own tables, the log and the page table. Page ranges passed to GetArena
// and EnsureResident include their last page.
constexpr u64 Gib4 = 1ull << 32;
constexpr u32 Bits = 16;
constexpr u64 PagesPerArena = Gib4 >> Bits;

// An arena over a small real buffer, so that its handle and device address
// are its own.
class FakeArena final : public Buffer {
public:
    // The base class is told the full guest range while the handle behind it has only 0x1000
    // bytes. Addresses computed from it serve for comparison and must not be accessed at arena
    // offsets.
    FakeArena(const Vulkan::Instance& instance, u64 guest_addr, u64 size)
        : Buffer{instance, guest_addr, size, VideoCore::MemoryType::Sparse, Small(instance)} {}

private:
    // Static because it runs while the base class is being initialised, before this object's own
    // part exists.
    static VideoCore::UniqueBuffer Small(const Vulkan::Instance& instance) {
        VideoCore::UniqueBuffer handle{instance.GetDevice(), instance.GetAllocator()};
        vk::BufferCreateInfo info{{}, 0x1000, vk::BufferUsageFlagBits::eShaderDeviceAddress,
                                  vk::SharingMode::eExclusive};
        handle.Create(info, VideoCore::MemoryType::DeviceLocal);
        return handle;
    }
};

// Answers SparseArenas with fixed requirements and made-up memory handles, and keeps each request
// for the tests to inspect.
class RecordingSparseDevice final : public VideoCore::SparseDevice {
public:
    struct Arena {
        Buffer* buffer;
        u64 guest_addr;
        u64 size;
    };
    struct BindCall {
        std::vector<std::pair<vk::Buffer, std::vector<vk::SparseMemoryBind>>> buffers;
        vk::Semaphore semaphore;
        u64 value;
    };

    explicit RecordingSparseDevice(const Vulkan::Instance& instance_) : instance{instance_} {}

    // Size, alignment and memory type bits, in that order. The alignment of 1 << 16 matches the
    // PageBits() of 16 that the tests expect.
    vk::MemoryRequirements ArenaRequirements() override {
        return {Gib4, 1ull << Bits, 1u};
    }
    const vk::PhysicalDeviceMemoryProperties& MemoryProperties() override {
        return instance.GetMemoryProperties();
    }
    std::unique_ptr<Buffer> CreateArena(u64 guest_addr, u64 size) override {
        auto arena = std::make_unique<FakeArena>(instance, guest_addr, size);
        // Keeps a bare pointer, since ownership leaves with the return value. It is valid only as
        // long as the receiver keeps the arena.
        arenas.push_back({arena.get(), guest_addr, size});
        return arena;
    }
    vk::Result AllocateMemory(u64 size, u32, vk::DeviceMemory* memory) override {
        // Recorded before the handle is made from the count, so the first handle is 1 << 20 and
        // not null, and each allocation gets a different one. That lets tests tell memories apart.
        allocations.push_back(size);
        *memory = vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(allocations.size() << 20)};
        return vk::Result::eSuccess;
    }
    vk::Result BindSparse(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                          vk::Semaphore semaphore, u64 value) override {
        BindCall call{{}, semaphore, value};
        for (const vk::SparseBufferMemoryBindInfo& info : binds) {
            // Copies the binds out, because pBinds points at the caller's array, which need not
            // outlive this call.
            call.buffers.push_back(
                {info.buffer, {info.pBinds, info.pBinds + info.bindCount}});
        }
        // Recorded whatever the result, so a call that is made to fail still shows up in the list.
        calls.push_back(call);
        return bind_result;
    }

    const Vulkan::Instance& instance;
    std::vector<Arena> arenas;
    std::vector<u64> allocations;
    std::vector<BindCall> calls;
    // Returned by each BindSparse call; a test sets it to simulate a failing queue.
    vk::Result bind_result = vk::Result::eSuccess;
};

class SparseArenasTest : public CacheTest::CacheFixture {
protected:
    // The two raw pointers are taken before each unique_ptr is moved away. The cache ends up
    // owning the backend, which owns the device, so both pointers are good only while the cache
    // lives.
    void SetUp() override {
        CacheFixture::SetUp();
        auto owned = std::make_unique<RecordingSparseDevice>(*instance);
        device = owned.get();
        auto backend = std::make_unique<SparseArenas>(*instance, *runtime, std::move(owned));
        arenas = backend.get();
        MakeCache(0, std::move(backend));
    }
    // Counts matching lines in the log so far, so tests compare it with an earlier count.
    std::size_t Resident() const {
        return LinesWith(Log(), "resident").size();
    }

    RecordingSparseDevice* device = nullptr;
    SparseArenas* arenas = nullptr;
};

TEST_F(SparseArenasTest, ArenasAreFourGibibytesOrEightAcrossTwoEmptyOnes) {
    EXPECT_EQ(cache->PageBits(), Bits);
    Buffer* first = cache->GetArena(5 * PagesPerArena + 3, 5 * PagesPerArena + 9);
    ASSERT_EQ(device->arenas.size(), 1u);
    EXPECT_EQ(device->arenas[0].guest_addr, 5 * Gib4);
    EXPECT_EQ(device->arenas[0].size, Gib4);
    // The last page of arena 5 must find the existing buffer instead of creating another.
    EXPECT_EQ(cache->GetArena(6 * PagesPerArena - 1, 6 * PagesPerArena - 1), first);

    // One page on each side of the border between arenas 7 and 8. Neither has a buffer yet, so a
    // single 8 GiB arena starting at 7 takes both entries without a migration.
    Buffer* wide = cache->GetArena(8 * PagesPerArena - 1, 8 * PagesPerArena);
    ASSERT_EQ(device->arenas.size(), 2u);
    EXPECT_EQ(device->arenas[1].guest_addr, 7 * Gib4);
    EXPECT_EQ(device->arenas[1].size, 2 * Gib4);
    EXPECT_EQ(arenas->ArenaEntry(7), wide);
    EXPECT_EQ(arenas->ArenaEntry(8), wide);
    EXPECT_TRUE(arenas->PendingBinds().empty()) << "new arenas need no binds";
    EXPECT_TRUE(LinesWith(Log(), "Migrating arena").empty());
}

TEST_F(SparseArenasTest, AMigratedArenaRebindsTheOldBackings) {
    // Four pages before the end of arena 3. The first two become resident here, and the later
    // request for page + 2 to page + 5 crosses into arena 4.
    const u64 page = 3 * PagesPerArena + PagesPerArena - 4;
    Buffer* old = cache->GetArena(page, page + 1);
    cache->EnsureResident(old, page, page + 1);
    Vulkan::SubmitInfo info{};
    // Empties the queue, so whatever is pending after the migration comes from the migration
    // itself.
    cache->SubmitPendingArenaBinds(info);

    Buffer* wide = cache->GetArena(page + 2, page + 5);
    EXPECT_FALSE(LinesWith(Log(), "Migrating arena").empty());
    ASSERT_EQ(device->arenas.size(), 2u);
    EXPECT_EQ(wide->CpuAddr(), 3 * Gib4);
    EXPECT_EQ(wide->SizeBytes(), 2 * Gib4);
    EXPECT_EQ(arenas->ArenaEntry(3), wide);
    EXPECT_EQ(arenas->ArenaEntry(4), wide);
    ASSERT_EQ(arenas->PendingBinds().size(), 1u);
    const auto& pending = arenas->PendingBinds()[0];
    EXPECT_EQ(pending.buffer, wide);
    ASSERT_EQ(pending.binds.size(), 1u);
    // The wide arena starts at the same guest address as the old one, so the backing keeps its
    // resource offset, 65532 << 16 = 0xFFFC0000.
    EXPECT_EQ(pending.binds[0].resourceOffset, (PagesPerArena - 4) << Bits);
    EXPECT_EQ(pending.binds[0].size, 2ull << Bits);
    EXPECT_EQ(pending.binds[0].memory, arenas->Backings()[0].memory);
    EXPECT_EQ(pending.binds[0].memoryOffset, 0u);

    // The old entries stay: the page table still points into the old buffer.
    const std::vector<u64> entries = PageTableEntries(page, 2);
    // Reads the old buffer after the migration, so it has to outlive its replacement.
    EXPECT_EQ(entries[0], old->DeviceAddress() + ((PagesPerArena - 4) << Bits));

    Vulkan::SubmitInfo next{};
    cache->SubmitPendingArenaBinds(next);
    ASSERT_EQ(device->calls.size(), 2u);
    EXPECT_EQ(device->calls[1].buffers[0].first, wide->Handle());
}

TEST_F(SparseArenasTest, ARequestOverThreeArenasIsFatal) {
    // The range runs from the last page of arena 0 to the second page of arena 2, touching three
    // arenas.
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)cache->GetArena(PagesPerArena - 1, 2 * PagesPerArena + 1); },
                                    "Buffer request cannot span more than two VA arena pages"));
}

TEST_F(SparseArenasTest, ResidencyAllocatesOncePerCallForAllHoles) {
    const u64 page = 2 * PagesPerArena + 10;
    Buffer* arena = cache->GetArena(page - 2, page + 3);
    cache->EnsureResident(arena, page, page + 1);
    ASSERT_EQ(device->allocations, std::vector<u64>{2ull << Bits});
    const std::size_t lines = Resident();
    EXPECT_EQ(lines, 1u);

    // Already resident: nothing at all.
    cache->EnsureResident(arena, page, page + 1);
    EXPECT_EQ(device->allocations.size(), 1u);
    EXPECT_EQ(arenas->PendingBinds()[0].binds.size(), 1u);
    EXPECT_EQ(Resident(), lines);

    // Two holes around it: one allocation for both, two binds one after the
    // other in that memory, two log lines, and both holes in the page table.
    cache->EnsureResident(arena, page - 2, page + 3);
    // Six pages are requested and the middle two are already backed, which leaves two holes of two
    // pages: 4 << 16 bytes in one allocation.
    ASSERT_EQ(device->allocations.size(), 2u);
    EXPECT_EQ(device->allocations[1], 4ull << Bits);
    const auto& binds = arenas->PendingBinds()[0].binds;
    ASSERT_EQ(binds.size(), 3u);
    // The page lies 10 pages into its arena, so the holes start at arena pages 8 and 12. The
    // second takes its memory right after the two pages of the first.
    EXPECT_EQ(binds[1].resourceOffset, 8ull << Bits);
    EXPECT_EQ(binds[1].memoryOffset, 0u);
    EXPECT_EQ(binds[2].resourceOffset, 12ull << Bits);
    EXPECT_EQ(binds[2].memoryOffset, 2ull << Bits);
    EXPECT_EQ(binds[1].memory, binds[2].memory);
    EXPECT_EQ(Resident(), lines + 2);
    EXPECT_FALSE(LinesWith(Log(), fmt::format("start={}, end={}", page - 2, page)).empty());
    EXPECT_FALSE(LinesWith(Log(), fmt::format("start={}, end={}", page + 2, page + 4)).empty());
    // Starts one page before the range and ends one page after it; those outer entries must stay
    // zero. Entry 1 is arena page 8, hence 8 + k - 1.
    const std::vector<u64> entries = PageTableEntries(page - 3, 8);
    EXPECT_EQ(entries[0], 0u);
    for (u64 k = 1; k < 7; ++k) {
        EXPECT_EQ(entries[k], arena->DeviceAddress() + ((8 + k - 1) << Bits)) << k;
    }
    EXPECT_EQ(entries[7], 0u);
    EXPECT_EQ(arenas->Backings().size(), 3u) << "different memory stays apart";
}

TEST_F(SparseArenasTest, BindsGoOutWithTheSubmissionWhichWaitsForThem) {
    Vulkan::SubmitInfo empty{};
    // With nothing queued, the device must not be called and the submission gets no wait.
    cache->SubmitPendingArenaBinds(empty);
    EXPECT_EQ(empty.num_wait_semas, 0u);
    EXPECT_TRUE(device->calls.empty());

    Buffer* arena = cache->GetArena(4, 4);
    cache->EnsureResident(arena, 4, 5);
    Vulkan::SubmitInfo info{};
    // Pretends the submission already waits for something, so the bind's semaphore and value must
    // go into slot 1 and leave slot 0 alone.
    info.num_wait_semas = 1;
    cache->SubmitPendingArenaBinds(info);
    ASSERT_EQ(device->calls.size(), 1u);
    EXPECT_EQ(device->calls[0].buffers.size(), 1u);
    EXPECT_EQ(device->calls[0].buffers[0].second.size(), 1u);
    EXPECT_EQ(info.num_wait_semas, 2u);
    EXPECT_EQ(info.wait_semas[1], device->calls[0].semaphore);
    EXPECT_EQ(info.wait_ticks[1], device->calls[0].value);
    EXPECT_TRUE(arenas->PendingBinds().empty());
}

TEST_F(SparseArenasTest, AFailedBindIsFatalInsteadOfAWaitThatNeverEnds) {
    Buffer* arena = cache->GetArena(4, 4);
    cache->EnsureResident(arena, 4, 4);
    device->bind_result = vk::Result::eErrorOutOfDeviceMemory;
    Vulkan::SubmitInfo info{};
    EXPECT_TRUE(TestHost::FatalWith([&] { cache->SubmitPendingArenaBinds(info); },
                                    "ErrorOutOfDeviceMemory"));
    // The wait may be added only once the bind has succeeded, since a failed bind would never
    // signal the value waited for.
    EXPECT_EQ(info.num_wait_semas, 0u);
    // This second attempt reaches the device only if the failed binds are still queued, because an
    // empty queue makes no call. A lost device has its own message.
    device->bind_result = vk::Result::eErrorDeviceLost;
    EXPECT_TRUE(TestHost::FatalWith([&] { cache->SubmitPendingArenaBinds(info); },
                                    "Device lost during submit"));
    EXPECT_EQ(info.num_wait_semas, 0u);
}

} // namespace
