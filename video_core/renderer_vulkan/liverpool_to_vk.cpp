/*
 * Translates guest GPU enumerations and packed register values into their Vulkan counterparts.
 * Formats come from two constant lists: the surface list is expanded at compile time into a
 * directly indexed table, the short depth list is searched, and both are also turned into plain
 * rows for InstanceFormatTables. Most other functions are switches that map one value, log a
 * warning where Vulkan has just a near match, and fail on a value they do not know.
 * ColorBufferClearValue goes further: it unpacks a colour buffer's two clear words by format, then
 * applies the buffer's swizzle. Nothing here changes shared state.
 */
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/number_utils.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan::LiverpoolToVK {

namespace {

using DF = AmdGpu::DataFormat;
using NF = AmdGpu::NumberFormat;
using F = vk::Format;
using FF = vk::FormatFeatureFlagBits2;
using ZF = AmdGpu::DepthBuffer::ZFormat;
using SF = AmdGpu::DepthBuffer::StencilFormat;

// Feature classes of the format lists.
constexpr vk::FormatFeatureFlags2 CLASS_D = FF::eSampledImage | FF::eTransferSrc | FF::eTransferDst;
// The classes build on one another: B and C each extend D, E extends C with storage access, and A
// extends E with vertex fetch. A feature added to D therefore reaches every class but Z.
constexpr vk::FormatFeatureFlags2 CLASS_B = CLASS_D | FF::eVertexBuffer;
constexpr vk::FormatFeatureFlags2 CLASS_C = CLASS_D | FF::eColorAttachment;
constexpr vk::FormatFeatureFlags2 CLASS_E =
    CLASS_C | FF::eStorageImage | FF::eStorageReadWithoutFormat | FF::eStorageWriteWithoutFormat;
constexpr vk::FormatFeatureFlags2 CLASS_A = CLASS_E | FF::eVertexBuffer;
constexpr vk::FormatFeatureFlags2 CLASS_Z = FF::eDepthStencilAttachment;

// Each row pairs a guest format with its Vulkan format and the features it needs. A pair without a
// row is treated as unknown by SurfaceFormat. Some rows share a Vulkan format, such as Snorm and
// SnormNz of 16_16_16_16, and for BC6 the number format chooses between the unsigned and signed
// float variants. The array length has to grow with the list.
constexpr std::array<SurfaceFormatEntry, 80> SURFACE_FORMATS{{
    // Invalid data formats: every number format gives Undefined.
    {DF::FormatInvalid, NF::Unorm, F::eUndefined, CLASS_A},
    {DF::FormatInvalid, NF::Snorm, F::eUndefined, CLASS_A},
    {DF::FormatInvalid, NF::Uscaled, F::eUndefined, CLASS_B},
    {DF::FormatInvalid, NF::Sscaled, F::eUndefined, CLASS_B},
    {DF::FormatInvalid, NF::Uint, F::eUndefined, CLASS_A},
    {DF::FormatInvalid, NF::Sint, F::eUndefined, CLASS_A},
    {DF::FormatInvalid, NF::SnormNz, F::eUndefined, CLASS_B},
    {DF::FormatInvalid, NF::Float, F::eUndefined, CLASS_A},
    {DF::FormatInvalid, NF::Srgb, F::eUndefined, CLASS_C},
    {DF::FormatInvalid, NF::Ubnorm, F::eUndefined, CLASS_D},
    {DF::FormatInvalid, NF::UbnormNz, F::eUndefined, CLASS_D},
    {DF::FormatInvalid, NF::Ubint, F::eUndefined, CLASS_D},
    {DF::FormatInvalid, NF::Unscaled, F::eUndefined, CLASS_D},
    {DF::Format8, NF::Unorm, F::eR8Unorm, CLASS_A},
    {DF::Format8, NF::Snorm, F::eR8Snorm, CLASS_A},
    {DF::Format8, NF::Uint, F::eR8Uint, CLASS_A},
    {DF::Format8, NF::Sint, F::eR8Sint, CLASS_A},
    {DF::Format8, NF::Srgb, F::eR8Srgb, CLASS_C},
    {DF::Format16, NF::Unorm, F::eR16Unorm, CLASS_A},
    {DF::Format16, NF::Snorm, F::eR16Snorm, CLASS_A},
    {DF::Format16, NF::Uint, F::eR16Uint, CLASS_A},
    {DF::Format16, NF::Sint, F::eR16Sint, CLASS_A},
    {DF::Format16, NF::Float, F::eR16Sfloat, CLASS_A},
    {DF::Format8_8, NF::Unorm, F::eR8G8Unorm, CLASS_A},
    {DF::Format8_8, NF::Snorm, F::eR8G8Snorm, CLASS_A},
    {DF::Format8_8, NF::Uint, F::eR8G8Uint, CLASS_A},
    {DF::Format8_8, NF::Sint, F::eR8G8Sint, CLASS_A},
    {DF::Format8_8, NF::Srgb, F::eR8G8Srgb, CLASS_C},
    {DF::Format32, NF::Uint, F::eR32Uint, CLASS_A},
    {DF::Format32, NF::Sint, F::eR32Sint, CLASS_A},
    {DF::Format32, NF::Float, F::eR32Sfloat, CLASS_A},
    {DF::Format16_16, NF::Unorm, F::eR16G16Unorm, CLASS_A},
    {DF::Format16_16, NF::Snorm, F::eR16G16Snorm, CLASS_A},
    {DF::Format16_16, NF::Uint, F::eR16G16Uint, CLASS_A},
    {DF::Format16_16, NF::Sint, F::eR16G16Sint, CLASS_A},
    {DF::Format16_16, NF::Float, F::eR16G16Sfloat, CLASS_A},
    {DF::Format10_11_11, NF::Float, F::eB10G11R11UfloatPack32, CLASS_A},
    {DF::Format2_10_10_10, NF::Unorm, F::eA2B10G10R10UnormPack32, CLASS_A},
    {DF::Format2_10_10_10, NF::Snorm, F::eA2B10G10R10SnormPack32, CLASS_A},
    {DF::Format2_10_10_10, NF::Uint, F::eA2B10G10R10UintPack32, CLASS_A},
    {DF::Format2_10_10_10, NF::Sint, F::eA2B10G10R10SintPack32, CLASS_A},
    {DF::Format8_8_8_8, NF::Unorm, F::eR8G8B8A8Unorm, CLASS_A},
    {DF::Format8_8_8_8, NF::Snorm, F::eR8G8B8A8Snorm, CLASS_A},
    {DF::Format8_8_8_8, NF::Uint, F::eR8G8B8A8Uint, CLASS_A},
    {DF::Format8_8_8_8, NF::Sint, F::eR8G8B8A8Sint, CLASS_A},
    {DF::Format8_8_8_8, NF::Srgb, F::eR8G8B8A8Srgb, CLASS_C},
    {DF::Format32_32, NF::Uint, F::eR32G32Uint, CLASS_A},
    {DF::Format32_32, NF::Sint, F::eR32G32Sint, CLASS_A},
    {DF::Format32_32, NF::Float, F::eR32G32Sfloat, CLASS_A},
    {DF::Format16_16_16_16, NF::Unorm, F::eR16G16B16A16Unorm, CLASS_A},
    {DF::Format16_16_16_16, NF::Snorm, F::eR16G16B16A16Snorm, CLASS_A},
    {DF::Format16_16_16_16, NF::Uint, F::eR16G16B16A16Uint, CLASS_A},
    {DF::Format16_16_16_16, NF::Sint, F::eR16G16B16A16Sint, CLASS_A},
    {DF::Format16_16_16_16, NF::SnormNz, F::eR16G16B16A16Snorm, CLASS_B},
    {DF::Format16_16_16_16, NF::Float, F::eR16G16B16A16Sfloat, CLASS_A},
    {DF::Format32_32_32, NF::Uint, F::eR32G32B32Uint, CLASS_B},
    {DF::Format32_32_32, NF::Sint, F::eR32G32B32Sint, CLASS_B},
    {DF::Format32_32_32, NF::Float, F::eR32G32B32Sfloat, CLASS_B},
    {DF::Format32_32_32_32, NF::Uint, F::eR32G32B32A32Uint, CLASS_A},
    {DF::Format32_32_32_32, NF::Sint, F::eR32G32B32A32Sint, CLASS_A},
    {DF::Format32_32_32_32, NF::Float, F::eR32G32B32A32Sfloat, CLASS_A},
    {DF::Format5_6_5, NF::Unorm, F::eR5G6B5UnormPack16, CLASS_E},
    {DF::Format1_5_5_5, NF::Unorm, F::eA1R5G5B5UnormPack16, CLASS_E},
    {DF::Format5_5_5_1, NF::Unorm, F::eR5G5B5A1UnormPack16, CLASS_E},
    {DF::Format4_4_4_4, NF::Unorm, F::eB4G4R4A4UnormPack16, CLASS_E},
    {DF::Format5_9_9_9, NF::Float, F::eE5B9G9R9UfloatPack32, CLASS_D},
    {DF::FormatBc1, NF::Unorm, F::eBc1RgbaUnormBlock, CLASS_D},
    {DF::FormatBc1, NF::Srgb, F::eBc1RgbaSrgbBlock, CLASS_D},
    {DF::FormatBc2, NF::Unorm, F::eBc2UnormBlock, CLASS_D},
    {DF::FormatBc2, NF::Srgb, F::eBc2SrgbBlock, CLASS_D},
    {DF::FormatBc3, NF::Unorm, F::eBc3UnormBlock, CLASS_D},
    {DF::FormatBc3, NF::Srgb, F::eBc3SrgbBlock, CLASS_D},
    {DF::FormatBc4, NF::Unorm, F::eBc4UnormBlock, CLASS_D},
    {DF::FormatBc4, NF::Snorm, F::eBc4SnormBlock, CLASS_D},
    {DF::FormatBc5, NF::Unorm, F::eBc5UnormBlock, CLASS_D},
    {DF::FormatBc5, NF::Snorm, F::eBc5SnormBlock, CLASS_D},
    {DF::FormatBc6, NF::Unorm, F::eBc6HUfloatBlock, CLASS_D},
    {DF::FormatBc6, NF::Snorm, F::eBc6HSfloatBlock, CLASS_D},
    {DF::FormatBc7, NF::Unorm, F::eBc7UnormBlock, CLASS_D},
    {DF::FormatBc7, NF::Srgb, F::eBc7SrgbBlock, CLASS_D},
}};

// Covers the six combinations of the three depth and two stencil formats named here, including the
// one with neither, which gives an undefined format instead of a failure.
constexpr std::array<DepthFormatEntry, 6> DEPTH_FORMATS{{
    {ZF::Invalid, SF::Invalid, F::eUndefined, CLASS_Z},
    // A stencil-only target still gets a depth aspect.
    {ZF::Invalid, SF::Stencil8, F::eD32SfloatS8Uint, CLASS_Z},
    {ZF::Z16, SF::Invalid, F::eD16Unorm, CLASS_Z},
    {ZF::Z16, SF::Stencil8, F::eD16UnormS8Uint, CLASS_Z},
    {ZF::Z32Float, SF::Invalid, F::eD32Sfloat, CLASS_Z},
    {ZF::Z32Float, SF::Stencil8, F::eD32SfloatS8Uint, CLASS_Z},
}};

// Indexed by data format << 4 | number format (the 6- and 4-bit guest fields).
using SurfaceFormatTable = std::array<vk::Format, 64 * 16>;

// Constant-initialised, so it is complete before any other initialiser can ask.
constexpr SurfaceFormatTable surface_format_table = [] {
    SurfaceFormatTable table{};
    // Pairs without a row must read as undefined, because that is how SurfaceFormat recognises
    // them.
    table.fill(F::eUndefined);
    for (const SurfaceFormatEntry& entry : SURFACE_FORMATS) {
        // The shift binds tighter than the or, so data code 10 with number code 9 lands at 10 * 16
        // + 9 = 169. A number code above 15 would spill into the data bits and hit another
        // format's entry.
        table[static_cast<u32>(entry.data_format) << 4 | static_cast<u32>(entry.num_format)] =
            entry.vk_format;
    }
    return table;
}();

// Flattens a format list into rows of plain integer codes. The two member pointers choose which
// fields become the codes, so one template serves both the surface and the depth list.
template <typename Entry, std::size_t N, typename First, typename Second>
constexpr std::array<FormatRow, N> InstanceRows(const std::array<Entry, N>& entries, First first,
                                                Second second) {
    std::array<FormatRow, N> rows{};
    for (std::size_t i = 0; i < N; ++i) {
        rows[i] = FormatRow{static_cast<u32>(entries[i].*first),
                            static_cast<u32>(entries[i].*second), entries[i].vk_format,
                            entries[i].features};
    }
    return rows;
}

constexpr auto surface_rows = InstanceRows(SURFACE_FORMATS, &SurfaceFormatEntry::data_format,
                                           &SurfaceFormatEntry::num_format);
constexpr auto depth_rows =
    InstanceRows(DEPTH_FORMATS, &DepthFormatEntry::z_format, &DepthFormatEntry::stencil_format);

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run and callers
// need not copy it.
std::span<const SurfaceFormatEntry> SurfaceFormats() {
    return SURFACE_FORMATS;
}

std::span<const DepthFormatEntry> DepthFormats() {
    return DEPTH_FORMATS;
}

FormatTables InstanceFormatTables() {
    return FormatTables{surface_rows, depth_rows};
}

// One table read instead of a search. Both codes are range-checked before they form the index,
// since a larger one would read past the table or land in another row.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format) {
    const u32 data = static_cast<u32>(data_format);
    const u32 number = static_cast<u32>(num_format);
    ASSERT_MSG(data < 64 && number < 16, "Unknown data_format={} and num_format={}", data, number);
    const vk::Format format = surface_format_table[data << 4 | number];
    // An undefined result is accepted only for the invalid data format, whose rows ask for it; for
    // any other format it means that the pair is missing from the list.
    ASSERT_MSG(format != F::eUndefined || data_format == DF::FormatInvalid,
               "Unknown data_format={} and num_format={}", data, number);
    return format;
}

// Searches the six rows for an exact match of both formats. A pair that is not listed ends in the
// failed assertion rather than in a substitute format.
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format) {
    for (const DepthFormatEntry& entry : DEPTH_FORMATS) {
        if (entry.z_format == z_format && entry.stencil_format == stencil_format) {
            return entry.vk_format;
        }
    }
    ASSERT_MSG(false, "Unknown z_format={} and stencil_format={}", static_cast<u32>(z_format),
               static_cast<u32>(stencil_format));
    UNREACHABLE();
}

