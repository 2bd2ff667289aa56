/*
 * Answers questions about guest pixel formats from one compile-time table and translates format
 * descriptions into ones the host can bind. The table is split by column into the exported arrays,
 * and the Num* functions read those after a bounds check, while NameOf uses the table itself.
 * RemapNumberFormat and MapNumberConversion form a pair: the first picks the format a surface is
 * bound under, the second the shader arithmetic that restores the guest's meaning. Both take the
 * guest's number format, so a case changed in one usually needs a matching change in the other.
 */
#include "video_core/amdgpu/pixel_format.h"

#include <utility>

#include "common/assert.h"

namespace AmdGpu {

namespace {

// Codes without a format (15, 23-31) hold this in both bit columns.
constexpr u32 NO_BITS = 0xFFFFFFFFu;

struct DataFormatRow {
    // Empty for codes without a format; NameOf tests this to tell a gap from a real row.
    std::string_view name;
    u32 components;
    // Equal to bits_per_element except for block-compressed rows, where a block holds 16 texels:
    // FormatBc1 has 64 / 16 = 4 bits per texel.
    u32 bits_per_block;
    u32 bits_per_element;
};

// One row per code 0-41; block-compressed formats give bits per 4x4 block and
// per texel.
constexpr std::array<DataFormatRow, NUM_DATA_FORMATS> DATA_FORMATS{{
    {"FormatInvalid", 0, 0, 0},
    {"Format8", 1, 8, 8},
    {"Format16", 1, 16, 16},
    {"Format8_8", 2, 16, 16},
    {"Format32", 1, 32, 32},
    {"Format16_16", 2, 32, 32},
    {"Format10_11_11", 3, 32, 32},
    {"Format11_11_10", 3, 32, 32},
    {"Format10_10_10_2", 4, 32, 32},
    {"Format2_10_10_10", 4, 32, 32},
    {"Format8_8_8_8", 4, 32, 32},
    {"Format32_32", 2, 64, 64},
    {"Format16_16_16_16", 4, 64, 64},
    {"Format32_32_32", 3, 96, 96},
    {"Format32_32_32_32", 4, 128, 128},
    {{}, 0, NO_BITS, NO_BITS},
    {"Format5_6_5", 3, 16, 16},
    {"Format1_5_5_5", 4, 16, 16},
    {"Format5_5_5_1", 4, 16, 16},
    {"Format4_4_4_4", 4, 16, 16},
    {"Format8_24", 2, 32, 32},
    {"Format24_8", 2, 32, 32},
    {"FormatX24_8_32", 2, 64, 64},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {{}, 0, NO_BITS, NO_BITS},
    {"FormatGB_GR", 3, 16, 16},
    {"FormatBG_RG", 3, 16, 16},
    {"Format5_9_9_9", 4, 32, 32},
    {"FormatBc1", 4, 64, 4},
    {"FormatBc2", 4, 128, 8},
    {"FormatBc3", 4, 128, 8},
    {"FormatBc4", 1, 64, 4},
    {"FormatBc5", 2, 128, 8},
    {"FormatBc6", 3, 128, 8},
    {"FormatBc7", 4, 128, 8},
}};

// Copies one field of each row into an array of its own. The field is a template argument, so a
// single loop serves the three columns, and being constexpr it can run at compile time.
template <u32 DataFormatRow::*column>
constexpr std::array<u32, NUM_DATA_FORMATS> Column() {
    std::array<u32, NUM_DATA_FORMATS> out{};
    for (std::size_t i = 0; i < NUM_DATA_FORMATS; ++i) {
        out[i] = DATA_FORMATS[i].*column;
    }
    return out;
}

// Indexed by the NumberFormat value. The empty entry at 8, a value with no enumerator, keeps
// "Srgb" at index 9.
constexpr std::array<std::string_view, 14> NUMBER_FORMAT_NAMES{
    "Unorm", "Snorm", "Uscaled", "Sscaled", "Uint",     "Sint",  "SnormNz",
    "Float", {},      "Srgb",    "Ubnorm",  "UbnormNz", "Ubint", "Unscaled",
};

// Turns a format into a table index, stopping on values above 41, because operator[] of std::array
// does no bounds check of its own. Gap codes such as 15 pass and reach their placeholder row.
std::size_t CheckedIndex(DataFormat format) {
    const u32 index = static_cast<u32>(format);
    ASSERT_MSG(index < NUM_DATA_FORMATS, "Invalid data format = {}", index);
    return index;
}

} // namespace

// The extern declarations in the header give these const arrays external linkage. Their
// initializers are constant expressions, so the values are in place before dynamic initializers of
// other translation units run.
const std::array<u32, NUM_DATA_FORMATS> NUM_COMPONENTS = Column<&DataFormatRow::components>();
const std::array<u32, NUM_DATA_FORMATS> BITS_PER_BLOCK = Column<&DataFormatRow::bits_per_block>();
const std::array<u32, NUM_DATA_FORMATS> BITS_PER_ELEMENT =
    Column<&DataFormatRow::bits_per_element>();

std::string_view NameOf(DataFormat format) {
    const u32 index = static_cast<u32>(format);
    // The range test has to come first: it keeps an out-of-range value from indexing the table.
    // Code 15 is in range but has an empty name, so it falls through to UNREACHABLE.
    if (index < NUM_DATA_FORMATS && !DATA_FORMATS[index].name.empty()) {
        return DATA_FORMATS[index].name;
    }
    UNREACHABLE();
}

std::string_view NameOf(NumberFormat format) {
    const u32 index = static_cast<u32>(format);
    if (index < NUMBER_FORMAT_NAMES.size() && !NUMBER_FORMAT_NAMES[index].empty()) {
        return NUMBER_FORMAT_NAMES[index];
    }
    UNREACHABLE();
}

std::string_view NameOf(ImageType type) {
    switch (type) {
    case ImageType::Invalid:
        return "Invalid";
    case ImageType::Color1D:
        return "Color1D";
    case ImageType::Color2D:
        return "Color2D";
    case ImageType::Color3D:
        return "Color3D";
    case ImageType::Cube:
        return "Cube";
    case ImageType::Color1DArray:
        return "Color1DArray";
    case ImageType::Color2DArray:
        return "Color2DArray";
    case ImageType::Color2DMsaa:
        return "Color2DMsaa";
    case ImageType::Color2DMsaaArray:
        return "Color2DMsaaArray";
    }
    // Reached by values without an enumerator, such as 3. With no default label in the switch,
    // compilers can warn when a new enumerator lacks a case.
    return "Unknown";
}

u32 NumComponents(DataFormat format) {
    return NUM_COMPONENTS[CheckedIndex(format)];
}

u32 NumBitsPerBlock(DataFormat format) {
    return BITS_PER_BLOCK[CheckedIndex(format)];
}

u32 NumBitsPerElement(DataFormat format) {
    return BITS_PER_ELEMENT[CheckedIndex(format)];
}

// Expects the guest format, before RemapDataFormat: Format10_10_10_2 would by then be
// Format2_10_10_10, which takes the default and keeps its selectors. The mapping is passed by
// value, so the caller's copy stays as it was.
CompMapping RemapSwizzle(DataFormat format, CompMapping swizzle) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        // Only Alpha selectors change; Zero, One and the other channels stay. The default {Red,
        // Green, Blue, Alpha} becomes {Red, Green, Blue, Red}.
        for (CompSwizzle* s : {&swizzle.r, &swizzle.g, &swizzle.b, &swizzle.a}) {
            if (*s == CompSwizzle::Alpha) {
                *s = CompSwizzle::Red;
            }
        }
        return swizzle;
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        std::swap(swizzle.r, swizzle.b);
        return swizzle;
    case DataFormat::Format10_10_10_2:
        // Full reversal: {Red, Green, Blue, Alpha} becomes {Alpha, Blue, Green, Red}.
        return {swizzle.a, swizzle.b, swizzle.g, swizzle.r};
    case DataFormat::Format4_4_4_4:
        // Rotation by one place: {Red, Green, Blue, Alpha} becomes {Green, Blue, Alpha, Red}.
        return {swizzle.g, swizzle.b, swizzle.a, swizzle.r};
    default:
        return swizzle;
    }
}

