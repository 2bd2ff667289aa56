#pragma once

#include <atomic>

#include "common/types.h"

namespace Core {

// Process-wide GPU statistics: the rasterizer counts draws and dispatches, the
// presenter its presents and sceGnmSubmitDone the guest's frames. Read without
// a lock by the monitor (a slightly stale value is fine).
struct DebugState {
    std::atomic<u64> draws{0};
    std::atomic<u64> dispatches{0};
    std::atomic<u64> flips{0};
    std::atomic<u64> gnm_frames{0};
};

} // namespace Core

extern Core::DebugState DebugStateInstance;