// Gives the depth format with the same bits per texel: 32-bit colour becomes D32, for the integer
// variant too, and 16-bit unorm becomes D16. Formats outside these three are an error, not a
// pass-through.
vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case F::eR32Uint:
    case F::eR32Sfloat:
        return F::eD32Sfloat;
    case F::eR16Unorm:
        return F::eD16Unorm;
    default:
        UNREACHABLE_MSG("Unexpected depth format {}", vk::to_string(format));
    }
}

// The switch has no default, so the compiler can warn about an enumerator that is added but not
// handled; a value outside the enumeration reaches the end and fails.
vk::StencilOp StencilOp(AmdGpu::StencilFunc op) {
    using SO = AmdGpu::StencilFunc;
    switch (op) {
    case SO::Keep:
        return vk::StencilOp::eKeep;
    case SO::Zero:
        return vk::StencilOp::eZero;
    case SO::Ones:
        // Vulkan has no operation that sets all bits. Replace writes the reference value, so the
        // result matches only if the reference is itself all ones.
        LOG_WARNING(Render_Vulkan, "Unsupported stencil op {}, using Replace.",
                    static_cast<u32>(op));
        return vk::StencilOp::eReplace;
    // Both replace variants collapse into one, because Vulkan has a single reference value to
    // write per face.
    case SO::ReplaceTest:
    case SO::ReplaceOp:
        return vk::StencilOp::eReplace;
    case SO::AddClamp:
        return vk::StencilOp::eIncrementAndClamp;
    case SO::SubClamp:
        return vk::StencilOp::eDecrementAndClamp;
    case SO::Invert:
        return vk::StencilOp::eInvert;
    case SO::AddWrap:
        return vk::StencilOp::eIncrementAndWrap;
    case SO::SubWrap:
        return vk::StencilOp::eDecrementAndWrap;
    case SO::And:
    case SO::Or:
    case SO::Xor:
    case SO::Nand:
    case SO::Nor:
    case SO::Xnor:
        // Vulkan has no bitwise stencil operations, so the stored stencil value is left as it was.
        LOG_WARNING(Render_Vulkan, "Unsupported bitwise stencil op {}, using Keep.",
                    static_cast<u32>(op));
        return vk::StencilOp::eKeep;
    }
    UNREACHABLE();
}