namespace {

// Lists the formats by name because the element size alone does not tell: Format8_8_8_8 and
// Format10_11_11 also have 32 bits per element.
constexpr bool Is32BitPerComponent(DataFormat format) {
    return format == DataFormat::Format32 || format == DataFormat::Format32_32 ||
           format == DataFormat::Format32_32_32 || format == DataFormat::Format32_32_32_32;
}

} // namespace

NumberFormat RemapNumberFormat(NumberFormat num_format, DataFormat data_format) {
    switch (num_format) {
    case NumberFormat::Unorm:
        // Hosts have no 32-bit unorm: read the bits and convert in the shader.
        return Is32BitPerComponent(data_format) ? NumberFormat::Uint : num_format;
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    // The raw signed integer is needed because the SnormNz conversion computes (2i + 1) from it.
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Ubnorm:
        // Read as 0..1 and then stretched by UnormToUbnorm: 0 gives -1, 0.5 gives 0 and 1 gives 1.
        return NumberFormat::Unorm;
    case NumberFormat::Float:
        // An 8-bit float has no host format; its bits are read as an integer.
        return data_format == DataFormat::Format8 ? NumberFormat::Uint : num_format;
    case NumberFormat::Srgb:
        switch (data_format) {
        case DataFormat::FormatBc4:
        case DataFormat::FormatBc5:
        case DataFormat::FormatBc6:
            // These block formats have no sRGB variant on the host. For FormatBc6 the decoding
            // moves to the shader through SrgbToNorm.
            return NumberFormat::Unorm;
        default:
            return num_format;
        }
    default:
        return num_format;
    }
}

