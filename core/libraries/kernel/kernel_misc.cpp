/*
 * Forwards kernel queries to the host and turns the answers into guest return values, keeping no
 * state of its own.
 */
#include "core/libraries/kernel/kernel_misc.h"

#include "common/host_hooks.h"
#include "common/log.h"
#include "core/libraries/kernel/kernel_error.h"

namespace Libraries::Kernel {

int* __Error() {
    // A caller may dereference the returned pointer at once, so a missing callback ends in Fatal
    // instead of a null pointer.
    if (!Common::Host::errno_cell_callback) {
        Common::Host::Fatal("the runtime did not provide an errno cell");
    }
    return Common::Host::errno_cell_callback();
}

u64 sceKernelReadTsc() {
    return Common::Host::ReadTsc();
}

u64 sceKernelGetTscFrequency() {
    return Common::Host::TscFrequency();
}

u64 sceKernelGetProcessTime() {
    return Common::Host::ProcessTimeUs();
}

s32 sceKernelIsNeoMode() {
    return Common::Host::IsNeoMode() ? 1 : 0;
}

s32 sceKernelGetCompiledSdkVersion(int* version) {
    if (!version) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // A missing callback becomes -1, the same as a host that reports a negative version, so one
    // check covers both. A version of 0 passes as known.
    const int answer = Common::Host::compiled_sdk_version_callback
                           ? Common::Host::compiled_sdk_version_callback()
                           : -1;
    if (answer < 0) {
        LOG_ERROR(Lib_Kernel,
                  "compiled SDK version is not known; reporting EINVAL instead of inventing one");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    *version = answer;
    return ORBIS_OK;
}

} // namespace Libraries::Kernel
