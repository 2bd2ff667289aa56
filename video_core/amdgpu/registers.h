#pragma once

#include <array>

#include "common/assert.h"
#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/tiling.h"

// Views of the guest GPU's render-target registers: each is the register
// group's dwords as the register file holds them, with accessors for the
// fields. The register file of the command processor embeds these records.
namespace AmdGpu {

namespace Detail {
// Bits [lo + count - 1 : lo] of `word`.
constexpr u32 Bits(u32 word, u32 lo, u32 count) {
    return (word >> lo) & static_cast<u32>((u64{1} << count) - 1);
}
} // namespace Detail

// Render-state encodings of the depth, stencil, primitive, raster and blend registers.
enum class StencilFunc : u32 {
    Keep = 0,
    Zero = 1,
    Ones = 2,
    ReplaceTest = 3,
    ReplaceOp = 4,
    AddClamp = 5,
    SubClamp = 6,
    Invert = 7,
    AddWrap = 8,
    SubWrap = 9,
    And = 10,
    Or = 11,
    Xor = 12,
    Nand = 13,
    Nor = 14,
    Xnor = 15,
};

enum class CompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class PrimitiveType : u32 {
    None = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleFan = 5,
    TriangleStrip = 6,
    PatchPrimitive = 9,
    AdjLineList = 10,
    AdjLineStrip = 11,
    AdjTriangleList = 12,
    AdjTriangleStrip = 13,
    RectList = 17,
    LineLoop = 18,
    QuadList = 19,
    QuadStrip = 20,
    Polygon = 21,
};

enum class PolygonMode : u32 {
    Point = 0,
    Line = 1,
    Fill = 2,
};

enum class CullMode : u32 {
    None = 0,
    Front = 1,
    Back = 2,
    FrontAndBack = 3,
};

enum class FrontFace : u32 {
    CounterClockwise = 0,
    Clockwise = 1,
};

// CB_BLENDn_CONTROL.
struct BlendControl {
    enum class BlendFactor : u32 {
        Zero = 0,
        One = 1,
        SrcColor = 2,
        OneMinusSrcColor = 3,
        SrcAlpha = 4,
        OneMinusSrcAlpha = 5,
        DstAlpha = 6,
        OneMinusDstAlpha = 7,
        DstColor = 8,
        OneMinusDstColor = 9,
        SrcAlphaSaturate = 10,
        ConstantColor = 13,
        OneMinusConstantColor = 14,
        Src1Color = 15,
        InvSrc1Color = 16,
        Src1Alpha = 17,
        InvSrc1Alpha = 18,
        ConstantAlpha = 19,
        OneMinusConstantAlpha = 20,
    };
    enum class BlendFunc : u32 {
        Add = 0,
        Subtract = 1,
        Min = 2,
        Max = 3,
        ReverseSubtract = 4,
    };

    u32 raw = 0;
};

// CB_COLOR_CONTROL.
struct ColorControl {
    // The ROP3 code: the result bits for (source, destination) = 11, 10, 01, 00.
    enum class LogicOp : u32 {
        Clear = 0x00,
        Nor = 0x11,
        AndInverted = 0x22,
        CopyInverted = 0x33,
        AndReverse = 0x44,
        Invert = 0x55,
        Xor = 0x66,
        Nand = 0x77,
        And = 0x88,
        Equiv = 0x99,
        Noop = 0xAA,
        OrInverted = 0xBB,
        Copy = 0xCC,
        OrReverse = 0xDD,
        Or = 0xEE,
        Set = 0xFF,
    };

    u32 raw = 0;
};

// Extent hint of one target: width in [15:0], height in [31:16]; 0 = no hint.
struct CbDbExtent {
    u32 raw = 0;

