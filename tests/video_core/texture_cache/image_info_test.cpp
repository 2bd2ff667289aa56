/*
 * Checks how an image description is derived from guest data and how its memory layout follows.
 * Descriptions come either from a hand-filled surface, on which the test calls UpdateSize after
 * setting its extra fields, or from constructors fed with display-buffer attributes, colour and
 * depth registers or a T#. The expected pitch, height, offset and size are worked out by hand for
 * linear, micro-tiled and macro-tiled levels. Later tests take finished layouts and ask whether
 * one image is a level or a layer of another. The last ones feed layouts that must end in a fatal
 * error, caught in-process through TestHost or in a child process.
 */
#include "video_core/texture_cache/image_info.h"

#include <array>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/records/info.h"
#include "tests/common/fatal_test.h"

namespace VideoCore {
namespace {

using AmdGpu::ArrayMode;
using AmdGpu::ImageType;
using AmdGpu::TileMode;

// Answers the console-model query as the Neo model while it lives.
class NeoMode {
public:
    // The callback is global state, so it affects each description built while this object lives,
    // not just those in the same scope.
    NeoMode() {
        Common::Host::is_neo_mode_callback = [] {
            return 1;
        };
    }
    ~NeoMode() {
        // Resets to null rather than to the previous callback, so nesting two of these would end
        // the Neo answer when the inner one dies.
        Common::Host::is_neo_mode_callback = nullptr;
    }
};

// Leaves the layout uncomputed: callers set levels, layers, depth or flags first and then call
// UpdateSize. The pixel format stays R8G8B8A8 even when num_bits is 8, 16 or 64, so the expected
// sizes follow num_bits and not the format.
ImageInfo Surface(ArrayMode array_mode, TileMode tile_mode, u32 num_bits, u32 pitch, u32 height) {
    ImageInfo info;
    info.array_mode = array_mode;
    info.tile_mode = tile_mode;
    info.num_bits = num_bits;
    info.pitch = pitch;
    info.width = pitch;
    info.height = height;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    return info;
}

// A T# of an R8G8B8A8 texture: width x height, pitch = width, the given type,
// tiling index, depth field and last-level field.
AmdGpu::Image Texture(ImageType type, u32 tiling, u32 width, u32 height, u32 depth_field = 0,
                      u32 last_level = 0) {
    AmdGpu::Image t;
    t.dwords[0] = 0x12345; // address 0x1234500
    // The data format sits at bit 20 and the number format at bit 26; tests that need another
    // format overwrite this whole word.
    t.dwords[1] = 10u << 20 | 0u << 26;
    // Extents are stored minus one, so a width of 64 is written as 63.
    t.dwords[2] = (width - 1) | (height - 1) << 14;
    // The last-level field is an index, so 6 means seven levels. For a multisampled type the same
    // bits hold the log2 of the sample count, so 2 means four samples.
    t.dwords[3] = 4 | 5u << 3 | 6u << 6 | 7u << 9 | last_level << 16 | tiling << 20 |
                  static_cast<u32>(type) << 28;
    // The depth field is also a count minus one: 3 gives a volume four slices, 4 gives an array
    // five layers. The pitch follows at bit 13, again minus one.
    t.dwords[4] = depth_field | (width - 1) << 13;
    // With all 13 bits set, the last-array field does not cut the layer count, which is then
    // decided by the depth field or the cube type.
    t.dwords[5] = 0x1FFFu << 13; // last array: all
    return t;
}

TEST(ImageInfo, LinearAlignedLevels) {
    // 128 and 192 elements fail the 256-element rule.
    ImageInfo linear =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 8, 100, 1);
    linear.UpdateSize();
    EXPECT_EQ(linear.mips[0].pitch, 256u);
    EXPECT_EQ(linear.mips[0].height, 1u);
    // 256 elements x 1 row x 1 byte.
    EXPECT_EQ(linear.guest_size, 256u);

