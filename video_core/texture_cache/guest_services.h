#pragma once

#include "video_core/texture_cache/cache_services.h"

namespace VideoCore {

class PageManager;

// Guest memory through the GPU library's memory manager: reads that never
// fault (unreadable bytes come back as zeros), and writes offered to the
// backing hook first, then copied straight into guest memory when it declines.
class CoreGuestMemory final : public GuestMemory {
public:
    void Read(u64 address, u8* destination, u64 size) override;
    void Write(u64 address, const u8* source, u64 size) override;
};

// The page manager's watcher counts.
class PageManagerWatchers final : public PageWatchers {
public:
    explicit PageManagerWatchers(PageManager& page_manager_) : page_manager{page_manager_} {}

    void UpdatePageWatchers(bool track, u64 address, u64 size) override;

private:
    PageManager& page_manager;
};

} // namespace VideoCore