    [[nodiscard]] constexpr u32 Width() const {
        return Detail::Bits(raw, 0, 16);
    }
    [[nodiscard]] constexpr u32 Height() const {
        return Detail::Bits(raw, 16, 16);
    }
    [[nodiscard]] constexpr bool Valid() const {
        return raw != 0;
    }
};
static_assert(sizeof(CbDbExtent) == 4);

// One colour target: CB_COLORn_BASE .. CB_COLORn_DCC_BASE and one pad dword.
struct ColorBuffer {
    enum class SwapMode : u32 {
        Standard = 0,
        Alternate = 1,
        StandardReverse = 2,
        AlternateReverse = 3,
    };

    u32 base = 0;   // address / 256
    u32 pitch = 0;  // [10:0] pitch tile max
    u32 slice = 0;  // [21:0] slice tile max
    u32 view = 0;   // [10:0] slice start, [23:13] slice max
    u32 info = 0;   // [6:2] format, [7] linear general, [10:8] number type,
                    // [12:11] swap, [13] fast clear, [14] compression, [31] alt tile
    u32 attrib = 0; // [4:0] tile mode index, [16:15] log2 fragments
    u32 dcc_control = 0;
    u32 cmask_base = 0; // address / 256
    u32 cmask_slice = 0;
    u32 fmask_base = 0; // address / 256
    u32 fmask_slice = 0;
    u32 clear_word0 = 0;
    u32 clear_word1 = 0;
    u32 dcc_base = 0;
    u32 pad = 0;

    [[nodiscard]] u64 Address() const {
        return u64{base} << 8;
    }
    [[nodiscard]] u32 PitchTileMax() const {
        return Detail::Bits(pitch, 0, 11);
    }
    [[nodiscard]] u32 Pitch() const {
        return (PitchTileMax() + 1) * 8;
    }
    [[nodiscard]] u32 SliceTileMax() const {
        return Detail::Bits(slice, 0, 22);
    }
    [[nodiscard]] u32 SliceStart() const {
        return Detail::Bits(view, 0, 11);
    }
    [[nodiscard]] u32 SliceMax() const {
        return Detail::Bits(view, 13, 11);
    }
    [[nodiscard]] DataFormat GetDataFmt() const {
        return DataFormat(Detail::Bits(info, 2, 5));
    }
    [[nodiscard]] bool IsLinearGeneral() const {
        return Detail::Bits(info, 7, 1) != 0;
    }
    // The raw 3-bit number type (6 is sRGB).
    [[nodiscard]] u32 NumberType() const {
        return Detail::Bits(info, 8, 3);
    }
    // The number type as a NumberFormat, with the colour buffer's sRGB code read as Srgb.
    [[nodiscard]] NumberFormat GetNumberFmt() const {
        const u32 type = NumberType();
        return type == 6 ? NumberFormat::Srgb : NumberFormat(type);
    }
    [[nodiscard]] SwapMode CompSwap() const {
        return SwapMode(Detail::Bits(info, 11, 2));
    }
    [[nodiscard]] bool FastClearEnabled() const {
        return Detail::Bits(info, 13, 1) != 0;
    }
    [[nodiscard]] bool CompressionEnabled() const {
        return Detail::Bits(info, 14, 1) != 0;
    }
    [[nodiscard]] bool AltTileMode() const {
        return Detail::Bits(info, 31, 1) != 0;
    }
    // DisplayLinearGeneral for a linear-general surface, else the attribute's index.
    [[nodiscard]] TileMode GetTileMode() const {
        return IsLinearGeneral() ? TileMode::DisplayLinearGeneral
                                 : TileMode(Detail::Bits(attrib, 0, 5));
    }
    [[nodiscard]] u32 NumSamplesLog2() const {
        return Detail::Bits(attrib, 15, 2);
    }
    [[nodiscard]] u32 NumSamples() const {
        return 1u << NumSamplesLog2();
    }
    [[nodiscard]] u64 CmaskAddress() const {
        return u64{cmask_base} << 8;
    }
    [[nodiscard]] u64 FmaskAddress() const {
        return u64{fmask_base} << 8;
    }

