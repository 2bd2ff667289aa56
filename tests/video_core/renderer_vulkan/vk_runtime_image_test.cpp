/*
 * Runs the image operations of Vulkan::Runtime on real images and compares what comes back:
 * uploads, copies, clears, resolves, depth transfers and sample count switches. A known word
 * pattern is uploaded, moved by the runtime and downloaded again, while flags, layouts and log
 * lines show the side effects. TestImage holds the state that the runtime reads and changes, with
 * one backing for each recorded sample count. Draws between backings are only logged as text, and
 * staging buffers are counted as they are created. Work is merely recorded until the fixture's
 * Finish flushes the barriers and waits on the scheduler, so results may be read only after that.
 */
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Vulkan::RuntimeImageInfo;
using VulkanTest::TestGpuBuffer;

// A real buffer handed out front to back; a test never fills it.
class TestStreamBuffer : public Vulkan::GpuStreamBuffer {
public:
    TestStreamBuffer(const Vulkan::Instance& instance, u64 size) : memory{instance, size} {}
    vk::Buffer Handle() const noexcept override {
        return memory.Handle();
    }
    u64 SizeBytes() const noexcept override {
        return memory.SizeBytes();
    }
    // There is no mapped pointer to offer, so staged bytes cannot be written through this buffer
    // from the CPU.
    u8* MappedData() const noexcept override {
        return nullptr;
    }
    std::optional<u64> Reserve(u64 size, u64 alignment, bool) override {
        // Rounds the cursor up to the next multiple: cursor 5 with alignment 4 gives (5 + 3) / 4 *
        // 4 = 8. Alignments 0 and 1 take the cursor as it is, which also avoids dividing by zero.
        const u64 offset = alignment > 1 ? (cursor + alignment - 1) / alignment * alignment : cursor;
        // A request that does not fit leaves the cursor alone, so a smaller one can still succeed
        // later. Space is never reclaimed and the cursor never wraps.
        if (offset + size > SizeBytes()) {
            return std::nullopt;
        }
        cursor = offset + size;
        return offset;
    }
    u64 LastUseTick() const noexcept override {
        return 0;
    }

private:
    TestGpuBuffer memory;
    u64 cursor = 0;
};

// Staging buffers are real buffers.
class BufferFactory : public Vulkan::StagingBufferFactory {
public:
    explicit BufferFactory(const Vulkan::Instance& instance_) : instance{instance_} {}
    std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64 size, VideoCore::MemoryType,
                                                    std::string_view) override {
        ++created;
        return std::make_unique<TestGpuBuffer>(instance, size);
    }
    std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(VideoCore::MemoryType,
                                                                u64) override {
        ++created;
        // Smaller than the pool asks: the tests stage a few bytes.
        return std::make_unique<TestStreamBuffer>(instance, 1 << 20);
    }
    const Vulkan::Instance& instance;
    // Counts both kinds of buffer together, from the moment the fixture builds the factory.
    int created = 0;
};

// Records the draws that would move contents between backings.
class RecordingBlitHelper : public Vulkan::MsBlitHelper {
public:
    // Only a line of text is kept and nothing is drawn, so a backing reached through this call
    // holds no copied contents. The tests compare the whole string, so its wording matters.
    void CopyBetweenMsImages(u32 width, u32 height, u32 dst_samples, vk::Format,
                             bool src_msaa, vk::Image src, vk::Image dst) override {
        calls.push_back(fmt::format("copy {}x{} to {} samples from {}", width, height, dst_samples,
                                    src_msaa ? "msaa" : "single"));
        (void)src;
        (void)dst;
    }
    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples, vk::Format,
                                   vk::Format, vk::Image, vk::Image) override {
        calls.push_back(fmt::format("depth {}x{} {} samples", width, height, num_samples));
    }
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {
        calls.push_back("from multisampled depth");
    }
    std::vector<std::string> calls;
};

// An image with real backings and whole-image state tracking, as the
// texture cache keeps them.
class TestImage : public Vulkan::RuntimeImage {
public:
    // The sample count exists twice: info.num_samples is the recorded one, vk_samples is what the
    // Vulkan image really gets. They are passed separately because the two may differ.
    TestImage(const Vulkan::Instance& instance_, RuntimeImageInfo info_, u32 vk_samples = 1)
        : instance{instance_}, info{info_} {
        const bool depth = info.is_depth;
        // Kept as a template for later backings, which reuse everything except the sample count.
        create_info = vk::ImageCreateInfo{
            {},
            info.type,
            info.pixel_format,
            {info.width, info.height, info.depth},
            info.levels,
            info.layers,
            static_cast<vk::SampleCountFlagBits>(vk_samples),
            vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                vk::ImageUsageFlagBits::eSampled |
                (depth ? vk::ImageUsageFlagBits::eDepthStencilAttachment
                       : vk::ImageUsageFlagBits::eColorAttachment)};
        aspect = depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
        AddBacking(info.num_samples, static_cast<vk::SampleCountFlagBits>(vk_samples));
    }
    // Destroys each backing, current or not, since switching away from one never frees it.
    ~TestImage() override {
        for (Backing& backing : backings) {
            instance.GetAllocator()->DestroyImage(backing.image, backing.allocation);
        }
    }

