#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"

// The guest GPU's surface vocabulary: data formats (bit layouts), number
// formats (how the bits are read), image types, the read conversions shaders
// apply, and component selectors. Everything here is a pure function.
namespace AmdGpu {

enum class DataFormat : u32 {
    FormatInvalid = 0,
    Format8 = 1,
    Format16 = 2,
    Format8_8 = 3,
    Format32 = 4,
    Format16_16 = 5,
    Format10_11_11 = 6,
    Format11_11_10 = 7,
    Format10_10_10_2 = 8,
    Format2_10_10_10 = 9,
    Format8_8_8_8 = 10,
    Format32_32 = 11,
    Format16_16_16_16 = 12,
    Format32_32_32 = 13,
    Format32_32_32_32 = 14,
    Format5_6_5 = 16,
    Format1_5_5_5 = 17,
    Format5_5_5_1 = 18,
    Format4_4_4_4 = 19,
    Format8_24 = 20,
    Format24_8 = 21,
    FormatX24_8_32 = 22,
    FormatGB_GR = 32,
    FormatBG_RG = 33,
    Format5_9_9_9 = 34,
    FormatBc1 = 35,
    FormatBc2 = 36,
    FormatBc3 = 37,
    FormatBc4 = 38,
    FormatBc5 = 39,
    FormatBc6 = 40,
    FormatBc7 = 41,
};

enum class NumberFormat : u32 {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Unscaled = 13,
};

// Dimensionality of an image descriptor ([31:28] of its dword 3).
enum class ImageType : u64 {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

// The conversion a shader applies to a loaded texel or buffer element.
enum class NumberConversion : u32 {
    None = 0,
    UintToUscaled = 1,   // raw unsigned bits as a float
    SintToSscaled = 2,   // raw signed bits as a float
    UnormToUbnorm = 3,   // x * 2 - 1
    Sint8ToSnormNz = 4,  // (2i + 1) / 255
    Sint16ToSnormNz = 5, // (2i + 1) / 65535
    Uint32ToUnorm = 6,   // raw unsigned 32 bits / 2^32
    SrgbToNorm = 7,      // sRGB decoding
};

// How a pixel shader's export reaches a colour target or the depth target
// (SPI_SHADER_COL_FORMAT, SPI_SHADER_Z_FORMAT).
enum class ShaderExportFormat : u32 {
    Zero = 0,       // no export
    R_32 = 1,       // one 32-bit component
    GR_32 = 2,      // red and green, 32 bits each
    AR_32 = 3,      // red and alpha, 32 bits each
    ABGR_FP16 = 4,  // four 16-bit floats
    ABGR_UNORM16 = 5,
    ABGR_SNORM16 = 6,
    ABGR_UINT16 = 7,
    ABGR_SINT16 = 8,
    ABGR_32 = 9, // four 32-bit components
};

// One destination select of a descriptor or colour target.
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

// Four selectors, one byte each, for the r, g, b and a outputs.
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    bool operator==(const CompMapping&) const = default;

    // The lane of `lanes` (r, g, b, a) that `swizzle` selects, or T{} or `one`.
    template <typename T>
    [[nodiscard]] static T ApplySingle(const std::array<T, 4>& lanes, CompSwizzle swizzle, T one) {
        switch (swizzle) {
        case CompSwizzle::Zero:
            return T{};
        case CompSwizzle::One:
            return one;
        case CompSwizzle::Red:
            return lanes[0];
        case CompSwizzle::Green:
            return lanes[1];
        case CompSwizzle::Blue:
            return lanes[2];
        case CompSwizzle::Alpha:
            return lanes[3];
        }
        UNREACHABLE();
    }
};
static_assert(sizeof(CompMapping) == 4);

// Rows of the per-format tables, indexed by data format 0-41.
inline constexpr std::size_t NUM_DATA_FORMATS = 42;
extern const std::array<u32, NUM_DATA_FORMATS> NUM_COMPONENTS;
extern const std::array<u32, NUM_DATA_FORMATS> BITS_PER_BLOCK;
extern const std::array<u32, NUM_DATA_FORMATS> BITS_PER_ELEMENT;

// Names of named values; an unnamed data or number format is fatal.
std::string_view NameOf(DataFormat format);
std::string_view NameOf(NumberFormat format);
// "Unknown" for an unnamed type.
std::string_view NameOf(ImageType type);

// Unnamed formats (15, 23-31) give 0 components and all-ones bit counts;
// formats above 41 are fatal.
u32 NumComponents(DataFormat format);
u32 NumBitsPerBlock(DataFormat format);
u32 NumBitsPerElement(DataFormat format);

// Block-compressed formats (FormatBc1-FormatBc7).
constexpr bool IsBlockCompressed(DataFormat format) {
    return format >= DataFormat::FormatBc1 && format <= DataFormat::FormatBc7;
}

// Selectors given in the guest format's component order, put in the order of
// the host format that describes it (see RemapDataFormat): one-channel formats
// read the fourth channel from the first; the others exchange or rotate.
CompMapping RemapSwizzle(DataFormat format, CompMapping swizzle);

// The number format under which a surface is bound on the host.
NumberFormat RemapNumberFormat(NumberFormat num_format, DataFormat data_format);

// The conversion a shader applies after reading under the remapped format.
NumberConversion MapNumberConversion(NumberFormat num_format, DataFormat data_format);

// Formats whose component order the host formats express reversed or rotated
// are described by the format with the host's order.
constexpr DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    default:
        return format;
    }
}

} // namespace AmdGpu

template <>
struct fmt::formatter<AmdGpu::DataFormat> : fmt::formatter<std::string_view> {
    auto format(AmdGpu::DataFormat value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<AmdGpu::NumberFormat> : fmt::formatter<std::string_view> {
    auto format(AmdGpu::NumberFormat value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<AmdGpu::ImageType> : fmt::formatter<std::string_view> {
    auto format(AmdGpu::ImageType value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(value), ctx);
    }
};