vk::CompareOp CompareOp(AmdGpu::CompareFunc func) {
    // Guest compare functions 0-7 share Vulkan's order.
    const u32 value = static_cast<u32>(func);
    // Vulkan's core compare operations end at 7, so the check has to come before the cast. Value
    // 3, for instance, becomes eLessOrEqual.
    if (value > 7) {
        UNREACHABLE();
    }
    return static_cast<vk::CompareOp>(value);
}

// Goes through CompareOp, so depth tests get the same range check and numbering.
vk::CompareOp DepthCompare(AmdGpu::DepthCompare func) {
    return CompareOp(func);
}

// Types without an equal in Vulkan are replaced: rectangles and quads become patches, quad strips
// become triangle strips and polygons become fans. None and LineLoop have no case here and fail in
// the default branch, so callers must deal with them first.
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type) {
    using PT = AmdGpu::PrimitiveType;
    using VT = vk::PrimitiveTopology;
    switch (type) {
    case PT::PointList:
        return VT::ePointList;
    case PT::LineList:
        return VT::eLineList;
    case PT::LineStrip:
        return VT::eLineStrip;
    case PT::TriangleList:
        return VT::eTriangleList;
    case PT::TriangleFan:
        return VT::eTriangleFan;
    case PT::TriangleStrip:
        return VT::eTriangleStrip;
    case PT::PatchPrimitive:
        return VT::ePatchList;
    case PT::AdjLineList:
        return VT::eLineListWithAdjacency;
    case PT::AdjLineStrip:
        return VT::eLineStripWithAdjacency;
    case PT::AdjTriangleList:
        return VT::eTriangleListWithAdjacency;
    case PT::AdjTriangleStrip:
        return VT::eTriangleStripWithAdjacency;
    case PT::RectList:
    case PT::QuadList:
        // Expanded by a tessellation stage.
        return VT::ePatchList;
    case PT::QuadStrip:
        // Four vertices then give two triangles, on vertices 0, 1, 2 and 1, 2, 3, which together
        // fill the quad.
        LOG_WARNING(Render_Vulkan, "Unimplemented primitive type, using TriangleStrip.");
        return VT::eTriangleStrip;
    case PT::Polygon:
        // A fan joins the first vertex to each following edge, so a convex polygon of n vertices
        // becomes n - 2 triangles.
        return VT::eTriangleFan;
    default:
        UNREACHABLE_MSG("Unimplemented primitive type: {}", static_cast<u32>(type));
    }
}

