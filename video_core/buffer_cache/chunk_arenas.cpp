/*
 * Backs the guest window with ordinary Vulkan buffers, one per fixed-size chunk, created when a
 * range first needs them. `chunks` maps each chunk to its buffer, and several neighbouring entries
 * share one after a merge; `buffers` owns them. GetArena must cover a range before EnsureResident
 * publishes its blocks in the device page table. Memory comes with the whole buffer, so residency
 * here only records which blocks have page-table entries.
 */
#include "video_core/buffer_cache/chunk_arenas.h"

#include <algorithm>
#include <bit>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

ChunkArenas::ChunkArenas(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_} {
    const u64 binding = std::min<u64>(instance.GetProperties().limits.maxStorageBufferRange,
                                      instance.GetVk13Properties().maxBufferSize);
    // The chunk size is the largest power of two within both limits, kept between 16 blocks and 4
    // GiB. A binding limit of 0xFFFFFFFF has a bit width of 32, giving 31 bits: 2 GiB chunks, 512
    // of them in 1 TiB.
    chunk_bits = std::clamp<u32>(static_cast<u32>(std::bit_width(binding)) - 1, BlockBits + 4, 32);
    chunks.resize(PageManager::AddressEnd >> chunk_bits);
}

Buffer* ChunkArenas::GetArena(u64 first_page, u64 last_page) {
    const u64 a = (first_page << BlockBits) >> chunk_bits;
    const u64 b = (last_page << BlockBits) >> chunk_bits;
    if (chunks[a] != nullptr && chunks[a] == chunks[b]) {
        return chunks[a];
    }
    if (a == b) {
        buffers.push_back(std::make_unique<Buffer>(instance, a << chunk_bits, ChunkSize(),
                                                   MemoryType::DeviceLocal, ""));
        chunks[a] = buffers.back().get();
        return chunks[a];
    }
    // One buffer over every chunk the request touches, whole old buffers included.
    const u64 base = chunks[a] ? chunks[a]->CpuAddr() : a << chunk_bits;
    // Both ends grow to whole old buffers, so none is left half covered. With 2 GiB chunks, a
    // request over chunks 1 and 2 where chunk 1 belongs to a buffer over 0 and 1 gives a base of 0
    // and an end of 6 GiB.
    const u64 end = chunks[b] ? chunks[b]->CpuAddr() + chunks[b]->SizeBytes() : (b + 1) << chunk_bits;
    ASSERT_MSG(end - base <= instance.GetVk13Properties().maxBufferSize,
               "Buffer request of {:#x} bytes exceeds the device's buffer size", end - base);
    auto merged = std::make_unique<Buffer>(instance, base, end - base, MemoryType::DeviceLocal, "");
    Buffer* arena = merged.get();
    boost::container::small_vector<PageTableRun, 4> runs;
    const u64 first_chunk = base >> chunk_bits;
    const u64 end_chunk = end >> chunk_bits;
    for (u64 c = first_chunk; c < end_chunk; ++c) {
        Buffer* old = chunks[c];
        // A merged buffer fills consecutive entries and must be copied and retired once. `chunks`
        // is rewritten only after the loop, so comparing with the previous entry still works.
        if (old == nullptr || (c > first_chunk && chunks[c - 1] == old)) {
            continue;
        }
        const vk::BufferCopy copy{0, old->CpuAddr() - base, old->SizeBytes()};
        runtime.CopyBuffer(*old, *arena, std::span{&copy, 1});
        auto owned = std::find_if(buffers.begin(), buffers.end(),
                                  [old](const auto& buffer) { return buffer.get() == old; });
        // The copy just issued still reads the old buffer, so its ownership passes to the
        // scheduler instead of ending here.
        scheduler.DeferOperation([retired = std::move(*owned)]() mutable { retired.reset(); });
        buffers.erase(owned);
    }
    const u64 first_block = base >> BlockBits;
    const u64 end_block = end >> BlockBits;
    for (auto it = resident.FirstEndingAfter(first_block); it != resident.end() && it->start < end_block;
         ++it) {
        // Resident blocks now live at new device addresses, so their entries are rewritten,
        // clipped to the merged span.
        const u64 start = std::max(it->start, first_block);
        runs.push_back(PageTableRun{start, std::min(it->end, end_block),
                                    arena->DeviceAddress() + (start << BlockBits) - base});
    }
    WritePageTable(runtime, *page_table, BlockBits, std::span{runs.data(), runs.size()});
    std::fill(chunks.begin() + static_cast<std::ptrdiff_t>(first_chunk),
              chunks.begin() + static_cast<std::ptrdiff_t>(end_chunk), arena);
    buffers.push_back(std::move(merged));
    ++merges;
    return arena;
}

void ChunkArenas::EnsureResident(Buffer* arena, u64 first_page, u64 last_page) {
    IntervalList<Interval> gaps;
    // Only blocks not yet resident get entries. With blocks 4 to 7 resident, a request for 2 to 9
    // yields the half-open gaps [2, 4) and [8, 10).
    if (resident.Gaps(first_page, last_page + 1, gaps) == 0) {
        return;
    }
    boost::container::small_vector<PageTableRun, 4> runs;
    for (const Interval& gap : gaps) {
        resident.Add(gap);
        LOG_DEBUG(Render, "Making range start={}, end={} resident", gap.start, gap.end);
        runs.push_back(PageTableRun{gap.start, gap.end,
                                    arena->DeviceAddress() + (gap.start << BlockBits) -
                                        arena->CpuAddr()});
    }
    WritePageTable(runtime, *page_table, BlockBits, std::span{runs.data(), runs.size()});
}

void ChunkArenas::ForEachResident(const std::function<void(Buffer*, u64, u64)>& func) {
    for (const Interval& run : resident) {
        u64 cursor = run.start;
        while (cursor < run.end) {
            // A run can cross buffers, so it is split at each buffer's end. The entry must not be
            // null, which holds as long as blocks become resident only after GetArena covered
            // them.
            Buffer* buffer = chunks[(cursor << BlockBits) >> chunk_bits];
            const u64 stop =
                std::min(run.end, (buffer->CpuAddr() + buffer->SizeBytes()) >> BlockBits);
            func(buffer, cursor, stop);
            cursor = stop;
        }
    }
}

} // namespace VideoCore