    // The subresource range is ignored: state is held for the whole image, and only for the
    // current backing. The others keep the layout they were left in.
    void GetBarriers(Vulkan::ImageBarriers& barriers, vk::ImageLayout layout,
                     vk::AccessFlags2 access, vk::PipelineStageFlags2 stage,
                     std::optional<vk::ImageSubresourceRange>) override {
        Backing& b = *current;
        constexpr vk::AccessFlags2 writes =
            AccessBit::eShaderWrite | AccessBit::eTransferWrite | AccessBit::eMemoryWrite;
        // A repeated read in the same layout needs no barrier, but a repeated write does, because
        // the two writes must still be ordered. Two transfer reads in a row therefore give one
        // barrier at most, two transfer writes give two.
        if (layout == b.layout && access == b.access && !(b.access & writes)) {
            return;
        }
        // The source half comes from the old state, so the barrier has to be built before the
        // three assignments below overwrite it.
        barriers.push_back({b.stage, b.access, stage, access, b.layout, layout,
                            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, b.image,
                            {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}});
        b.stage = stage;
        b.access = access;
        b.layout = layout;
    }
    const RuntimeImageInfo& Info() const override {
        return info;
    }
    vk::ImageAspectFlags AspectMask() const override {
        return aspect;
    }
    // Returned by reference because the runtime both reads and changes the flags; the tests set
    // and check the same field directly.
    u32& Flags() override {
        return flags;
    }
    // Limits what a switch can create: with 4 as the highest bit, a request for 8 samples ends up
    // with a 4-sample image.
    vk::SampleCountFlags SupportedSamples() const override {
        // What lavapipe offers for these formats.
        return vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4;
    }
    bool HasBacking() const override {
        return current != nullptr;
    }
    vk::Image Handle() const override {
        return current->image;
    }
    u32 BackingSamples() const override {
        return current->num_samples;
    }
    // Looks up the recorded count, not the Vulkan one, so a 4-sample image recorded as 8 is found
    // again under 8 and never mistaken for the backing recorded as 4. A backing that is found
    // returns with its contents and tracked state; a new one starts undefined.
    void SwitchBacking(u32 num_samples, vk::SampleCountFlagBits samples) override {
        for (Backing& backing : backings) {
            if (backing.num_samples == num_samples) {
                current = &backing;
                return;
            }
        }
        AddBacking(num_samples, samples);
    }
    // Overwrites the tracked state of the current backing without adding a barrier, so the caller
    // must already have brought the image into that state.
    void SetState(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                  vk::ImageLayout layout) override {
        current->stage = stage;
        current->access = access;
        current->layout = layout;
    }

    std::size_t NumBackings() const {
        return backings.size();
    }
    vk::SampleCountFlagBits VulkanSamples() const {
        return current->vk_samples;
    }
    // The index follows the order of creation, so 0 is the backing made by the constructor.
    Layout LayoutOf(std::size_t backing) const {
        return backings[backing].layout;
    }

    u32 flags = 0;

private:
    struct Backing {
        vk::Image image;
        Vulkan::Allocation* allocation;
        u32 num_samples;
        vk::SampleCountFlagBits vk_samples;
        // A fresh image has no contents to keep. Its first barrier waits for all earlier commands,
        // makes no writes available and leaves the undefined layout.
        vk::PipelineStageFlags2 stage = Stage::eAllCommands;
        vk::AccessFlags2 access{};
        Layout layout = Layout::eUndefined;
    };

    void AddBacking(u32 num_samples, vk::SampleCountFlagBits samples) {
        vk::ImageCreateInfo backing_info = create_info;
        backing_info.samples = samples;
        // The entry is stored first so that the allocator can write the image and allocation
        // straight into it.
        Backing& backing = backings.emplace_back(Backing{{}, nullptr, num_samples, samples});
        EXPECT_EQ(instance.GetAllocator()->CreateImage(backing_info, {}, &backing.image,
                                                       &backing.allocation),
                  vk::Result::eSuccess);
        current = &backing;
    }

