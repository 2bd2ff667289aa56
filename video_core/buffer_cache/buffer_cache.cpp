/*
 * Serves guest address ranges to the GPU as Vulkan buffers and keeps the two copies of memory in
 * step through per-region page bits. ObtainBuffer sends small, unwritten ranges through the upload
 * ring; the rest go to an arena, which must be fetched, made resident and synchronised in that
 * order. `cpu` bits mark pages whose guest bytes still need uploading, `gpu` bits pages whose
 * newest bytes are in an arena. Uploads clear `cpu` and GPU writes set `gpu`, while DownloadMemory
 * copies such pages back and clears `gpu`. Page watches are re-synced after bit changes, so later
 * guest accesses fault into InvalidateMemory or ReadMemory.
 */
#include "video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "video_core/buffer_cache/chunk_arenas.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/buffer_cache/sparse_arenas.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// Bytes behind one tracking bit of a region. This is separate from page_bits, the backend's block
// size, which governs residency and the device page table.
constexpr u64 PageSize4K = PageManager::PageSize;

std::unique_ptr<ArenaBackend> MakeBackend(const Vulkan::Instance& instance,
                                          Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime) {
    if (VulkanSparseDevice::IsUsable(instance)) {
        return std::make_unique<SparseArenas>(instance, runtime,
                                              std::make_unique<VulkanSparseDevice>(instance));
    }
    return std::make_unique<ChunkArenas>(instance, scheduler, runtime);
}

// Cuts a range at 1 TiB: false (nothing to do) for a start at or above it.
bool ClampToWindow(u64 guest_addr, u64& size) {
    if (guest_addr >= BufferCache::AddressEnd) {
        LOG_WARNING(Render_Vulkan, "Range {:#x}+{:#x} lies above the GPU window", guest_addr,
                    size);
        return false;
    }
    // Comparing against the room left avoids the overflow that guest_addr + size could have. A
    // start 0x1000 below the end with a size of 0x3000 leaves a size of 0x1000.
    if (size > BufferCache::AddressEnd - guest_addr) {
        LOG_WARNING(Render_Vulkan, "Range {:#x}+{:#x} clamped at the GPU window's end",
                    guest_addr, size);
        size = BufferCache::AddressEnd - guest_addr;
    }
    return true;
}

} // namespace

u32 ReadbacksModeFromEnvironment() {
    // The static makes the first call decide for the whole process, so later changes to the
    // environment have no effect. Text that does not start with a number parses as 0.
    static const u32 mode = [] {
        const char* value = std::getenv("ORVAND_READBACKS");
        return value != nullptr ? static_cast<u32>(std::strtoul(value, nullptr, 10)) : 0u;
    }();
    return mode;
}

// Members initialise in the order the class declares them, so `backend` must stay declared before
// page_bits, which asks it for its block size. Both come before the body, which sizes the page
// table from page_bits.
BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, CommandPoster* poster_,
                         BufferCacheImages& images_, PageManager& page_manager,
                         std::unique_ptr<ArenaBackend> backend_, std::optional<u32> readbacks)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, poster{poster_},
      memory{Core::MemoryManager::Instance()}, images{images_}, region_table{page_manager},
      stream_buffer{instance, scheduler, MemoryType::Stream, StreamBufferSize},
      gds_buffer{instance, 0, GdsBufferSize, MemoryType::Stream, "GDS Buffer"},
      backend{backend_ ? std::move(backend_) : MakeBackend(instance, scheduler, runtime)},
      page_bits{backend->PageBits()},
      readbacks_mode{readbacks ? *readbacks : ReadbacksModeFromEnvironment()} {
    // One 64-bit device address per block of the window: with a page_bits of 16, 1 TiB gives 2^24
    // entries and a table of 128 MiB.
    const u64 total_pages = AddressEnd >> page_bits;
    fault_manager = std::make_unique<FaultManager>(instance, scheduler, *this, page_bits,
                                                   total_pages);
    bda_pagetable = std::make_unique<Buffer>(instance, 0, total_pages * sizeof(u64),
                                             MemoryType::DeviceLocal, "BDA Page Table Buffer");
    // New device memory has undefined contents, so the page table and the fault buffer are both
    // cleared before anything can read them.
    runtime.FillBuffer(*bda_pagetable, 0, bda_pagetable->SizeBytes(), 0);
    Buffer& faults = fault_manager->FaultBuffer();
    runtime.FillBuffer(faults, 0, faults.SizeBytes(), 0);
    backend->SetPageTable(bda_pagetable.get());
}

