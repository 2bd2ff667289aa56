#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/types.h"

namespace AmdGpu {
class Liverpool;
}
namespace Core::Loader {
class SymbolsResolver;
}
namespace Frontend {
class WindowSDL;
}
namespace VideoCore {
class PresenterInterface;
}

// The guest's Gnm driver library: registration, module state and the entry
// points that submit work. Entry points are guest-callable (System V) and run
// on the calling guest thread.
namespace Libraries::GnmDriver {

// The Gnm driver's generic failure code.
constexpr s32 ORBIS_GNM_ERROR_FAILURE = static_cast<s32>(0x8EEE00FF);

// ---- Module state --------------------------------------------------------------

// The command processor and the presenter, made by RegisterLib and kept for
// the rest of the process (null before).
extern AmdGpu::Liverpool* liverpool;
extern VideoCore::PresenterInterface* presenter;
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
using PresenterFactory = std::unique_ptr<VideoCore::PresenterInterface> (*)(
    Frontend::WindowSDL* window, AmdGpu::Liverpool* liverpool);
void SetPresenterFactory(PresenterFactory factory);

// The two VideoOut calls of the flip path: queue a flip at the end of the pipe
// (0, 0x80290012 when the flip queue is full, or another VideoOut error) and
// the address of the display buffers' label array (16 on success).
struct VideoOutCalls {
    s32 (*submit_eop_flip)(s32 handle, u32 buf_id, u32 mode, s64 flip_arg, void** unk);
    s32 (*get_buffer_label_address)(s32 handle, u64* label_addr);
};
const VideoOutCalls& VideoOut();
// Tests install fakes; null restores the library's own.
void SetVideoOutCalls(const VideoOutCalls* calls);

// Makes the command processor and the presenter, reads the SDK version,
// installs the GPU-idle handler and registers the library's exports. Called
// once by the bridge's start, on the runtime's main thread.
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

// The interrupt-9 (GPU idle) handler: clears submission_lock and wakes every
// waiter of cv_lock.
void ResetSubmissionLock();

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
