/*
 * Checks how MakeImageCreateParams turns an ImageInfo and a device's answers into usage, flags,
 * format and sample counts. A fake device stands in for the real one: tests set its public fields,
 * make the call, then inspect the returned parameters, the recorded queries and the captured log.
 * Because the fake is passed by reference and read on each call, changing a field between two
 * calls shows the effect of that one answer.
 */
#include "video_core/texture_cache/image.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "video_core/texture_cache/image_info.h"

namespace VideoCore {
namespace {

using Usage = vk::ImageUsageFlagBits;
using Create = vk::ImageCreateFlagBits;

// A device whose answers the test sets; it records every format query.
class FakeDevice : public ImageDevice {
public:
    bool view_2d_of_3d = false;
    bool block_texel_view = true;
    bool feedback_loop = false;
    vk::Format substitute = vk::Format::eUndefined; // returned instead of the format when set
    bool reject_storage = false;                    // FormatNotSupported while Storage is asked
    // Returned for queries that reject_storage does not catch. The sample counts are filled in
    // even when this is an error, so a caller that ignores the error would show up with the wrong
    // counts.
    vk::Result result = vk::Result::eSuccess;
    vk::SampleCountFlags samples = vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4;
    // Mutable because the query that records into it is a const method. Entries pile up over the
    // life of the device, so counts include earlier calls.
    mutable std::vector<vk::ImageUsageFlags> queries;

    bool IsImage2DViewOf3DSupported() const override {
        return view_2d_of_3d;
    }
    bool IsBlockTexelViewSupported() const override {
        return block_texel_view;
    }
    bool IsAttachmentFeedbackLoopLayoutSupported() const override {
        return feedback_loop;
    }
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2) const override {
        return substitute == vk::Format::eUndefined ? format : substitute;
    }
    vk::Result GetImageFormatProperties(vk::Format, vk::ImageType, vk::ImageTiling,
                                        vk::ImageUsageFlags usage, vk::ImageCreateFlags,
                                        vk::ImageFormatProperties* properties) const override {
        // Recorded before any refusal, so a rejected attempt is counted too.
        queries.push_back(usage);
        // Leaves properties untouched, unlike the path below.
        if (reject_storage && (usage & Usage::eStorage)) {
            return vk::Result::eErrorFormatNotSupported;
        }
        properties->sampleCounts = samples;
        return result;
    }
};

// Shared starting point with 3 levels and 2 layers. It does not derive the property bits from the
// format, so tests for depth, volume or block images must set is_depth, is_volume or is_block
// themselves.
ImageInfo Info(vk::Format format, AmdGpu::ImageType type = AmdGpu::ImageType::Color2D) {
    ImageInfo info;
    info.pixel_format = format;
    info.type = type;
    info.width = 64;
    info.height = 32;
    info.levels = 3;
    info.layers = 2;
    return info;
}

TEST(ImageCreate, ColourImages) {
    FakeDevice device;
    ImageInfo info = Info(vk::Format::eR8G8B8A8Unorm);
    info.num_samples = 8;
    const ImageCreateParams p = MakeImageCreateParams(info, device);
    EXPECT_EQ(p.usage, Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                           Usage::eStorage | Usage::eColorAttachment);
    EXPECT_EQ(p.aspect_mask, vk::ImageAspectFlagBits::eColor);
    // Compared for equality, so an extra flag, such as block-texel compatibility on this
    // uncompressed format, fails as well.
    EXPECT_EQ(p.create_info.flags, Create::eMutableFormat | Create::eExtendedUsage);
    EXPECT_EQ(p.create_info.imageType, vk::ImageType::e2D);
    EXPECT_EQ(p.create_info.extent, (vk::Extent3D{64, 32, 1}));
    EXPECT_EQ(p.create_info.mipLevels, 3u);
    EXPECT_EQ(p.create_info.arrayLayers, 2u);
    // 8 samples asked, 1 and 4 offered.
    EXPECT_EQ(p.create_info.samples, vk::SampleCountFlagBits::e4);
    EXPECT_EQ(p.supported_samples, device.samples);
    EXPECT_EQ(p.create_info.initialLayout, vk::ImageLayout::eUndefined);

    // The same info goes in again; only the device's answers differ, so the new usage bit and the
    // new format come from them.
    device.feedback_loop = true;
    device.substitute = vk::Format::eB8G8R8A8Unorm;
    const ImageCreateParams q = MakeImageCreateParams(info, device);
    EXPECT_TRUE(q.usage & Usage::eAttachmentFeedbackLoopEXT);
    // The image is created with the format the device returned, not the one in the info.
    EXPECT_EQ(q.create_info.format, vk::Format::eB8G8R8A8Unorm);
}

TEST(ImageCreate, DepthAndVolumeImages) {
    FakeDevice device;
    ImageInfo depth = Info(vk::Format::eD32SfloatS8Uint);
    depth.properties.is_depth = 1;
    depth.properties.has_stencil = 1;
    const ImageCreateParams d = MakeImageCreateParams(depth, device);
    // Equality also proves that a depth image gets neither storage nor colour attachment usage.
    EXPECT_EQ(d.usage, Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                           Usage::eDepthStencilAttachment);
    EXPECT_EQ(d.aspect_mask, vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    EXPECT_TRUE(d.format_features & vk::FormatFeatureFlagBits2::eDepthStencilAttachment);

    ImageInfo volume = Info(vk::Format::eR8G8B8A8Unorm, AmdGpu::ImageType::Color3D);
    volume.properties.is_volume = 1;
    // With view_2d_of_3d still false, equality shows that e2DViewCompatibleEXT is absent; the next
    // call turns the answer on and expects it.
    EXPECT_EQ(MakeImageCreateParams(volume, device).create_info.flags,
              Create::eMutableFormat | Create::eExtendedUsage | Create::e2DArrayCompatible);
    device.view_2d_of_3d = true;
    const ImageCreateParams v = MakeImageCreateParams(volume, device);
    EXPECT_TRUE(v.create_info.flags & Create::e2DViewCompatibleEXT);
    EXPECT_EQ(v.create_info.imageType, vk::ImageType::e3D);

    // An image type of Cube has no mapping here and must end in the fatal path rather than return
    // parameters.
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            (void)MakeImageCreateParams(Info(vk::Format::eR8Unorm, AmdGpu::ImageType::Cube),
                                        device);
        },
        "Unreachable code!"));
}

