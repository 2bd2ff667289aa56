/*
 * Pins chosen rows of FORMAT_TABLE and the answers IsVulkanFormatCompatible gives for pairs of
 * formats. One test fixes the numbers the table holds and checks that the guest format lists are
 * covered by it; the other fixes the outcome for a base format and a view format. The cases are
 * independent, so a failure in one says nothing about the next.
 */
#include "video_core/texture_cache/host_compatibility.h"

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace VideoCore {
namespace {

using F = vk::Format;

TEST(HostCompatibility, TableRows) {
    // The exact size makes this fail when a row is added or removed, so the number has to change
    // together with the table.
    EXPECT_EQ(FORMAT_TABLE.size(), 153u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eUndefined), 0u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eBc1RgbUnormBlock), 0x480u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eBc1RgbaSrgbBlock), 0x880u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eBc2UnormBlock), 0x1001u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eBc4SnormBlock), 0x4080u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eBc7SrgbBlock), 0x20001u);
    EXPECT_EQ(FORMAT_TABLE.at(F::eS8Uint), 0x1000000u);
    // Every format the guest format lists produce has a row.
    for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        // A soft check that prints the format, so a single run names every gap instead of stopping
        // at the first.
        EXPECT_TRUE(FORMAT_TABLE.contains(row.vk_format)) << vk::to_string(row.vk_format);
    }
    for (const auto& row : Vulkan::LiverpoolToVK::DepthFormats()) {
        EXPECT_TRUE(FORMAT_TABLE.contains(row.vk_format)) << vk::to_string(row.vk_format);
    }
}

TEST(HostCompatibility, Pairs) {
    struct Case {
        vk::Format base, view;
        bool compatible;
    };
    // The order within a pair matters: a BC3 base takes an eR32G32B32A32Uint view, but not the
    // reverse. Likewise eUndefined, whose table value is 0, is accepted here as a view of
    // eR8G8B8A8Unorm but refuses that format as its own view.
    const Case cases[] = {
        {F::eBc3UnormBlock, F::eR32G32B32A32Uint, true},
        {F::eR32G32B32A32Uint, F::eBc3UnormBlock, false},
        {F::eBc1RgbaUnormBlock, F::eR16G16B16A16Unorm, true},
        {F::eR16G16B16A16Unorm, F::eBc1RgbaUnormBlock, false},
        {F::eBc1RgbUnormBlock, F::eBc1RgbaUnormBlock, false},
        {F::eBc7UnormBlock, F::eBc7SrgbBlock, true},
        {F::eD32Sfloat, F::eR32Sfloat, false},
        {F::eR32Sfloat, F::eD32Sfloat, false},
        {F::eD32SfloatS8Uint, F::eD32Sfloat, false},
        {F::eR32Sfloat, F::eR32Uint, true},
        {F::eB8G8R8A8Srgb, F::eA2B10G10R10UnormPack32, true},
        {F::eR8G8B8A8Unorm, F::eR16Unorm, false},
        {F::eR8G8B8A8Unorm, F::eUndefined, true},
        {F::eUndefined, F::eR8G8B8A8Unorm, false},
        {F::eUndefined, F::eUndefined, true},
        // Absent formats: equal without a lookup, else false.
        {F::eAstc4x4UnormBlock, F::eAstc4x4UnormBlock, true},
        {F::eAstc4x4UnormBlock, F::eR32G32B32A32Uint, false},
        {F::eR8Unorm, F::eEtc2R8G8B8UnormBlock, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVulkanFormatCompatible(c.base, c.view), c.compatible)
            << vk::to_string(c.base) << " / " << vk::to_string(c.view);
    }
}

} // namespace
} // namespace VideoCore