    // 64-bit blocks of 4x4 texels: one block row padded to 64 blocks.
    ImageInfo block =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 64, 4, 4);
    block.properties.is_block = 1;
    block.UpdateSize();
    EXPECT_EQ(block.mips[0].pitch, 256u);
    EXPECT_EQ(block.mips[0].height, 32u);
    // Counts the single row of blocks, 64 blocks x 8 bytes. The stored pitch and height are in
    // texels and cover more than that, so this size cannot be recomputed from them.
    EXPECT_EQ(block.guest_size, 512u);

    // Levels follow each other; each covers all layers.
    ImageInfo levels =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 256, 256);
    levels.levels = 3;
    levels.layers = 2;
    levels.UpdateSize();
    // One layer of level 0 takes 256 x 256 x 4 = 262144 bytes. Level 1 starts only after both
    // layers of level 0, not after the first.
    EXPECT_EQ(levels.mips[1].offset, 2u * 262144u);
    EXPECT_EQ(levels.mips[1].size, 2u * 65536u);
    EXPECT_EQ(levels.mips[2].pitch, 64u);
    // The per-layer sizes shrink by four from level to level: 262144, 65536 (128 x 128 x 4) and
    // 16384 (64 x 64 x 4). The sum is doubled for the two layers.
    EXPECT_EQ(levels.guest_size, 2u * (262144u + 65536u + 16384u));
}

TEST(ImageInfo, MicroTiledLevels) {
    ImageInfo thin = Surface(ArrayMode::Array1DTiledThin1, TileMode::Thin1DThin, 16, 8, 8);
    thin.UpdateSize();
    EXPECT_EQ(thin.mips[0].pitch, 16u); // 8 x 8 x 2 bytes is half of 256
    EXPECT_EQ(thin.mips[0].height, 8u);
    EXPECT_EQ(thin.guest_size, 256u);

    // A 4 x 4 texel surface is a single block. Micro tiles are 8 x 8 elements, and here the
    // elements are blocks, so the level grows to 8 x 8 blocks: 32 x 32 texels and 64 x 8 = 512
    // bytes.
    ImageInfo block = Surface(ArrayMode::Array1DTiledThin1, TileMode::Thin1DThin, 64, 4, 4);
    block.properties.is_block = 1;
    block.UpdateSize();
    EXPECT_EQ(block.mips[0].pitch, 32u);
    EXPECT_EQ(block.mips[0].height, 32u);
    EXPECT_EQ(block.guest_size, 512u);

    // Thick tiles round the depth up to 4 slices.
    ImageInfo thick = Surface(ArrayMode::Array1DTiledThick, TileMode::Thick1DThick, 32, 8, 8);
    thick.depth = 3;
    thick.properties.is_volume = 1;
    thick.UpdateSize();
    // 8 x 8 texels x 4 bytes x 4 slices = 1024 bytes; three slices would give only 768.
    EXPECT_EQ(thick.mips[0].size, 8u * 8u * 4u * 4u);
}

TEST(ImageInfo, MacroTiledLevels) {
    ImageInfo info = Surface(ArrayMode::Array2DTiledThin1, TileMode::Thin2DThin, 32, 100, 50);
    info.levels = 2;
    info.UpdateSize();
    // Level 0 is padded to a whole 128 x 64 macro tile even though it is smaller.
    EXPECT_EQ(info.mips[0].pitch, 128u);
    EXPECT_EQ(info.mips[0].height, 64u);
    // 128 x 64 x 4 = 32768 bytes, which is also where level 1 begins, as there is one layer.
    EXPECT_EQ(info.mips[0].size, 128u * 64u * 4u);
    // Level 1 (50 x 25) is only padded to 8 x 8 micro tiles.
    EXPECT_EQ(info.mips[1].pitch, 56u);
    // Level 1 is halved from the requested 100 x 50, not from the padded 128 x 64, which would
    // have made its pitch 64 instead of 56. The 25 rows round up to 32.
    EXPECT_EQ(info.mips[1].height, 32u);
    EXPECT_EQ(info.mips[1].offset, 128u * 64u * 4u);
    EXPECT_EQ(info.mips[1].size, 56u * 32u * 4u);

    // The alternative table has 128 x 128 tiles for the same mode.
    ImageInfo alt = Surface(ArrayMode::Array2DTiledThin1, TileMode::Thin2DThin, 32, 100, 50);
    // Has to be set before UpdateSize, which picks the extent table by it.
    alt.alt_tile = true;
    alt.UpdateSize();
    // The 50 rows fill one 128-row tile here, against one of 64 rows in the standard table.
    EXPECT_EQ(alt.mips[0].height, 128u);
}

