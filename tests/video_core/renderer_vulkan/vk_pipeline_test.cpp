/*
 * Builds graphics and compute pipelines on a real device, draws or dispatches with them, and
 * compares the words read back with values worked out on the CPU. PipelineTest owns the scheduler,
 * descriptor heap, pipeline cache and shader modules; a test edits its copy of the device
 * capabilities and a pipeline key, builds through MakeGraphics and renders through Draw, which
 * waits for the device before it reads. Counting emitters in the global g_calls show whether
 * helper shaders were generated, so g_calls must be reset before a count is checked. Tests without
 * a device check blend state, dynamic state lists and binding numbers directly.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/records/binding_order.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "pipeline_bind_comp.h"
#include "pipeline_draw_frag.h"
#include "pipeline_draw_vert.h"
#include "pipeline_push_comp.h"

namespace {

using Shader::SwStage;
using Vulkan::GraphicsPipeline;
using Vulkan::GraphicsPipelineKey;
using Vulkan::PipelineDeviceCaps;

constexpr u32 Size = 4; // the render target is Size x Size
constexpr u64 VsHash = 0x5678;
constexpr u64 PsHash = 0x1234;
constexpr u64 CsHash = 0x9ABC;

// Descriptor types and counts passed to the heap that serves the pipelines which do not use push
// descriptors.
constexpr std::array<vk::DescriptorPoolSize, 4> HeapSizes{{
    {vk::DescriptorType::eStorageBuffer, 64},
    {vk::DescriptorType::eSampledImage, 64},
    {vk::DescriptorType::eStorageImage, 16},
    {vk::DescriptorType::eSampler, 16},
}};

// Index of a stage in the six-entry arrays of Stages.
constexpr u32 Slot(SwStage stage) {
    return static_cast<u32>(stage);
}

u32 PackUnorm(float r, float g, float b, float a) {
    // Adding 0.5 before the cast rounds to nearest: 0.25 gives 63.75 and so 64, 0.5 gives 128,
    // 0.75 gives 191. Inputs must lie in [0, 1], as nothing is clamped here.
    const auto unorm = [](float v) { return static_cast<u32>(v * 255.0f + 0.5f); };
    // Red goes to the low byte, which is how a little-endian host reads an R8G8B8A8 pixel as one
    // word. The colour (0.25, 0.5, 0.75, 1) becomes 0xFFBF8040.
    return unorm(r) | unorm(g) << 8 | unorm(b) << 16 | unorm(a) << 24;
}

// T# dword 3 of a 2D image with the given mip range.
constexpr u32 ImageWord3(u32 base_level, u32 last_level) {
    // For levels 2 to 5 this gives 0x90052000. Both ends are inclusive, so that range has four
    // levels.
    return (9u << 28) | (last_level << 16) | (base_level << 12);
}

// An image bound as a mip array, with one descriptor for each level from base_level to last_level.
Shader::ImageResource MipArrayImage(u32 base_level, u32 last_level) {
    Shader::ImageResource image{};
    image.inline_sharp[3] = ImageWord3(base_level, last_level);
    image.mip_storage = 1;
    return image;
}

// A key for one 8_8_8_8 unorm target written whole by a pixel shader that
// exports all four components, drawn as a triangle list, blending off.
GraphicsPipelineKey ColorKey() {
    GraphicsPipelineKey key{};
    key.Clear();
    key.num_color_attachments = 1;
    key.color_buffers[0].data_format = 10;
    key.color_buffers[0].num_format = 0;
    key.write_masks[0] = 0xF;
    key.cb_shader_mask = 0xF;
    // 0xCC is the plain copy operation. Any other value, such as the 0x00 and 0x33 used further
    // down, changes what reaches the target.
    key.logic_op = 0xCC;
    key.num_samples = 1;
    key.depth_samples = 1;
    key.color_samples[0] = 1;
    key.prim_type = 4;
    key.polygon_mode = 2;
    return key;
}

// CB_BLENDn_CONTROL with blending on and the alpha equation given apart.
constexpr u32 BlendControl(u32 color_src, u32 color_func, u32 color_dst, u32 alpha_src,
                           u32 alpha_func, u32 alpha_dst) {
    // Bit 29 makes the alpha fields count on their own and bit 30 turns blending on. With source
    // one, destination zero, colour add and alpha max the word is 1 | 1 << 16 | 3 << 21 | 3 << 29
    // = 0x60610001.
    return color_src | color_func << 5 | color_dst << 8 | alpha_src << 16 | alpha_func << 21 |
           alpha_dst << 24 | 1u << 29 | 1u << 30;
}

// The shader generators, counted; the real ones behind.
struct EmitterCalls {
    u32 tess = 0;
    u32 discard = 0;
};
// Global because the emitters are plain function pointers and can carry no state. The fixture
// resets it for each test, and tests that count inside a loop reset it again there.
EmitterCalls g_calls;

std::vector<u32> CountedTess(Shader::Backend::SPIRV::AuxShaderType type,
                             const Shader::HwFragmentRuntimeInfo& fs_info) {
    ++g_calls.tess;
    return Shader::Backend::SPIRV::EmitAuxilaryTessShader(type, fs_info);
}

std::vector<u32> CountedDiscard(const Shader::OutputMap& outputs) {
    ++g_calls.discard;
    return Shader::Backend::SPIRV::EmitDiscardFragmentShader(outputs);
}

// Handed to every graphics pipeline built here, so the counts cover each helper shader that is
// generated through this table.
constexpr Vulkan::AuxShaderEmitters CountedEmitters{&CountedTess, &CountedDiscard};

// A device image with its memory and one view.
class TestImage {
public:
    // The image has one level, one layer and one sample. Both transfer usages are added to the
    // caller's, so that it can be filled from a buffer and read back. A failed creation is
    // reported but does not stop the constructor.
    TestImage(const Vulkan::Instance& instance_, vk::Format format_, vk::ImageUsageFlags usage,
              vk::ImageAspectFlags aspect_, u32 size)
        : instance{instance_}, format{format_}, aspect{aspect_} {
        const vk::ImageCreateInfo info{{},
                                       vk::ImageType::e2D,
                                       format,
                                       {size, size, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       usage | vk::ImageUsageFlagBits::eTransferSrc |
                                           vk::ImageUsageFlagBits::eTransferDst};
        Vulkan::AllocationCreateInfo alloc{};
        alloc.required = vk::MemoryPropertyFlagBits::eDeviceLocal;
        EXPECT_EQ(instance.GetAllocator()->CreateImage(info, alloc, &image, &allocation),
                  vk::Result::eSuccess);
        const auto [result, handle] = instance.GetDevice().createImageView(
            {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}});
        EXPECT_EQ(result, vk::Result::eSuccess);
        view = handle;
    }
    // The view goes before the image it refers to. The device must be done with both, so callers
    // run scheduler->Finish() before the object leaves its scope.
    ~TestImage() {
        instance.GetDevice().destroyImageView(view);
        instance.GetAllocator()->DestroyImage(image, allocation);
    }
    // A copy would destroy the same handles twice.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    // A full barrier between any two uses of the image: it waits for all earlier commands and
    // makes their writes visible to all later ones. That is more than a single use needs, but it
    // spares the callers from naming stages. A `from` of eUndefined allows the old content to be
    // lost.
    void Transition(vk::CommandBuffer cmdbuf, vk::ImageLayout from, vk::ImageLayout to) const {
        const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryWrite,
                                              vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryRead |
                                                  vk::AccessFlagBits2::eMemoryWrite,
                                              from,
                                              to,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              {aspect, 0, 1, 0, 1}};
        cmdbuf.pipelineBarrier2({{}, {}, {}, barrier});
    }
    // The image must already be in the transfer source layout. Row length and height of zero mean
    // tightly packed rows, so the buffer needs size * size texels.
    void CopyTo(vk::CommandBuffer cmdbuf, vk::Buffer buffer, u32 size) const {
        const vk::BufferImageCopy copy{0, 0, 0, {aspect, 0, 0, 1}, {}, {size, size, 1}};
        cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, copy);
    }
    // The reverse copy, for an image in the transfer destination layout.
    void CopyFrom(vk::CommandBuffer cmdbuf, vk::Buffer buffer, u32 size) const {
        const vk::BufferImageCopy copy{0, 0, 0, {aspect, 0, 0, 1}, {}, {size, size, 1}};
        cmdbuf.copyBufferToImage(buffer, image, vk::ImageLayout::eTransferDstOptimal, copy);
    }

    const Vulkan::Instance& instance;
    vk::Format format;
    vk::ImageAspectFlags aspect;
    vk::Image image{};
    vk::ImageView view{};
    Vulkan::Allocation* allocation = nullptr;
};

// Sets every dynamic state the pipeline lists, to a plain draw's values:
// no depth test unless asked, no culling, all colour components written.
void SetDynamicStates(vk::CommandBuffer cmdbuf, const GraphicsPipeline& pipeline, bool depth) {
    // Walks the pipeline's own list instead of setting a fixed set of states, because the list
    // changes with the capabilities a test hides. Call it after the pipeline is bound and before
    // the draw.
    const vk::Viewport viewport{0.0f, 0.0f, float{Size}, float{Size}, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {Size, Size}};
    for (const vk::DynamicState state : pipeline.GetDynamicStates()) {
        switch (state) {
        case vk::DynamicState::eViewportWithCount:
            cmdbuf.setViewportWithCount(viewport);
            break;
        case vk::DynamicState::eScissorWithCount:
            cmdbuf.setScissorWithCount(scissor);
            break;
        case vk::DynamicState::eBlendConstants:
            cmdbuf.setBlendConstants(std::array{1.0f, 1.0f, 1.0f, 1.0f}.data());
            break;
        case vk::DynamicState::eDepthTestEnable:
            cmdbuf.setDepthTestEnable(depth);
            break;
        case vk::DynamicState::eDepthWriteEnable:
            // Vulkan writes no depth while the depth test is off, so both switches follow the same
            // flag. With the compare op set to always, each fragment that survives leaves its
            // depth.
            cmdbuf.setDepthWriteEnable(depth);
            break;
        case vk::DynamicState::eDepthCompareOp:
            cmdbuf.setDepthCompareOp(vk::CompareOp::eAlways);
            break;
        case vk::DynamicState::eDepthBiasEnable:
            cmdbuf.setDepthBiasEnable(VK_FALSE);
            break;
        case vk::DynamicState::eDepthBias:
            cmdbuf.setDepthBias(0.0f, 0.0f, 0.0f);
            break;
        case vk::DynamicState::eStencilTestEnable:
            cmdbuf.setStencilTestEnable(VK_FALSE);
            break;
        case vk::DynamicState::eStencilReference:
            cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
            break;
        case vk::DynamicState::eStencilCompareMask:
            cmdbuf.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
            break;
        case vk::DynamicState::eStencilWriteMask:
            cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
            break;
        case vk::DynamicState::eStencilOp:
            cmdbuf.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep,
                                vk::StencilOp::eKeep, vk::StencilOp::eKeep,
                                vk::CompareOp::eAlways);
            break;
        case vk::DynamicState::eCullMode:
            cmdbuf.setCullMode(vk::CullModeFlagBits::eNone);
            break;
        case vk::DynamicState::eFrontFace:
            cmdbuf.setFrontFace(vk::FrontFace::eCounterClockwise);
            break;
        case vk::DynamicState::eRasterizerDiscardEnable:
            cmdbuf.setRasterizerDiscardEnable(VK_FALSE);
            break;
        case vk::DynamicState::eLineWidth:
            cmdbuf.setLineWidth(1.0f);
            break;
        case vk::DynamicState::ePrimitiveRestartEnable:
            cmdbuf.setPrimitiveRestartEnable(VK_FALSE);
            break;
        case vk::DynamicState::eDepthBoundsTestEnable:
            cmdbuf.setDepthBoundsTestEnable(VK_FALSE);
            break;
        case vk::DynamicState::eDepthBounds:
            cmdbuf.setDepthBounds(0.0f, 1.0f);
            break;
        case vk::DynamicState::eColorWriteMaskEXT: {
            const vk::ColorComponentFlags all =
                vk::FlagTraits<vk::ColorComponentFlagBits>::allFlags;
            cmdbuf.setColorWriteMaskEXT(0, all);
            break;
        }
        case vk::DynamicState::eVertexInputEXT:
            // No vertex buffers are bound in these draws; the vertex shaders work without input
            // attributes.
            cmdbuf.setVertexInputEXT({}, {});
            break;
        default:
            // A state that is listed but not set would make the draw invalid, so a newly listed
            // state fails the test here until it gets a value.
            ADD_FAILURE() << "no value for dynamic state " << vk::to_string(state);
        }
    }
}

// The test rows and the 32-bit float depth target of the discard draw.
const std::array DepthRows = {
    Vulkan::FormatRow{3, 0, vk::Format::eD32Sfloat,
                      vk::FormatFeatureFlagBits2::eDepthStencilAttachment},
};

class PipelineTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        // Set before the base class runs its own setup, so that whatever is built from the tables
        // there already has the depth row. The row's format number 3 is the one the depth draws
        // put in key.depth_format.
        format_tables.depth_formats = DepthRows;
        InstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        // The heap is given the scheduler's master semaphore, so the scheduler has to exist first
        // and has to go last.
        heap = std::make_unique<Vulkan::DescriptorHeap>(*instance, scheduler->GetMasterSemaphore(),
                                                        HeapSizes, 64);
        cache = Check(instance->GetDevice().createPipelineCache({}));
        // A copy that tests may change. Pipelines get their capabilities from here, so switching a
        // flag off takes the other path on the same device.
        caps = PipelineDeviceCaps::FromInstance(*instance);
        const vk::Device device = instance->GetDevice();
        vs_module = Vulkan::CompileSPV(k_pipeline_draw_vert, device);
        fs_module = Vulkan::CompileSPV(k_pipeline_draw_frag, device);
        vs_info = MakeInfo(Shader::HwStage::Vertex, SwStage::Vertex, VsHash);
        fs_info = MakeInfo(Shader::HwStage::Fragment, SwStage::Fragment, PsHash);
        g_calls = {};
    }
    void TearDown() override {
        // Waits for the device before anything it may still use is destroyed. After that the heap
        // goes before the scheduler, and the base class, which owns the instance, comes last.
        scheduler->Finish();
        const vk::Device device = instance->GetDevice();
        device.destroyShaderModule(vs_module);
        device.destroyShaderModule(fs_module);
        device.destroyPipelineCache(cache);
        heap.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    template <typename T>
    T Check(vk::ResultValue<T> result) {
        EXPECT_EQ(result.result, vk::Result::eSuccess);
        return result.value;
    }

    static Shader::Info MakeInfo(Shader::HwStage stage, SwStage sw, u64 hash) {
        Shader::Info info{};
        info.stage = stage;
        info.l_stage = sw;
        info.pgm_hash = hash;
        return info;
    }

    // The stages, runtime records and modules of a draw.
    struct Stages {
        // These point at the fixture's infos and are not copies: a change to vs_info after
        // VertexAndPixel is still seen by a pipeline built from the result. A stage is left out by
        // setting both its info and its module to null.
        std::array<const Shader::Info*, 6> infos{};
        std::array<Shader::RuntimeInfo, 6> runtime{};
        std::array<vk::ShaderModule, 6> modules{};
    };
    Stages VertexAndPixel() {
        Stages stages{};
        stages.infos[Slot(SwStage::Vertex)] = &vs_info;
        stages.modules[Slot(SwStage::Vertex)] = vs_module;
        stages.infos[Slot(SwStage::Fragment)] = &fs_info;
        stages.modules[Slot(SwStage::Fragment)] = fs_module;
        return stages;
    }

    // sdata works in both directions. With preloading off the constructor fills it with the state
    // worth storing; with preloading on it must already hold that state, and the pipeline is built
    // from it. fetch is taken by value, so a test can pass the same data twice.
    std::unique_ptr<GraphicsPipeline> MakeGraphics(
        const GraphicsPipelineKey& key, const Stages& stages,
        GraphicsPipeline::SerializationSupport& sdata,
        bool preloading = false, std::optional<Shader::Gcn::FetchShaderData> fetch = {}) {
        return std::make_unique<GraphicsPipeline>(
            *instance, *scheduler, *heap, profile, key, cache, stages.infos, stages.runtime,
            std::move(fetch), stages.modules, sdata, preloading, caps, CountedEmitters);
    }
    std::unique_ptr<GraphicsPipeline> MakeGraphics(const GraphicsPipelineKey& key,
                                                   const Stages& stages) {
        // For tests that do not look at the stored state; it is gone once the pipeline is built.
        GraphicsPipeline::SerializationSupport sdata{};
        return MakeGraphics(key, stages, sdata);
    }

    // Draws `vertices` with `pipeline` into a cleared target; the target's
    // words (one per pixel), or the depth values with `depth`.
    std::vector<u32> Draw(const GraphicsPipeline& pipeline, u32 vertices, u32 mode,
                          std::array<float, 4> color, u32 clear = 0, bool depth = false) {
        // The single image serves as colour or as depth target. A pipeline drawn with `depth` must
        // therefore have no colour attachments, or the depth image would be attached as colour as
        // well.
        const bool has_color = pipeline.GetNumColorAttachments() != 0;
        TestImage target{*instance, depth ? vk::Format::eD32Sfloat : vk::Format::eR8G8B8A8Unorm,
                         depth ? vk::ImageUsageFlagBits::eDepthStencilAttachment
                               : vk::ImageUsageFlagBits::eColorAttachment,
                         depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor,
                         Size};
        VulkanTest::MappedBuffer readback{*instance, Size * Size * 4};
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        const vk::ImageLayout layout = depth ? vk::ImageLayout::eDepthAttachmentOptimal
                                             : vk::ImageLayout::eColorAttachmentOptimal;
        target.Transition(cmdbuf, vk::ImageLayout::eUndefined, layout);
        vk::ClearValue clear_value{};
        if (depth) {
            clear_value.depthStencil = vk::ClearDepthStencilValue{1.0f, 0};
        } else {
            // Unpacks the clear word in the byte order of PackUnorm and turns each byte back into
            // a fraction, so that `clear` and the expected pixels can be written the same way.
            const auto channel = [&](u32 i) {
                return static_cast<float>((clear >> (8 * i)) & 0xFF) / 255.0f;
            };
            clear_value.color =
                vk::ClearColorValue{std::array{channel(0), channel(1), channel(2), channel(3)}};
        }
        const vk::RenderingAttachmentInfo attachment{
            target.view, layout, {}, {}, {}, vk::AttachmentLoadOp::eClear,
            vk::AttachmentStoreOp::eStore, clear_value};
        const vk::RenderingInfo rendering{{},
                                          {{0, 0}, {Size, Size}},
                                          1,
                                          0,
                                          has_color ? 1u : 0u,
                                          has_color ? &attachment : nullptr,
                                          depth ? &attachment : nullptr};
        cmdbuf.beginRendering(rendering);
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
        SetDynamicStates(cmdbuf, pipeline, depth);
        // The test shaders take their colour through the four offset and scale fields and their
        // drawing mode through the first user data register. This saves a separate block for the
        // tests and checks that push constants arrive.
        Shader::PushData push{};
        push.xoffset = color[0];
        push.yoffset = color[1];
        push.xscale = color[2];
        push.yscale = color[3];
        push.ud_regs[0] = mode;
        std::vector<vk::WriteDescriptorSet> writes;
        // The list is empty because no resources are written in these draws. The call is still
        // needed for the push constants, and it has to come after the bind and before the draw.
        pipeline.BindResources(writes, push);
        cmdbuf.draw(vertices, 1, 0, 0);
        cmdbuf.endRendering();
        target.Transition(cmdbuf, layout, vk::ImageLayout::eTransferSrcOptimal);
        target.CopyTo(cmdbuf, readback.Handle(), Size);
        // Submits the work and waits. The words must not be read earlier, and the target and
        // readback buffer, both local, must not be destroyed earlier.
        scheduler->Finish();
        return readback.Words();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    vk::PipelineCache cache{};
    PipelineDeviceCaps caps{};
    Shader::Profile profile{};
    vk::ShaderModule vs_module{};
    vk::ShaderModule fs_module{};
    Shader::Info vs_info;
    Shader::Info fs_info;
};

// The same draw on the device as it is and with each capability the
// pipeline depends on hidden: the other path must draw the same.
TEST_F(PipelineTest, DrawsATriangleIntoTheColorAttachment) {
    const PipelineDeviceCaps device = caps;
    struct Case {
        const char* name;
        // A pointer to member, so that the loop can switch one named flag off without a branch for
        // each capability.
        bool PipelineDeviceCaps::*flag;
    };
    const Case cases[] = {
        {"device", nullptr},
        {"no dynamic vertex input", &PipelineDeviceCaps::vertex_input_dynamic_state},
        {"no dynamic state 3", &PipelineDeviceCaps::dynamic_state3},
        {"no dynamic write mask", &PipelineDeviceCaps::dynamic_color_write_mask},
        {"no provoking vertex", &PipelineDeviceCaps::provoking_vertex},
        {"no depth clip enable", &PipelineDeviceCaps::depth_clip_enable},
        {"no depth clip control", &PipelineDeviceCaps::depth_clip_control},
        {"no logic op", &PipelineDeviceCaps::logic_op},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the real capabilities, so that one flag at a time is hidden. A flag
        // the device lacks anyway just repeats the first case.
        caps = device;
        if (c.flag != nullptr) {
            caps.*(c.flag) = false;
        }
        const auto pipeline = MakeGraphics(ColorKey(), VertexAndPixel());
        const std::vector<u32> pixels = Draw(*pipeline, 3, 0, {0.25f, 0.5f, 0.75f, 1.0f});
        // The triangle covers the whole target, so all 16 pixels must hold 0xFFBF8040.
        EXPECT_EQ(pixels, std::vector<u32>(Size * Size, PackUnorm(0.25f, 0.5f, 0.75f, 1.0f)));
        EXPECT_FALSE(pipeline->IsCompute());
        EXPECT_TRUE(pipeline->UsesPushDescriptors());
        // The name lists the fragment stage before the vertex stage, with the hash padded to 16
        // digits.
        EXPECT_EQ(pipeline->GetDebugString(), "fs_0x0000000000001234,vs_0x0000000000005678");
    }
    // A triangle list with a pixel shader needs no generated stage.
    EXPECT_EQ(g_calls.tess + g_calls.discard, 0u);
}

// The set layout takes the resources of every stage: four buffers in two
// stages against a limit of four turn push descriptors off, and the draw
// then binds through a heap set.
TEST_F(PipelineTest, GraphicsLayoutCountsEveryStage) {
    // The test shaders do not read these buffers. They are there to be counted, three in one stage
    // and one in the other.
    vs_info.buffers.resize(3);
    fs_info.buffers.resize(1);
    for (const u32 limit : {4u, 5u}) {
        SCOPED_TRACE(limit);
        caps.max_push_descriptors = limit;
        const auto pipeline = MakeGraphics(ColorKey(), VertexAndPixel());
        // The count must be below the limit: four descriptors are too many for a limit of four and
        // fit a limit of five.
        EXPECT_EQ(pipeline->UsesPushDescriptors(), limit == 5);
        EXPECT_EQ(Draw(*pipeline, 3, 0, {1.0f, 1.0f, 0.0f, 1.0f}),
                  std::vector<u32>(Size * Size, PackUnorm(1.0f, 1.0f, 0.0f, 1.0f)));
    }
}

// Quad and rectangle lists without guest tessellation stages draw through two
// generated ones, with four and three control points: the whole target is
// covered only when the patch becomes the full quad.
TEST_F(PipelineTest, QuadAndRectListsDrawThroughAuxiliaryStages) {
    struct Case {
        u32 prim_type;
        u32 vertices;
        u32 mode;
    };
    // Type 19 takes four vertices and type 17 three; the last number selects the matching
    // positions in the vertex shader.
    for (const Case& c : {Case{19, 4, 1}, Case{17, 3, 2}}) {
        SCOPED_TRACE(c.prim_type);
        g_calls = {};
        GraphicsPipelineKey key = ColorKey();
        key.prim_type = c.prim_type;
        const auto pipeline = MakeGraphics(key, VertexAndPixel());
        // One generated control stage and one generated evaluation stage. The count starts from
        // zero in each round because of the reset above.
        EXPECT_EQ(g_calls.tess, 2u);
        const std::vector<u32> pixels =
            Draw(*pipeline, c.vertices, c.mode, {1.0f, 0.0f, 0.0f, 1.0f});
        // The target is cleared to zero, so a patch that came out as one triangle would leave zero
        // pixels in the uncovered part.
        EXPECT_EQ(pixels, std::vector<u32>(Size * Size, PackUnorm(1.0f, 0.0f, 0.0f, 1.0f)));
    }
}

// A rebuild from stored state never runs the generators and draws the same.
TEST_F(PipelineTest, PreloadedPipelineUsesTheStoredWordsOnly) {
    GraphicsPipelineKey key = ColorKey();
    key.prim_type = 19;
    GraphicsPipeline::SerializationSupport sdata{};
    const auto first = MakeGraphics(key, VertexAndPixel(), sdata);
    ASSERT_EQ(g_calls.tess, 2u);
    // Both generated tessellation stages are kept for storing. The fragment words stay empty
    // because the draw has its own pixel shader.
    EXPECT_FALSE(sdata.tcs.empty());
    EXPECT_FALSE(sdata.tes.empty());
    EXPECT_TRUE(sdata.fs.empty());
    const std::vector<u32> expected = Draw(*first, 4, 1, {0.0f, 1.0f, 0.0f, 1.0f});

    GraphicsPipeline::SerializationSupport stored = sdata;
    // The same key and stages with the stored words: the count of two from the first build must
    // not move.
    const auto preloaded = MakeGraphics(key, VertexAndPixel(), stored, true);
    EXPECT_EQ(g_calls.tess, 2u);
    EXPECT_EQ(preloaded->UsesPushDescriptors(), first->UsesPushDescriptors());
    EXPECT_EQ(Draw(*preloaded, 4, 1, {0.0f, 1.0f, 0.0f, 1.0f}), expected);
    EXPECT_EQ(expected, std::vector<u32>(Size * Size, PackUnorm(0.0f, 1.0f, 0.0f, 1.0f)));
}

// Without a pixel shader, a fragment stage that asks for clip-distance
// emulation gets the discard shader: fragments left of centre (negative
// distance) write no depth. The depth written, z = 0.5, is mapped from
// [-1, 1] unless the key's clip space is [0, 1].
TEST_F(PipelineTest, DiscardShaderDropsFragmentsBehindTheClipDistance) {
    // The expected 0.75 depends on the device doing the [-1, 1] mapping.
    ASSERT_TRUE(caps.depth_clip_control);
    struct Case {
        u32 clip_space;
        float depth;
    };
    // Clip space 0 maps z = 0.5 to (0.5 + 1) / 2 = 0.75; clip space 1 leaves it at 0.5. Both are
    // exact in a float, so the comparison below can be exact too.
    for (const Case& c : {Case{0, 0.75f}, Case{1, 0.5f}}) {
        SCOPED_TRACE(c.clip_space);
        g_calls = {};
        GraphicsPipelineKey key = ColorKey();
        key.num_color_attachments = 0;
        key.depth_format = 3; // Z32 float
        key.clip_space = c.clip_space;
        Stages stages = VertexAndPixel();
        stages.infos[Slot(SwStage::Fragment)] = nullptr;
        stages.modules[Slot(SwStage::Fragment)] = vk::ShaderModule{};
        // The fragment slot has no info or module, but its runtime record is still read: this flag
        // is what asks for the discard shader.
        stages.runtime[Slot(SwStage::Fragment)].hw.fs_info.clip_distance_emulation = 1;
        // Marks the first component of the first extra output as clip distance 0. The discard
        // shader is generated from the vertex stage's output map, so without this entry it would
        // not know where to find the distance.
        stages.runtime[Slot(SwStage::Vertex)].hw.vs_info.outputs[0][0] = Shader::Output::ClipDist0;
        GraphicsPipeline::SerializationSupport sdata{};
        const auto pipeline = MakeGraphics(key, stages, sdata);
        EXPECT_EQ(g_calls.discard, 1u);
        EXPECT_FALSE(sdata.fs.empty());
        EXPECT_EQ(pipeline->GetDebugString(), "vs_0x0000000000005678");

        const std::vector<u32> depth = Draw(*pipeline, 3, 0, {}, 0, true);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                // Pixel centres lie at -0.75, -0.25, 0.25 and 0.75 across the target, so no centre
                // falls on the zero line. Columns 0 and 1 have a negative distance and keep the
                // cleared depth of 1. The words are reinterpreted because a D32 target stores raw
                // floats.
                EXPECT_EQ(std::bit_cast<float>(depth[y * Size + x]), x < Size / 2 ? 1.0f : c.depth)
                    << x << "," << y;
            }
        }
    }
}

// Stages made by the recompiler's emit context with clip-distance emulation
// on or off. The vertex stage covers the target with one triangle and writes
// x as clip distance 0 (negative on the left half) and a colour as
// parameter 0. The fragment stage writes parameter 0 and, emulated, drops
// the fragments of a negative distance input, as the injected discard does.
namespace Emitted {

using Shader::Backend::SPIRV::EmitContext;
using Shader::Backend::SPIRV::Test::StageRecords;
using Shader::Backend::SPIRV::Id;

constexpr std::array<float, 4> Colour{0.25f, 0.5f, 0.75f, 1.0f};

// Emits a vertex shader that needs no buffers: the position comes from the vertex index. `emulate`
// goes into the profile, which decides whether the clip distance is written as the built-in or as
// an ordinary output vector.
std::vector<u32> VertexStage(bool emulate) {
    StageRecords records{SwStage::Vertex, Shader::HwStage::Vertex};
    records.profile.clip_distance_emulation = emulate;
    records.Write(Shader::IR::Attribute::Position0);
    records.Write(Shader::IR::Attribute::Param0);
    records.Write(Shader::IR::Attribute::ClipDistance, 0x1);
    return Shader::Backend::SPIRV::Test::Build(records, [&](EmitContext& c) {
               const Id f32 = c.f32_types[0];
               const Id u32_type = c.u32_types[0];
               const Id index = c.OpLoad(u32_type, c.vertex_index);
               // Gives 3 for the chosen vertex and -1 for the others. With vertex 1 for x and
               // vertex 2 for y the corners are (-1, -1), (3, -1) and (-1, 3), a triangle that
               // contains the whole [-1, 1] square.
               const auto corner = [&](u32 vertex) {
                   return c.OpSelect(f32,
                                     c.OpIEqual(c.bool_types[0], index,
                                                c.Constant(u32_type, vertex)),
                                     c.Constant(f32, 3.0f), c.Constant(f32, -1.0f));
               };
               // Used for the position and again as the clip distance. Since w is 1, the
               // interpolated distance at a pixel equals its clip-space x.
               const Id x = corner(1);
               c.OpStore(c.output_position,
                         c.OpCompositeConstruct(c.f32_types[3], x, corner(2),
                                                c.Constant(f32, 0.5f), c.Constant(f32, 1.0f)));
               // The emulated vector's unused distances stay non-negative.
               for (u32 comp = 0; comp < (emulate ? 4u : 1u); ++comp) {
                   c.OpStore(c.OpAccessChain(c.output_f32_pointer, c.clip_distances,
                                             c.Constant(u32_type, comp)),
                             comp == 0 ? x : c.f32_zero);
               }
               std::array<Id, 4> colour{};
               for (u32 i = 0; i < 4; ++i) {
                   colour[i] = c.Constant(f32, Colour[i]);
               }
               c.OpStore(c.output_params[0].id[0],
                         c.OpCompositeConstruct(c.f32_types[3], colour));
           })
        .words;
}

// The counterpart of VertexStage; both must be built with the same `emulate`, or their interfaces
// do not match. Here the setting goes into the fragment runtime record, and has_discard is raised
// along with it.
std::vector<u32> FragmentStage(bool emulate) {
    StageRecords records{SwStage::Fragment, Shader::HwStage::Fragment};
    records.Write(Shader::IR::Attribute::RenderTarget0);
    Shader::HwFragmentRuntimeInfo& fs = records.runtime_info.hw.fs_info;
    fs.clip_distance_emulation = emulate ? 1 : 0;
    records.info.has_discard = emulate;
    // Parameter 0, then, emulated, the distances as the input after it.
    fs.num_inputs = emulate ? 2 : 1;
    for (u32 i = 0; i < fs.num_inputs; ++i) {
        records.info.fs_interpolation[i] = {Shader::InterpQualifier::Smooth,
                                            Shader::InterpQualifier::None};
        fs.inputs[i] = {0, 0, 0, 0};
    }
    return Shader::Backend::SPIRV::Test::Build(records, [&](EmitContext& c) {
               const Id colour = c.OpLoad(c.f32_types[3], c.input_params[0].id[0]);
               if (emulate) {
                   // Component x of the second input is clip distance 0, the one VertexStage fills
                   // with its x.
                   const Id distance = c.OpLoad(
                       c.f32_types[0],
                       c.OpAccessChain(c.input_f32_pointer, c.input_params[1].id[0], c.u32_zero));
                   // An ordered less-than: a distance of exactly zero is kept, as hardware
                   // clipping would keep it.
                   Shader::Backend::SPIRV::EmitDiscardCond(
                       c, c.OpFOrdLessThan(c.bool_types[0], distance, c.f32_zero));
               }
               c.OpStore(c.frag_outputs[0].id[0], colour);
           })
        .words;
}

} // namespace Emitted

// Both settings link: the vertex stage's parameters move up one location for
// the emulated distances exactly as the fragment stage reads them, so the
// right half gets the vertex stage's colour, the left half is dropped, and
// the layer sees no interface mismatch.
TEST_F(PipelineTest, EmittedStagesAgreeOnClipDistanceEmulation) {
    for (const bool emulate : {false, true}) {
        SCOPED_TRACE(emulate);
        // Without emulation the device clips the left half by the built-in distance; with it, the
        // fragment stage discards there. The picture must be the same.
        const vk::Device device = instance->GetDevice();
        const vk::ShaderModule vertex = Vulkan::CompileSPV(Emitted::VertexStage(emulate), device);
        const vk::ShaderModule fragment =
            Vulkan::CompileSPV(Emitted::FragmentStage(emulate), device);
        Stages stages = VertexAndPixel();
        stages.modules[Slot(SwStage::Vertex)] = vertex;
        stages.modules[Slot(SwStage::Fragment)] = fragment;
        // Has to agree with the setting the two modules were made with, since the pipeline reads
        // it from the runtime record and cannot tell it from the modules.
        stages.runtime[Slot(SwStage::Fragment)].hw.fs_info.clip_distance_emulation =
            emulate ? 1 : 0;
        const auto pipeline = MakeGraphics(ColorKey(), stages);
        // The fragment stage does its own discard, so none is generated even with emulation on.
        EXPECT_EQ(g_calls.discard, 0u);
        // The colour argument is left at zero because the emitted vertex stage carries its colour
        // as constants. The target is cleared to zero, which is what the dropped half must show.
        const std::vector<u32> pixels = Draw(*pipeline, 3, 0, {});
        const u32 colour = PackUnorm(Emitted::Colour[0], Emitted::Colour[1], Emitted::Colour[2],
                                     Emitted::Colour[3]);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                EXPECT_EQ(pixels[y * Size + x], x < Size / 2 ? 0u : colour) << x << "," << y;
            }
        }
        // Vulkan lets a module go once the pipelines made from it exist, so the pipeline may
        // outlive these calls.
        device.destroyShaderModule(vertex);
        device.destroyShaderModule(fragment);
        // Taken in each round, so that an error is reported under the setting that caused it.
        EXPECT_EQ(TakeValidationErrors(), std::vector<std::string>{});
    }
}

// A depth-only draw of the emitted vertex stage with emulated distances and
// no pixel shader: the pipeline asks for the discard stage, and the depth
// left is the CPU's: the cleared 1 where x < 0, else z = 0.5 mapped from
// [-1, 1].
TEST_F(PipelineTest, EmittedDepthOnlyDrawDiscardsBehindTheClipDistance) {
    GraphicsPipelineKey key = ColorKey();
    key.num_color_attachments = 0;
    key.depth_format = 3; // Z32 float
    const vk::Device device = instance->GetDevice();
    // The module writes four emulated distances as a plain output vector. The generated discard
    // shader has to read that same location, which a hand-written vertex shader would not prove.
    const vk::ShaderModule vertex = Vulkan::CompileSPV(Emitted::VertexStage(true), device);
    Stages stages = VertexAndPixel();
    stages.modules[Slot(SwStage::Vertex)] = vertex;
    stages.infos[Slot(SwStage::Fragment)] = nullptr;
    stages.modules[Slot(SwStage::Fragment)] = vk::ShaderModule{};
    stages.runtime[Slot(SwStage::Fragment)].hw.fs_info.clip_distance_emulation = 1;
    stages.runtime[Slot(SwStage::Vertex)].hw.vs_info.outputs[0][0] = Shader::Output::ClipDist0;
    const auto pipeline = MakeGraphics(key, stages);
    EXPECT_EQ(g_calls.discard, 1u);

    const std::vector<u32> depth = Draw(*pipeline, 3, 0, {}, 0, true);
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            // Clip-space x of the pixel centre: column 0 gives 0.125 * 2 - 1 = -0.75, column 2
            // gives 0.25.
            const float clip_x = (x + 0.5f) / Size * 2.0f - 1.0f;
            const float expected = clip_x < 0.0f ? 1.0f : (0.5f + 1.0f) / 2.0f;
            EXPECT_EQ(std::bit_cast<float>(depth[y * Size + x]), expected) << x << "," << y;
        }
    }
    device.destroyShaderModule(vertex);
    EXPECT_EQ(TakeValidationErrors(), std::vector<std::string>{});
}

// What lands in the target for a blend or logic op, from a cleared colour
// and the shader's colour: the guest's result, not the host's literal one.
TEST_F(PipelineTest, BlendAndLogicOpResultsReadBack) {
    constexpr u32 Zero = 0, One = 1, DstAlpha = 6;
    constexpr u32 Add = 0, Min = 2, Max = 3;
    const std::array<float, 4> src{0.25f, 0.5f, 0.75f, 0.25f};
    // The first clear colour has alpha 1 and the second alpha 0, which lets a case show whether
    // the target's alpha took part in the result.
    const u32 opaque = PackUnorm(0.5f, 0.5f, 0.5f, 1.0f);
    const u32 clear_alpha = PackUnorm(0.5f, 0.5f, 0.5f, 0.0f);
    struct Case {
        const char* name;
        u32 blend;
        u32 logic_op;
        u32 shader_mask;
        u32 clear;
        u32 expected;
    };
    // Each clear colour makes the host's literal result differ from the guest's.
    const Case cases[] = {
        // Alpha MAX(src * 1, dst * 0) is the source alpha, not the larger 1.
        {"max one zero", BlendControl(One, Add, Zero, One, Max, Zero), 0xCC, 0xF, opaque,
         PackUnorm(0.25f, 0.5f, 0.75f, 0.25f)},
        // Alpha MIN(src * 1, dst * 0) is zero, not the smaller 0.25.
        {"min one zero", BlendControl(One, Add, Zero, One, Min, Zero), 0xCC, 0xF, opaque,
         PackUnorm(0.25f, 0.5f, 0.75f, 0.0f)},
        // Destination alpha without an alpha export reads as one: src + dst,
        // though the target's alpha is 0.
        {"dst alpha", BlendControl(One, Add, DstAlpha, One, Add, Zero), 0xCC, 0x7, clear_alpha,
         PackUnorm(0.75f, 1.0f, 1.0f, 0.25f)},
        {"logic clear", 0, 0x00, 0xF, opaque, 0},
        {"logic copy inverted", 0, 0x33, 0xF, opaque, ~PackUnorm(0.25f, 0.5f, 0.75f, 0.25f)},
        {"logic copy", 0, 0xCC, 0xF, opaque, PackUnorm(0.25f, 0.5f, 0.75f, 0.25f)},
    };
    // Two of the logic cases give a different picture when the device has no logic ops, so the
    // test stops here instead of failing on pixels.
    ASSERT_TRUE(caps.logic_op);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineKey key = ColorKey();
        key.blend_controls[0] = c.blend;
        key.logic_op = c.logic_op;
        key.cb_shader_mask = c.shader_mask;
        const auto pipeline = MakeGraphics(key, VertexAndPixel());
        const std::vector<u32> pixels = Draw(*pipeline, 3, 0, src, c.clear);
        // Unorm rounding may differ by one step per component.
        for (u32 i = 0; i < 4; ++i) {
            // Signed values, because the difference may be negative. One pixel is enough, as the
            // triangle gives the same colour to the whole target.
            const int got = static_cast<int>((pixels[0] >> (8 * i)) & 0xFF);
            const int want = static_cast<int>((c.expected >> (8 * i)) & 0xFF);
            EXPECT_LE(std::abs(got - want), 1) << "component " << i;
        }
    }
}

TEST(ColorBlendAttachment, MinMaxFactorsAndMissingAlphaExport) {
    using F = vk::BlendFactor;
    using Op = vk::BlendOp;
    constexpr u32 Zero = 0, One = 1, SrcAlpha = 4, DstAlpha = 6, OneMinusDstAlpha = 7;
    constexpr u32 Add = 0, Min = 2, Max = 3;
    struct Case {
        const char* name;
        u32 blend;
        u32 shader_mask;
        F color_src, color_dst;
        Op color_op;
        F alpha_src, alpha_dst;
        Op alpha_op;
    };
    // Host min and max ignore the factors, so a side multiplied by zero has to be rewritten as an
    // add. For values that are not negative, max(s, 0) is s, which is one and zero with add;
    // min(s, 0) is 0, which is zero and zero with add. With both factors one the op can stay.
    // Without an alpha export, destination alpha becomes one and its complement zero in the colour
    // equation, while the alpha equation keeps its factors.
    const Case cases[] = {
        {"max one zero", BlendControl(One, Add, Zero, One, Max, Zero), 0xF, F::eOne, F::eZero,
         Op::eAdd, F::eOne, F::eZero, Op::eAdd},
        {"min one zero", BlendControl(One, Add, Zero, One, Min, Zero), 0xF, F::eOne, F::eZero,
         Op::eAdd, F::eZero, F::eZero, Op::eAdd},
        {"max zero one", BlendControl(One, Add, Zero, Zero, Max, One), 0xF, F::eOne, F::eZero,
         Op::eAdd, F::eZero, F::eOne, Op::eAdd},
        {"min zero one", BlendControl(One, Add, Zero, Zero, Min, One), 0xF, F::eOne, F::eZero,
         Op::eAdd, F::eZero, F::eZero, Op::eAdd},
        {"max one one stays", BlendControl(One, Add, Zero, One, Max, One), 0xF, F::eOne,
         F::eZero, Op::eAdd, F::eOne, F::eOne, Op::eMax},
        {"unseparated max", BlendControl(One, Max, Zero, 0, 0, 0) & ~(1u << 29), 0xF, F::eOne,
         F::eZero, Op::eMax, F::eOne, F::eZero, Op::eAdd},
        {"dst alpha without alpha export",
         BlendControl(DstAlpha, Add, OneMinusDstAlpha, DstAlpha, Add, OneMinusDstAlpha), 0x7,
         F::eOne, F::eZero, Op::eAdd, F::eDstAlpha, F::eOneMinusDstAlpha, Op::eAdd},
        {"dst alpha with alpha export",
         BlendControl(DstAlpha, Add, OneMinusDstAlpha, SrcAlpha, Add, Zero), 0xF, F::eDstAlpha,
         F::eOneMinusDstAlpha, Op::eAdd, F::eSrcAlpha, F::eZero, Op::eAdd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineKey key = ColorKey();
        key.blend_controls[0] = c.blend;
        key.cb_shader_mask = c.shader_mask;
        // Slot 0 of the key, with the write mask taken from the key and not left to dynamic state.
        const vk::PipelineColorBlendAttachmentState state =
            Vulkan::ColorBlendAttachment(key, 0, false);
        EXPECT_TRUE(state.blendEnable);
        EXPECT_EQ(state.srcColorBlendFactor, c.color_src);
        EXPECT_EQ(state.dstColorBlendFactor, c.color_dst);
        EXPECT_EQ(state.colorBlendOp, c.color_op);
        EXPECT_EQ(state.srcAlphaBlendFactor, c.alpha_src);
        EXPECT_EQ(state.dstAlphaBlendFactor, c.alpha_dst);
        EXPECT_EQ(state.alphaBlendOp, c.alpha_op);
    }
}

TEST(ColorBlendAttachment, WarnsForUnexpressibleMinMaxAndScaledEmulation) {
    TestHost::CapturedLog log;
    constexpr u32 Zero = 0, One = 1, SrcAlpha = 4, DstColor = 8;
    GraphicsPipelineKey key = ColorKey();
    // Source alpha is neither one nor zero, so the product cannot be folded away and the function
    // has to log that it cannot express the blend.
    key.blend_controls[0] = BlendControl(One, 0, Zero, SrcAlpha, 3, One); // alpha MAX
    (void)Vulkan::ColorBlendAttachment(key, 0, false);
    const std::string text = log.Text();
    EXPECT_NE(
        text.find("Unimplemented use of min/max blend op with blend factor not equal to one."),
        std::string::npos);

    TestHost::CapturedLog scaled_log;
    // Factor 2 for the source and destination colour for the target cannot be given to a host max.
    // With needs_scaled_minmax set the shader output is squared instead, so both factors become
    // one and the warning above must not appear.
    key.blend_controls[2] = BlendControl(2, 3, DstColor, One, 0, Zero);
    key.color_buffers[2].needs_scaled_minmax = 1;
    key.write_masks[2] = 0x3;
    const vk::PipelineColorBlendAttachmentState scaled =
        Vulkan::ColorBlendAttachment(key, 2, false);
    EXPECT_EQ(scaled.srcColorBlendFactor, vk::BlendFactor::eOne);
    EXPECT_EQ(scaled.dstColorBlendFactor, vk::BlendFactor::eOne);
    EXPECT_EQ(scaled.colorWriteMask,
              vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG);
    const std::string scaled_text = scaled_log.Text();
    EXPECT_NE(scaled_text.find("Emulating scaled min/max blend with squared shader output on "
                               "attachment 2"),
              std::string::npos);
    EXPECT_EQ(scaled_text.find("Unimplemented use of min/max"), std::string::npos);
    // With the last argument true the mask 0x3 in the key is ignored and all components are
    // enabled in the pipeline.
    EXPECT_EQ(Vulkan::ColorBlendAttachment(key, 2, true).colorWriteMask,
              vk::ColorComponentFlags{vk::FlagTraits<vk::ColorComponentFlagBits>::allFlags});
}

TEST(GraphicsDynamicStates, ListPerDeviceCapabilities) {
    using S = vk::DynamicState;
    // The states listed for every device, in the order they are returned; the comparison below is
    // by position, so a reordering fails too.
    const std::vector<S> base{
        S::eViewportWithCount, S::eScissorWithCount,  S::eBlendConstants,
        S::eDepthTestEnable,   S::eDepthWriteEnable,  S::eDepthCompareOp,
        S::eDepthBiasEnable,   S::eDepthBias,         S::eStencilTestEnable,
        S::eStencilReference,  S::eStencilCompareMask, S::eStencilWriteMask,
        S::eStencilOp,         S::eCullMode,          S::eFrontFace,
        S::eRasterizerDiscardEnable, S::eLineWidth,   S::ePrimitiveRestartEnable};
    struct Case {
        const char* name;
        PipelineDeviceCaps caps;
        bool has_bindings;
        std::vector<S> extra;
    };
    PipelineDeviceCaps all{};
    all.depth_bounds = true;
    all.dynamic_state3 = true;
    all.dynamic_color_write_mask = true;
    all.vertex_input_dynamic_state = true;
    PipelineDeviceCaps no_mask = all;
    no_mask.dynamic_color_write_mask = false;
    PipelineDeviceCaps no_state3 = all;
    no_state3.dynamic_state3 = false;
    // The dynamic write mask needs both its own feature and dynamic state 3, so hiding either
    // drops it. Dynamic vertex input is listed even without bindings and replaces the dynamic
    // stride, which appears when that feature is missing and the pipeline has bindings.
    const Case cases[] = {
        {"everything", all, true,
         {S::eDepthBoundsTestEnable, S::eDepthBounds, S::eColorWriteMaskEXT, S::eVertexInputEXT}},
        {"no write-mask feature", no_mask, false,
         {S::eDepthBoundsTestEnable, S::eDepthBounds, S::eVertexInputEXT}},
        {"no dynamic state 3", no_state3, false,
         {S::eDepthBoundsTestEnable, S::eDepthBounds, S::eVertexInputEXT}},
        {"nothing, with bindings", {}, true, {S::eVertexInputBindingStride}},
        {"nothing, no bindings", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<S> expected = base;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        const auto states = Vulkan::GraphicsDynamicStates(c.caps, c.has_bindings);
        EXPECT_EQ(std::vector<S>(states.begin(), states.end()), expected);
    }
}

// Set-layout numbering: buffers, images (one number per mip of a mip array),
// samplers, running on across stages.
TEST(BindingOrder, NumbersRunAcrossStagesWithOneNumberPerMip) {
    Shader::Info vertex{};
    vertex.buffers.resize(2);
    vertex.samplers.resize(1);
    Shader::Info fragment{};
    fragment.buffers.resize(1);
    fragment.images.push_back(MipArrayImage(2, 5));
    fragment.images.push_back(Shader::ImageResource{});
    fragment.images.back().is_written = true;
    fragment.samplers.resize(1);

    Vulkan::LayoutBindings bindings;
    // The fragment stage goes first here to show that numbers follow the order of the calls and
    // not the order of the stages. Each call takes the next free number and returns the one after
    // its last.
    u32 next =
        Vulkan::AppendStageBindings(fragment, vk::ShaderStageFlagBits::eFragment, 0, bindings);
    next = Vulkan::AppendStageBindings(vertex, vk::ShaderStageFlagBits::eVertex, next, bindings);
    EXPECT_EQ(next, 10u);

    using T = vk::DescriptorType;
    struct Row {
        u32 binding;
        T type;
        u32 count;
        vk::ShaderStageFlagBits stage;
    };
    const auto fs = vk::ShaderStageFlagBits::eFragment;
    const auto vs = vk::ShaderStageFlagBits::eVertex;
    // The mip array over levels 2 to 5 is one entry with four descriptors, and it uses up numbers
    // 1 to 4, so the next image is at 5. That image is written and therefore a storage image. The
    // fragment stage ends at 6 and the vertex stage goes on from 7.
    const Row expected[] = {
        {0, T::eStorageBuffer, 1, fs}, {1, T::eSampledImage, 4, fs},
        {5, T::eStorageImage, 1, fs},  {6, T::eSampler, 1, fs},
        {7, T::eStorageBuffer, 1, vs}, {8, T::eStorageBuffer, 1, vs},
        {9, T::eSampler, 1, vs},
    };
    ASSERT_EQ(bindings.size(), std::size(expected));
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bindings[i].binding, expected[i].binding);
        EXPECT_EQ(bindings[i].descriptorType, expected[i].type);
        EXPECT_EQ(bindings[i].descriptorCount, expected[i].count);
        EXPECT_EQ(bindings[i].stageFlags, vk::ShaderStageFlags{expected[i].stage});
    }
    // One buffer, four levels, one image and one sampler.
    EXPECT_EQ(Shader::StageBindingCount(fragment), 7u);
}

class ComputePipelineTest : public PipelineTest {
protected:
    // Builds with the fixture's capabilities at the time of the call, so a test changes caps
    // first. The key value is arbitrary, and the stored state is dropped after construction.
    std::unique_ptr<Vulkan::ComputePipeline> MakeCompute(const Shader::Info& info,
                                                         vk::ShaderModule module,
                                                         bool preloading = false) {
        Vulkan::ComputePipeline::SerializationSupport sdata{};
        return std::make_unique<Vulkan::ComputePipeline>(*instance, *scheduler, *heap, profile,
                                                         cache, Vulkan::ComputePipelineKey{7},
                                                         info, module, sdata, preloading, caps);
    }
};

// The push constants, a buffer and a sampled texel read back from the output
// buffer, bound by push descriptors and by a set from the heap.
TEST_F(ComputePipelineTest, WritesPushConstantsAndEveryDescriptor) {
    const vk::Device device = instance->GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(k_pipeline_bind_comp, device);
    Shader::Info info = MakeInfo(Shader::HwStage::Compute, SwStage::Compute, CsHash);
    info.buffers.resize(2);
    // Order matters: the shader's output is buffer 0 and its input is buffer 1, matching bindings
    // 0 and 1 in the writes below. Image and sampler follow at 2 and 3.
    info.buffers[0].is_written = true;
    info.images.resize(1);
    info.samplers.resize(1);

    VulkanTest::MappedBuffer input{*instance, 16, vk::BufferUsageFlagBits::eStorageBuffer |
                                                      vk::BufferUsageFlagBits::eTransferSrc};
    const std::array<u32, 4> input_words{0xA1, 0xB2, 0xC3, 0xD4};
    input.Write({reinterpret_cast<const u8*>(input_words.data()), 16});
    // These fractions are exact steps of 255 (51, 102, 153 and 204), so the texel comes back from
    // sampling without a rounding difference. As a word it is 0xCC996633.
    const u32 texel = PackUnorm(0.2f, 0.4f, 0.6f, 0.8f);
    TestImage image{*instance, vk::Format::eR8G8B8A8Unorm, vk::ImageUsageFlagBits::eSampled,
                    vk::ImageAspectFlagBits::eColor, 1};
    VulkanTest::MappedBuffer upload{*instance, 4};
    upload.Write({reinterpret_cast<const u8*>(&texel), 4});
    {
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        image.Transition(cmdbuf, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        image.CopyFrom(cmdbuf, upload.Handle(), 1);
        image.Transition(cmdbuf, vk::ImageLayout::eTransferDstOptimal,
                         vk::ImageLayout::eShaderReadOnlyOptimal);
        // The upload has to be finished before the first dispatch samples the image, and the image
        // is left in the layout named in image_info.
        scheduler->Finish();
    }
    const vk::Sampler sampler = Check(device.createSampler({}));

    struct Case {
        const char* name;
        u32 max_push_descriptors;
        bool push;
    };
    // Four descriptors: a limit of exactly four turns push descriptors off.
    for (const Case& c : {Case{"push descriptors", 32, true}, Case{"heap set", 4, false}}) {
        SCOPED_TRACE(c.name);
        caps.max_push_descriptors = c.max_push_descriptors;
        const auto pipeline = MakeCompute(info, module);
        EXPECT_TRUE(pipeline->IsCompute());
        EXPECT_EQ(pipeline->UsesPushDescriptors(), c.push);
        EXPECT_EQ(pipeline->GetDebugString(), "cs_0x0000000000009abc");

        // 35 words: 30 push constants, 4 words of the input buffer and the sampled texel. The
        // buffer is new in each round, so a dispatch that wrote nothing cannot pass on old
        // results.
        VulkanTest::MappedBuffer output{*instance, 35 * 4,
                                        vk::BufferUsageFlagBits::eStorageBuffer |
                                            vk::BufferUsageFlagBits::eTransferSrc};
        const vk::DescriptorBufferInfo out_info{output.Handle(), 0, VK_WHOLE_SIZE};
        const vk::DescriptorBufferInfo in_info{input.Handle(), 0, VK_WHOLE_SIZE};
        const vk::DescriptorImageInfo image_info{{}, image.view,
                                                 vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo sampler_info{sampler, {}, {}};
        std::vector<vk::WriteDescriptorSet> writes{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &out_info},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &in_info},
            {{}, 2, 0, 1, vk::DescriptorType::eSampledImage, &image_info},
            {{}, 3, 0, 1, vk::DescriptorType::eSampler, &sampler_info},
        };
        Shader::PushData push{};
        std::vector<u32> push_words(30);
        for (u32 i = 0; i < 30; ++i) {
            // A different value in each word, from 0x1000 up to 0x10CB, so that a shifted or
            // swapped word is noticed.
            push_words[i] = 0x1000 + i * 7;
        }
        // Copies the size of the whole block out of 30 words, so PushData must not grow past 120
        // bytes without more words here.
        std::memcpy(&push, push_words.data(), sizeof(push));

        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline->Handle());
        pipeline->BindResources(writes, push);
        cmdbuf.dispatch(1, 1, 1);
        scheduler->Finish();

        for (const vk::WriteDescriptorSet& write : writes) {
            // BindResources changes the writes it is given. A heap set is entered in every one of
            // them, the same set for all four; with push descriptors the field stays null.
            EXPECT_EQ(static_cast<bool>(write.dstSet), !c.push);
            EXPECT_EQ(write.dstSet, writes[0].dstSet);
        }
        std::vector<u32> expected = push_words;
        expected.insert(expected.end(), input_words.begin(), input_words.end());
        expected.push_back(texel);
        EXPECT_EQ(output.Words(), expected);
    }
    device.destroySampler(sampler);
    device.destroyShaderModule(module);
}

// No resources: no bindings, push descriptors on, and still the whole
// 120-byte range (the validation layer checks the shader's block against it).
TEST_F(ComputePipelineTest, ShaderWithoutResourcesStillTakesThePushConstants) {
    const vk::ShaderModule module = Vulkan::CompileSPV(k_pipeline_push_comp, instance->GetDevice());
    const Shader::Info info = MakeInfo(Shader::HwStage::Compute, SwStage::Compute, CsHash);
    // The expected result does not depend on stored state: with nothing to bind, both ways of
    // building must give the same layout.
    for (const bool preloading : {false, true}) {
        const auto pipeline = MakeCompute(info, module, preloading);
        EXPECT_TRUE(pipeline->UsesPushDescriptors());
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline->Handle());
        std::vector<vk::WriteDescriptorSet> writes;
        pipeline->BindResources(writes, Shader::PushData{});
        cmdbuf.dispatch(1, 1, 1);
        scheduler->Finish();
    }
    caps.max_push_descriptors = 0;
    // Zero descriptors are not below a limit of zero, so even an empty layout then gives up push
    // descriptors.
    EXPECT_FALSE(MakeCompute(info, module)->UsesPushDescriptors());
    instance->GetDevice().destroyShaderModule(module);
}

std::vector<u8>* g_guest = nullptr;

// Stands for guest memory made of the one vector in g_guest, which must be set before the callback
// is installed. A range that is not wholly inside the vector copies nothing and returns 0;
// otherwise the full size is returned.
std::size_t GuestRead(void* dest, const void* source, std::size_t size) {
    const auto* begin = g_guest->data();
    const auto* at = static_cast<const u8*>(source);
    if (at < begin || at + size > begin + g_guest->size()) {
        return 0;
    }
    std::memcpy(dest, source, size);
    return size;
}

// Vertex input from V#s in the user data itself (register 104) and in a
// guest table, with a typed load's formats and both step rates.
TEST_F(PipelineTest, VertexInputsFromUserDataAndGuestTables) {
    // V# words: base, stride [29:16] of word 1, records, dst_sel | formats.
    const auto sharp = [](u64 base, u32 stride, u32 num_format, u32 data_format) {
        // The base is split over words 0 and 1, with the stride above its high part.
        // sharp(0x20000, 8, 0, 10) gives 0x20000, 0x80000, 64 and 0x50FAC.
        return std::array<u32, 4>{static_cast<u32>(base),
                                  static_cast<u32>(base >> 32) | stride << 16, 64,
                                  0xFAC | num_format << 12 | data_format << 15};
    };
    std::vector<u8> guest(64);
    g_guest = &guest;
    const auto previous = Common::Host::guest_read_callback;
    Common::Host::guest_read_callback = &GuestRead;
    const auto table_b = sharp(0x20000, 8, 0, 10);  // 8_8_8_8 unorm, replaced by the load
    const auto table_c = sharp(0x30000, 1, 7, 1);   // 8 float: read as uint
    // Bytes 16 and 32 are dword offsets 4 and 8, the offsets in attributes 1 and 2 below.
    std::memcpy(guest.data() + 16, table_b.data(), 16);
    std::memcpy(guest.data() + 32, table_c.data(), 16);

    std::array<u32, 16> user_data{};
    const auto in_user_data_a = sharp(0x10000, 16, 7, 14); // 32_32_32_32 float
    const auto in_user_data_d = sharp(0xFF'FFFF'FFF0, 4, 3, 4); // 32 sscaled: read as sint
    // Dwords 4 and 8 of the user data itself, for the two attributes with base 104. Words 2 and 3
    // are left free for the table's address, low half first, which the attributes with base 2
    // follow.
    std::copy(in_user_data_a.begin(), in_user_data_a.end(), user_data.begin() + 4);
    std::copy(in_user_data_d.begin(), in_user_data_d.end(), user_data.begin() + 8);
    const u64 table = reinterpret_cast<u64>(guest.data());
    user_data[2] = static_cast<u32>(table);
    user_data[3] = static_cast<u32>(table >> 32);
    vs_info.user_data = user_data;

    Shader::Gcn::FetchShaderData fetch{};
    // semantic, dest, elements, sgpr base, dword offset, instance mode, byte offset, formats
    fetch.attributes = {
        {0, 4, 4, 104, 4, 0, 0, 0, 0},
        {1, 8, 2, 2, 4, 1, 12, 11, 7}, // typed: 32_32 float
        {2, 10, 1, 2, 8, 2, 0, 0, 0},
        {3, 11, 1, 104, 8, 3, 0x20, 0, 0},
    };
    // Without this feature the constructor itself collects the vertex inputs, so the stored state
    // is filled and can be checked.
    caps.vertex_input_dynamic_state = false;
    Stages stages = VertexAndPixel();
    stages.runtime[Slot(SwStage::Vertex)].logical.vertex.step_rate_0 = 3;
    stages.runtime[Slot(SwStage::Vertex)].logical.vertex.step_rate_1 = 5;
    GraphicsPipeline::SerializationSupport sdata{};
    const auto pipeline = MakeGraphics(ColorKey(), stages, sdata, false, fetch);

    using R = vk::VertexInputRate;
    struct Row {
        vk::Format format;
        u32 stride;
        R rate;
        u32 divisor; // 1 per vertex in the 2EXT form
        u64 base;
    };
    // Byte offsets are added to the base address: 0x20000 + 12 = 0x2000C, and 0xFFFFFFFFF0 + 0x20
    // passes 2^40 and comes out as 0x10. The Vulkan attribute offsets therefore stay zero.
    const Row expected[] = {
        {vk::Format::eR32G32B32A32Sfloat, 16, R::eVertex, 1, 0x10000},
        {vk::Format::eR32G32Sfloat, 8, R::eInstance, 3, 0x2000C},
        {vk::Format::eR8Uint, 1, R::eInstance, 5, 0x30000},
        {vk::Format::eR32Sint, 4, R::eInstance, 1, 0x10}, // wraps within 40 bits
    };
    // The classic form, as the pipeline filled it from the vertex stage's
    // step rates: instanced divisors in their own list.
    ASSERT_EQ(sdata.vertex_attributes.size(), 4u);
    ASSERT_EQ(sdata.vertex_bindings.size(), 4u);
    ASSERT_EQ(sdata.divisors.size(), 3u);
    // Binding 0 is per vertex and has no divisor entry, so entry i belongs to binding i + 1.
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(sdata.divisors[i].binding, i + 1);
        EXPECT_EQ(sdata.divisors[i].divisor, expected[i + 1].divisor);
    }
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sdata.vertex_attributes[i].location, i);
        EXPECT_EQ(sdata.vertex_attributes[i].binding, i);
        EXPECT_EQ(sdata.vertex_attributes[i].format, expected[i].format);
        EXPECT_EQ(sdata.vertex_attributes[i].offset, 0u);
        EXPECT_EQ(sdata.vertex_bindings[i].binding, i);
        EXPECT_EQ(sdata.vertex_bindings[i].stride, expected[i].stride);
        EXPECT_EQ(sdata.vertex_bindings[i].inputRate, expected[i].rate);
    }
    const auto states = pipeline->GetDynamicStates();
    EXPECT_NE(std::find(states.begin(), states.end(), vk::DynamicState::eVertexInputBindingStride),
              states.end());

    // The 2EXT form keeps the divisor in the binding.
    Vulkan::VertexInputs<vk::VertexInputAttributeDescription2EXT> attributes;
    Vulkan::VertexInputs<vk::VertexInputBindingDescription2EXT> bindings;
    Vulkan::VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    Vulkan::VertexInputs<AmdGpu::Buffer> buffers;
    // Works out the inputs again from the user data and the table, so the guest callback has to be
    // in place still. The last two arguments are the step rates the constructor took from the
    // runtime record.
    pipeline->GetVertexInputs(attributes, bindings, divisors, buffers, 3, 5);
    ASSERT_EQ(bindings.size(), 4u);
    ASSERT_EQ(buffers.size(), 4u);
    EXPECT_TRUE(divisors.empty());
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attributes[i].format, expected[i].format);
        EXPECT_EQ(bindings[i].inputRate, expected[i].rate);
        EXPECT_EQ(bindings[i].divisor, expected[i].divisor);
        EXPECT_EQ(buffers[i].BaseAddress(), expected[i].base);
        EXPECT_EQ(buffers[i].Stride(), expected[i].stride);
    }

    // A rebuild takes the stored lists and reads no guest memory: with the
    // user data and the table gone, reading a descriptor would be fatal.
    Common::Host::guest_read_callback = previous;
    g_guest = nullptr;
    // stages holds a pointer to vs_info, so the rebuild below sees the emptied user data as well.
    vs_info.user_data = {};
    GraphicsPipeline::SerializationSupport stored = sdata;
    const auto preloaded = MakeGraphics(ColorKey(), stages, stored, true, fetch);
    EXPECT_EQ(stored.vertex_bindings.size(), 4u);
    EXPECT_EQ(stored.divisors.size(), 3u);
    const auto preloaded_states = preloaded->GetDynamicStates();
    // The dynamic states must come out the same, including the binding stride that is listed
    // because the stored state has bindings.
    EXPECT_TRUE(std::ranges::equal(preloaded_states, states));
}

TEST_F(PipelineTest, MoreThan32VertexAttributesIsFatal) {
    std::array<u32, 16> user_data{};
    // Word 3 of a V# at the start of the user data: 32-bit float, giving 0x27FAC. Base, stride and
    // record count stay zero, as the format is all this test needs.
    user_data[3] = 0xFAC | 7u << 12 | 4u << 15;
    vs_info.user_data = user_data;
    Shader::Gcn::FetchShaderData fetch{};
    for (u32 i = 0; i < 33; ++i) {
        // All 33 attributes read the same V# at register 104, one attribute more than the
        // fixed-size lists can take.
        fetch.attributes.push_back({static_cast<u8>(i), 0, 1, 104, 0, 0, 0, 0, 0});
    }
    // With dynamic vertex input the inputs are not collected while the pipeline is built, so the
    // fatal error has to come from the GetVertexInputs call and not from the constructor.
    caps.vertex_input_dynamic_state = true;
    GraphicsPipeline::SerializationSupport sdata{};
    const auto pipeline = MakeGraphics(ColorKey(), VertexAndPixel(), sdata, false, fetch);
    Vulkan::VertexInputs<vk::VertexInputAttributeDescription2EXT> attributes;
    Vulkan::VertexInputs<vk::VertexInputBindingDescription2EXT> bindings;
    Vulkan::VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    Vulkan::VertexInputs<AmdGpu::Buffer> buffers;
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { pipeline->GetVertexInputs(attributes, bindings, divisors, buffers, 1, 1); },
        "More than 32 vertex attributes"));
}

} // namespace
