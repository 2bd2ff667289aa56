/*
 * Tracks which guest ranges are mapped and passes CPU reads and writes on to the caches when that
 * set covers them whole. Mapping and unmapping edit the set under the exclusive lock, while
 * lookups share it.
 */
#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"

#include <mutex>

#include "common/recursive_lock.h"

namespace Vulkan {

namespace {

using Interval = boost::icl::right_open_interval<u64>;

[[nodiscard]] bool ValidRange(u64 addr, u64 size) {
    // The sum wraps modulo 2^64, so a range ending exactly there is refused too:
    // 0xFFFFFFFFFFFFF000 plus 0x1000 gives 0.
    return size != 0 && addr + size > addr;
}

} // namespace

void RasterizerMemory::MapMemory(u64 addr, u64 size) {
    if (!ValidRange(addr, size)) {
        return;
    }
    std::scoped_lock lock{mapped_ranges_mutex};
    mapped_ranges.add(Interval{addr, addr + size});
}

void RasterizerMemory::UnmapMemory(u64 addr, u64 size) {
    // Both caches are called before the range check, so they get empty and wrapping ranges too.
    buffer_cache.InvalidateMemory(addr, size, false);
    texture_cache.UnmapMemory(addr, size);
    if (!ValidRange(addr, size)) {
        return;
    }
    std::scoped_lock lock{mapped_ranges_mutex};
    mapped_ranges.subtract(Interval{addr, addr + size});
}

bool RasterizerMemory::IsMapped(u64 addr, u64 size) {
    if (!ValidRange(addr, size)) {
        return false;
    }
    Common::RecursiveSharedLock lock{mapped_ranges_mutex};
    // The set joins touching intervals, so one interval holds a covered range.
    const auto it = mapped_ranges.find(addr);
    // With [0x1000, 0x3000) mapped, address 0x1800 with size 0x1000 ends at 0x2800 and passes;
    // size 0x2000 ends at 0x3800 and fails.
    return it != mapped_ranges.end() && it->lower() <= addr && it->upper() >= addr + size;
}

bool RasterizerMemory::InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) {
    if (!IsMapped(addr, size)) {
        return false;
    }
    buffer_cache.InvalidateMemory(addr, size, on_cp_thread);
    texture_cache.InvalidateMemory(addr, size);
    return true;
}

bool RasterizerMemory::ReadMemory(u64 addr, u64 size, bool on_cp_thread) {
    if (!IsMapped(addr, size)) {
        return false;
    }
    buffer_cache.ReadMemory(addr, size, false, on_cp_thread);
    return true;
}

} // namespace Vulkan
