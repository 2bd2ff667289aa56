// The multisample blits on the test machine's device, read back sample by
// sample with a small compute shader, with the validation layer (which also
// fails a test whose views are destroyed while in use or never).
#include "video_core/texture_cache/blit_helper.h"

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "tests/common/fatal_test.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "tests/video_core/texture_cache/read_samples_comp.h"
#include "tests/video_core/texture_cache/write_samples_comp.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "common/slot_vector.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_runtime.h"

namespace VideoCore {
namespace {

using VulkanTest::MappedBuffer;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

// SampleValue relies on this small size: with H above 4, row 4 of one column would get the same
// value as row 0 of the next.
constexpr u32 W = 4;
constexpr u32 H = 4;
constexpr vk::Format Rgba = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format Depth = vk::Format::eD32Sfloat;

// The value write_samples.comp stores in component c of texel (x, y), sample s.
u32 SampleValue(u32 x, u32 y, u32 s, u32 c) {
    // With x, y and s below 4 this runs from 0 to 63 and differs for each texel and sample, and
    // the four components still fit in 8 bits. Texel (3, 2), sample 1 gives 48 + 8 + 1 = 57, so
    // the components are 57, 121, 185 and 198.
    const u32 value = x * 16 + y * 4 + s;
    const std::array<u32, 4> components{value, value + 64, value + 128, 255 - value};
    return components[c];
}

// The RGBA8 texels uploaded to single-sample sources.
std::vector<u8> SourceTexels() {
    std::vector<u8> bytes(W * H * 4);
    for (u32 i = 0; i < bytes.size(); ++i) {
        // The cast wraps modulo 256: byte 36 is 255 and byte 37 is 262 - 256 = 6. Since 7 is odd,
        // the 64 bytes all differ, so a swapped texel or component cannot go unnoticed.
        bytes[i] = static_cast<u8>(i * 7 + 3);
    }
    return bytes;
}

u32 Unorm8(f32 value) {
    // Rounding to the nearest integer undoes the float error of the device's conversion: 51 is
    // read back as about 0.2, and 0.2 * 255 rounds to 51 again even if the product lands just
    // below it.
    return static_cast<u32>(std::lround(value * 255.0f));
}

// A W x H texture-cache image of `samples` samples at a guest address.
ImageInfo GuestImage(vk::Format format, u32 samples) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = W;
    info.height = H;
    info.pitch = W;
    info.num_samples = samples;
    info.guest_address = 0x10000000;
    // Four bytes are counted per sample whatever the format is: 64 bytes for one sample, 256 for
    // four.
    info.guest_size = W * H * 4 * samples;
    return info;
}

// A depth image of GuestImage's size at its own guest address.
ImageInfo GuestDepth(vk::Format format, u32 samples, u64 address) {
    ImageInfo info = GuestImage(format, samples);
    // The flag marks the image as depth in the cache's description, in addition to its depth
    // format.
    info.properties.is_depth = 1;
    info.guest_address = address;
    return info;
}

// The Vulkan runtime over a scheduler and the blit helper, with the texture
// cache's image runtime and views.
struct RuntimeOverHelper {
    RuntimeOverHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                      BlitHelper& helper)
        : staging{instance, scheduler}, runtime{instance, scheduler, staging, helper} {}

    // The order of the members matters: each one is built from those above it, the runtime from
    // the staging buffers and the image runtime from the runtime. Destruction runs the other way,
    // so the views go while the runtime still exists.
    StagingBuffers staging;
    Vulkan::Runtime runtime;
    VulkanImageRuntime image_runtime{runtime};
    Common::SlotVector<ImageView> views;
};

// The fixture's format rows and two colour formats that take a depth's bits.
Vulkan::FormatTables WithDepthBitsColours() {
    using Feature = vk::FormatFeatureFlagBits2;
    // Static, so the rows are built once and outlive the call that hands them out.
    static const std::vector<Vulkan::FormatRow> surfaces = [] {
        const std::span<const Vulkan::FormatRow> base =
            VulkanTest::TestFormatTables().surface_formats;
        std::vector<Vulkan::FormatRow> rows{base.begin(), base.end()};
        const auto features = Feature::eSampledImage | Feature::eColorAttachment;
        // Each added format is as wide as a depth aspect used below: eR32Sfloat as the 32-bit
        // float depth and eR16Unorm as eD16Unorm. Both must be renderable, since they are copy
        // targets, and sampled, since ReadSamples reads them.
        rows.push_back({4, 7, vk::Format::eR32Sfloat, features});
        rows.push_back({2, 0, vk::Format::eR16Unorm, features});
        return rows;
    }();
    return {surfaces, VulkanTest::TestFormatTables().depth_formats};
}

