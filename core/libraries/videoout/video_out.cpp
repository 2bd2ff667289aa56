/*
 * Answers the guest's display calls: a call typically checks its arguments, turns the handle into
 * a port through the shared `driver`, then reads port state or hands the work on. RegisterLib has
 * to run first, since it creates that driver. A flip comes either straight from the guest or from
 * a one-shot interrupt handler armed earlier, and both paths end in the driver's SubmitFlip. Flip
 * status, vblank status and the event lists are guarded by three different mutexes of the port.
 */
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/driver.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform/irq_controller.h"
#include "formats/nid.h"

namespace Libraries::VideoOut {

namespace {

using Kernel::OrbisKernelEvent;

// Never destroyed at the exit: guest threads may still wait on its port, and
// the present thread runs to the end of the process.
VideoOutDriver* driver = nullptr;

// The port of a handle that names the open port, else null.
VideoOutPort* OpenPort(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    // Buffer registration, attribute changes and the resolution query come through here; flips,
    // status reads and event calls take the port from GetPort without testing is_open.
    return port && port->is_open ? port : nullptr;
}

// The port of `handle` for a status read; a bad handle is logged.
VideoOutPort* StatusPort(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
    }
    return port;
}

[[gnu::noinline]] s32 Open(s32 busType, s32 index, const void* param) {
    LOG_INFO(Lib_VideoOut, "called");
    // A bus type other than 0 trips the assertion, while a nonzero index is an ordinary error that
    // the guest gets back.
    ASSERT(busType == 0);
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    const s32 handle = driver->Open(param);
    // A negative result is the driver's error code and is returned to the guest unchanged.
    if (handle < 0) {
        LOG_ERROR(Lib_VideoOut, "All available handles are open");
    }
    return handle;
}

// Fills the guest's record without judging the values. The record is reset first, so a field that
// has no parameter here does not keep what the guest's memory held before. `attribute` must not be
// null.
[[gnu::noinline]] void SetBufferAttribute(BufferAttribute* attribute, u32 pixelFormat,
                                          u32 tilingMode, u32 aspectRatio, u32 width, u32 height,
                                          u32 pitchInPixel) {
    LOG_INFO(Lib_VideoOut,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             GetPixelFormatString(pixelFormat), tilingMode, aspectRatio, width, height,
             pitchInPixel);
    *attribute = {};
    // The record stores these three as signed, and the cast keeps the bits: a format of 0x80000000
    // is stored as -2147483648.
    attribute->pixelFormat = static_cast<s32>(pixelFormat);
    attribute->tilingMode = static_cast<s32>(tilingMode);
    attribute->aspectRatio = static_cast<s32>(aspectRatio);
    attribute->width = width;
    attribute->height = height;
    attribute->pitchInPixel = pitchInPixel;
}

// Checks only the pointers and the handle; `startIndex`, `bufferNum` and the attribute's contents
// go to the driver as given, and its result is the guest's result. The pointers are tested first,
// so a null pointer together with a bad handle reports the address error.
[[gnu::noinline]] s32 RegisterBuffers(s32 handle, s32 startIndex, void* const* addresses,
                                      s32 bufferNum, const BufferAttribute* attribute) {
    if (!addresses || !attribute) {
        LOG_ERROR(Lib_VideoOut, "Addresses are null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = OpenPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return driver->RegisterBuffers(port, startIndex, addresses, bufferNum, attribute);
}

// Queues a flip asked for directly by the guest. The index is checked for range before the slot
// lookup, so IsSlotRegistered sees only 0 to 15.
[[gnu::noinline]] s32 SubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Another mode is only logged: the flip goes on as usual, and the driver is not told the mode.
    if (flipMode != 1) {
        LOG_WARNING(Lib_VideoOut, "flipmode = {}", flipMode);
    }
    // Accepts -1 to 15. The value -1 names no buffer and so skips the slot test below; 16 is the
    // first index refused at the upper end.
    if (bufferIndex < -1 || bufferIndex > 15) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    if (bufferIndex != -1 && !port->IsSlotRegistered(bufferIndex)) {
        LOG_ERROR(Lib_VideoOut, "Slot in bufferIndex = {} is not registered", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    LOG_DEBUG(Lib_VideoOut, "bufferIndex = {}, flipMode = {}, flipArg = {}", bufferIndex,
              flipMode, flipArg);
    // The last argument is false for a flip from the guest's call and true for one from
    // EopFlipHandler. A false result is reported as a full queue, an error the guest can see and
    // retry on.
    if (!driver->SubmitFlip(port, bufferIndex, flipArg, false)) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    return 0;
}

[[gnu::noinline]] s32 GetFlipStatus(s32 handle, FlipStatus* status) {
    if (!status) {
        LOG_ERROR(Lib_VideoOut, "Flip status is null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = StatusPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    {
        // The whole record is copied under the lock, so its fields belong to one moment and a
        // count is not paired with the flipArg of another flip. The inner scope releases the lock
        // before the trace below, which reads the guest's copy.
        std::scoped_lock lock{port->port_mutex};
        *status = port->flip_status;
    }
    LOG_TRACE(Lib_VideoOut,
              "count = {}, processTime = {}, tsc = {}, submitTsc = {}, flipArg = {}, "
              "gcQueueNum = {}, flipPendingNum = {}, currentBuffer = {}",
              status->count, status->processTime, status->tsc, status->submitTsc,
              status->flipArg, status->gcQueueNum, status->flipPendingNum,
              status->currentBuffer);
    return 0;
}

[[gnu::noinline]] s32 GetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    if (!status) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = StatusPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The vblank record is guarded by vo_mutex, the mutex WaitVblank sleeps on, and not by the
    // port_mutex that guards the flip status.
    std::scoped_lock lock{port->vo_mutex};
    *status = port->vblank_status;
    return 0;
}

// `status` must not be null; the exported function tests it before calling.
[[gnu::noinline]] s32 GetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(Lib_VideoOut, "called");
    VideoOutPort* port = OpenPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Copies a fixed number of bytes instead of assigning the struct, so the write to guest memory
    // ends at ResolutionStatusGuestSize whatever the size of the host type.
    std::memcpy(status, &port->resolution, ResolutionStatusGuestSize);
    return 0;
}

// Blocks the calling guest thread until the vblank count moves on; there is no timeout, so it
// relies on the count being advanced and vblank_cv being notified.
[[gnu::noinline]] s32 WaitVblank(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    std::unique_lock lock{port->vo_mutex};
    // The count is read under the same lock that the wait gives up, so a vblank cannot slip in
    // unseen between the two. If it reads 41, the thread sleeps until the count differs, normally
    // at 42; a spurious wake finds 41 again and goes back to sleep.
    const u64 count = port->vblank_status.count;
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    return 0;
}

// Adds the event `ident` to queue `eq` and lists the queue with the flip or
// the vblank events.
[[gnu::noinline]] s32 AddEvent(s64 eq, s32 handle, void* udata, u64 ident, bool flip) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    const auto queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    }
    Kernel::EqueueEvent event{};
    // The pair of ident and filter identifies the event: DeleteEvent removes it by the same two
    // values.
    event.event.ident = ident;
    event.event.filter = OrbisKernelEvent::VideoOut;
    event.event.flags = OrbisKernelEvent::Add;
    event.event.udata = reinterpret_cast<u64>(udata);
    if (!queue->AddEvent(event)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE; // deleted meanwhile
    }
    // The queue is listed only after it has accepted the event, so a refused event leaves the
    // lists as they were. The list holds the queue's handle, not the object found above.
    std::scoped_lock lock{port->event_mutex};
    (flip ? port->flip_events : port->vblank_events).push_back(eq);
    return 0;
}

// Undoes AddEvent in both places: the event leaves the queue, and the queue's handle leaves the
// port's list. `ident` and `flip` must be the pair used for adding, or the two places would
// disagree.
[[gnu::noinline]] s32 DeleteEvent(s64 eq, s32 handle, u64 ident, bool flip) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    const auto queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    }
    queue->RemoveEvent(ident, OrbisKernelEvent::VideoOut);
    std::scoped_lock lock{port->event_mutex};
    std::vector<s64>& list = flip ? port->flip_events : port->vblank_events;
    // A queue that is not in the list is no error; the call still returns 0.
    if (const auto it = std::find(list.begin(), list.end(), eq); it != list.end()) {
        list.erase(it);
    }
    return 0;
}

