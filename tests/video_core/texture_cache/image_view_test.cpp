/*
 * Checks how view descriptions are derived from guest colour targets, depth targets and texture
 * descriptors, and how guest image types map to Vulkan view types. The tests pack raw register
 * words by hand, build an ImageViewInfo from them and compare its fields, so no device is needed.
 * Texture and Selects do the packing for descriptors, and a test patches single words where it
 * needs another value. Input that has to be refused runs through TestHost::FatalWith, which is
 * given the expected message.
 */
#include "video_core/texture_cache/image_view.h"

#include <gtest/gtest.h>

#include "shader_recompiler/records/binding_order.h"
#include "shader_recompiler/records/info.h"
#include "tests/common/fatal_test.h"

namespace VideoCore {
namespace {

using AmdGpu::ImageType;
using S = vk::ComponentSwizzle;

// dst selects of a descriptor, one 3-bit code each.
constexpr u32 Selects(u32 x, u32 y, u32 z, u32 w) {
    // Shifts bind tighter than the or, so the first select lands in the lowest three bits.
    // Selects(4, 5, 6, 7) is 4 + 40 + 384 + 3584 = 0xFAC.
    return x | y << 3 | z << 6 | w << 9;
}
// Codes 4 to 7 pick the four components in order, while 0 and 1 stand for the constants zero and
// one.
constexpr u32 XYZW = Selects(4, 5, 6, 7);

// Packs a descriptor whose level fields run from 1 to 3. The last array layer sits 13 bits above
// the base layer, and both are inclusive.
AmdGpu::Image Texture(ImageType type, u32 dfmt, u32 nfmt, u32 selects, u32 depth_field,
                      u32 base_array, u32 last_array) {
    AmdGpu::Image t;
    t.dwords[1] = 0x180u << 8 | dfmt << 20 | nfmt << 26; // min LOD 1.5
    t.dwords[2] = 63 | 63u << 14;
    // Base level at bit 12 and last level at bit 16; one test below rewrites these two fields.
    t.dwords[3] = selects | 1u << 12 | 3u << 16 | 13u << 20 | static_cast<u32>(type) << 28;
    t.dwords[4] = depth_field | 63u << 13;
    t.dwords[5] = base_array | last_array << 13;
    return t;
}

TEST(ImageViewInfo, ColorTargets) {
    AmdGpu::ColorBuffer cb;
    cb.info = 10u << 2 | 6u << 8; // 8888 sRGB
    cb.view = 2 | 2u << 13;       // slice start 2, slice max 2
    const ImageViewInfo one{cb};
    EXPECT_EQ(one.type, ImageType::Color2D);
    // Both ends are inclusive: 2 to 2 is one layer, which makes the view plain 2D.
    EXPECT_EQ(one.base_layer, 2u);
    EXPECT_EQ(one.layer_count, 1u);
    EXPECT_EQ(one.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(one.level_count, 1u);
    EXPECT_EQ(one.mapping, vk::ComponentMapping{});
    EXPECT_FALSE(one.is_storage);

    // Slices 1 to 4 are four layers, so the type becomes a 2D array.
    cb.view = 1 | 4u << 13;
    const ImageViewInfo array{cb};
    EXPECT_EQ(array.type, ImageType::Color2DArray);
    EXPECT_EQ(array.base_layer, 1u);
    EXPECT_EQ(array.layer_count, 4u);

    // A linear-general target always starts at layer 0 (the view's low byte is an address).
    cb.info |= 1u << 7;
    // The same word gave one layer at 2 before. With the start forced to 0, the range 0 to 2
    // counts three.
    cb.view = 2 | 2u << 13;
    const ImageViewInfo general{cb};
    EXPECT_EQ(general.base_layer, 0u);
    EXPECT_EQ(general.layer_count, 3u);
    EXPECT_EQ(general.type, ImageType::Color2DArray);
}

TEST(ImageViewInfo, DepthTargets) {
    AmdGpu::DepthBuffer db;
    db.z_info = 3;
    db.stencil_info = 1;
    // Bit 2 of the depth control decides whether the view is storage; the second view below leaves
    // it clear.
    const ImageViewInfo written{db, AmdGpu::DepthView{3 | 3u << 13}, AmdGpu::DepthControl{1u << 2}};
    EXPECT_EQ(written.format, vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(written.base_layer, 3u);
    EXPECT_EQ(written.layer_count, 1u);
    EXPECT_EQ(written.type, ImageType::Color2D);
    EXPECT_TRUE(written.is_storage);
    // Slices 0 to 5 count six layers.
    const ImageViewInfo read{db, AmdGpu::DepthView{0 | 5u << 13}, AmdGpu::DepthControl{0}};
    EXPECT_EQ(read.type, ImageType::Color2DArray);
    EXPECT_EQ(read.layer_count, 6u);
    EXPECT_FALSE(read.is_storage);
}

// Counts taken from guest registers whose end lies before their start: one
// layer or level, never a wrapped count of about four billion.
TEST(ImageViewInfo, BackwardsGuestRangesCountOne) {
    AmdGpu::ColorBuffer cb;
    cb.info = 10u << 2;
    // 2 - 5 + 1 is -2, which in 32 unsigned bits would be 4294967294; the count has to come out as
    // 1.
    cb.view = 5 | 2u << 13; // slice start 5, slice max 2
    const ImageViewInfo target{cb};
    EXPECT_EQ(target.base_layer, 5u);
    EXPECT_EQ(target.layer_count, 1u);
    EXPECT_EQ(target.type, ImageType::Color2D);
    AmdGpu::DepthBuffer db;
    db.z_info = 3;
    const ImageViewInfo depth{db, AmdGpu::DepthView{4 | 1u << 13}, AmdGpu::DepthControl{0}};
    EXPECT_EQ(depth.layer_count, 1u);

    // Base level 3, last level 1, read one image per level.
    AmdGpu::Image levels = Texture(ImageType::Color2D, 10, 0, XYZW, 0, 0, 0);
    // The mask clears both level fields, bits 12 to 19, before the new base and last level go in.
    levels.dwords[3] = (levels.dwords[3] & ~0xFF000u) | 3u << 12 | 1u << 16;
    Shader::ImageResource per_mip{};
    per_mip.mip_storage = 1;
    // The binding count and the view's level count come from the same fields and have to agree on
    // a backwards range.
    EXPECT_EQ(Shader::ImageBindingCount(per_mip, levels), 1u);
    EXPECT_EQ(ImageViewInfo(levels, per_mip).level_count, 1u);
    // The same fields the right way round, levels 1 to 3, give three bindings.
    levels.dwords[3] = (levels.dwords[3] & ~0xFF000u) | 1u << 12 | 3u << 16;
    EXPECT_EQ(Shader::ImageBindingCount(per_mip, levels), 3u);
}

TEST(ImageViewInfo, Textures) {
    // A zeroed resource is not arrayed, not written and not depth.
    const Shader::ImageResource sampled{};
    Shader::ImageResource arrayed{};
    arrayed.is_array = true;

    const ImageViewInfo plain{Texture(ImageType::Color2D, 10, 0, XYZW, 0, 0, 0), sampled};
    EXPECT_EQ(plain.format, vk::Format::eR8G8B8A8Unorm);
    // The raw field is kept, with eight fraction bits: 0x180 / 256 is 1.5.
    EXPECT_EQ(plain.min_lod, 0x180u);
    EXPECT_EQ(plain.base_level, 1u);
    EXPECT_EQ(plain.level_count, 3u); // levels 1-3
    EXPECT_EQ(plain.mapping, (vk::ComponentMapping{S::eR, S::eG, S::eB, S::eA}));

    // A cube of depth field 0 is a 6-layer 2D array, 8 with power-of-two rounding.
    const ImageViewInfo cube{Texture(ImageType::Cube, 10, 0, XYZW, 0, 0, 0x1FFF), arrayed};
    EXPECT_EQ(cube.type, ImageType::Color2DArray);
    EXPECT_EQ(cube.base_layer, 0u);
    EXPECT_EQ(cube.layer_count, 6u);
    AmdGpu::Image padded = Texture(ImageType::Cube, 10, 0, XYZW, 0, 0, 0x1FFF);
    // Bit 25 asks for the rounding, which takes 6 layers to 8.
    padded.dwords[3] |= 1u << 25;
    EXPECT_EQ(ImageViewInfo(padded, arrayed).layer_count, 8u);
    padded.dwords[5] = 0 | 5u << 13; // the last-array field limits it
    EXPECT_EQ(ImageViewInfo(padded, arrayed).layer_count, 6u);

    // Depth field 7 means eight layers, of which 2 to 5 are viewed: four.
    const ImageViewInfo layers{Texture(ImageType::Color2DArray, 10, 0, XYZW, 7, 2, 5), arrayed};
    EXPECT_EQ(layers.type, ImageType::Color2DArray);
    EXPECT_EQ(layers.base_layer, 2u);
    EXPECT_EQ(layers.layer_count, 4u);
    // A shader that does not read it as an array sees one 2D layer.
    const ImageViewInfo flat{Texture(ImageType::Color2DArray, 10, 0, XYZW, 7, 2, 5), sampled};
    EXPECT_EQ(flat.type, ImageType::Color2D);
    EXPECT_EQ(flat.base_layer, 2u);
    EXPECT_EQ(flat.layer_count, 1u);
    // The base layer is clamped into the array.
    EXPECT_EQ(
        ImageViewInfo(Texture(ImageType::Color2DArray, 10, 0, XYZW, 3, 9, 12), arrayed).base_layer,
        3u);

    // A volume's depth field counts slices, not layers, so the base and last array fields are
    // ignored.
    const ImageViewInfo volume{Texture(ImageType::Color3D, 10, 0, XYZW, 7, 2, 5), arrayed};
    EXPECT_EQ(volume.type, ImageType::Color3D);
    EXPECT_EQ(volume.base_layer, 0u);
    EXPECT_EQ(volume.layer_count, 1u);

    const ImageViewInfo msaa{Texture(ImageType::Color2DMsaa, 10, 0, XYZW, 0, 0, 0), sampled};
    // The descriptor still says levels 1 to 3, but a multisampled image has a single level.
    EXPECT_EQ(msaa.level_count, 1u);
}

TEST(ImageViewInfo, StorageAndDepthFormats) {
    Shader::ImageResource storage{};
    storage.is_written = true;
    // sRGB storage is viewed as UNORM with the identity mapping.
    const ImageViewInfo srgb{Texture(ImageType::Color2D, 10, 9, Selects(6, 5, 4, 7), 0, 0, 0),
                             storage};
    EXPECT_TRUE(srgb.is_storage);
    EXPECT_EQ(srgb.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(srgb.mapping, vk::ComponentMapping{});
    const ImageViewInfo sampled_srgb{Texture(ImageType::Color2D, 10, 9, XYZW, 0, 0, 0), {}};
    EXPECT_EQ(sampled_srgb.format, vk::Format::eR8G8B8A8Srgb);

    Shader::ImageResource depth{};
    // Reading as depth swaps a colour format for the depth format of the same width: 32-bit float
    // becomes D32, 16-bit becomes D16. An 8-bit format has no partner and ends in the fatal error.
    depth.is_depth = true;
    EXPECT_EQ(ImageViewInfo(Texture(ImageType::Color2D, 4, 7, XYZW, 0, 0, 0), depth).format,
              vk::Format::eD32Sfloat);
    EXPECT_EQ(ImageViewInfo(Texture(ImageType::Color2D, 2, 0, XYZW, 0, 0, 0), depth).format,
              vk::Format::eD16Unorm);
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { (void)ImageViewInfo(Texture(ImageType::Color2D, 1, 0, XYZW, 0, 0, 0), depth); },
        "Unexpected depth format R8Unorm"));
}

// The selects are translated by the order in which the host format stores its components. For
// 10_10_10_2 that order is reversed, so select 4 reads alpha and 7 reads red. The constants 0 and
// 1 pass through untouched.
TEST(ImageViewInfo, SelectsFollowTheDataFormat) {
    struct Case {
        u32 dfmt, nfmt, selects;
        vk::ComponentMapping mapping;
    };
    const Case cases[] = {
        {1, 0, Selects(7, 7, 1, 7), {S::eR, S::eR, S::eOne, S::eR}},     // Format8: a -> r
        {4, 7, Selects(4, 0, 0, 7), {S::eR, S::eZero, S::eZero, S::eR}}, // Format32
        {16, 0, Selects(4, 5, 6, 1), {S::eB, S::eG, S::eR, S::eOne}},    // 5_6_5: x <-> z
        {7, 7, Selects(4, 5, 6, 1), {S::eB, S::eG, S::eR, S::eOne}},     // 11_11_10
        {8, 0, Selects(4, 5, 6, 7), {S::eA, S::eB, S::eG, S::eR}},       // 10_10_10_2
        {19, 0, Selects(4, 5, 6, 7), {S::eG, S::eB, S::eA, S::eR}},      // 4_4_4_4
        {10, 0, Selects(6, 5, 4, 7), {S::eB, S::eG, S::eR, S::eA}},      // 8888 as given
    };
    for (const Case& c : cases) {
        const ImageViewInfo info{Texture(ImageType::Color2D, c.dfmt, c.nfmt, c.selects, 0, 0, 0),
                                 {}};
        // The data format is printed so that a failure names its row.
        EXPECT_EQ(info.mapping, c.mapping) << c.dfmt;
    }
}

TEST(ImageViewInfo, ViewTypes) {
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1D), vk::ImageViewType::e1D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DMsaa), vk::ImageViewType::e2D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color3D), vk::ImageViewType::e3D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1DArray), vk::ImageViewType::e1DArray);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DArray), vk::ImageViewType::e2DArray);
    // These types have no conversion of their own. Cube descriptors do not get here as cubes,
    // because ImageViewInfo has already turned them into 2D arrays.
    for (const ImageType t : {ImageType::Cube, ImageType::Invalid, ImageType::Color2DMsaaArray}) {
        EXPECT_TRUE(
            TestHost::FatalWith([t] { (void)ConvertImageViewType(t); }, "Unreachable code!"));
    }
    // The arguments are not interchangeable: a 2D array against a 3D image passes, but 3D against
    // 2D does not.
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color1DArray, ImageType::Color1D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color1D, ImageType::Color2D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DArray, ImageType::Color3D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DMsaa, ImageType::Color2D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color3D, ImageType::Color2D));
    EXPECT_TRUE(
        TestHost::FatalWith([] { (void)IsViewTypeCompatible(ImageType::Cube, ImageType::Color2D); },
                            "Unreachable code!"));
}

} // namespace
} // namespace VideoCore
