#pragma once

namespace Common {

// Accessors of the host's exception-pointers record (exception record and
// context record) that a fault handler receives.

// The faulting instruction's address.
[[nodiscard]] void* GetRip(void* exception_pointers);

// True when the access that faulted was a write.
[[nodiscard]] bool IsWriteError(void* exception_pointers);

} // namespace Common
