// The Vulkan runtime's transfers and backing switches on texture-cache
// images, read back from the test machine's device with the validation layer.
#include "video_core/texture_cache/image_runtime.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {
namespace {

using VulkanTest::TestGpuBuffer;

// These tests stage nothing through the pool.
class NoStaging : public Vulkan::StagingBufferFactory {
public:
    // ADD_FAILURE marks the test as failed without leaving the function, so a null pointer still
    // has to be returned to satisfy the signature.
    std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64, MemoryType, std::string_view) override {
        ADD_FAILURE() << "unexpected staging buffer";
        return nullptr;
    }
    std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(MemoryType, u64) override {
        ADD_FAILURE() << "unexpected stream buffer";
        return nullptr;
    }
};

// Records the draws that would move contents between backings.
class RecordingBlits : public Vulkan::MsBlitHelper {
public:
    // Only logs the request and draws nothing, so the destination's contents are undefined as far
    // as these tests go. They compare the recorded text, not texels.
    void CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format, bool src_msaa,
                             vk::Image, vk::Image) override {
        calls.push_back(fmt::format("copy {}x{} to {} samples from {}", width, height,
                                    dst_samples, src_msaa ? "msaa" : "single"));
    }
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {
        calls.push_back("depth");
    }
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {
        calls.push_back("from multisampled depth");
    }
    // In call order, which the backing test relies on.
    std::vector<std::string> calls;
};

// Sets the size by hand and tightly packed, without computing a level layout. The images made from
// it share one guest address, as the tests reach them by reference and not by address.
ImageInfo Colour(u32 width, u32 height) {
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.guest_address = 0x10000000;
    info.guest_size = width * height * 4;
    return info;
}

class ImageRuntimeTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        // Each object is built on the ones before it: the runtime takes the scheduler, and the
        // image runtime wraps the runtime.
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, staging, blits);
        image_runtime = std::make_unique<VulkanImageRuntime>(*runtime);
    }
    void TearDown() override {
        // Pending barriers are recorded first, then Finish waits for the GPU. Destroying images or
        // buffers earlier could pull them from under commands still in flight.
        runtime->FlushBarriers();
        scheduler->Finish();
        // Images hold references to the views and the image runtime, so they go first; the rest
        // follows in reverse order of creation, with the base class last because the objects were
        // built from its instance.
        images.clear();
        views.reset();
        buffers.clear();
        image_runtime.reset();
        runtime.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    Image& Make(const ImageInfo& info) {
        return images.emplace_back(*instance, *image_runtime, *views, info);
    }

    // Zero row length and image height mean tightly packed buffer data in Vulkan. Covers level 0
    // and a single layer, so layered images need their own region.
    static vk::BufferImageCopy Whole(const Image& image) {
        return {0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                {image.info.width, image.info.height, 1}};
    }

    TestGpuBuffer& Buffer(u32 words) {
        // The vector may move its pointers as it grows, but not the buffers they own, so earlier
        // references stay valid.
        return *buffers.emplace_back(std::make_unique<TestGpuBuffer>(*instance, words * 4u));
    }

    NoStaging staging;
    RecordingBlits blits;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VulkanImageRuntime> image_runtime;
    // Created with the fixture rather than in SetUp. The test framework builds a new fixture for
    // each test, so the reset in TearDown does not leak into the next one.
    std::unique_ptr<Common::SlotVector<ImageView>> views =
        std::make_unique<Common::SlotVector<ImageView>>();
    // A deque keeps references to its elements valid when more are appended, which a vector would
    // not. Tests hold the result of one Make across the next.
    std::deque<Image> images;
    std::vector<std::unique_ptr<TestGpuBuffer>> buffers;
};

TEST_F(ImageRuntimeTest, UploadCopyAndDownloadRoundTrip) {
    Image& src = Make(Colour(8, 8));
    Image& dst = Make(Colour(8, 8));
    std::vector<u32> pattern(64);
    for (u32 i = 0; i < 64; ++i) {
        // The multiplier is odd, so the products stay distinct and nonzero modulo 2^32. A shifted,
        // swapped or cleared texel therefore shows up in the comparison.
        pattern[i] = 0x9E3779B9u * (i + 1);
    }
    TestGpuBuffer& upload = Buffer(64);
    upload.Memory().Write({reinterpret_cast<const u8*>(pattern.data()), pattern.size() * 4});
    const std::array region = {Whole(src)};
    {
        RuntimeImageAdapter adapter{src};
        runtime->UploadImage(adapter, upload, region);
    }
    // Set by hand to see how the copy passes the state on to its destination.
    src.flags |= GpuModified;
    {
        RuntimeImageAdapter from{src};
        RuntimeImageAdapter to{dst};
        runtime->CopyImage(from, to);
    }
    // The destination now holds contents that only the GPU has, so it must be GPU-modified with
    // none of the dirty flags left.
    EXPECT_EQ(dst.flags & (MaybeCpuDirty | CpuDirty | GpuDirty | GpuModified), u32{GpuModified});
    TestGpuBuffer& download = Buffer(64);
    {
        RuntimeImageAdapter adapter{dst};
        runtime->DownloadImage(adapter, download, region);
    }
    runtime->FlushBarriers();
    // The download is only recorded until here; reading the buffer before Finish returns could see
    // old contents.
    scheduler->Finish();
    EXPECT_EQ(download.Memory().Words(), pattern);
}

