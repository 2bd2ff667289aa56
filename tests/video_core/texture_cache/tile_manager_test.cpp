// The tiling pipelines run on the test machine's device, checked against the
// CPU tiler, with the validation layer.
#include "video_core/texture_cache/tile_manager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/cpu_tiler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_runtime.h"

namespace VideoCore {
namespace {

using AmdGpu::TileMode;
using VulkanTest::MappedBuffer;

// Satisfies the multisample helper that Vulkan::Runtime takes in its constructor. The overrides do
// nothing and report nothing, so a test that needed a multisample copy would find its target image
// unchanged rather than see an error.
class NoBlits : public Vulkan::MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {}
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {}
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {}
};

// The images of these tests hold the raw elements in unsigned formats.
using Feature = vk::FormatFeatureFlagBits2;
// These are the five formats UintFormat can return, so a width added there wants a row here too.
const std::array kElementRows = {
    Vulkan::FormatRow{1, 4, vk::Format::eR8Uint, Feature::eSampledImage},
    Vulkan::FormatRow{2, 4, vk::Format::eR16Uint, Feature::eSampledImage},
    Vulkan::FormatRow{4, 4, vk::Format::eR32Uint, Feature::eSampledImage},
    Vulkan::FormatRow{11, 4, vk::Format::eR32G32Uint, Feature::eSampledImage},
    Vulkan::FormatRow{14, 4, vk::Format::eR32G32B32A32Uint, Feature::eSampledImage},
};

// Owns the objects a TileManager is built from, each constructed from the ones before it. Tests
// either go through the manager and scheduler, as the game path does, or use Run to dispatch a
// single pipeline on a command buffer of its own.
class TileManagerTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        // Assigned before the base SetUp so the tables are already in place when it runs. The
        // instance is dereferenced right after that call, so the base has to come before the
        // scheduler.
        format_tables = {kElementRows, {}};
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        staging = std::make_unique<StagingBuffers>(*instance, *scheduler);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, *staging, blits);
        image_runtime = std::make_unique<VulkanImageRuntime>(*runtime);
        // The stream buffer holds 1 MiB (1 << 20 = 1048576 bytes).
        stream = std::make_unique<StreamBuffer>(*instance, *scheduler, MemoryType::Stream,
                                                1u << 20);
        manager = std::make_unique<TileManager>(*instance, *scheduler, *runtime, *stream);
    }
    // Pending barriers are flushed and the GPU is waited for before anything goes away, since
    // recorded work may still refer to these objects. The resets then run from user to used:
    // images hold references to the views and the image runtime, the manager to the stream buffer
    // and runtime. They are explicit because the members' own destructors would run only after
    // InstanceTest::TearDown.
    void TearDown() override {
        runtime->FlushBarriers();
        scheduler->Finish();
        images.clear();
        views.reset();
        manager.reset();
        stream.reset();
        image_runtime.reset();
        runtime.reset();
        staging.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    // The reference stays valid until TearDown, because a deque does not move its existing
    // elements on emplace_back. A vector would invalidate earlier images as it grew.
    Image& MakeImage(const ImageInfo& info) {
        return images.emplace_back(*instance, *image_runtime, *views, info);
    }

    // The recorded work done, then `size` bytes of the buffer at `offset`.
    std::vector<u8> ReadBack(const Vulkan::GpuBuffer& buffer, u64 offset, u64 size) {
        // The host buffer is local, which works because Finish has waited for the copy before the
        // function returns and the bytes are copied into the vector first.
        Buffer host{*instance, 0, size, MemoryType::HostCached, "readback"};
        const vk::BufferCopy region{offset, 0, size};
        runtime->CopyBuffer(buffer, host, {&region, 1});
        runtime->FlushBarriers();
        scheduler->Finish();
        // Makes the device's writes visible to the CPU when the cached memory is not coherent;
        // without it the mapping could show stale bytes.
        host.Invalidate(0, size);
        return {host.MappedData(), host.MappedData() + size};
    }

    // One dispatch of the image's pipeline between the two buffers.
    void Run(const ImageInfo& info, bool is_tiler, MappedBuffer& tiled, MappedBuffer& linear,
             MappedBuffer& params) {
        const vk::Device device = instance->GetDevice();
        // The direction is chosen only here. The bindings below stay the same both ways: a detiler
        // reads binding 0 and writes binding 1, a tiler the reverse.
        const vk::Pipeline pipeline = manager->GetTilingPipeline(info, is_tiler);
        // Pool, command buffer and fence live for this one call, so the dispatch goes straight to
        // the queue and shares nothing with what the scheduler has recorded.
        const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
            vk::CommandPoolCreateInfo{{}, instance->GetGraphicsQueueFamilyIndex()}));
        const vk::CommandBuffer cmdbuf = Vulkan::Check(device.allocateCommandBuffers(
            vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        Vulkan::Check(cmdbuf.begin(
            vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        // Both buffers are bound over the whole guest size, so padding and every mip level are
        // within reach of the shader.
        const vk::DescriptorBufferInfo tiled_info{tiled.Handle(), 0, info.guest_size};
        const vk::DescriptorBufferInfo linear_info{linear.Handle(), 0, info.guest_size};
        const vk::DescriptorBufferInfo params_info{params.Handle(), 0, sizeof(TilingInfo)};
        // Tiled data is at binding 0, linear at 1, the parameter block at 2. The destination set
        // is left null because push descriptors ignore it. The structs point at the infos above,
        // which must therefore outlive the push call.
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &tiled_info},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &linear_info},
            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr,
                                   &params_info},
        };
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, manager->PipelineLayout(), 0,
                                    writes);
        // One group handles 64 elements, so the count is bytes / bytes per element / 64: 4096
        // bytes of 32-bit elements give 4096 / 4 / 64 = 16 groups. The division rounds down, and a
        // caller's expected result has to leave out the same remainder.
        cmdbuf.dispatch(info.guest_size / (info.num_bits / 8) / 64, 1, 1);
        // The fence only tells that the dispatch has ended; this barrier is what makes the
        // shader's writes available to host reads of the mapped buffers.
        const vk::MemoryBarrier2 to_host{
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
        Vulkan::Check(cmdbuf.end());
        const vk::Fence fence = Vulkan::Check(device.createFence({}));
        Vulkan::Check(instance->GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}, fence));
        // Waits without a time limit, so on return the buffers can be read and the fence and pool
        // are no longer in use. Destroying the pool also frees its command buffer.
        Vulkan::Check(device.waitForFences(fence, VK_TRUE, UINT64_MAX));
        device.destroyFence(fence);
        device.destroyCommandPool(pool);
    }

    NoBlits blits;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<StagingBuffers> staging;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VulkanImageRuntime> image_runtime;
    std::unique_ptr<StreamBuffer> stream;
    std::unique_ptr<TileManager> manager;
    // Created with the fixture rather than in SetUp, as it needs no instance. MakeImage hands it
    // to each image, so it must outlive them.
    std::unique_ptr<Common::SlotVector<ImageView>> views =
        std::make_unique<Common::SlotVector<ImageView>>();
    std::deque<Image> images;
};

