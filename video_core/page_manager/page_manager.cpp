#include "video_core/page_manager/page_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/assert.h"
#include "common/log.h"
#include "common/signal_context.h"
#include "common/thread.h"
#include "common/virtual_memory.h"
#include "core/signals.h"
#include "video_core/rasterizer_interface.h"

namespace VideoCore {

namespace {

using Core::MemoryPermission;

constexpr std::size_t TableBytes = PageManager::PageCount + PageManager::RegionCount;

// What the fault handler reads: set by the constructor, one page manager per
// process.
std::atomic<RasterizerInterface*> g_rasterizer{nullptr};
std::atomic<const u8*> g_page_table{nullptr};
std::atomic<PageManager*> g_page_manager{nullptr};

// A fault on a page whose byte shows nothing of ours, remembered so that it is
// retried once (a concurrent untrack may have cleared the byte before its
// protection) and passed on the second time.
thread_local u64 t_unclaimed_fault = ~0ull;

} // namespace

// Protect calls of one update, merged into runs of consecutive pages with the
// same new permission. A run starts at a page whose protection changes and
// ends at the last such page; pages between two that change are included
// (protecting them again is harmless), trailing ones are not.
class PageManager::ProtectRuns {
public:
    explicit ProtectRuns(Impl& impl_) : impl{impl_} {}

    void Add(u64 page, MemoryPermission permission, bool changed) {
        if (open && (permission != pending || page != last + 1)) {
            Emit();
        }
        pending = permission;
        last = page;
        if (changed) {
            if (!open) {
                open = true;
                start = page;
            }
            end = page + 1;
        }
    }

    void Finish() {
        if (open) {
            Emit();
        }
    }

private:
    void Emit() {
        impl.Protect(start << PageBits, (end - start) << PageBits, pending);
        open = false;
    }

