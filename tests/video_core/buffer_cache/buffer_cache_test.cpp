// The buffer cache on the test machine's device, which has no sparse
// residency: the ordinary-buffer arenas, page tracking, uploads, image and
// metadata fills, readbacks, downloads and the fault buffer, each checked by
// reading buffers and guest memory back.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "tests/common/fatal_test.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "tests/video_core/page_manager/test_rasterizer.h"
#include "video_core/buffer_cache/chunk_arenas.h"
#include "video_core/buffer_cache/fault_manager.h"

namespace {

using VulkanTest::LinesWith;

using VideoCore::Buffer;
using VideoCore::BufferCacheImages;
using VideoCore::PageManager;

// A chunk boundary (and a 4 GiB one): guest memory lies on both sides of it.
constexpr u64 Base = 0x60'0000'0000ull;
// The guest block has 1 MiB below Base and 2 MiB from Base up, so tests can touch the chunks on
// both sides of the boundary.
constexpr u64 Before = 0x100000;
constexpr u64 BlockSize = 0x300000;

class BufferCacheTest : public CacheTest::CacheFixture {
protected:
    // Multiplying the address by an odd number gives a different word at each 4-byte step of the
    // block, so data copied from or to a wrong offset cannot match by accident.
    void SetUp() override {
        CacheFixture::SetUp();
        guest = std::make_unique<CacheTest::GuestBlock>(Base - Before, BlockSize);
        for (u64 i = 0; i < BlockSize; i += 4) {
            const u32 word = static_cast<u32>((Base - Before + i) * 2654435761u);
            std::memcpy(guest->At(Base - Before + i), &word, 4);
        }
    }
    // The base fixture goes first: guest memory must outlive the objects that watch it and copy
    // from it.
    void TearDown() override {
        CacheFixture::TearDown();
        guest.reset();
    }

    // Returns a copy, so it serves as a snapshot that later writes to guest memory do not change.
    std::vector<u8> Guest(u64 address, u64 size) const {
        return {guest->At(address), guest->At(address) + size};
    }
    // Tracking is one bit per 4 KiB page, 1024 pages (4 MiB) to a region: Base + 0x7F000 is bit
    // 127 of its region. An address without a region counts as not GPU-modified.
    bool Gpu(u64 address) const {
        const VideoCore::RegionManager* region = cache->FindRegion(address);
        return region != nullptr && region->gpu.Get((address >> 12) & 1023);
    }
    // Gives false where no region exists yet, although IsRegionCpuModified reports an untouched
    // range as modified. A false result therefore means uploaded only once the range has been
    // obtained from an arena.
    bool Cpu(u64 address) const {
        const VideoCore::RegionManager* region = cache->FindRegion(address);
        return region != nullptr && region->cpu.Get((address >> 12) & 1023);
    }
    // The arena that holds `address` now (it is resident).
    Buffer* ArenaOf(u64 address) {
        // These are page numbers in the cache's own 64 KiB units, not the 4 KiB pages of the
        // trackers. The result is to be fetched again after a merge, which puts another buffer in
        // its place.
        return cache->GetArena(address >> cache->PageBits(), address >> cache->PageBits());
    }