TEST(ImageInfo, MacroTileExtentTables) {
    // Tile modes sharing a row of the tables are equal in every cell.
    const std::vector<std::vector<u32>> groups{{2, 3},   {10, 14, 15}, {11, 12, 16, 17, 18},
                                               {20, 21}, {22, 23, 24}, {25, 26}};
    for (const MacroTileExtentTable* table : {&macro_tile_extents, &macro_tile_extents_alt}) {
        for (const auto& group : groups) {
            // The comparison takes the whole row of five cells at once, so there is no inner loop
            // over the last index.
            for (u32 s = 0; s < 4; ++s) {
                for (const u32 mode : group) {
                    EXPECT_EQ((*table)[s][mode], (*table)[s][group[0]]) << mode;
                }
            }
        }
        // A zero extent marks a mode that has no macro tile in either table.
        for (const u32 mode : {5u, 8u, 9u, 13u, 19u}) {
            for (u32 s = 0; s < 4; ++s) {
                for (u32 b = 0; b < 5; ++b) {
                    EXPECT_EQ((*table)[s][mode][b], (MacroTileExtent{0, 0}));
                }
            }
        }
    }
    EXPECT_EQ(macro_tile_extents[0][6][0], (MacroTileExtent{256, 256}));
    EXPECT_EQ(macro_tile_extents[3][4][1], (MacroTileExtent{64, 64}));
    EXPECT_EQ(macro_tile_extents_alt[0][7][4], (MacroTileExtent{128, 32}));
    EXPECT_EQ(macro_tile_extents_alt[2][20][2], (MacroTileExtent{128, 64}));
}

TEST(ImageInfo, DisplayBuffers) {
    Libraries::VideoOut::BufferAttributeGroup group;
    group.is_occupied = true;
    // The attribute field is signed, so a format code with the top bit set needs the cast.
    group.attrib.pixelFormat = static_cast<s32>(0x80000000u);
    group.attrib.tilingMode = 0;
    group.attrib.width = 1366;
    group.attrib.height = 768;
    const ImageInfo tiled{group, 0x10000000};
    EXPECT_EQ(tiled.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_TRUE(tiled.IsTiled());
    // 1366 is padded to 11 x 128 = 1408, while 768 rows already fit, so only the pitch grows.
    EXPECT_EQ(tiled.pitch, 1408u);
    EXPECT_EQ(tiled.guest_size, 1408u * 768u * 4u);
    EXPECT_EQ(tiled.guest_address, 0x10000000u);

    group.attrib.tilingMode = 1;
    group.attrib.pixelFormat = static_cast<s32>(0x88740000u);
    const ImageInfo linear{group, 0x10000000};
    EXPECT_EQ(linear.pixel_format, vk::Format::eA2B10G10R10UnormPack32);
    EXPECT_FALSE(linear.IsTiled());
    EXPECT_EQ(linear.pitch, 1366u);
    // The padding of a linear buffer shows only in the level: 1366 rounds up to 86 x 16 = 1376,
    // while the image's own pitch keeps the attribute's value.
    EXPECT_EQ(linear.mips[0].pitch, 1376u);

    group.attrib.pixelFormat = 0x12345678;
    // The unknown code must be refused rather than mapped to a default format. The message prints
    // it in decimal: 0x12345678 is 305419896.
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            ImageInfo bad{group, 0};
        },
        "Unreachable code!\nUnknown format=305419896"));
}