// Defined here because the header only forward-declares FaultManager, and destroying its
// unique_ptr needs the complete type.
BufferCache::~BufferCache() = default;

void BufferCache::ProcessFaultBuffer() {
    fault_manager->ProcessFaultBuffer();
}

// Find does not create regions: one that was never tracked has no GPU writes, so a missing region
// counts as unmodified.
bool BufferCache::IsRegionGpuModified(u64 guest_addr, u64 size) const {
    if (!ClampToWindow(guest_addr, size)) {
        return false;
    }
    bool modified = false;
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        const RegionManager* region = region_table.Find(span.index);
        modified = modified || (region != nullptr && span.first < span.end &&
                                region->gpu.AnyInRange(span.first, span.end - span.first));
    });
    return modified;
}

bool BufferCache::IsRegionCpuModified(u64 guest_addr, u64 size) {
    if (!ClampToWindow(guest_addr, size)) {
        return false;
    }
    bool modified = false;
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        // Unlike the GPU query, this creates missing regions, so the answer for untouched memory
        // comes from the initial state of a new region's `cpu` bits.
        const RegionManager* region = region_table.GetOrCreate(span.index);
        modified = modified || (span.first < span.end &&
                                region->cpu.AnyInRange(span.first, span.end - span.first));
    });
    return modified;
}

// Picks between a lasting arena and a one-off copy in the upload ring. Written ranges need the
// arena so the result persists, GPU-modified ones because guest memory is out of date, and those
// above RingLimit (16 KiB) to keep big copies out of the ring.
std::pair<Buffer*, u64> BufferCache::ObtainBuffer(u64 guest_addr, u32 size, bool is_written,
                                                  bool is_texel_buffer) {
    u64 length = size;
    if (!ClampToWindow(guest_addr, length)) {
        return {nullptr, 0};
    }
    const bool gpu_modified = length > 0 && IsRegionGpuModified(guest_addr, length);
    if (is_written || length > RingLimit || gpu_modified) {
        // Treating an empty range as one byte keeps `last` on its own page. A length of 0 at
        // 0x10000 would otherwise give 0xFFFF, which lies before the start.
        const u64 last = guest_addr + std::max<u64>(length, 1) - 1;
        Buffer* arena = GetArena(guest_addr >> page_bits, last >> page_bits);
        EnsureResident(arena, guest_addr >> page_bits, last >> page_bits);
        SynchronizeMemory(arena, guest_addr, static_cast<u32>(length), is_written,
                          is_texel_buffer);
        // Recorded to the byte, whereas the region's `gpu` bits cover whole 4 KiB pages.
        if (is_written && length > 0) {
            gpu_written_ranges.add(
                boost::icl::interval_set<u64>::interval_type::right_open(guest_addr,
                                                                         guest_addr + length));
        }
        return {arena, guest_addr - arena->CpuAddr()};
    }
    // The caller may bind the result as a storage or a uniform buffer. Vulkan requires both limits
    // to be powers of two, so the larger one satisfies both.
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const u64 alignment = std::max(limits.minStorageBufferOffsetAlignment,
                                   limits.minUniformBufferOffsetAlignment);
    const auto [pointer, offset] = stream_buffer.Map(std::max<u64>(length, 4), alignment, true);
    ASSERT_MSG(pointer != nullptr, "Failed to map {:#x} bytes of the upload ring", length);
    // The ring receives a snapshot and no tracking bits change. Pages that are CPU-modified stay
    // so, and a later arena request for them still uploads.
    memory->CopySparseMemory(guest_addr, pointer, length);
    stream_buffer.Commit();
    return {&stream_buffer, offset};
}