    const Vulkan::Instance& instance;
    RuntimeImageInfo info;
    vk::ImageCreateInfo create_info;
    vk::ImageAspectFlags aspect;
    // A deque, because appending at its end leaves references to existing elements valid. With a
    // vector, `current` could dangle after a growth.
    std::deque<Backing> backings;
    Backing* current = nullptr;
};

// Type, depth and sample count keep the defaults of RuntimeImageInfo; tests that need others set
// them afterwards. The pitch is in texels and equals the width, so rows have no padding.
RuntimeImageInfo ColorInfo(u32 width, u32 height, u32 layers = 1, u32 levels = 1,
                           vk::Format format = vk::Format::eR8G8B8A8Unorm) {
    RuntimeImageInfo info{};
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.layers = layers;
    info.levels = levels;
    info.pitch = width;
    return info;
}

// Zero row length and image height mean tightly packed data in Vulkan, and all layers follow each
// other from offset 0. Extents halve with each mip but stay at least 1: width 4 at mip 3 is 4 >> 3
// = 0, raised to 1. Depth is not reduced by the mip.
vk::BufferImageCopy Region(const RuntimeImageInfo& info, vk::ImageAspectFlags aspect,
                           u32 mip = 0) {
    return {0,
            0,
            0,
            {aspect, mip, 0, info.layers},
            {0, 0, 0},
            {std::max(1u, info.width >> mip), std::max(1u, info.height >> mip), info.depth}};
}

class VkRuntimeImageTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        // The base SetUp has to run first, as the instance is dereferenced from here on. The
        // runtime comes last because it is given all the others.
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        factory = std::make_unique<BufferFactory>(*instance);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, *factory, blits);
    }
    void TearDown() override {
        // Recorded uploads may still read the buffers in `keep`, so the work must end before they
        // are freed. The rest is then taken down in reverse order of creation.
        Finish();
        keep.clear();
        runtime.reset();
        factory.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    void Finish() {
        // Pending barriers must be recorded before the scheduler finishes, or they would miss this
        // batch of work.
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    // Fills a buffer with `words` and uploads it into the image.
    void Upload(TestImage& image, const std::vector<u32>& words) {
        auto buffer = std::make_unique<TestGpuBuffer>(*instance, words.size() * 4);
        buffer->Memory().Write({reinterpret_cast<const u8*>(words.data()), words.size() * 4});
        const std::array region = {Region(image.Info(), image.AspectMask())};
        runtime->UploadImage(image, *buffer, region);
        // The upload is only recorded at this point and the GPU reads the buffer later, so it has
        // to live until TearDown has finished the work.
        keep.push_back(std::move(buffer));
    }

    // The image's mip 0, all layers, read back.
    std::vector<u32> Download(TestImage& image, u32 words) {
        TestGpuBuffer buffer{*instance, words * 4u};
        const std::array region = {Region(image.Info(), image.AspectMask())};
        runtime->DownloadImage(image, buffer, region);
        // Needed twice over: the words are valid only once the GPU has written them, and the local
        // buffer must not be destroyed while a recorded copy still targets it.
        Finish();
        return buffer.Memory().Words();
    }

    // Consecutive values make each word of a pattern unique, so a shifted or swapped texel shows
    // up. Seed 1 starts at 0x01000193 and seed 2 at 0x02000326, far enough apart that the short
    // patterns used here never overlap.
    static std::vector<u32> Pattern(u32 count, u32 seed) {
        std::vector<u32> words(count);
        for (u32 i = 0; i < count; ++i) {
            words[i] = seed * 0x01000193u + i;
        }
        return words;
    }

    RecordingBlitHelper blits;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<BufferFactory> factory;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::vector<std::unique_ptr<TestGpuBuffer>> keep;
};

TEST_F(VkRuntimeImageTest, UploadCopyDownloadAndFlags) {
    TestImage src{*instance, ColorInfo(8, 8)};
    TestImage dst{*instance, ColorInfo(8, 8)};
    const std::vector<u32> pattern = Pattern(64, 1);
    // Two bits are set so that the check can tell clearing the dirty bit from resetting the whole
    // field.
    src.flags = Vulkan::CpuDirty | Vulkan::GpuModified;
    Upload(src, pattern);
    EXPECT_EQ(src.flags, u32{Vulkan::GpuModified}) << "upload clears only the dirty bits";
    // Starts with a bit the source lacks, so the check below proves that the copy replaces the
    // flags instead of adding to them.
    dst.flags = Vulkan::MaybeCpuDirty;
    runtime->CopyImage(src, dst);
    EXPECT_EQ(dst.flags, u32{Vulkan::GpuModified}) << "taken from the source";
    EXPECT_EQ(Download(dst, 64), pattern);
}

TEST_F(VkRuntimeImageTest, LayerAndMipCountsMeetAtTheMinimum) {
    // Six layers into four: the first four arrive, with one warning.
    TestImage six{*instance, ColorInfo(4, 4, 6)};
    TestImage four{*instance, ColorInfo(4, 4, 4)};
    const std::vector<u32> pattern = Pattern(16 * 6, 2);
    Upload(six, pattern);
    runtime->CopyImage(six, four);
    // A 4x4 layer takes 16 words, so layers 0 to 3 are the first 64 of the 96 uploaded.
    EXPECT_EQ(Download(four, 16 * 4), std::vector<u32>(pattern.begin(), pattern.begin() + 64));
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "Coercing copy source layers 6 and destination layers 4 to minimum.")
                  .size(),
              1u);

    // Two mips into one: only mip 0 is copied.
    TestImage two_mips{*instance, ColorInfo(8, 8, 1, 2)};
    TestImage one_mip{*instance, ColorInfo(8, 8, 1, 1)};
    const std::vector<u32> mip0 = Pattern(64, 3);
    // The region covers mip 0 only, so mip 1 of the source never receives data.
    Upload(two_mips, mip0);
    runtime->CopyImage(two_mips, one_mip);
    EXPECT_EQ(Download(one_mip, 64), mip0);
}

