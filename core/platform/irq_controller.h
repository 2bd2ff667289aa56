#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "common/enum_name.h"
#include "common/types.h"

namespace Platform {

// Interrupts of the emulated GPU; the names appear in log lines.
enum class InterruptId : u32 {
    Compute0RelMem = 0,
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,
    GpuIdle = 9,
    GfxEop = 64,
};

ORVAND_ENUM_NAMES(InterruptId, Compute0RelMem, Compute1RelMem, Compute2RelMem, Compute3RelMem,
                  Compute4RelMem, Compute5RelMem, Compute6RelMem, GfxFlip, GpuIdle, GfxEop)

using IrqHandler = std::function<void(InterruptId)>;

// Delivers the GPU's interrupts to the guest libraries that wait for them.
// Handlers run on the signalling thread (the command processor's) under
// their id's lock, so a handler must not register, unregister or signal on
// its own id. One per process (the singleton), never destroyed in a run;
// any thread may register.
class IrqController {
public:
    static constexpr u32 MaxId = 64;

    // An owner may hold one persistent handler per id.
    void Register(InterruptId irq, IrqHandler handler, void* owner);
    // Runs at the next signal of `irq` only; one per signal, oldest first.
    void RegisterOnce(InterruptId irq, IrqHandler handler);
    // Nothing happens when `owner` has no handler there.
    void Unregister(InterruptId irq, void* owner);
    void Signal(InterruptId irq);

private:
    struct IrqContext {
        std::mutex m_lock;
        std::unordered_map<void*, IrqHandler> persistent_handlers;
        std::queue<IrqHandler> one_time_handlers;
    };

    // Every id has its context from the start, so that first uses from two
    // threads never race on creating one.
    std::array<IrqContext, MaxId + 1> contexts;
};

} // namespace Platform
