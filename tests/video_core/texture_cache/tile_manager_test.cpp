// The tiling pipelines run on the test machine's device, checked against the
// CPU tiler, with the validation layer.
#include "video_core/texture_cache/tile_manager.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/cpu_tiler.h"

namespace VideoCore {
namespace {

using AmdGpu::TileMode;
using VulkanTest::MappedBuffer;

class NoStaging : public Vulkan::StagingBufferFactory {
public:
    std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64, MemoryType, std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(MemoryType, u64) override {
        return nullptr;
    }
};

class NoBlits : public Vulkan::MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {}
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {}
};

class TileManagerTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, staging, blits);
        manager = std::make_unique<TileManager>(*instance, *scheduler, *runtime);
    }
    void TearDown() override {
        scheduler->Finish();
        manager.reset();
        runtime.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    // One dispatch of the image's pipeline between the two buffers.
    void Run(const ImageInfo& info, bool is_tiler, MappedBuffer& tiled, MappedBuffer& linear,
             MappedBuffer& params) {
        const vk::Device device = instance->GetDevice();
        const vk::Pipeline pipeline = manager->GetTilingPipeline(info, is_tiler);
        const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
            vk::CommandPoolCreateInfo{{}, instance->GetGraphicsQueueFamilyIndex()}));
        const vk::CommandBuffer cmdbuf = Vulkan::Check(device.allocateCommandBuffers(
            vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        Vulkan::Check(cmdbuf.begin(
            vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorBufferInfo tiled_info{tiled.Handle(), 0, info.guest_size};
        const vk::DescriptorBufferInfo linear_info{linear.Handle(), 0, info.guest_size};
        const vk::DescriptorBufferInfo params_info{params.Handle(), 0, sizeof(TilingInfo)};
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
        cmdbuf.dispatch(info.guest_size / (info.num_bits / 8) / 64, 1, 1);
        const vk::MemoryBarrier2 to_host{
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
        Vulkan::Check(cmdbuf.end());
        const vk::Fence fence = Vulkan::Check(device.createFence({}));
        Vulkan::Check(instance->GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}, fence));
        Vulkan::Check(device.waitForFences(fence, VK_TRUE, UINT64_MAX));
        device.destroyFence(fence);
        device.destroyCommandPool(pool);
    }

    NoStaging staging;
    NoBlits blits;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<TileManager> manager;
};

// Two macro (or micro) tiles each way, `slices` tile slices, `levels` mips of
// the same padded size one after the other.
ImageInfo Surface(TileMode mode, u32 bits, u32 slices, u32 levels) {
    const TilingParams p = MakeTilingParams(mode, bits, 1, false);
    const auto [pitch, height] = TileExtent(p);
    ImageInfo info{};
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.properties.is_tiled = 1;
    info.num_bits = bits;
    info.levels = levels;
    info.layers = slices * p.micro_tile_thickness;
    info.pitch = 2 * pitch;
    const u32 mip_size = 2 * pitch * 2 * height * info.layers * bits / 8;
    for (u32 level = 0; level < levels; ++level) {
        info.mips[level] = {mip_size, 2 * pitch, 2 * height, level * mip_size};
    }
    info.guest_size = mip_size * levels;
    return info;
}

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
            linear.Write(zeros);
            block.Write({reinterpret_cast<const u8*>(&tiling), sizeof(tiling)});

            Run(info, false, tiled, linear, block);
            ASSERT_EQ(linear.Bytes(), expected) << AmdGpu::NameOf(c.mode) << " " << bits;

            tiled.Write(zeros);
            Run(info, true, tiled, linear, block);
            ASSERT_EQ(tiled.Bytes(), source) << AmdGpu::NameOf(c.mode) << " " << bits;
        }
    }
}

TEST_F(TileManagerTest, BuildsEachKeyOnce) {
    const ImageInfo info = Surface(TileMode::Thin2DThin, 32, 1, 1);
    const vk::Pipeline detiler = manager->GetTilingPipeline(info, false);
    EXPECT_EQ(manager->GetTilingPipeline(info, false), detiler);
    EXPECT_EQ(manager->PipelineCount(), 1u);
    EXPECT_NE(manager->GetTilingPipeline(info, true), detiler);
    ImageInfo wider = info;
    wider.num_bits = 64;
    manager->GetTilingPipeline(wider, false);
    EXPECT_EQ(manager->PipelineCount(), 3u);
}

TEST_F(TileManagerTest, StopsOnAWidthWithoutAShader) {
    ImageInfo info = Surface(TileMode::Thin1DThin, 32, 1, 1);
    info.num_bits = 24;
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)manager->GetTilingPipeline(info, false); },
                                    "Unsupported tiling pixel width 24"));
    EXPECT_EQ(manager->PipelineCount(), 0u);
}

} // namespace
} // namespace VideoCore