std::pair<const Vulkan::GpuBuffer*, u64> BufferCache::ObtainBufferForImage(u64 guest_addr,
                                                                           u32 size) {
    // Guest memory is stale for a range the GPU wrote, so its bytes must come from the arena.
    // ObtainBuffer makes the same check and therefore takes its arena path here, whatever the
    // size.
    if (size > 0 && IsRegionGpuModified(guest_addr, size)) {
        return ObtainBuffer(guest_addr, size, false, false);
    }
    const u64 alignment = instance.GetProperties().limits.optimalBufferCopyOffsetAlignment;
    const Vulkan::StagingBufferRef staging = runtime.Staging().Request(
        std::max<u64>(size, 4), MemoryType::HostUncached, alignment);
    memory->CopySparseMemory(guest_addr, staging.mapped_data, size);
    if (auto* buffer = dynamic_cast<Buffer*>(staging.buffer)) {
        buffer->Flush(staging.offset, size);
    }
    return {staging.buffer, staging.offset};
}

// Each copy arrives with a guest address in dstOffset and a srcOffset counted from zero. Both are
// rebased in place, so the list is ready for CopyBuffer on return and must not be passed in twice.
// With staging.offset 0x200 and a buffer based at 0x100000000, {0x1000, 0x100003000} becomes
// {0x1200, 0x3000}.
const Vulkan::GpuBuffer* BufferCache::UploadCopies(const Buffer* buffer, Copies& copies,
                                                   u64 total_size) {
    if (copies.empty()) {
        return nullptr;
    }
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(total_size, MemoryType::HostUncached);
    for (vk::BufferCopy& copy : copies) {
        // The guest read must come before the two adjustments below, since it needs the guest
        // address, and mapped_data already points at the start of this allocation.
        memory->CopySparseMemory(copy.dstOffset, staging.mapped_data + copy.srcOffset, copy.size);
        copy.srcOffset += staging.offset;
        copy.dstOffset -= buffer->CpuAddr();
    }
    if (auto* staging_buffer = dynamic_cast<Buffer*>(staging.buffer)) {
        staging_buffer->Flush(staging.offset, total_size);
    }
    return staging.buffer;
}

// Uploads the CPU-modified pages of the range into `buffer` and, for a GPU write, marks the whole
// range GPU-modified. The buffer must cover the range, since its base is subtracted from guest
// addresses.
bool BufferCache::SynchronizeMemory(Buffer* buffer, u64 guest_addr, u32 size, bool is_written,
                                    bool is_texel_buffer) {
    u64 length = size;
    if (!ClampToWindow(guest_addr, length)) {
        return false;
    }
    Copies copies;
    u64 running = 0;
    boost::container::small_vector<RegionManager*, 4> locked;
    ForEachRegion(guest_addr, length, [&](const RegionSpan& span) {
        RegionManager* region = region_table.GetOrCreate(span.index);
        region->lock.lock();
        // Nothing CPU-modified: nothing to take, and the watches already
        // follow `cpu` (every change to it brings them along).
        if (span.first < span.end && region->cpu.AnyInRange(span.first, span.end - span.first)) {
            // Only pages both in the range and CPU-modified are taken, one copy per run. If pages
            // 2, 3 and 6 are dirty, the copies are {0, base + 0x2000, 0x2000} and {0x2000, base +
            // 0x6000, 0x1000}, and `running` ends at 0x3000.
            RegionManager::Bits taken;
            taken.SetRange(span.first, span.end - span.first);
            taken = taken & region->cpu;
            // The bits are cleared and the watches synced before guest memory is read. A write
            // that lands after this marks its page again, so the next synchronisation picks it up.
            region->cpu.ClearRange(span.first, span.end - span.first);
            region->SyncWriteWatches();
            taken.ForEachRun([&](std::size_t first, std::size_t end) {
                const u64 bytes = (end - first) * PageSize4K;
                copies.push_back(vk::BufferCopy{running, region->base + first * PageSize4K, bytes});
                running += bytes;
            });
        }
        if (is_written) {
            locked.push_back(region);
        } else {
            region->lock.unlock();
        }
    });
    // A CPU write between taking the bits and the copy of guest memory waits
    // on the locks of a written range, so it cannot be lost.
    const Vulkan::GpuBuffer* staging = UploadCopies(buffer, copies, running);
    if (is_written) {
        // Second pass over the same spans. The first pass created and locked each region, so Find
        // yields it and the unlock here pairs with that lock; both passes must walk an identical
        // range.
        ForEachRegion(guest_addr, length, [&](const RegionSpan& span) {
            RegionManager* region = region_table.Find(span.index);
            if (span.first < span.end) {
                region->gpu.SetRange(span.first, span.end - span.first);
                if (readbacks_mode == 2) {
                    region->SyncReadWatches();
                }
            }
            region->lock.unlock();
        });
    }
    // The guest bytes already sit in staging, so the copy into the arena needs no region lock.
    if (staging != nullptr) {
        runtime.CopyBuffer(*staging, *buffer, std::span{copies.data(), copies.size()});
    }
    if (!is_written && is_texel_buffer) {
        return SynchronizeMemoryFromImage(buffer, guest_addr, static_cast<u32>(length));
    }
    return false;
}

