// The auxiliary shaders draw on the test device (lavapipe): rect and quad
// lists through the tessellation shaders cover their four corners with the
// attributes rebuilt, and the discard shader drops the fragments of negative
// clip distances. Images are read back; the validation layer watches.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "tests/shader_recompiler/backend/spirv/shaders/aux_color_frag.h"
#include "tests/shader_recompiler/backend/spirv/shaders/aux_pass_vert.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

// Renders 16x16 images on a Vulkan device and compares single pixels with values worked out by
// hand. Draw builds the objects for one draw, records and submits it, waits, and copies the texels
// into a Target that no longer depends on the device. DrawPatches puts the generated tessellation
// shaders between a fixed vertex and fragment shader. The corner tests store each vertex's place
// in its attribute through At, and ExpectFourCorners reads it back as colour. The discard test
// draws depth only, where a surviving fragment leaves 0.5 and a dropped one the cleared 1. Size
// sets the extent, the row stride and the vertex scale together.
constexpr u32 Size = 16;

// The memory layout is part of the vertex input in Draw: the position at byte 0, the attribute at
// byte 16 and a stride of 32.
struct Vertex {
    std::array<float, 4> position;
    std::array<float, 4> attribute;
};

struct Stage {
    vk::ShaderStageFlagBits stage;
    std::vector<u32> code;
};

// What a draw left: RGBA32F colours or D32 depths, row by row.
struct Target {
    std::vector<float> texels;
    u32 components;
    const float* At(u32 x, u32 y) const {
        // Rows are packed without padding. In a colour target, x = 1 and y = 2 give (2 * 16 + 1) *
        // 4 = 132, the red value of that pixel.
        return &texels[(y * Size + x) * components];
    }
};

class AuxShaderDraw : public VulkanTest::InstanceTest {
protected:
    // The mapping ends when the memory is freed, so the pointer must not be used after its owner
    // is gone. It stays null for memory that was not requested for the host.
    struct Memory {
        vk::UniqueDeviceMemory memory;
        void* mapped = nullptr;
    };

    // Takes the first memory type that the resource allows and that has every wanted flag. Without
    // host access no flags are wanted, so the first allowed type is enough. If none fits, the test
    // is marked as failed and an empty handle comes back.
    Memory Allocate(vk::MemoryRequirements requirements, bool host) {
        const vk::PhysicalDeviceMemoryProperties properties =
            instance->GetPhysicalDevice().getMemoryProperties();
        const auto wanted = host ? vk::MemoryPropertyFlagBits::eHostVisible |
                                       vk::MemoryPropertyFlagBits::eHostCoherent
                                 : vk::MemoryPropertyFlags{};
        const vk::Device device = instance->GetDevice();
        for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
            // Bit i of memoryTypeBits stands for memory type i: a mask of binary 110 rules out
            // type 0 and allows types 1 and 2.
            if ((requirements.memoryTypeBits & (1u << i)) &&
                (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                Memory memory{device.allocateMemoryUnique({requirements.size, i}).value};
                // The memory is coherent, so later writes and reads through the pointer need no
                // flush or invalidate calls.
                if (host) {
                    memory.mapped = device.mapMemory(*memory.memory, 0, requirements.size).value;
                }
                return memory;
            }
        }
        ADD_FAILURE() << "no memory type";
        return {};
    }