// Tells whether a primitive type is subject to face culling. Points and lines have no faces;
// RectList also answers false, although PrimitiveType turns it into patches just like QuadList,
// which answers true.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type) {
    using PT = AmdGpu::PrimitiveType;
    switch (type) {
    case PT::TriangleList:
    case PT::TriangleFan:
    case PT::TriangleStrip:
    case PT::PatchPrimitive:
    case PT::AdjTriangleList:
    case PT::AdjTriangleStrip:
    case PT::QuadList:
    case PT::QuadStrip:
    case PT::Polygon:
        return true;
    case PT::None:
    case PT::PointList:
    case PT::LineList:
    case PT::LineStrip:
    case PT::AdjLineList:
    case PT::AdjLineStrip:
    case PT::RectList:
    case PT::LineLoop:
        return false;
    }
    UNREACHABLE();
}

vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode) {
    switch (mode) {
    case AmdGpu::PolygonMode::Point:
        return vk::PolygonMode::ePoint;
    case AmdGpu::PolygonMode::Line:
        return vk::PolygonMode::eLine;
    case AmdGpu::PolygonMode::Fill:
        return vk::PolygonMode::eFill;
    }
    UNREACHABLE();
}

// The two sides are separate bits in Vulkan, and eFrontAndBack is both of them set, which discards
// every triangle but leaves points and lines.
vk::CullModeFlags CullMode(AmdGpu::CullMode mode) {
    switch (mode) {
    case AmdGpu::CullMode::None:
        return vk::CullModeFlagBits::eNone;
    case AmdGpu::CullMode::Front:
        return vk::CullModeFlagBits::eFront;
    case AmdGpu::CullMode::Back:
        return vk::CullModeFlagBits::eBack;
    case AmdGpu::CullMode::FrontAndBack:
        return vk::CullModeFlagBits::eFrontAndBack;
    }
    UNREACHABLE();
}

vk::FrontFace FrontFace(AmdGpu::FrontFace face) {
    switch (face) {
    case AmdGpu::FrontFace::CounterClockwise:
        return vk::FrontFace::eCounterClockwise;
    case AmdGpu::FrontFace::Clockwise:
        return vk::FrontFace::eClockwise;
    }
    UNREACHABLE();
}