    // The target's component mapping: the row of mrt_swizzles for its swap
    // mode and component count, adjusted for its data format.
    [[nodiscard]] CompMapping Swizzle() const;
};
static_assert(sizeof(ColorBuffer) == 15 * 4);

// Rows by swap mode, then by component count 1-4.
extern const std::array<std::array<CompMapping, 4>, 4> mrt_swizzles;

// One depth target: DB_Z_INFO .. DB_DEPTH_SLICE.
struct DepthBuffer {
    enum class ZFormat : u32 {
        Invalid = 0,
        Z16 = 1,
        Z24 = 2,
        Z32Float = 3,
    };
    enum class StencilFormat : u32 {
        Invalid = 0,
        Stencil8 = 1,
    };

    u32 z_info = 0;            // [1:0] format, [3:2] log2 samples, [22:20] tile mode, [29] htile
    u32 stencil_info = 0;      // [0] format
    u32 z_read_base = 0;       // address / 256
    u32 stencil_read_base = 0; // address / 256
    u32 z_write_base = 0;      // address / 256
    u32 stencil_write_base = 0;
    u32 depth_size = 0;  // [10:0] pitch tile max, [21:11] height tile max
    u32 depth_slice = 0; // [21:0] slice tile max

    [[nodiscard]] ZFormat GetZFormat() const {
        return ZFormat(Detail::Bits(z_info, 0, 2));
    }
    [[nodiscard]] StencilFormat GetStencilFormat() const {
        return StencilFormat(Detail::Bits(stencil_info, 0, 1));
    }
    [[nodiscard]] u32 NumSamplesLog2() const {
        return Detail::Bits(z_info, 2, 2);
    }
    [[nodiscard]] u32 NumSamples() const {
        return 1u << NumSamplesLog2();
    }
    [[nodiscard]] TileMode GetTileMode() const {
        return TileMode(Detail::Bits(z_info, 20, 3));
    }
    [[nodiscard]] bool TileSurfaceEnabled() const {
        return Detail::Bits(z_info, 29, 1) != 0;
    }
    [[nodiscard]] u64 ZReadAddress() const {
        return u64{z_read_base} << 8;
    }
    [[nodiscard]] u64 StencilReadAddress() const {
        return u64{stencil_read_base} << 8;
    }
    [[nodiscard]] u64 ZWriteAddress() const {
        return u64{z_write_base} << 8;
    }
    [[nodiscard]] u64 StencilWriteAddress() const {
        return u64{stencil_write_base} << 8;
    }
    [[nodiscard]] u32 Pitch() const {
        return (Detail::Bits(depth_size, 0, 11) + 1) * 8;
    }
    [[nodiscard]] u32 Height() const {
        return (Detail::Bits(depth_size, 11, 11) + 1) * 8;
    }
    [[nodiscard]] u32 SliceTileMax() const {
        return Detail::Bits(depth_slice, 0, 22);
    }
    // Bytes of one depth slice of all samples; an invalid Z format is fatal.
    [[nodiscard]] u32 GetDepthSliceSize() const {
        ASSERT(GetZFormat() != ZFormat::Invalid);
        const u32 bytes_per_texel = GetZFormat() == ZFormat::Z32Float ? 4 : 2;
        return 64 * (SliceTileMax() + 1) * bytes_per_texel * NumSamples();
    }
};
static_assert(sizeof(DepthBuffer) == 8 * 4);

// DB_DEPTH_VIEW: [10:0] slice start, [23:13] slice max.
struct DepthView {
    u32 raw = 0;

    [[nodiscard]] u32 SliceStart() const {
        return Detail::Bits(raw, 0, 11);
    }
    [[nodiscard]] u32 SliceMax() const {
        return Detail::Bits(raw, 13, 11);
    }
};

// DB_DEPTH_CONTROL: [2] depth write enable.
struct DepthControl {
    u32 raw = 0;

    [[nodiscard]] bool DepthWriteEnabled() const {
        return Detail::Bits(raw, 2, 1) != 0;
    }
};

} // namespace AmdGpu
