// Images and views on the test machine's Vulkan device (lavapipe under the
// harness), with the validation layer: any validation error fails the test.
#include "video_core/texture_cache/image.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
namespace {

using AmdGpu::ImageType;

// Switches to the backing image of the asked sample count, adding it when
// missing, as the runtime does (without the copy).
class FakeRuntime : public ImageRuntime {
public:
    // Makes the first backing with the asked sample count current, or adds one when none has it.
    // The backing that was current stays in the image's list, so a later switch back finds it
    // again, together with the views made for it.
    void SetBackingSamples(Image& image, u32 num_samples, bool copy) override {
        ++calls;
        last_copy = copy;
        for (Image::BackingImage& backing : image.backing_images) {
            if (backing.num_samples == num_samples) {
                image.backing = &backing;
                return;
            }
        }
        image.backing = &image.AddBackingImage(num_samples);
    }
    // Counts requests, including those answered by a backing that already existed.
    int calls = 0;
    bool last_copy = false;
};

// The size is four bytes per texel whatever the format, so 64x32 gives 8192 bytes. Callers that
// add levels, layers or samples afterwards leave this size as it is.
ImageInfo Surface(vk::Format format, ImageType type, u32 width, u32 height) {
    ImageInfo info;
    info.pixel_format = format;
    info.type = type;
    info.width = width;
    info.height = height;
    info.guest_address = 0x10000000;
    info.guest_size = width * height * 4;
    return info;
}

// The instance's format rows from the guest format tables.
Vulkan::FormatTables GuestFormatTables() {
    // Built on the first call and kept for the life of the process, so later fixtures reuse the
    // same vectors and pointers into them stay valid.
    static const auto rows = [] {
        std::pair<std::vector<Vulkan::FormatRow>, std::vector<Vulkan::FormatRow>> out;
        for (const auto& row : Vulkan::LiverpoolToVK::SurfaceFormats()) {
            out.first.push_back({static_cast<u32>(row.data_format),
                                 static_cast<u32>(row.num_format), row.vk_format, row.features});
        }
        // A depth row puts its depth format and stencil format in the two slots that hold the data
        // and number format of a colour row.
        for (const auto& row : Vulkan::LiverpoolToVK::DepthFormats()) {
            out.second.push_back({static_cast<u32>(row.z_format),
                                  static_cast<u32>(row.stencil_format), row.vk_format,
                                  row.features});
        }
        return out;
    }();
    return {rows.first, rows.second};
}

class ImageTest : public VulkanTest::InstanceTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the tables are already in place
    // when the base fixture sets up.
    ImageTest() {
        format_tables = GuestFormatTables();
    }

    // The images go first because they were built with a reference to the view slots. Both must be
    // gone before the base class tears down, and the members' own destructors would run only after
    // that.
    void TearDown() override {
        images.clear();
        views.reset();
        InstanceTest::TearDown();
    }

    // A deque does not move its elements when it grows at the end, so references from earlier
    // calls stay valid, and images[n] is the n-th image made.
    Image& Make(const ImageInfo& info) {
        return images.emplace_back(*instance, runtime, *views, info);
    }

    FakeRuntime runtime;
    // Held by pointer so that TearDown can destroy the slots before the base fixture ends.
    std::unique_ptr<Common::SlotVector<ImageView>> views =
        std::make_unique<Common::SlotVector<ImageView>>();
    std::deque<Image> images;
};

TEST_F(ImageTest, UidsCountImagesWithAHostFormat) {
    // Other tests in the same process may already have raised the counter, so the test compares
    // against its value at the start.
    const u64 before = Image::global_image_uid.load();
    // An image without a host format takes no number, gets no backing and leaves the counter where
    // it was.
    const Image& none = Make(Surface(vk::Format::eUndefined, ImageType::Color2D, 8, 8));
    EXPECT_EQ(none.uid, 0u);
    EXPECT_EQ(none.backing, nullptr);
    EXPECT_TRUE(none.mip_hashes.empty());
    EXPECT_EQ(Image::global_image_uid.load(), before);
    const Image& first = Make(Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color2D, 8, 8));
    // The first image of the process gets 1.
    EXPECT_EQ(first.uid, before + 1);
    EXPECT_EQ(first.flags, MaybeCpuDirty | CpuDirty | GpuDirty);
    EXPECT_EQ(first.mip_hashes.size(), 1u);
    EXPECT_TRUE(first.GetImage());
    EXPECT_GT(first.backing->unique_image.allocation_size, 0u);
}

