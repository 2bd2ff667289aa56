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

} // namespace Libraries::VideoOut
