#pragma once

#include "common/types.h"

namespace Libraries::Kernel {

// The host's answer to the console-model query; 0 (base model) without one.
s32 sceKernelIsNeoMode();

} // namespace Libraries::Kernel
