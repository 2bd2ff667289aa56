/*
 * Hands out transient GPU memory by two paths and recycles it once the GPU has passed the tick of
 * its last use. Request sends small allocations to a per-type list of stream buffers and large or
 * held ones to a per-type list of dedicated buffers. Both paths stamp the entry with the current
 * pool frame, which TickFrame advances and compares when it trims idle buffers. The mutex guards
 * the dedicated lists and the frame counter against FreeDeferred on another thread; ring requests
 * take no lock and so must stay on the thread that ticks frames.
 */
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

[[nodiscard]] std::size_t TypeIndex(VideoCore::MemoryType type) {
    const auto index = static_cast<std::size_t>(type);
    // The index goes straight into arrays of three, so Stream and Sparse have to stop here.
    ASSERT_MSG(index < 3, "The staging pool serves no memory type {}", index);
    return index;
}

} // namespace

StagingBufferPool::StagingBufferPool(Scheduler& scheduler_, StagingBufferFactory& factory_)
    : scheduler{scheduler_}, factory{factory_} {}

StagingBufferPool::~StagingBufferPool() = default;

// Asks the semaphore first and calls Refresh only when that answer is no, so ticks already seen as
// passed cost no refresh.
bool StagingBufferPool::GpuReached(u64 tick) const {
    Semaphore* semaphore = scheduler.GetMasterSemaphore();
    if (semaphore->IsFree(tick)) {
        return true;
    }
    semaphore->Refresh();
    return semaphore->IsFree(tick);
}

// The granule is a quarter of the largest power of two within the size, but at least 64 KiB. For
// 21 MiB it is 4 MiB, so 24 MiB is created and free buffers up to 26.25 MiB are accepted. For 1000
// bytes the quarter margin gives only 1250, so the bound is raised to the rounded 64 KiB;
// otherwise a repeat of the request would refuse the buffer made for it.
StagingBufferPool::LargeSizes StagingBufferPool::LargeBufferSizes(u64 size) {
    const u64 granule = std::max<u64>(u64{64} << 10, std::bit_floor(size) / 4);
    const u64 rounded = (size + granule - 1) / granule * granule;
    return {rounded, std::max(size + size / 4, rounded)};
}

StagingBufferRef StagingBufferPool::Request(u64 size, VideoCore::MemoryType type, u64 alignment,
                                            bool hold) {
    // A request of exactly 16 MiB still fits a ring. Held requests go to dedicated buffers at any
    // size, because ring entries have no held state.
    if (size > RingBufferSize || hold) {
        return RequestLarge(size, type, hold);
    }
    return RequestFromRing(rings[TypeIndex(type)], size, alignment, type);
}

