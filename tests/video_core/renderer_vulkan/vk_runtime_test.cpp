/*
 * Checks when Vulkan::Runtime records pipeline barriers and what they contain, and that buffer
 * copies, fills and inline writes give the right bytes. The fixture swaps the dispatcher's barrier
 * function for a recorder that notes each call in a global list and passes it on, so the GPU still
 * synchronises. Tests then compare the length of that list with the hazards they caused. Staging
 * requests and draws between backings count as failures. Two further tests cover the pure helpers
 * for copy sizes and layer counts and need no device.
 */
#include <array>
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
using VulkanTest::TestGpuBuffer;

// The pipeline barriers recorded, as their masks and counts.
struct RecordedBarrier {
    u32 memory_barriers;
    // Stage and access come from the first global memory barrier and stay 0 if there is none;
    // image barriers are only counted.
    VkPipelineStageFlags2 src_stage;
    VkAccessFlags2 src_access;
    u32 image_barriers;
};
// Global because the replacement is a plain function pointer and can carry no state of its own.
// SetUp empties it, so indices start at 0 in each test.
std::vector<RecordedBarrier> g_barriers;
PFN_vkCmdPipelineBarrier2 g_real_barrier = nullptr;

VKAPI_ATTR void VKAPI_CALL RecordBarrier(VkCommandBuffer cmdbuf, const VkDependencyInfo* info) {
    RecordedBarrier recorded{info->memoryBarrierCount, 0, 0, info->imageMemoryBarrierCount};
    // The pointer may be read only when the count is not zero, as a call can carry image barriers
    // alone.
    if (info->memoryBarrierCount != 0) {
        recorded.src_stage = info->pMemoryBarriers[0].srcStageMask;
        recorded.src_access = info->pMemoryBarriers[0].srcAccessMask;
    }
    g_barriers.push_back(recorded);
    // Passed on unchanged, so the commands are still ordered on the GPU and the data read back is
    // valid.
    g_real_barrier(cmdbuf, info);
}

// No buffer staging is asked of the pool here.
class NoFactory : public Vulkan::StagingBufferFactory {
public:
    std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64, VideoCore::MemoryType,
                                                    std::string_view) override {
        // Marks the test as failed but lets it run on. As the fixture builds the runtime with this
        // factory, a request during construction would be caught too.
        ADD_FAILURE() << "unexpected staging buffer";
        return nullptr;
    }
    std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(VideoCore::MemoryType,
                                                                u64) override {
        ADD_FAILURE() << "unexpected stream buffer";
        return nullptr;
    }
};

// Nothing here draws between backings.
class NoBlits : public Vulkan::MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {
        ADD_FAILURE() << "unexpected blit";
    }
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {
        ADD_FAILURE() << "unexpected blit";
    }
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {
        ADD_FAILURE() << "unexpected blit";
    }
};

