#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/bit_array.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "core/address_space.h"
#include "video_core/rasterizer_interface.h"

namespace VideoCore {

// For every 4 KiB page of the 1 TiB guest window, how many GPU-side objects
// watch it for CPU writes, and whether its GPU copy is newer (reads must
// fault too); the host protection of each page follows its byte. Owned by
// the rasterizer for the process's life. Updates come from the
// command-processor thread and from faulting guest threads, each region's
// bytes under that region's spin lock.
class PageManager {
public:
    static constexpr u32 PageBits = 12;
    static constexpr u64 PageSize = 1ull << PageBits;
    static constexpr u64 AddressEnd = 1ull << 40;
    static constexpr u64 PageCount = AddressEnd >> PageBits;
    static constexpr u64 RegionPages = 1024;
    static constexpr u64 RegionSize = RegionPages * PageSize;
    static constexpr u64 RegionCount = PageCount / RegionPages;
    // Page byte: [6:0] watcher count (all ones: that many or more), [7]
    // read-protect.
    static constexpr u8 WatcherMask = 0x7F;
    static constexpr u8 ReadProtect = 0x80;

    using RegionBits = Common::BitArray<RegionPages>;

    // How protection reaches the host. SignalImpl in the product; tests record.
    class Impl {
    public:
        virtual ~Impl() = default;
        virtual void OnMap(u64 address, u64 size);
        virtual void OnUnmap(u64 address, u64 size);
        virtual void Protect(u64 address, u64 size, Core::MemoryPermission permission) = 0;
    };

    // With the host's protection, and the fault handler registered with the
    // process's fault registry.
    explicit PageManager(RasterizerInterface* rasterizer);
    // With another protection, and no registration: the caller routes faults
    // to the handler (tests, benchmarks).
    PageManager(RasterizerInterface* rasterizer, std::unique_ptr<Impl> impl);
    ~PageManager();
    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    void OnGpuMap(u64 address, u64 size);
    void OnGpuUnmap(u64 address, u64 size);

    // One watcher more (track) or less on every page [address, address + size)
    // touches.
    template <bool track>
    void UpdatePageWatchers(u64 address, u64 size);

    // The same for the pages of one 4 MiB region whose bit is set; is_read
    // sets or clears the read-protect bit instead of counting.
    template <bool track, bool is_read>
    void UpdatePageWatchersForRegion(u64 region_base, const RegionBits& mask);

    // A command-processor wait's watch: one watcher on its page while armed.
    // False when the page lies past the guest window.
    bool ArmWaitWatch(WaitWatch& watch);
    void DisarmWaitWatch(WaitWatch& watch);
    // Lifts and fires the armed wait watches on the pages [address, address +
    // size) touches (for a CPU write's fault); true when there was one.
    bool FireWaitWatches(u64 address, u64 size);

    [[nodiscard]] u8 PageByte(u64 address) const noexcept {
        return address < AddressEnd ? page_table[address >> PageBits] : 0;
    }

    // The host protection a page byte asks for. A page whose GPU copy is
    // newer allows nothing: the host has no write-only pages.
    [[nodiscard]] static Core::MemoryPermission PagePermission(u8 byte) noexcept {
        if ((byte & ReadProtect) != 0) {
            return Core::MemoryPermission::None;
        }
        return (byte & WatcherMask) != 0 ? Core::MemoryPermission::Read
                                         : Core::MemoryPermission::ReadWrite;
    }

private:
    class ProtectRuns;

    // A page byte with one watcher more or less, the count past the byte's
    // width kept in `overflow`. Called under the page's region lock.
    u8 AddWatcher(u64 page, u8 byte);
    u8 RemoveWatcher(u64 page, u8 byte);
    void LockRegions(u64 first_page, u64 end_page);
    void UnlockRegions(u64 first_page, u64 end_page);

    std::unique_ptr<Impl> impl;
    // One allocation: PageCount page bytes, then RegionCount spin locks.
    u8* page_table;
    Common::SpinLock* locks;
    // Watchers of a page beyond the WatcherMask its byte holds.
    std::mutex overflow_mutex;
    std::unordered_map<u64, u32> overflow;
    // Taken before any region lock; a watch fires under it, so that its wait
    // cannot end meanwhile.
    std::mutex wait_watch_mutex;
    std::vector<WaitWatch*> wait_watches;      // guarded by wait_watch_mutex
    std::atomic<size_t> wait_watch_count{0}; // checked without the mutex
};

// Protection through the runtime's address space, and the guest fault
// handler that turns a fault on a watched page into a cache invalidation
// (write) or a readback (read).
class SignalImpl final : public PageManager::Impl {
public:
    ~SignalImpl() override = default;
    void Protect(u64 address, u64 size, Core::MemoryPermission permission) override;

    // Runs on the faulting guest thread. True when the fault was ours and the
    // access may be retried.
    static bool GuestFaultSignalHandler(void* context, void* fault_address);
};

} // namespace VideoCore