TEST(ImageInfo, ColorBuffers) {
    AmdGpu::ColorBuffer cb;
    // Base registers hold the address divided by 256, so 0x1000 becomes 0x100000 and the CMASK
    // base 0x20 becomes 0x2000.
    cb.base = 0x1000;
    // The pitch counts groups of 8 texels minus one: (159 + 1) x 8 = 1280.
    cb.pitch = 159;   // 1280
    // The slice counts groups of 64 texels minus one: (14399 + 1) x 64 = 921600. No register gives
    // the height; it comes from dividing this by the pitch, 921600 / 1280 = 720.
    cb.slice = 14399; // 1280 x 720 texels
    cb.view = 0;
    cb.info = 10u << 2 | 6u << 8 | 1u << 13; // 8888, sRGB, fast clear
    cb.attrib = 14;                          // Thin2DThin, one sample
    cb.cmask_base = 0x20;
    // The empty second argument means no extent hint, so width and height fall back to what the
    // registers yield.
    const ImageInfo plain{cb, {}};
    EXPECT_EQ(plain.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(plain.width, 1280u);
    EXPECT_EQ(plain.height, 720u);
    EXPECT_EQ(plain.guest_address, 0x100000u);
    EXPECT_EQ(plain.cmask_address, 0x2000u);
    EXPECT_EQ(plain.fmask_address, 0u);
    EXPECT_EQ(plain.guest_size, 1280u * 720u * 4u);
    EXPECT_EQ(plain.num_bits, 32u);
    EXPECT_EQ(plain.array_mode, ArrayMode::Array2DTiledThin1);

    // The hint gives the image's extent; level 0 keeps the register height and size.
    const ImageInfo hinted{cb, AmdGpu::CbDbExtent{1000u | 700u << 16}};
    // The hint packs the width in its low 16 bits and the height in the high 16.
    EXPECT_EQ(hinted.width, 1000u);
    EXPECT_EQ(hinted.height, 700u);
    EXPECT_EQ(hinted.mips[0].height, 720u);
    EXPECT_EQ(hinted.mips[0].pitch, 1280u);
    EXPECT_EQ(hinted.guest_size, 1280u * 720u * 4u);

    // Linear general: the view register's low byte is the low address byte.
    cb.info |= 1u << 7;
    cb.view = 0x12;
    const ImageInfo general{cb, {}};
    // The linear bit in the info register wins over the attrib register, which still names
    // Thin2DThin from the first case.
    EXPECT_EQ(general.tile_mode, TileMode::DisplayLinearGeneral);
    EXPECT_FALSE(general.IsTiled());
    EXPECT_EQ(general.guest_address, 0x100012u);
    EXPECT_EQ(general.layers, 1u);
    EXPECT_EQ(general.mips[0].pitch, 1280u);

    // Formats with reversed component order are described by the host order.
    cb.info = 8u << 2 | 4u << 8; // 10_10_10_2 uint
    // The info register was assigned afresh, so the linear bit is gone as well.
    EXPECT_EQ(ImageInfo(cb, {}).pixel_format, vk::Format::eA2B10G10R10UintPack32);
}

TEST(ImageInfo, DepthBuffers) {
    AmdGpu::DepthBuffer db;
    // Bit 29 turns HTILE on. The second case leaves it clear, and the HTILE address passed in is
    // then ignored.
    db.z_info = 3 | 4u << 20 | 1u << 29;
    db.stencil_info = 1;
    db.z_read_base = 0x100;
    db.stencil_read_base = 0x200;
    db.z_write_base = 0x300;
    db.stencil_write_base = 0x400;
    // Both extents count groups of 8 minus one: (159 + 1) x 8 = 1280 and (89 + 1) x 8 = 720.
    db.depth_size = 159 | 89u << 11;
    db.depth_slice = 14399;
    // The arguments after the registers are the layer count, the HTILE address, the extent hint
    // and whether the write bases are used instead of the read bases.
    const ImageInfo write{db, 2, 0xABC00, {}, true};
    EXPECT_EQ(write.pixel_format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(write.properties.is_tiled && write.properties.is_depth &&
                write.properties.has_stencil);
    // Stencil lives in its own plane, so a combined format still counts only the 32 depth bits.
    EXPECT_EQ(write.num_bits, 32u);
    EXPECT_EQ(write.layers, 2u);
    EXPECT_EQ(write.htile_address, 0xABC00u);
    EXPECT_EQ(write.guest_address, 0x30000u);
    EXPECT_EQ(write.stencil_address, 0x40000u);
    // One byte per texel for a single layer, whereas guest_size covers both layers.
    EXPECT_EQ(write.stencil_size, 1280u * 720u);
    EXPECT_EQ(write.guest_size, 1280u * 720u * 4u * 2u);
    EXPECT_EQ(write.mips[0].height, 720u);

    db.z_info = 1 | 2u << 2; // 16-bit, 4 samples, no HTILE
    db.stencil_info = 0;
    const ImageInfo read{db, 1, 0xABC00, AmdGpu::CbDbExtent{640u | 360u << 16}, false};
    EXPECT_EQ(read.pixel_format, vk::Format::eD16Unorm);
    EXPECT_FALSE(read.properties.has_stencil);
    // The sample field holds a log2: 2 means four samples.
    EXPECT_EQ(read.num_samples, 4u);
    EXPECT_EQ(read.htile_address, 0u);
    EXPECT_EQ(read.guest_address, 0x10000u);
    EXPECT_EQ(read.width, 640u);
    // The stencil size uses the hinted height with the register pitch, and is filled in even
    // without stencil. The depth size on the next line keeps the register height of 720.
    EXPECT_EQ(read.stencil_size, 360u * 1280u);
    EXPECT_EQ(read.guest_size, 1280u * 720u * 2u * 4u);
    EXPECT_EQ(read.mips[0].height, 720u);

    // Stencil without a depth format is refused by an assertion.
    db.z_info = 0;
    db.stencil_info = 1;
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            ImageInfo bad{db, 1, 0, {}, false};
        },
        "Assertion Failed!"));
}