// A real image whose whole-image state is tracked as the texture cache does.
class TestImage : public Vulkan::TrackedImage {
public:
    explicit TestImage(const Vulkan::Instance& instance_) : instance{instance_} {
        const vk::ImageCreateInfo info{{},
                                       vk::ImageType::e2D,
                                       vk::Format::eR8G8B8A8Unorm,
                                       {4, 4, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eTransferDst |
                                           vk::ImageUsageFlagBits::eTransferSrc};
        EXPECT_EQ(instance.GetAllocator()->CreateImage(info, {}, &image, &allocation),
                  vk::Result::eSuccess);
    }
    ~TestImage() override {
        instance.GetAllocator()->DestroyImage(image, allocation);
    }

    // The range is ignored, as the image has a single mip and layer. A request with the same
    // layout and access adds nothing, even for a write, and the repeated Transit in the image test
    // depends on that.
    void GetBarriers(Vulkan::ImageBarriers& barriers, vk::ImageLayout new_layout,
                     vk::AccessFlags2 new_access, vk::PipelineStageFlags2 new_stage,
                     std::optional<vk::ImageSubresourceRange>) override {
        if (new_layout == layout && new_access == access) {
            return;
        }
        // Built from the old state, so it must come before the assignments below. The state
        // changes when the barrier is queued, not when it is recorded.
        barriers.push_back({stage, access, new_stage, new_access, layout, new_layout,
                            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        layout = new_layout;
        access = new_access;
        stage = new_stage;
    }

private:
    const Vulkan::Instance& instance;
    vk::Image image{};
    Vulkan::Allocation* allocation = nullptr;
    vk::PipelineStageFlags2 stage = Stage::eAllCommands;
    vk::AccessFlags2 access{};
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

class VkRuntimeTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, factory, blits);
        g_barriers.clear();
        // The real pointer has to be saved before the swap. If the recorder were saved in its
        // place, it would call itself without end.
        g_real_barrier = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2 = &RecordBarrier;
    }
    void TearDown() override {
        // Leftover barriers go through the recorder while it is still installed. The real function
        // is put back only after the work is done, so that nothing outside this fixture is
        // recorded.
        runtime->FlushBarriers();
        scheduler->Finish();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2 = g_real_barrier;
        runtime.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    NoFactory factory;
    NoBlits blits;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
};

TEST_F(VkRuntimeTest, BarriersOnlyForHazards) {
    TestGpuBuffer a{*instance, 256};
    TestGpuBuffer b{*instance, 256};

    runtime->FlushBarriers();
    EXPECT_TRUE(g_barriers.empty()) << "nothing pending records nothing";

    // Read after read: no hazard. The read's stage still reaches the barrier.
    runtime->AccessBuffer(a, 0, 64, Stage::eVertexShader, AccessBit::eUniformRead);
    // The last argument selects what counts: false asks for writes only, true for reads as well.
    // The range was only read, so the answers differ.
    EXPECT_FALSE(runtime->IsBufferAccessed(a, 0, 64, false));
    EXPECT_TRUE(runtime->IsBufferAccessed(a, 0, 64, true));
    // Adjacent ranges do not meet.
    EXPECT_FALSE(runtime->IsBufferAccessed(a, 64, 64, true));
    runtime->FlushBarriers();
    ASSERT_EQ(g_barriers.size(), 1u);
    EXPECT_EQ(g_barriers[0].memory_barriers, 1u);
    EXPECT_EQ(g_barriers[0].src_stage, VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT);
    // A read leaves nothing to make available, so the barrier waits for the stage with an empty
    // access mask.
    EXPECT_EQ(g_barriers[0].src_access, 0u);
    EXPECT_FALSE(runtime->IsBufferAccessed(a, 0, 64, true)) << "a flush forgets every range";

    // A copy whose source was only read needs no flush; its destination,
    // read before, does (write after read).
    runtime->AccessBuffer(a, 0, 64, Stage::eVertexShader, AccessBit::eShaderRead);
    const std::array region = {vk::BufferCopy{0, 0, 64}};
    runtime->CopyBuffer(a, b, region);
    EXPECT_EQ(g_barriers.size(), 1u);
    // Both sides now clash: `b` was written by the first copy, and `a` was read by the vertex
    // shader and by that copy. One flush before this copy settles them together.
    runtime->CopyBuffer(b, a, region);
    ASSERT_EQ(g_barriers.size(), 2u);
    // Vertex and copy stages both appear because reads add their stage too, while the access mask
    // holds only the write to `b`.
    EXPECT_EQ(g_barriers[1].src_stage, VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                           VK_PIPELINE_STAGE_2_COPY_BIT);
    EXPECT_EQ(g_barriers[1].src_access, VK_ACCESS_2_TRANSFER_WRITE_BIT);

    // A storage write (an access bit above 31) is a write.
    runtime->FlushBarriers();
    // Bytes 128 to 143 are now written. The query for 140 to 143 and the fill of 136 to 143 both
    // fall inside that range, so the fill has to flush first.
    runtime->AccessBuffer(b, 128, 16, Stage::eComputeShader, AccessBit::eShaderStorageWrite);
    EXPECT_TRUE(runtime->IsBufferAccessed(b, 140, 4, false));
    runtime->FillBuffer(b, 136, 8, 0);
    // The explicit flush after the second copy was the third barrier, and the one forced by the
    // fill is the fourth.
    ASSERT_EQ(g_barriers.size(), 4u);
    EXPECT_EQ(g_barriers[3].src_access, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    // The buffers must outlive the work that uses them.
    runtime->FlushBarriers();
    // `a` and `b` are locals and are destroyed before TearDown runs, so its own wait would come
    // too late.
    scheduler->Finish();
}

TEST_F(VkRuntimeTest, ImageTransitionsGoOutWithTheGlobalBarrier) {
    TestImage image{*instance};
    TestGpuBuffer buffer{*instance, 64};
    // True means that a barrier was queued. The image starts undefined, so the first call changes
    // its state and the identical second call does not.
    EXPECT_TRUE(runtime->Transit(image, vk::ImageLayout::eTransferDstOptimal, Stage::eClear,
                                 AccessBit::eTransferWrite));
    EXPECT_FALSE(runtime->Transit(image, vk::ImageLayout::eTransferDstOptimal, Stage::eClear,
                                  AccessBit::eTransferWrite));
    // This buffer has no earlier access, so the fill meets no hazard and does not push out the
    // waiting image transition.
    runtime->FillBuffer(buffer, 0, 64, 1);
    EXPECT_TRUE(g_barriers.empty()) << "queued until the next flush";
    runtime->FlushBarriers();
    ASSERT_EQ(g_barriers.size(), 1u);
    // One call carries both: the memory barrier stems from the fill, the image barrier from the
    // transition.
    EXPECT_EQ(g_barriers[0].memory_barriers, 1u);
    EXPECT_EQ(g_barriers[0].image_barriers, 1u);
    EXPECT_EQ(runtime->PendingImageBarriers(), 0u);
    scheduler->Finish();
}

TEST_F(VkRuntimeTest, CopiesFillsAndInlineDataReadBack) {
    TestGpuBuffer upload{*instance, 64};
    TestGpuBuffer middle{*instance, 64};
    TestGpuBuffer download{*instance, 64};
    std::array<u8, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(i);
    }
    upload.Memory().Write(bytes);

    const std::array whole = {vk::BufferCopy{0, 0, 64}};
    runtime->CopyBuffer(upload, middle, whole);
    // Reads what the first copy wrote: the tracker flushes in between.
    const std::array two = {vk::BufferCopy{0, 0, 32}, vk::BufferCopy{32, 32, 32}};
    // The two halves together cover all 64 bytes, so the fill at byte 16 overlaps what this copy
    // writes and needs a flush of its own.
    runtime->CopyBuffer(middle, download, two);
    runtime->FillBuffer(download, 16, 8, 0xAABBCCDDu);
    runtime->InlineData(download, 60, 0x11223344u);
    runtime->FlushBarriers();
    // The download buffer may be read on the CPU only after this wait.
    scheduler->Finish();
    // Before the second copy and the fill; the inline write misses the
    // fill's range, the only one tracked since; then the last flush.
    EXPECT_EQ(g_barriers.size(), 3u);

    const std::vector<u32> words = download.Memory().Words();
    for (u32 i = 0; i < 16; ++i) {
        u32 expected = 0;
        for (u32 b = 0; b < 4; ++b) {
            // Builds the little-endian word from bytes 4i to 4i + 3, each of which holds its own
            // index. For i = 1 these are 4, 5, 6 and 7, giving 0x07060504.
            expected |= (4 * i + b) << (8 * b);
        }
        // The fill covers bytes 16 to 23, which are words 4 and 5.
        if (i == 4 || i == 5) {
            expected = 0xAABBCCDDu;
        }
        // The inline write at byte 60 is word 60 / 4 = 15, the last one.
        if (i == 15) {
            expected = 0x11223344u;
        }
        EXPECT_EQ(words[i], expected) << "word " << i;
    }
}

// The large case is 2^28 texels of 16 bytes in 2 layers, 2^33 bytes in all. A 32-bit product would
// wrap to 0, so the size has to be computed in 64 bits.
TEST(VkRuntimeCopySize, BufferImageCopySize) {
    const auto region = [](u32 row_length, u32 width, u32 height, u32 depth, u32 layers) {
        vk::BufferImageCopy copy{};
        copy.bufferRowLength = row_length;
        copy.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, layers};
        copy.imageExtent = vk::Extent3D{width, height, depth};
        return copy;
    };
    // BC1 stores each 4x4 block in 8 bytes: 16 * 16 blocks * 8 = 2048. A row length of 0 means the
    // rows are as long as the width.
    EXPECT_EQ(Vulkan::BufferImageCopySize(region(0, 64, 64, 1, 1), vk::Format::eBc1RgbaUnormBlock),
              2048u);
    // The last row ends at the copied width, not at the row length: (15 * 32 + 16) * 4 = 1984
    // bytes, where 16 full rows would take 2048.
    EXPECT_EQ(Vulkan::BufferImageCopySize(region(32, 16, 16, 1, 1), vk::Format::eR8G8B8A8Unorm),
              1984u);
    // Past 4 GiB: 16384 x 16384 texels of 16 bytes, 2 layers.
    EXPECT_EQ(Vulkan::BufferImageCopySize(region(0, 16384, 16384, 1, 2),
                                          vk::Format::eR32G32B32A32Sfloat),
              u64{16384} * 16384 * 16 * 2);
    // An empty extent and a format without a texel size both count as nothing to copy.
    EXPECT_EQ(Vulkan::BufferImageCopySize(region(0, 0, 16, 1, 1), vk::Format::eR8Unorm), 0u);
    EXPECT_EQ(Vulkan::BufferImageCopySize(region(0, 4, 4, 1, 1), vk::Format::eUndefined), 0u);
}

TEST(VkRuntimeCopySize, SanitizeCopyLayersCells) {
    TestHost::CapturedLog log;
    using Type = vk::ImageType;
    // A 3D side always ends up with 1 layer. Against a 2D side, the 2D count is cut to the depth:
    // 6 layers into depth 8 stay 6, into depth 4 become 4. Equal 1D or 2D types meet at the
    // smaller count, while 1D with 2D is left as given.
    const struct {
        Type src;
        u32 s;
        Type dst;
        u32 d;
        // Depth of the 3D side; the cells without a 2D and 3D pair do not depend on it.
        u32 depth;
        // Source layers first, then destination layers.
        std::pair<u32, u32> result;
        // In the order they are logged: layers of a 3D side first, then the comparison with the
        // depth.
        std::vector<std::string> warnings;
    } cells[] = {
        {Type::e1D, 6, Type::e1D, 4, 1, {4, 4}, {"source layers 6 and destination layers 4 to minimum."}},
        {Type::e1D, 6, Type::e2D, 4, 1, {6, 4}, {}},
        {Type::e1D, 6, Type::e3D, 4, 1, {6, 1}, {"3D destination layers 4 to 1."}},
        {Type::e2D, 3, Type::e1D, 5, 1, {3, 5}, {}},
        {Type::e2D, 6, Type::e2D, 4, 1, {4, 4}, {"source layers 6 and destination layers 4 to minimum."}},
        {Type::e2D, 6, Type::e3D, 2, 8, {6, 1},
         {"3D destination layers 2 to 1.",
          "2D source layers 6 and 3D destination depth 8 to minimum."}},
        {Type::e2D, 6, Type::e3D, 1, 4, {4, 1},
         {"2D source layers 6 and 3D destination depth 4 to minimum."}},
        {Type::e3D, 2, Type::e1D, 4, 1, {1, 4}, {"3D source layers 2 to 1."}},
        {Type::e3D, 2, Type::e2D, 4, 8, {1, 4},
         {"3D source layers 2 to 1.",
          "2D destination layers 4 and 3D source depth 8 to minimum."}},
        {Type::e3D, 1, Type::e2D, 4, 2, {1, 2},
         {"2D destination layers 4 and 3D source depth 2 to minimum."}},
        {Type::e3D, 2, Type::e3D, 3, 8, {1, 1},
         {"3D source layers 2 to 1.", "3D destination layers 3 to 1."}},
    };
    // The captured text still contains the lines of earlier cells, so this marks where the current
    // cell's begin. The first cell logs one warning and the second none, so the third finds its
    // own at index 1.
    std::size_t seen = 0;
    for (const auto& cell : cells) {
        EXPECT_EQ(Vulkan::SanitizeCopyLayers({cell.src, cell.s}, {cell.dst, cell.d}, cell.depth),
                  cell.result)
            << vk::to_string(cell.src) << " to " << vk::to_string(cell.dst);
        const std::vector<std::string> lines =
            VulkanTest::LinesWith(log.Take(), "[Render.Vulkan/warning]");
        // Has to stop the test on a mismatch, since the loop below indexes `lines` by the expected
        // number of warnings.
        ASSERT_EQ(lines.size(), seen + cell.warnings.size()) << vk::to_string(cell.src) << " to "
                                                             << vk::to_string(cell.dst);
        for (std::size_t i = 0; i < cell.warnings.size(); ++i) {
            // The table holds only the end of each message; the common start is added here.
            EXPECT_NE(lines[seen + i].find("Coercing copy " + cell.warnings[i]), std::string::npos)
                << lines[seen + i];
        }
        seen = lines.size();
    }
}

} // namespace
