#pragma once

#include "common/types.h"

// Packed-number conversions of the fast-clear colour decoding. None clamps:
// the most negative snorm input gives a result below -1.0.
namespace NumberUtils {

f32 U2ToUnorm(u8 x);
f32 U4ToUnorm(u8 x);
f32 U5ToUnorm(u8 x);
f32 U6ToUnorm(u8 x);
f32 U8ToUnorm(u8 x);
f32 U10ToUnorm(u16 x);
f32 U16ToUnorm(u16 x);

f32 S2ToSnorm(s8 x);
f32 S8ToSnorm(s8 x);
f32 S10ToSnorm(s16 x);
f32 S16ToSnorm(s16 x);

// IEEE binary16 widened exactly (infinities and NaNs kept).
f32 Uf16ToF32(u16 x);
// Unsigned 11-bit float: exponent [10:6], mantissa [5:0].
f32 Uf11ToF32(u16 x);
// Unsigned 10-bit float: exponent [9:5], mantissa [4:0].
f32 Uf10ToF32(u16 x);

} // namespace NumberUtils
