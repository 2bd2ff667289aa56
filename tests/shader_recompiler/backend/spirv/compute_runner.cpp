/*
 * Runs a SPIR-V module on a Vulkan device and hands back the words it stored. Bind copies the
 * input vectors into mapped storage buffers and describes them in a descriptor set. Dispatch, or
 * RunVertices for a vertex module, then builds a pipeline and gives Submit a callback that records
 * the work; Submit waits on a fence and reads the buffers back. RunWithImage adds a mipmapped
 * image by hooking a clear and a copy around the dispatch. The state shared by these steps is a
 * Bound, which serves one submission because Submit unmaps its memory.
 */
#include "tests/shader_recompiler/backend/spirv/compute_runner.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

// Must equal the byte size of ComputeRunner::PushData, 30 words of 4 bytes, because pushConstants
// reads this many bytes from the array. It also stays within the 128 bytes of push constants that
// Vulkan guarantees.
constexpr u32 PushBytes = 120;

// One storage buffer with its own allocation. `mapped` is valid from Bind until Submit unmaps it,
// and `size` is the byte count of the caller's data, which can be smaller than the allocation.
struct Storage {
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    void* mapped = nullptr;
    vk::DeviceSize size = 0;
};

// The storage buffers and their descriptor set, filled from `buffers`.
struct Bound {
    // The index in this vector is also the binding number in set 0.
    std::vector<Storage> storages;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniqueDescriptorPool pool;
    // Declared after `pool` so that it is destroyed first: each set is returned to the pool, which
    // must still exist then.
    std::vector<vk::UniqueDescriptorSet> sets;
    // Stays false when Bind returns early; the handles below `storages` are then null, so callers
    // test it before using the rest.
    bool ok = false;
};