// Maps one to one. The constant factors read the pipeline's blend constants, and the Src1 factors
// need a second colour from the fragment shader; IsDualSourceBlendFactor picks out the latter.
vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using BF = AmdGpu::BlendControl::BlendFactor;
    using VB = vk::BlendFactor;
    switch (factor) {
    case BF::Zero:
        return VB::eZero;
    case BF::One:
        return VB::eOne;
    case BF::SrcColor:
        return VB::eSrcColor;
    case BF::OneMinusSrcColor:
        return VB::eOneMinusSrcColor;
    case BF::SrcAlpha:
        return VB::eSrcAlpha;
    case BF::OneMinusSrcAlpha:
        return VB::eOneMinusSrcAlpha;
    case BF::DstAlpha:
        return VB::eDstAlpha;
    case BF::OneMinusDstAlpha:
        return VB::eOneMinusDstAlpha;
    case BF::DstColor:
        return VB::eDstColor;
    case BF::OneMinusDstColor:
        return VB::eOneMinusDstColor;
    case BF::SrcAlphaSaturate:
        return VB::eSrcAlphaSaturate;
    case BF::ConstantColor:
        return VB::eConstantColor;
    case BF::OneMinusConstantColor:
        return VB::eOneMinusConstantColor;
    case BF::Src1Color:
        return VB::eSrc1Color;
    case BF::InvSrc1Color:
        return VB::eOneMinusSrc1Color;
    case BF::Src1Alpha:
        return VB::eSrc1Alpha;
    case BF::InvSrc1Alpha:
        return VB::eOneMinusSrc1Alpha;
    case BF::ConstantAlpha:
        return VB::eConstantAlpha;
    case BF::OneMinusConstantAlpha:
        return VB::eOneMinusConstantAlpha;
    }
    UNREACHABLE_MSG("Unknown blend factor: {}", static_cast<u32>(factor));
}

// The four factors that read the fragment shader's second output. In Vulkan they require the
// dualSrcBlend feature, so this list must stay in step with the Src1 cases of BlendFactor.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using BF = AmdGpu::BlendControl::BlendFactor;
    return factor == BF::Src1Color || factor == BF::InvSrc1Color || factor == BF::Src1Alpha ||
           factor == BF::InvSrc1Alpha;
}

// Subtract is source minus destination and ReverseSubtract the other way round, so swapping them
// would invert the result. Vulkan ignores the blend factors for Min and Max.
vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func) {
    using BF = AmdGpu::BlendControl::BlendFunc;
    switch (func) {
    case BF::Add:
        return vk::BlendOp::eAdd;
    case BF::Subtract:
        return vk::BlendOp::eSubtract;
    case BF::Min:
        return vk::BlendOp::eMin;
    case BF::Max:
        return vk::BlendOp::eMax;
    case BF::ReverseSubtract:
        return vk::BlendOp::eReverseSubtract;
    }
    UNREACHABLE_MSG("Unknown blend op: {}", static_cast<u32>(func));
}

// Sixteen operations match Vulkan's by meaning, not by number, so they are mapped by name and must
// not be cast.
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op) {
    using LO = AmdGpu::ColorControl::LogicOp;
    using VL = vk::LogicOp;
    switch (op) {
    case LO::Clear:
        return VL::eClear;
    case LO::Nor:
        return VL::eNor;
    case LO::AndInverted:
        return VL::eAndInverted;
    case LO::CopyInverted:
        return VL::eCopyInverted;
    case LO::AndReverse:
        return VL::eAndReverse;
    case LO::Invert:
        return VL::eInvert;
    case LO::Xor:
        return VL::eXor;
    case LO::Nand:
        return VL::eNand;
    case LO::And:
        return VL::eAnd;
    case LO::Equiv:
        return VL::eEquivalent;
    case LO::Noop:
        return VL::eNoOp;
    case LO::OrInverted:
        return VL::eOrInverted;
    case LO::Copy:
        return VL::eCopy;
    case LO::OrReverse:
        return VL::eOrReverse;
    case LO::Or:
        return VL::eOr;
    case LO::Set:
        return VL::eSet;
    }
    // 0x5A is destination XOR pattern; with no pattern input XOR is closest.
    if (static_cast<u32>(op) == 0x5A) {
        // The one code outside the switch that is accepted; any other falls through to the failure
        // below.
        LOG_WARNING(Render_Vulkan, "Unimplemented logic op {:#x}, using closest equivalent",
                    static_cast<u32>(op));
        return VL::eXor;
    }
    UNREACHABLE_MSG("Unknown logic op {}", static_cast<u32>(op));
}

// Five modes have an exact equal or a plain one to one choice, and three others log a warning and
// take a near match that still samples with valid settings.
vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode) {
    using CM = AmdGpu::ClampMode;
    using AM = vk::SamplerAddressMode;
    switch (mode) {
    case CM::Wrap:
        return AM::eRepeat;
    case CM::Mirror:
        return AM::eMirroredRepeat;
    case CM::ClampLastTexel:
        return AM::eClampToEdge;
    case CM::MirrorOnceLastTexel:
        // Vulkan accepts this mode only with the samplerMirrorClampToEdge feature or its extension
        // enabled on the device.
        return AM::eMirrorClampToEdge;
    case CM::ClampHalfBorder:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.",
                    static_cast<u32>(mode));
        return AM::eClampToBorder;
    case CM::MirrorOnceHalfBorder:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.",
                    static_cast<u32>(mode));
        return AM::eMirrorClampToEdge;
    case CM::ClampBorder:
        return AM::eClampToBorder;
    case CM::MirrorOnceBorder:
        // Vulkan can mirror once and then clamp to the edge, but not to the border colour, so the
        // border is lost for this mode.
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.",
                    static_cast<u32>(mode));
        return AM::eMirrorClampToEdge;
    }
    UNREACHABLE();
}