// Fills a texel buffer from metadata or from an image at this address, whose contents may be newer
// than guest memory. It runs after the ordinary upload so that its result overwrites those bytes.
bool BufferCache::SynchronizeMemoryFromImage(Buffer* buffer, u64 guest_addr, u32 size) {
    if (const auto kind = images.FindMetadata(guest_addr)) {
        if (*kind == BufferCacheImages::MetadataKind::HTile) {
            // A cleared depth surface's metadata as the guest expects to read it.
            runtime.FillBuffer(*buffer, guest_addr - buffer->CpuAddr(), size & ~3u, 0xF);
            return true;
        }
        LOG_WARNING(Render_Vulkan, "Unhandled metadata type {}",
                    *kind == BufferCacheImages::MetadataKind::CMask ? "CMask" : "FMask");
    }
    const std::optional<u32> image = images.FindImageFromRange(guest_addr, size);
    if (!image) {
        return false;
    }
    images.TouchImage(*image);
    const BufferCacheImages::ImageLayout layout = images.Layout(*image);
    ASSERT_MSG(layout.guest_addr == guest_addr, "Texel buffer aliases image subresources {:x} : {:x}",
               guest_addr, layout.guest_addr);
    boost::container::small_vector<vk::BufferImageCopy, 8> copies;
    const u64 start = guest_addr - buffer->CpuAddr();
    for (u32 i = 0; i < layout.levels.size(); ++i) {
        const BufferCacheImages::Level& level = layout.levels[i];
        // Stops at the first level that would run past the buffer's end. The levels before it are
        // still written, and if even level 0 does not fit nothing is copied and the result is
        // false.
        if (start + level.offset + level.size > buffer->SizeBytes()) {
            break;
        }
        copies.push_back(vk::BufferImageCopy{
            level.offset, level.pitch, level.height,
            vk::ImageSubresourceLayers{layout.aspect_mask & vk::ImageAspectFlags{0x7FBu}, i, 0,
                                       layout.layers},
            vk::Offset3D{0, 0, 0},
            vk::Extent3D{std::max(layout.width >> i, 1u), std::max(layout.height >> i, 1u),
                         std::max(layout.depth >> i, 1u)}});
    }
    if (copies.empty()) {
        return false;
    }
    images.TileImage(*image, std::span{copies.data(), copies.size()}, *buffer, start);
    return true;
}

