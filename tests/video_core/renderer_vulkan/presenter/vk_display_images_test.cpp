/*
 * Runs the adapter that hands display images to the presenter over a real texture cache, with
 * fakes for uploads, guest memory and page watching. A test registers or finds a buffer at an
 * arena address and works with the image id it gets back. The runtime fake logs its calls as text,
 * which shows whether a refresh did any work. The base fixture brings the Vulkan instance.
 */
#include "video_core/renderer_vulkan/presenter/vk_display_images.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "tests/video_core/texture_cache/texture_cache_fakes.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

using namespace VideoCore;
using namespace VideoCore::Testing;

// Fails the test if the cache asks for another sample count, which no display buffer here should
// cause.
class NoBackingSwitch final : public ImageRuntime {
public:
    void SetBackingSamples(Image&, u32, bool) override {
        ADD_FAILURE() << "unexpected backing switch";
    }
};

// A linear 64x32 sRGB display buffer, as the game registers it.
Libraries::VideoOut::BufferAttributeGroup DisplayGroup() {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib.pixelFormat = static_cast<decltype(group.attrib.pixelFormat)>(0x80002200u);
    group.attrib.tilingMode = 1;
    group.attrib.width = 64;
    group.attrib.height = 32;
    group.attrib.pitchInPixel = 64;
    return group;
}

class DisplayImagesTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        watchers.origin = arena.Base();
        data_source = std::make_unique<FakeDataSource>(*instance);
        cache = std::make_unique<TextureCache>(*instance, runtime, no_switch, *data_source,
                                               watchers, guest, TextureCache::DeviceLimits{});
        // The cache's constructor takes the guest fake, so the fake can only learn of the cache
        // afterwards.
        guest.cache = cache.get();
        images = std::make_unique<Vulkan::TextureCacheDisplayImages>(*cache);
    }
    void TearDown() override {
        // Torn down against the order of building: the adapter goes before the cache it wraps.
        images.reset();
        cache.reset();
        // Cleared after the cache, so that anything its destruction defers goes too, still ahead
        // of the base fixture's teardown.
        runtime.deferred.clear();
        data_source.reset();
        InstanceTest::TearDown();
    }

    GuestArena arena;
    FakeWatchers watchers;
    FakeGuestMemory guest{arena, watchers};
    FakeRuntime runtime;
    NoBackingSwitch no_switch;
    std::unique_ptr<FakeDataSource> data_source;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<Vulkan::TextureCacheDisplayImages> images;
};

TEST_F(DisplayImagesTest, RegisteredBufferIsTheImageFramesAreMadeFrom) {
    const auto group = DisplayGroup();
    const u64 address = arena.Base() + 0x10000;
    images->RegisterDisplayBuffer(group, address);
    const Vulkan::DisplayImages::ImageId id = images->FindImage(group, address);
    // The adapter's id is the cache's slot index, so it opens the cache's own record.
    const Image& image = cache->GetImage(Common::SlotId{id});
    EXPECT_NE(image.flags & DisplayBuffer, 0u);
    EXPECT_EQ(image.info.guest_address, address);
    EXPECT_EQ(image.info.pixel_format, vk::Format::eR8G8B8A8Srgb);
    // One image for the address: the presenter's lookup finds the registered one.
    EXPECT_EQ(cache->PageImages(address >> TextureCache::Traits::PageBits).size(), 1u);

    const Vulkan::RuntimeImage& runtime_image = images->Image(id);
    EXPECT_EQ(runtime_image.Info().width, 64u);
    EXPECT_EQ(runtime_image.Info().height, 32u);
}

TEST_F(DisplayImagesTest, RefreshUploadsOnlyWhatTheGuestWrote) {
    const auto group = DisplayGroup();
    const u64 address = arena.Base() + 0x10000;
    const Vulkan::DisplayImages::ImageId id = images->FindImage(group, address);
    const auto refresh = [&] {
        // One hold of the cache's lock covers all three calls, so no other holder can change the
        // image between them.
        std::scoped_lock lock{images->Mutex()};
        images->TrackImage(id);
        images->TouchImage(id);
        images->RefreshImage(id);
    };
    refresh();
    // A new image counts as dirty: the first refresh uploads it, and that is the runtime's sole
    // call.
    ASSERT_EQ(runtime.calls, std::vector<std::string>{"upload 0"});
    // The texels take 64 * 32 * 4 = 8192 bytes. Watching them is what lets a later guest write
    // make the image dirty again.
    EXPECT_TRUE(watchers.AnyWatched(address, 64 * 32 * 4));

    refresh();
    EXPECT_EQ(runtime.calls.size(), 1u) << "a clean image is not uploaded again";

    const u32 texel = 0x11223344;
    // Byte 128 is texel 32 of the first row, so this write of one texel lies inside the image.
    guest.Write(address + 128, reinterpret_cast<const u8*>(&texel), sizeof(texel));
    refresh();
    EXPECT_EQ(runtime.calls.back(), "upload 0");
}

TEST_F(DisplayImagesTest, ViewIsTheFrameFormatWithOpaqueAlpha) {
    const auto group = DisplayGroup();
    const u64 address = arena.Base() + 0x10000;
    const Vulkan::DisplayImages::ImageId id = images->FindImage(group, address);
    const vk::ImageView view = images->FindView(id, vk::Format::eR8G8B8A8Srgb);
    EXPECT_TRUE(view);
    EXPECT_EQ(images->FindView(id, vk::Format::eR8G8B8A8Srgb), view) << "the view is reused";

    const Image& image = cache->GetImage(Common::SlotId{id});
    // Two lookups of the same format leave a single view record.
    ASSERT_EQ(image.backing->view_infos.size(), 1u);
    const ImageViewInfo& info = image.backing->view_infos.front();
    EXPECT_EQ(info.format, vk::Format::eR8G8B8A8Srgb);
    // Alpha reads as one, so the alpha bytes in the game's buffer have no effect on the frame.
    EXPECT_EQ(info.mapping.a, vk::ComponentSwizzle::eOne);
    EXPECT_EQ(info.mapping.r, vk::ComponentSwizzle::eIdentity);
    EXPECT_EQ(info.level_count, 1u);
    EXPECT_EQ(info.layer_count, 1u);
}

} // namespace