    std::unique_ptr<CacheTest::GuestBlock> guest;
};

TEST_F(BufferCacheTest, PageTableEntriesAreTheAddressesOfEachBlockAndMoveWithAMerge) {
    MakeCache();
    ASSERT_EQ(cache->PageBits(), 16u);
    // The 1 TiB window holds 2^40 / 2^16 = 2^24 pages, and at 8 bytes an entry the table takes 128
    // MiB.
    EXPECT_EQ(cache->PageTable().SizeBytes(), 128ull << 20);
    EXPECT_EQ(cache->GdsBuffer().SizeBytes(), 0x10000u);

    // The two flags say whether the GPU will write the range and whether it is bound as a texel
    // buffer.
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x10, 0x30000, false, false);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->CpuAddr(), Base);
    EXPECT_EQ(offset, 0x10u);
    EXPECT_EQ(ReadBack(*arena, offset, 0x30000), Guest(Base + 0x10, 0x30000));
    const u64 page = Base >> 16;
    const std::vector<u64> entries = PageTableEntries(page - 1, 6);
    EXPECT_EQ(entries[0], 0u) << "a page never made resident";
    // The size is three pages, but starting 0x10 into the first one makes the range end in a
    // fourth, so four entries are filled.
    for (u64 k = 0; k < 4; ++k) {
        EXPECT_EQ(entries[1 + k], arena->DeviceAddress() + k * 0x10000) << k;
    }
    EXPECT_EQ(entries[5], 0u);

    // The chunk below, then a range across both: one buffer over the two,
    // holding what the old ones held (the guest bytes changed meanwhile
    // without an invalidation, so only the GPU copy can carry the old ones).
    const std::vector<u8> old_bytes = Guest(Base + 0x10, 0x100);
    const auto [lower, lower_offset] = cache->ObtainBuffer(Base - 0x10000, 0x8000, false, false);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, arena);
    std::memset(guest->At(Base + 0x10), 0xEE, 0x100);
    // The caller gets one buffer and one offset, so a range over the chunk boundary needs both
    // chunks in a single buffer. Neither earlier arena pointer is used after this point.
    const auto [merged, merged_offset] = cache->ObtainBuffer(Base - 0x1000, 0x5000, false, false);
    ASSERT_NE(merged, nullptr);
    const u64 chunk = static_cast<VideoCore::ChunkArenas&>(cache->Backend()).ChunkSize();
    EXPECT_EQ(merged->CpuAddr(), Base - chunk);
    EXPECT_EQ(merged->SizeBytes(), 2 * chunk);
    EXPECT_EQ(merged_offset, chunk - 0x1000);
    EXPECT_EQ(ReadBack(*merged, chunk + 0x10, 0x100), old_bytes);
    EXPECT_EQ(ReadBack(*merged, chunk - 0x10000, 0x100), Guest(Base - 0x10000, 0x100));
    // Shaders find memory through these entries, so those of pages that were already resident must
    // move with the data. The entry for page - 1, zero before, is filled because the lower chunk
    // was obtained in between.
    const std::vector<u64> moved = PageTableEntries(page - 1, 3);
    EXPECT_EQ(moved[0], merged->DeviceAddress() + chunk - 0x10000);
    EXPECT_EQ(moved[1], merged->DeviceAddress() + chunk);
    EXPECT_EQ(moved[2], merged->DeviceAddress() + chunk + 0x10000);
    // This page lies outside the range that caused the merge, yet it must resolve to the new
    // buffer too.
    EXPECT_EQ(ArenaOf(Base + 0x20000), merged);
}

TEST_F(BufferCacheTest, SmallReadsComeFromTheRingLargerOnesAndGpuWrittenOnesFromTheArena) {
    MakeCache();
    const auto [ring, ring_offset] = cache->ObtainBuffer(Base + 0x100, 0x4000, false, false);
    EXPECT_EQ(ring, &cache->UploadRing());
    EXPECT_EQ(ReadBack(*ring, ring_offset, 0x4000), Guest(Base + 0x100, 0x4000));
    EXPECT_EQ(cache->FindRegion(Base), nullptr) << "the ring path tracks nothing";

    // 0x4000 bytes is the largest read served from the ring; one byte more goes to the arena,
    // where it is tracked.
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x100, 0x4001, false, false);
    EXPECT_NE(arena, &cache->UploadRing());
    EXPECT_EQ(arena->CpuAddr() + offset, Base + 0x100);
    EXPECT_EQ(ReadBack(*arena, offset, 0x4001), Guest(Base + 0x100, 0x4001));

    // A small read over a GPU-written page goes to the arena and is not
    // recorded as written.
    const auto [written, written_offset] = cache->ObtainBuffer(Base + 0x20000, 0x1000, true, false);
    EXPECT_EQ(written, arena);
    EXPECT_EQ(written_offset, 0x20000u);
    const auto [read, read_offset] = cache->ObtainBuffer(Base + 0x20800, 0x100, false, false);
    EXPECT_EQ(read, arena);
    EXPECT_EQ(read_offset, 0x20800u);
    const auto& ranges = cache->GpuWrittenRanges();
    // The small read that followed has added no range of its own. Recorded ranges are half-open,
    // so 0x20fff is inside and 0x21000 is not.
    ASSERT_EQ(ranges.iterative_size(), 1u);
    EXPECT_EQ(ranges.begin()->lower(), Base + 0x20000);
    EXPECT_EQ(ranges.begin()->upper(), Base + 0x21000);
    EXPECT_TRUE(cache->IsRegionGpuModified(Base + 0x20fff, 1));
    EXPECT_FALSE(cache->IsRegionGpuModified(Base + 0x21000, 0x1000));
}