TEST(ImageInfo, Textures) {
    const Shader::ImageResource sampled{};
    const ImageInfo cube{Texture(ImageType::Cube, 8, 64, 64, 0, 6), sampled};
    // A cube is described as a 2D image whose faces are layers: six of them, even though the depth
    // field is zero.
    EXPECT_EQ(cube.type, ImageType::Color2D);
    EXPECT_EQ(cube.layers, 6u);
    EXPECT_EQ(cube.levels, 7u);
    EXPECT_EQ(cube.guest_address, 0x1234500u);
    AmdGpu::Image padded = Texture(ImageType::Cube, 8, 64, 64);
    // The power-of-two flag pads the layer count as well, from 6 to 8.
    padded.dwords[3] |= 1u << 25;
    EXPECT_EQ(ImageInfo(padded, sampled).layers, 8u);
    EXPECT_TRUE(ImageInfo(padded, sampled).properties.is_pow2);

    const ImageInfo msaa{Texture(ImageType::Color2DMsaa, 8, 64, 64, 0, 2), sampled};
    // The field value 2 must be read as four samples here, not as three levels.
    EXPECT_EQ(msaa.levels, 1u);
    EXPECT_EQ(msaa.num_samples, 4u);

    const ImageInfo volume{Texture(ImageType::Color3D, 8, 16, 16, 3, 0), sampled};
    EXPECT_EQ(volume.type, ImageType::Color3D);
    EXPECT_TRUE(volume.properties.is_volume);
    EXPECT_EQ(volume.depth, 4u);
    EXPECT_EQ(volume.layers, 1u);

    const ImageInfo array1d{Texture(ImageType::Color1DArray, 8, 64, 1, 4, 0), sampled};
    EXPECT_EQ(array1d.type, ImageType::Color1D);
    EXPECT_EQ(array1d.layers, 5u);

    AmdGpu::Image bc = Texture(ImageType::Color2D, 13, 64, 64);
    bc.dwords[1] = 35u << 20; // Bc1 unorm
    const ImageInfo block{bc, sampled};
    EXPECT_TRUE(block.IsBlockCoded());
    // Bits per 4 x 4 block, not per texel.
    EXPECT_EQ(block.num_bits, 64u);
    EXPECT_EQ(block.pixel_format, vk::Format::eBc1RgbaUnormBlock);

    Shader::ImageResource depth_resource{};
    // The same 32-bit float T# can be read as colour or depth; the shader's declaration makes it a
    // depth format.
    depth_resource.is_depth = true;
    AmdGpu::Image r32 = Texture(ImageType::Color2D, 8, 64, 64);
    r32.dwords[1] = 4u << 20 | 7u << 26; // 32 float
    const ImageInfo depth{r32, depth_resource};
    EXPECT_EQ(depth.pixel_format, vk::Format::eD32Sfloat);
    EXPECT_TRUE(depth.properties.is_depth);
}