vk::Format UintFormat(u32 bits) {
    switch (bits) {
    case 8:
        return vk::Format::eR8Uint;
    case 16:
        return vk::Format::eR16Uint;
    case 32:
        return vk::Format::eR32Uint;
    case 64:
        return vk::Format::eR32G32Uint;
    // Any other width lands here, not just 128, so a caller passing 96 would get a 128-bit format
    // without notice.
    default:
        return vk::Format::eR32G32B32A32Uint;
    }
}

// A mipmapped 2D array as the guest lays it out, mips and sizes from the tile mode.
ImageInfo GuestImage(TileMode mode, u32 bits, u32 width, u32 height, u32 levels, u32 layers) {
    ImageInfo info{};
    info.pixel_format = UintFormat(bits);
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.properties.is_tiled = mode != TileMode::DisplayLinearAligned;
    info.num_bits = bits;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.layers = layers;
    info.bank_swizzle = 1;
    info.guest_address = 0x10000000;
    // Comes last because it works out the mips and guest size from the fields set above; a field
    // changed afterwards leaves those values as they were.
    info.UpdateSize();
    return info;
}

// One copy per mip, all layers, from the linear layout (each mip at its
// padded pitch and height, one after the other).
std::vector<vk::BufferImageCopy> MipCopies(const ImageInfo& info) {
    std::vector<vk::BufferImageCopy> copies;
    for (u32 m = 0; m < info.levels; ++m) {
        // Row length and image height are the padded ones, while the extent is the level's real
        // size, so padding is skipped and never reaches the image. Offsets count from the start of
        // the linear surface; a caller whose data begins elsewhere must add its own base.
        copies.push_back({info.mips[m].offset, info.mips[m].pitch, info.mips[m].height,
                          {vk::ImageAspectFlagBits::eColor, m, 0, info.layers},
                          {0, 0, 0},
                          {std::max(1u, info.width >> m), std::max(1u, info.height >> m), 1}});
    }
    return copies;
}