// Returns the lowest memory type index that the resource accepts and the host can map coherently.
// When there is none, the test is marked failed and the caller gets nullopt to act on.
std::optional<u32> HostVisibleType(const Vulkan::Instance& instance, u32 type_bits) {
    const vk::PhysicalDeviceMemoryProperties properties =
        instance.GetPhysicalDevice().getMemoryProperties();
    // Coherent memory lets Bind and Submit use plain memcpy with no flush or invalidate calls.
    const auto wanted =
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        // Bit i of `type_bits` permits memory type i: 0b1010 leaves only types 1 and 3 to
        // consider. Comparing with `wanted` requires both flags, where a bare non-zero test would
        // accept either one.
        if ((type_bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    ADD_FAILURE() << "no host-visible coherent memory";
    return std::nullopt;
}

// `images` storage-image descriptors follow the buffers at the next binding.
Bound Bind(const Vulkan::Instance& instance, const std::vector<std::vector<u32>>& buffers,
           vk::ShaderStageFlags stages, u32 images = 0) {
    // Each vector becomes the buffer at the binding of its index, with its words already copied
    // in. The layout, push range and descriptors are made for `stages`, so the pipeline and
    // pushConstants must use the same stage.
    const vk::Device device = instance.GetDevice();
    Bound bound;
    bound.storages.resize(buffers.size());
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        Storage& storage = bound.storages[b];
        // In bytes: three words give 12. Vulkan does not allow a buffer of size 0, so each input
        // vector needs at least one word.
        storage.size = buffers[b].size() * sizeof(u32);
        storage.buffer = device.createBufferUnique({{}, storage.size,
                                                    vk::BufferUsageFlagBits::eStorageBuffer,
                                                    vk::SharingMode::eExclusive}).value;
        const vk::MemoryRequirements requirements =
            device.getBufferMemoryRequirements(*storage.buffer);
        const std::optional<u32> type = HostVisibleType(instance, requirements.memoryTypeBits);
        if (!type) {
            return bound;
        }
        // The allocation takes the size from the requirements, which alignment can make larger
        // than storage.size.
        storage.memory = device.allocateMemoryUnique({requirements.size, *type}).value;
        EXPECT_EQ(device.bindBufferMemory(*storage.buffer, *storage.memory, 0),
                  vk::Result::eSuccess);
        // The mapping is kept open during the run, since Submit reads the results through the same
        // pointer.
        storage.mapped = device.mapMemory(*storage.memory, 0, storage.size).value;
        std::memcpy(storage.mapped, buffers[b].data(), storage.size);
        bindings.push_back(
            {static_cast<u32>(b), vk::DescriptorType::eStorageBuffer, 1, stages});
    }
    std::vector<vk::DescriptorPoolSize> pool_sizes{
        {vk::DescriptorType::eStorageBuffer, static_cast<u32>(buffers.size())}};
    // With two buffers the images sit at binding 2, as an array of `images` descriptors. Only the
    // layout and pool space are prepared here; RunWithImage writes the descriptors once its views
    // exist. The test for zero keeps an empty pool size out, which Vulkan does not accept.
    if (images != 0) {
        bindings.push_back({static_cast<u32>(buffers.size()), vk::DescriptorType::eStorageImage,
                            images, stages});
        pool_sizes.push_back({vk::DescriptorType::eStorageImage, images});
    }
    bound.set_layout = device.createDescriptorSetLayoutUnique({{}, bindings}).value;
    const vk::PushConstantRange push{stages, 0, PushBytes};
    bound.layout = device.createPipelineLayoutUnique({{}, *bound.set_layout, push}).value;
    // The unique set handles free their sets one by one, which a pool permits only with
    // eFreeDescriptorSet.
    bound.pool = device
                     .createDescriptorPoolUnique(
                         {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_sizes})
                     .value;
    bound.sets = device.allocateDescriptorSetsUnique({*bound.pool, *bound.set_layout}).value;
    for (std::size_t b = 0; b < bound.storages.size(); ++b) {
        const vk::DescriptorBufferInfo info{*bound.storages[b].buffer, 0, bound.storages[b].size};
        device.updateDescriptorSets(vk::WriteDescriptorSet{*bound.sets[0], static_cast<u32>(b), 0,
                                                           vk::DescriptorType::eStorageBuffer,
                                                           {}, info},
                                    {});
    }
    bound.ok = true;
    return bound;
}

// Records `work` into one command buffer, waits for it and reads the
// buffers back.
std::vector<std::vector<u32>> Submit(const Vulkan::Instance& instance, Bound& bound,
                                     vk::PipelineStageFlags stage,
                                     const std::function<void(vk::CommandBuffer)>& work) {
    // `stage` must cover the stages in which `work` writes the storage buffers, because it is the
    // source of the barrier to the host. `bound` can't be submitted again afterwards, as its
    // memory is unmapped on the way out.
    const vk::Device device = instance.GetDevice();
    const vk::UniqueCommandPool command_pool =
        device.createCommandPoolUnique({{}, instance.GetGraphicsQueueFamilyIndex()}).value;
    std::vector<vk::UniqueCommandBuffer> commands =
        device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1})
            .value;
    const vk::CommandBuffer cmd = *commands[0];
    EXPECT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
    work(cmd);
    // Waiting on the fence does not by itself make shader writes visible to the host, even in
    // coherent memory; this barrier does.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                    vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(stage, vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
    const vk::UniqueFence fence = device.createFenceUnique({}).value;
    EXPECT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    // The timeout is in nanoseconds, so 10 seconds; any result other than success is recorded as a
    // test failure.
    EXPECT_EQ(device.waitForFences(*fence, VK_TRUE, 10'000'000'000ull), vk::Result::eSuccess);
    std::vector<std::vector<u32>> after;
    for (Storage& storage : bound.storages) {
        // Converts bytes back to words, so each result has the length of its input: 12 bytes give
        // 3 words.
        std::vector<u32>& words = after.emplace_back(storage.size / sizeof(u32));
        std::memcpy(words.data(), storage.mapped, storage.size);
        device.unmapMemory(*storage.memory);
    }
    return after;
}


// One workgroup of `code`, after `before` and followed by `after` in the same
// command buffer.
std::vector<std::vector<u32>> Dispatch(const Vulkan::Instance& instance, Bound& bound,
                                       const std::vector<u32>& code,
                                       const std::function<void(vk::CommandBuffer)>& before = {},
                                       const std::function<void(vk::CommandBuffer)>& after = {},
                                       const ComputeRunner::PushData& push_data = {}) {
    const vk::Device device = instance.GetDevice();
    // Vulkan takes the code size in bytes, hence the multiplication. The module's entry point has
    // to be named "main".
    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *bound.layout};
    auto pipeline = device.createComputePipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);
    // The pipeline is a local of this function, which works because Submit returns only after its
    // fence wait. The transfer stage is in the mask for commands that `before` and `after` may
    // record, such as the clear and copy of RunWithImage.
    return Submit(instance, bound, vk::PipelineStageFlagBits::eComputeShader |
                                       vk::PipelineStageFlagBits::eTransfer,
                  [&](vk::CommandBuffer cmd) {
                      // Both callbacks default to empty, and calling an empty std::function
                      // throws.
                      if (before) {
                          before(cmd);
                      }
                      cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.value);
                      cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *bound.layout, 0,
                                             *bound.sets[0], {});
                      // The whole block is pushed even if the module reads less of it; a caller
                      // that passes no data gets zeros.
                      cmd.pushConstants(*bound.layout, vk::ShaderStageFlagBits::eCompute, 0,
                                        PushBytes, push_data.data());
                      cmd.dispatch(1, 1, 1);
                      if (after) {
                          after(cmd);
                      }
                  });
}

} // namespace