    // One draw of `vertices` into a cleared Size x Size target: a colour
    // target (cleared to 0) or, with `depth`, a depth-only one (cleared to 1,
    // written where fragments survive at their z).
    Target Draw(const std::vector<Stage>& stages, vk::PrimitiveTopology topology,
                u32 patch_points, const std::vector<Vertex>& vertices, bool depth) {
        const vk::Device device = instance->GetDevice();
        const vk::Format format = depth ? vk::Format::eD32Sfloat : vk::Format::eR32G32B32A32Sfloat;
        const u32 components = depth ? 1 : 4;
        const vk::ImageAspectFlags aspect =
            depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;

        // An image with optimal tiling has no layout the host could read directly. The transfer
        // source usage allows it to be copied into a buffer instead.
        const vk::UniqueImage image =
            device
                .createImageUnique(
                    {{}, vk::ImageType::e2D, format, {Size, Size, 1}, 1, 1,
                     vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                     (depth ? vk::ImageUsageFlagBits::eDepthStencilAttachment
                            : vk::ImageUsageFlagBits::eColorAttachment) |
                         vk::ImageUsageFlagBits::eTransferSrc})
                .value;
        const Memory image_memory = Allocate(device.getImageMemoryRequirements(*image), false);
        EXPECT_EQ(device.bindImageMemory(*image, *image_memory.memory, 0), vk::Result::eSuccess);
        const vk::UniqueImageView view =
            device
                .createImageViewUnique({{}, *image, vk::ImageViewType::e2D, format, {},
                                        {aspect, 0, 1, 0, 1}})
                .value;

        // A Vulkan buffer cannot have size 0, so the vertex list must not be empty.
        const vk::DeviceSize vertex_bytes = vertices.size() * sizeof(Vertex);
        const vk::UniqueBuffer vertex_buffer =
            device.createBufferUnique({{}, vertex_bytes, vk::BufferUsageFlagBits::eVertexBuffer})
                .value;
        const Memory vertex_memory =
            Allocate(device.getBufferMemoryRequirements(*vertex_buffer), true);
        EXPECT_EQ(device.bindBufferMemory(*vertex_buffer, *vertex_memory.memory, 0),
                  vk::Result::eSuccess);
        // Written before the queue submission, which makes earlier host writes to coherent memory
        // visible to the device without a barrier.
        std::memcpy(vertex_memory.mapped, vertices.data(), vertex_bytes);

        // A colour target needs 16 * 16 * 4 * 4 = 4096 bytes, a depth target 1024.
        const vk::DeviceSize readback_bytes = Size * Size * components * sizeof(float);
        const vk::UniqueBuffer readback =
            device.createBufferUnique({{}, readback_bytes, vk::BufferUsageFlagBits::eTransferDst})
                .value;
        const Memory readback_memory =
            Allocate(device.getBufferMemoryRequirements(*readback), true);
        EXPECT_EQ(device.bindBufferMemory(*readback, *readback_memory.memory, 0),
                  vk::Result::eSuccess);

        // These own the shader modules, while stage_infos holds plain handles, so the modules must
        // live until the pipeline has been created.
        std::vector<vk::UniqueShaderModule> modules;
        std::vector<vk::PipelineShaderStageCreateInfo> stage_infos;
        for (const Stage& stage : stages) {
            modules.push_back(vk::UniqueShaderModule{Vulkan::CompileSPV(stage.code, device), device});
            stage_infos.push_back({{}, stage.stage, *modules.back(), "main"});
        }
        // The layout is empty, so the shaders passed in may use no descriptors and no push
        // constants.
        const vk::UniquePipelineLayout layout = device.createPipelineLayoutUnique({}).value;
        const vk::VertexInputBindingDescription binding{0, sizeof(Vertex)};
        // Locations 0 and 1 are position and attribute; the offsets 0 and 16 must follow the
        // members of Vertex.
        const std::array<vk::VertexInputAttributeDescription, 2> attributes{{
            {0, 0, vk::Format::eR32G32B32A32Sfloat, 0},
            {1, 0, vk::Format::eR32G32B32A32Sfloat, 16},
        }};
        const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, binding, attributes};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, topology};
        const vk::PipelineTessellationStateCreateInfo tessellation{{}, patch_points};
        // With a positive height, clip-space y = -1 is the top row, so row 0 of the target matches
        // y = 0 in At. The depth range 0 to 1 leaves a vertex z of 0.5 unchanged.
        const vk::Viewport viewport{0, 0, Size, Size, 0, 1};
        const vk::Rect2D scissor{{0, 0}, {Size, Size}};
        const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
        vk::PipelineRasterizationStateCreateInfo raster{};
        // The two rect tests give their vertices in opposite winding orders, so culling either
        // side would lose one of them.
        raster.cullMode = vk::CullModeFlagBits::eNone;
        raster.lineWidth = 1.0f;
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        vk::PipelineDepthStencilStateCreateInfo depth_state{};
        depth_state.depthTestEnable = depth;
        depth_state.depthWriteEnable = depth;
        // Surviving fragments have z 0.5, which is less than the cleared 1, so they pass and are
        // written.
        depth_state.depthCompareOp = vk::CompareOp::eLess;
        vk::PipelineColorBlendAttachmentState blend{};
        // The default mask is empty and would leave the target at its clear value.
        blend.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                               vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        vk::PipelineColorBlendStateCreateInfo blend_state{};
        // The number of blend attachments must match the colour attachments of the rendering, and
        // a depth-only draw has none.
        if (!depth) {
            blend_state.setAttachments(blend);
        }
        // Dynamic rendering uses no render pass object, so the pipeline learns the attachment
        // format from this structure, chained in through pNext.
        vk::PipelineRenderingCreateInfo rendering{};
        if (depth) {
            rendering.depthAttachmentFormat = format;
        } else {
            rendering.setColorAttachmentFormats(format);
        }
        const bool tessellated = topology == vk::PrimitiveTopology::ePatchList;
        vk::GraphicsPipelineCreateInfo pipeline_info{};
        pipeline_info.setStages(stage_infos);
        pipeline_info.pVertexInputState = &vertex_input;
        pipeline_info.pInputAssemblyState = &assembly;
        // Tessellation state belongs to patch lists only. The strip draw passes 0 patch points,
        // which would not be a valid count here.
        pipeline_info.pTessellationState = tessellated ? &tessellation : nullptr;
        pipeline_info.pViewportState = &viewport_state;
        pipeline_info.pRasterizationState = &raster;
        pipeline_info.pMultisampleState = &multisample;
        pipeline_info.pDepthStencilState = &depth_state;
        pipeline_info.pColorBlendState = &blend_state;
        pipeline_info.layout = *layout;
        pipeline_info.pNext = &rendering;
        auto pipeline = device.createGraphicsPipelineUnique({}, pipeline_info);
        EXPECT_EQ(pipeline.result, vk::Result::eSuccess);

        const vk::UniqueCommandPool pool =
            device.createCommandPoolUnique({{}, instance->GetGraphicsQueueFamilyIndex()}).value;
        std::vector<vk::UniqueCommandBuffer> commands =
            device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1})
                .value;
        const vk::CommandBuffer cmd = *commands[0];
        EXPECT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
                  vk::Result::eSuccess);
        const vk::ImageLayout attachment_layout =
            depth ? vk::ImageLayout::eDepthAttachmentOptimal
                  : vk::ImageLayout::eColorAttachmentOptimal;
        // Depth may be tested and written before or after the fragment shader, so the barriers
        // have to cover both stages.
        const vk::PipelineStageFlags attachment_stage =
            depth ? vk::PipelineStageFlagBits::eEarlyFragmentTests |
                        vk::PipelineStageFlagBits::eLateFragmentTests
                  : vk::PipelineStageFlagBits::eColorAttachmentOutput;
        const vk::AccessFlags attachment_access =
            depth ? vk::AccessFlagBits::eDepthStencilAttachmentWrite |
                        vk::AccessFlagBits::eDepthStencilAttachmentRead
                  : vk::AccessFlagBits::eColorAttachmentWrite;
        // The undefined old layout lets the driver throw away the previous contents, which is fine
        // because the attachment is cleared on load.
        const vk::ImageMemoryBarrier to_attachment{
            {}, attachment_access, vk::ImageLayout::eUndefined, attachment_layout,
            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, *image, {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, attachment_stage, {}, {}, {},
                            to_attachment);
        vk::RenderingAttachmentInfo attachment{*view, attachment_layout};
        attachment.loadOp = vk::AttachmentLoadOp::eClear;
        attachment.storeOp = vk::AttachmentStoreOp::eStore;
        if (depth) {
            // 1 is the far end of the depth range, so a pixel that still reads 1 after the draw
            // was not written.
            attachment.clearValue.depthStencil = vk::ClearDepthStencilValue{1.0f, 0};
        } else {
            attachment.clearValue.color = vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}};
        }
        vk::RenderingInfo rendering_info{{}, scissor, 1, 0};
        if (depth) {
            rendering_info.pDepthAttachment = &attachment;
        } else {
            rendering_info.setColorAttachments(attachment);
        }
        cmd.beginRendering(rendering_info);
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.value);
        cmd.bindVertexBuffers(0, *vertex_buffer, vk::DeviceSize{0});
        cmd.draw(static_cast<u32>(vertices.size()), 1, 0, 0);
        cmd.endRendering();
        // Makes the attachment writes available to the copy and moves the image into the layout
        // that the copy names. Without it the transfer could read unfinished data.
        const vk::ImageMemoryBarrier to_copy{
            attachment_access, vk::AccessFlagBits::eTransferRead, attachment_layout,
            vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, *image, {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier(attachment_stage, vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                            to_copy);
        // A row length and image height of 0 mean tightly packed rows, which is the layout
        // Target::At expects.
        const vk::BufferImageCopy copy{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
        cmd.copyImageToBuffer(*image, vk::ImageLayout::eTransferSrcOptimal, *readback, copy);
        // Waiting for the fence does not by itself make the transfer writes visible to the host;
        // this barrier does.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
        EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::UniqueFence fence = device.createFenceUnique({}).value;
        EXPECT_EQ(instance->GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
                  vk::Result::eSuccess);
        // The limit is in nanoseconds, so this is 10 seconds. The readback buffer may be read only
        // after the wait has succeeded.
        EXPECT_EQ(device.waitForFences(*fence, VK_TRUE, 10'000'000'000ull), vk::Result::eSuccess);
        Target target{std::vector<float>(Size * Size * components), components};
        // Copies the texels out while the mapping exists, since the memory is released when this
        // function returns.
        std::memcpy(target.texels.data(), readback_memory.mapped, readback_bytes);
        return target;
    }

    // Vertex, tessellation from the auxiliary shaders, colour fragment.
    Target DrawPatches(AuxShaderType control, u32 patch_points,
                       const std::vector<Vertex>& vertices) {
        // Describes one fragment input, taken from parameter 0. Both tessellation stages are
        // generated from the same description, so the outputs of one match the inputs of the
        // other.
        HwFragmentRuntimeInfo fs{};
        fs.num_inputs = 1;
        fs.inputs[0].param_index = 0;
        return Draw({{vk::ShaderStageFlagBits::eVertex, Words(kAuxPassVert)},
                     {vk::ShaderStageFlagBits::eTessellationControl,
                      EmitAuxilaryTessShader(control, fs)},
                     {vk::ShaderStageFlagBits::eTessellationEvaluation,
                      EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs)},
                     {vk::ShaderStageFlagBits::eFragment, Words(kAuxColorFrag)}},
                    vk::PrimitiveTopology::ePatchList, patch_points, vertices, false);
    }

    // The array length is deduced from the argument, so a shader of any size is copied whole and
    // no separate word count can go wrong.
    template <std::size_t N>
    static std::vector<u32> Words(const u32 (&code)[N]) {
        return {code, code + N};
    }
};

// A vertex at target pixel coordinates (0..Size) whose attribute is its
// position scaled to 0..1, so that every covered pixel's colour tells where
// the interpolated values came from.
Vertex At(float x, float y) {
    // For example, At(16, 0) gives the clip position (1, -1) and the attribute (1, 0). The fourth
    // attribute component is 1 at each vertex, so it stays 1 wherever the shape covers a pixel.
    return {{x / Size * 2 - 1, y / Size * 2 - 1, 0.5f, 1.0f}, {x / Size, y / Size, 0.0f, 1.0f}};
}

// Each corner pixel covered, with the attribute of its place.
void ExpectFourCorners(const Target& target) {
    for (const u32 y : {0u, Size - 1}) {
        for (const u32 x : {0u, Size - 1}) {
            const float* texel = target.At(x, y);
            SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
            // Values are taken at pixel centres: pixel 0 expects 0.5 / 16 = 0.03125 and pixel 15
            // expects 0.96875. Neighbouring pixels differ by 0.0625, so the tolerance of 0.05
            // still rejects a shift by one pixel.
            EXPECT_NEAR(texel[0], (x + 0.5f) / Size, 0.05f);
            EXPECT_NEAR(texel[1], (y + 0.5f) / Size, 0.05f);
            // The target was cleared to 0, so a 1 in alpha proves that the pixel was covered.
            EXPECT_EQ(texel[3], 1.0f);
        }
    }
}

TEST_F(AuxShaderDraw, RectListFromARightAngleAtVertexZero) {
    // The three points leave out the corner (16, 16). It has to be rebuilt as vertex 1 plus vertex
    // 2 minus vertex 0, in position and attribute alike, or pixel (15, 15) stays empty.
    const float s = Size;
    ExpectFourCorners(
        DrawPatches(AuxShaderType::RectListTCS, 3, {At(0, 0), At(s, 0), At(0, s)}));
}

TEST_F(AuxShaderDraw, RectListFromARightAngleAtVertexOne) {
    // The right angle is now at the second point, so the missing corner is vertex 0 plus vertex 2
    // minus vertex 1, again (16, 16).
    const float s = Size;
    ExpectFourCorners(
        DrawPatches(AuxShaderType::RectListTCS, 3, {At(s, 0), At(0, 0), At(0, s)}));
}

// In any other order the patch of the cyclic quad would be a bow tie that
// leaves two corners uncovered.
TEST_F(AuxShaderDraw, QuadListCoversTheQuad) {
    const float s = Size;
    ExpectFourCorners(
        DrawPatches(AuxShaderType::QuadListTCS, 4, {At(0, 0), At(s, 0), At(s, s), At(0, s)}));
}

TEST_F(AuxShaderDraw, DiscardShaderDropsNegativeClipDistancesAndKeepsNaN) {
    OutputMap outputs{};
    // Names what the first two components of output 0 carry. The vertices below put x and NaN into
    // the same two attribute components.
    outputs[0][0] = Output::ClipDist0;
    outputs[0][1] = Output::ClipDist1;
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // ClipDist0 = x in the clip space (negative on the left half), ClipDist1 NaN.
    std::vector<Vertex> quad;
    // The corners are in strip order, so the two triangles share the diagonal between the second
    // and third points and together fill the target.
    for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}}) {
        // Clip distance 0 equals the clip-space x, so it crosses zero exactly in the middle of the
        // target. The NaN is the same at all corners and reaches every fragment.
        quad.push_back({{x, y, 0.5f, 1.0f}, {x, nan, 0.0f, 0.0f}});
    }
    const Target depth = Draw({{vk::ShaderStageFlagBits::eVertex, Words(kAuxPassVert)},
                               {vk::ShaderStageFlagBits::eFragment,
                                EmitDiscardFragmentShader(outputs)}},
                              vk::PrimitiveTopology::eTriangleStrip, 0, quad, true);
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            // The centre of column 7 is at x = 7.5 / 8 - 1 = -0.0625 and is dropped, while column
            // 8 is at +0.0625 and writes 0.5. No centre lies on zero. NaN is not less than 0, so
            // it must not drop the right half as well.
            EXPECT_EQ(*depth.At(x, y), x < Size / 2 ? 1.0f : 0.5f) << x << "," << y;
        }
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