std::vector<u8> Pattern(u32 size) {
    std::vector<u8> bytes(size);
    for (u32 i = 0; i < size; ++i) {
        // As 13 is odd, i * 13 runs through all 256 byte values before repeating; the i >> 9 term
        // shifts the sequence every 512 bytes so that equal-looking blocks differ. Byte 0 is 1,
        // byte 1 is 14 and byte 512 is 2. The whole pattern repeats after 131072 bytes, so a swap
        // at exactly that distance would go unseen.
        bytes[i] = static_cast<u8>(i * 13 + (i >> 9) + 1);
    }
    return bytes;
}

// Two macro (or micro) tiles each way, `slices` tile slices, `levels` mips of
// the same padded size one after the other.
ImageInfo Surface(TileMode mode, u32 bits, u32 slices, u32 levels) {
    // Unlike GuestImage, this fills the mips by hand and leaves width, height, format and address
    // unset. That is enough for Run and the pipeline lookup, but not for creating an image.
    const TilingParams p = MakeTilingParams(mode, bits, 1, false);
    const auto [pitch, height] = TileExtent(p);
    ImageInfo info{};
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.properties.is_tiled = 1;
    info.num_bits = bits;
    info.levels = levels;
    // Slices are counted in tiles, layers in texels of depth: two slices of a mode four texels
    // thick become 8 layers.
    info.layers = slices * p.micro_tile_thickness;
    info.pitch = 2 * pitch;
    // In bytes, multiplied by the bit width before dividing by 8. A tile extent of 8 by 8 with one
    // layer of 32-bit elements gives 16 * 16 * 32 / 8 = 1024, so a second level would start at
    // offset 1024.
    const u32 mip_size = 2 * pitch * 2 * height * info.layers * bits / 8;
    for (u32 level = 0; level < levels; ++level) {
        info.mips[level] = {mip_size, 2 * pitch, 2 * height, level * mip_size};
    }
    info.guest_size = mip_size * levels;
    return info;
}

