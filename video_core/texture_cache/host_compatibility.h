#pragma once

#include <unordered_map>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

// Compatibility classes of host formats: texel (or block) size classes, and
// classes that only their own members share (block-compressed, depth, stencil).
enum class FormatCompatibilityClass : u32 {
    None = 0,
    Bits128 = 1u << 0,
    Bits16 = 1u << 1,
    Bits192 = 1u << 2,
    Bits24 = 1u << 3,
    Bits256 = 1u << 4,
    Bits32 = 1u << 5,
    Bits48 = 1u << 6,
    Bits64 = 1u << 7,
    Bits8 = 1u << 8,
    Bits96 = 1u << 9,
    Bc1Rgb = 1u << 10,
    Bc1Rgba = 1u << 11,
    Bc2 = 1u << 12,
    Bc3 = 1u << 13,
    Bc4 = 1u << 14,
    Bc5 = 1u << 15,
    Bc6h = 1u << 16,
    Bc7 = 1u << 17,
    D16 = 1u << 18,
    D16S8 = 1u << 19,
    D24 = 1u << 20,
    D24S8 = 1u << 21,
    D32 = 1u << 22,
    D32S8 = 1u << 23,
    S8 = 1u << 24,
};

// Host format to its set of classes; built before main, read-only afterwards.
extern const std::unordered_map<vk::Format, u32> FORMAT_TABLE;

// Whether an image of format `base` may serve a request for, or be viewed
// with, format `view`: every class of `view` is one of `base`. A format
// absent from the table matches only itself.
bool IsVulkanFormatCompatible(vk::Format base, vk::Format view);

} // namespace VideoCore