    Impl& impl;
    bool open = false;
    MemoryPermission pending = MemoryPermission::None;
    u64 start = 0;
    u64 end = 0;
    u64 last = 0;
};

void PageManager::Impl::OnMap(u64, u64) {}
void PageManager::Impl::OnUnmap(u64, u64) {}

PageManager::PageManager(RasterizerInterface* rasterizer)
    : PageManager(rasterizer, std::make_unique<SignalImpl>()) {
    Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(
        &SignalImpl::GuestFaultSignalHandler, 0);
}

PageManager::PageManager(RasterizerInterface* rasterizer, std::unique_ptr<Impl> impl_)
    : impl{std::move(impl_)} {
    // 256 MiB of page bytes: only the pages of watched memory are ever touched.
    auto* memory = static_cast<u8*>(Common::AllocateZeroedMemory(TableBytes));
    ASSERT_MSG(memory != nullptr, "Failed to reserve the page table");
    page_table = memory;
    locks = reinterpret_cast<Common::SpinLock*>(memory + PageCount);
    g_rasterizer.store(rasterizer, std::memory_order_release);
    g_page_table.store(page_table, std::memory_order_release);
    g_page_manager.store(this, std::memory_order_release);
}

PageManager::~PageManager() {
    const u8* expected = page_table;
    g_page_table.compare_exchange_strong(expected, nullptr);
    PageManager* self = this;
    g_page_manager.compare_exchange_strong(self, nullptr);
    Common::FreeZeroedMemory(page_table);
}

void PageManager::OnGpuMap(u64 address, u64 size) {
    impl->OnMap(address, size);
}

void PageManager::OnGpuUnmap(u64 address, u64 size) {
    impl->OnUnmap(address, size);
}

void PageManager::LockRegions(u64 first_page, u64 end_page) {
    Common::LockRange(locks + first_page / RegionPages,
                      locks + (end_page + RegionPages - 1) / RegionPages);
}

void PageManager::UnlockRegions(u64 first_page, u64 end_page) {
    for (u64 region = first_page / RegionPages; region < (end_page + RegionPages - 1) / RegionPages;
         ++region) {
        locks[region].unlock();
    }
}

u8 PageManager::AddWatcher(u64 page, u8 byte) {
    if ((byte & WatcherMask) != WatcherMask) {
        return static_cast<u8>(byte + 1);
    }
    // Many small images may share a page: the count goes on beside the byte,
    // which stays full so that the page stays watched.
    std::scoped_lock lock{overflow_mutex};
    ++overflow[page];
    return byte;
}

u8 PageManager::RemoveWatcher(u64 page, u8 byte) {
    ASSERT_MSG((byte & WatcherMask) != 0, "Not enough watchers");
    if ((byte & WatcherMask) == WatcherMask) {
        std::scoped_lock lock{overflow_mutex};
        const auto it = overflow.find(page);
        if (it != overflow.end()) {
            if (--it->second == 0) {
                overflow.erase(it);
            }
            return byte;
        }
    }
    return static_cast<u8>(byte - 1);
}

template <bool track>
void PageManager::UpdatePageWatchers(u64 address, u64 size) {
    if (address >= AddressEnd) {
        LOG_WARNING(Render, "Watching {:#x} - {:#x}, which lies past the guest window, ignored",
                    address, address + size);
        return;
    }
    const u64 first_page = address >> PageBits;
    u64 end_page = size > AddressEnd ? PageCount + 1 : (address + size + PageSize - 1) >> PageBits;
    if (end_page > PageCount) {
        LOG_WARNING(Render, "Watching {:#x} - {:#x}, which passes the guest window, clamped",
                    address, address + size);
        end_page = PageCount;
    }
    if (first_page >= end_page) {
        return;
    }
    LockRegions(first_page, end_page);
    RasterizerInterface* rasterizer = g_rasterizer.load(std::memory_order_acquire);
    const u64 start = first_page << PageBits;
    const u64 end = end_page << PageBits;
    if (rasterizer != nullptr && !rasterizer->IsMapped(start, end - start)) {
        LOG_WARNING(Render, "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    start, end);
    }
    ProtectRuns runs{*impl};
    for (u64 page = first_page; page < end_page; ++page) {
        u8& byte = page_table[page];
        const u8 updated = track ? AddWatcher(page, byte) : RemoveWatcher(page, byte);
        const MemoryPermission before = PagePermission(byte);
        byte = updated;
        const MemoryPermission after = PagePermission(updated);
        runs.Add(page, after, after != before);
    }
    runs.Finish();
    UnlockRegions(first_page, end_page);
}

template <bool track, bool is_read>
void PageManager::UpdatePageWatchersForRegion(u64 region_base, const RegionBits& mask) {
    ASSERT(region_base % RegionSize == 0 && region_base < AddressEnd);
    const std::size_t first_set = mask.FindSet(0);
    if (first_set == RegionPages) {
        return;
    }
    // A run up to the region's end is a plain range. Only for write watches:
    // the range form counts watchers and cannot touch the read-protect bit.
    if (!is_read && mask.FindClear(first_set) == RegionPages) {
        UpdatePageWatchers<track>(region_base + first_set * PageSize,
                                  (RegionPages - first_set) * PageSize);
        return;
    }
    const u64 region_page = region_base >> PageBits;
    Common::SpinLock& lock = locks[region_page / RegionPages];
    lock.lock();
    ProtectRuns runs{*impl};
    for (std::size_t index = first_set; index < RegionPages; index = mask.FindSet(index + 1)) {
        const u64 page = region_page + index;
        u8& byte = page_table[page];
        u8 updated = byte;
        if constexpr (is_read) {
            if constexpr (track) {
                updated = byte | ReadProtect;
            } else {
                ASSERT_MSG((byte & ReadProtect) != 0, "Not enough watchers");
                updated = byte & WatcherMask;
            }
        } else if constexpr (track) {
            updated = AddWatcher(page, byte);
        } else {
            updated = RemoveWatcher(page, byte);
        }
        const MemoryPermission before = PagePermission(byte);
        byte = updated;
        const MemoryPermission after = PagePermission(updated);
        runs.Add(page, after, after != before);
    }
    runs.Finish();
    lock.unlock();
}

bool PageManager::ArmWaitWatch(WaitWatch& watch) {
    if (watch.address >= AddressEnd) {
        return false;
    }
    std::scoped_lock lock{wait_watch_mutex};
    if (watch.armed.load(std::memory_order_relaxed)) {
        return true;
    }
    wait_watches.push_back(&watch);
    wait_watch_count.store(wait_watches.size(), std::memory_order_release);
    watch.armed.store(true, std::memory_order_release);
    UpdatePageWatchers<true>(watch.address & ~(PageSize - 1), PageSize);
    return true;
}

void PageManager::DisarmWaitWatch(WaitWatch& watch) {
    std::scoped_lock lock{wait_watch_mutex};
    const auto it = std::ranges::find(wait_watches, &watch);
    if (it == wait_watches.end()) {
        return; // fired, or never armed
    }
    wait_watches.erase(it);
    wait_watch_count.store(wait_watches.size(), std::memory_order_release);
    watch.armed.store(false, std::memory_order_release);
    UpdatePageWatchers<false>(watch.address & ~(PageSize - 1), PageSize);
}

bool PageManager::FireWaitWatches(u64 address, u64 size) {
    if (wait_watch_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    const u64 first_page = address >> PageBits;
    const u64 end_page = (address + std::max<u64>(size, 1) + PageSize - 1) >> PageBits;
    std::scoped_lock lock{wait_watch_mutex};
    const auto fired = std::ranges::remove_if(wait_watches, [&](WaitWatch* watch) {
        const u64 page = watch->address >> PageBits;
        if (page < first_page || page >= end_page) {
            return false;
        }
        UpdatePageWatchers<false>(page << PageBits, PageSize);
        watch->Fire();
        return true;
    });
    const bool any = !fired.empty();
    wait_watches.erase(fired.begin(), fired.end());
    wait_watch_count.store(wait_watches.size(), std::memory_order_release);
    return any;
}

template void PageManager::UpdatePageWatchers<true>(u64, u64);
template void PageManager::UpdatePageWatchers<false>(u64, u64);
template void PageManager::UpdatePageWatchersForRegion<true, false>(u64, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<false, false>(u64, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<true, true>(u64, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<false, true>(u64, const RegionBits&);

void SignalImpl::Protect(u64 address, u64 size, MemoryPermission permission) {
    ASSERT_MSG(permission != MemoryPermission::Write,
               "Attempted to protect region as write-only which is not a valid permission");
    const u64 start = address & ~(PageManager::PageSize - 1);
    const u64 end = (address + size + PageManager::PageSize - 1) & ~(PageManager::PageSize - 1);
    Core::AddressSpace::Protect(start, end - start, permission);
}

bool SignalImpl::GuestFaultSignalHandler(void* context, void* fault_address) {
    RasterizerInterface* rasterizer = g_rasterizer.load(std::memory_order_acquire);
    const u8* table = g_page_table.load(std::memory_order_acquire);
    const u64 address = reinterpret_cast<u64>(fault_address);
    if (rasterizer == nullptr || table == nullptr || address >= PageManager::AddressEnd) {
        return false;
    }
    const bool is_write = Common::IsWriteError(context);
    const u8 byte = __atomic_load_n(&table[address >> PageManager::PageBits], __ATOMIC_ACQUIRE);
    // Only faults that our protection explains: a write to a watched page, any
    // access to a read-protected one. Anything else (a page the guest itself
    // made read-only) must reach the runtime's own handler, or it would be
    // retried forever.
    const bool ours = (byte & PageManager::ReadProtect) != 0 ||
                      (is_write && (byte & PageManager::WatcherMask) != 0);
    if (!ours) {
        // Outside GPU memory nothing of ours can have been lifted meanwhile.
        if (t_unclaimed_fault == address || !rasterizer->IsMapped(address, 1)) {
            t_unclaimed_fault = ~0ull;
            return false;
        }
        t_unclaimed_fault = address;
        return true;
    }
    t_unclaimed_fault = ~0ull;
    // A wait's watch comes off first; when it was the page's only one, the
    // write may go through now.
    PageManager* const manager = g_page_manager.load(std::memory_order_acquire);
    if (is_write && manager != nullptr && manager->FireWaitWatches(address, 1)) {
        const u8 rest = __atomic_load_n(&table[address >> PageManager::PageBits], __ATOMIC_ACQUIRE);
        if (rest == 0) {
            return true;
        }
    }
    const bool on_cp_thread =
        rasterizer->GetGpuCommandProcessorThread() == Common::GetCurrentThreadNativeId();
    // At most one access's worth, never past the page: the last bytes of a
    // mapping are followed by memory the GPU does not know.
    const u64 page_rest = PageManager::PageSize - (address & (PageManager::PageSize - 1));
    const u64 size = std::min<u64>(8, page_rest);
    return is_write ? rasterizer->InvalidateMemory(address, size, on_cp_thread)
                    : rasterizer->ReadMemory(address, size, on_cp_thread);
}

} // namespace VideoCore