// For each mode and width, the GPU detiles a byte pattern and must match DetileOnCpu exactly; then
// it tiles its own output and must return the original bytes. The second half catches a tiler that
// disagrees with the detiler, the first a pair that agree with each other but are both wrong.
TEST_F(TileManagerTest, GpuDetilingMatchesTheCpuTilerAndTilesBack) {
    struct Case {
        TileMode mode;
        u32 slices;
        u32 levels;
    };
    const Case cases[] = {
        {TileMode::Display1DThin, 1, 2},  {TileMode::Thin1DThin, 2, 1},
        {TileMode::Depth1DThin, 1, 1},    {TileMode::Thick1DThick, 2, 1},
        {TileMode::Display2DThin, 1, 1},  {TileMode::Thin2DThin, 2, 2},
        {TileMode::Thin3DThin, 2, 1},     {TileMode::Thin2DThinPrt, 1, 1},
        {TileMode::Depth2DThin64, 1, 1},  {TileMode::Thick2DXThick, 1, 1},
        {TileMode::DisplayThinPrt, 1, 1}, {TileMode::Thick3DThick, 1, 1},
    };
    for (const Case& c : cases) {
        for (const u32 bits : {8u, 16u, 32u, 64u, 96u, 128u}) {
            const bool display =
                AmdGpu::GetMicroTileMode(c.mode) == AmdGpu::MicroTileMode::Display;
            const bool macro = AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(c.mode));
            if (bits == 96 && (display || macro)) {
                continue; // no display order; macro addresses not element-aligned
            }
            const ImageInfo info = Surface(c.mode, bits, c.slices, c.levels);
            const u32 size = info.guest_size;
            std::vector<u8> source(size);
            for (u32 i = 0; i < size; ++i) {
                source[i] = static_cast<u8>(i * 13 + (i >> 9));
            }
            const TilingInfo tiling = MakeTilingInfo(info, info.levels);
            const TilingParams params = MakeTilingParams(info.tile_mode, bits, 1, false);
            // Rounded down to whole groups of 64, the same count Run dispatches, so the CPU result
            // covers exactly the elements the shader does.
            const u64 elements = size / (bits / 8) / 64 * 64;
            std::vector<u8> expected(size, 0);
            DetileOnCpu(params, bits, tiling, elements, source, expected);

            const auto storage = vk::BufferUsageFlagBits::eStorageBuffer;
            MappedBuffer tiled{*instance, size, storage};
            MappedBuffer linear{*instance, size, storage};
            MappedBuffer block{*instance, sizeof(TilingInfo),
                               vk::BufferUsageFlagBits::eUniformBuffer};
            tiled.Write(source);
            std::vector<u8> zeros(size, 0);
            // Bytes the shader leaves alone then read as zero, just as in the expected vector, and
            // stray writes show up as differences.
            linear.Write(zeros);
            block.Write({reinterpret_cast<const u8*>(&tiling), sizeof(tiling)});

            Run(info, false, tiled, linear, block);
            ASSERT_EQ(linear.Bytes(), expected) << AmdGpu::NameOf(c.mode) << " " << bits;

            // Wiping the tiled side forces the second run to produce the data itself; otherwise
            // the source from the first run would still be there and the comparison would pass
            // without a tiler.
            tiled.Write(zeros);
            Run(info, true, tiled, linear, block);
            ASSERT_EQ(tiled.Bytes(), source) << AmdGpu::NameOf(c.mode) << " " << bits;
        }
    }
}

// The count follows the distinct keys: the repeated lookup adds nothing, the tiler direction adds
// a second pipeline and the 64-bit width a third.
TEST_F(TileManagerTest, BuildsEachKeyOnce) {
    const ImageInfo info = Surface(TileMode::Thin2DThin, 32, 1, 1);
    const vk::Pipeline detiler = manager->GetTilingPipeline(info, false);
    EXPECT_EQ(manager->GetTilingPipeline(info, false), detiler);
    EXPECT_EQ(manager->PipelineCount(), 1u);
    EXPECT_NE(manager->GetTilingPipeline(info, true), detiler);
    ImageInfo wider = info;
    // Only the width changes, so the sizes still describe 32-bit elements. That does no harm here
    // because the pipeline is looked up but never dispatched.
    wider.num_bits = 64;
    manager->GetTilingPipeline(wider, false);
    EXPECT_EQ(manager->PipelineCount(), 3u);
}

TEST_F(TileManagerTest, StopsOnAWidthWithoutAShader) {
    ImageInfo info = Surface(TileMode::Thin1DThin, 32, 1, 1);
    // Set after Surface has built a valid 32-bit layout, so the fatal error comes from the
    // pipeline lookup and not from the helper. The zero count below shows that a failed lookup
    // leaves no entry behind.
    info.num_bits = 24;
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)manager->GetTilingPipeline(info, false); },
                                    "Unsupported tiling pixel width 24"));
    EXPECT_EQ(manager->PipelineCount(), 0u);
}

