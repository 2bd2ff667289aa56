#include "common/signal_context.h"

#include <windows.h>

namespace Common {

void* GetRip(void* exception_pointers) {
    const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(exception_pointers);
    return reinterpret_cast<void*>(pointers->ContextRecord->Rip);
}

bool IsWriteError(void* exception_pointers) {
    const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(exception_pointers);
    // For an access violation, the first information word is 1 for a write.
    return pointers->ExceptionRecord->ExceptionInformation[0] == 1;
}

} // namespace Common
