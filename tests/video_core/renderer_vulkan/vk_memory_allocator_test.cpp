/*
 * Checks the choice of memory type, the heap accounting and the rounding of flush ranges on
 * fabricated numbers, and then the allocator itself on a Vulkan device. The first three tests call
 * plain functions and a budget object, so they need no device. The fixture tests take the
 * allocator from the instance and read its heap budget, which they expect to start and end at zero
 * usage. The dispatch test follows data the whole way: host write, flush, compute shader reading
 * and writing through addresses, barrier, fence, invalidate, host read.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/address_double_comp.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

using Flag = vk::MemoryPropertyFlagBits;
constexpr u64 MiB = 1ull << 20;

// A discrete-like device: device-local, a small host-visible device heap
// (BAR), host memory coherent and cached.
vk::PhysicalDeviceMemoryProperties FabricatedMemory() {
    // The heap sizes divide by five, so the four-fifths budgets checked below are whole: 1000 MiB
    // gives 800 and 250 MiB gives 200. The second argument of each memory type is the index of its
    // heap, so types 1, 2 and 4 share heap 1.
    vk::PhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = 3;
    memory.memoryHeaps[0] = vk::MemoryHeap{1000 * MiB, vk::MemoryHeapFlagBits::eDeviceLocal};
    memory.memoryHeaps[1] = vk::MemoryHeap{4000 * MiB, {}};
    memory.memoryHeaps[2] = vk::MemoryHeap{250 * MiB, vk::MemoryHeapFlagBits::eDeviceLocal};
    memory.memoryTypeCount = 5;
    memory.memoryTypes[0] = vk::MemoryType{Flag::eDeviceLocal, 0};
    memory.memoryTypes[1] = vk::MemoryType{Flag::eHostVisible | Flag::eHostCoherent, 1};
    memory.memoryTypes[2] =
        vk::MemoryType{Flag::eHostVisible | Flag::eHostCoherent | Flag::eHostCached, 1};
    memory.memoryTypes[3] =
        vk::MemoryType{Flag::eDeviceLocal | Flag::eHostVisible | Flag::eHostCoherent, 2};
    memory.memoryTypes[4] = vk::MemoryType{Flag::eHostVisible, 1};
    return memory;
}

TEST(VkMemoryTypeChoice, RequiredThenPreferredThenFewestExtras) {
    const vk::PhysicalDeviceMemoryProperties memory = FabricatedMemory();
    // Bit n of type_bits allows type n: 0x1F allows all five and 0x06 allows types 1 and 2. An
    // empty expected value means that no type qualifies.
    const struct {
        const char* what;
        u32 type_bits;
        vk::MemoryPropertyFlags required;
        vk::MemoryPropertyFlags preferred;
        std::optional<u32> expected;
    } cases[] = {
        {"device memory stays off the small host-visible heap", 0x1F, Flag::eDeviceLocal, {}, 0},
        {"upload prefers device-local host-visible", 0x1F, Flag::eHostVisible, Flag::eDeviceLocal,
         3},
        {"readback prefers cached", 0x1F, Flag::eHostVisible, Flag::eHostCached, 2},
        {"plain host-visible takes the fewest extras", 0x1F, Flag::eHostVisible, {}, 4},
        {"type bits restrict the choice", 0x06, Flag::eHostVisible, Flag::eDeviceLocal, 1},
        {"preferred alone is not required", 0x02, {}, Flag::eDeviceLocal, 1},
        {"no type has every required flag", 0x1F, Flag::eLazilyAllocated, {}, std::nullopt},
        {"no allowed type", 0x00, {}, {}, std::nullopt},
    };
    // For plain host-visible memory, types 1 to 4 all qualify; they carry one, two, two and no
    // flags beyond the request, so type 4 wins. With bits 0x06 neither type is device-local, the
    // preference decides nothing, and type 1 beats type 2 by one flag.
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::FindMemoryType(memory, c.type_bits, c.required, c.preferred), c.expected)
            << c.what;
    }
}

TEST(VkHeapBudget, WithinBudgetRequestsStopAtFourFifths) {
    Vulkan::HeapBudget budget{FabricatedMemory()};
    EXPECT_EQ(budget.Budget(0), 800 * MiB);
    EXPECT_EQ(budget.Budget(2), 200 * MiB);
    EXPECT_TRUE(budget.Reserve(0, 700 * MiB, true));
    // 700 + 101 = 801 MiB passes the budget of 800. The refused request must not be counted, which
    // the next check of the usage shows.
    EXPECT_FALSE(budget.Reserve(0, 101 * MiB, true));
    EXPECT_EQ(budget.Usage(0), 700 * MiB);
    // 700 + 100 lands exactly on the budget, and the limit itself still counts as within it.
    EXPECT_TRUE(budget.Reserve(0, 100 * MiB, true));
    // Other requests may pass the budget; the count still grows.
    EXPECT_TRUE(budget.Reserve(0, 300 * MiB, false));
    EXPECT_EQ(budget.Usage(0), 1100 * MiB);
    // Usage is now 1100 MiB, already past the budget of 800, so even one byte is refused. A budget
    // minus usage taken in unsigned numbers would wrap here and let it through.
    EXPECT_FALSE(budget.Reserve(0, 1, true));
    budget.Release(0, 1100 * MiB);
    EXPECT_EQ(budget.Usage(0), 0u);
    EXPECT_FALSE(budget.Reserve(2, ~0ull, true));
    // The fabricated device has heaps 0 to 2. An index past them is refused even for a request
    // that is not bound to the budget.
    EXPECT_FALSE(budget.Reserve(3, 1, false)) << "no such heap";
    EXPECT_EQ(budget.Usage(1), 0u);
}

TEST(VkAtomAlignedRange, WholeAtomsWithinTheMemoryObject) {
    constexpr vk::DeviceSize whole = VK_WHOLE_SIZE;
    // The start is rounded down and the end up to 64. For 100+10 the start is 64 and the end 110
    // becomes 128, so the size is 64. For 130+200 the start is 128 and the end 330 becomes 384, so
    // the size is 256.
    const struct {
        vk::DeviceSize offset, size;
        // Empty when there is nothing to cover: a size of zero, or an offset at the end of the
        // 1000-byte object. Where the rounded end would pass the object, the size is
        // VK_WHOLE_SIZE, because Vulkan accepts a partial last atom only when the range reaches
        // the end of the memory.
        std::optional<std::pair<vk::DeviceSize, vk::DeviceSize>> expected;
    } cases[] = {
        {100, 10, std::pair{64ull, 64ull}},
        {130, 200, std::pair{128ull, 256ull}},
        {0, whole, std::pair{0ull, whole}},
        {960, 30, std::pair{960ull, whole}}, // the last atom passes the end at 1000
        {100, 0, std::nullopt},
        {1000, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Vulkan::AtomRange> range = Vulkan::AtomAlignedRange(1000, 64, c.offset, c.size);
        // Fatal, so that both optionals are known to agree before either is dereferenced.
        ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.offset << "+" << c.size;
        if (range) {
            EXPECT_EQ(range->offset, c.expected->first) << c.offset << "+" << c.size;
            EXPECT_EQ(range->size, c.expected->second) << c.offset << "+" << c.size;
        }
    }
}

using VkAllocatorTest = VulkanTest::InstanceTest;

TEST_F(VkAllocatorTest, WithinBudgetRequestIsRefusedBeforeTheDriver) {
    Vulkan::MemoryAllocator& allocator = *instance->GetAllocator();
    // 4096 bytes more than heap 0 may hold within its budget, with every memory type allowed. The
    // checks after the call demand that the refusal leaves the output pointer null and no usage
    // behind.
    const vk::MemoryRequirements requirements{allocator.GetHeapBudget().Budget(0) + 4096, 256,
                                              ~0u};
    Vulkan::Allocation* allocation = nullptr;
    EXPECT_EQ(allocator.Allocate(requirements, {.within_budget = true}, false, {}, {}, false,
                                 &allocation),
              vk::Result::eErrorOutOfDeviceMemory);
    EXPECT_EQ(allocation, nullptr);
    EXPECT_EQ(allocator.GetHeapBudget().Usage(0), 0u);
}

// One host-visible buffer with a device address.
struct AddressBuffer {
    vk::Buffer buffer;
    Vulkan::Allocation* allocation = nullptr;
    vk::DeviceAddress address = 0;
};

TEST_F(VkAllocatorTest, DispatchReadsAndWritesThroughDeviceAddresses) {
    const vk::Device device = instance->GetDevice();
    Vulkan::MemoryAllocator& allocator = *instance->GetAllocator();
    constexpr u32 kCount = 256;
    // The lambda returns a value, so it can use EXPECT but not ASSERT, which returns void. The
    // fatal checks on the allocations therefore follow after both calls.
    const auto make_buffer = [&](bool dedicated) {
        AddressBuffer made;
        const vk::BufferCreateInfo info{{}, kCount * sizeof(u32),
                                        vk::BufferUsageFlagBits::eStorageBuffer |
                                            vk::BufferUsageFlagBits::eShaderDeviceAddress};
        // Asks for host-visible memory but not for coherent memory, so the host accesses below
        // need Flush and Invalidate.
        const Vulkan::AllocationCreateInfo placement{
            .required = Flag::eHostVisible, .dedicated = dedicated, .mapped = true};
        EXPECT_EQ(allocator.CreateBuffer(info, placement, &made.buffer, &made.allocation),
                  vk::Result::eSuccess);
        made.address = device.getBufferAddress(vk::BufferDeviceAddressInfo{made.buffer});
        return made;
    };
    // One buffer without and one with a dedicated allocation, so that a device address is used
    // from both kinds of placement.
    AddressBuffer source = make_buffer(false);
    AddressBuffer destination = make_buffer(true);
    ASSERT_NE(source.allocation, nullptr);
    ASSERT_NE(destination.allocation, nullptr);
    ASSERT_NE(source.allocation->mapped_data, nullptr);
    EXPECT_NE(source.address, 0u);
    Vulkan::SetObjectName(device, source.buffer, "address source");
    Vulkan::SetObjectName(device, destination.buffer, "address destination {}", 1u);

    auto* const words = static_cast<u32*>(source.allocation->mapped_data);
    for (u32 i = 0; i < kCount; ++i) {
        words[i] = i * 3;
    }
    // Must come after the host writes and before the submit; on non-coherent memory the shader
    // could otherwise read old contents.
    ASSERT_EQ(allocator.Flush(source.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);

    const vk::ShaderModule module = Vulkan::CompileSPV(kAddressDoubleShader, device);
    Vulkan::SetObjectName(device, module, "address_double.comp");
    // The addresses lie at offsets 0 and 8 and the count at 16; alignment to 8 makes the struct 24
    // bytes. The order must match the push constant block of the shader.
    struct Push {
        vk::DeviceAddress source;
        vk::DeviceAddress destination;
        u32 count;
    };
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Push)};
    const vk::PipelineLayout layout =
        Vulkan::Check(device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, {}, push_range}));
    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        layout};
    const vk::Pipeline pipeline =
        Vulkan::Check(device.createComputePipeline(nullptr, pipeline_info));
    const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
        vk::CommandPoolCreateInfo{{}, instance->GetGraphicsQueueFamilyIndex()}));
    const vk::CommandBuffer cmdbuf = Vulkan::Check(device.allocateCommandBuffers(
        vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];

    Vulkan::Check(cmdbuf.begin(vk::CommandBufferBeginInfo{
        vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    const Push push{source.address, destination.address, kCount};
    cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    // 256 / 64 gives four groups, which together must fill all 256 words checked below.
    cmdbuf.dispatch(kCount / 64, 1, 1);
    // Waiting for the fence does not by itself make shader writes visible to the host; this
    // barrier to the host stage does.
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eHost,
                                     vk::AccessFlagBits2::eHostRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host});
    Vulkan::Check(cmdbuf.end());
    const vk::Fence fence = Vulkan::Check(device.createFence({}));
    const vk::SubmitInfo submit{{}, {}, cmdbuf};
    Vulkan::Check(instance->GetGraphicsQueue().submit(submit, fence));
    Vulkan::Check(device.waitForFences(fence, VK_TRUE, UINT64_MAX));

    ASSERT_EQ(allocator.Invalidate(destination.allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
    const auto* const results = static_cast<const u32*>(destination.allocation->mapped_data);
    for (u32 i = 0; i < kCount; ++i) {
        // Each result is twice the source word plus one: word 5 holds 15 in the source and must
        // read 31 here.
        ASSERT_EQ(results[i], i * 6 + 1) << "word " << i;
    }
    // The sum holds because both buffers are placed with the same required flags and land in one
    // heap, and because nothing else is allocated from it.
    EXPECT_EQ(allocator.GetHeapBudget().Usage(source.allocation->heap),
              source.allocation->size + destination.allocation->size);
    // Without VK_EXT_memory_budget the instance reports the allocator's count.
    if (!instance->IsMemoryBudgetSupported()) {
        EXPECT_EQ(instance->GetDeviceMemoryUsage(),
                  source.allocation->size + destination.allocation->size);
    }

    // The fence wait above means the queue is done with these objects. Destroying the pool also
    // frees its command buffer.
    device.destroyFence(fence);
    device.destroyCommandPool(pool);
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(layout);
    device.destroyShaderModule(module);
    // Read before DestroyBuffer, which takes the allocation back; the pointer is not used after
    // that.
    const u32 heap = source.allocation->heap;
    allocator.DestroyBuffer(source.buffer, source.allocation);
    allocator.DestroyBuffer(destination.buffer, destination.allocation);
    EXPECT_EQ(allocator.GetHeapBudget().Usage(heap), 0u);
}

} // namespace
