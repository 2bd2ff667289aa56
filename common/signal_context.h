#pragma once

#include "common/types.h"

namespace Common {

// Accessors of the host's exception-pointers record (exception record and
// context record) that a fault handler receives.

// The faulting instruction's address.
[[nodiscard]] void* GetRip(void* exception_pointers);
// Where execution resumes when the handler reports the fault handled.
void SetRip(void* exception_pointers, void* rip);

// The general registers a fault handler may rewrite before resuming.
[[nodiscard]] u64 GetR10(void* exception_pointers);
void SetR10(void* exception_pointers, u64 value);
[[nodiscard]] u64 GetRdi(void* exception_pointers);
void SetRdi(void* exception_pointers, u64 value);

// True when the access that faulted was a write.
[[nodiscard]] bool IsWriteError(void* exception_pointers);

} // namespace Common
