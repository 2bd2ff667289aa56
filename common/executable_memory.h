#pragma once

#include <cstddef>

namespace Common {

// Host memory for generated code. The region is readable and executable; it
// is writable only between MakeWritable and MakeExecutable, so that nothing
// can change code that may be running.

// Reserves and commits `size` bytes (rounded up to whole pages), readable and
// executable; null when the host refuses.
[[nodiscard]] void* AllocateExecutableMemory(std::size_t size);

// Read, write and execute for [address, address + size); false on failure.
[[nodiscard]] bool MakeWritable(void* address, std::size_t size);

// Back to read and execute only, and the instruction cache told.
[[nodiscard]] bool MakeExecutable(void* address, std::size_t size);

} // namespace Common