// Anisotropic variants give the same filter as their plain partners. In Vulkan anisotropy is a
// separate sampler setting, so the caller has to derive it from the guest value itself.
vk::Filter Filter(AmdGpu::Filter filter) {
    switch (filter) {
    case AmdGpu::Filter::Point:
    case AmdGpu::Filter::AnisoPoint:
        return vk::Filter::eNearest;
    case AmdGpu::Filter::Bilinear:
    case AmdGpu::Filter::AnisoLinear:
        return vk::Filter::eLinear;
    }
    UNREACHABLE();
}

// Vulkan has no mode for sampling without mipmaps, so None becomes nearest. That alone does not
// hold sampling to the base level; the sampler's level-of-detail range has to do it.
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter) {
    switch (filter) {
    case AmdGpu::MipFilter::None:
    case AmdGpu::MipFilter::Point:
        return vk::SamplerMipmapMode::eNearest;
    case AmdGpu::MipFilter::Linear:
        return vk::SamplerMipmapMode::eLinear;
    }
    UNREACHABLE();
}

// These are the floating-point border colours. Custom is valid only with
// VK_EXT_custom_border_color, and the sampler must then supply the colour itself.
vk::BorderColor BorderColor(AmdGpu::BorderColor color) {
    switch (color) {
    case AmdGpu::BorderColor::TransparentBlack:
        return vk::BorderColor::eFloatTransparentBlack;
    case AmdGpu::BorderColor::OpaqueBlack:
        return vk::BorderColor::eFloatOpaqueBlack;
    case AmdGpu::BorderColor::White:
        return vk::BorderColor::eFloatOpaqueWhite;
    case AmdGpu::BorderColor::Custom:
        return vk::BorderColor::eFloatCustomEXT;
    }
    UNREACHABLE();
}

vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle) {
    switch (swizzle) {
    case AmdGpu::CompSwizzle::Zero:
        return vk::ComponentSwizzle::eZero;
    case AmdGpu::CompSwizzle::One:
        return vk::ComponentSwizzle::eOne;
    case AmdGpu::CompSwizzle::Red:
        return vk::ComponentSwizzle::eR;
    case AmdGpu::CompSwizzle::Green:
        return vk::ComponentSwizzle::eG;
    case AmdGpu::CompSwizzle::Blue:
        return vk::ComponentSwizzle::eB;
    case AmdGpu::CompSwizzle::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    UNREACHABLE();
}

// Converts the four channels independently, so a source component may appear more than once or not
// at all.
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping) {
    return {ComponentSwizzle(mapping.r), ComponentSwizzle(mapping.g), ComponentSwizzle(mapping.b),
            ComponentSwizzle(mapping.a)};
}

// Vulkan's sample-count bits have the value of the count they stand for, so 4 casts straight to
// e4. The switch admits just the powers of two from 1 to 16; 0, 3 or 32 fail.
vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    switch (num_samples) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return static_cast<vk::SampleCountFlagBits>(num_samples);
    default:
        UNREACHABLE();
    }
}

// Lowers the count until the device supports it. For 8 samples on a device with 1, 2 and 4 it
// tries 8, halves to 4 and returns e4. The result can thus be smaller than asked, and callers must
// use it and not the request.
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    vk::SampleCountFlagBits samples = RawNumSamples(num_samples);
    // The second condition stops the loop at one sample even if that bit is missing too; halving
    // again would pass 0 to RawNumSamples, which fails.
    while (!(supported & samples) && num_samples > 1) {
        num_samples /= 2;
        samples = RawNumSamples(num_samples);
    }
    return samples;
}

