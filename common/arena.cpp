/*
 * Keeps the current arena pointer of each thread in one Windows TLS slot, allocated on first use;
 * a thread that has set nothing reads null, which sends ArenaAllocator to the heap.
 */
#include "common/arena.h"

#include <windows.h>

#include "common/assert.h"

namespace Common {

namespace {

DWORD CurrentArenaSlot() {
    static const DWORD slot = [] {
        const DWORD index = TlsAlloc();
        ASSERT_MSG(index != TLS_OUT_OF_INDEXES, "No TLS slot is left for the arena");
        return index;
    }();
    return slot;
}

} // namespace

Arena* ScopedArena::Current() noexcept {
    return static_cast<Arena*>(TlsGetValue(CurrentArenaSlot()));
}

void ScopedArena::SetCurrent(Arena* arena) noexcept {
    TlsSetValue(CurrentArenaSlot(), arena);
}

} // namespace Common