TEST(ImageInfo, AlternateTileBitWithoutNeoModeStillSwizzlesBanks) {
    AmdGpu::Image t = Texture(ImageType::Color2D, 14, 256, 256);
    // The alternate-tiling bit of the T#.
    t.dwords[6] = 1u << 24;
    const Shader::ImageResource sampled{};
    // Macro mode 2 for 32 bits: 8 alternative banks, so address bits 12-14.
    const ImageInfo base{t, sampled};
    EXPECT_FALSE(base.alt_tile);
    // 0x12345 is the address over 256, so dividing by 16 more drops the low 12 address bits:
    // 0x1234 & 7 = 4. The result is nonzero, which sets it apart from the 0 expected once the bit
    // is cleared.
    EXPECT_EQ(base.bank_swizzle, (0x12345u / 16) & 7);
    {
        NeoMode neo;
        const ImageInfo alt{t, sampled};
        // alt_tile needs both the T# bit and the Neo model, while the swizzle depends on the bit
        // alone.
        EXPECT_TRUE(alt.alt_tile);
        EXPECT_EQ(alt.bank_swizzle, base.bank_swizzle);
    }
    t.dwords[6] = 0;
    EXPECT_EQ(ImageInfo(t, sampled).bank_swizzle, 0u);
}

// The read-back of a large layered or volume target passes 4 GiB; in 32 bits
// the first wraps to 1 GiB and the second to nothing.
TEST(ImageInfo, DownloadSizePassesFourGiB) {
    struct Case {
        u32 pitch;
        u32 height;
        u32 depth;
        u32 layers;
        u32 num_bits;
        // 4096 x 4096 x 20 layers x 16 bytes is 5 GiB, and 2048 x 2048 x 512 slices x 8 bytes is
        // 16 GiB.
        u64 bytes;
    };
    const std::array cases{
        Case{100, 10, 1, 1, 32, 4000},
        Case{4096, 4096, 1, 20, 128, 5ull << 30},
        Case{2048, 2048, 512, 1, 64, 16ull << 30},
    };
    for (const Case& c : cases) {
        ImageInfo info = Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned,
                                 c.num_bits, c.pitch, c.height);
        info.depth = c.depth;
        info.layers = c.layers;
        // UpdateSize is not called: the download size comes straight from the fields and is
        // tightly packed, so 100 x 10 x 4 gives 4000 bytes with no padding.
        EXPECT_EQ(info.DownloadSize(), c.bytes)
            << c.pitch << "x" << c.height << "x" << c.depth << ", " << c.layers << " layers, "
            << c.num_bits << " bits";
    }
}

