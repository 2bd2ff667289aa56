/*
 * Reads and patches the register state saved for a faulting thread, reached through the untyped
 * pointer its exception handler was given. Setters write into that record itself, so resuming from
 * it picks up the new values.
 */
#include "common/signal_context.h"

#include <windows.h>

namespace Common {

namespace {

// Returns a reference, not a copy, since the setters rely on it. The argument must point to an
// EXCEPTION_POINTERS.
CONTEXT& ContextOf(void* exception_pointers) {
    return *static_cast<EXCEPTION_POINTERS*>(exception_pointers)->ContextRecord;
}

} // namespace

void* GetRip(void* exception_pointers) {
    return reinterpret_cast<void*>(ContextOf(exception_pointers).Rip);
}

void SetRip(void* exception_pointers, void* rip) {
    ContextOf(exception_pointers).Rip = reinterpret_cast<DWORD64>(rip);
}

u64 GetR10(void* exception_pointers) {
    return ContextOf(exception_pointers).R10;
}

void SetR10(void* exception_pointers, u64 value) {
    ContextOf(exception_pointers).R10 = value;
}

u64 GetRdi(void* exception_pointers) {
    return ContextOf(exception_pointers).Rdi;
}

void SetRdi(void* exception_pointers, u64 value) {
    ContextOf(exception_pointers).Rdi = value;
}

bool IsWriteError(void* exception_pointers) {
    const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(exception_pointers);
    // For an access violation, the first information word is 1 for a write.
    return pointers->ExceptionRecord->ExceptionInformation[0] == 1;
}

} // namespace Common
