// The texture cache's lookup, overlap resolution, invalidation, refresh,
// readback, collection and samplers, on the test machine's device with the
// validation layer. Transfers are recorded by a fake runtime, except where the
// bytes themselves are the oracle: there the Vulkan runtime moves them.
#include "video_core/texture_cache/texture_cache.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/video_core/support/vulkan_fixture.h"
#include "tests/video_core/texture_cache/texture_cache_fakes.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_runtime.h"
#include "video_core/texture_cache/vulkan_cache_runtime.h"

namespace VideoCore {
namespace {

using namespace Testing;
using BindingType = TextureCache::BindingType;
using ImageDesc = TextureCache::ImageDesc;

constexpr u64 GiB = 1ull << 30;

// The fake runtime never switches backings.
class NoBackingSwitch final : public ImageRuntime {
public:
    void SetBackingSamples(Image&, u32, bool) override {
        ADD_FAILURE() << "unexpected backing switch";
    }
};

// The Vulkan runtime needs a helper for multisample copies, but the tests that build it use
// single-sample images, so a call here is a failure.
class NoMsBlits final : public Vulkan::MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {
        ADD_FAILURE() << "unexpected multisample copy";
    }
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {
        ADD_FAILURE() << "unexpected multisample copy";
    }
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {
        ADD_FAILURE() << "unexpected multisample copy";
    }
};

// Describes a one-level view in the image's own format. The result is passed to FindImage as a
// variable, because the lookup may rewrite the view.
ImageDesc Desc(const ImageInfo& info, BindingType type = BindingType::Texture) {
    ImageDesc desc;
    desc.info = info;
    desc.view_info.format = info.pixel_format;
    desc.view_info.level_count = 1;
    desc.type = type;
    return desc;
}

using Feature = vk::FormatFeatureFlagBits2;

// The fixture's rows and the 32-bit float colour and depth formats.
const std::array kSurfaceRows = {
    Vulkan::FormatRow{10, 0, vk::Format::eR8G8B8A8Unorm,
                      Feature::eSampledImage | Feature::eColorAttachment},
    Vulkan::FormatRow{10, 9, vk::Format::eR8G8B8A8Srgb, Feature::eSampledImage},
    Vulkan::FormatRow{1, 0, vk::Format::eR8Unorm, Feature::eSampledImage},
    Vulkan::FormatRow{4, 7, vk::Format::eR32Sfloat, Feature::eSampledImage},
};
const std::array kDepthRows = {
    Vulkan::FormatRow{3, 0, vk::Format::eD32Sfloat, Feature::eDepthStencilAttachment},
};

// A test calls FakeCache or VulkanCache before it touches the cache, which is null until then.
// FakeCache suits checks on decisions, VulkanCache checks on real bytes.
class TextureCacheTest : public VulkanTest::InstanceTest {
protected:
    TextureCacheTest() {
        format_tables = {kSurfaceRows, kDepthRows};
    }

    void SetUp() override {
        // Read once per process, before the first cache.
        _putenv_s("ORVAND_READBACK_LINEAR", "1");
        InstanceTest::SetUp();
        // Makes the logged watch addresses offsets into the arena.
        watchers.origin = arena.Base();
        // Needs the instance, which exists only after the base SetUp.
        data_source = std::make_unique<FakeDataSource>(*instance);
    }

    void TearDown() override {
        // The scheduler exists only after VulkanCache. Pending barriers are recorded first, then
        // the GPU is waited for, so nothing is still in use when the objects go.
        if (scheduler) {
            vk_runtime->FlushBarriers();
            scheduler->Finish();
        }
        // The cache goes before the objects it was given references to.
        cache.reset();
        // Dropped without being run, after the cache and before the instance, because queued work
        // can own device objects such as samplers.
        fake.deferred.clear();
        fake.priority.clear();
        // From here on the objects go in an order where each one is destroyed before those it was
        // built on.
        data_source.reset();
        cache_runtime.reset();
        image_runtime.reset();
        vk_runtime.reset();
        staging.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    // A cache recording its transfers, with this device's limits or others.
    TextureCache& FakeCache(TextureCache::DeviceLimits limits = {}) {
        cache = std::make_unique<TextureCache>(*instance, fake, no_switch, *data_source, watchers,
                                               guest, limits);
        // From now on a guest write to a watched page reaches this cache.
        guest.cache = cache.get();
        return *cache;
    }

    // A cache over the Vulkan runtime and draw scheduler.
    TextureCache& VulkanCache() {
        // Each object takes references to earlier ones, so the order of these lines is fixed.
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        staging = std::make_unique<StagingBuffers>(*instance, *scheduler);
        vk_runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, *staging, blits);
        image_runtime = std::make_unique<VulkanImageRuntime>(*vk_runtime);
        cache_runtime = std::make_unique<VulkanCacheRuntime>(
            *instance, *scheduler, *vk_runtime, [](const Vulkan::StagingBufferRef& ref) {
                // Makes the GPU's writes visible to the host before the bytes are read. A
                // reference to another kind of buffer fails the cast and is left alone.
                if (auto* buffer = dynamic_cast<Buffer*>(ref.buffer)) {
                    buffer->Invalidate(ref.offset, ref.size);
                }
            });
        cache = std::make_unique<TextureCache>(*instance, *cache_runtime, *image_runtime,
                                               *data_source, watchers, guest,
                                               TextureCache::LimitsOf(*instance));
        guest.cache = cache.get();
        return *cache;
    }

