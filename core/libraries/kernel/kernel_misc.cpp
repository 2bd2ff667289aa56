#include "core/libraries/kernel/kernel_misc.h"

#include "common/host_hooks.h"

namespace Libraries::Kernel {

s32 sceKernelIsNeoMode() {
    return Common::Host::is_neo_mode_callback ? Common::Host::is_neo_mode_callback() : 0;
}

} // namespace Libraries::Kernel