// The guest's event kind of a VideoOut event ident.
s32 EventKind(u64 ident) {
    // Only the low 16 bits choose the kind: an ident of 0x10063 is masked to 0x63 and gives 1.
    // Kinds are zero or positive, so the negative error code of the default case cannot be
    // mistaken for one.
    switch (ident & 0xFFFF) {
    case FlipEventId:
        return 0;
    case VblankEventId:
    case 0x63:
        return 1;
    case 0x59:
        return 2;
    case 0x51:
        return 8;
    case 0x58:
        return 12;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
}

// The first failed check decides the error, in the order handle, pointer, reserved value. An
// accepted mode returns 0 without changing any state of the port.
[[gnu::noinline]] s32 ConfigureOutputMode(s32 handle, u32 reserved, const Mode* mode) {
    if (!driver->GetPort(handle)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (!mode) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (reserved != 0) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    switch (mode->colorimetry) {
    // This is the value sceVideoOutModeSetAny_ leaves in the field: it fills the record with 0xFF
    // and then rewrites only bytes 0 to 3, while colorimetry is byte 6. A record prepared that way
    // and not edited is therefore accepted.
    case 0xFF:
        return 0;
    case 0x0C:
        // HDR output needs the game's parameter-file attributes, which the
        // GPU side has not; the device never reports HDR, so the request
        // changes nothing.
        LOG_WARNING(Lib_VideoOut, "HDR output requested; staying in SDR");
        return 0;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
}

[[gnu::noinline]] void LogMargins(s32 top, s32 bottom) {
    LOG_ERROR(Lib_VideoOut, "(STUBBED) called top = {}, bottom = {}", top, bottom);
}

// Returns the number of pending flips, not a yes or no: with two waiting the guest gets 2. A
// negative result is the handle error.
[[gnu::noinline]] s32 FlipPending(s32 handle) {
    LOG_TRACE(Lib_VideoOut, "called");
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    std::scoped_lock lock{port->port_mutex};
    return port->flip_status.flipPendingNum;
}

[[gnu::noinline]] void LogCalled() {
    LOG_TRACE(Lib_VideoOut, "called");
}

// Second half of sceVideoOutSubmitEopFlip, run by the interrupt controller on the thread that
// signals GfxFlip.
void EopFlipHandler(VideoOutPort* port, u32 index, s64 flip_arg, Platform::InterruptId irq) {
    ASSERT_MSG(irq == Platform::InterruptId::GfxFlip, "An unexpected IRQ occured");
    // The label has to read 1 by the time the interrupt arrives. Handlers are taken in the order
    // they were armed, so a label that is not set means this interrupt belongs to another flip.
    ASSERT_MSG(port->buffer_labels[index] == 1, "Out of order flip IRQ");
    const bool submitted = driver->SubmitFlip(port, static_cast<s32>(index), flip_arg, true);
    // The guest's call returned long before this point, so a refused flip has no caller to report
    // to and is treated as fatal.
    ASSERT_MSG(submitted, "EOP flip submission failed");
}

} // namespace

VideoOutDriver* GetDriver() {
    return driver;
}

SYSV_ABI s32 sceVideoOutOpen(s32 userId, s32 busType, s32 index, const void* param) {
    (void)userId;
    return Open(busType, index, param);
}

SYSV_ABI s32 sceVideoOutClose(s32 handle) {
    driver->Close(handle);
    return 0;
}

SYSV_ABI void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixelFormat,
                                            u32 tilingMode, u32 aspectRatio, u32 width,
                                            u32 height, u32 pitchInPixel) {
    SetBufferAttribute(attribute, pixelFormat, tilingMode, aspectRatio, width, height,
                       pitchInPixel);
}

SYSV_ABI s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses,
                                        s32 bufferNum, const BufferAttribute* attribute) {
    return RegisterBuffers(handle, startIndex, addresses, bufferNum, attribute);
}