// The layered image is transferred as 4 layers of 16 words and the volume as 1 layer of depth 4.
// Both are 64 words in the same order, so layer n must come back as slice n.
TEST_F(VkRuntimeImageTest, ArrayLayersBecomeSlicesOfA3DImage) {
    TestImage array{*instance, ColorInfo(4, 4, 4)};
    RuntimeImageInfo volume_info = ColorInfo(4, 4);
    volume_info.type = vk::ImageType::e3D;
    volume_info.depth = 4;
    TestImage volume{*instance, volume_info};
    const std::vector<u32> pattern = Pattern(64, 4);
    Upload(array, pattern);
    runtime->CopyImage(array, volume);
    EXPECT_EQ(Download(volume, 64), pattern);
}

TEST_F(VkRuntimeImageTest, DifferentTexelSizesAreNotCopied) {
    TestImage narrow{*instance, ColorInfo(4, 4)};
    TestImage wide{*instance, ColorInfo(4, 4, 1, 1, vk::Format::eR16G16B16A16Unorm)};
    wide.flags = Vulkan::CpuDirty;
    runtime->CopyImage(narrow, wide);
    // RGBA8 has 4 bytes per texel and RGBA16 has 8. The refused copy must leave the destination's
    // flags alone, or its pending CPU data would be forgotten.
    EXPECT_EQ(wide.flags, u32{Vulkan::CpuDirty});
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "Skipping copy between formats of different texel size")
                  .size(),
              1u);
}

TEST_F(VkRuntimeImageTest, ClearAndFourSampleResolve) {
    RuntimeImageInfo ms_info = ColorInfo(8, 8);
    ms_info.num_samples = 4;
    // The last argument gives the image 4 real samples; setting only num_samples would record 4
    // but create a single-sample image.
    TestImage ms{*instance, ms_info, 4};
    TestImage single{*instance, ColorInfo(8, 8)};
    const vk::ClearValue red{vk::ClearColorValue{std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}}};
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    runtime->ClearImage(ms, range, red);
    EXPECT_EQ(ms.flags, u32{Vulkan::GpuModified});
    runtime->ResolveImage(ms, single, range, range);
    EXPECT_EQ(single.flags, u32{Vulkan::GpuModified});
    // Red sits in the lowest byte and alpha in the highest, so opaque red reads as 0xFF0000FF. All
    // four samples hold the same colour, so resolving them does not change it.
    EXPECT_EQ(Download(single, 64), std::vector<u32>(64, 0xFF0000FFu));
}