TEST_F(BufferCacheTest, AFirstSyncUploadsAndWatchesASecondCopiesNothing) {
    MakeCache();
    EXPECT_TRUE(cache->IsRegionCpuModified(Base, 0x8000)) << "a new region starts CPU-modified";
    const auto [arena, offset] = cache->ObtainBuffer(Base, 0x8000, false, false);
    for (u64 page = 0; page < 8; ++page) {
        EXPECT_FALSE(Cpu(Base + page * 0x1000)) << page;
        // The masked part of the page byte counts watchers: each uploaded page has exactly one,
        // and syncing again must not add another.
        EXPECT_EQ(pages->PageByte(Base + page * 0x1000) & PageManager::WatcherMask, 1) << page;
    }
    EXPECT_EQ(pages->PageByte(Base + 0x8000), 0) << "outside the range";
    // State is kept per page, so the rest of the arena still counts as CPU-modified after a
    // partial upload.
    EXPECT_TRUE(Cpu(Base + 0x8000));

    // Guest bytes that change without a write reaching the cache stay out.
    const std::vector<u8> uploaded = Guest(Base, 0x8000);
    std::memset(guest->At(Base), 0x5A, 0x2000);
    cache->ObtainBuffer(Base, 0x8000, false, false);
    EXPECT_EQ(ReadBack(*arena, offset, 0x8000), uploaded);

    // A CPU write marks its page and lifts its watch; the next sync copies it alone.
    cache->InvalidateMemory(Base + 0x1004, 4, true);
    EXPECT_TRUE(Cpu(Base + 0x1000));
    EXPECT_FALSE(Cpu(Base));
    EXPECT_EQ(pages->PageByte(Base + 0x1000), 0);
    cache->ObtainBuffer(Base, 0x8000, false, false);
    // Guest memory now holds 0x5A in pages 0 and 1, but just page 1 was reported as written. Page
    // 0 must keep its old bytes in the buffer, which shows that the sync copies by page and not by
    // range.
    std::vector<u8> expected = uploaded;
    std::memset(expected.data() + 0x1000, 0x5A, 0x1000);
    EXPECT_EQ(ReadBack(*arena, offset, 0x8000), expected);
    EXPECT_EQ(pages->PageByte(Base + 0x1000) & PageManager::WatcherMask, 1);
    EXPECT_FALSE(cache->IsRegionCpuModified(Base, 0x8000));
}

TEST_F(BufferCacheTest, DmaSynchronisationUploadsWhatChangedInEveryResidentRange) {
    MakeCache();
    const auto [first, first_offset] = cache->ObtainBuffer(Base, 0x8000, false, false);
    const auto [second, second_offset] = cache->ObtainBuffer(Base - 0x40000, 0x8000, false, false);
    std::memset(guest->At(Base + 0x2000), 0x21, 0x100);
    std::memset(guest->At(Base - 0x40000), 0x43, 0x100);
    cache->InvalidateMemory(Base + 0x2000, 0x100, true);
    cache->InvalidateMemory(Base - 0x40000, 0x100, true);
    // Takes no range: it has to find the changed pages itself, here in two arenas on either side
    // of the chunk boundary.
    cache->SynchronizeDmaBuffers();
    EXPECT_EQ(ReadBack(*first, first_offset, 0x8000), Guest(Base, 0x8000));
    EXPECT_EQ(ReadBack(*second, second_offset, 0x8000), Guest(Base - 0x40000, 0x8000));
    EXPECT_FALSE(cache->IsRegionCpuModified(Base, 0x8000));
}

