/*
 * Gives Vulkan tests an image they can fill with floats and read back, plus the barrier helper
 * that moves it between layouts. Upload and Download only record commands into the caller's
 * command buffer, so no texel moves until that buffer runs. Both share one mapped buffer, so a
 * test uploads, draws, downloads, waits for the GPU and then calls Texels, in that order.
 */
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_unique_image.h"

namespace VulkanTest {

// Records one synchronization-2 barrier on the colour aspect of mip 0, layer 0.
inline void ImageBarrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout old_layout,
                         vk::ImageLayout new_layout) {
    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        old_layout,
        new_layout,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image,
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// A 2D RGBA32F image with a view, filled from and read back into float texels
// through a host-mapped buffer.
class TestImage {
public:
    // Sixteen bytes per texel are four 32-bit floats, so an 8 by 4 image gets 512 bytes; widening
    // to DeviceSize before multiplying keeps the product from wrapping at 32 bits. Another format
    // suits Upload and Texels only if its texels are four 32-bit floats too.
    TestImage(const Vulkan::Instance& instance_, u32 width_, u32 height_,
              vk::Format format_ = vk::Format::eR32G32B32A32Sfloat)
        : instance{instance_}, image{instance_.GetDevice(), instance_.GetAllocator()},
          width{width_}, height{height_}, format{format_},
          buffer{instance_, vk::DeviceSize{width_} * height_ * 16} {
        image.Create(vk::ImageCreateInfo{
            {},
            vk::ImageType::e2D,
            format,
            vk::Extent3D{width, height, 1},
            1,
            1,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment |
                vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst,
        });
        auto [result, created] = instance.GetDevice().createImageView(vk::ImageViewCreateInfo{
            {}, *image, vk::ImageViewType::e2D, format, {},
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        EXPECT_EQ(result, vk::Result::eSuccess);
        view = created;
    }
    // The view is a plain handle, so it is destroyed here, before the member image it refers to.
    // The GPU must be done with both by then.
    ~TestImage() {
        instance.GetDevice().destroyImageView(view);
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    // Records the upload of `texels` (RGBA per pixel, rows top down); the
    // image ends in the shader-read-only layout.
    void Upload(vk::CommandBuffer cmdbuf, std::span<const float> texels) {
        // The host write happens now but the copy only when the commands run, so a second Upload
        // before then would replace the first one's data.
        buffer.Write({reinterpret_cast<const u8*>(texels.data()), texels.size_bytes()});
        // eUndefined lets the old contents be dropped, which is fine because the copy covers the
        // whole image.
        ImageBarrier(cmdbuf, *image, vk::ImageLayout::eUndefined,
                     vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.copyBufferToImage(buffer.Handle(), *image, vk::ImageLayout::eTransferDstOptimal,
                                 Region());
        ImageBarrier(cmdbuf, *image, vk::ImageLayout::eTransferDstOptimal,
                     vk::ImageLayout::eShaderReadOnlyOptimal);
    }

    // Records the copy of the image (in `layout`) into the host buffer.
    void Download(vk::CommandBuffer cmdbuf, vk::ImageLayout layout) {
        ImageBarrier(cmdbuf, *image, layout, vk::ImageLayout::eTransferSrcOptimal);
        cmdbuf.copyImageToBuffer(*image, vk::ImageLayout::eTransferSrcOptimal, buffer.Handle(),
                                 Region());
        // Waiting for the GPU does not by itself make its writes visible to the host; this barrier
        // does.
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
    }

    // The downloaded texels, once the GPU has finished.
    [[nodiscard]] std::vector<float> Texels() {
        const std::vector<u32> words = buffer.Words();
        std::vector<float> texels(words.size());
        // Copies bits and converts nothing: the word 0x3F800000 becomes 1.0.
        std::memcpy(texels.data(), words.data(), words.size() * 4);
        return texels;
    }

    const Vulkan::Instance& instance;
    VideoCore::UniqueImage image;
    u32 width;
    u32 height;
    vk::Format format;
    vk::ImageView view{};

private:
    vk::BufferImageCopy Region() const {
        // Zero row length and image height mean tightly packed rows, so texel (x, y) starts at
        // float (y * width + x) * 4.
        return {0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    }

    MappedBuffer buffer;
};

} // namespace VulkanTest
