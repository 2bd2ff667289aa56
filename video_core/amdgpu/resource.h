#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {

// Sampler (S#) encodings.
enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

enum class Filter : u32 {
    Point = 0,
    Bilinear = 1,
    AnisoPoint = 2,
    AnisoLinear = 3,
};

enum class MipFilter : u32 {
    None = 0,
    Point = 1,
    Linear = 2,
};

enum class BorderColor : u32 {
    TransparentBlack = 0,
    OpaqueBlack = 1,
    White = 2,
    Custom = 3,
};

// The sampler's depth-compare field uses the compare-function encoding.
using DepthCompare = CompareFunc;

// The 8-dword image descriptor (T#) that a shader reads a texture or storage
// image through.
struct Image {
    std::array<u32, 8> dwords{};

    // [37:0] of the first 64 bits: the base address / 256.
    [[nodiscard]] u64 BaseAddressField() const {
        return (u64{dwords[1]} << 32 | dwords[0]) & ((u64{1} << 38) - 1);
    }
    [[nodiscard]] u64 Address() const {
        return BaseAddressField() << 8;
    }
    // Minimum LOD in 4.8 fixed point.
    [[nodiscard]] u32 MinLod() const {
        return Detail::Bits(dwords[1], 8, 12);
    }
    [[nodiscard]] DataFormat GetDataFmt() const {
        return DataFormat(Detail::Bits(dwords[1], 20, 6));
    }
    [[nodiscard]] NumberFormat GetNumberFmt() const {
        return NumberFormat(Detail::Bits(dwords[1], 26, 4));
    }
    [[nodiscard]] u32 Width() const {
        return Detail::Bits(dwords[2], 0, 14) + 1;
    }
    [[nodiscard]] u32 Height() const {
        return Detail::Bits(dwords[2], 14, 14) + 1;
    }
    // The destination selects x, y, z, w.
    [[nodiscard]] CompMapping DstSelect() const {
        return {
            CompSwizzle(Detail::Bits(dwords[3], 0, 3)), CompSwizzle(Detail::Bits(dwords[3], 3, 3)),
            CompSwizzle(Detail::Bits(dwords[3], 6, 3)), CompSwizzle(Detail::Bits(dwords[3], 9, 3))};
    }
    [[nodiscard]] u32 BaseLevel() const {
        return Detail::Bits(dwords[3], 12, 4);
    }
    // The last level, or log2 of the sample count for the MSAA types.
    [[nodiscard]] u32 LastLevel() const {
        return Detail::Bits(dwords[3], 16, 4);
    }
    [[nodiscard]] TileMode GetTileMode() const {
        return TileMode(Detail::Bits(dwords[3], 20, 5));
    }
    [[nodiscard]] bool Pow2Pad() const {
        return Detail::Bits(dwords[3], 25, 1) != 0;
    }
    [[nodiscard]] ImageType GetType() const {
        return ImageType(Detail::Bits(dwords[3], 28, 4));
    }
    // The depth field + 1: depth slices of a volume, else array layers (cubes per 6 layers).
    [[nodiscard]] u32 Depth() const {
        return Detail::Bits(dwords[4], 0, 13) + 1;
    }
    [[nodiscard]] u32 Pitch() const {
        return Detail::Bits(dwords[4], 13, 14) + 1;
    }
    [[nodiscard]] u32 BaseArray() const {
        return Detail::Bits(dwords[5], 0, 13);
    }
    [[nodiscard]] u32 LastArray() const {
        return Detail::Bits(dwords[5], 13, 13);
    }
    [[nodiscard]] bool AltTileMode() const {
        return Detail::Bits(dwords[6], 24, 1) != 0;
    }
};
static_assert(sizeof(Image) == 32);

} // namespace AmdGpu
