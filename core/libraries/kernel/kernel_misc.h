#pragma once

#include "common/types.h"

// Small kernel functions of the GPU side, answered through the host's
// callbacks (common/host_hooks.h). Host calling convention: the GPU side
// calls them, the guest does not. The names are the platform's, kept inside
// this namespace because the runtime exports the same names to the guest.
namespace Libraries::Kernel {

// The calling guest thread's errno cell; fatal when the host gives none.
int* __Error();

// The time-stamp counter (nanoseconds of the host's monotonic clock) and its
// frequency (1,000,000,000). Without the host's callbacks the same clock is
// read here.
u64 sceKernelReadTsc();
u64 sceKernelGetTscFrequency();

// Microseconds since the process start; without the host's callback, since
// the first call.
u64 sceKernelGetProcessTime();

// The host's answer to the console-model query; 0 (base model) without one.
s32 sceKernelIsNeoMode();

// Stores the game's SDK version; 0x80020016 for a null `version` or when the
// host does not know it (logged once per call, `*version` untouched).
s32 sceKernelGetCompiledSdkVersion(int* version);

} // namespace Libraries::Kernel