TEST_F(BufferCacheTest, ImageUploadsReadGuestMemoryUnlessTheGpuWroteIt) {
    MakeCache();
    const auto [staging, staging_offset] = cache->ObtainBufferForImage(Base + 0x5000, 0x3000);
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(ReadBack(*staging, staging_offset, 0x3000), Guest(Base + 0x5000, 0x3000));
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x6000, 0x1000, true, false);
    // One GPU-written page inside the range is enough to take the whole source from the arena,
    // because guest memory is stale there. The image starts one page below the written page, hence
    // offset - 0x1000.
    const auto [image_source, image_offset] = cache->ObtainBufferForImage(Base + 0x5000, 0x3000);
    EXPECT_EQ(image_source, arena);
    EXPECT_EQ(image_offset, offset - 0x1000);
}

TEST_F(BufferCacheTest, WrittenPagesTurnGpuModifiedAndReadProtectedInModeTwo) {
    for (const u32 mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        // Called by hand so that each mode starts from a fresh fixture. The first call undoes the
        // framework's own SetUp, and the framework's TearDown ends the last round.
        TearDown();
        SetUp();
        MakeCache(mode);
        // Uploaded first, so nothing is left to upload when it is written.
        cache->ObtainBuffer(Base, 0x2000, false, false);
        cache->ObtainBuffer(Base, 0x2000, true, false);
        EXPECT_TRUE(Gpu(Base));
        EXPECT_TRUE(Gpu(Base + 0x1000));
        EXPECT_FALSE(Gpu(Base + 0x2000));
        // Only mode 2 makes CPU reads of GPU-written pages fault, which is what lets a read
        // trigger a download. In the other modes the page stays readable and may hold old bytes.
        const bool is_protected = (pages->PageByte(Base) & PageManager::ReadProtect) != 0;
        EXPECT_EQ(is_protected, mode == 2);
        EXPECT_EQ(pages->PageByte(Base + 0x2000), 0);
    }
}

TEST_F(BufferCacheTest, TexelRangesFillFromMetadataOrImages) {
    MakeCache();
    // Metadata registered at the address replaces the guest upload: the range is filled with one
    // repeated word, and images are not searched, as the single recorded call shows.
    images.metadata[Base + 0x40000] = BufferCacheImages::MetadataKind::HTile;
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x40000, 0x8000, false, true);
    const std::vector<u8> words = ReadBack(*arena, offset, 0x8000);
    for (u64 i = 0; i < words.size(); i += 4) {
        u32 word;
        std::memcpy(&word, words.data() + i, 4);
        ASSERT_EQ(word, 0x0000000Fu) << i;
    }
    EXPECT_EQ(images.calls, std::vector<std::string>{fmt::format("FindMetadata({:#x})", Base + 0x40000)});

    // An image at the address: its levels that fit in the arena are tiled in.
    images.calls.clear();
    // This kind has no fill, so it is logged and the lookup goes on to images.
    images.metadata[Base + 0x80000] = BufferCacheImages::MetadataKind::CMask;
    // Two levels, 0x4000 bytes at offset 0 and 0x1000 at 0x4000. Both end within the arena, so
    // both appear in the TileImage call below.
    images.images.push_back({Base + 0x80000, 0x6000, {{0, 0x4000, 64, 64}, {0x4000, 0x1000, 32, 32}}, 64, 64});
    cache->ObtainBuffer(Base + 0x80000, 0x8000, false, true);
    EXPECT_EQ(images.calls,
              (std::vector<std::string>{
                  fmt::format("FindMetadata({:#x})", Base + 0x80000),
                  fmt::format("FindImageFromRange({:#x}, 0x8000)", Base + 0x80000), "TouchImage(0)",
                  fmt::format("TileImage(0, {:#x}, 0x80000, [0x0 64 64 mip 0 64x64], "
                              "[0x4000 32 32 mip 1 32x32])",
                              Base)}));
    EXPECT_FALSE(LinesWith(Log(), "Unhandled metadata type CMask").empty());

    // A texel range inside an image that starts elsewhere is refused.
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { cache->ObtainBuffer(Base + 0x81000, 0x8000, false, true); },
        "Texel buffer aliases image subresources"));
}