// The first query asks for storage and is refused, the second drops it and succeeds. The sample
// counts must then come from that second query.
TEST(ImageCreate, BlockCompressedStorageFallsBackOncePerFormat) {
    FakeDevice device;
    device.reject_storage = true;
    ImageInfo bc = Info(vk::Format::eBc3UnormBlock);
    bc.properties.is_block = 1;
    TestHost::CapturedLog log;
    const ImageCreateParams first = MakeImageCreateParams(bc, device);
    EXPECT_FALSE(first.usage & Usage::eStorage);
    EXPECT_TRUE(first.create_info.flags & Create::eBlockTexelViewCompatible);
    EXPECT_EQ(first.supported_samples, device.samples);
    // Checked before the second image is made, since that call would add to the list. The
    // assertion also guards the two index accesses below.
    ASSERT_EQ(device.queries.size(), 2u);
    EXPECT_TRUE(device.queries[0] & Usage::eStorage);
    EXPECT_FALSE(device.queries[1] & Usage::eStorage);
    (void)MakeImageCreateParams(bc, device);
    const std::string lines = log.Text();
    const std::string message = "gpu[Render.Vulkan/info]";
    const std::string text =
        "Bc3UnormBlock images are created without storage usage: the device does not support "
        "storage through block-texel views for this format";
    ASSERT_NE(lines.find(text), std::string::npos) << lines;
    // The log spans both calls, so searching again from one character past the first hit proves
    // the second image added no message.
    EXPECT_EQ(lines.find(text, lines.find(text) + 1), std::string::npos) << lines;
    EXPECT_NE(lines.find(message), std::string::npos) << lines;

    // Another format is reported on its own.
    bc.pixel_format = vk::Format::eBc7SrgbBlock;
    TestHost::CapturedLog other;
    (void)MakeImageCreateParams(bc, device);
    EXPECT_NE(other.Text().find("Bc7SrgbBlock images are created without storage usage"),
              std::string::npos);
}

TEST(ImageCreate, RefusedFormatsAreLoggedAndStillMade) {
    FakeDevice device;
    device.result = vk::Result::eErrorFormatNotSupported;
    TestHost::CapturedLog log;
    const ImageCreateParams p = MakeImageCreateParams(Info(vk::Format::eR16G16Sfloat), device);
    // The fake offered 1 and 4 samples along with the error, so a result of e1 shows that the
    // counts of a failed query are discarded.
    EXPECT_EQ(p.supported_samples, vk::SampleCountFlagBits::e1);
    EXPECT_EQ(p.create_info.samples, vk::SampleCountFlagBits::e1);
    const std::string lines = log.Text();
    EXPECT_NE(lines.find("gpu[Render.Vulkan/error]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("image format R16G16Sfloat type 2D is not supported (flags { "
                         "MutableFormat | ExtendedUsage }, usage { TransferSrc | TransferDst | "
                         "Sampled | Storage | ColorAttachment })"),
              std::string::npos)
        << lines;

    // A block-compressed format refused with and without storage: the same error.
    ImageInfo bc = Info(vk::Format::eBc1RgbaUnormBlock);
    bc.properties.is_block = 1;
    TestHost::CapturedLog bc_log;
    const ImageCreateParams b = MakeImageCreateParams(bc, device);
    // One query for the R16G16 image, then two for this one: with storage and without.
    EXPECT_EQ(device.queries.size(), 3u);
    // When dropping storage does not help either, the original usage is kept instead of the
    // reduced one.
    EXPECT_TRUE(b.usage & Usage::eStorage);
    EXPECT_NE(bc_log.Text().find("image format Bc1RgbaUnormBlock type 2D is not supported"),
              std::string::npos);

    // Other failures: one sample, no message.
    device.result = vk::Result::eErrorOutOfHostMemory;
    // Only eErrorFormatNotSupported is expected to be logged as an unsupported format; running out
    // of host memory gives the one-sample fallback silently.
    TestHost::CapturedLog quiet;
    EXPECT_EQ(MakeImageCreateParams(Info(vk::Format::eR8Unorm), device).supported_samples,
              vk::SampleCountFlagBits::e1);
    EXPECT_TRUE(quiet.Take().empty());
}

} // namespace
} // namespace VideoCore
