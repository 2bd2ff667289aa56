#include "core/libraries/gnmdriver/gnm_clock.h"

#include "common/log.h"
#include "video_core/amdgpu/pm4_packets.h"

namespace Libraries::GnmDriver {

namespace Impl {
namespace {

// Host half of the entry point (its name is the log line's function).
[[gnu::noinline]] u64 sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE(Lib_GnmDriver, "called");
    return AmdGpu::GpuCoreClockFrequency();
}

} // namespace
} // namespace Impl

SYSV_ABI u64 sceGnmGetGpuCoreClockFrequency() {
    return Impl::sceGnmGetGpuCoreClockFrequency();
}

} // namespace Libraries::GnmDriver