// Readback modes: what a CPU write over a GPU-written page does.
TEST_F(BufferCacheTest, ReadbackModesDecideWhetherAWriteDownloadsFirst) {
    struct Row {
        u32 mode;
        bool downloads;
    };
    for (const Row row : {Row{0, false}, Row{1, true}, Row{2, true}}) {
        SCOPED_TRACE(row.mode);
        TearDown();
        SetUp();
        MakeCache(row.mode);
        const auto [arena, offset] = cache->ObtainBuffer(Base + 0x1000, 0x1000, true, false);
        // A GPU page in the chunk below stays out of a window that stops at the arena.
        const auto [lower, lower_offset] = cache->ObtainBuffer(Base - 0x1000, 0x1000, true, false);
        EXPECT_NE(lower, arena);
        // Changes just the GPU copy, so 0xA5 in guest memory can come from nothing but a download.
        GpuFill(*arena, offset, 0x1000, 0xA5A5A5A5u);
        cache->InvalidateMemory(Base + 0x1010, 4, true);
        EXPECT_TRUE(Cpu(Base + 0x1000));
        // Without a download the page stays GPU-modified while also becoming CPU-modified; both
        // bits may be set at once.
        EXPECT_EQ(Gpu(Base + 0x1000), !row.downloads);
        // The write covers four bytes at 0x1010, but the page is downloaded whole, so a byte at
        // 0x1800 shows it.
        EXPECT_EQ(*guest->At(Base + 0x1800) == 0xA5, row.downloads);
        EXPECT_TRUE(Gpu(Base - 0x1000)) << "below the arena";
        EXPECT_EQ(pages->PageByte(Base + 0x1000), 0) << "watch and protection gone";
        // A download removes its range from the record, leaving the one in the lower chunk. In
        // mode 0 both remain.
        EXPECT_EQ(cache->GpuWrittenRanges().iterative_size(), row.downloads ? 1u : 2u);
    }
}

TEST_F(BufferCacheTest, TheDownloadWindowCoversHalfAMegabyteFromTheArenaStart) {
    MakeCache(1);
    // The written range straddles Base + 0x80000, so one of its pages falls inside the window and
    // the other outside.
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x7F000, 0x2000, true, false);
    GpuFill(*arena, offset, 0x2000, 0x11111111u);
    // The address read is far from the GPU data but in the same window, and the whole window is
    // brought back at once. The last two arguments say that this is no write and that the caller
    // is already on the command-processor thread.
    cache->ReadMemory(Base + 0x400, 8, false, true);
    EXPECT_FALSE(Gpu(Base + 0x7F000));
    EXPECT_TRUE(Gpu(Base + 0x80000)) << "past the window";
    EXPECT_EQ(*guest->At(Base + 0x7F000), 0x11);
    EXPECT_NE(*guest->At(Base + 0x80000), 0x11);
    EXPECT_FALSE(Cpu(Base + 0x7F000)) << "a read marks nothing";

    // Nothing GPU-modified: no copy (the guest bytes stay as they are).
    const std::vector<u8> before = Guest(Base + 0x100000, 0x1000);
    cache->ReadMemory(Base + 0x100000, 8, false, true);
    EXPECT_EQ(Guest(Base + 0x100000, 0x1000), before);
}