NumberConversion MapNumberConversion(NumberFormat num_format, DataFormat data_format) {
    switch (num_format) {
    case NumberFormat::Unorm:
        // Uses the same predicate as RemapNumberFormat, so the division by 2^32 is applied exactly
        // where the surface was bound as Uint.
        return Is32BitPerComponent(data_format) ? NumberConversion::Uint32ToUnorm
                                                : NumberConversion::None;
    case NumberFormat::Uscaled:
        return NumberConversion::UintToUscaled;
    case NumberFormat::Sscaled:
        return NumberConversion::SintToSscaled;
    case NumberFormat::Ubnorm:
        return NumberConversion::UnormToUbnorm;
    case NumberFormat::SnormNz:
        // The divisor depends on the component width. For 8 bits, 127 gives 255 / 255 = 1, -128
        // gives -255 / 255 = -1 and 0 gives 1 / 255, so no input yields zero. Other layouts have
        // no conversion and stop here.
        switch (data_format) {
        case DataFormat::Format8:
        case DataFormat::Format8_8:
        case DataFormat::Format8_8_8_8:
            return NumberConversion::Sint8ToSnormNz;
        case DataFormat::Format16:
        case DataFormat::Format16_16:
        case DataFormat::Format16_16_16_16:
            return NumberConversion::Sint16ToSnormNz;
        default:
            UNREACHABLE_MSG("data_fmt = {}", static_cast<u32>(data_format));
        }
    case NumberFormat::Srgb:
        return data_format == DataFormat::FormatBc6 ? NumberConversion::SrgbToNorm
                                                    : NumberConversion::None;
    default:
        return NumberConversion::None;
    }
}

} // namespace AmdGpu