    u64 At(u64 offset) const {
        return arena.Base() + offset;
    }

    // Writes straight to the arena without asking the watchers, so a test has to call
    // InvalidateMemory itself for the cache to notice.
    void Fill(u64 address, u64 size, u8 value) {
        std::memset(arena.At(address), value, size);
    }

    // Looks the image up or creates it, without uploading anything for a new image that overlaps
    // nothing.
    Common::SlotId Find(const ImageInfo& info, BindingType type = BindingType::Texture) {
        ImageDesc desc = Desc(info, type);
        return cache->FindImage(desc);
    }

    // Finds and refreshes the image as a texture.
    Common::SlotId Use(const ImageInfo& info) {
        // The lookup only yields the image; FindTexture is what brings its contents up to date.
        const Common::SlotId id = Find(info);
        (void)cache->FindTexture(id, Desc(info));
        return id;
    }

    // Also works for an evicted image, as long as its slot has not been deleted yet.
    bool IsRegistered(Common::SlotId id) {
        return (cache->GetImage(id).flags & Registered) != 0;
    }

    // The image's level 0 read back from the device.
    std::vector<u8> ReadBack(Common::SlotId id) {
        Image& image = cache->GetImage(id);
        // Four bytes per texel, so this fits only the 32-bit colour images used with it.
        const u32 size = image.info.width * image.info.height * 4;
        VulkanTest::TestGpuBuffer buffer{*instance, size};
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                       {0, 0, 0}, {image.info.width, image.info.height, 1}};
        RuntimeImageAdapter adapter{image};
        vk_runtime->DownloadImage(adapter, buffer, {&copy, 1});
        // The barriers have to be recorded before Finish submits the work and waits; only then are
        // the mapped bytes complete.
        vk_runtime->FlushBarriers();
        scheduler->Finish();
        return buffer.Memory().Bytes();
    }

    // Declared before the guest memory, which keeps references to the arena and the watchers.
    GuestArena arena;
    FakeWatchers watchers;
    FakeGuestMemory guest{arena, watchers};
    FakeRuntime fake;
    NoBackingSwitch no_switch;
    NoMsBlits blits;
    std::unique_ptr<FakeDataSource> data_source;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<StagingBuffers> staging;
    std::unique_ptr<Vulkan::Runtime> vk_runtime;
    std::unique_ptr<VulkanImageRuntime> image_runtime;
    std::unique_ptr<VulkanCacheRuntime> cache_runtime;
    std::unique_ptr<TextureCache> cache;
};

TEST_F(TextureCacheTest, PagesListImagesAndWalksVisitEachOnce) {
    FakeCache();
    constexpr u64 Page = 1ull << 20;
    // One byte at the last byte of page 1, and a surface across pages 1 and 2.
    ImageInfo one_byte = LinearInfo(At(2 * Page - 1), 1, 1, 1, vk::Format::eR8Unorm, 8);
    // Overrides the computed size so that the range is exactly one byte.
    one_byte.guest_size = 1;
    const Common::SlotId small = Find(one_byte);
    // 256x64 at 4 bytes is 0x10000 bytes: 0x4000 of them lie in page 1 and 0xC000 in page 2.
    const Common::SlotId spanning = Find(LinearInfo(At(2 * Page - 0x4000), 256, 64));
    // The arena starts on a 1 MiB boundary, so offset Page is the start of a page of the cache's
    // list.
    const u64 page = At(Page) >> 20;
    EXPECT_EQ(cache->PageImages(page), (TextureCache::ImageIds{small, spanning}));
    EXPECT_EQ(cache->PageImages(page + 1), (TextureCache::ImageIds{spanning}));
    // The spanning image is listed in both pages but must be returned once.
    EXPECT_EQ(cache->WalkImages(At(Page), 2 * Page), (TextureCache::ImageIds{small, spanning}));
    // The walk leaves no image marked.
    EXPECT_EQ(cache->GetImage(spanning).flags & Picked, 0u);
    // The one-byte image is counted as 1024 bytes, the other at its real size of 65536.
    EXPECT_EQ(cache->TotalUsedMemory(), 1024u + 256 * 64 * 4);
}

TEST_F(TextureCacheTest, WalksAndRegistrationStopAtTheAddressSpaceEnd) {
    FakeCache();
    // A surface whose range runs past 2^40: listed in the last page only.
    ImageInfo info = LinearInfo((1ull << 40) - 0x1000, 64, 64);
    const Common::SlotId id = Find(info);
    // The address space has 2^20 pages of 1 MiB, so the last one has index 2^20 - 1.
    EXPECT_EQ(cache->PageImages(((1ull << 40) >> 20) - 1), (TextureCache::ImageIds{id}));
    // The walked range is 2 MiB long and also runs past the end; it has to stop there and still
    // find the image.
    EXPECT_EQ(cache->WalkImages((1ull << 40) - 0x1000, 1ull << 21),
              (TextureCache::ImageIds{id}));
    cache->UnmapMemory((1ull << 40) - 0x1000, 1ull << 21);
    EXPECT_FALSE(IsRegistered(id));
}