// Uploads pending CPU writes for every resident block, for GPU accesses whose addresses are not
// known beforehand. A resident run of 5 GiB is handled as pieces of 2, 2 and 1 GiB.
void BufferCache::SynchronizeDmaBuffers() {
    // The sizes a synchronisation takes are 32-bit: long runs go in pieces.
    constexpr u64 Piece = 1ull << 31;
    backend->ForEachResident([&](Buffer* arena, u64 first, u64 end) {
        const u64 stop = end << page_bits;
        for (u64 address = first << page_bits; address < stop; address += Piece) {
            SynchronizeMemory(arena, address, static_cast<u32>(std::min(Piece, stop - address)),
                              false, false);
        }
    });
}

// Does not clamp, so callers must pass a range already cut to the window. Untracked regions are
// skipped rather than created.
void BufferCache::MarkCpuModified(u64 guest_addr, u64 size) {
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        RegionManager* region = region_table.Find(span.index);
        if (region == nullptr) {
            return;
        }
        std::scoped_lock lock{region->lock};
        if (span.first < span.end) {
            region->cpu.SetRange(span.first, span.end - span.first);
            region->SyncWriteWatches();
        }
    });
}

void BufferCache::InvalidateMemory(u64 guest_addr, u64 size, bool on_gpu_thread) {
    if (!ClampToWindow(guest_addr, size)) {
        return;
    }
    bool read_back = false;
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        RegionManager* region = region_table.Find(span.index);
        if (region == nullptr || read_back || span.first >= span.end) {
            return;
        }
        std::scoped_lock lock{region->lock};
        // Marking the pages CPU-modified now would let a later upload overwrite GPU results that
        // guest memory never received. The download goes first, and ReadMemory then marks the
        // whole range.
        if (readbacks_mode != 0 && region->gpu.AnyInRange(span.first, span.end - span.first)) {
            read_back = true;
            return;
        }
        region->cpu.SetRange(span.first, span.end - span.first);
        region->SyncWriteWatches();
    });
    // Called after the region locks are released, because the download takes them again, possibly
    // on another thread while this one waits.
    if (read_back) {
        ReadMemory(guest_addr, size, true, on_gpu_thread);
    }
}

void BufferCache::ReadMemory(u64 guest_addr, u64 size, bool is_write, bool on_gpu_thread) {
    if (!ClampToWindow(guest_addr, size)) {
        return;
    }
    // Posting from the command-processor thread and then waiting would block that thread on its
    // own queue, so the work runs directly there.
    if (on_gpu_thread || poster == nullptr) {
        ReadMemoryOnGpuThread(guest_addr, size, is_write);
        return;
    }
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The work refers to this stack frame, so the function must not return before `done` is set.
    // Notifying under the mutex keeps the waiter from leaving and destroying the condition
    // variable during the call.
    poster->Post([&] {
        ReadMemoryOnGpuThread(guest_addr, size, is_write);
        std::scoped_lock lock{mutex};
        done = true;
        done_cv.notify_one();
    });
    // Most downloads are short: yield a little before sleeping.
    for (int i = 0; i < 16; ++i) {
        {
            std::scoped_lock lock{mutex};
            if (done) {
                return;
            }
        }
        std::this_thread::yield();
    }
    std::unique_lock lock{mutex};
    done_cv.wait(lock, [&] { return done; });
}

// Widens the request to a 512 KiB window so that neighbouring faults are served by one download. A
// request for 0x1000 bytes at 0x12345000 downloads 0x12300000 to 0x12380000, cut to the arena's
// bounds. A larger request is extended to its own end.
void BufferCache::ReadMemoryOnGpuThread(u64 guest_addr, u64 size, bool is_write) {
    const u64 last = guest_addr + std::max<u64>(size, 1) - 1;
    const Buffer* arena = GetArena(guest_addr >> page_bits, last >> page_bits);
    const u64 arena_end = arena->CpuAddr() + arena->SizeBytes();
    const u64 start = std::max(guest_addr & ~(DownloadWindow - 1), arena->CpuAddr());
    const u64 end = std::min(std::max(guest_addr + size, start + DownloadWindow), arena_end);
    DownloadMemory(arena, start, end - start);
    // Only the requested bytes become CPU-modified; the rest of the window was merely read back
    // and now matches the arena.
    if (is_write) {
        MarkCpuModified(guest_addr, size);
    }
}