// A command processor of its own: a worker thread running posted work.
class WorkerPoster final : public VideoCore::CommandPoster {
public:
    WorkerPoster() : worker{[this] { Run(); }} {}
    // The flag is set under the lock so the worker cannot miss it between testing its condition
    // and going to sleep. Work still queued is run before the thread ends, and joining keeps the
    // members alive until then.
    ~WorkerPoster() override {
        {
            std::scoped_lock lock{mutex};
            stop = true;
        }
        cv.notify_one();
        worker.join();
    }
    // Returns at once; waiting for the work to finish is up to the caller.
    void Post(std::function<void()> work) override {
        {
            std::scoped_lock lock{mutex};
            queue.push_back(std::move(work));
        }
        cv.notify_one();
    }
    std::atomic<u32> ran{0};
    std::atomic<u32> ran_on{0};

private:
    void Run() {
        std::unique_lock lock{mutex};
        while (true) {
            // Waking with an empty queue can only mean stop, so the check below ends the loop just
            // when nothing is left to run.
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            auto work = std::move(queue.front());
            queue.pop_front();
            // Work runs without the lock, so it may post more work and other threads can still
            // queue.
            lock.unlock();
            // Slow on purpose: the caller must wait for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Both values are recorded before the work runs. The caller may be released by the
            // work itself, and counting afterwards would race with its checks.
            ran_on = Common::GetCurrentThreadNativeId();
            ++ran;
            work();
            lock.lock();
        }
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    // Declared last because members are built in order: the thread starts in Run at once and uses
    // the mutex, the condition variable, the queue and the flag.
    std::thread worker;
};

TEST_F(BufferCacheTest, AGuestThreadReadReturnsAfterTheCommandThreadRanIt) {
    WorkerPoster poster;
    MakeCache(2, nullptr, &poster);
    const auto [arena, offset] = cache->ObtainBuffer(Base + 0x3000, 0x1000, true, false);
    GpuFill(*arena, offset, 0x1000, 0x77777777u);
    // Submits the fill before the worker records its download, so the copy sees the filled data.
    scheduler->Flush();
    // Not on the command-processor thread, so the read is posted to the worker and has to block.
    // The worker sleeps 50 ms first, and a caller that did not wait would find the count still 0.
    cache->ReadMemory(Base + 0x3000, 4, false, false);
    EXPECT_EQ(poster.ran.load(), 1u);
    EXPECT_NE(poster.ran_on.load(), Common::GetCurrentThreadNativeId());
    EXPECT_EQ(*guest->At(Base + 0x3000), 0x77);
    EXPECT_FALSE(Gpu(Base + 0x3000));
    EXPECT_EQ(pages->PageByte(Base + 0x3000) & PageManager::ReadProtect, 0);
}

// The memory entry points as the fault handler reaches them, counted.
class CountingCaches final : public Vulkan::BufferCacheMemory, public Vulkan::TextureCacheMemory {
public:
    // Counts before forwarding, so a nested fault would be visible in the total even if it never
    // finished.
    void InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override {
        ++invalidations;
        cache->InvalidateMemory(addr, size, on_cp_thread);
    }
    void ReadMemory(u64 addr, u64 size, bool is_write, bool on_cp_thread) override {
        ++reads;
        cache->ReadMemory(addr, size, is_write, on_cp_thread);
    }
    // The two-argument calls belong to the texture cache interface, which these tests do not
    // exercise.
    void InvalidateMemory(u64, u64) override {}
    void UnmapMemory(u64, u64) override {}
    // Filled in after MakeCache, because the rasterizer and page manager have to exist before the
    // cache. No guest fault may be routed here earlier.
    VideoCore::BufferCache* cache = nullptr;
    std::atomic<u32> invalidations{0};
    std::atomic<u32> reads{0};
};

// For an access violation, the second information word is the address that was touched. Continuing
// execution retries the faulting instruction, so it is returned only when the handler has dealt
// with the fault; other exceptions pass on to the next handler.
LONG CALLBACK RouteGuestFault(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void* address = reinterpret_cast<void*>(pointers->ExceptionRecord->ExceptionInformation[1]);
    return VideoCore::SignalImpl::GuestFaultSignalHandler(pointers, address)
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

// Real protection and faults: a guest write to a watched page holding GPU
// data downloads it once on the command-processor thread, whose own writes
// into the watched pages must not fault back into the download.
TEST_F(BufferCacheTest, ARealWatchedWriteOverGpuDataEndsAfterOneDownload) {
    for (const u32 mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        WorkerPoster poster;
        CountingCaches caches;
        PageTest::MemoryRasterizer rasterizer{caches, caches};
        rasterizer.MapMemory(Base - Before, BlockSize);
        // Swaps in a page manager that changes real page protection. It must be in place before
        // MakeCache, so that the cache's watches are set through it.
        pages.reset();
        pages = std::make_unique<VideoCore::PageManager>(&rasterizer,
                                                         std::make_unique<VideoCore::SignalImpl>());
        MakeCache(mode, nullptr, &poster);
        caches.cache = cache.get();

        // Uploaded (so watched), then written by the GPU.
        cache->ObtainBuffer(Base, 0x2000, false, false);
        const auto [arena, offset] = cache->ObtainBuffer(Base, 0x2000, true, false);
        GpuFill(*arena, offset, 0x2000, 0x3C3C3C3Cu);
        scheduler->Flush();
        // Without a watch the guest write would not fault, and the test would pass through none of
        // the code it is about.
        ASSERT_NE(pages->PageByte(Base) & PageManager::WatcherMask, 0);

        // Goes in front of other handlers and is registered around the single write only, so a
        // later unexpected fault is not swallowed.
        void* handler = AddVectoredExceptionHandler(1, &RouteGuestFault);
        *reinterpret_cast<volatile u32*>(guest->At(Base + 0x1000)) = 0x12345678u;
        RemoveVectoredExceptionHandler(handler);

        // A second invalidation would mean that the download's own writes into the watched page
        // had faulted back in.
        EXPECT_EQ(caches.invalidations.load(), 1u);
        EXPECT_EQ(poster.ran.load(), 1u) << "one download";
        EXPECT_EQ(*reinterpret_cast<u32*>(guest->At(Base + 0x1000)), 0x12345678u);
        // The faulting write is retried after the download, so its four bytes survive and the
        // bytes next to them come from the GPU. In the other order the download would have
        // overwritten the guest's value.
        EXPECT_EQ(*guest->At(Base + 0x1004), 0x3C) << "the GPU data came first";
        EXPECT_EQ(*guest->At(Base), 0x3C);
        EXPECT_TRUE(Cpu(Base + 0x1000));
        EXPECT_FALSE(Gpu(Base));
        EXPECT_EQ(pages->PageByte(Base + 0x1000), 0);
        EXPECT_EQ(pages->PageByte(Base) & PageManager::ReadProtect, 0);
        // Released here, cache first, because both refer to the poster, the counters and the
        // rasterizer, which are destroyed at the end of this loop round.
        cache.reset();
        pages.reset();
    }
}

TEST_F(BufferCacheTest, RangesAcrossTheWindowEndAreClamped) {
    MakeCache();
    constexpr u64 End = 1ull << 40;
    const auto [ring, ring_offset] = cache->ObtainBuffer(End - 0x800, 0x1000, false, false);
    EXPECT_EQ(ring, &cache->UploadRing()) << "clamped to 0x800 bytes";
    // A GPU write cannot use the ring, so even this small range goes to an arena. It is cut to
    // 0x1000 bytes, and the recorded range ends exactly at the window's end.
    const auto [arena, offset] = cache->ObtainBuffer(End - 0x1000, 0x2000, true, false);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->CpuAddr() + arena->SizeBytes(), End);
    EXPECT_EQ(arena->CpuAddr() + offset, End - 0x1000);
    EXPECT_EQ(cache->GpuWrittenRanges().begin()->upper(), End);
    EXPECT_TRUE(cache->IsRegionGpuModified(End - 0x1000, 0x10000));
    // Nothing is left of a range that starts at the window's end. The result is a null buffer with
    // offset 0, which callers have to check for.
    const auto [none, none_offset] = cache->ObtainBuffer(End, 0x1000, false, false);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(none_offset, 0u);
    cache->InvalidateMemory(End - 0x10, 0x1000, true);
    EXPECT_TRUE(Cpu(End - 0x1000));
    EXPECT_FALSE(cache->IsRegionGpuModified(End, 0x1000));
    EXPECT_FALSE(LinesWith(Log(), "clamped at the GPU window's end").empty());
}

// The fault buffer: bits set as shaders set them, listed and obtained.
class FaultBufferTest : public BufferCacheTest {
protected:
    // Sets the bits of [first_page, first_page + count) and of `more`.
    void SetBits(u64 first_page, u64 count, std::vector<u64> more = {}) {
        for (u64 i = 0; i < count; ++i) {
            more.push_back(first_page + i);
        }
        // Needs at least one page in total. The words from the lowest to the highest page are
        // overwritten whole, so bits set there earlier are lost.
        const u64 first_word = *std::min_element(more.begin(), more.end()) / 32;
        const u64 end_word = *std::max_element(more.begin(), more.end()) / 32 + 1;
        std::vector<u32> words(end_word - first_word, 0);
        for (const u64 page : more) {
            // For the pages Base >> 16, the next one and the one 5 further on, this makes a single
            // word of value 0x23.
            words[page / 32 - first_word] |= 1u << (page % 32);
        }
        Buffer upload{*instance, 0, words.size() * 4, VideoCore::MemoryType::HostUncached, "bits"};
        std::memcpy(upload.MappedData(), words.data(), words.size() * 4);
        const vk::BufferCopy copy{0, first_word * 4, words.size() * 4};
        runtime->CopyBuffer(upload, cache->Faults().FaultBuffer(), std::span{&copy, 1});
        // The upload buffer is local, so the GPU must have finished the copy before it is
        // destroyed.
        scheduler->Finish();
    }
    u64 Scan() {
        runtime->FlushBarriers();
        cache->ProcessFaultBuffer();
        scheduler->Finish();
        // Scans use the download slots in turn, and this counter has to keep step with the fault
        // manager's. Tests must therefore start scans through this method alone.
        const u64 slot = scan_count++ % VideoCore::FaultManager::SlotCount;
        u64 count;
        // The slot begins with its 64-bit count of faulted pages, readable once Finish has
        // returned.
        std::memcpy(&count, cache->Faults().DownloadBuffer().MappedData() +
                                slot * VideoCore::FaultManager::SlotSize,
                    8);
        // Runs the work that waited for the GPU, so the log and the page table can be checked
        // after the scan.
        scheduler->PopPendingOperations();
        return count;
    }
    u64 SetBitCount() {
        const std::vector<u8> bytes =
            ReadBack(cache->Faults().FaultBuffer(), 0, cache->Faults().FaultBuffer().SizeBytes());
        u64 bits = 0;
        for (const u8 byte : bytes) {
            bits += static_cast<u64>(__builtin_popcount(byte));
        }
        return bits;
    }
    u64 scan_count = 0;
};

TEST_F(FaultBufferTest, FaultedPagesBecomeJoinedLoggedResidentRanges) {
    MakeCache();
    EXPECT_EQ(Scan(), 0u) << "no faults";
    EXPECT_TRUE(LinesWith(Log(), "Accessed non-GPU cached memory").empty());

    const u64 page = Base >> 16;
    // Two neighbouring pages and a separate one: three faults are counted, but the neighbours are
    // joined into one range, so two lines are logged.
    SetBits(page, 2, {page + 5});
    EXPECT_EQ(Scan(), 3u);
    const std::vector<std::string> lines = LinesWith(Log(), "Accessed non-GPU cached memory");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(fmt::format("at {:#x}", Base)), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(fmt::format("at {:#x}", Base + 0x50000)), std::string::npos) << lines[1];
    const std::vector<u64> entries = PageTableEntries(page, 6);
    EXPECT_NE(entries[0], 0u);
    EXPECT_EQ(entries[1], entries[0] + 0x10000);
    EXPECT_EQ(entries[2], 0u);
    EXPECT_NE(entries[5], 0u);
    // The scan clears the bits it has taken; otherwise the same pages would be reported again next
    // time.
    EXPECT_EQ(SetBitCount(), 0u);
    Buffer* arena = ArenaOf(Base);
    EXPECT_EQ(ReadBack(*arena, 0, 0x100), Guest(Base, 0x100)) << "uploaded";
}

TEST_F(FaultBufferTest, MoreBitsThanASlotHoldsTakeTwoScans) {
    MakeCache();
    // Starts 4 MiB above Base, beyond the 2 MiB of guest block there. The test looks at residency
    // and counts, not at contents.
    const u64 page = (Base >> 16) + 64;
    SetBits(page, 1100);
    // One slot takes 1023 pages, so 77 of the 1100 bits must survive the first scan instead of
    // being cleared unreported.
    EXPECT_EQ(Scan(), 1023u);
    EXPECT_EQ(SetBitCount(), 1100u - 1023u) << "the rest stay for the next scan";
    EXPECT_EQ(Scan(), 1100u - 1023u);
    EXPECT_EQ(SetBitCount(), 0u);
    // Which pages the first scan took is up to the GPU; all are resident now.
    const std::vector<u64> entries = PageTableEntries(page - 1, 1102);
    EXPECT_EQ(entries.front(), 0u);
    EXPECT_EQ(entries.back(), 0u);
    for (u64 k = 1; k <= 1100; ++k) {
        ASSERT_NE(entries[k], 0u) << k;
    }
}

} // namespace