TEST_F(TextureCacheTest, ExactMatchesAndReplacement) {
    FakeCache();
    const ImageInfo unorm = LinearInfo(At(0), 64, 64);
    ImageInfo srgb = unorm;
    srgb.pixel_format = vk::Format::eR8G8B8A8Srgb;
    const Common::SlotId first = Find(unorm);
    // An equal description returns the cached image.
    EXPECT_EQ(Find(unorm), first);
    // Asking for the exact format makes a second image of the same memory.
    ImageDesc exact = Desc(srgb);
    // The flag asks for an exact format; without it, the UNORM image would also serve the sRGB
    // request.
    const Common::SlotId second = cache->FindImage(exact, true);
    ASSERT_NE(second, first);
    // Both match now; the later one in the list wins.
    EXPECT_EQ(Find(unorm), second);
    // A still later image of an incompatible format does not hide them.
    ImageInfo narrow = unorm;
    // The guest size is copied from the 32-bit surface, so this image covers the same memory in a
    // format that cannot stand in for it.
    narrow.pixel_format = vk::Format::eR8Unorm;
    ImageDesc narrow_desc = Desc(narrow);
    const Common::SlotId third = cache->FindImage(narrow_desc, true);
    ASSERT_NE(third, second);
    EXPECT_EQ(cache->PageImages(At(0) >> 20), (TextureCache::ImageIds{first, second, third}));
    EXPECT_EQ(Find(unorm), second);

    // The same memory and extent with more levels than the cached image: replaced.
    const ImageInfo other = LinearInfo(At(0x100000), 64, 64);
    const Common::SlotId one_level = Find(other);
    ImageInfo more = other;
    // The size is not recomputed, so the request covers the same bytes with more levels.
    more.levels = 3;
    const Common::SlotId replaced = Find(more);
    EXPECT_NE(replaced, one_level);
    EXPECT_FALSE(IsRegistered(one_level));
    EXPECT_EQ(cache->GetImage(replaced).info.levels, 3u);
    // The replacement goes through the failed-resolve path, which logs one line.
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "Image overlap resolve failed").size(), 1u);
}

TEST_F(TextureCacheTest, FindImageFromRangePicksBySize) {
    FakeCache();
    // 32x32x4 is 0x1000 bytes and 32x64x4 is 0x2000. Both images start at the same address, so
    // only the size tells them apart.
    const Common::SlotId small = Find(LinearInfo(At(0), 32, 32));   // 0x1000 bytes
    const Common::SlotId large = Find(LinearInfo(At(0), 32, 64));   // 0x2000 bytes
    ASSERT_EQ(cache->GetImage(small).info.guest_size, 0x1000u);
    ASSERT_EQ(cache->GetImage(large).info.guest_size, 0x2000u);
    struct Case {
        u64 size;
        Common::SlotId expected;
    };
    // The size has to match exactly: 0x3000 covers both images but yields an empty id and one
    // logged line.
    for (const Case& c : {Case{0x1000, small}, Case{0x2000, large}, Case{0x3000, {}}}) {
        EXPECT_EQ(cache->FindImageFromRange(At(0), c.size, false), c.expected) << c.size;
    }
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "Failed to find exact image match for copy").size(), 1u);
    // Only GPU-written, clean images carry GPU data.
    EXPECT_EQ(cache->FindImageFromRange(At(0), 0x2000, true), Common::SlotId{});
    // Replaces all flags at once, which also drops the dirty bits. Registered is kept because the
    // image is still in the page lists.
    cache->GetImage(large).flags = GpuModified | Registered;
    EXPECT_EQ(cache->FindImageFromRange(At(0), 0x2000, true), large);
}

TEST_F(TextureCacheTest, RequestInsideACachedChainIsServedByItsLevel) {
    FakeCache();
    const ImageInfo chain = LinearInfo(At(0), 256, 256, 3);
    const Common::SlotId chain_id = Find(chain);
    // The chain is 256, 128 and 64 wide, so a 64x64 request at the third offset is exactly its
    // level 2.
    ImageInfo level2 = LinearInfo(At(chain.mips[2].offset), 64, 64);
    ImageDesc desc = Desc(level2);
    EXPECT_EQ(cache->FindImage(desc), chain_id);
    // The lookup rewrote the descriptor, so a caller has to build its view from the changed one
    // and not from its own request.
    EXPECT_EQ(desc.view_info.base_level, 2u);
    EXPECT_EQ(desc.view_info.base_layer, 0u);
}

TEST_F(TextureCacheTest, CachedLevelsMoveIntoTheMergedImage) {
    FakeCache();
    const ImageInfo chain = LinearInfo(At(0), 256, 256, 2);
    const ImageInfo level1 = LinearInfo(At(chain.mips[1].offset), 128, 128);

    // Level 1 alone: nothing to merge into, so it stays.
    const Common::SlotId lone = Find(level1);
    const Common::SlotId without_merge = Find(chain);
    // Both images stay, side by side, and nothing is transferred.
    EXPECT_TRUE(IsRegistered(lone));
    EXPECT_NE(without_merge, lone);
    EXPECT_TRUE(fake.calls.empty());

    // Level 0 and level 1 cached: level 0 grows into the chain, level 1 is copied in.
    const ImageInfo other_chain = LinearInfo(At(0x400000), 256, 256, 2);
    const Common::SlotId base = Find(LinearInfo(At(0x400000), 256, 256));
    const Common::SlotId mip = Find(LinearInfo(At(0x400000 + other_chain.mips[1].offset), 128, 128));
    fake.calls.clear();
    const Common::SlotId merged = Find(other_chain);
    // The order matters: the new image is first filled from guest memory, then the cached level 0
    // and level 1 are copied over it. An upload after the copies would overwrite the cached
    // contents.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"upload 0 1", "copy 256x256 -> 256x256 L2",
                                                    "copy mip 128x128 to level 1 layer 0"}));
    // Both sources are gone from the page lists, so later lookups can only find the merged image.
    EXPECT_FALSE(IsRegistered(base));
    EXPECT_FALSE(IsRegistered(mip));
    EXPECT_EQ(cache->GetImage(merged).info.levels, 2u);
}

