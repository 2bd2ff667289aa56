// Runs a compute module built by the assembler on the Vulkan device
// (lavapipe under the test harness) and reads the stored value back.
#include "tests/shader_recompiler/spirv_asm/spirv_asm_modules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan.hpp>

// Defines the storage for the default dispatcher, the function table that the vk:: calls below go
// through. A program needs this definition in exactly one translation unit.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace {

// Size of the storage buffer in 32-bit words, so a module under test may only store at indices 0
// to 15.
constexpr std::uint32_t kWordCount = 16;

// One compute device, queue and host-visible storage buffer; Run dispatches a
// module on one workgroup and returns the buffer's words.
class ComputeRunner {
public:
    // Each setup check that fails stores a message in error_ and returns early, leaving mapped_
    // null and possibly no device. Callers therefore have to find Error() empty before they call
    // Run.
    ComputeRunner() {
        auto get_proc = loader_.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
        if (!get_proc) {
            error_ = "vulkan-1.dll has no vkGetInstanceProcAddr";
            return;
        }
        // The dispatcher is filled in three stages, each needing the one before: this call loads
        // the functions that work without an instance, the next the instance functions, and the
        // last the functions for the created device.
        VULKAN_HPP_DEFAULT_DISPATCHER.init(get_proc);
        const vk::ApplicationInfo app{"spirv_asm_vulkan_tests", 1, nullptr, 0, VK_API_VERSION_1_3};
        instance_ = vk::createInstanceUnique(vk::InstanceCreateInfo{{}, &app});
        VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance_);
        for (const vk::PhysicalDevice candidate : instance_->enumeratePhysicalDevices()) {
            if (candidate.getProperties().apiVersion < VK_API_VERSION_1_3) {
                continue;
            }
            const auto families = candidate.getQueueFamilyProperties();
            // The !physical_ condition ends the scan at the first compute-capable family, so
            // family_ keeps the index that belongs to the chosen device. The break after this loop
            // does the same for the list of devices.
            for (std::uint32_t i = 0; i < families.size() && !physical_; ++i) {
                if (families[i].queueFlags & vk::QueueFlagBits::eCompute) {
                    physical_ = candidate;
                    family_ = i;
                }
            }
            if (physical_) {
                break;
            }
        }
        if (!physical_) {
            error_ = "no Vulkan 1.3 device with a compute queue";
            return;
        }
        const float priority = 1.0f;
        const vk::DeviceQueueCreateInfo queue_info{{}, family_, 1, &priority};
        device_ = physical_->createDeviceUnique(vk::DeviceCreateInfo{{}, queue_info});
        VULKAN_HPP_DEFAULT_DISPATCHER.init(*device_);
        queue_ = device_->getQueue(family_, 0);

        buffer_ = device_->createBufferUnique(
            vk::BufferCreateInfo{{}, kSize, vk::BufferUsageFlagBits::eStorageBuffer, vk::SharingMode::eExclusive});
        const vk::MemoryRequirements requirements = device_->getBufferMemoryRequirements(*buffer_);
        const vk::PhysicalDeviceMemoryProperties properties = physical_->getMemoryProperties();
        // Coherent memory lets Run use plain memset and memcpy on the mapping, with no explicit
        // flush or invalidate calls.
        const auto wanted = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        for (std::uint32_t i = 0; i < properties.memoryTypeCount && !memory_; ++i) {
            // Bit i of memoryTypeBits says whether the buffer may live in memory type i; a mask of
            // 0b0110 would allow types 1 and 2 only. The comparison with wanted demands both
            // property flags, where a bare & would accept either one.
            if ((requirements.memoryTypeBits & (1u << i)) &&
                (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                memory_ = device_->allocateMemoryUnique(vk::MemoryAllocateInfo{requirements.size, i});
            }
        }
        if (!memory_) {
            error_ = "no host-visible coherent memory type";
            return;
        }
        device_->bindBufferMemory(*buffer_, *memory_, 0);
        // The mapping stays in place for the runner's lifetime, and every Run reuses it.
        mapped_ = device_->mapMemory(*memory_, 0, kSize);
    }

    // The body runs before the members are destroyed, so device_ and memory_ are still alive here.
    // A null mapped_ means the constructor returned before mapping.
    ~ComputeRunner() {
        if (mapped_) {
            device_->unmapMemory(*memory_);
        }
    }

    const std::string& Error() const {
        return error_;
    }