// A 4x4 colour surface of `layers` array layers or `depth` volume slices.
ImageInfo Stack(AmdGpu::ImageType type, u32 layers, u32 depth) {
    ImageInfo info = Colour(4, 4);
    info.type = type;
    // The volume flag has to agree with the type, as the two are separate fields.
    info.properties.is_volume = type == AmdGpu::ImageType::Color3D;
    info.layers = layers;
    info.depth = depth;
    // 64 bytes per 4 x 4 slice.
    info.guest_size = 4 * 4 * 4 * layers * depth;
    return info;
}

// Array layers against volume slices of unequal counts, both ways: as many
// slices as both sides have are copied, the rest of the destination stays
// clear (and the validation layer sees no copy past either image).
TEST_F(ImageRuntimeTest, ArrayAndVolumeCopiesTakeTheSmallerCount) {
    using AmdGpu::ImageType;
    // The smaller count is 2 each time: 2 layers into 4 slices, 4 slices into 2 layers and 2
    // slices into 3 layers. The first and last cases leave part of the destination untouched.
    const struct {
        ImageInfo src;
        ImageInfo dst;
    } cases[] = {
        {Stack(ImageType::Color2DArray, 2, 1), Stack(ImageType::Color3D, 1, 4)},
        {Stack(ImageType::Color3D, 1, 4), Stack(ImageType::Color2DArray, 2, 1)},
        {Stack(ImageType::Color3D, 1, 2), Stack(ImageType::Color2DArray, 3, 1)},
    };
    for (const auto& c : cases) {
        // Either layers or depth is 1 in these cases, so the product is the slice count for both
        // kinds.
        const u32 src_slices = c.src.layers * c.src.depth;
        const u32 dst_slices = c.dst.layers * c.dst.depth;
        SCOPED_TRACE(fmt::format("{} slices to {}", src_slices, dst_slices));
        // One region spans the full image: an array uses its layer count with depth 1, a volume
        // uses layer count 1 with its full depth.
        const auto whole = [](const ImageInfo& info) {
            return vk::BufferImageCopy{0,
                                       0,
                                       0,
                                       {vk::ImageAspectFlagBits::eColor, 0, 0, info.layers},
                                       {0, 0, 0},
                                       {info.width, info.height, info.depth}};
        };
        Image& src = Make(c.src);
        Image& dst = Make(c.dst);
        std::vector<u32> pattern(16 * src_slices);
        for (u32 i = 0; i < pattern.size(); ++i) {
            pattern[i] = 0x9E3779B9u * (i + 1);
        }
        TestGpuBuffer& upload = Buffer(static_cast<u32>(pattern.size()));
        upload.Memory().Write({reinterpret_cast<const u8*>(pattern.data()), pattern.size() * 4});
        {
            RuntimeImageAdapter from{src};
            RuntimeImageAdapter to{dst};
            runtime->UploadImage(from, upload, std::array{whole(c.src)});
            // Has to come before the copy, or it would wipe the copied slices. It gives the slices
            // that are not copied a known zero; a volume has one layer, so clearing that layer
            // covers its whole depth.
            runtime->ClearImage(to, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, c.dst.layers},
                                vk::ClearValue{});
            runtime->CopyImage(from, to);
        }
        TestGpuBuffer& download = Buffer(16 * dst_slices);
        {
            RuntimeImageAdapter adapter{dst};
            runtime->DownloadImage(adapter, download, std::array{whole(c.dst)});
        }
        // Done in each round, because the buffer is read inside the loop. Images and buffers of
        // earlier rounds stay alive until TearDown.
        runtime->FlushBarriers();
        scheduler->Finish();
        std::vector<u32> expected(16 * dst_slices, 0);
        const u32 copied = std::min(src_slices, dst_slices);
        // For 2 layers into 4 slices that is 32 pattern words followed by 32 zeros. Pattern words
        // are nonzero, so the two parts cannot be confused.
        std::copy_n(pattern.begin(), 16 * copied, expected.begin());
        EXPECT_EQ(download.Memory().Words(), expected);
    }
}

TEST_F(ImageRuntimeTest, FindViewSwitchesBackingsThroughTheRuntime) {
    Image& image = Make(Colour(8, 8));
    // A render target drawn with four samples: a second backing, filled by a draw.
    image_runtime->SetBackingSamples(image, 4, true);
    // Stops the test here on failure, since the checks below depend on the second backing.
    ASSERT_EQ(image.backing_images.size(), 2u);
    EXPECT_EQ(image.backing->num_samples, 4u);
    EXPECT_EQ(image.backing->unique_image.image_ci.samples, vk::SampleCountFlagBits::e4);
    // The new backing was the target of the draw and the first one its source, and each is left in
    // the layout that role needs.
    EXPECT_EQ(image.backing->state.whole.layout, vk::ImageLayout::eColorAttachmentOptimal);
    EXPECT_EQ(image.backing_images.front().state.whole.layout,
              vk::ImageLayout::eShaderReadOnlyOptimal);

    // Sampling the single-sampled surface goes back to its first backing.
    ImageViewInfo view_info;
    (void)image.FindView(view_info);
    // The default view asks for one sample while the current backing has four, so FindView itself
    // has to switch back.
    EXPECT_EQ(image.backing, &image.backing_images.front());
    // The four-sample backing is kept, not destroyed, and no third one is made.
    EXPECT_EQ(image.backing_images.size(), 2u);
    // The second entry shows that the switch back also moves the contents, from the multisampled
    // backing to the single-sampled one.
    EXPECT_EQ(blits.calls, (std::vector<std::string>{"copy 8x8 to 4 samples from single",
                                                     "copy 8x8 to 1 samples from msaa"}));
}

} // namespace
} // namespace VideoCore