StagingBufferRef StagingBufferPool::RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                    VideoCore::MemoryType type) {
    const u64 count = ring.buffers.size();
    std::optional<u64> offset;
    // The search starts at the cursor and wraps: with three buffers and cursor 2 it tries 2, 0, 1.
    // An empty ring skips the loop, so the modulo never sees zero.
    for (u64 i = 0; i < count && !offset; ++i) {
        const u64 index = (ring.cursor + i) % count;
        offset = ring.buffers[index].buffer->Reserve(size, alignment, false);
        if (offset) {
            ring.cursor = index;
        }
    }
    if (!offset) {
        // Every ring buffer would have to wait: grow rather than block.
        ring.buffers.push_back({factory.CreateStreamBuffer(type, RingBufferSize), current_frame});
        ring.cursor = ring.buffers.size() - 1;
        offset = ring.buffers.back().buffer->Reserve(size, alignment, false);
        ASSERT_MSG(offset.has_value(), "A fresh stream buffer refused {} bytes", size);
    }
    // Taken only after the possible push_back, which can move the entries.
    RingEntry& entry = ring.buffers[ring.cursor];
    entry.last_frame = current_frame;
    u8* const mapping = entry.buffer->MappedData();
    return {
        .buffer = entry.buffer.get(),
        .offset = *offset,
        .size = size,
        .mapped_data = mapping != nullptr ? mapping + *offset : nullptr,
        .type = type,
    };
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, VideoCore::MemoryType type, bool hold) {
    std::scoped_lock lock{mutex};
    std::vector<LargeBuffer>& buffers = large_buffers[TypeIndex(type)];
    const LargeSizes sizes = LargeBufferSizes(size);
    LargeBuffer* best = nullptr;
    for (LargeBuffer& candidate : buffers) {
        const u64 candidate_size = candidate.buffer->SizeBytes();
        if (candidate.held || candidate_size < size || candidate_size > sizes.upper_bound) {
            continue;
        }
        // Keeps the smallest fitting buffer, and rejects candidates that are no better before
        // asking about their tick.
        if (best != nullptr && candidate_size >= best->buffer->SizeBytes()) {
            continue;
        }
        if (GpuReached(candidate.tick)) {
            best = &candidate;
        }
    }
    if (best == nullptr) {
        buffers.push_back({factory.CreateBuffer(sizes.rounded, type, "StagingBufferPool:Dedicated"),
                           0, 0, false});
        // The pointer is taken after push_back, which may move the entries. The buffers themselves
        // sit behind unique_ptr, so references handed out earlier stay valid.
        best = &buffers.back();
    }
    // Work using this buffer belongs to the current tick at the earliest, so it is not reused
    // until the GPU reaches that tick.
    best->tick = scheduler.CurrentTick();
    best->last_frame = current_frame;
    best->held = hold;
    return {
        .buffer = best->buffer.get(),
        .offset = 0,
        .size = size,
        .mapped_data = best->buffer->MappedData(),
        .type = type,
    };
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    std::scoped_lock lock{mutex};
    std::vector<LargeBuffer>& buffers = large_buffers[TypeIndex(ref.type)];
    const auto it = std::find_if(buffers.begin(), buffers.end(), [&](const LargeBuffer& entry) {
        return entry.buffer.get() == ref.buffer;
    });
    // Also stops a second release of the same buffer and a reference that came from a ring.
    ASSERT_MSG(it != buffers.end() && it->held, "FreeDeferred on an allocation that is not held");
    it->held = false;
    // The tick from the request may be long past, so it is renewed to cover GPU work recorded
    // while the buffer was held.
    it->tick = scheduler.CurrentTick();
    it->last_frame = current_frame;
}

void StagingBufferPool::TickFrame() {
    std::scoped_lock lock{mutex};
    ++current_frame;
    for (Ring& ring : rings) {
        TrimRing(ring);
    }
    for (std::vector<LargeBuffer>& buffers : large_buffers) {
        TrimLarge(buffers);
    }
}

void StagingBufferPool::TrimRing(Ring& ring) {
    // Walks backwards so that an erase shifts only entries already visited.
    for (u64 i = ring.buffers.size(); i-- > 0;) {
        const RingEntry& entry = ring.buffers[i];
        if (current_frame - entry.last_frame < RingIdleFrames ||
            !GpuReached(entry.buffer->LastUseTick())) {
            continue;
        }
        ring.buffers.erase(ring.buffers.begin() + static_cast<std::ptrdiff_t>(i));
        // Keep the cursor on the buffer it named.
        if (i < ring.cursor) {
            // With cursor 2, erasing entry 0 moves the named buffer to index 1.
            --ring.cursor;
        } else if (i == ring.cursor) {
            ring.cursor = 0;
        }
    }
    if (ring.cursor >= ring.buffers.size()) {
        ring.cursor = 0;
    }
}

void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& buffers) {
    // Held buffers stay however long they idle, since their holder still has the pointer. A buffer
    // last used in frame 10 can go from frame 130 on.
    std::erase_if(buffers, [this](const LargeBuffer& entry) {
        return !entry.held && current_frame - entry.last_frame >= LargeIdleFrames &&
               GpuReached(entry.tick);
    });
}

// Reads without the mutex, so it belongs on the thread that makes requests and ticks frames.
std::vector<const GpuBuffer*> StagingBufferPool::RingBuffers(VideoCore::MemoryType type) const {
    std::vector<const GpuBuffer*> result;
    for (const RingEntry& entry : rings[TypeIndex(type)].buffers) {
        result.push_back(entry.buffer.get());
    }
    return result;
}

u64 StagingBufferPool::RingCursor(VideoCore::MemoryType type) const {
    return rings[TypeIndex(type)].cursor;
}

std::vector<const GpuBuffer*> StagingBufferPool::LargeBuffers(VideoCore::MemoryType type) {
    std::scoped_lock lock{mutex};
    std::vector<const GpuBuffer*> result;
    for (const LargeBuffer& entry : large_buffers[TypeIndex(type)]) {
        result.push_back(entry.buffer.get());
    }
    return result;
}

} // namespace Vulkan