    // Builds the shader, pipeline, descriptors and commands afresh on each call, while the device
    // and buffer persist. The local unique handles are released on return, in reverse order of
    // declaration, so the fence wait must come first.
    std::vector<std::uint32_t> Run(const std::vector<std::uint32_t>& code) {
        // Clears what an earlier Run left behind, so a word the module doesn't write reads back as
        // 0.
        std::memset(mapped_, 0, kSize);
        // Vulkan takes the code size in bytes, hence the multiplication by the word size.
        const vk::UniqueShaderModule shader = device_->createShaderModuleUnique(
            vk::ShaderModuleCreateInfo{{}, code.size() * sizeof(std::uint32_t), code.data()});
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        const vk::UniqueDescriptorSetLayout set_layout =
            device_->createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{{}, binding});
        const vk::UniquePipelineLayout pipeline_layout =
            device_->createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, *set_layout});
        // The module has to export a compute entry point named "main", and its buffer must sit at
        // set 0, binding 0 to match the layout above.
        const vk::ComputePipelineCreateInfo pipeline_info{
            {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"},
            *pipeline_layout};
        auto pipeline = device_->createComputePipelineUnique({}, pipeline_info);
        EXPECT_EQ(pipeline.result, vk::Result::eSuccess);

        const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer, 1};
        // The free flag is required because each UniqueDescriptorSet returns its set to the pool
        // individually when destroyed.
        const vk::UniqueDescriptorPool pool = device_->createDescriptorPoolUnique(
            vk::DescriptorPoolCreateInfo{vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size});
        const std::vector<vk::UniqueDescriptorSet> sets =
            device_->allocateDescriptorSetsUnique(vk::DescriptorSetAllocateInfo{*pool, *set_layout});
        const vk::DescriptorBufferInfo buffer_info{*buffer_, 0, kSize};
        device_->updateDescriptorSets(
            vk::WriteDescriptorSet{*sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {}, buffer_info}, {});

        const vk::UniqueCommandPool command_pool =
            device_->createCommandPoolUnique(vk::CommandPoolCreateInfo{{}, family_});
        const std::vector<vk::UniqueCommandBuffer> commands = device_->allocateCommandBuffersUnique(
            vk::CommandBufferAllocateInfo{*command_pool, vk::CommandBufferLevel::ePrimary, 1});
        const vk::CommandBuffer cmd = *commands[0];
        cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.value);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, *sets[0], {});
        cmd.dispatch(1, 1, 1);
        // The fence only tells the host that the work has finished; this barrier is what makes the
        // shader's writes available to host reads.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost, {},
                            to_host, {}, {});
        cmd.end();
        const vk::UniqueFence fence = device_->createFenceUnique({});
        queue_.submit(vk::SubmitInfo{{}, {}, cmd}, *fence);
        // The timeout is in nanoseconds, which makes it 10 seconds.
        EXPECT_EQ(device_->waitForFences(*fence, VK_TRUE, 10'000'000'000ull), vk::Result::eSuccess);
        std::vector<std::uint32_t> words(kWordCount);
        std::memcpy(words.data(), mapped_, kSize);
        return words;
    }

private:
    // 16 words of 4 bytes give 64 bytes, used alike for the buffer, the mapping, the clear and the
    // copy.
    static constexpr vk::DeviceSize kSize = kWordCount * sizeof(std::uint32_t);

    // Declared first so that it is destroyed last: the library must stay loaded while the handles
    // below are released through its functions.
    vk::DynamicLoader loader_; // vulkan-1.dll
    std::string error_;
    vk::UniqueInstance instance_;
    // Empty until a suitable device is found, which is how the constructor tells success from an
    // exhausted search.
    std::optional<vk::PhysicalDevice> physical_;
    std::uint32_t family_ = 0;
    vk::UniqueDevice device_;
    vk::Queue queue_;
    vk::UniqueBuffer buffer_;
    vk::UniqueDeviceMemory memory_;
    void* mapped_ = nullptr;
};

TEST(SpvAsmVulkan, ComputeModuleStoresAConstantIntoAStorageBuffer) {
    ComputeRunner runner;
    // ASSERT leaves the test here on a setup error, before Run could touch the null mapping.
    ASSERT_TRUE(runner.Error().empty()) << runner.Error();
    constexpr std::uint32_t kIndex = 5;
    constexpr std::uint32_t kValue = 0xC0FFEE42;
    const std::vector<std::uint32_t> words = runner.Run(SpvAsmTest::BuildStoreConstantShader(kIndex, kValue));
    // Checking all 16 words also catches a store that lands at the wrong index or spills into a
    // neighbour.
    for (std::uint32_t i = 0; i < kWordCount; ++i) {
        EXPECT_EQ(words[i], i == kIndex ? kValue : 0u) << "word " << i;
    }
}

// The loop's phis name a value of the continue block, which exists only
// after patching; a wrong operand order or parent shows up in the sum.
TEST(SpvAsmVulkan, LoopWithPatchedPhisAndACallComputesOnTheDevice) {
    ComputeRunner runner;
    ASSERT_TRUE(runner.Error().empty()) << runner.Error();
    // One runner serves all four counts, relying on Run to clear the buffer between dispatches.
    for (const std::uint32_t count : {0u, 1u, 10u, 100u}) {
        const std::vector<std::uint32_t> words = runner.Run(SpvAsmTest::BuildLoopShader(count));
        // The sum of 0 to count - 1: 10 gives 45 and 100 gives 4950. For 0 the unsigned
        // subtraction wraps, but multiplying by 0 still yields 0.
        EXPECT_EQ(words[0], count * (count - 1) / 2) << count;
        // The floor of the base-2 logarithm: 1 gives 0, 10 has bit width 4 and gives 3, and 100
        // gives 6. Zero has no logarithm, so all ones is expected instead.
        EXPECT_EQ(words[1], count == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::bit_width(count) - 1))
            << count;
        // Expected values are 1, 3, 21 and 201 for the four counts.
        EXPECT_EQ(words[2], 2 * count + 1) << count;
    }
}

} // namespace
