/*
 * Connects the texture cache's guest memory and watcher interfaces to the process-wide memory
 * manager and to a page manager owned elsewhere, keeping no state of its own.
 */
#include "video_core/texture_cache/guest_services.h"

#include <cstring>

#include "core/memory.h"
#include "video_core/page_manager/page_manager.h"

namespace VideoCore {

void CoreGuestMemory::Read(u64 address, u8* destination, u64 size) {
    Core::MemoryManager::Instance()->CopySparseMemory(address, destination, size);
}

void CoreGuestMemory::Write(u64 address, const u8* source, u64 size) {
    void* target = reinterpret_cast<void*>(address);
    if (!Core::MemoryManager::Instance()->TryWriteBacking(target, source, size)) {
        // Guest addresses double as host pointers, so this copy needs the whole range mapped and
        // writable.
        std::memcpy(target, source, size);
    }
}

void PageManagerWatchers::UpdatePageWatchers(bool track, u64 address, u64 size) {
    // The direction is a template argument and must be a constant, hence the branch.
    if (track) {
        page_manager.UpdatePageWatchers<true>(address, size);
    } else {
        page_manager.UpdatePageWatchers<false>(address, size);
    }
}

} // namespace VideoCore
