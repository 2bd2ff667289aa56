// The Gnm driver's registration, its module state and the GPU-idle handler.

#include "core/libraries/gnmdriver/gnmdriver.h"

#include <utility>

#include "common/emulator_settings.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/frontend/window_sdl.h"
#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

AmdGpu::Liverpool* liverpool = nullptr;
Presenter* presenter = nullptr;
u32 sdk_version = 0;
std::atomic<bool> submission_lock{false};
std::mutex m_submit_lock;
std::mutex m_wait_idle;
std::condition_variable cv_lock;

namespace {

// Owners of the two objects; never destroyed in a run (every end of the
// runtime is an immediate exit).
std::unique_ptr<AmdGpu::Liverpool> g_liverpool_owner;
// The raw pointers liverpool and presenter alias what these owners hold, so an owner and its
// pointer must change together; RegisterLib does both.
std::unique_ptr<Presenter> g_presenter_owner;

// There is no return value here, so the code relies on Fatal not coming back.
std::unique_ptr<Presenter> PresenterNotBuilt(Frontend::WindowSDL*, AmdGpu::Liverpool*) {
    Common::Host::Fatal("the presenter is not built yet");
}

// Never null, because SetPresenterFactory turns null into the default. RegisterLib therefore calls
// it without a check.
PresenterFactory g_presenter_factory = &PresenterNotBuilt;

constexpr VideoOutCalls kVideoOutCalls{&Libraries::VideoOut::sceVideoOutSubmitEopFlip,
                                       &Libraries::VideoOut::sceVideoOutGetBufferLabelAddress};
const VideoOutCalls* g_video_out = &kVideoOutCalls;

} // namespace

const VideoOutCalls& VideoOut() {
    return *g_video_out;
}

// Stores the pointer and not a copy, so a table passed in must outlive its use through VideoOut().
void SetVideoOutCalls(const VideoOutCalls* calls) {
    g_video_out = calls ? calls : &kVideoOutCalls;
}

void SetPresenterFactory(PresenterFactory factory) {
    g_presenter_factory = factory ? factory : &PresenterNotBuilt;
}

// The flag is cleared under m_wait_idle so that a waiter which has just read it as set, under the
// same mutex, cannot miss the wakeup before it goes to sleep.
void ResetSubmissionLock() {
    std::scoped_lock lock{m_wait_idle};
    submission_lock = false;
    cv_lock.notify_all();
}

// The order matters: the factory needs the new command processor, and the copy-buffer reservation
// goes through the liverpool pointer set here.
void RegisterLib(Core::Loader::SymbolsResolver* resolver) {
    LOG_INFO(Lib_GnmDriver, "Initializing presenter");
    // The new object is published before the previous one goes.
    auto cp = std::make_unique<AmdGpu::Liverpool>();
    liverpool = cp.get();
    // After the swap cp holds the previous object, or null on the first registration, and the
    // reset destroys it.
    std::swap(g_liverpool_owner, cp);
    cp.reset();

    auto made = g_presenter_factory(g_window, liverpool);
    presenter = made.get();
    std::swap(g_presenter_owner, made);
    made.reset();

    int version = 0;
    // A failed query leaves 0, which version checks treat as older than any threshold.
    sdk_version = Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0
                      ? static_cast<u32>(version)
                      : 0;
    if (EmulatorSettingsImpl::IsCopyGpuBuffers()) {
        liverpool->ReserveCopyBufferSpace();
    }
    // A repeated registration (tests) replaces the handler.
    Platform::IrqController& irq = *Common::Singleton<Platform::IrqController>::Instance();
    irq.Unregister(Platform::InterruptId::GpuIdle, nullptr);
    irq.Register(Platform::InterruptId::GpuIdle,
                 [](Platform::InterruptId) { ResetSubmissionLock(); }, nullptr);
    // Exports come last, when the module state that entry points read, such as sdk_version, is
    // already set.
    RegisterExports(resolver);
}

// ---- Compatibility and resource-registration entry points ----------------------

namespace Impl {
namespace {

// Host halves of the entry points (their names are the log lines' functions).
[[gnu::noinline]] u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    LOG_TRACE(Lib_GnmDriver, "called");
    // For example, version 0x3500000 gives 32 and 0x4000000 gives 256; the 0 of a failed query
    // also gives 32.
    return sdk_version >= 0x4000000 ? 256 : 32;
}

// Traces the call and reports failure to the guest. The name comes from the caller's __func__, so
// the log line shows the entry point and not this helper.
[[gnu::noinline]] s32 Called(const char* function) {
    if (Common::Log::ShouldLog(spdlog::level::trace)) {
        Common::Log::Write(Common::Log::Class::Lib_GnmDriver, spdlog::level::trace, __FILE__,
                           __LINE__, function, "called");
    }
    return ORBIS_GNM_ERROR_FAILURE;
}

// Unlike Called, this logs at error level but returns 0, so the guest carries on as if the call
// had succeeded.
[[gnu::noinline]] s32 Stubbed(const char* function) {
    if (Common::Log::ShouldLog(spdlog::level::error)) {
        Common::Log::Write(Common::Log::Class::Lib_GnmDriver, spdlog::level::error, __FILE__,
                           __LINE__, function, "(STUBBED) called");
    }
    return 0;
}

} // namespace
} // namespace Impl

SYSV_ABI u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    return Impl::sceGnmDrawInitToDefaultContextStateInternalSize();
}

SYSV_ABI s32 sceGnmFindResources() {
    return Impl::Called(__func__);
}

SYSV_ABI s32 sceGnmGetResourceRegistrationBuffers() {
    return Impl::Called(__func__);
}

SYSV_ABI s32 sceGnmRegisterOwnerForSystem() {
    return Impl::Called(__func__);
}

SYSV_ABI s32 Func_1C43886B16EE5530() {
    return Impl::Stubbed(__func__);
}

SYSV_ABI s32 Func_81037019ECCD0E01() {
    return Impl::Stubbed(__func__);
}

SYSV_ABI s32 Func_BFB41C057478F0BF() {
    return Impl::Stubbed(__func__);
}

SYSV_ABI s32 Func_E51D44DB8151238C() {
    return Impl::Stubbed(__func__);
}

SYSV_ABI s32 Func_F916890425496553() {
    return Impl::Stubbed(__func__);
}

} // namespace Libraries::GnmDriver