TEST_F(TextureCacheTest, ImagesThatNoLongerFitAreFreedOnlyWhenOld) {
    FakeCache();
    struct Case {
        u64 age;
        bool freed;
    };
    u64 offset = 0;
    // One image is 10 ticks old when the clash comes, the other 40; the limit lies somewhere
    // between.
    for (const Case& c : {Case{10, false}, Case{40, true}}) {
        const Common::SlotId cached = Find(LinearInfo(At(offset), 256, 256));
        // Ages the cached image by moving the runtime's tick on, without touching the image.
        fake.tick += c.age;
        // Starts inside the cached image but is none of its levels or layers.
        const Common::SlotId request = Find(LinearInfo(At(offset + 0x100), 16, 16));
        // The request gets its own image in both cases; only the fate of the old one differs.
        EXPECT_NE(request, cached);
        EXPECT_EQ(IsRegistered(cached), !c.freed) << c.age;
        // A 256x256 surface takes 0x40000 bytes, so the next case starts clear of this one.
        offset += 0x100000;
    }
}

TEST_F(TextureCacheTest, EqualSize3DIsExpandedAndDepthReplacesColour) {
    FakeCache();
    const ImageInfo flat = LinearInfo(At(0), 64, 64);
    const Common::SlotId flat_id = Find(flat);
    ImageInfo volume = flat;
    // Same address, extent and size as the flat image; only the type changes.
    volume.type = AmdGpu::ImageType::Color3D;
    volume.properties.is_volume = 1;
    fake.calls.clear();
    const Common::SlotId volume_id = Find(volume);
    EXPECT_NE(volume_id, flat_id);
    EXPECT_FALSE(IsRegistered(flat_id));
    EXPECT_EQ(cache->GetImage(volume_id).info.type, AmdGpu::ImageType::Color3D);
    // The new image is filled from the guest first and then receives the old image's contents.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"upload 0", "copy 64x64 -> 64x64 L1"}));

    const ImageInfo colour = LinearInfo(At(0x100000), 64, 64, 1, vk::Format::eR32Sfloat, 32);
    const Common::SlotId colour_id = Find(colour);
    ImageInfo depth = colour;
    depth.pixel_format = vk::Format::eD32Sfloat;
    depth.properties.is_depth = 1;
    fake.calls.clear();
    // A depth request over a colour image of the same memory takes over its contents by
    // conversion.
    const Common::SlotId depth_id = Find(depth, BindingType::DepthTarget);
    EXPECT_NE(depth_id, colour_id);
    EXPECT_FALSE(IsRegistered(colour_id));
    const Image& depth_image = cache->GetImage(depth_id);
    // The contents came from the cached image, so nothing is left to fetch from the guest. The
    // call list below confirms that no upload ran.
    EXPECT_EQ(depth_image.flags & Vulkan::ImageDirtyFlags, 0u);
    EXPECT_EQ(depth_image.info.htile_clear_mask, 0u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"color R32Sfloat -> depth D32Sfloat"}));
}

TEST_F(TextureCacheTest, UnresolvableSameAddressOverlapEndsTheProcess) {
    FakeCache();
    const ImageInfo small = LinearInfo(At(0), 64, 64, 1);
    (void)Find(small);
    // Same format and layout, larger, but neither more levels nor another tiling.
    ImageInfo larger = small;
    larger.layers = 1;
    // Twice the bytes at the same address, with a type that the cached image cannot grow into.
    larger.guest_size = small.guest_size * 2;
    larger.type = AmdGpu::ImageType::Color1D;
    // The lookup runs in a child process, so its abort does not end the test run.
    EXPECT_DEATH((void)Find(larger),
                 "Encountered unresolvable image overlap with equal memory address.");
}

TEST_F(TextureCacheTest, WritesBesideAndInsideImages) {
    FakeCache();
    // 0x1800 bytes: its last bytes share the page [0x1000, 0x2000).
    ImageInfo info = LinearInfo(At(0), 32, 48);
    ASSERT_EQ(info.guest_size, 0x1800u);
    const Common::SlotId id = Use(info);
    Image& image = cache->GetImage(id);
    // Using the image uploaded it, so a dirty bit seen later comes from the writes below.
    ASSERT_EQ(image.flags & Vulkan::ImageDirtyFlags, 0u);
    watchers.calls.clear();

    // Offset 0x1900 is past the image's end at 0x1800 but in its last page. Only the watch on that
    // page is given up, 0x800 bytes from 0x1000, and the image stays clean.
    cache->InvalidateMemory(At(0x1900), 1);
    EXPECT_EQ(watchers.calls, (std::vector<std::string>{"-0x1000+0x800"}));
    EXPECT_EQ(image.track_addr_end, At(0x1000));
    EXPECT_EQ(image.flags & Vulkan::ImageDirtyFlags, 0u);

    watchers.calls.clear();
    // This write is inside the image and makes it dirty. Only the part still watched, the first
    // 0x1000 bytes, is released; releasing the tail again would push its page count below zero.
    cache->InvalidateMemory(At(0x10), 1);
    EXPECT_NE(image.flags & CpuDirty, 0u);
    EXPECT_EQ(watchers.calls, (std::vector<std::string>{"-0x0+0x1000"}));
    // Zero means that no part of the image is tracked any more.
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_FALSE(watchers.AnyWatched(At(0), 0x1800));
}

