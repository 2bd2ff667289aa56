#pragma once

#include "common/types.h"

namespace Libraries::GnmDriver {

// The GPU core clock in Hz: 911 MHz on the enhanced console model, else 800 MHz.
SYSV_ABI u64 sceGnmGetGpuCoreClockFrequency();

} // namespace Libraries::GnmDriver