TEST_F(VkRuntimeImageTest, DepthCopiesDirectAndThroughABuffer) {
    RuntimeImageInfo depth_info = ColorInfo(4, 4, 1, 1, vk::Format::eD32Sfloat);
    depth_info.is_depth = true;
    TestImage depth_a{*instance, depth_info};
    TestImage depth_b{*instance, depth_info};
    std::vector<u32> values(16);
    for (u32 i = 0; i < 16; ++i) {
        // Sixteenths are exact in a 32-bit float and stay within the 0 to 1 range of depth, so the
        // words can be compared bit for bit. For i = 1 the value is 0.0625, stored as 0x3D800000.
        const float value = static_cast<float>(i) / 16.0f;
        std::memcpy(&values[i], &value, 4);
    }
    Upload(depth_a, values);
    runtime->CopyDepthStencil(depth_a, depth_b, {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
    EXPECT_EQ(Download(depth_b, 16), values);

    // Colour into depth: lavapipe has no maintenance8, so through a buffer.
    ASSERT_FALSE(instance->IsMaintenance8Supported());
    // R32 and D32 texels are both 4-byte floats, so the bits pass through the buffer without
    // conversion.
    TestImage color{*instance, ColorInfo(4, 4, 1, 1, vk::Format::eR32Sfloat)};
    TestImage depth_c{*instance, depth_info};
    Upload(color, values);
    runtime->CopyColorAndDepth(color, depth_c);
    // The counter runs from SetUp, so a single creation has to cover the whole test, including the
    // direct depth copy above.
    EXPECT_EQ(factory->created, 1) << "64 bytes of staging, from the ring";
    EXPECT_EQ(Download(depth_c, 16), values);
}

TEST_F(VkRuntimeImageTest, BackingsSwitchAndComeBack) {
    TestImage image{*instance, ColorInfo(8, 8)};
    const std::vector<u32> pattern = Pattern(64, 5);
    Upload(image, pattern);

    // A copy is requested, yet no draw may result; the exact list of calls checked below would
    // show one.
    runtime->SetBackingSamples(image, 1, true);
    EXPECT_EQ(image.NumBackings(), 1u) << "already at 1";
    runtime->SetBackingSamples(image, 4, true);
    EXPECT_EQ(image.NumBackings(), 2u);
    EXPECT_EQ(image.BackingSamples(), 4u);
    // The old backing was left for sampling and the new one ready to be drawn into, as the copy
    // between them is a draw.
    EXPECT_EQ(image.LayoutOf(0), Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(image.LayoutOf(1), Layout::eColorAttachmentOptimal);
    EXPECT_EQ(blits.calls, (std::vector<std::string>{"copy 8x8 to 4 samples from single"}));

    // Back to 1 without copy: the first backing, with its contents.
    runtime->SetBackingSamples(image, 1, false);
    EXPECT_EQ(image.NumBackings(), 2u);
    EXPECT_EQ(Download(image, 64), pattern);

    // 8 samples where 4 is the most: a 4-sample image recorded as 8, reused.
    runtime->SetBackingSamples(image, 8, false);
    EXPECT_EQ(image.NumBackings(), 3u);
    EXPECT_EQ(image.BackingSamples(), 8u);
    EXPECT_EQ(image.VulkanSamples(), vk::SampleCountFlagBits::e4);
    // Leaving and re-entering 8 must find the recorded count again. The three backings stay those
    // recorded as 1, 4 and 8.
    runtime->SetBackingSamples(image, 1, false);
    runtime->SetBackingSamples(image, 8, false);
    EXPECT_EQ(image.NumBackings(), 3u);
    // Only the switch to 4 both asked for a copy and changed the backing.
    EXPECT_EQ(blits.calls.size(), 1u);
}

using VkRuntimeImageDeathTest = VkRuntimeImageTest;

TEST_F(VkRuntimeImageDeathTest, DepthAndLayeredSwitchesAreRefused) {
    // The statement runs in a child process, which must exit with code 5 and print the message, so
    // the runtime of this process is untouched. Images are built with parentheses because the
    // macro would split its arguments at a comma inside bare braces.
    EXPECT_EXIT(
        {
            RuntimeImageInfo depth_info = ColorInfo(4, 4, 1, 1, vk::Format::eD32Sfloat);
            depth_info.is_depth = true;
            TestImage depth(*instance, depth_info);
            runtime->SetBackingSamples(depth, 4, false);
        },
        ::testing::ExitedWithCode(5), "Swapping samples is only valid for color images");
    // Two layers are refused only because contents are to be copied; the same switch without a
    // copy is accepted in the next test.
    EXPECT_EXIT(
        {
            TestImage layered(*instance, ColorInfo(4, 4, 2));
            runtime->SetBackingSamples(layered, 4, true);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!");
}

TEST_F(VkRuntimeImageTest, LayeredSwitchWithoutCopySucceeds) {
    TestImage layered{*instance, ColorInfo(4, 4, 2)};
    runtime->SetBackingSamples(layered, 4, false);
    // The original backing stays beside the new one even though its contents were not carried
    // over.
    EXPECT_EQ(layered.NumBackings(), 2u);
}

} // namespace