// Runs the manager's whole path: guest buffer to linear buffer, into an image, and back out to a
// tiled buffer. Each half is checked against the CPU tiler.
TEST_F(TileManagerTest, DetilesThroughStagingAndTilesAnImageBack) {
    struct Case {
        TileMode mode;
        u32 bits;
        u32 width;
        u32 height;
        u32 levels;
        u32 layers;
    };
    const Case cases[] = {
        {TileMode::Thin1DThin, 32, 64, 32, 3, 2},     {TileMode::Display1DThin, 8, 32, 16, 2, 1},
        {TileMode::Depth1DThin, 16, 16, 16, 1, 3},    {TileMode::Thick1DThick, 64, 16, 16, 1, 4},
        {TileMode::Thin2DThin, 32, 256, 128, 2, 2},   {TileMode::Display2DThin, 128, 64, 64, 1, 1},
        {TileMode::Thin3DThin, 16, 256, 128, 1, 2},   {TileMode::Thin2DThinPrt, 8, 256, 256, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} bits", AmdGpu::NameOf(c.mode), c.bits));
        const ImageInfo info = GuestImage(c.mode, c.bits, c.width, c.height, c.levels, c.layers);
        const std::vector<u8> source = Pattern(info.guest_size);
        // The surface starts 256 bytes in, and the output further down uses 512, so a path that
        // ignored the offset it was given would read or write the wrong bytes.
        Buffer guest{*instance, info.guest_address, info.guest_size + 256,
                     MemoryType::HostCached, "guest"};
        std::memcpy(guest.MappedData() + 256, source.data(), source.size());
        // Pushes the CPU's writes out to the device in case the cached memory is not coherent; the
        // detiler could otherwise read old contents.
        guest.Flush(256, source.size());

        const TilingParams params = MakeTilingParams(c.mode, c.bits, 1, false);
        const TilingInfo tiling = MakeTilingInfo(info, info.levels);
        const u64 elements = info.guest_size / (c.bits / 8);
        std::vector<u8> expected(info.guest_size, 0);
        DetileOnCpu(params, c.bits, tiling, elements, source, expected);

        const auto [linear, linear_offset] = manager->DetileImage(&guest, 256, info);
        // A tiled image has to come back in another buffer; getting the guest buffer here would
        // mean the detile was skipped.
        ASSERT_NE(linear, &guest);
        // Into the image and out again, tiled, through a fresh staging area.
        Image& image = MakeImage(info);
        const std::vector<vk::BufferImageCopy> copies = MipCopies(info);
        // Only the upload list is moved by the offset at which the manager placed its linear data.
        // The original list keeps offsets from zero, which is the form TileImage is given below.
        std::vector<vk::BufferImageCopy> upload = copies;
        for (vk::BufferImageCopy& copy : upload) {
            copy.bufferOffset += linear_offset;
        }
        {
            RuntimeImageAdapter adapter{image};
            runtime->UploadImage(adapter, *linear, upload);
        }
        ASSERT_EQ(ReadBack(*linear, linear_offset, info.guest_size), expected);

        Buffer out{*instance, 0, info.guest_size + 512, MemoryType::HostCached, "out"};
        manager->TileImage(image, copies, &out, 512);
        const std::vector<u8> tiled_back = ReadBack(out, 512, info.guest_size);
        // TileImage writes every element of the surface, padding included,
        // but only the texels the image covers are defined.
        std::vector<u8> detiled_back(info.guest_size, 0);
        // The result is detiled again on the CPU so that it can be compared in linear order, where
        // the covered texels of a row are contiguous.
        DetileOnCpu(params, c.bits, tiling, elements, tiled_back, detiled_back);
        const u32 bytes = c.bits / 8;
        for (u32 m = 0; m < info.levels; ++m) {
            const MipInfo& mip = info.mips[m];
            for (u32 layer = 0; layer < info.layers; ++layer) {
                for (u32 y = 0; y < std::max(1u, c.height >> m); ++y) {
                    // Layers follow each other at the padded height. With pitch 64, height 32 and
                    // 4-byte elements, row 2 of layer 1 starts (1 * 32 + 2) * 64 * 4 = 8704 bytes
                    // into its mip. The length below uses the real width, which leaves the padding
                    // out of the comparison.
                    const u64 row = mip.offset + ((u64{layer} * mip.height + y) * mip.pitch) * bytes;
                    const u64 len = u64{std::max(1u, c.width >> m)} * bytes;
                    ASSERT_TRUE(std::equal(&expected[row], &expected[row] + len, &detiled_back[row]))
                        << "mip " << m << " layer " << layer << " row " << y;
                }
            }
        }
    }
}

