// What the rasterizer uses of the GPU library beyond its memory view, without
// the library's game window (the tests bring their own): the process's GPU
// counters, and host protection and fault registration, which the tests'
// own page protection never reaches.

#include "common/assert.h"
#include "core/address_space.h"
#include "core/debug_state.h"
#include "core/signals.h"

Core::DebugState DebugStateInstance;

namespace Core {

void AddressSpace::Protect(u64, u64, MemoryPermission) {
    UNREACHABLE_MSG("the rasterizer tests protect no host pages");
}

void SignalDispatch::RegisterAccessViolationHandler(AccessViolationHandler, u32) {
    UNREACHABLE_MSG("the rasterizer tests register no fault handler");
}

} // namespace Core