TEST_F(TextureCacheTest, RefreshUploadsOnlyWhatChanged) {
    FakeCache();
    // An image inside one written page: a write beside it only may dirty it.
    const ImageInfo info = LinearInfo(At(0x100), 8, 8);
    const Common::SlotId id = Use(info);
    Image& image = cache->GetImage(id);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"upload 0"}));
    // The same write twice: the first refresh still uploads, the second finds the hash unchanged
    // and uploads nothing, which the empty string stands for.
    for (const char* expected : {"upload 0", ""}) {
        fake.calls.clear();
        // Offset 0x800 is in the watched page but outside the image, so the cache can only say
        // that the image may have changed.
        cache->InvalidateMemory(At(0x800), 4);
        EXPECT_NE(image.flags & MaybeCpuDirty, 0u);
        (void)cache->FindTexture(id, Desc(info));
        // The first hash was of the whole range; from then on the prefix matches.
        EXPECT_EQ(fake.calls, std::string{expected}.empty()
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{expected});
        EXPECT_EQ(image.flags & MaybeCpuDirty, 0u);
    }

    // Multisampled: stays dirty, nothing uploads.
    ImageInfo msaa = LinearInfo(At(0x200000), 64, 64);
    msaa.num_samples = 2;
    // The size depends on the sample count and has to be computed again.
    msaa.UpdateSize();
    Image& msaa_image = cache->GetImage(Find(msaa));
    fake.calls.clear();
    // Called directly, because the point is that a refresh neither uploads a multisampled image
    // nor clears its dirty bits.
    cache->RefreshImage(msaa_image);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(msaa_image.flags & Vulkan::ImageDirtyFlags, Vulkan::ImageDirtyFlags);

    // GPU-written: only a level whose bytes changed goes up.
    const ImageInfo chain = LinearInfo(At(0x400000), 64, 64, 3);
    const Common::SlotId chain_id = Use(chain);
    Image& written = cache->GetImage(chain_id);
    // With this bit set the refresh goes by level hashes, so that levels the guest did not write
    // keep what the GPU put there.
    written.flags |= GpuModified;
    for (u32 level : {1u, 2u}) {
        // Four changed bytes at the start of a level are enough to change its hash. Fill bypasses
        // the watches, so the invalidation follows by hand.
        Fill(chain.guest_address + chain.mips[level].offset, 4, static_cast<u8>(level));
        cache->InvalidateMemory(chain.guest_address + chain.mips[level].offset, 4);
        fake.calls.clear();
        (void)cache->FindTexture(chain_id, Desc(chain));
        // The first partial refresh has no level hashes yet.
        EXPECT_EQ(fake.calls, std::vector<std::string>{level == 1 ? "upload 0 1 2" : "upload 2"});
    }
}

TEST_F(TextureCacheTest, TargetsKeepTheirFirstMetadataAndLinkAStencilPlane) {
    FakeCache();
    ImageInfo colour = LinearInfo(At(0x100000), 64, 64);
    // Finding the render target below registers this address as metadata.
    colour.cmask_address = At(0x300000);
    const Common::SlotId colour_id = Find(colour, BindingType::RenderTarget);
    (void)cache->FindRenderTarget(colour_id, Desc(colour, BindingType::RenderTarget));
    ASSERT_TRUE(cache->FindMetaData(colour.cmask_address));
    EXPECT_EQ(cache->FindMetaData(colour.cmask_address)->type, MetaDataType::CMask);
    // Set by hand as a marker: finding the target again must keep the entry instead of making a
    // new one with a fresh mask.
    cache->GetMetaData(colour.cmask_address)->clear_mask = 1;
    (void)cache->FindRenderTarget(colour_id, Desc(colour, BindingType::RenderTarget));
    EXPECT_EQ(cache->FindMetaData(colour.cmask_address)->clear_mask, 1u);

    ImageInfo depth = LinearInfo(At(0x200000), 64, 64, 1, vk::Format::eD32Sfloat, 32);
    depth.properties.is_depth = 1;
    depth.htile_address = At(0x310000);
    depth.stencil_address = At(0x320000);
    // One byte of stencil per texel.
    depth.stencil_size = 64 * 64;
    const Common::SlotId depth_id = Find(depth, BindingType::DepthTarget);
    // The second pass must not make another stencil plane or move the link.
    for (int use = 0; use < 2; ++use) {
        (void)cache->FindDepthTarget(depth_id, Desc(depth, BindingType::DepthTarget));
    }
    EXPECT_EQ(cache->FindMetaData(depth.htile_address)->type, MetaDataType::HTile);
    // One plane, made once, without a host format, linked to its depth image.
    const TextureCache::ImageIds planes = cache->PageImages(depth.stencil_address >> 20);
    ASSERT_EQ(planes.size(), 1u);
    const Image& stencil = cache->GetImage(planes.front());
    EXPECT_EQ(stencil.info.guest_address, depth.stencil_address);
    EXPECT_EQ(stencil.info.guest_size, depth.stencil_size);
    EXPECT_EQ(stencil.info.pixel_format, vk::Format::eUndefined);
    EXPECT_EQ(stencil.linked_depth_id, depth_id);
    // The uid is kept beside the slot id because slots are reused; a matching id alone does not
    // prove that it is still the same image.
    EXPECT_EQ(stencil.linked_depth_uid, cache->GetImage(depth_id).uid);
}

