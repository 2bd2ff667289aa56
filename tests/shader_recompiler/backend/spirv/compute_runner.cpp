#include "tests/shader_recompiler/backend/spirv/compute_runner.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

constexpr u32 PushBytes = 120;

struct Storage {
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    void* mapped = nullptr;
    vk::DeviceSize size = 0;
};

// The storage buffers and their descriptor set, filled from `buffers`.
struct Bound {
    std::vector<Storage> storages;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniqueDescriptorPool pool;
    std::vector<vk::UniqueDescriptorSet> sets;
    bool ok = false;
};

Bound Bind(const Vulkan::Instance& instance, const std::vector<std::vector<u32>>& buffers,
           vk::ShaderStageFlags stages) {
    const vk::Device device = instance.GetDevice();
    const vk::PhysicalDeviceMemoryProperties properties =
        instance.GetPhysicalDevice().getMemoryProperties();
    const auto wanted =
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    Bound bound;
    bound.storages.resize(buffers.size());
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        Storage& storage = bound.storages[b];
        storage.size = buffers[b].size() * sizeof(u32);
        storage.buffer = device.createBufferUnique({{}, storage.size,
                                                    vk::BufferUsageFlagBits::eStorageBuffer,
                                                    vk::SharingMode::eExclusive}).value;
        const vk::MemoryRequirements requirements =
            device.getBufferMemoryRequirements(*storage.buffer);
        for (u32 i = 0; i < properties.memoryTypeCount && !storage.memory; ++i) {
            if ((requirements.memoryTypeBits & (1u << i)) &&
                (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                storage.memory = device.allocateMemoryUnique({requirements.size, i}).value;
            }
        }
        if (!storage.memory) {
            ADD_FAILURE() << "no host-visible coherent memory";
            return bound;
        }
        EXPECT_EQ(device.bindBufferMemory(*storage.buffer, *storage.memory, 0),
                  vk::Result::eSuccess);
        storage.mapped = device.mapMemory(*storage.memory, 0, storage.size).value;
        std::memcpy(storage.mapped, buffers[b].data(), storage.size);
        bindings.push_back(
            {static_cast<u32>(b), vk::DescriptorType::eStorageBuffer, 1, stages});
    }
    bound.set_layout = device.createDescriptorSetLayoutUnique({{}, bindings}).value;
    const vk::PushConstantRange push{stages, 0, PushBytes};
    bound.layout = device.createPipelineLayoutUnique({{}, *bound.set_layout, push}).value;
    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer,
                                           static_cast<u32>(buffers.size())};
    bound.pool = device
                     .createDescriptorPoolUnique(
                         {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size})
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
    const vk::Device device = instance.GetDevice();
    const vk::UniqueCommandPool command_pool =
        device.createCommandPoolUnique({{}, instance.GetGraphicsQueueFamilyIndex()}).value;
    std::vector<vk::UniqueCommandBuffer> commands =
        device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1})
            .value;
    const vk::CommandBuffer cmd = *commands[0];
    EXPECT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
    work(cmd);
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                    vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(stage, vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
    const vk::UniqueFence fence = device.createFenceUnique({}).value;
    EXPECT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    EXPECT_EQ(device.waitForFences(*fence, VK_TRUE, 10'000'000'000ull), vk::Result::eSuccess);
    std::vector<std::vector<u32>> after;
    for (Storage& storage : bound.storages) {
        std::vector<u32>& words = after.emplace_back(storage.size / sizeof(u32));
        std::memcpy(words.data(), storage.mapped, storage.size);
        device.unmapMemory(*storage.memory);
    }
    return after;
}

} // namespace

ComputeRunner::ComputeRunner(const Vulkan::Instance& instance_) : instance{instance_} {}

std::vector<u32> ComputeRunner::Run(const std::vector<u32>& code, const std::vector<u32>& buffer) {
    std::vector<std::vector<u32>> after = Run(code, std::vector<std::vector<u32>>{buffer});
    return after.empty() ? std::vector<u32>{} : std::move(after[0]);
}

std::vector<std::vector<u32>> ComputeRunner::Run(const std::vector<u32>& code,
                                                 const std::vector<std::vector<u32>>& buffers) {
    const vk::Device device = instance.GetDevice();
    Bound bound = Bind(instance, buffers, vk::ShaderStageFlagBits::eCompute);
    if (!bound.ok) {
        return {};
    }
    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *bound.layout};
    auto pipeline = device.createComputePipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);
    return Submit(instance, bound, vk::PipelineStageFlagBits::eComputeShader,
                  [&](vk::CommandBuffer cmd) {
                      cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.value);
                      cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *bound.layout, 0,
                                             *bound.sets[0], {});
                      const PushData push_data{};
                      cmd.pushConstants(*bound.layout, vk::ShaderStageFlagBits::eCompute, 0,
                                        PushBytes, push_data.data());
                      cmd.dispatch(1, 1, 1);
                  });
}

std::vector<u32> ComputeRunner::RunVertices(const std::vector<u32>& code,
                                            const std::vector<u32>& buffer, u32 vertices,
                                            const PushData& push_data) {
    const vk::Device device = instance.GetDevice();
    Bound bound = Bind(instance, {buffer}, vk::ShaderStageFlagBits::eVertex);
    if (!bound.ok) {
        return {};
    }
    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eVertex, *shader, "main"};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::ePointList};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.rasterizerDiscardEnable = VK_TRUE;
    rasterization.lineWidth = 1.0f;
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
                   vk::RenderingInfo info{};
                   info.renderArea = vk::Rect2D{{0, 0}, {1, 1}};
                   info.layerCount = 1;
                   cmd.beginRendering(info);
                   cmd.draw(vertices, 1, 0, 0);
                   cmd.endRendering();
               });
    return after.empty() ? std::vector<u32>{} : std::move(after[0]);
}

} // namespace Shader::Backend::SPIRV::Test
