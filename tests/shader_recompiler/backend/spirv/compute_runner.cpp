#include "tests/shader_recompiler/backend/spirv/compute_runner.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Shader::Backend::SPIRV::Test {

ComputeRunner::ComputeRunner(const Vulkan::Instance& instance_) : instance{instance_} {}

std::vector<u32> ComputeRunner::Run(const std::vector<u32>& code, const std::vector<u32>& buffer) {
    const vk::Device device = instance.GetDevice();
    const vk::DeviceSize size = buffer.size() * sizeof(u32);
    const vk::UniqueBuffer storage = device.createBufferUnique(
        {{}, size, vk::BufferUsageFlagBits::eStorageBuffer, vk::SharingMode::eExclusive}).value;
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*storage);
    const vk::PhysicalDeviceMemoryProperties properties =
        instance.GetPhysicalDevice().getMemoryProperties();
    const auto wanted =
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    vk::UniqueDeviceMemory memory;
    for (u32 i = 0; i < properties.memoryTypeCount && !memory; ++i) {
        if ((requirements.memoryTypeBits & (1u << i)) &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            memory = device.allocateMemoryUnique({requirements.size, i}).value;
        }
    }
    if (!memory) {
        ADD_FAILURE() << "no host-visible coherent memory";
        return {};
    }
    EXPECT_EQ(device.bindBufferMemory(*storage, *memory, 0), vk::Result::eSuccess);
    void* mapped = device.mapMemory(*memory, 0, size).value;
    std::memcpy(mapped, buffer.data(), size);

    const vk::UniqueShaderModule shader =
        device.createShaderModuleUnique({{}, code.size() * sizeof(u32), code.data()}).value;
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    const vk::UniqueDescriptorSetLayout set_layout =
        device.createDescriptorSetLayoutUnique({{}, binding}).value;
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 120};
    const vk::UniquePipelineLayout layout =
        device.createPipelineLayoutUnique({{}, *set_layout, push}).value;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *layout};
    auto pipeline = device.createComputePipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);

    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer, 1};
    const vk::UniqueDescriptorPool pool =
        device
            .createDescriptorPoolUnique(
                {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size})
            .value;
    std::vector<vk::UniqueDescriptorSet> sets =
        device.allocateDescriptorSetsUnique({*pool, *set_layout}).value;
    const vk::DescriptorBufferInfo buffer_info{*storage, 0, size};
    device.updateDescriptorSets(
        vk::WriteDescriptorSet{*sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {}, buffer_info},
        {});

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
    std::vector<u32> words(buffer.size());
    std::memcpy(words.data(), mapped, size);
    device.unmapMemory(*memory);
    return words;
}

} // namespace Shader::Backend::SPIRV::Test