TEST_F(TextureCacheTest, CollectorBudgets) {
    struct Case {
        std::optional<u64> budget;
        ImageGcBudgets expected;
    };
    // The three values rise from left to right. A 4 GiB budget gives 0, 1.6 and 3.2 GiB. Without a
    // budget, and with one of 1 GiB, the last two rest at their floors of 1.5 and 3 GiB.
    const Case cases[] = {
        {std::nullopt, {0, 3 * GiB / 2, 3 * GiB}},
        // 4, 11.2 and 14.4 GiB, rounded down.
        {16 * GiB, {4 * GiB, 12025908429ull, 15461882266ull}},
        {4 * GiB, {0, 1717986919ull, 3435973837ull}},
        // Below the floors.
        {1 * GiB, {0, 3 * GiB / 2, 3 * GiB}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeImageGcBudgets(c.budget), c.expected);
    }
    // Three quarters, seven eighths and fifteen sixteenths of the device limit: 4000 gives 3000,
    // 3500 and 3750.
    EXPECT_EQ(ComputeSamplerGcBudgets(4000, vk::DriverId::eMesaLlvmpipe),
              (SamplerGcBudgets{3000, 3500, 3750}));
    // For this driver id the same fractions are taken of 1024 instead of 4000.
    EXPECT_EQ(ComputeSamplerGcBudgets(4000, static_cast<vk::DriverId>(28)),
              (SamplerGcBudgets{768, 896, 960}));
}

TEST_F(TextureCacheTest, CollectorEvictsOldestImagesWithinItsBudget) {
    FakeCache();
    // Twelve images touched at tick 0: the limit is 0 below tick 16, and a
    // run's budget of 10 takes the oldest first.
    std::vector<Common::SlotId> ids;
    for (u64 i = 0; i < 12; ++i) {
        ids.push_back(Find(LinearInfo(At(i * 0x10000), 16, 16)));
    }
    // The first run uses up its budget on images 0 to 9; the two left over go in the next run.
    cache->RunGarbageCollector();
    // An evicted image can still be asked for its flags because its slot is deleted by deferred
    // work that has not run yet.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(IsRegistered(ids[i]), i >= 10) << i;
    }
    cache->RunGarbageCollector();
    EXPECT_FALSE(IsRegistered(ids[11]));

    // Touched at tick 10: a candidate from tick 26 on.
    while (cache->GcTick() < 10) {
        cache->RunGarbageCollector();
    }
    const Common::SlotId late = Find(LinearInfo(At(0x200000), 16, 16));
    // Stops before the run at tick 26, the first whose limit, 26 - 16 = 10, reaches this image.
    while (cache->GcTick() < 26) {
        cache->RunGarbageCollector();
    }
    EXPECT_TRUE(IsRegistered(late));
    cache->RunGarbageCollector();
    EXPECT_FALSE(IsRegistered(late));

    // A GPU-written, clean image survives unless linear and under pressure.
    const Common::SlotId modified = Find(LinearInfo(At(0x300000), 16, 16));
    // Overwrites the flags, so the image counts as written by the GPU and has no dirty bits.
    cache->GetImage(modified).flags = GpuModified | Registered;
    // Far beyond the 16 ticks that are enough for an ordinary image. No memory usage is reported
    // here, so there is no pressure.
    while (cache->GcTick() < 200) {
        cache->RunGarbageCollector();
    }
    EXPECT_TRUE(IsRegistered(modified));
    // Slots are reused only once their deletion tick has passed.
    EXPECT_TRUE(cache->IsLive(ids[0]));
    // Runs the deletions as if the GPU had passed their tick; only then does the slot become free.
    fake.RunDeferred();
    EXPECT_FALSE(cache->IsLive(ids[0]));
}

TEST_F(TextureCacheTest, EvictedModifiedImageReachesGuestMemoryFirst) {
    FakeCache();
    fake.usage = 2 * GiB; // above the pressure mark
    const ImageInfo info = LinearInfo(At(0), 64, 64);
    const Common::SlotId id = Use(info);
    (void)cache->FindRenderTarget(id, Desc(info, BindingType::RenderTarget));
    // Leaves the image GPU-written and clean, the state in which its contents exist nowhere else.
    cache->GetImage(id).flags &= ~Vulkan::ImageDirtyFlags;
    // A GPU-written image under pressure is kept longer than the 16 ticks of an ordinary one.
    while (cache->GcTick() < 81) {
        cache->RunGarbageCollector();
    }
    // The download is queued; the image still holds the only copy.
    ASSERT_EQ(fake.priority.size(), 1u);
    EXPECT_TRUE(IsRegistered(id));
    // The arena started zeroed, so a zero here shows that nothing has been written back yet.
    EXPECT_EQ(arena.At(info.guest_address)[0], 0);
    // Completes the download: the staging bytes go to guest memory and the image is dropped from
    // the page lists.
    fake.RunPriority();
    EXPECT_FALSE(IsRegistered(id));
    const std::vector<u8> expected(info.guest_size, fake.download_byte);
    EXPECT_EQ(std::vector<u8>(arena.At(info.guest_address),
                              arena.At(info.guest_address) + info.guest_size),
              expected);
    // The memory no longer belongs to the evicted image, so the lookup makes a new one.
    EXPECT_NE(Find(info), id);
}

