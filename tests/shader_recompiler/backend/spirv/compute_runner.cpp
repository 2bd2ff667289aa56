#include "tests/shader_recompiler/backend/spirv/compute_runner.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Shader::Backend::SPIRV::Test {

ComputeRunner::ComputeRunner(const Vulkan::Instance& instance_) : instance{instance_} {}

std::vector<u32> ComputeRunner::Run(const std::vector<u32>& code, const std::vector<u32>& buffer) {
    std::vector<std::vector<u32>> after = Run(code, std::vector<std::vector<u32>>{buffer});
    return after.empty() ? std::vector<u32>{} : std::move(after[0]);
}

std::vector<std::vector<u32>> ComputeRunner::Run(const std::vector<u32>& code,
                                                 const std::vector<std::vector<u32>>& buffers) {
    const vk::Device device = instance.GetDevice();
    const vk::PhysicalDeviceMemoryProperties properties =
        instance.GetPhysicalDevice().getMemoryProperties();
    const auto wanted =
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    struct Storage {
        vk::UniqueBuffer buffer;
        vk::UniqueDeviceMemory memory;
        void* mapped = nullptr;
        vk::DeviceSize size = 0;
    };
    std::vector<Storage> storages(buffers.size());
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        Storage& storage = storages[b];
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
            return {};
        }
        EXPECT_EQ(device.bindBufferMemory(*storage.buffer, *storage.memory, 0),
                  vk::Result::eSuccess);
        storage.mapped = device.mapMemory(*storage.memory, 0, storage.size).value;
        std::memcpy(storage.mapped, buffers[b].data(), storage.size);
        bindings.push_back({static_cast<u32>(b), vk::DescriptorType::eStorageBuffer, 1,
                            vk::ShaderStageFlagBits::eCompute});
    }

    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::UniqueDescriptorSetLayout set_layout =
        device.createDescriptorSetLayoutUnique({{}, bindings}).value;
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 120};
    const vk::UniquePipelineLayout layout =
        device.createPipelineLayoutUnique({{}, *set_layout, push}).value;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *layout};
    auto pipeline = device.createComputePipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);

    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer,
                                           static_cast<u32>(buffers.size())};
    const vk::UniqueDescriptorPool pool =
        device
            .createDescriptorPoolUnique(
                {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size})
            .value;
    std::vector<vk::UniqueDescriptorSet> sets =
        device.allocateDescriptorSetsUnique({*pool, *set_layout}).value;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    for (const Storage& storage : storages) {
        buffer_infos.push_back({*storage.buffer, 0, storage.size});
    }
    for (std::size_t b = 0; b < storages.size(); ++b) {
        device.updateDescriptorSets(vk::WriteDescriptorSet{*sets[0], static_cast<u32>(b), 0,
                                                           vk::DescriptorType::eStorageBuffer,
                                                           {}, buffer_infos[b]},
                                    {});
    }

    const vk::UniqueCommandPool command_pool =
        device.createCommandPoolUnique({{}, instance.GetGraphicsQueueFamilyIndex()}).value;
    std::vector<vk::UniqueCommandBuffer> commands =
        device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1})
            .value;
    const vk::CommandBuffer cmd = *commands[0];
    EXPECT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.value);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *layout, 0, *sets[0], {});
    const std::array<u32, 30> push_data{};
    cmd.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, 120, push_data.data());
    cmd.dispatch(1, 1, 1);
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                    vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                        vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
    const vk::UniqueFence fence = device.createFenceUnique({}).value;
    EXPECT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    EXPECT_EQ(device.waitForFences(*fence, VK_TRUE, 10'000'000'000ull), vk::Result::eSuccess);
    std::vector<std::vector<u32>> after;
    for (std::size_t b = 0; b < storages.size(); ++b) {
        std::vector<u32>& words = after.emplace_back(buffers[b].size());
        std::memcpy(words.data(), storages[b].mapped, storages[b].size);
        device.unmapMemory(*storages[b].memory);
    }
    return after;
}

} // namespace Shader::Backend::SPIRV::Test