TEST_F(ImageTest, EverySurfaceKindHasItsImageAndViews) {
    struct Kind {
        const char* name;
        ImageInfo info;
        ImageViewInfo view;
    };
    ImageInfo colour = Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color2D, 64, 32);
    colour.levels = 3;
    colour.layers = 2;
    // The view covers the 3 levels and 2 layers. Its format stays at the default, as it does in
    // the volume and 4-sample views below.
    ImageViewInfo colour_view;
    colour_view.type = ImageType::Color2DArray;
    colour_view.level_count = 3;
    colour_view.layer_count = 2;

    ImageInfo depth = Surface(vk::Format::eD32SfloatS8Uint, ImageType::Color2D, 64, 64);
    depth.properties.is_depth = 1;
    depth.properties.has_stencil = 1;
    ImageViewInfo depth_view;
    depth_view.format = vk::Format::eD32SfloatS8Uint;

    ImageInfo block = Surface(vk::Format::eBc1RgbaUnormBlock, ImageType::Color2D, 64, 64);
    block.properties.is_block = 1;
    ImageViewInfo block_view;
    block_view.format = vk::Format::eBc1RgbaUnormBlock;

    ImageInfo volume = Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color3D, 16, 16);
    volume.depth = 4;
    volume.properties.is_volume = 1;
    ImageViewInfo volume_view;
    volume_view.type = ImageType::Color3D;

    // A cube is described here as six 2D layers and viewed as a 2D array.
    ImageInfo cube = Surface(vk::Format::eR8G8B8A8Srgb, ImageType::Color2D, 32, 32);
    cube.layers = 6;
    ImageViewInfo cube_view;
    cube_view.format = vk::Format::eR8G8B8A8Srgb;
    cube_view.type = ImageType::Color2DArray;
    cube_view.layer_count = 6;

    ImageInfo msaa = Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color2D, 64, 64);
    msaa.num_samples = 4;
    ImageViewInfo msaa_view;
    msaa_view.type = ImageType::Color2DMsaa;

    // The order matters: the checks after the loop reach these images by index, 1 for
    // depth-stencil, 2 for block-compressed, 3 for volume and 5 for 4-sample.
    const Kind kinds[] = {
        {"colour", colour, colour_view},
        {"depth-stencil", depth, depth_view},
        {"block-compressed", block, block_view},
        {"volume", volume, volume_view},
        {"cube", cube, cube_view},
        {"4-sample", msaa, msaa_view},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Image& image = Make(kind.info);
        // Ends the test at once when the image is missing, since a view cannot be made without it.
        ASSERT_TRUE(image.GetImage());
        const ImageView& view = image.FindView(kind.view);
        EXPECT_TRUE(view.image_view);
        // The view keeps the description it was asked for unchanged.
        EXPECT_EQ(view.info, kind.view);
    }
    Image& ds = images[1];
    EXPECT_EQ(ds.aspect_mask, vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    // A colour-format view of the depth image reads its depth aspect.
    ImageViewInfo as_r32 = depth_view;
    as_r32.format = vk::Format::eR32Sfloat;
    EXPECT_TRUE(ds.FindView(as_r32).image_view);
    EXPECT_EQ(images[5].create_info.samples, vk::SampleCountFlagBits::e4);
    // Vulkan needs this flag before slices of a 3D image can be viewed as 2D layers.
    EXPECT_TRUE(images[3].create_info.flags & vk::ImageCreateFlagBits::e2DArrayCompatible);
    // No view so far made the runtime switch backings, not even the one of the 4-sample image.
    EXPECT_EQ(runtime.calls, 0);

    // Whatever lavapipe says of storage on BC1, the image and its usage agree
    // with the message: a refusal is reported once.
    const Image& bc = images[2];
    constexpr std::string_view message =
        "Bc1RgbaUnormBlock images are created without storage usage";
    // Counted before the second image of this format is made, so the check after it holds whether
    // the first one reported nothing or one line.
    const std::size_t reports = VulkanTest::LinesWith(Log(), message).size();
    const bool storage = static_cast<bool>(bc.usage & vk::ImageUsageFlagBits::eStorage);
    EXPECT_EQ(reports, storage ? 0u : 1u);
    Make(block);
    EXPECT_EQ(VulkanTest::LinesWith(Log(), message).size(), reports);
    // lavapipe takes BC1 with storage; as on a device that refused it, a
    // storage view of an image without storage usage is still made, with the
    // error said.
    Image& refused = Make(block);
    // Only the recorded usage changes; the device image has already been created with its own
    // usage.
    refused.usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    ImageViewInfo written = block_view;
    written.is_storage = true;
    EXPECT_TRUE(refused.FindView(written).image_view);
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "storage view requested for a Bc1RgbaUnormBlock image "
                                           "that was created without storage usage")
                  .size(),
              1u);
}

