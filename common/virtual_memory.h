#pragma once

#include <cstddef>

namespace Common {

// Zero-filled read-write host memory taken straight from the host's virtual
// memory, so that only the pages written get physical memory (large sparse
// tables). Null when the host refuses.
[[nodiscard]] void* AllocateZeroedMemory(std::size_t size);
void FreeZeroedMemory(void* address);

} // namespace Common