void BufferCache::RemoveGpuWritten(u64 guest_addr, u64 size) {
    gpu_written_ranges.subtract(
        boost::icl::interval_set<u64>::interval_type::right_open(guest_addr, guest_addr + size));
}

// Works in two passes: the first gathers GPU-modified runs and copies them to host memory in one
// batch, the second writes them into guest memory region by region. The GPU wait between them
// happens with no region lock held.
void BufferCache::DownloadMemory(const Buffer* arena, u64 guest_addr, u64 size) {
    if (!ClampToWindow(guest_addr, size)) {
        return;
    }
    struct Download {
        RegionManager* region;
        vk::BufferCopy copy;
        u64 guest;
    };
    boost::container::small_vector<Download, 8> downloads;
    u64 total = 0;
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        RegionManager* region = region_table.Find(span.index);
        if (region == nullptr || span.first >= span.end) {
            return;
        }
        std::scoped_lock lock{region->lock};
        RegionManager::Bits runs;
        runs.SetRange(span.first, span.end - span.first);
        runs = runs & region->gpu;
        runs.ForEachRun([&](std::size_t first, std::size_t end) {
            const u64 guest = region->base + first * PageSize4K;
            const u64 bytes = (end - first) * PageSize4K;
            RemoveGpuWritten(guest, bytes);
            // Staging offsets are packed from zero and shifted by staging.offset once the total is
            // known. The guest address is kept as well, since the copy only holds the offset
            // within the arena.
            downloads.push_back(Download{region, {guest - arena->CpuAddr(), total, bytes}, guest});
            total += bytes;
        });
    });
    Vulkan::StagingBufferRef staging{};
    if (total > 0) {
        staging = runtime.Staging().Request(total, MemoryType::HostCached);
        Copies copies;
        for (Download& download : downloads) {
            download.copy.dstOffset += staging.offset;
            copies.push_back(download.copy);
        }
        runtime.CopyBuffer(*arena, *staging.buffer, std::span{copies.data(), copies.size()});
        // The CPU reads the staging bytes below, so the copy must have completed on the GPU, and
        // cached host memory may need invalidating before its contents are visible.
        scheduler.Finish();
        if (auto* buffer = dynamic_cast<Buffer*>(staging.buffer)) {
            buffer->Invalidate(staging.offset, total);
        }
    }
    ForEachRegion(guest_addr, size, [&](const RegionSpan& span) {
        RegionManager* region = region_table.Find(span.index);
        if (region == nullptr || span.first >= span.end) {
            return;
        }
        RegionManager::Bits written;
        {
            // The pages are no longer newer on the GPU, and their watches come
            // off while the data lands: a write of ours into a watched or
            // read-protected page would fault back into this download.
            std::scoped_lock lock{region->lock};
            written.SetRange(span.first, span.end - span.first);
            written = written & region->gpu;
            region->gpu.ClearRange(span.first, span.end - span.first);
            if (readbacks_mode == 2) {
                region->SyncReadWatches();
            }
            region->LiftWriteWatches(written);
        }
        for (const Download& download : downloads) {
            if (download.region != region) {
                continue;
            }
            // dstOffset counts from the start of the staging buffer while mapped_data points at
            // this allocation, so staging.offset is taken off again.
            const u8* bytes = staging.mapped_data + download.copy.dstOffset - staging.offset;
            auto* target = reinterpret_cast<void*>(download.guest);
            // When the backing write does not take the data, the guest address is written directly
            // as a host pointer, which is why the watches had to come off first.
            if (!memory->TryWriteBacking(target, bytes, download.copy.size)) {
                std::memcpy(target, bytes, download.copy.size);
            }
        }
        std::scoped_lock lock{region->lock};
        // Puts back write watches according to `cpu`, so the next guest write to a downloaded page
        // is noticed again.
        region->SyncWriteWatches();
    });
}

} // namespace VideoCore
