#pragma once

#include <set>

#include "common/singleton.h"
#include "common/types.h"

namespace Core {

// Handlers receive the runtime's native exception context (EXCEPTION_POINTERS*).
using AccessViolationHandler = bool (*)(void* context, void* fault_address);
using IllegalInstructionHandler = bool (*)(void* context);

// Registry of fault handlers, walked in ascending priority; one handler per
// priority. Registrations happen while the GPU side starts (or on a walker's
// first use), before faults can reach it, so walks take no lock.
class SignalDispatch : public Common::Singleton<SignalDispatch> {
public:
    void RegisterAccessViolationHandler(AccessViolationHandler handler, u32 priority);
    void RegisterIllegalInstructionHandler(IllegalInstructionHandler handler, u32 priority);

    // True when a handler took the fault.
    bool DispatchAccessViolation(void* context, void* fault_address) const;
    bool DispatchIllegalInstruction(void* context) const;

private:
    template <class Handler>
    struct Entry {
        Handler handler;
        u32 priority;
        bool operator<(const Entry& other) const {
            return priority < other.priority;
        }
    };
    std::set<Entry<AccessViolationHandler>> access_handlers;
    std::set<Entry<IllegalInstructionHandler>> illegal_handlers;
};

} // namespace Core