ComputeRunner::ComputeRunner(const Vulkan::Instance& instance_) : instance{instance_} {}

std::vector<u32> ComputeRunner::Run(const std::vector<u32>& code, const std::vector<u32>& buffer) {
    // The explicit vector of vectors selects the other overload, which runs with a zeroed push
    // block.
    std::vector<std::vector<u32>> after = Run(code, std::vector<std::vector<u32>>{buffer});
    // An empty outer vector means that Bind failed, so there is no first buffer to move out.
    return after.empty() ? std::vector<u32>{} : std::move(after[0]);
}

std::vector<std::vector<u32>> ComputeRunner::Run(const std::vector<u32>& code,
                                                 const std::vector<std::vector<u32>>& buffers,
                                                 const PushData& push_data) {
    Bound bound = Bind(instance, buffers, vk::ShaderStageFlagBits::eCompute);
    if (!bound.ok) {
        return {};
    }
    return Dispatch(instance, bound, code, {}, {}, push_data);
}

ComputeRunner::ImageRun ComputeRunner::RunWithImage(const std::vector<u32>& code,
                                                    const std::vector<std::vector<u32>>& buffers,
                                                    const MipImage& spec) {
    const vk::Device device = instance.GetDevice();
    // One descriptor per mip is reserved at binding buffers.size(), so the module must declare its
    // image array there.
    Bound bound = Bind(instance, buffers, vk::ShaderStageFlagBits::eCompute, spec.levels);
    if (!bound.ok) {
        return {};
    }
    vk::ImageCreateInfo image_info{};
    image_info.imageType = vk::ImageType::e2D;
    image_info.format = spec.format;
    image_info.extent = vk::Extent3D{spec.width, spec.height, 1};
    image_info.mipLevels = spec.levels;
    image_info.arrayLayers = 1;
    // Storage is for the shader, TransferDst for the clear and TransferSrc for the copy to the
    // readback buffer.
    image_info.usage = vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc |
                       vk::ImageUsageFlagBits::eTransferDst;
    const vk::UniqueImage image = device.createImageUnique(image_info).value;
    const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(*image);
    const vk::UniqueDeviceMemory image_memory =
        device.allocateMemoryUnique({requirements.size, HostVisibleType(instance, requirements.memoryTypeBits).value_or(0)})
            .value;
    EXPECT_EQ(device.bindImageMemory(*image, *image_memory, 0), vk::Result::eSuccess);
    std::vector<vk::UniqueImageView> views;
    std::vector<vk::DescriptorImageInfo> view_infos;
    for (u32 level = 0; level < spec.levels; ++level) {
        // Each view covers a single mip, and its place in `view_infos` is its array element, so
        // index 1 in the shader reaches mip 1.
        views.push_back(device
                            .createImageViewUnique({{}, *image, vk::ImageViewType::e2D, spec.format,
                                                    {},
                                                    {vk::ImageAspectFlagBits::eColor, level, 1, 0, 1}})
                            .value);
        view_infos.push_back({{}, *views.back(), vk::ImageLayout::eGeneral});
    }
    // Has to happen before Dispatch records the bind of this set, because updating a bound set
    // would invalidate the command buffer.
    device.updateDescriptorSets(vk::WriteDescriptorSet{*bound.sets[0],
                                                       static_cast<u32>(buffers.size()), 0,
                                                       vk::DescriptorType::eStorageImage,
                                                       view_infos},
                                {});
    // Every mip's texels, 4 bytes each, one after the other.
    std::vector<u32> offsets;
    // Offsets count texels, not bytes. A 4x2 image with 3 levels has mips of 8, 2 and 1 texels,
    // giving offsets 0, 8, 10 and a total of 11. At level 2 the height is 2 >> 2 = 0, which max
    // raises to 1.
    u32 texels = 0;
    for (u32 level = 0; level < spec.levels; ++level) {
        offsets.push_back(texels);
        texels += std::max(spec.width >> level, 1u) * std::max(spec.height >> level, 1u);
    }
    // The image uses the default optimal tiling, whose memory layout is opaque to the host, so
    // texels are read through this linear buffer. The factor 4 holds only for formats with 4-byte
    // texels.
    const vk::UniqueBuffer readback =
        device.createBufferUnique({{}, texels * 4u, vk::BufferUsageFlagBits::eTransferDst,
                                   vk::SharingMode::eExclusive}).value;
    const vk::MemoryRequirements readback_requirements =
        device.getBufferMemoryRequirements(*readback);
    const vk::UniqueDeviceMemory readback_memory =
        device
            .allocateMemoryUnique({readback_requirements.size,
                                   HostVisibleType(instance, readback_requirements.memoryTypeBits).value_or(0)})
            .value;
    EXPECT_EQ(device.bindBufferMemory(*readback, *readback_memory, 0), vk::Result::eSuccess);

    const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, spec.levels, 0, 1};
    const auto clear = [&](vk::CommandBuffer cmd) {
        // Starting from eUndefined discards the old contents, which is fine just before a clear.
        // The general layout suits the clear, the shader access and the copy alike, so this is the
        // only transition.
        const vk::ImageMemoryBarrier to_general{{}, vk::AccessFlagBits::eTransferWrite,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eGeneral, VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED, *image, all};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_general);
        cmd.clearColorImage(*image, vk::ImageLayout::eGeneral, vk::ClearColorValue{}, all);
        // Orders the clear before the shader's writes; without it the clear could land on top of
        // them.
        const vk::MemoryBarrier cleared{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eShaderWrite};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eComputeShader, {}, cleared, {}, {});
    };
    const auto copy = [&](vk::CommandBuffer cmd) {
        const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eTransferRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                            vk::PipelineStageFlagBits::eTransfer, {}, written, {}, {});
        std::vector<vk::BufferImageCopy> regions;
        for (u32 level = 0; level < spec.levels; ++level) {
            // Buffer offsets are in bytes, so texel offset 8 becomes 32. The two zeros after it,
            // row length and image height, mean tightly packed rows, which the offsets rely on.
            regions.push_back({offsets[level] * 4u, 0, 0,
                               {vk::ImageAspectFlagBits::eColor, level, 0, 1},
                               {0, 0, 0},
                               {std::max(spec.width >> level, 1u), std::max(spec.height >> level, 1u), 1}});
        }
        cmd.copyImageToBuffer(*image, vk::ImageLayout::eGeneral, *readback, regions);
        // The barrier in Submit covers shader writes only, so the copy needs its own to be visible
        // to the host.
        const vk::MemoryBarrier copied{vk::AccessFlagBits::eTransferWrite,
                                       vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                            {}, copied, {}, {});
    };
    ImageRun run;
    // Dispatch waits for the submission, so the copy is read after it. No push data is passed, so
    // the block is zero.
    run.buffers = Dispatch(instance, bound, code, clear, copy);
    const u32* mapped =
        static_cast<const u32*>(device.mapMemory(*readback_memory, 0, texels * 4u).value);
    for (u32 level = 0; level < spec.levels; ++level) {
        // A mip ends where the next begins, and the last one ends at the total. In the 4x2 example
        // mip 1 spans texels 8 to 10 and mip 2 spans 10 to 11.
        const u32 end = level + 1 < spec.levels ? offsets[level + 1] : texels;
        run.mips.emplace_back(mapped + offsets[level], mapped + end);
    }
    device.unmapMemory(*readback_memory);
    return run;
}