SYSV_ABI s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex) {
    VideoOutPort* port = OpenPort(handle);
    // The attribute index is passed on unchecked, and the driver's result becomes the guest's.
    return port ? driver->UnregisterBuffers(port, attributeIndex)
                : ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
}

SYSV_ABI s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                                    const BufferAttribute* attribute) {
    // The handle is tested before the pointer, the reverse of RegisterBuffers: with both bad, the
    // guest gets the handle error here and the address error there.
    VideoOutPort* port = OpenPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (!attribute) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return driver->ChangeBufferAttribute(port, attributeIndex, attribute);
}

SYSV_ABI s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg) {
    return SubmitFlip(handle, bufferIndex, flipMode, flipArg);
}

SYSV_ABI s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    LogCalled();
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    port->flip_rate = rate;
    return 0;
}

SYSV_ABI s32 sceVideoOutIsFlipPending(s32 handle) {
    return FlipPending(handle);
}

SYSV_ABI s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    return GetFlipStatus(handle, status);
}

SYSV_ABI s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    return GetVblankStatus(handle, status);
}

SYSV_ABI s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    if (!status) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return GetResolutionStatus(handle, status);
}

SYSV_ABI s32 sceVideoOutWaitVblank(s32 handle) {
    return WaitVblank(handle);
}

