#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "common/bit_array.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "video_core/page_manager/page_manager.h"

namespace VideoCore {

// The page state of one 4 MiB guest region (1024 pages of 4 KiB): which
// pages the CPU changed since their last upload, which the GPU wrote since
// their last download, and the masks last applied to the page manager's
// write watches and read protection. The bit sets change only under `lock`,
// taken by the command-processor thread and by faulting guest threads.
class RegionManager {
public:
    using Bits = PageManager::RegionBits;
    static constexpr u64 PageBits = PageManager::PageBits;
    static constexpr u64 Pages = PageManager::RegionPages;
    static constexpr u64 RegionBits = 22;
    static constexpr u64 RegionSize = 1ull << RegionBits;

    // An untouched region is all CPU-modified, not GPU-modified, unwatched
    // and readable.
    void Reset(PageManager* page_manager_, u64 base_);

    // Brings the write watches in line with `cpu`: clean pages are watched.
    // Each direction is applied on its own, so pages whose watch was lifted
    // for a moment are never counted twice.
    void SyncWriteWatches() {
        Apply<false>(write_watch_state, cpu);
    }
    // Brings the read protection in line with `gpu`: GPU-written pages are
    // protected.
    void SyncReadWatches() {
        Apply<true>(read_watch_state, ~gpu);
    }
    // Takes the write watch off the masked pages that have one until the
    // next SyncWriteWatches.
    void LiftWriteWatches(const Bits& mask) {
        const Bits watched = mask & ~write_watch_state;
        if (!watched.None()) {
            write_watch_state = write_watch_state | watched;
            page_manager->UpdatePageWatchersForRegion<false, false>(base, watched);
        }
    }

    Common::SpinLock lock;
    PageManager* page_manager = nullptr;
    u64 base = 0;
    Bits cpu;
    Bits gpu;
    // Set bit: the page has no write watch (write_watch_state) or is
    // readable (read_watch_state).
    Bits write_watch_state;
    Bits read_watch_state;

private:
    // `state` holds a set bit for an unwatched page; `wanted` the same for
    // what the page should be.
    template <bool is_read>
    void Apply(Bits& state, const Bits& wanted) {
        if (state == wanted) {
            return;
        }
        const Bits arm = state & ~wanted;
        const Bits lift = wanted & ~state;
        state = wanted;
        if (!arm.None()) {
            page_manager->UpdatePageWatchersForRegion<true, is_read>(base, arm);
        }
        if (!lift.None()) {
            page_manager->UpdatePageWatchersForRegion<false, is_read>(base, lift);
        }
    }
};

// One RegionManager pointer per 4 MiB of the 1 TiB window, null until the
// region is first touched; managers come from blocks of 32 and live as long
// as the table. Creation happens on the command-processor thread only.
class RegionTable {
public:
    static constexpr u64 RegionCount = PageManager::AddressEnd >> RegionManager::RegionBits;

    explicit RegionTable(PageManager& page_manager_);

    // The region's manager, or null when it was never touched (no lock).
    [[nodiscard]] RegionManager* Find(u64 region_index) const noexcept {
        return regions[region_index];
    }
    RegionManager* GetOrCreate(u64 region_index);

private:
    PageManager& page_manager;
    std::deque<std::unique_ptr<RegionManager[]>> blocks;
    std::vector<RegionManager*> free_list;
    std::unique_ptr<RegionManager*[]> regions;
};

// One region's share of a byte range: its index and its 4 KiB page range
// [first, end) (empty when the range only touches nothing of it).
struct RegionSpan {
    u64 index;
    u64 first;
    u64 end;
};

// Calls func(RegionSpan) for every 4 MiB region [address, address + size)
// touches, in address order.
template <typename Func>
void ForEachRegion(u64 address, u64 size, Func&& func) {
    const u64 end = address + size;
    u64 cursor = address;
    while (cursor < end) {
        const u64 index = cursor >> RegionManager::RegionBits;
        const u64 base = index << RegionManager::RegionBits;
        const u64 stop = std::min(end, base + RegionManager::RegionSize);
        const u64 offset = cursor - base;
        func(RegionSpan{index, offset >> RegionManager::PageBits,
                        (stop - base + PageManager::PageSize - 1) >> RegionManager::PageBits});
        cursor = stop;
    }
}

} // namespace VideoCore
