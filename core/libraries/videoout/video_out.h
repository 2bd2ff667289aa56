#pragma once

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/display_services.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

// The guest VideoOut library (libSceVideoOut): thin checks in front of the
// VideoOut driver, which owns the one display port. Guest entry points run on
// the calling guest thread.
namespace Libraries::VideoOut {

class VideoOutDriver;

constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE = static_cast<s32>(0x80290001);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS = static_cast<s32>(0x80290002);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH = static_cast<s32>(0x80290004);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE = static_cast<s32>(0x80290007);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO = static_cast<s32>(0x80290008);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY = static_cast<s32>(0x80290009);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX = static_cast<s32>(0x8029000A);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE = static_cast<s32>(0x8029000B);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE = static_cast<s32>(0x8029000C);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT = static_cast<s32>(0x8029000D);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT = static_cast<s32>(0x8029000F);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED = static_cast<s32>(0x80290010);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL = static_cast<s32>(0x80290012);

// Guest records read or written here (only the fields named are touched).
struct SceVideoOutColorSettings {
    f32 gamma;
};
struct SceVideoOutDeviceCapabilityInfo {
    u64 capability; // 0: no HDR output
};
struct Mode {
    u32 size; // of the record, as the game passes it
    u8 reserved0[2];
    u8 colorimetry; // 0xFF any, 0x0C BT.2020 with the PQ transfer
    u8 reserved1;
};
static_assert(offsetof(Mode, colorimetry) == 6);

SYSV_ABI s32 sceVideoOutOpen(s32 userId, s32 busType, s32 index, const void* param);
SYSV_ABI s32 sceVideoOutClose(s32 handle);
SYSV_ABI void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixelFormat,
                                            u32 tilingMode, u32 aspectRatio, u32 width,
                                            u32 height, u32 pitchInPixel);
SYSV_ABI s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses,
                                        s32 bufferNum, const BufferAttribute* attribute);
SYSV_ABI s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex);
SYSV_ABI s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                                    const BufferAttribute* attribute);
SYSV_ABI s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg);
SYSV_ABI s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
SYSV_ABI s32 sceVideoOutIsFlipPending(s32 handle);
SYSV_ABI s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);
SYSV_ABI s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
SYSV_ABI s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);
SYSV_ABI s32 sceVideoOutWaitVblank(s32 handle);
SYSV_ABI s32 sceVideoOutAddFlipEvent(s64 eq, s32 handle, void* udata);
SYSV_ABI s32 sceVideoOutAddVblankEvent(s64 eq, s32 handle, void* udata);
SYSV_ABI s32 sceVideoOutDeleteFlipEvent(s64 eq, s32 handle);
SYSV_ABI s32 sceVideoOutDeleteVblankEvent(s64 eq, s32 handle);
SYSV_ABI s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* ev);
SYSV_ABI s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* ev, s64* data);
SYSV_ABI s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* ev);
SYSV_ABI s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
SYSV_ABI s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma);
SYSV_ABI s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
SYSV_ABI void sceVideoOutModeSetAny_(Mode* mode, u32 size);
SYSV_ABI s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode,
                                             const void* options, u32 sizeOfMode,
                                             u32 sizeOfOptions);
SYSV_ABI s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

// Stores the address of the port's 16 contiguous 64-bit flip labels (label i
// at 8 x i) and returns 16. Exported, and called by the Gnm driver's
// submit-and-flip.
SYSV_ABI s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr);

// Host-internal, for the Gnm driver's submit-and-flip, on the submitting
// thread before the command buffers go to the command processor: arms a
// one-shot handler of interrupt 8 that admits the flip of `bufferIndex` when
// the command processor reaches the end of the pipe (the buffer's label then
// reads 1). 0 when armed. `flipMode` and `unk` are not read.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32 flipMode, s64 flipArg, void** unk);

// Creates the driver over `services` (its present thread starts; the
// internal resolution and the vblank rate are read from the settings) in
// place of a previous one, and registers the 30 export rows of
// libSceVideoOut. Called once by the GPU library's start, after the Gnm
// driver's start has made the command processor and the presenter.
void RegisterLib(Core::Loader::SymbolsResolver* sym, const DriverServices& services);

// The driver RegisterLib made, null before.
VideoOutDriver* GetDriver();

} // namespace Libraries::VideoOut
