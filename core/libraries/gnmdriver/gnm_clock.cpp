#include "core/libraries/gnmdriver/gnm_clock.h"

#include "common/log.h"
#include "core/libraries/kernel/kernel_misc.h"

namespace Libraries::GnmDriver {

u64 sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE(Lib_GnmDriver, "called");
    return Libraries::Kernel::sceKernelIsNeoMode() != 0 ? 911000000 : 800000000;
}

} // namespace Libraries::GnmDriver
