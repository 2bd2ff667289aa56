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

// The 4-dword buffer descriptor (V#).
struct Buffer {
    std::array<u32, 4> dwords{};

    // What a shader reads through a missing or unusable descriptor: base
    // address 1, everything else 0 (no records).
    [[nodiscard]] static constexpr Buffer Null() {
        return {{1, 0, 0, 0}};
    }

    // [39:0]: word 0 and bits [7:0] of word 1.
    [[nodiscard]] u64 BaseAddress() const {
        return (u64{dwords[1] & 0xFF} << 32) | dwords[0];
    }
    [[nodiscard]] u32 Stride() const {
        return Detail::Bits(dwords[1], 16, 14);
    }
    [[nodiscard]] bool SwizzleEnable() const {
        return Detail::Bits(dwords[1], 31, 1) != 0;
    }
    [[nodiscard]] u32 NumRecords() const {
        return dwords[2];
    }
    [[nodiscard]] CompMapping DstSelect() const {
        return {
            CompSwizzle(Detail::Bits(dwords[3], 0, 3)), CompSwizzle(Detail::Bits(dwords[3], 3, 3)),
            CompSwizzle(Detail::Bits(dwords[3], 6, 3)), CompSwizzle(Detail::Bits(dwords[3], 9, 3))};
    }
    [[nodiscard]] NumberFormat GetNumberFmt() const {
        return NumberFormat(Detail::Bits(dwords[3], 12, 3));
    }
    [[nodiscard]] DataFormat GetDataFmt() const {
        return DataFormat(Detail::Bits(dwords[3], 15, 4));
    }
    // Bytes per element of a swizzled buffer: 2 << field.
    [[nodiscard]] u32 ElementSize() const {
        return 2u << Detail::Bits(dwords[3], 19, 2);
    }
    // Records per swizzle index group: 8 << field.
    [[nodiscard]] u32 IndexStride() const {
        return 8u << Detail::Bits(dwords[3], 21, 2);
    }
    [[nodiscard]] bool AddTidEnable() const {
        return Detail::Bits(dwords[3], 23, 1) != 0;
    }
    // [29:27] of word 3: how the GPU caches the memory; 3 is coherent.
    [[nodiscard]] u32 MemoryType() const {
        return Detail::Bits(dwords[3], 27, 3);
    }
    // [31:30] of word 3: 0 for a buffer.
    [[nodiscard]] u32 Type() const {
        return Detail::Bits(dwords[3], 30, 2);
    }
};
static_assert(sizeof(Buffer) == 16);

// The 4-dword sampler descriptor (S#); the word-0 fields shaders patch.
struct Sampler {
    std::array<u32, 4> dwords{};

    [[nodiscard]] ClampMode ClampX() const {
        return ClampMode(Detail::Bits(dwords[0], 0, 3));
    }
    [[nodiscard]] ClampMode ClampY() const {
        return ClampMode(Detail::Bits(dwords[0], 3, 3));
    }
    [[nodiscard]] ClampMode ClampZ() const {
        return ClampMode(Detail::Bits(dwords[0], 6, 3));
    }
    [[nodiscard]] u32 MaxAnisoRatio() const {
        return Detail::Bits(dwords[0], 9, 3);
    }
    [[nodiscard]] bool ForceUnnormalized() const {
        return Detail::Bits(dwords[0], 15, 1) != 0;
    }
    [[nodiscard]] u32 AnisoThreshold() const {
        return Detail::Bits(dwords[0], 16, 3);
    }
    [[nodiscard]] bool ForceDegamma() const {
        return Detail::Bits(dwords[0], 20, 1) != 0;
    }
    [[nodiscard]] DepthCompare DepthCompareFunc() const {
        return DepthCompare(Detail::Bits(dwords[0], 12, 3));
    }
    // LODs in 4.8 fixed point; the bias is signed.
    [[nodiscard]] u32 MinLod() const {
        return Detail::Bits(dwords[1], 0, 12);
    }
    [[nodiscard]] u32 MaxLod() const {
        return Detail::Bits(dwords[1], 12, 12);
    }
    [[nodiscard]] s32 LodBias() const {
        return static_cast<s32>(Detail::Bits(dwords[2], 0, 14) << 18) >> 18;
    }
    [[nodiscard]] Filter XyMagFilter() const {
        return Filter(Detail::Bits(dwords[2], 20, 2));
    }
    [[nodiscard]] Filter XyMinFilter() const {
        return Filter(Detail::Bits(dwords[2], 22, 2));
    }
    [[nodiscard]] MipFilter MipFilterMode() const {
        return MipFilter(Detail::Bits(dwords[2], 26, 2));
    }
    // Index of a 16-byte entry of the border colour table.
    [[nodiscard]] u32 BorderColorPtr() const {
        return Detail::Bits(dwords[3], 0, 12);
    }
    [[nodiscard]] BorderColor BorderColorType() const {
        return BorderColor(Detail::Bits(dwords[3], 30, 2));
    }
};
static_assert(sizeof(Sampler) == 16);

// The border colour table's guest address shifted right by 8 (40 bits used).
struct BorderColorBuffer {
    u64 raw = 0;

    [[nodiscard]] u64 Address() const {
        return (raw & ((u64{1} << 40) - 1)) << 8;
    }
};

// The 8-dword image descriptor (T#) that a shader reads a texture or storage
// image through.
struct Image {
    std::array<u32, 8> dwords{};

    // What a shader reads through a missing or unusable descriptor: a 1x1
    // Color2D image (tiling index 13, selectors x, y, z, w) of Format32 Float
    // for depth, Format8_8_8_8 Unorm otherwise.
    [[nodiscard]] static constexpr Image Null(bool is_depth) {
        return {{0, is_depth ? 0x1C400000u : 0x00A00000u, 0, 0x90D00FACu, 0, 0, 0, 0}};
    }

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