SYSV_ABI s32 sceVideoOutAddFlipEvent(s64 eq, s32 handle, void* udata) {
    // The ident and the flag go together: FlipEventId with true selects the flip list,
    // VblankEventId with false the vblank list. The delete calls below repeat the same pairs.
    return AddEvent(eq, handle, udata, FlipEventId, true);
}

SYSV_ABI s32 sceVideoOutAddVblankEvent(s64 eq, s32 handle, void* udata) {
    return AddEvent(eq, handle, udata, VblankEventId, false);
}

SYSV_ABI s32 sceVideoOutDeleteFlipEvent(s64 eq, s32 handle) {
    return DeleteEvent(eq, handle, FlipEventId, true);
}

SYSV_ABI s32 sceVideoOutDeleteVblankEvent(s64 eq, s32 handle) {
    return DeleteEvent(eq, handle, VblankEventId, false);
}

SYSV_ABI s32 sceVideoOutGetEventId(const OrbisKernelEvent* ev) {
    if (!ev) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // An ident has a meaning here only under the VideoOut filter; an event from another source
    // could carry the same number.
    if (ev->filter != OrbisKernelEvent::VideoOut) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    return EventKind(ev->ident);
}

// Returns the upper 48 bits of the event's data, dropping the low 16: 0x50003 gives 5. The shift
// is done on an unsigned value, so zeros come in at the top and a negative `data` gives a positive
// result, -1 becoming 0xFFFFFFFFFFFF.
SYSV_ABI s32 sceVideoOutGetEventData(const OrbisKernelEvent* ev, s64* data) {
    if (!ev || !data) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (ev->filter != OrbisKernelEvent::VideoOut) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    *data = static_cast<s64>(static_cast<u64>(ev->data) >> 16);
    return 0;
}

SYSV_ABI s32 sceVideoOutGetEventCount(const OrbisKernelEvent* ev) {
    if (!ev) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (ev->filter != OrbisKernelEvent::VideoOut) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    return 0;
}

