#pragma once

#include <array>
#include <cstddef>

#include "common/types.h"

namespace Shader {

// The push-constant block of every draw and dispatch, pushed whole for all
// stages. The shaders' "AuxData" block declares the same members at the same
// offsets.
struct PushData {
    f32 xoffset;
    f32 yoffset;
    f32 xscale;
    f32 yscale;
    std::array<u32, 16> ud_regs;    // user-data words read as push constants
    // Per buffer binding: the guest buffer's byte offset inside its host binding.
    std::array<u8, 40> buf_offsets;
};
static_assert(sizeof(PushData) == 120);
static_assert(offsetof(PushData, ud_regs) == 16);
static_assert(offsetof(PushData, buf_offsets) == 80);

} // namespace Shader
