#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

// The guest's description of the display buffers of one group (40 bytes).
struct BufferAttribute {
    s32 pixelFormat; // 0x80000000 A8R8G8B8Srgb, 0x88060000 A2R10G10B10, ...
    s32 tilingMode;  // 0 tiled, 1 linear
    s32 aspectRatio;
    u32 width;
    u32 height;
    u32 pitchInPixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

// The format and size shared by the buffers registered in one group.
struct BufferAttributeGroup {
    bool is_occupied = false;
    BufferAttribute attrib{};
};

// The port's flip status as the guest reads it (64 bytes).
struct FlipStatus {
    u64 count;       // flips presented since the port was opened
    u64 processTime; // microseconds of the process clock at the last flip
    u64 tsc;
    s64 flipArg; // -1 before the first flip
    u64 submitTsc; // of the last admitted flip
    u64 reserved0;
    s32 gcQueueNum;     // end-of-pipe flips admitted, not yet presented
    s32 flipPendingNum; // flips of either kind admitted, not yet presented
    s32 currentBuffer;  // -1 before the first flip
    u32 reserved1;
};
static_assert(sizeof(FlipStatus) == 64);

// The port's vblank status as the guest reads it (40 bytes).
struct SceVideoOutVblankStatus {
    u64 count; // vblanks since the port was opened
    u64 processTime;
    u64 tsc;
    u64 reserved[2];
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

// The output resolution as the guest reads it (44 bytes).
struct SceVideoOutResolutionStatus {
    s32 screenWidth;
    s32 screenHeight;
    s32 viewWidth;
    s32 viewHeight;
    u64 refreshRate;
    f32 screenSizeInInches;
    u16 flags;
    u16 reserved0;
    u32 reserved1[3];
};
// 48 bytes with the alignment padding; the guest record is the first 44.
static_assert(sizeof(SceVideoOutResolutionStatus) == 48);
inline constexpr std::size_t ResolutionStatusGuestSize = 44;
static_assert(offsetof(SceVideoOutResolutionStatus, flags) == 28);

} // namespace Libraries::VideoOut