TEST_F(TextureCacheTest, GuestInvalidationsRaceCommandProcessorLookups) {
    FakeCache();
    const ImageInfo info = LinearInfo(At(0), 64, 64);
    const Common::SlotId id = Use(info);
    std::atomic<bool> stop{false};
    std::thread guest_thread{[&] {
        while (!stop) {
            // Offset 0x20000 is outside the image, which ends at 0x4000, but in the same 1 MiB
            // page. The invalidation therefore walks the same list as the lookups without making
            // the image dirty.
            cache->InvalidateMemory(At(0x20000), 4);
        }
    }};
    int missed = 0;
    for (int i = 0; i < 20000; ++i) {
        // Walks mark images as picked while they run. If the two threads' walks could interleave,
        // one might skip an image the other had marked, and the lookup would miss.
        missed += cache->FindImageFromRange(info.guest_address, info.guest_size, false) != id;
    }
    stop = true;
    // Joined before the checks, so the flags are read with no other thread running.
    guest_thread.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(cache->GetImage(id).flags & Picked, 0u);
}

// Mended: the lookups set GpuModified outside the main mutex. A guest-thread
// invalidation updating the same flags under the mutex could write its older
// copy back over the bit, and the GPU-written image was then evicted without
// a read-back. The test holds the guest's update half done.
TEST_F(TextureCacheTest, GpuWritesMarkedByLookupsSurviveAGuestInvalidation) {
    FakeCache();
    const ImageInfo info = LinearInfo(At(0), 64, 64);
    const Common::SlotId id = Use(info);
    // Plain function pointers are enough, as the lambdas capture nothing.
    const struct {
        const char* name;
        void (*find)(TextureCache&, Common::SlotId, const ImageInfo&);
    } lookups[] = {
        {"render target",
         [](TextureCache& cache, Common::SlotId image, const ImageInfo& target) {
             (void)cache.FindRenderTarget(image, Desc(target, BindingType::RenderTarget));
         }},
        {"storage image",
         [](TextureCache& cache, Common::SlotId image, const ImageInfo& storage) {
             (void)cache.FindTexture(image, Desc(storage, BindingType::Storage));
         }},
    };
    for (const auto& lookup : lookups) {
        // Clears the bit so that each lookup has to set it again itself.
        cache->GetImage(id).flags &= ~GpuModified;
        std::thread command_processor;
        {
            // Held while the other thread starts its lookup, so a lookup that takes the mutex to
            // set the bit has to wait until the write below is done.
            std::scoped_lock lock{cache->GetMutex()};
            Image& image = cache->GetImage(id);
            // The first half of the guest's update: the flags are read now and written back later.
            const u32 seen = image.flags;
            command_processor = std::thread{[&] { lookup.find(*cache, id, info); }};
            // Gives the other thread time to reach its flag update while the old copy is still
            // held.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The second half: writing the old copy back erases any bit set since it was read. A
            // lookup that waited for the mutex sets its bit after this, and the bit survives.
            image.flags = seen | CpuDirty;
        }
        command_processor.join();
        EXPECT_NE(cache->GetImage(id).flags & GpuModified, 0u) << lookup.name;
    }
}

TEST_F(TextureCacheTest, SamplersAreCachedByWhatTheyDo) {
    FakeCache();
    AmdGpu::Sampler plain{};
    const vk::Sampler first = cache->GetSampler(plain, {0}, false);
    // This sampler uses no custom border colour, so the table address does not matter and the
    // cached one is returned.
    EXPECT_EQ(cache->GetSampler(plain, {0x1234}, false), first);
    // The last argument is part of the identity.
    EXPECT_NE(cache->GetSampler(plain, {0}, true), first);
    EXPECT_EQ(cache->SamplerCount(), 2u);

    // Custom border colours: two colours, two samplers.
    AmdGpu::Sampler custom{};
    custom.dwords[3] = (3u << 30) | 1; // entry 1 of the table
    const u64 table = At(0x1000);
    const std::array<float, 4> red{1, 0, 0, 1};
    // Each entry is four floats, 16 bytes, so entry 1 starts at offset 16.
    std::memcpy(arena.At(table + 16), red.data(), 16);
    // The table address is passed in units of 256 bytes, which is why it has to be aligned to 256.
    const vk::Sampler red_sampler = cache->GetSampler(custom, {table >> 8}, false);
    const std::array<float, 4> blue{0, 0, 1, 1};
    // Same descriptor and same address, but other bytes: the colour found there decides which
    // sampler is meant, not the address.
    std::memcpy(arena.At(table + 16), blue.data(), 16);
    EXPECT_NE(cache->GetSampler(custom, {table >> 8}, false), red_sampler);
    // The entry is read on each of the two requests, since the cache cannot know that the colour
    // is unchanged.
    EXPECT_EQ(guest.reads, (std::vector<u64>{table + 16, table + 16}));

    // A table in reserved, uncommitted memory: read without faulting, as zeros.
    void* reserved = VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    (void)cache->GetSampler(custom, {reinterpret_cast<u64>(reserved) >> 8}, false);
    VirtualFree(reserved, 0, MEM_RELEASE);
    // Two plain samplers, then red, blue and the all-zero colour.
    EXPECT_EQ(cache->SamplerCount(), 5u);
}

