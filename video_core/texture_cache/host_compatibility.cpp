/*
 * Decides whether data in one Vulkan format may be viewed as another. A constant array gives each
 * known format a mask of compatibility classes, and a hash map is filled from it once during
 * static initialisation. The check looks up both formats in that map and accepts the view when its
 * mask has no bit that the base lacks. This makes the relation one-way: swapping the two arguments
 * can change the answer.
 */
#include "video_core/texture_cache/host_compatibility.h"

#include <array>
#include <utility>

namespace VideoCore {

namespace {

using F = vk::Format;

// Union of two classes as a raw mask. Being a type of its own, it selects the second FormatClasses
// constructor, and the combined value never has to pose as a single enumerator.
struct ClassSet {
    u32 bits;
};

// Takes exactly two classes. Chaining a third would need another overload with a ClassSet on the
// left.
constexpr ClassSet operator|(FormatCompatibilityClass a, FormatCompatibilityClass b) {
    return {static_cast<u32>(a) | static_cast<u32>(b)};
}

struct FormatClasses {
    vk::Format format;
    // Class bits as a plain integer, so rows with one class and rows with two end up in the same
    // form and can be compared with bit operations.
    u32 classes;

    // This constructor and the next let a row name either one class or a union of two. Both are
    // constexpr because the array below is built at compile time.
    constexpr FormatClasses(vk::Format f, FormatCompatibilityClass c)
        : format{f}, classes{static_cast<u32>(c)} {}
    constexpr FormatClasses(vk::Format f, ClassSet c) : format{f}, classes{c.bits} {}
};

// Block-compressed formats also carry the size class of their block, so that
// an uncompressed format of that size may view them (not the reverse).
using C = FormatCompatibilityClass;
// The array size must equal the number of rows: FormatClasses has no default constructor, so too
// few rows fail to compile just as too many do. Adding a format therefore means raising the count
// as well. Depth and stencil rows carry only their own class and no size class, so sharing a texel
// size with a colour format, as D32 does with R32, does not make the two compatible.
constexpr std::array<FormatClasses, 153> FORMAT_CLASSES{{
    {F::eR32G32B32A32Uint, C::Bits128},
    {F::eR32G32B32A32Sint, C::Bits128},
    {F::eR32G32B32A32Sfloat, C::Bits128},
    {F::eR64G64Uint, C::Bits128},
    {F::eR64G64Sint, C::Bits128},
    {F::eR64G64Sfloat, C::Bits128},
    {F::eR4G4B4A4UnormPack16, C::Bits16},
    {F::eB4G4R4A4UnormPack16, C::Bits16},
    {F::eR5G6B5UnormPack16, C::Bits16},
    {F::eB5G6R5UnormPack16, C::Bits16},
    {F::eR5G5B5A1UnormPack16, C::Bits16},
    {F::eB5G5R5A1UnormPack16, C::Bits16},
    {F::eA1R5G5B5UnormPack16, C::Bits16},
    {F::eR8G8Unorm, C::Bits16},
    {F::eR8G8Snorm, C::Bits16},
    {F::eR8G8Uscaled, C::Bits16},
    {F::eR8G8Sscaled, C::Bits16},
    {F::eR8G8Uint, C::Bits16},
    {F::eR8G8Sint, C::Bits16},
    {F::eR8G8Srgb, C::Bits16},
    {F::eR16Unorm, C::Bits16},
    {F::eR16Snorm, C::Bits16},
    {F::eR16Uscaled, C::Bits16},
    {F::eR16Sscaled, C::Bits16},
    {F::eR16Uint, C::Bits16},
    {F::eR16Sint, C::Bits16},
    {F::eR16Sfloat, C::Bits16},
    {F::eR10X6UnormPack16, C::Bits16},
    {F::eR12X4UnormPack16, C::Bits16},
    {F::eA4R4G4B4UnormPack16, C::Bits16},
    {F::eA4B4G4R4UnormPack16, C::Bits16},
    {F::eR64G64B64Uint, C::Bits192},
    {F::eR64G64B64Sint, C::Bits192},
    {F::eR64G64B64Sfloat, C::Bits192},
    {F::eR8G8B8Unorm, C::Bits24},
    {F::eR8G8B8Snorm, C::Bits24},
    {F::eR8G8B8Uscaled, C::Bits24},
    {F::eR8G8B8Sscaled, C::Bits24},
    {F::eR8G8B8Uint, C::Bits24},
    {F::eR8G8B8Sint, C::Bits24},
    {F::eR8G8B8Srgb, C::Bits24},
    {F::eB8G8R8Unorm, C::Bits24},
    {F::eB8G8R8Snorm, C::Bits24},
    {F::eB8G8R8Uscaled, C::Bits24},
    {F::eB8G8R8Sscaled, C::Bits24},
    {F::eB8G8R8Uint, C::Bits24},
    {F::eB8G8R8Sint, C::Bits24},
    {F::eB8G8R8Srgb, C::Bits24},
    {F::eR64G64B64A64Uint, C::Bits256},
    {F::eR64G64B64A64Sint, C::Bits256},
    {F::eR64G64B64A64Sfloat, C::Bits256},
    {F::eR8G8B8A8Unorm, C::Bits32},
    {F::eR8G8B8A8Snorm, C::Bits32},
    {F::eR8G8B8A8Uscaled, C::Bits32},
    {F::eR8G8B8A8Sscaled, C::Bits32},
    {F::eR8G8B8A8Uint, C::Bits32},
    {F::eR8G8B8A8Sint, C::Bits32},
    {F::eR8G8B8A8Srgb, C::Bits32},
    {F::eB8G8R8A8Unorm, C::Bits32},
    {F::eB8G8R8A8Snorm, C::Bits32},
    {F::eB8G8R8A8Uscaled, C::Bits32},
    {F::eB8G8R8A8Sscaled, C::Bits32},
    {F::eB8G8R8A8Uint, C::Bits32},
    {F::eB8G8R8A8Sint, C::Bits32},
    {F::eB8G8R8A8Srgb, C::Bits32},
    {F::eA8B8G8R8UnormPack32, C::Bits32},
    {F::eA8B8G8R8SnormPack32, C::Bits32},
    {F::eA8B8G8R8UscaledPack32, C::Bits32},
    {F::eA8B8G8R8SscaledPack32, C::Bits32},
    {F::eA8B8G8R8UintPack32, C::Bits32},
    {F::eA8B8G8R8SintPack32, C::Bits32},
    {F::eA8B8G8R8SrgbPack32, C::Bits32},
    {F::eA2R10G10B10UnormPack32, C::Bits32},
    {F::eA2R10G10B10SnormPack32, C::Bits32},
    {F::eA2R10G10B10UscaledPack32, C::Bits32},
    {F::eA2R10G10B10SscaledPack32, C::Bits32},
    {F::eA2R10G10B10UintPack32, C::Bits32},
    {F::eA2R10G10B10SintPack32, C::Bits32},
    {F::eA2B10G10R10UnormPack32, C::Bits32},
    {F::eA2B10G10R10SnormPack32, C::Bits32},
    {F::eA2B10G10R10UscaledPack32, C::Bits32},
    {F::eA2B10G10R10SscaledPack32, C::Bits32},
    {F::eA2B10G10R10UintPack32, C::Bits32},
    {F::eA2B10G10R10SintPack32, C::Bits32},
    {F::eR16G16Unorm, C::Bits32},
    {F::eR16G16Snorm, C::Bits32},
    {F::eR16G16Uscaled, C::Bits32},
    {F::eR16G16Sscaled, C::Bits32},
    {F::eR16G16Uint, C::Bits32},
    {F::eR16G16Sint, C::Bits32},
    {F::eR16G16Sfloat, C::Bits32},
    {F::eR32Uint, C::Bits32},
    {F::eR32Sint, C::Bits32},
    {F::eR32Sfloat, C::Bits32},
    {F::eB10G11R11UfloatPack32, C::Bits32},
    {F::eE5B9G9R9UfloatPack32, C::Bits32},
    {F::eR10X6G10X6Unorm2Pack16, C::Bits32},
    {F::eR12X4G12X4Unorm2Pack16, C::Bits32},
    {F::eR16G16B16Unorm, C::Bits48},
    {F::eR16G16B16Snorm, C::Bits48},
    {F::eR16G16B16Uscaled, C::Bits48},
    {F::eR16G16B16Sscaled, C::Bits48},
    {F::eR16G16B16Uint, C::Bits48},
    {F::eR16G16B16Sint, C::Bits48},
    {F::eR16G16B16Sfloat, C::Bits48},
    {F::eR16G16B16A16Unorm, C::Bits64},
    {F::eR16G16B16A16Snorm, C::Bits64},
    {F::eR16G16B16A16Uscaled, C::Bits64},
    {F::eR16G16B16A16Sscaled, C::Bits64},
    {F::eR16G16B16A16Uint, C::Bits64},
    {F::eR16G16B16A16Sint, C::Bits64},
    {F::eR16G16B16A16Sfloat, C::Bits64},
    {F::eR32G32Uint, C::Bits64},
    {F::eR32G32Sint, C::Bits64},
    {F::eR32G32Sfloat, C::Bits64},
    {F::eR64Uint, C::Bits64},
    {F::eR64Sint, C::Bits64},
    {F::eR64Sfloat, C::Bits64},
    {F::eR4G4UnormPack8, C::Bits8},
    {F::eR8Unorm, C::Bits8},
    {F::eR8Snorm, C::Bits8},
    {F::eR8Uscaled, C::Bits8},
    {F::eR8Sscaled, C::Bits8},
    {F::eR8Uint, C::Bits8},
    {F::eR8Sint, C::Bits8},
    {F::eR8Srgb, C::Bits8},
    {F::eR32G32B32Uint, C::Bits96},
    {F::eR32G32B32Sint, C::Bits96},
    {F::eR32G32B32Sfloat, C::Bits96},
    {F::eBc1RgbUnormBlock, C::Bc1Rgb | C::Bits64},
    {F::eBc1RgbSrgbBlock, C::Bc1Rgb | C::Bits64},
    {F::eBc1RgbaUnormBlock, C::Bc1Rgba | C::Bits64},
    {F::eBc1RgbaSrgbBlock, C::Bc1Rgba | C::Bits64},
    {F::eBc2UnormBlock, C::Bc2 | C::Bits128},
    {F::eBc2SrgbBlock, C::Bc2 | C::Bits128},
    {F::eBc3UnormBlock, C::Bc3 | C::Bits128},
    {F::eBc3SrgbBlock, C::Bc3 | C::Bits128},
    {F::eBc4UnormBlock, C::Bc4 | C::Bits64},
    {F::eBc4SnormBlock, C::Bc4 | C::Bits64},
    {F::eBc5UnormBlock, C::Bc5 | C::Bits128},
    {F::eBc5SnormBlock, C::Bc5 | C::Bits128},
    {F::eBc6HUfloatBlock, C::Bc6h | C::Bits128},
    {F::eBc6HSfloatBlock, C::Bc6h | C::Bits128},
    {F::eBc7UnormBlock, C::Bc7 | C::Bits128},
    {F::eBc7SrgbBlock, C::Bc7 | C::Bits128},
    {F::eD16Unorm, C::D16},
    {F::eD16UnormS8Uint, C::D16S8},
    {F::eX8D24UnormPack32, C::D24},
    {F::eD24UnormS8Uint, C::D24S8},
    {F::eD32Sfloat, C::D32},
    {F::eD32SfloatS8Uint, C::D32S8},
    {F::eS8Uint, C::S8},
    {F::eUndefined, C::None},
}};

} // namespace

// Built by a lambda that runs once, which lets the map be const and needs no locking for later
// lookups. It is filled during dynamic initialisation, so static initialisers in other source
// files must not rely on it being ready.
const std::unordered_map<vk::Format, u32> FORMAT_TABLE = [] {
    std::unordered_map<vk::Format, u32> table;
    // Reserving for the full row count up front avoids rehashing while the map fills.
    table.reserve(FORMAT_CLASSES.size());
    for (const FormatClasses& entry : FORMAT_CLASSES) {
        // emplace keeps the first entry for a key, so a second row for the same format would be
        // ignored without an error; put all of a format's classes in one row.
        table.emplace(entry.format, entry.classes);
    }
    return table;
}();

// The order of arguments matters. With a BC1 RGBA base (Bc1Rgba and Bits64) and an R32G32 view
// (Bits64), every view bit is in the base and the result is true. Swapped, the Bc1Rgba bit is left
// over and the result is false.
bool IsVulkanFormatCompatible(vk::Format base, vk::Format view) {
    // Equal formats match before any lookup, so even a format without a row is compatible with
    // itself.
    if (base == view) {
        return true;
    }
    // A format outside the table compares false instead of ending the process.
    const auto base_it = FORMAT_TABLE.find(base);
    const auto view_it = FORMAT_TABLE.find(view);
    if (base_it == FORMAT_TABLE.end() || view_it == FORMAT_TABLE.end()) {
        return false;
    }
    // Clears the base's bits from the view's mask; whatever remains is a class the base lacks.
    // This works only while each class has a bit of its own. BC2 and BC3 share Bits128, yet
    // viewing one as the other leaves the view's own block class over and fails, while the UNORM
    // and SRGB forms of BC3 have equal masks and pass both ways.
    return (view_it->second & ~base_it->second) == 0;
}

} // namespace VideoCore