SYSV_ABI s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info) {
    (void)handle;
    if (!info) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // Zero reports no HDR output, in line with ConfigureOutputMode, which stays in SDR. The handle
    // is not looked up, so the answer does not depend on it.
    info->capability = 0;
    return 0;
}

// Only writes the guest's record; the picture changes once the record is passed to
// sceVideoOutAdjustColor. Both limits, 0.1 and 2.0, are accepted, and the range is tested before
// the pointer.
SYSV_ABI s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma) {
    if (gamma < 0.1f || gamma > 2.0f) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (!settings) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    settings->gamma = gamma;
    return 0;
}

SYSV_ABI s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    if (!settings) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (!driver->GetPort(handle)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The handle is only checked for validity: the gamma goes to the driver's presenter, not into
    // the port.
    driver->Presenter().SetGamma(settings->gamma);
    return 0;
}

SYSV_ABI void sceVideoOutModeSetAny_(Mode* mode, u32 size) {
    if (!mode) {
        return;
    }
    // The fill must come before the size is stored, or it would overwrite the size with
    // 0xFFFFFFFF. `size` has to be the true length of the caller's record, since that many bytes
    // are written.
    std::memset(mode, 0xFF, size);
    mode->size = size;
}

SYSV_ABI s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode,
                                             const void* options, u32 sizeOfMode,
                                             u32 sizeOfOptions) {
    (void)options;
    (void)sizeOfMode;
    (void)sizeOfOptions;
    return ConfigureOutputMode(handle, reserved, mode);
}

SYSV_ABI s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom) {
    (void)handle;
    LogMargins(top, bottom);
    return 0;
}

SYSV_ABI s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr) {
    if (!label_addr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    *label_addr = reinterpret_cast<u64>(port->buffer_labels.data());
    // Success is the number of labels and not 0, so a caller has to test for a negative result.
    // The address handed out points into the port itself, at the same labels EopFlipHandler reads.
    return MaxDisplayBuffers;
}

s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32 flipMode, s64 flipArg,
                             void** unk) {
    (void)flipMode;
    (void)unk;
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The handler reads the buffer's label: an index past the 16 labels
    // would read outside them.
    if (bufferIndex >= static_cast<u32>(MaxDisplayBuffers)) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    // The handler runs after this function has returned, so it holds copies of the index and the
    // argument; the port is held by pointer and must still exist then. Calls for buffers 3 and 4
    // queue two handlers, and two GfxFlip signals admit 3 first, then 4.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::GfxFlip, [port, bufferIndex, flipArg](Platform::InterruptId irq) {
            EopFlipHandler(port, bufferIndex, flipArg, irq);
        });
    return 0;
}

// ---- Start -------------------------------------------------------------------