TEST_F(TextureCacheTest, EvictedSamplerLivesToItsTick) {
    TextureCache::DeviceLimits limits;
    limits.max_sampler_allocations = 4; // trigger at 3
    FakeCache(limits);
    // A different LOD bias makes three distinct samplers, which is the trigger count: three
    // quarters of 4.
    for (u32 i = 0; i < 3; ++i) {
        AmdGpu::Sampler sampler{};
        sampler.dwords[2] = i; // LOD bias
        (void)cache->GetSampler(sampler, {0}, false);
    }
    // The samplers were last used at tick 0, so the runs have to go past tick 16 before all three
    // are old enough.
    while (cache->GcTick() <= 16) {
        cache->RunGarbageCollector();
    }
    EXPECT_EQ(cache->SamplerCount(), 0u);
    // Still owned by the deferred work until the GPU passes the tick.
    EXPECT_EQ(fake.deferred.size(), 3u);
    // Destroys the samplers while the device still exists.
    fake.RunDeferred();
    fake.deferred.clear();
}

TEST(SamplerSettingsTest, DescriptorFieldsAndDeviceLimits) {
    AmdGpu::Sampler sampler{};
    // The field holds the power of two: 4 means 2^4 = 16.
    sampler.dwords[0] = (4u << 9);                         // 16x anisotropy
    // Both limits have eight fraction bits: 0x100 / 256 is 1 and 0x400 / 256 is 4.
    sampler.dwords[1] = 0x100 | (0x400u << 12);            // LOD 1 to 4
    // The bias is a 14-bit signed number with eight fraction bits: 0x3F00 - 0x4000 is -0x100,
    // which is -1.
    sampler.dwords[2] = 0x3F00 | (3u << 20) | (3u << 22);  // bias -1, anisotropic filters
    SamplerDeviceFacts facts{true, 8.0f, 16.0f, true};
    const vk::SamplerCreateInfo with = MakeSamplerSettings(sampler, {}, false, facts).create_info;
    EXPECT_EQ(with.mipLodBias, -1.0f);
    EXPECT_EQ(with.minLod, 1.0f);
    EXPECT_EQ(with.maxLod, 4.0f);
    EXPECT_TRUE(with.anisotropyEnable);
    // The descriptor asks for 16, but the device facts allow 8.
    EXPECT_EQ(with.maxAnisotropy, 8.0f);
    // A minimum above the maximum is raised to it.
    AmdGpu::Sampler inverted{};
    // The minimum is 0x200 / 256 = 2 and the maximum 0x100 / 256 = 1. The maximum comes out as 2,
    // because Vulkan requires it not to be below the minimum.
    inverted.dwords[1] = 0x200 | (0x100u << 12);
    const vk::SamplerCreateInfo raised = MakeSamplerSettings(inverted, {}, false, facts).create_info;
    EXPECT_EQ(raised.minLod, 2.0f);
    EXPECT_EQ(raised.maxLod, 2.0f);
    // Without the device feature the same descriptor must give anisotropy off and a ratio of 1.
    facts.anisotropy = false;
    const vk::SamplerCreateInfo without = MakeSamplerSettings(sampler, {}, false, facts).create_info;
    EXPECT_FALSE(without.anisotropyEnable);
    EXPECT_EQ(without.maxAnisotropy, 1.0f);
}

TEST_F(TextureCacheTest, CpuWrittenTextureRefreshesOnTheDevice) {
    VulkanCache();
    const ImageInfo info = LinearInfo(At(0), 16, 16);
    // Filled before the image exists, so the first upload already carries these bytes.
    Fill(info.guest_address, info.guest_size, 0x11);
    const Common::SlotId id = Use(info);
    EXPECT_EQ(ReadBack(id), std::vector<u8>(info.guest_size, 0x11));

    Fill(info.guest_address, info.guest_size, 0x77);
    // Fill does not go through the watches, so without this call the cache would keep the old
    // contents.
    cache->InvalidateMemory(info.guest_address, info.guest_size);
    // The image is refreshed in place and not replaced.
    EXPECT_EQ(Use(info), id);
    EXPECT_EQ(ReadBack(id), std::vector<u8>(info.guest_size, 0x77));
}

TEST_F(TextureCacheTest, GpuWrittenTargetReachesGuestMemoryAndStaysClean) {
    VulkanCache();
    const ImageInfo info = LinearInfo(At(0x10000), 16, 16);
    const Common::SlotId id = Find(info, BindingType::RenderTarget);
    (void)cache->FindRenderTarget(id, Desc(info, BindingType::RenderTarget));
    ASSERT_TRUE(watchers.AnyWatched(info.guest_address, info.guest_size));
    {
        // The adapter lives only for the clear.
        RuntimeImageAdapter adapter{cache->GetImage(id)};
        vk::ClearValue clear{};
        // In RGBA8 UNORM 1.0 is stored as 0xFF and 0.0 as 0x00, which gives the byte pattern
        // expected below.
        clear.color.float32 = std::array<float, 4>{1.0f, 0.0f, 1.0f, 0.0f};
        vk_runtime->ClearImage(adapter, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}, clear);
    }
    // Writes the image back through the fake guest memory, which invalidates on any watched page.
    // The cache therefore has to lift its watches before the write and set them again after it.
    cache->ProcessDownloadImages();
    std::vector<u8> expected;
    for (u32 i = 0; i < 16 * 16; ++i) {
        expected.insert(expected.end(), {0xFF, 0x00, 0xFF, 0x00});
    }
    EXPECT_EQ(std::vector<u8>(arena.At(info.guest_address),
                              arena.At(info.guest_address) + info.guest_size),
              expected);
    // The write did not fault into an invalidation, and the watches are back.
    const Image& image = cache->GetImage(id);
    EXPECT_EQ(image.flags & Vulkan::ImageDirtyFlags, 0u);
    EXPECT_TRUE(watchers.AnyWatched(info.guest_address, info.guest_size));
}

} // namespace
} // namespace VideoCore
