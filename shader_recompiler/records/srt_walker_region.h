#pragma once

#include <cstddef>

// The process's region of resource-table walkers, as the GPU library's start
// sees it: the walkers themselves are generated and checked by the
// recompiler's passes.
//
// A walker is generated x86-64 code that copies the dwords a shader reads
// through guest pointer chains into its flat user-data buffer. All walkers live
// in one append-only region, readable and executable, writable only while a
// walker is being appended.

namespace Shader {

// The region size the system uses.
inline constexpr std::size_t SrtWalkerRegionSize = 32u << 20;

// Creates the region and the decoder the fault handler uses. Called once,
// while the GPU side starts and before any guest thread runs; the caller then
// enters SrtWalkerSignalHandler into its access-fault handlers. Later calls do
// nothing. A region the host refuses is fatal.
void InitSrtWalkerRegion(std::size_t size = SrtWalkerRegionSize);

// True when the region exists.
[[nodiscard]] bool HasSrtWalkerRegion();

// The region's first byte and its current end (one past the last walker byte).
[[nodiscard]] const unsigned char* SrtWalkerRegionBegin();
[[nodiscard]] const unsigned char* SrtWalkerRegionEnd();

// Access-fault handler for walker loads from unreadable guest memory: a
// faulting load inside the region is skipped with its destination (R10D or
// RDI) set to 0, so the dword, or a whole table behind a bad pointer, reads
// as 0 this time. The code is never changed, so a later run reads the real
// values once the memory is readable. Faults elsewhere are declined (false).
bool SrtWalkerSignalHandler(void* context, void* fault_address);

} // namespace Shader