namespace {

// A data format's name for a message; codes without a name print as numbers.
std::string FormatName(AmdGpu::DataFormat format) {
    const u32 code = static_cast<u32>(format);
    // The range test comes first so that NumComponents is asked only about codes below the format
    // count. A code with zero components has no name, apart from the invalid format, which is let
    // through separately.
    const bool named = format == DF::FormatInvalid ||
                       (code < AmdGpu::NUM_DATA_FORMATS && AmdGpu::NumComponents(format) != 0);
    return named ? std::string{AmdGpu::NameOf(format)} : std::to_string(code);
}

// One field of a clear word: bits [lo + width - 1 : lo] of word `word`.
struct ClearField {
    // Index into the buffer's two clear words, so it must be 0 or 1.
    u8 word;
    u8 lo;
    // Zero marks an absent lane, which the decoder skips so that the lane keeps its default.
    u8 width;
};

// The fields of the formats whose lanes follow their number type, in r, g, b,
// a order (width 0: the format has no such lane). `whole_word` formats give
// integer targets all of word 0 in r.
struct ClearLayout {
    DF format;
    std::array<ClearField, 4> fields;
    bool whole_word;
};

// Lanes not written out are zero-initialised and so have width 0: Format8_8 decodes r and g and
// leaves b and a alone. The 128-bit format has more lanes than two words can hold, so r, g and b
// all read word 0 and a reads word 1. The table holds widths of 2, 8, 10, 16 and 32 only, which
// the conversion helpers rely on.
constexpr std::array<ClearLayout, 11> CLEAR_LAYOUTS{{
    {DF::Format8, {{{0, 0, 8}}}, true},
    {DF::Format16, {{{0, 0, 16}}}, true},
    {DF::Format8_8, {{{0, 0, 8}, {0, 8, 8}}}, false},
    {DF::Format32, {{{0, 0, 32}}}, false},
    {DF::Format16_16, {{{0, 0, 16}, {0, 16, 16}}}, false},
    {DF::Format10_10_10_2, {{{0, 0, 2}, {0, 2, 10}, {0, 12, 10}, {0, 22, 10}}}, false},
    {DF::Format2_10_10_10, {{{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}}}, false},
    {DF::Format8_8_8_8, {{{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}}}, false},
    {DF::Format32_32, {{{0, 0, 32}, {1, 0, 32}}}, false},
    {DF::Format16_16_16_16, {{{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}}, false},
    {DF::Format32_32_32_32, {{{0, 0, 32}, {0, 0, 32}, {0, 0, 32}, {1, 0, 32}}}, false},
}};

// Lanes are kept as raw 32-bit words whatever their type, so floats are stored by bit pattern:
// 1.0f is 0x3F800000.
u32 FloatBits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Turns a field's raw bits into the bit pattern of its normalised float. The default branch takes
// 16-bit fields, the one width left once DecodeByNumberFormat has refused anything wider.
u32 Unorm(u32 bits, u32 width) {
    switch (width) {
    case 2:
        return FloatBits(NumberUtils::U2ToUnorm(static_cast<u8>(bits)));
    case 8:
        return FloatBits(NumberUtils::U8ToUnorm(static_cast<u8>(bits)));
    case 10:
        return FloatBits(NumberUtils::U10ToUnorm(static_cast<u16>(bits)));
    default:
        return FloatBits(NumberUtils::U16ToUnorm(static_cast<u16>(bits)));
    }
}

// Moves the field's top bit up to bit 31 and shifts back arithmetically, which copies the sign
// downwards. A 10-bit 0x3FF becomes 0xFFC00000 and then -1; without this step it would be read as
// 1023.
u32 Snorm(u32 bits, u32 width) {
    // Sign-extend from the field's width first.
    const s32 value = static_cast<s32>(bits << (32 - width)) >> (32 - width);
    switch (width) {
    case 2:
        return FloatBits(NumberUtils::S2ToSnorm(static_cast<s8>(value)));
    case 8:
        return FloatBits(NumberUtils::S8ToSnorm(static_cast<s8>(value)));
    case 10:
        return FloatBits(NumberUtils::S10ToSnorm(static_cast<s16>(value)));
    default:
        return FloatBits(NumberUtils::S16ToSnorm(static_cast<s16>(value)));
    }
}

// Decodes a format of CLEAR_LAYOUTS; false when its number format is unsupported.
bool DecodeByNumberFormat(const ClearLayout& layout, NF number, const std::array<u32, 2>& words,
                          std::array<u32, 4>& lanes) {
    // Gathers what the number-format checks need: the widest lane, and whether every lane present
    // is 8 bits wide. For 2_10_10_10 that is 10 and false.
    u32 max_width = 0;
    bool all_bytes = true;
    for (const ClearField& f : layout.fields) {
        if (f.width != 0) {
            max_width = std::max<u32>(max_width, f.width);
            all_bytes = all_bytes && f.width == 8;
        }
    }
    // Checks the number format before any lane is written, so a false return leaves the caller's
    // lanes untouched.
    switch (number) {
    case NF::Uint:
    case NF::Sint:
        break;
    case NF::Unorm:
    case NF::Snorm:
        // There is no normalised conversion for 32-bit lanes, so Format32 and its wider relatives
        // are refused here.
        if (max_width > 16) {
            return false;
        }
        break;
    case NF::Float:
        // Just half and single precision can be decoded, so an 8-bit or 10-bit layout marked as
        // float is refused.
        if (max_width != 16 && max_width != 32) {
            return false;
        }
        break;
    case NF::Srgb:
        // Read as unorm: the clear colour is not converted.
        if (!all_bytes) {
            return false;
        }
        // The local copy is changed so that the second switch below takes its unorm branch.
        number = NF::Unorm;
        break;
    default:
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const ClearField& f = layout.fields[i];
        if (f.width == 0) {
            // An absent lane keeps what the caller put there: 0 for colour, one for alpha.
            continue;
        }
        const u32 word = words[f.word];
        // A full-width field is taken as it is, since shifting 1u by 32 is undefined. Otherwise
        // the field is moved down and masked: bits 8 to 15 of 0x00FF8040 give 0x80.
        const u32 bits = f.width == 32 ? word : (word >> f.lo) & ((1u << f.width) - 1);
        switch (number) {
        case NF::Uint:
        case NF::Sint:
            // For the single-lane 8-bit and 16-bit formats an integer clear passes the whole word
            // on: 0x1234 for Format8 stays 0x1234 and is not cut to 0x34.
            lanes[i] = layout.whole_word ? word : bits;
            break;
        case NF::Unorm:
            lanes[i] = Unorm(bits, f.width);
            break;
        case NF::Snorm:
            lanes[i] = Snorm(bits, f.width);
            break;
        default: // Float
            // A 32-bit lane already holds a float's bits and needs no conversion; a 16-bit one is
            // widened first.
            lanes[i] =
                f.width == 16 ? FloatBits(NumberUtils::Uf16ToF32(static_cast<u16>(bits))) : bits;
            break;
        }
    }
    return true;
}

// Decodes the packed formats whose lanes are floats for every number type;
// false for a format that is not one of them.
bool DecodePacked(DF format, u32 c0, std::array<u32, 4>& lanes) {
    using namespace NumberUtils;
    // Extracts bits of the first clear word, the only one these formats use as they fit in 32
    // bits. The width must stay below 32 for the mask to be valid.
    const auto field = [c0](u32 lo, u32 width) {
        return (c0 >> lo) & ((1u << width) - 1);
    };
    switch (format) {
    case DF::Format10_11_11:
        // Lanes are filled from the lowest bits up, and the alpha lane is not written, so it keeps
        // the one set by the caller. The same goes for the next two formats.
        lanes[0] = FloatBits(Uf11ToF32(static_cast<u16>(field(0, 11))));
        lanes[1] = FloatBits(Uf11ToF32(static_cast<u16>(field(11, 11))));
        lanes[2] = FloatBits(Uf10ToF32(static_cast<u16>(field(22, 10))));
        return true;
    case DF::Format11_11_10:
        // Here the 10-bit field is the lowest, so the fields start at bits 0, 10 and 21 and not at
        // 0, 11 and 22.
        lanes[0] = FloatBits(Uf10ToF32(static_cast<u16>(field(0, 10))));
        lanes[1] = FloatBits(Uf11ToF32(static_cast<u16>(field(10, 11))));
        lanes[2] = FloatBits(Uf11ToF32(static_cast<u16>(field(21, 11))));
        return true;
    case DF::Format5_6_5:
        // The top field is not masked to the 16-bit format's width.
        lanes[0] = FloatBits(U5ToUnorm(static_cast<u8>(field(0, 5))));
        lanes[1] = FloatBits(U6ToUnorm(static_cast<u8>(field(5, 6))));
        lanes[2] = FloatBits(U5ToUnorm(static_cast<u8>(c0 >> 11)));
        return true;
    case DF::Format1_5_5_5:
        lanes[0] = FloatBits(U5ToUnorm(static_cast<u8>(field(0, 5))));
        lanes[1] = FloatBits(U5ToUnorm(static_cast<u8>(field(5, 5))));
        lanes[2] = FloatBits(U5ToUnorm(static_cast<u8>(field(10, 5))));
        lanes[3] = FloatBits((c0 >> 15) != 0 ? 1.0f : 0.0f);
        return true;
    case DF::Format5_5_5_1:
        // The single-bit field is the lowest one and therefore fills lane 0, as 0.0 or 1.0; the
        // five-bit fields starting at bits 1, 6 and 11 fill lanes 1 to 3.
        lanes[0] = FloatBits((c0 & 1) != 0 ? 1.0f : 0.0f);
        lanes[1] = FloatBits(U5ToUnorm(static_cast<u8>(field(1, 5))));
        lanes[2] = FloatBits(U5ToUnorm(static_cast<u8>(field(6, 5))));
        lanes[3] = FloatBits(U5ToUnorm(static_cast<u8>(field(11, 5))));
        return true;
    case DF::Format4_4_4_4:
        lanes[0] = FloatBits(U4ToUnorm(static_cast<u8>(field(0, 4))));
        lanes[1] = FloatBits(U4ToUnorm(static_cast<u8>(field(4, 4))));
        lanes[2] = FloatBits(U4ToUnorm(static_cast<u8>(field(8, 4))));
        lanes[3] = FloatBits(U4ToUnorm(static_cast<u8>(c0 >> 12)));
        return true;
    default:
        // Returned before any lane is written, so the caller still has its defaults.
        return false;
    }
}

} // namespace

// Looks the format up in CLEAR_LAYOUTS and decodes by number type if it is there; otherwise it
// tries the packed formats. A format or number type that neither path supports is logged and not
// fatal: the clear then goes ahead with zero colour and an alpha of one, still passed through the
// swizzle.
vk::ClearValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer) {
    const DF format = color_buffer.GetDataFmt();
    const NF number = color_buffer.GetNumberFmt();
    const std::array<u32, 2> words{color_buffer.clear_word0, color_buffer.clear_word1};
    const bool is_int = number == NF::Uint || number == NF::Sint;
    // Lanes are raw bits, so a missing alpha has to be one in the target's own type: integer 1 for
    // Uint and Sint, 0x3F800000 for the rest.
    const u32 one = is_int ? 1u : FloatBits(1.0f);
    std::array<u32, 4> lanes{0, 0, 0, one};

    const ClearLayout* layout = nullptr;
    for (const ClearLayout& candidate : CLEAR_LAYOUTS) {
        if (candidate.format == format) {
            // Each format appears once in the table, so going on after a match cannot replace it.
            layout = &candidate;
        }
    }
    if (layout != nullptr) {
        // Decoding works on a copy that starts with the defaults: lanes the format lacks stay
        // filled in, and a failure leaves the original lanes as they were.
        std::array<u32, 4> decoded = lanes;
        if (DecodeByNumberFormat(*layout, number, words, decoded)) {
            lanes = decoded;
        } else {
            LOG_ERROR(Render_Vulkan, "Unsupported number type {} for format {}",
                      AmdGpu::NameOf(number), FormatName(format));
        }
    } else if (!DecodePacked(format, words[0], lanes)) {
        LOG_ERROR(Render_Vulkan, "Unsupported color buffer format: {}", FormatName(format));
    }

    // The swizzle comes after decoding because it moves whole lanes: fields are unpacked in their
    // order within the clear words, and this step brings them into the order of the output
    // channels.
    const AmdGpu::CompMapping swizzle = color_buffer.Swizzle();
    const u32 one_float = FloatBits(1.0f);
    const std::array<u32, 4> out{
        AmdGpu::CompMapping::ApplySingle(lanes, swizzle.r, one_float),
        AmdGpu::CompMapping::ApplySingle(lanes, swizzle.g, one_float),
        AmdGpu::CompMapping::ApplySingle(lanes, swizzle.b, one_float),
        AmdGpu::CompMapping::ApplySingle(lanes, swizzle.a, one_float),
    };
    // The clear colour is a union, so passing the lanes as unsigned words keeps their bits; the
    // attachment's format decides whether they are read back as float or integer.
    return vk::ClearValue{vk::ClearColorValue{out}};
}

} // namespace Vulkan::LiverpoolToVK
