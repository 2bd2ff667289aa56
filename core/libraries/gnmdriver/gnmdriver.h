#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/types.h"
#include "core/libraries/videoout/display_services.h"

namespace AmdGpu {
class Liverpool;
}
namespace Libraries::Kernel {
struct OrbisKernelEvent;
}
namespace Core::Loader {
class SymbolsResolver;
}
namespace Frontend {
class WindowSDL;
}

// The guest's Gnm driver library: registration, module state and the entry
// points that submit work. Entry points are guest-callable (System V) and run
// on the calling guest thread.
namespace Libraries::GnmDriver {

// The Gnm driver's generic failure code.
constexpr s32 ORBIS_GNM_ERROR_FAILURE = static_cast<s32>(0x8EEE00FF);

// ---- Module state --------------------------------------------------------------

// The presenter the registration makes and keeps: what VideoOut asks of a
// presenter, owned here. Vulkan::Presenter implements it; tests use a fake.
class Presenter : public Libraries::VideoOut::FramePresenter {
public:
    virtual ~Presenter() = default;

    // Called once by the thread that ends the process on purpose: no new GPU
    // work starts, and what was given finishes first, for up to `bound`.
    // True when it finished in time (or there was none).
    virtual bool FinishForExit(std::chrono::milliseconds bound) {
        (void)bound;
        return true;
    }
};

// The command processor and the presenter, made by RegisterLib and kept for
// the rest of the process (null before).
extern AmdGpu::Liverpool* liverpool;
extern Presenter* presenter;
// The game's compiled SDK version; 0 when the query failed.
extern u32 sdk_version;
// Set at the end of a frame that still had work queued; cleared by the
// GPU-idle interrupt. Written under m_submit_lock (set) or m_wait_idle
// (cleared), read under m_wait_idle.
extern std::atomic<bool> submission_lock;
// Lock order: m_submit_lock, then m_wait_idle.
extern std::mutex m_submit_lock;
extern std::mutex m_wait_idle;
extern std::condition_variable cv_lock;

// Makes the presenter for RegisterLib. The default ends the process: the
// presenter is not built yet. Tests install a fake; null restores the default.
using PresenterFactory = std::unique_ptr<Presenter> (*)(Frontend::WindowSDL* window,
                                                        AmdGpu::Liverpool* liverpool);
void SetPresenterFactory(PresenterFactory factory);

// The two VideoOut calls of the flip path: queue a flip at the end of the pipe
// (0, 0x80290012 when the flip queue is full, or another VideoOut error) and
// the address of the display buffers' label array (16 on success).
struct VideoOutCalls {
    s32 (*submit_eop_flip)(s32 handle, u32 buf_id, u32 mode, s64 flip_arg, void** unk);
    s32(SYSV_ABI* get_buffer_label_address)(s32 handle, u64* label_addr);
};
const VideoOutCalls& VideoOut();
// Tests install fakes; null restores VideoOut's own functions.
void SetVideoOutCalls(const VideoOutCalls* calls);

// Makes the command processor and the presenter, reads the SDK version,
// installs the GPU-idle handler and registers the library's exports. Called
// once by the bridge's start, on the runtime's main thread.
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

// The interrupt-9 (GPU idle) handler: clears submission_lock and wakes every
// waiter of cv_lock.
void ResetSubmissionLock();

// ---- Submission, compute queues and events -------------------------------------

constexpr s32 ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT = static_cast<s32>(0x80D11000);
constexpr s32 ORBIS_GNM_ERROR_SUBMISSION_NOT_ENOUGH_RESOURCES = static_cast<s32>(0x80D11081);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_PIPE_ID = static_cast<s32>(0x80D17000);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID = static_cast<s32>(0x80D17001);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_SIZE = static_cast<s32>(0x80D17002);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_BASE_ADDR = static_cast<s32>(0x80D17003);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_READ_PTR_ADDR = static_cast<s32>(0x80D17004);

// Waits while submission_lock is set; the caller holds m_submit_lock.
void WaitGpuIdle();
// Queues a frame's initial sequence (once per frame) and the buffers; the
// caller holds m_submit_lock.
void PerformSubmit(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                   u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);
// Frames ended by sceGnmSubmitDone.
u64 FramesSubmitted();

SYSV_ABI s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                        const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                        const u32* ccb_sizes_in_bytes);
SYSV_ABI s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count,
                                                   u32* const* dcb_gpu_addrs,
                                                   const u32* dcb_sizes_in_bytes,
                                                   u32* const* ccb_gpu_addrs,
                                                   const u32* ccb_sizes_in_bytes);
SYSV_ABI s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                               const u32* dcb_sizes_in_bytes,
                                               u32* const* ccb_gpu_addrs,
                                               const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                               u32 buf_idx, u32 flip_mode, s64 flip_arg);
SYSV_ABI s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(
    u32 workload, u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
    u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes, u32 vo_handle, u32 buf_idx,
    u32 flip_mode, s64 flip_arg);
SYSV_ABI s32 sceGnmSubmitDone();
SYSV_ABI void sceGnmDingDong(u32 gnm_vqid, u32 next_offs_dw);
SYSV_ABI void sceGnmDingDongForWorkload(u32 gnm_vqid, u32 next_offs_dw, u64 workload);
SYSV_ABI s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                   u32 ring_size_dw, u32* read_ptr_addr);
SYSV_ABI s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                               u32 ring_size_dw, u32* read_ptr_addr,
                                               u32 priority);
SYSV_ABI s32 sceGnmUnmapComputeQueue(u32 vqid);
SYSV_ABI s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata);
SYSV_ABI s32 sceGnmDeleteEqEvent(s64 eq, u64 id);
SYSV_ABI s64 sceGnmGetEqEventType(const Libraries::Kernel::OrbisKernelEvent* ev);

// ---- Queries and small entry points --------------------------------------------

SYSV_ABI s32 sceGnmAreSubmitsAllowed();
SYSV_ABI s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload);
SYSV_ABI s32 sceGnmCreateWorkloadStream(u64 args, u32* workload_stream);
SYSV_ABI s32 sceGnmEndWorkload(u64 workload);
SYSV_ABI s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 addr, u32 mask, u32 cmp_func,
                                        u32 ref);
SYSV_ABI u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress();
SYSV_ABI s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 args, s32 logical_cu_mask);

// ---- Compatibility and resource-registration entry points ----------------------

SYSV_ABI u32 sceGnmDrawInitToDefaultContextStateInternalSize();
SYSV_ABI s32 sceGnmFindResources();
SYSV_ABI s32 sceGnmGetResourceRegistrationBuffers();
SYSV_ABI s32 sceGnmRegisterOwnerForSystem();
SYSV_ABI s32 Func_1C43886B16EE5530();
SYSV_ABI s32 Func_81037019ECCD0E01();
SYSV_ABI s32 Func_BFB41C057478F0BF();
SYSV_ABI s32 Func_E51D44DB8151238C();
SYSV_ABI s32 Func_F916890425496553();

} // namespace Libraries::GnmDriver