std::vector<u32> ComputeRunner::RunVertices(const std::vector<u32>& code,
                                            const std::vector<u32>& buffer, u32 vertices,
                                            const PushData& push_data) {
    const vk::Device device = instance.GetDevice();
    // The single buffer lands at binding 0, visible to the vertex stage only, which is why the
    // push constants below name that stage too.
    Bound bound = Bind(instance, {buffer}, vk::ShaderStageFlagBits::eVertex);
    if (!bound.ok) {
        return {};
    }
    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eVertex, *shader, "main"};
    // No vertex attributes are declared, so the module gets its input from built-ins such as the
    // vertex index, the buffer and the push block.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::ePointList};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    // With rasterization discarded, the pipeline can leave out the fragment shader and the
    // viewport, multisample, depth and blend states.
    rasterization.rasterizerDiscardEnable = VK_TRUE;
    rasterization.lineWidth = 1.0f;
    // Takes the place of a render pass for dynamic rendering. It lists no attachments, matching
    // the RenderingInfo used when drawing, and must stay alive until the pipeline is created, as
    // pNext only points to it.
    const vk::PipelineRenderingCreateInfo rendering{};
    vk::GraphicsPipelineCreateInfo pipeline_info{};
    pipeline_info.pNext = &rendering;
    pipeline_info.setStages(stage);
    pipeline_info.pVertexInputState = &vertex_input;
    pipeline_info.pInputAssemblyState = &input_assembly;
    pipeline_info.pRasterizationState = &rasterization;
    pipeline_info.layout = *bound.layout;
    auto pipeline = device.createGraphicsPipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);
    std::vector<std::vector<u32>> after =
        Submit(instance, bound, vk::PipelineStageFlagBits::eVertexShader,
               [&](vk::CommandBuffer cmd) {
                   cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.value);
                   cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *bound.layout, 0,
                                          *bound.sets[0], {});
                   cmd.pushConstants(*bound.layout, vk::ShaderStageFlagBits::eVertex, 0,
                                     PushBytes, push_data.data());
                   // Although nothing is drawn to, Vulkan wants a non-empty render area and,
                   // without multiview, a layer count above zero.
                   vk::RenderingInfo info{};
                   info.renderArea = vk::Rect2D{{0, 0}, {1, 1}};
                   info.layerCount = 1;
                   cmd.beginRendering(info);
                   // One instance starting at vertex 0, so the vertex index runs from 0 to
                   // vertices - 1.
                   cmd.draw(vertices, 1, 0, 0);
                   cmd.endRendering();
               });
    return after.empty() ? std::vector<u32>{} : std::move(after[0]);
}

} // namespace Shader::Backend::SPIRV::Test
