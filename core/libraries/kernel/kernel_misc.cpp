#include "core/libraries/kernel/kernel_misc.h"

#include <chrono>

#include "common/host_hooks.h"
#include "common/log.h"
#include "core/libraries/kernel/kernel_error.h"

namespace Libraries::Kernel {

namespace {

u64 SteadyNanoseconds() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

} // namespace

int* __Error() {
    if (!Common::Host::errno_cell_callback) {
        Common::Host::Fatal("the runtime did not provide an errno cell");
    }
    return Common::Host::errno_cell_callback();
}

u64 sceKernelReadTsc() {
    return Common::Host::read_tsc_callback ? Common::Host::read_tsc_callback()
                                           : SteadyNanoseconds();
}

u64 sceKernelGetTscFrequency() {
    return Common::Host::tsc_frequency_callback ? Common::Host::tsc_frequency_callback()
                                                : 1'000'000'000;
}

u64 sceKernelGetProcessTime() {
    if (Common::Host::process_time_us_callback) {
        return Common::Host::process_time_us_callback();
    }
    static const u64 start = SteadyNanoseconds();
    return (SteadyNanoseconds() - start) / 1000;
}

s32 sceKernelIsNeoMode() {
    return Common::Host::is_neo_mode_callback ? Common::Host::is_neo_mode_callback() : 0;
}

s32 sceKernelGetCompiledSdkVersion(int* version) {
    if (!version) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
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
