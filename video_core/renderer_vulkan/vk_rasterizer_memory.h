#pragma once

#include <boost/icl/interval_set.hpp>

#include "common/shared_first_mutex.h"
#include "common/types.h"

namespace Vulkan {

// What guest-memory changes reach in the buffer cache.
class BufferCacheMemory {
public:
    virtual ~BufferCacheMemory() = default;
    // A CPU write: the cached copies of the range are stale.
    virtual void InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) = 0;
    // A CPU read of data the GPU may have written: bring it back first.
    virtual void ReadMemory(u64 addr, u64 size, bool is_write, bool on_cp_thread) = 0;
};

// What guest-memory changes reach in the texture cache.
class TextureCacheMemory {
public:
    virtual ~TextureCacheMemory() = default;
    virtual void InvalidateMemory(u64 addr, u64 size) = 0;
    virtual void UnmapMemory(u64 addr, u64 size) = 0;
};

// The rasterizer's set of GPU-mapped guest ranges and the entry points that
// reach the caches through it. Map and unmap come from the guest threads
// that map GPU memory; the queries and the fault entry points from the page
// manager and faulting guest threads, possibly while the same thread already
// reads the set (the shared hold is recursive). The caches are called
// outside the lock.
class RasterizerMemory {
public:
    RasterizerMemory(BufferCacheMemory& buffer_cache_, TextureCacheMemory& texture_cache_)
        : buffer_cache{buffer_cache_}, texture_cache{texture_cache_} {}

    void MapMemory(u64 addr, u64 size);
    void UnmapMemory(u64 addr, u64 size);

    // True when [addr, addr + size) is covered without a gap; false for an
    // empty or wrapping range.
    [[nodiscard]] bool IsMapped(u64 addr, u64 size);

    // The caches' handling of a CPU write or read; false, doing nothing, when
    // the range is not wholly mapped.
    bool InvalidateMemory(u64 addr, u64 size, bool on_cp_thread);
    bool ReadMemory(u64 addr, u64 size, bool on_cp_thread);

private:
    using IntervalSet = boost::icl::interval_set<u64, std::less, boost::icl::right_open_interval<u64>>;

    BufferCacheMemory& buffer_cache;
    TextureCacheMemory& texture_cache;
    IntervalSet mapped_ranges;
    Common::SharedFirstMutex mapped_ranges_mutex;
};

} // namespace Vulkan