TEST(ImageInfo, MipOfAndSliceOf) {
    ImageInfo container =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 256, 256);
    container.guest_address = 0x100000;
    container.levels = 3;
    container.UpdateSize();

    ImageInfo level1 =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 128, 128);
    // 0x100000 plus the 262144 bytes of level 0, so the address is exactly that of level 1.
    level1.guest_address = container.guest_address + container.mips[1].offset;
    level1.UpdateSize();
    EXPECT_EQ(level1.MipOf(container), 1);

    ImageInfo two_levels = level1;
    two_levels.levels = 2;
    // Levels 1 and 2 of the container would have room for it, but an image with more than one
    // level is refused.
    EXPECT_EQ(two_levels.MipOf(container), -1);
    // The first level whose address matches decides: another width refuses.
    ImageInfo narrow = level1;
    narrow.width = 100;
    EXPECT_EQ(narrow.MipOf(container), -1);
    ImageInfo other_pitch = level1;
    // The size fields keep their earlier values, so the pitch is the only difference.
    other_pitch.pitch = 64;
    EXPECT_EQ(other_pitch.MipOf(container), -1);
    ImageInfo other_format = level1;
    other_format.pixel_format = vk::Format::eR16Unorm;
    other_format.num_bits = 16;
    EXPECT_EQ(other_format.MipOf(container), -1);

    ImageInfo array =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 64, 64);
    array.guest_address = 0x200000;
    array.layers = 4;
    array.UpdateSize();
    ImageInfo slice =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 64, 64);
    slice.UpdateSize();
    // Two slices of 64 x 64 x 4 = 16384 bytes past the array's start; the distance divided by the
    // slice size gives the index 2.
    slice.guest_address = array.guest_address + 2 * slice.guest_size;
    EXPECT_EQ(slice.SliceOf(array, 0), 2);
    ImageInfo misaligned = slice;
    misaligned.guest_address += 4;
    // An address inside the array must still fall on a slice boundary.
    EXPECT_EQ(misaligned.SliceOf(array, 0), -1);
    ImageInfo empty = slice;
    empty.guest_size = 0;
    EXPECT_EQ(empty.SliceOf(array, 0), -1);

    // A level smaller than its layer count relates nothing (no division by zero).
    ImageInfo tiny = array;
    tiny.mips[0].size = 3;
    EXPECT_EQ(slice.SliceOf(tiny, 0), -1);
    ImageInfo tiny_slice = slice;
    // Placed at level 0's own address, so a differing address is not what yields -1.
    tiny_slice.guest_address = tiny.guest_address;
    EXPECT_EQ(tiny_slice.MipOf(tiny), -1);
}

TEST(ImageInfo, FatalLayouts) {
    ImageInfo general =
        Surface(ArrayMode::ArrayLinearGeneral, TileMode::DisplayLinearGeneral, 32, 64, 64);
    EXPECT_TRUE(TestHost::FatalWith([&] { general.UpdateSize(); },
                                    "Unreachable code!\nUnhandled array mode: ArrayLinearGeneral"));
    ImageInfo block = Surface(ArrayMode::Array2DTiledThin1, TileMode::Thin2DThin, 64, 64, 64);
    block.properties.is_block = 1;
    // Block-coded surfaces are accepted in linear and micro-tiled modes above, but not in
    // macro-tiled ones.
    EXPECT_TRUE(TestHost::FatalWith([&] { block.UpdateSize(); }, "Assertion Failed!"));
    ImageInfo many_samples =
        Surface(ArrayMode::Array2DTiledThin1, TileMode::Thin2DThin, 32, 64, 64);
    many_samples.num_samples = 16;
    EXPECT_TRUE(TestHost::FatalWith([&] { many_samples.UpdateSize(); }, "Assertion Failed!"));
    // A macro-tiled array mode paired with a micro tile mode finds no usable extent.
    ImageInfo no_row = Surface(ArrayMode::Array2DTiledThin1, TileMode::Thin1DThin, 32, 64, 64);
    EXPECT_TRUE(TestHost::FatalWith([&] { no_row.UpdateSize(); }, "Assertion Failed!"));
    ImageInfo too_many =
        Surface(ArrayMode::ArrayLinearAligned, TileMode::DisplayLinearAligned, 32, 64, 64);
    too_many.levels = 17;
    EXPECT_TRUE(TestHost::FatalWith([&] { too_many.UpdateSize(); }, "Too many mip levels: 17"));
}

TEST(ImageInfoDeathTest, FatalLayoutEndsWithCodeFive) {
    // The statement runs in a child process, so the handler installed there does not replace the
    // one used by the other tests. Both the exit code and the text on stderr have to match.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            ImageInfo general =
                Surface(ArrayMode::ArrayLinearGeneral, TileMode::DisplayLinearGeneral, 32, 8, 8);
            general.UpdateSize();
        },
        ::testing::ExitedWithCode(5), "Unhandled array mode: ArrayLinearGeneral");
}

} // namespace
} // namespace VideoCore