// Views belong to a backing: the same description gives the same handle on one backing and a
// different handle on another.
TEST_F(ImageTest, FindViewReusesAndFollowsTheBacking) {
    ImageInfo info = Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color2D, 32, 32);
    info.num_samples = 4;
    Image& image = Make(info);
    ImageViewInfo view_info;
    view_info.type = ImageType::Color2DMsaa;
    // Asking twice must return one handle and leave one entry in the backing's list.
    const vk::ImageView first = image.FindView(view_info).image_view;
    EXPECT_EQ(image.FindView(view_info).image_view, first);
    EXPECT_EQ(image.backing->view_ids.size(), 1u);

    // The runtime switches to a single-sample backing: the same description
    // makes a new view there.
    runtime.SetBackingSamples(image, 1, false);
    ASSERT_EQ(image.backing_images.size(), 2u);
    // Passing false keeps the current single-sample backing. The multisample view type converts to
    // a plain 2D view, so the same description fits here too.
    const vk::ImageView single = image.FindView(view_info, false).image_view;
    EXPECT_NE(single, first);
    // This list belongs to the new backing, so it holds one entry although the image now has two
    // views.
    EXPECT_EQ(image.backing->view_ids.size(), 1u);

    // Asked for the guest's samples, FindView goes back to the 4-sample backing.
    const int calls = runtime.calls;
    // Getting the first handle back shows that the 4-sample backing kept its view while it was not
    // current. The switch also asks for the contents to be copied.
    EXPECT_EQ(image.FindView(view_info, true).image_view, first);
    EXPECT_EQ(runtime.calls, calls + 1);
    EXPECT_TRUE(runtime.last_copy);
    EXPECT_EQ(image.backing->num_samples, 4u);
}

TEST_F(ImageTest, BarriersOfARealImage) {
    ImageInfo info = Surface(vk::Format::eR8G8B8A8Unorm, ImageType::Color2D, 32, 32);
    info.levels = 3;
    info.layers = 2;
    Image& image = Make(info);
    ImageBarriers barriers;
    // The range covers part of the image, two subresources of six.
    image.GetBarriers(barriers, vk::ImageLayout::eTransferDstOptimal,
                      vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eTransfer,
                      SubresourceRange{1, 0, 1, 2});
    // A partial range needs a state for every subresource: 3 levels times 2 layers gives 6. Only
    // the two in the range get a barrier.
    EXPECT_EQ(image.backing->state.subresource_states.size(), 6u);
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[0].image, image.GetImage());
    EXPECT_EQ(barriers[0].subresourceRange.aspectMask, vk::ImageAspectFlagBits::eColor);
}

} // namespace
} // namespace VideoCore