// Elements under a byte have no tiling shader (and would divide by zero in
// the dispatch size): both directions refuse them, record nothing and leave
// the guest bytes alone.
TEST_F(TileManagerTest, SubByteElementsAreRefusedBeforeAnyDispatch) {
    // Has to exist before the manager is called, as the refusal messages are looked up in it at
    // the end.
    TestHost::CapturedLog log;
    ImageInfo info = GuestImage(TileMode::Thin1DThin, 8, 32, 32, 1, 1);
    Image& image = MakeImage(info);
    // The image is created while the width is still 8 bits, so its format and size are valid. Both
    // copies of the width are then lowered, because DetileImage is given this info while TileImage
    // gets the image.
    info.num_bits = 4;
    image.info.num_bits = 4;
    const std::vector<u8> pattern = Pattern(info.guest_size);
    Buffer guest{*instance, info.guest_address, info.guest_size + 64, MemoryType::HostCached,
                 "guest"};
    std::memcpy(guest.MappedData() + 64, pattern.data(), pattern.size());
    guest.Flush(64, pattern.size());
    const auto [linear, offset] = manager->DetileImage(&guest, 64, info);
    // A refused detile hands back the buffer and offset it was given, so the caller still receives
    // a usable pair.
    EXPECT_EQ(linear, &guest);
    EXPECT_EQ(offset, 64u);
    // Aimed at the same guest range, so any write by the tile path would break the pattern check
    // that follows.
    manager->TileImage(image, MipCopies(info), &guest, 64);
    EXPECT_EQ(ReadBack(guest, 64, info.guest_size), pattern);
    EXPECT_EQ(manager->PipelineCount(), 0u);
    const std::string detile = "Refusing to detile Thin1DThin image at 0x10000000 of 4-bit elements";
    EXPECT_NE(log.Text().find(detile), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Refusing to tile Thin1DThin"), std::string::npos) << log.Text();
}

// Linear images need no shader in either direction: DetileImage returns its arguments, and
// TileImage comes down to a copy from the image. The pipeline count of zero at the end confirms
// it.
TEST_F(TileManagerTest, ALinearImagePassesStraightThrough) {
    const ImageInfo info = GuestImage(TileMode::DisplayLinearAligned, 32, 64, 8, 1, 1);
    Buffer guest{*instance, info.guest_address, info.guest_size, MemoryType::HostCached, "guest"};
    // Only the returned pair is checked here, so the guest buffer's contents are never set.
    const auto [linear, offset] = manager->DetileImage(&guest, 64, info);
    EXPECT_EQ(linear, &guest);
    EXPECT_EQ(offset, 64u);

    Image& image = MakeImage(info);
    const std::vector<u8> pattern = Pattern(info.guest_size);
    Buffer upload{*instance, 0, info.guest_size, MemoryType::HostCached, "upload"};
    std::memcpy(upload.MappedData(), pattern.data(), pattern.size());
    upload.Flush(0, pattern.size());
    const std::vector<vk::BufferImageCopy> copies = MipCopies(info);
    {
        RuntimeImageAdapter adapter{image};
        runtime->UploadImage(adapter, upload, copies);
    }
    Buffer out{*instance, 0, info.guest_size + 128, MemoryType::HostCached, "out"};
    manager->TileImage(image, copies, &out, 128);
    // Compares every byte, unlike the tiled round trip, so it holds only if the copies cover the
    // surface without padding: 64 by 8 texels of 4 bytes make 2048 bytes.
    EXPECT_EQ(ReadBack(out, 128, info.guest_size), pattern);
    EXPECT_EQ(manager->PipelineCount(), 0u);
}

} // namespace
} // namespace VideoCore