namespace {

// One export: `name` is both the label passed to the resolver and, where `nid` is null, the text
// the NID is computed from.
struct ExportRow {
    const char* name;
    u64 address;
    // The NID where it is not the one of the name (a second row of a function).
    const char* nid = nullptr;
};

// The template accepts the differing signatures of the exports and turns each into the plain
// integer the table stores.
template <typename F>
u64 Address(F* function) {
    return reinterpret_cast<u64>(function);
}

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym, const DriverServices& services) {
    // The settings are read here and passed by value, so a later change to them does not reach
    // this driver.
    const auto width = static_cast<u32>(EmulatorSettingsImpl::GetInternalScreenWidth());
    const auto height = static_cast<u32>(EmulatorSettingsImpl::GetInternalScreenHeight());
    const auto period = VblankPeriod(EmulatorSettingsImpl::GetVblankFrequency());
    // The new driver is built before the old one is deleted, and the pointer is switched in
    // between, so `driver` never names a deleted object. On the first call the old value is null,
    // and deleting null does nothing.
    delete std::exchange(driver, new VideoOutDriver(width, height, period, services));

    // The 30 rows cover 27 functions: GetResolutionStatus, AddVblankEvent and GetVblankStatus have
    // a second row with an explicit NID, so a game can reach them by either one.
    const ExportRow rows[] = {
        {"sceVideoOutGetFlipStatus", Address(&sceVideoOutGetFlipStatus)},
        {"sceVideoOutSubmitFlip", Address(&sceVideoOutSubmitFlip)},
        {"sceVideoOutRegisterBuffers", Address(&sceVideoOutRegisterBuffers)},
        {"sceVideoOutAddFlipEvent", Address(&sceVideoOutAddFlipEvent)},
        {"sceVideoOutAddVblankEvent", Address(&sceVideoOutAddVblankEvent)},
        {"sceVideoOutSetFlipRate", Address(&sceVideoOutSetFlipRate)},
        {"sceVideoOutSetBufferAttribute", Address(&sceVideoOutSetBufferAttribute)},
        {"sceVideoOutGetResolutionStatus", Address(&sceVideoOutGetResolutionStatus)},
        {"sceVideoOutGetResolutionStatus", Address(&sceVideoOutGetResolutionStatus),
         "8XGijEoThE0"},
        {"sceVideoOutAddVblankEvent", Address(&sceVideoOutAddVblankEvent), "Ek+VR4lcJQI"},
        {"sceVideoOutOpen", Address(&sceVideoOutOpen)},
        {"sceVideoOutIsFlipPending", Address(&sceVideoOutIsFlipPending)},
        {"sceVideoOutUnregisterBuffers", Address(&sceVideoOutUnregisterBuffers)},
        {"sceVideoOutGetBufferLabelAddress", Address(&sceVideoOutGetBufferLabelAddress)},
        {"sceVideoOutClose", Address(&sceVideoOutClose)},
        {"sceVideoOutGetVblankStatus", Address(&sceVideoOutGetVblankStatus)},
        {"sceVideoOutGetVblankStatus", Address(&sceVideoOutGetVblankStatus), "d1AjT2uZJn0"},
        {"sceVideoOutGetDeviceCapabilityInfo", Address(&sceVideoOutGetDeviceCapabilityInfo)},
        {"sceVideoOutWaitVblank", Address(&sceVideoOutWaitVblank)},
        {"sceVideoOutGetEventId", Address(&sceVideoOutGetEventId)},
        {"sceVideoOutGetEventData", Address(&sceVideoOutGetEventData)},
        {"sceVideoOutGetEventCount", Address(&sceVideoOutGetEventCount)},
        {"sceVideoOutColorSettingsSetGamma", Address(&sceVideoOutColorSettingsSetGamma)},
        {"sceVideoOutAdjustColor", Address(&sceVideoOutAdjustColor)},
        {"sceVideoOutDeleteFlipEvent", Address(&sceVideoOutDeleteFlipEvent)},
        {"sceVideoOutDeleteVblankEvent", Address(&sceVideoOutDeleteVblankEvent)},
        {"sceVideoOutModeSetAny_", Address(&sceVideoOutModeSetAny_)},
        {"sceVideoOutConfigureOutputMode_", Address(&sceVideoOutConfigureOutputMode_)},
        {"sceVideoOutSetWindowModeMargins", Address(&sceVideoOutSetWindowModeMargins)},
        {"sceVideoOutSubmitChangeBufferAttribute",
         Address(&sceVideoOutSubmitChangeBufferAttribute)},
    };
    // Adding or dropping a row without updating this count stops the build.
    static_assert(std::size(rows) == 30);
    for (const ExportRow& row : rows) {
        // Room for the 11 characters of a NID and the terminating zero. `nid` may point into this
        // array, which lives until the end of the loop pass and so through the AddSymbol call.
        char computed[12];
        const char* nid = row.nid;
        if (!nid) {
            tundra::nid::nid_of(row.name, std::strlen(row.name), computed);
            nid = computed;
        }
        sym->AddSymbol(nid, "libSceVideoOut", "libSceVideoOut",
                       Core::Loader::SymbolType::Function, row.address, row.name);
    }
}

} // namespace Libraries::VideoOut