class BlitHelperTest : public VulkanTest::InstanceTest {
protected:
    BlitHelperTest() {
        // Set in the constructor because InstanceTest::SetUp builds the instance from these
        // tables; a change made after that would come too late.
        format_tables = WithDepthBitsColours();
    }

    void SetUp() override {
        // The base goes first: the scheduler is built over its instance, and the helper over both.
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        helper = std::make_unique<BlitHelper>(*instance, *scheduler);
    }
    void TearDown() override {
        scheduler->Finish();
        // The blits' views go now, their tick passed; the validation layer
        // fails the test for any left at device destruction.
        scheduler->PopPendingOperations();
        // The helper goes before the scheduler it was built over, and everything made from the
        // device goes before the base class destroys the instance. The base then reads the log, so
        // an object left behind here fails the test.
        helper.reset();
        images.clear();
        buffers.clear();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    vk::Image MakeImage(vk::Format format, u32 samples, vk::ImageUsageFlags usage) {
        // The fixture owns the image until TearDown, so callers get a plain handle and must not
        // destroy it. Appending to a deque leaves references to earlier elements valid.
        UniqueImage& image = images.emplace_back(instance->GetDevice(), instance->GetAllocator());
        // A sample-count flag has the count as its bit value, so 4 casts directly to the
        // four-sample flag. Only counts that are powers of two, up to 64, name a valid flag.
        image.Create(vk::ImageCreateInfo{{},
                                         vk::ImageType::e2D,
                                         format,
                                         {W, H, 1},
                                         1,
                                         1,
                                         static_cast<vk::SampleCountFlagBits>(samples),
                                         vk::ImageTiling::eOptimal,
                                         usage});
        return *image;
    }

    void Barrier(vk::Image image, vk::ImageAspectFlags aspect, Layout from, Layout to,
                 vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                 vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
        // Covers the one mip level and one layer that MakeImage creates, and hands nothing over
        // between queue families.
        const vk::ImageMemoryBarrier2 barrier{src_stage,
                                              src_access,
                                              dst_stage,
                                              dst_access,
                                              from,
                                              to,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              {aspect, 0, 1, 0, 1}};
        // A layout change like this cannot be recorded while rendering is open, so the tests
        // depend on the blits closing their rendering before they return.
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    // A single-sample RGBA8 source holding SourceTexels, ready for a
    // fragment-shader read.
    vk::Image Source() {
        const vk::Image image =
            MakeImage(Rgba, 1, vk::ImageUsageFlagBits::eSampled |
                                   vk::ImageUsageFlagBits::eTransferDst);
        // The copy is only recorded here and runs at a later submission, so the upload buffer is
        // kept in the fixture; a local one would be destroyed before the device reads it.
        MappedBuffer& upload = *buffers.emplace_back(std::make_unique<MappedBuffer>(*instance,
                                                                                    W * H * 4));
        upload.Write(SourceTexels());
        const auto color = vk::ImageAspectFlagBits::eColor;
        // The old contents are not needed, so the transition starts from the undefined layout and
        // waits for nothing.
        Barrier(image, color, Layout::eUndefined, Layout::eTransferDstOptimal, Stage::eNone, {},
                Stage::eCopy, AccessBit::eTransferWrite);
        // A row length and image height of zero mean tightly packed texels, which matches
        // SourceTexels: 16 bytes a row, 64 in all.
        const vk::BufferImageCopy region{0, 0, 0, {color, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
        scheduler->CommandBuffer().copyBufferToImage(upload.Handle(), image,
                                                     Layout::eTransferDstOptimal, region);
        // Makes the copied texels visible to the fragment shader and puts the image in the layout
        // the blits sample from. Reusing the source for a second blit needs no further barrier, as
        // both only read it.
        Barrier(image, color, Layout::eTransferDstOptimal, Layout::eShaderReadOnlyOptimal,
                Stage::eCopy, AccessBit::eTransferWrite, Stage::eFragmentShader,
                AccessBit::eShaderRead);
        return image;
    }

    // One compute pass over W x H x samples invocations with the given
    // bindings at 0, 1, ...
    void RunCompute(std::span<const u32> code, std::span<const vk::DescriptorType> types,
                    std::span<vk::WriteDescriptorSet> writes, u32 samples) {
        const vk::Device device = instance->GetDevice();
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        // The place in the list is the binding number, so the types and writes must follow the
        // shader's bindings. Callers fill in only the image or buffer pointer of a write; the rest
        // is set here, and writes must hold at least as many entries as types.
        for (u32 i = 0; i < types.size(); ++i) {
            bindings.push_back({i, types[i], 1, vk::ShaderStageFlagBits::eCompute});
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = types[i];
        }
        // Push descriptors put the bindings straight into the command buffer, so no descriptor
        // pool or set has to be allocated and kept alive.
        const vk::DescriptorSetLayout set_layout = Vulkan::Check(device.createDescriptorSetLayout(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::PipelineLayout layout =
            Vulkan::Check(device.createPipelineLayout({{}, set_layout}));
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        const vk::Pipeline pipeline = Vulkan::Check(device.createComputePipeline(
            nullptr, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout}));
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        // The sample index is the third dimension: four samples give 4 x 4 x 4 = 64 workgroups,
        // one sample gives 16.
        cmdbuf.dispatch(W, H, samples);
        // The host is among the destinations because ReadSamples maps the results after this pass;
        // waiting for the device alone does not make shader writes visible to host reads.
        const vk::MemoryBarrier2 after{Stage::eComputeShader, AccessBit::eShaderWrite,
                                       Stage::eAllCommands | Stage::eHost,
                                       AccessBit::eMemoryRead | AccessBit::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after});
        // Waits for everything recorded so far, including earlier uploads and blits. Only then may
        // the pipeline and layouts be destroyed, and the caller's view and buffer with them.
        scheduler->Finish();
        device.destroyPipeline(pipeline);
        device.destroyShaderModule(module);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    }

    // The caller owns the view and has to destroy it, but not before the commands using it have
    // finished. Both callers do so right after RunCompute, which waits.
    vk::ImageView View(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect) {
        return Vulkan::Check(instance->GetDevice().createImageView(
            {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}}));
    }

    // Every sample of an image in the shader-read-only layout:
    // [(y * W + x) * samples + s].
    std::vector<std::array<f32, 4>> ReadSamples(vk::Image image, vk::Format format,
                                                vk::ImageAspectFlags aspect, u32 samples) {
        const vk::ImageView view = View(image, format, aspect);
        // Each sample takes four 32-bit floats, so 16 bytes: a four-sample image needs 4 * 4 * 4 *
        // 16 = 1024 bytes. A local buffer is enough because RunCompute returns only after the
        // device is done with it.
        MappedBuffer out{*instance, W * H * samples * 16, vk::BufferUsageFlagBits::eStorageBuffer};
        const vk::DescriptorImageInfo image_info{{}, view, Layout::eShaderReadOnlyOptimal};
        const vk::DescriptorBufferInfo buffer_info{out.Handle(), 0, VK_WHOLE_SIZE};
        std::array<vk::WriteDescriptorSet, 2> writes{};
        writes[0].pImageInfo = &image_info;
        writes[1].pBufferInfo = &buffer_info;
        // The order has to match the writes above: the image at binding 0 and the buffer at
        // binding 1.
        const std::array types{vk::DescriptorType::eSampledImage,
                               vk::DescriptorType::eStorageBuffer};
        RunCompute(read_samples_comp, types, writes, samples);
        instance->GetDevice().destroyImageView(view);
        // The words are the raw bits of the floats. Copying them as bytes keeps each value exact,
        // where converting u32 to f32 would change it.
        const std::vector<u32> words = out.Words();
        std::vector<std::array<f32, 4>> texels(W * H * samples);
        std::memcpy(texels.data(), words.data(), texels.size() * 16);
        return texels;
    }

    // A four-sample RGBA8 image whose samples hold SampleValue, ready for a
    // fragment-shader read.
    vk::Image FourSampleSource() {
        // The samples are written through a storage image, as a buffer copy cannot fill a
        // multisampled image. The sampled usage is for the blit that reads it later.
        const vk::Image image = MakeImage(Rgba, 4, vk::ImageUsageFlagBits::eStorage |
                                                       vk::ImageUsageFlagBits::eSampled);
        const auto color = vk::ImageAspectFlagBits::eColor;
        Barrier(image, color, Layout::eUndefined, Layout::eGeneral, Stage::eNone, {},
                Stage::eComputeShader, AccessBit::eShaderWrite);
        const vk::ImageView view = View(image, Rgba, color);
        const vk::DescriptorImageInfo image_info{{}, view, Layout::eGeneral};
        std::array<vk::WriteDescriptorSet, 1> writes{};
        writes[0].pImageInfo = &image_info;
        const std::array types{vk::DescriptorType::eStorageImage};
        RunCompute(write_samples_comp, types, writes, 4);
        instance->GetDevice().destroyImageView(view);
        // RunCompute has already waited, but the layout still has to change from the general one
        // used for storage writes to the one the blits sample from.
        Barrier(image, color, Layout::eGeneral, Layout::eShaderReadOnlyOptimal,
                Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eFragmentShader,
                AccessBit::eShaderRead);
        return image;
    }

    // A four-sample RGBA8 destination in the colour-attachment layout.
    vk::Image ColourTarget() {
        const vk::Image image = MakeImage(Rgba, 4, vk::ImageUsageFlagBits::eColorAttachment |
                                                       vk::ImageUsageFlagBits::eSampled);
        // The contents stay undefined until a blit has drawn over the whole image, so a texel the
        // draw misses has no defined value for the comparison to rely on.
        Barrier(image, vk::ImageAspectFlagBits::eColor, Layout::eUndefined,
                Layout::eColorAttachmentOptimal, Stage::eNone, {}, Stage::eColorAttachmentOutput,
                AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite);
        return image;
    }

    // Bridges a blit and ReadSamples, which expects the shader-read-only layout. The stage and
    // access must be those of the draw that wrote the image: attachment output for colour, the
    // fragment tests for depth.
    void DrawnToComputeRead(vk::Image image, vk::ImageAspectFlags aspect, Layout from,
                            vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
        Barrier(image, aspect, from, Layout::eShaderReadOnlyOptimal, stage, access,
                Stage::eComputeShader, AccessBit::eShaderRead);
    }

    // Commits the dynamic state so that a later full invalidation shows.
    void CleanDynamicState() {
        // Setting a viewport and a scissor and committing them clears dirty bits. The values
        // themselves do not matter; they only have to differ from a state in which nothing was
        // committed yet.
        Vulkan::DynamicState& state = scheduler->GetDynamicState();
        const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        const vk::Rect2D scissor{{0, 0}, {1, 1}};
        state.SetViewports({&viewport, 1});
        state.SetScissors({&scissor, 1});
        state.Commit(*instance, scheduler->CommandBuffer());
        // With all bits still dirty, ExpectClosedAndInvalidated would pass even after a blit that
        // invalidated nothing. A failed assertion leaves only this function, not the test that
        // called it.
        ASSERT_NE(state.DirtyState(), Vulkan::DynamicState::AllBits);
    }

    // A blit binds state of its own in the shared command buffer, so the next draw must set its
    // state again, which the full set of dirty bits ensures. Rendering must be closed so that the
    // caller can record barriers and dispatches.
    void ExpectClosedAndInvalidated() {
        EXPECT_FALSE(scheduler->IsRendering());
        EXPECT_EQ(scheduler->GetDynamicState().DirtyState(), Vulkan::DynamicState::AllBits);
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<BlitHelper> helper;
    std::deque<UniqueImage> images;
    std::vector<std::unique_ptr<MappedBuffer>> buffers;
};

TEST_F(BlitHelperTest, CopiesOneSampleToEverySampleAndSampleToSample) {
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto attachment_access = AccessBit::eColorAttachmentWrite;
    const vk::Image single = Source();
    const vk::Image spread = ColourTarget();
    CleanDynamicState();
    // The flag is false for a single-sample source; the second copy below passes true for its
    // four-sample one. The count is that of the destination.
    helper->CopyBetweenMsImages(W, H, 4, Rgba, false, single, spread);
    ExpectClosedAndInvalidated();
    // Not yet: the draw using the views is still being recorded (destroying
    // them would invalidate the command buffer, a validation error).
    scheduler->PopPendingOperations();
    DrawnToComputeRead(spread, color, Layout::eColorAttachmentOptimal,
                       Stage::eColorAttachmentOutput, attachment_access);
    const std::vector<u8> source = SourceTexels();
    const auto spread_samples = ReadSamples(spread, Rgba, color, 4);
    for (u32 texel = 0; texel < W * H; ++texel) {
        for (u32 s = 0; s < 4; ++s) {
            for (u32 c = 0; c < 4; ++c) {
                // All four samples of a texel are held against the same source bytes: samples 20
                // to 23 belong to texel 5, and each must equal bytes 20 to 23.
                ASSERT_EQ(Unorm8(spread_samples[texel * 4 + s][c]), source[texel * 4 + c])
                    << "texel " << texel << " sample " << s << " component " << c;
            }
        }
    }

    const vk::Image multi = FourSampleSource();
    const vk::Image copy = ColourTarget();
    CleanDynamicState();
    // Here the samples of one texel differ, so a shader that read sample 0 for all of them would
    // pass the first half of the test and fail this one.
    helper->CopyBetweenMsImages(W, H, 4, Rgba, true, multi, copy);
    ExpectClosedAndInvalidated();
    DrawnToComputeRead(copy, color, Layout::eColorAttachmentOptimal,
                       Stage::eColorAttachmentOutput, attachment_access);
    const auto copied = ReadSamples(copy, Rgba, color, 4);
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            for (u32 s = 0; s < 4; ++s) {
                for (u32 c = 0; c < 4; ++c) {
                    // For x = 1, y = 2 and s = 3 the index is (2 * 4 + 1) * 4 + 3 = 39, and
                    // component 0 must be 16 + 8 + 3 = 27.
                    ASSERT_EQ(Unorm8(copied[(y * W + x) * 4 + s][c]), SampleValue(x, y, s, c))
                        << x << "," << y << " sample " << s << " component " << c;
                }
            }
        }
    }

    // The multisampled source got its own pipeline; a repeat reuses the first.
    EXPECT_EQ(helper->MsCopyPipelineCount(), 2u);
    const vk::Image again = ColourTarget();
    // Sample count, format and flag are those of the first copy; only the destination is new. The
    // pipeline count must therefore stay at 2, which shows that the images are not part of what
    // selects a pipeline.
    helper->CopyBetweenMsImages(W, H, 4, Rgba, false, single, again);
    EXPECT_EQ(helper->MsCopyPipelineCount(), 2u);
    EXPECT_EQ(helper->ColorToMsDepthPipelineCount(), 0u);
}

TEST_F(BlitHelperTest, WritesColourComponentsAsTheDepthsOfSamples) {
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    const vk::Image colour = Source();
    const vk::Image depth = MakeImage(Depth, 4, vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                                    vk::ImageUsageFlagBits::eSampled);
    // Depth can be written in the early or the late fragment tests, so the barriers before and
    // after the draw name both stages.
    const auto depth_stages = Stage::eEarlyFragmentTests | Stage::eLateFragmentTests;
    Barrier(depth, depth_aspect, Layout::eUndefined, Layout::eDepthStencilAttachmentOptimal,
            Stage::eNone, {}, depth_stages, AccessBit::eDepthStencilAttachmentWrite);
    CleanDynamicState();
    // Each sample takes one component of the colour texel as its depth: red for sample 0, green
    // for 1, blue for 2 and alpha for 3.
    helper->ReinterpretColorAsMsDepth(W, H, 4, Rgba, Depth, colour, depth);
    ExpectClosedAndInvalidated();
    DrawnToComputeRead(depth, depth_aspect, Layout::eDepthStencilAttachmentOptimal, depth_stages,
                       AccessBit::eDepthStencilAttachmentWrite);
    const std::vector<u8> source = SourceTexels();
    const auto depths = ReadSamples(depth, Depth, depth_aspect, 4);
    for (u32 texel = 0; texel < W * H; ++texel) {
        for (u32 s = 0; s < 4; ++s) {
            // A depth is read back in component 0. For texel 5, sample 2 the source byte is number
            // 22, which is 22 * 7 + 3 = 157, so the depth is about 0.616 and rounds back to 157.
            ASSERT_EQ(Unorm8(depths[texel * 4 + s][0]), source[texel * 4 + s])
                << "texel " << texel << " sample " << s;
        }
    }
    // Colour-to-depth pipelines live apart from the sample copies.
    EXPECT_EQ(helper->ColorToMsDepthPipelineCount(), 1u);
    EXPECT_EQ(helper->MsCopyPipelineCount(), 0u);
}

// The runtime's own transitions around the blit: a guest image drawn with
// four samples gets a multisampled backing holding its texels.
TEST_F(BlitHelperTest, TheRuntimeFillsAMultisampledBackingThroughIt) {
    // Declared before the image so that it is destroyed after it; the image is built over the
    // rig's image runtime and views. The other tests with a rig keep the same order.
    RuntimeOverHelper rig{*instance, *scheduler, *helper};
    const ImageInfo info = GuestImage(Rgba, 1);
    Image image{*instance, rig.image_runtime, rig.views, info};
    VulkanTest::TestGpuBuffer upload{*instance, W * H * 4};
    upload.Memory().Write(SourceTexels());
    const vk::BufferImageCopy region{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
    {
        RuntimeImageAdapter adapter{image};
        rig.runtime.UploadImage(adapter, upload, {&region, 1});
    }
    // The upload went into the single-sample backing, so this has to carry the texels over into
    // the new four-sample one.
    rig.image_runtime.SetBackingSamples(image, 4, true);
    ASSERT_EQ(image.backing->num_samples, 4u);
    ExpectClosedAndInvalidated();
    {
        RuntimeImageAdapter adapter{image};
        (void)rig.runtime.Transit(adapter, Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                                  AccessBit::eShaderRead);
    }
    // ReadSamples records straight into the scheduler's command buffer, past the runtime. Barriers
    // the runtime still holds have to be recorded first, or the shader would read the image in the
    // wrong layout.
    rig.runtime.FlushBarriers();
    const std::vector<u8> source = SourceTexels();
    const auto samples = ReadSamples(image.GetImage(), Rgba, vk::ImageAspectFlagBits::eColor, 4);
    for (u32 texel = 0; texel < W * H; ++texel) {
        for (u32 s = 0; s < 4; ++s) {
            for (u32 c = 0; c < 4; ++c) {
                ASSERT_EQ(Unorm8(samples[texel * 4 + s][c]), source[texel * 4 + c])
                    << "texel " << texel << " sample " << s << " component " << c;
            }
        }
    }
    // ReadSamples has waited for the device, so the deferred operations can run now, while the rig
    // and the image still exist.
    scheduler->PopPendingOperations();
}

// A four-sample colour target over a four-sample depth image: the copy
// resolves the colour into a single-sample backing through the blit helper's
// copy, whose components then become the depths of the samples.
TEST_F(BlitHelperTest, AMultisampledColourTargetBecomesMultisampledDepth) {
    RuntimeOverHelper rig{*instance, *scheduler, *helper};
    // A depth format of the fixture's format tables.
    constexpr vk::Format TargetDepth = vk::Format::eD16Unorm;
    Image colour{*instance, rig.image_runtime, rig.views, GuestImage(Rgba, 4)};
    Image depth{*instance, rig.image_runtime, rig.views, GuestDepth(TargetDepth, 4, 0x20000000)};
    // These are 0.2, 0.4, 0.6 and 0.8 of full scale, one distinct value for each sample. Stored in
    // 16 bits, a depth is off by at most 1/131070, far less than the 1/510 that would make Unorm8
    // round to a neighbour.
    const std::array<u8, 4> components{51, 102, 153, 204};
    vk::ClearValue clear{};
    for (u32 c = 0; c < 4; ++c) {
        clear.color.float32[c] = components[c] / 255.0f;
    }
    {
        RuntimeImageAdapter from{colour};
        RuntimeImageAdapter to{depth};
        // The clear gives all samples of a texel the same colour, so resolving them to one sample
        // cannot change the value.
        rig.runtime.ClearImage(from, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}, clear);
        rig.runtime.CopyColorAndDepth(from, to);
        (void)rig.runtime.Transit(to, Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                                  AccessBit::eShaderRead);
    }
    rig.runtime.FlushBarriers();
    const auto depths =
        ReadSamples(depth.GetImage(), TargetDepth, vk::ImageAspectFlagBits::eDepth, 4);
    for (u32 texel = 0; texel < W * H; ++texel) {
        for (u32 s = 0; s < 4; ++s) {
            // Component s of the clear colour is the depth of sample s in each texel: sample 2
            // must read back as 153.
            ASSERT_EQ(Unorm8(depths[texel * 4 + s][0]), components[s])
                << "texel " << texel << " sample " << s;
        }
    }
    scheduler->PopPendingOperations();
}

// Single-sample depth into a four-sample colour target and back into a second
// single-sample depth image: the texel's bits reach every colour sample, and
// sample 0 of the colour returns to depth.
TEST_F(BlitHelperTest, DepthAndMultisampledColourCopyThroughASingleSampleBacking) {
    RuntimeOverHelper rig{*instance, *scheduler, *helper};
    // A four-byte depth aspect of the fixture's format tables, as wide as RGBA8.
    constexpr vk::Format DepthStencil = vk::Format::eD32SfloatS8Uint;
    constexpr auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    Image source{*instance, rig.image_runtime, rig.views, GuestDepth(DepthStencil, 1, 0x20000000)};
    Image target{*instance, rig.image_runtime, rig.views, GuestDepth(DepthStencil, 1, 0x30000000)};
    Image colour{*instance, rig.image_runtime, rig.views, GuestImage(Rgba, 4)};
    std::vector<f32> depths(W * H);
    for (u32 texel = 0; texel < W * H; ++texel) {
        // The depths run from 1/32 to 16/32 and all differ. Each is exact in a 32-bit float, and
        // none is 0, so an image that was merely cleared to zero would not pass.
        depths[texel] = static_cast<f32>(texel + 1) / 32.0f;
    }
    std::vector<u8> bits(W * H * 4);
    // The test follows the bit pattern, not the number: 1/32 is 0x3D000000, so texel 0 is the
    // bytes 0, 0, 0, 61 in memory and must appear as those four colour components.
    std::memcpy(bits.data(), depths.data(), bits.size());
    VulkanTest::TestGpuBuffer upload{*instance, W * H * 4};
    upload.Memory().Write(bits);
    VulkanTest::TestGpuBuffer download{*instance, W * H * 4};
    // Copying only the depth aspect takes 4 bytes a texel although the format also has stencil, so
    // one region and one buffer size serve both the upload and the download.
    const vk::BufferImageCopy region{0, 0, 0, {depth_aspect, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
    RuntimeImageAdapter from{source};
    RuntimeImageAdapter through{colour};
    RuntimeImageAdapter to{target};
    rig.runtime.UploadImage(from, upload, {&region, 1});
    // The depth has one sample and the colour four, so the bits pass through a single-sample
    // colour image before they are spread over the samples.
    rig.runtime.CopyColorAndDepth(from, through);
    ASSERT_EQ(colour.backing->num_samples, 4u);
    (void)rig.runtime.Transit(through, Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                              AccessBit::eShaderRead);
    rig.runtime.FlushBarriers();
    const auto samples = ReadSamples(colour.GetImage(), Rgba, vk::ImageAspectFlagBits::eColor, 4);
    for (u32 texel = 0; texel < W * H; ++texel) {
        for (u32 s = 0; s < 4; ++s) {
            for (u32 c = 0; c < 4; ++c) {
                // Unlike the colour-to-depth draw, component c is byte c of the depth in all four
                // samples, not a depth of its own.
                ASSERT_EQ(Unorm8(samples[texel * 4 + s][c]), bits[texel * 4 + c])
                    << "texel " << texel << " sample " << s << " component " << c;
            }
        }
    }
    // Goes back from the colour that was just checked, into a different depth image than the
    // source, so bits left over from the upload cannot make the comparison pass.
    rig.runtime.CopyColorAndDepth(through, to);
    rig.runtime.DownloadImage(to, download, {&region, 1});
    // The download is only recorded until now; the host must not read the buffer before the device
    // has finished.
    scheduler->Finish();
    EXPECT_EQ(download.Memory().Bytes(), bits);
    scheduler->PopPendingOperations();
}

// Four-sample depth whose samples differ, filled by the colour-to-depth draw,
// into colour and depth targets: sample i of the target takes sample i of the
// depth (a single-sample target sample 0), a colour target as the depth's bits.
TEST_F(BlitHelperTest, MultisampledDepthReachesColourAndDepthSampleBySample) {
    // One depth format and the target it is copied to; target_depth decides whether the target is
    // described as a depth or a colour image.
    struct Case {
        vk::Format depth;
        vk::Format target;
        bool target_depth;
        u32 target_samples;
    };
    // Depth formats of the fixture's format tables.
    constexpr vk::Format D32 = vk::Format::eD32SfloatS8Uint;
    constexpr vk::Format D16 = vk::Format::eD16Unorm;
    // The pairs keep the width of the depth aspect, 32 bits with 32 and 16 with 16, so the bits
    // fit the target unchanged. The last case covers the single-sample target, which takes sample
    // 0.
    const std::array cases{
        Case{D32, vk::Format::eR32Sfloat, false, 4},
        Case{D16, vk::Format::eR16Unorm, false, 4},
        Case{D32, D32, true, 4},
        Case{D16, D16, true, 4},
        Case{D32, vk::Format::eR32Sfloat, false, 1},
    };
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    const std::vector<u8> components = SourceTexels();
    for (const Case& c : cases) {
        SCOPED_TRACE(vk::to_string(c.depth) + " to " + vk::to_string(c.target) + " x" +
                     std::to_string(c.target_samples));
        // Each case gets its own runtime and images, while the blit helper belongs to the fixture
        // and keeps its pipelines from one case to the next.
        RuntimeOverHelper rig{*instance, *scheduler, *helper};
        Image colour{*instance, rig.image_runtime, rig.views, GuestImage(Rgba, 1)};
        Image depth{*instance, rig.image_runtime, rig.views, GuestDepth(c.depth, 4, 0x20000000)};
        // Depth targets get an address of their own, apart from the depth image they are copied
        // from.
        ImageInfo target_info = c.target_depth ? GuestDepth(c.target, c.target_samples, 0x30000000)
                                               : GuestImage(c.target, c.target_samples);
        Image target{*instance, rig.image_runtime, rig.views, target_info};
        VulkanTest::TestGpuBuffer upload{*instance, W * H * 4};
        upload.Memory().Write(components);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
        RuntimeImageAdapter from_colour{colour};
        RuntimeImageAdapter from_depth{depth};
        RuntimeImageAdapter to{target};
        rig.runtime.UploadImage(from_colour, upload, {&region, 1});
        // Fills the depth with a different value in each sample, component i of the texel going to
        // sample i. Equal samples would not reveal a copy that mixes them up.
        rig.runtime.CopyColorAndDepth(from_colour, from_depth);
        // This is the copy under test; the one before only prepares its source.
        rig.runtime.CopyColorAndDepth(from_depth, to);
        (void)rig.runtime.Transit(from_depth, Layout::eShaderReadOnlyOptimal,
                                  Stage::eComputeShader, AccessBit::eShaderRead);
        const vk::ImageAspectFlags target_aspect =
            c.target_depth ? depth_aspect : vk::ImageAspectFlagBits::eColor;
        std::vector<f32> copied;
        // A single-sample target is downloaded through a buffer, a multisampled one is read with
        // the compute shader. Both ways fill copied with target_samples values for each texel, in
        // texel order.
        if (c.target_samples == 1) {
            const u32 texel_bytes = static_cast<u32>(vk::blockSize(c.target));
            VulkanTest::TestGpuBuffer download{*instance, W * H * texel_bytes};
            const vk::BufferImageCopy whole{0, 0, 0, {target_aspect, 0, 0, 1}, {0, 0, 0},
                                            {W, H, 1}};
            rig.runtime.DownloadImage(to, download, {&whole, 1});
            // The second flush-and-finish path: here it also records the depth image's transition,
            // which ReadSamples needs further down.
            rig.runtime.FlushBarriers();
            scheduler->Finish();
            copied.resize(W * H);
            // The bytes are taken as floats without conversion, which holds for eR32Sfloat, the
            // one single-sample target listed. A 16-bit target with one sample would need its own
            // decoding here. The temporary vector lives until the copy is done.
            std::memcpy(copied.data(), download.Memory().Bytes().data(), W * H * texel_bytes);
        } else {
            (void)rig.runtime.Transit(to, Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                                      AccessBit::eShaderRead);
            rig.runtime.FlushBarriers();
            for (const auto& sample : ReadSamples(target.GetImage(), c.target, target_aspect,
                                                  c.target_samples)) {
                // Depth and one-component colour formats both deliver their value in component 0.
                copied.push_back(sample[0]);
            }
        }
        // The depth image was put in the shader-read-only layout after the copy, and both branches
        // above flushed that barrier.
        const auto depths = ReadSamples(depth.GetImage(), c.depth, depth_aspect, 4);
        for (u32 texel = 0; texel < W * H; ++texel) {
            for (u32 s = 0; s < c.target_samples; ++s) {
                // With four samples, texel 5 and sample 2 give index 22. With one sample s is only
                // 0 and the index is the texel itself.
                const f32 value = copied[texel * c.target_samples + s];
                // The depth itself, and its value against the colour it came from.
                ASSERT_EQ(value, depths[texel * 4 + s][0]) << "texel " << texel << " sample " << s;
                // Comparing with the source as well catches a depth image that was filled wrongly,
                // which the comparison of the two images alone would let through.
                ASSERT_EQ(Unorm8(value), components[texel * 4 + s])
                    << "texel " << texel << " sample " << s;
            }
        }
        // Runs at the end of each case, before its rig and images are destroyed and the next ones
        // are made.
        scheduler->PopPendingOperations();
    }
}

TEST_F(BlitHelperTest, StopsOnAnUnknownSampleCount) {
    // 0 and 3 are no Vulkan sample counts, while 32 is one that the helper does not take, so a
    // test for a power of two would not be enough. The null image handles require the count to be
    // checked before an image is used.
    for (const u32 samples : {0u, 3u, 32u}) {
        const std::string message = fmt::format("Unknown samples count = {}", samples);
        EXPECT_TRUE(TestHost::FatalWith(
            [&] { helper->CopyBetweenMsImages(W, H, samples, Rgba, false, {}, {}); }, message));
        EXPECT_TRUE(TestHost::FatalWith(
            [&] { helper->ReinterpretColorAsMsDepth(W, H, samples, Rgba, Depth, {}, {}); },
            message));
    }
    // The rejected calls must leave nothing behind: no pipeline under a bad count in either cache,
    // and no rendering left open on the scheduler.
    EXPECT_EQ(helper->MsCopyPipelineCount(), 0u);
    EXPECT_EQ(helper->ColorToMsDepthPipelineCount(), 0u);
    EXPECT_FALSE(scheduler->IsRendering());
}

} // namespace
} // namespace VideoCore
