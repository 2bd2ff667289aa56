/*
 * Checks how an Instance picks a device, sizes its memory budget, names driver versions, looks up
 * formats and creates the logical device. The first tests feed hand-built tables to free functions
 * and need no Vulkan device; the fixture tests read a created instance and its log. The rest set
 * Vulkan::Detail::dispatch_hook to put their own entry points into the dispatcher at the Instance
 * stage, keeping wrapped originals in globals or statics because entry points are plain function
 * pointers. Tests of fatal errors run in a child process and expect exit code 5.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using VulkanTest::LinesWith;
constexpr u64 GiB = 1ull << 30;
constexpr u64 MiB = 1ull << 20;

// Builds a candidate with a 64 GiB host heap first and the device-local heap second. The host heap
// is the same for every candidate and larger than any local heap used below, so a choice that read
// the wrong heap would find no difference between them.
Vulkan::DeviceCandidate Candidate(u64 index, vk::PhysicalDeviceType type, u32 api_version,
                                  u64 local_heap) {
    Vulkan::DeviceCandidate candidate{index, {}, {}};
    candidate.properties.properties.deviceType = type;
    candidate.properties.properties.apiVersion = api_version;
    candidate.memory_properties.memoryHeapCount = 2;
    candidate.memory_properties.memoryHeaps[0] = vk::MemoryHeap{64 * GiB, {}};
    candidate.memory_properties.memoryHeaps[1] =
        vk::MemoryHeap{local_heap, vk::MemoryHeapFlagBits::eDeviceLocal};
    return candidate;
}

// The rows fix the precedence: Vulkan 1.3 comes before device type, type before the size of the
// device-local heap, and list order settles what is left. In the second row a discrete device with
// 16 GiB loses to an integrated one with 1 GiB because it reports 1.2; in the third, 32 GiB do not
// help a CPU device. Integrated and virtual devices rank alike, so there the heaps decide.
TEST(VkDeviceChoice, OrderOfTheAutomaticChoice) {
    using Type = vk::PhysicalDeviceType;
    constexpr u32 v13 = VK_API_VERSION_1_3;
    constexpr u32 v12 = VK_API_VERSION_1_2;
    const struct {
        const char* what;
        std::vector<Vulkan::DeviceCandidate> devices;
        u64 chosen;
    } cases[] = {
        {"a later discrete device wins",
         {Candidate(0, Type::eIntegratedGpu, v13, 8 * GiB),
          Candidate(1, Type::eDiscreteGpu, v13, 4 * GiB)},
         1},
        {"1.3 integrated over 1.2 discrete",
         {Candidate(0, Type::eDiscreteGpu, v12, 16 * GiB),
          Candidate(1, Type::eIntegratedGpu, v13, 1 * GiB)},
         1},
        {"integrated over a larger CPU device",
         {Candidate(0, Type::eCpu, v13, 32 * GiB), Candidate(1, Type::eIntegratedGpu, v13, GiB)},
         1},
        {"larger device-local heap among equals",
         {Candidate(0, Type::eIntegratedGpu, v13, GiB),
          Candidate(1, Type::eVirtualGpu, v13, 2 * GiB)},
         1},
        {"ties keep loader order",
         {Candidate(0, Type::eDiscreteGpu, v13, 8 * GiB),
          Candidate(1, Type::eDiscreteGpu, v13, 8 * GiB),
          Candidate(2, Type::eDiscreteGpu, v13, 8 * GiB)},
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::ChooseDevice(c.devices), c.chosen) << c.what;
    }
}

TEST(VkMemoryBudget, DiscreteAndIntegratedBudgets) {
    // Each pair is a heap size and whether the heap is device-local; the list order gives the heap
    // indices that valid_heaps reports.
    const auto heaps = [](std::vector<std::pair<u64, bool>> list) {
        vk::PhysicalDeviceMemoryProperties memory{};
        memory.memoryHeapCount = static_cast<u32>(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            memory.memoryHeaps[i] = vk::MemoryHeap{
                list[i].first, list[i].second ? vk::MemoryHeapFlagBits::eDeviceLocal
                                              : vk::MemoryHeapFlags{}};
        }
        return memory;
    };
    using Type = vk::PhysicalDeviceType;
    // A discrete device gives up part of its local memory: 16 GiB become 15, a whole GiB less, and
    // 4 GiB become 3.5, an eighth less. The 32 GiB host heap adds nothing, and a device without
    // heaps gets 0.
    EXPECT_EQ(Vulkan::ComputeMemoryBudget(heaps({{16 * GiB, true}, {32 * GiB, false}}), nullptr,
                                          Type::eDiscreteGpu)
                  .total_memory_budget,
              15 * GiB);
    EXPECT_EQ(Vulkan::ComputeMemoryBudget(heaps({{4 * GiB, true}}), nullptr, Type::eDiscreteGpu)
                  .total_memory_budget,
              3 * GiB + 512 * MiB);
    EXPECT_EQ(Vulkan::ComputeMemoryBudget(heaps({}), nullptr, Type::eDiscreteGpu)
                  .total_memory_budget,
              0u);

    // Integrated: 10 GiB of budget over both heaps, 1 GiB in use, a 512 MiB local heap.
    const vk::PhysicalDeviceMemoryProperties shared = heaps({{512 * MiB, true}, {16 * GiB, false}});
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.heapBudget[0] = 512 * MiB;
    budget.heapBudget[1] = 10 * GiB - 512 * MiB;
    budget.heapUsage[1] = GiB;
    const Vulkan::MemoryBudgetResult ten = Vulkan::ComputeMemoryBudget(shared, &budget, Type::eIntegratedGpu);
    // Of 10 GiB with 1 GiB in use 9 remain, and the result lies 8 GiB below that.
    EXPECT_EQ(ten.total_memory_budget, GiB);
    EXPECT_EQ(ten.valid_heaps, (std::vector<u64>{0, 1}));
    // Now 8 GiB with 1 in use leave 7, too few to take 8 GiB from. The result is then the size of
    // the device-local heap, 512 MiB, and not a wrapped unsigned number.
    budget.heapBudget[1] = 8 * GiB - 512 * MiB;
    EXPECT_EQ(Vulkan::ComputeMemoryBudget(shared, &budget, Type::eIntegratedGpu).total_memory_budget,
              512 * MiB);
    // A discrete device counts only its local heaps.
    EXPECT_EQ(Vulkan::ComputeMemoryBudget(shared, nullptr, Type::eDiscreteGpu).valid_heaps,
              (std::vector<u64>{0}));
}

// The same 32 bits are split according to the driver. The first number packs four fields, shifted
// by 22, 14, 6 and 0 bits; the second has two, with 5590 in the low 14 bits; the last uses
// Vulkan's own major, minor and patch layout.
TEST(VkDriverVersion, EachMakerWritesItsOwnWay) {
    EXPECT_EQ(Vulkan::DriverVersionName(vk::DriverId::eNvidiaProprietary,
                                        (560u << 22) | (94u << 14) | (5u << 6) | 0u),
              "560.94.5.0");
    EXPECT_EQ(Vulkan::DriverVersionName(vk::DriverId::eIntelProprietaryWindows,
                                        (101u << 14) | 5590u),
              "101.5590");
    EXPECT_EQ(Vulkan::DriverVersionName(vk::DriverId::eMesaLlvmpipe, VK_MAKE_VERSION(0, 0, 1)),
              "0.0.1");
}

// Formats with the features a test device has for them.
Vulkan::FormatPropertiesMap FakeFormats() {
    using F = vk::FormatFeatureFlagBits2;
    // Linear tiling gets eStorageImage in every row, so a lookup that read it would find storage
    // support where the tests expect none.
    const auto entry = [](vk::FormatFeatureFlags2 optimal, vk::FormatFeatureFlags2 buffer) {
        vk::FormatProperties3 properties{};
        properties.linearTilingFeatures = F::eStorageImage; // never consulted
        properties.optimalTilingFeatures = optimal;
        properties.bufferFeatures = buffer;
        return properties;
    };
    // D24UnormS8Uint is listed without the attachment feature, R8G8Unorm without storage and
    // R16Uint with buffer features alone, and the cases below rely on these gaps. eUndefined and
    // eB8G8R8A8Snorm have no entry: the first must work without one, the second must end in a
    // fatal error.
    return {
        {vk::Format::eD16UnormS8Uint, entry(F::eSampledImage, {})},
        {vk::Format::eD24UnormS8Uint, entry(F::eSampledImage, {})},
        {vk::Format::eD32SfloatS8Uint, entry(F::eSampledImage | F::eDepthStencilAttachment, {})},
        {vk::Format::eR8Srgb, entry(F::eSampledImage, {})},
        {vk::Format::eR8Unorm, entry(F::eSampledImage | F::eStorageImage, F::eUniformTexelBuffer)},
        {vk::Format::eR8G8Srgb, entry(F::eSampledImage, {})},
        {vk::Format::eR8G8Unorm, entry(F::eSampledImage, {})},
        {vk::Format::eR16Uint, entry({}, F::eUniformTexelBuffer)},
    };
}

TEST(VkFormatLookups, SubstitutesAndUnions) {
    using F = vk::FormatFeatureFlagBits2;
    const Vulkan::FormatPropertiesMap formats = FakeFormats();
    // D16UnormS8Uint as an attachment cannot become D24UnormS8Uint, which is just sampled here,
    // and lands on D32SfloatS8Uint. R8Srgb finds storage in R8Unorm. Where the substitute lacks
    // the feature too, as R8G8Unorm does, or none has it, as with a colour attachment for
    // D16UnormS8Uint, the format asked for comes back unchanged.
    const struct {
        vk::Format format;
        vk::FormatFeatureFlags2 flags;
        vk::Format expected;
    } cases[] = {
        {vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment, vk::Format::eD32SfloatS8Uint},
        {vk::Format::eD16UnormS8Uint, F::eColorAttachment, vk::Format::eD16UnormS8Uint},
        {vk::Format::eR8Srgb, F::eStorageImage, vk::Format::eR8Unorm},
        {vk::Format::eR8G8Srgb, F::eStorageImage, vk::Format::eR8G8Srgb},
        {vk::Format::eR16Uint, F::eStorageImage, vk::Format::eR16Uint},
        {vk::Format::eUndefined, F::eStorageImage, vk::Format::eUndefined},
    };
    TestHost::CapturedLog log;
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::GetSupportedFormat(formats, c.format, c.flags), c.expected)
            << vk::to_string(c.format) << " " << vk::to_string(c.flags);
    }
    // Lookups are silent, even those that find no substitute.
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(Vulkan::IsFormatSupported(formats, vk::Format::eUndefined, F::eStorageImage));
    // Buffer features count: they are part of the union.
    EXPECT_TRUE(Vulkan::IsFormatSupported(formats, vk::Format::eR16Uint, F::eUniformTexelBuffer));
    // False although the entry has storage under linear tiling, and although R8Unorm could replace
    // it: this call answers for the given format itself.
    EXPECT_FALSE(Vulkan::IsFormatSupported(formats, vk::Format::eR8Srgb, F::eStorageImage));
    EXPECT_EQ(Vulkan::GetFormatFeatureFlags(formats, vk::Format::eR8Unorm),
              F::eSampledImage | F::eStorageImage | F::eUniformTexelBuffer);
}

// GoogleTest runs the statement of EXPECT_EXIT in a child process and matches the pattern against
// its stderr, so the handler installed inside does not reach other tests. A suite name ending in
// DeathTest makes it run before the ordinary suites.
TEST(VkFormatLookupsDeathTest, UnqueriedFormatEndsWithCode5) {
    const Vulkan::FormatPropertiesMap formats = FakeFormats();
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)Vulkan::IsFormatSupported(formats, vk::Format::eB8G8R8A8Snorm,
                                            vk::FormatFeatureFlagBits2::eSampledImage);
        },
        ::testing::ExitedWithCode(5),
        "GetFormatFeatureFlags: Assertion Failed!\nProperties of format B8G8R8A8Snorm have not "
        "been queried.\nGPU FATAL");
}

using VkInstanceTest = VulkanTest::InstanceTest;

TEST_F(VkInstanceTest, DeviceQueueAndAllocatorOnTheTestDevice) {
    ASSERT_TRUE(instance->GetDevice());
    EXPECT_TRUE(instance->GetGraphicsQueue());
    EXPECT_EQ(instance->GetGraphicsQueue(), instance->GetPresentQueue());
    EXPECT_NE(instance->GetAllocator(), nullptr);
    EXPECT_GE(instance->GetProperties().apiVersion, VK_API_VERSION_1_3);

    const std::vector<std::string> lines = Log();
    const std::string count_line = "Found " +
                                   std::to_string(instance->GetPhysicalDevices().size()) +
                                   " physical devices";
    EXPECT_EQ(LinesWith(lines, count_line).size(), 1u) << count_line;
    for (const char* prefix : {"GPU_Vendor: ", "GPU_Model: ", "GPU_Integrated: ",
                               "GPU_Vulkan_Driver: ", "GPU_Vulkan_Version: ",
                               "GPU_Vulkan_Extensions: "}) {
        EXPECT_EQ(LinesWith(lines, prefix).size(), 1u) << prefix;
    }
    EXPECT_EQ(LinesWith(lines, "GPU_Vendor: " + instance->GetVendorName()).size(), 1u);
    for (const char* required : {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                 "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"}) {
        EXPECT_EQ(LinesWith(lines, std::string("Enabling extension: ") + required).size(), 1u)
            << required;
    }
    // Without AMD explicit vertex parameters, barycentrics are tried.
    EXPECT_FALSE(instance->IsAmdShaderExplicitVertexParameterSupported());
    // Matched by the extension's name alone, so enabled and unavailable both pass; what counts is
    // that it was tried exactly once.
    EXPECT_EQ(LinesWith(lines, "VK_KHR_fragment_shader_barycentric").size(), 1u);
}

TEST_F(VkInstanceTest, HighestGraphicsFamilyAndMemoryFacts) {
    const std::vector<vk::QueueFamilyProperties> families =
        instance->GetPhysicalDevice().getQueueFamilyProperties();
    u32 highest = 0;
    for (u32 i = 0; i < families.size(); ++i) {
        if (families[i].queueFlags & vk::QueueFlagBits::eGraphics) {
            // There is no break: a later graphics family overwrites an earlier one. With graphics
            // in families 0 and 2, the expected index is 2.
            highest = i;
        }
    }
    EXPECT_EQ(instance->GetGraphicsQueueFamilyIndex(), highest);
    EXPECT_EQ(instance->GetPresentQueueFamilyIndex(), highest);
    EXPECT_GT(instance->GetTotalMemoryBudget(), 0u);
    EXPECT_EQ(instance->GetDeviceMemoryUsage(), 0u);
}

TEST_F(VkInstanceTest, FormatTableSubstitutesAndProbeWarnings) {
    using F = vk::FormatFeatureFlagBits2;
    // lavapipe has neither one-channel nor two-channel sRGB, nor D16S8.
    EXPECT_TRUE(instance->IsFormatSupported(vk::Format::eR8G8B8A8Unorm, F::eSampledImage));
    EXPECT_TRUE(instance->IsFormatSupported(vk::Format::eB8G8R8A8Srgb, F::eSampledImage));
    EXPECT_EQ(instance->GetSupportedFormat(vk::Format::eR8Srgb, F::eSampledImage),
              vk::Format::eR8Unorm);
    EXPECT_EQ(instance->GetSupportedFormat(vk::Format::eR8G8Srgb, F::eSampledImage),
              vk::Format::eR8G8Unorm);
    const vk::Format depth =
        instance->GetSupportedFormat(vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment);
    // Vulkan requires depth-stencil attachment support for at least one of these two formats but
    // leaves open which, so both are accepted.
    EXPECT_TRUE(depth == vk::Format::eD24UnormS8Uint || depth == vk::Format::eD32SfloatS8Uint)
        << vk::to_string(depth);

    const std::vector<std::string> lines = Log();
    EXPECT_EQ(LinesWith(lines, "Block Texel View support: ").size(), 1u);
    // Table order; the row without a host format gives none.
    const std::vector<std::string> expected = {
        "Surface format data_format=10, number_format=9 is not fully supported "
        "(vk_format=R8G8B8A8Srgb, missing features={ StorageImage })",
        "Surface format data_format=1, number_format=9 is not fully supported "
        "(vk_format=R8Srgb, missing features={ SampledImage })",
        "Surface format data_format=3, number_format=9 is not fully supported "
        "(vk_format=R8G8Srgb, missing features={ SampledImage })",
        "Depth format z_format=1, stencil_format=1 is not fully supported "
        "(vk_format=D16UnormS8Uint, missing features={ DepthStencilAttachment })",
    };
    // The warnings name missing features, not required ones: R8G8B8A8Srgb is short of StorageImage
    // alone. They are compared by position, so reordering the format tables changes the expected
    // list too.
    const std::vector<std::string> warnings = LinesWith(lines, " is not fully supported ");
    // Fatal on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(warnings.size(), expected.size()) << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(warnings[i].find("[Render.Vulkan/warning]"), std::string::npos) << warnings[i];
        EXPECT_NE(warnings[i].find(expected[i]), std::string::npos) << warnings[i];
    }
}

// The first statement makes vkCreateDevice refuse, the second forges the list of physical devices.
// Neither clears the hook afterwards, which has no effect outside the child process.
TEST(VkInstanceDeathTest, DeviceRefusalsEndWithTheirLine) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                               Vulkan::Detail::DispatchStage stage) {
                // The logical device does not exist yet at this stage, while the dispatcher
                // already has the instance-level entries, so the replacement is what device
                // creation calls.
                if (stage == Vulkan::Detail::DispatchStage::Instance) {
                    dispatcher.vkCreateDevice = [](VkPhysicalDevice, const VkDeviceCreateInfo*,
                                                   const VkAllocationCallbacks*,
                                                   VkDevice*) -> VkResult {
                        return VK_ERROR_INITIALIZATION_FAILED;
                    };
                }
            };
            Frontend::WindowSDL window;
            Vulkan::Instance instance(window, -1, false, false, VulkanTest::TestFormatTables());
        },
        ::testing::ExitedWithCode(5),
        "CreateDevice: Failed to create device: ErrorInitializationFailed\n.*Assertion "
        "Failed!\nFailed to create the logical device\nGPU FATAL");
    // With two devices listed the valid indices are 0 and 1, so 2 is the first one out of range.
    // The pointer real is static because a lambda used as an entry point must not capture.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            static PFN_vkEnumeratePhysicalDevices real = nullptr;
            Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                               Vulkan::Detail::DispatchStage stage) {
                if (stage != Vulkan::Detail::DispatchStage::Instance) {
                    return;
                }
                // Saved before the entry is replaced; the other way round, the wrapper would call
                // itself.
                real = dispatcher.vkEnumeratePhysicalDevices;
                // The one device listed twice.
                dispatcher.vkEnumeratePhysicalDevices = [](VkInstance instance, u32* count,
                                                           VkPhysicalDevice* devices) -> VkResult {
                    // One slot is asked for, so a machine with more devices answers VK_INCOMPLETE,
                    // which is turned into success below. The caller's *count is not read: the
                    // call with a null array tells it 2, and the next call fills both slots with
                    // the same handle.
                    u32 one = 1;
                    VkPhysicalDevice device{};
                    const VkResult result = real(instance, &one, &device);
                    if (devices != nullptr) {
                        devices[0] = devices[1] = device;
                    }
                    *count = 2;
                    return result == VK_INCOMPLETE ? VK_SUCCESS : result;
                };
            };
            Frontend::WindowSDL window;
            Vulkan::Instance instance(window, 2, false, false, VulkanTest::TestFormatTables());
        },
        ::testing::ExitedWithCode(5),
        "Found 2 physical devices\n.*Assertion Failed!\nInvalid physical device index 2 provided "
        "when only 2 devices exist\nGPU FATAL");
}

} // namespace

namespace {

// The structure types of the device create chain, in order.
std::vector<VkStructureType> g_device_chain;
PFN_vkCreateDevice g_real_create_device = nullptr;

// Writes down the sType of every structure chained behind the create info and passes the call on
// unchanged, so a real device results. The list is cleared first and thus describes the latest
// call. VKAPI_CALL keeps the calling convention that the dispatcher's pointer type demands.
VKAPI_ATTR VkResult VKAPI_CALL RecordCreateDevice(VkPhysicalDevice physical,
                                                  const VkDeviceCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkDevice* device) {
    g_device_chain.clear();
    // Chained structures all begin with sType and pNext, so the walk can go through
    // VkBaseInStructure without knowing the real types.
    for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr;
         next = next->pNext) {
        g_device_chain.push_back(next->sType);
    }
    return g_real_create_device(physical, info, allocator, device);
}

// Creates a real device with vkCreateDevice wrapped, then rebuilds the expected chain from what
// the instance says it supports and compares types and order. Apart from the rows that are always
// kept, the expectation therefore adapts to the driver.
TEST(VkCreateDevice, ChainHoldsTheRecordsOfEnabledExtensionsInOrder) {
    TestHost::InstallRuntimeFatal();
    TestHost::CapturedLog log;
    Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                       Vulkan::Detail::DispatchStage stage) {
        if (stage == Vulkan::Detail::DispatchStage::Instance) {
            g_real_create_device = dispatcher.vkCreateDevice;
            dispatcher.vkCreateDevice = &RecordCreateDevice;
        }
    };
    Frontend::WindowSDL window{64, 64};
    auto instance = std::make_unique<Vulkan::Instance>(window, -1, true, false,
                                                       VulkanTest::TestFormatTables());
    // The hook is global; left set, it would also wrap device creation for instances made by later
    // tests.
    Vulkan::Detail::dispatch_hook = nullptr;

    const Vulkan::Instance& in = *instance;
    const auto offered = [&](std::string_view name) {
        const std::vector<std::string>& names = in.GetAvailableExtensions();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Rows follow the order of the chain, so a structure added to device creation needs a row at
    // the same position. type is a u32 so that bare numbers can stand beside the enumerators. If
    // custom border colours are not supported, for instance, that row is skipped and the next kept
    // one must directly follow the Vulkan 1.3 features. The two rows that share
    // IsAttachmentFeedbackLoopLayoutSupported() appear together or not at all.
    const struct {
        u32 type;
        bool kept;
    } table[] = {
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, true},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, true},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, true},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, true},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT,
         in.IsCustomBorderColorSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
         in.IsDynamicState3Supported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT,
         in.IsDepthClipControlSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT,
         in.IsDepthClipEnableSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT, true},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT,
         in.IsVertexInputDynamicStateSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT,
         offered("VK_EXT_primitive_topology_list_restart")},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR,
         in.IsFragmentShaderBarycentricSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT,
         in.IsProvokingVertexSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT, true},
        {1000470000, in.IsMaintenance5Supported()},
        {1000574000, in.IsMaintenance8Supported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT,
         in.IsAttachmentFeedbackLoopLayoutSupported()},
        {1000524000, in.IsAttachmentFeedbackLoopLayoutSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_2_FEATURES_EXT,
         in.IsShaderAtomicFloat2Supported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_FEATURES_KHR,
         offered("VK_KHR_workgroup_memory_explicit_layout")},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_2D_VIEW_OF_3D_FEATURES_EXT,
         offered("VK_EXT_image_2d_view_of_3d")},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT,
         in.IsImageViewMinLodSupported()},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR,
         offered("VK_KHR_shader_clock")},
    };
    std::vector<VkStructureType> expected;
    for (const auto& row : table) {
        if (row.kept) {
            expected.push_back(static_cast<VkStructureType>(row.type));
        }
    }
    EXPECT_EQ(g_device_chain, expected);
    // lavapipe has neither maintenance 5 nor 8.
    EXPECT_FALSE(in.IsMaintenance5Supported());
    EXPECT_FALSE(in.IsMaintenance8Supported());

    const std::vector<std::string> lines = log.Take();
    const std::size_t enabled = LinesWith(lines, "Enabling extension: ").size();
    // The swapchain, push descriptor, vertex attribute divisor and robustness2 extensions are
    // required, so four is the least a created device can have.
    EXPECT_GE(enabled, 4u);
    instance.reset();
    for (const std::string& error : VulkanTest::ValidationErrors(lines)) {
        ADD_FAILURE() << "validation error: " << error;
    }
}

} // namespace

namespace {

// A device that also offers AMD explicit vertex parameters, fragment-shader
// barycentrics and the feedback-loop layout without its dynamic state.
PFN_vkEnumerateDeviceExtensionProperties g_real_device_extensions = nullptr;

// Answers like the real function, with a count call and then a data call, but over a longer list.
// The real list is fetched in full each time, so both calls work from the merged total.
VKAPI_ATTR VkResult VKAPI_CALL WithExtraExtensions(VkPhysicalDevice physical, const char* layer,
                                                   u32* count, VkExtensionProperties* properties) {
    static constexpr const char* kExtra[] = {
        "VK_AMD_shader_explicit_vertex_parameter",
        "VK_KHR_fragment_shader_barycentric",
        "VK_EXT_attachment_feedback_loop_layout",
    };
    u32 real_count = 0;
    (void)g_real_device_extensions(physical, layer, &real_count, nullptr);
    std::vector<VkExtensionProperties> all(real_count);
    (void)g_real_device_extensions(physical, layer, &real_count, all.data());
    // The second call writes back how many entries it filled; cutting the vector to that number
    // drops any left empty.
    all.resize(real_count);
    for (const char* name : kExtra) {
        const bool listed = std::any_of(all.begin(), all.end(), [name](const auto& p) {
            return std::strcmp(p.extensionName, name) == 0;
        });
        if (!listed) {
            VkExtensionProperties extra{};
            std::strcpy(extra.extensionName, name);
            all.push_back(extra);
        }
    }
    if (properties == nullptr) {
        *count = static_cast<u32>(all.size());
        return VK_SUCCESS;
    }
    // With room for 5 and 8 entries in all, 5 are copied, *count becomes 5 and the result is
    // VK_INCOMPLETE; with room for 8 or more, all are copied and the call succeeds.
    const u32 written = std::min<u32>(*count, static_cast<u32>(all.size()));
    std::copy_n(all.begin(), written, properties);
    *count = written;
    return written < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Reports what was asked for and refuses: the test reads the report.
VKAPI_ATTR VkResult VKAPI_CALL ReportExtensions(VkPhysicalDevice, const VkDeviceCreateInfo* info,
                                                const VkAllocationCallbacks*, VkDevice*) {
    const auto enabled = [info](const char* name) {
        for (u32 i = 0; i < info->enabledExtensionCount; ++i) {
            if (std::strcmp(info->ppEnabledExtensionNames[i], name) == 0) {
                return 1;
            }
        }
        return 0;
    };
    // Written to stderr because that is the stream the death test matches.
    std::fprintf(stderr, "asked: amd=%d barycentric=%d feedback=%d\n",
                 enabled("VK_AMD_shader_explicit_vertex_parameter"),
                 enabled("VK_KHR_fragment_shader_barycentric"),
                 enabled("VK_EXT_attachment_feedback_loop_layout"));
    // The real function is not called, so the driver is not handed extension names that it may not
    // offer. The refusal also leads to the fatal error that gives exit code 5.
    return VK_ERROR_INITIALIZATION_FAILED;
}

// With the AMD extension on offer, fragment-shader barycentrics are left alone although they are
// offered too. The feedback-loop layout is logged as enabled when it is found, but the unavailable
// dynamic state extension keeps it out of the list handed to vkCreateDevice, hence feedback=0
// despite its "Enabling" line.
TEST(VkCreateDeviceDeathTest, AmdVertexParametersAndFeedbackLoopWithoutDynamicState) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                               Vulkan::Detail::DispatchStage stage) {
                if (stage == Vulkan::Detail::DispatchStage::Instance) {
                    g_real_device_extensions = dispatcher.vkEnumerateDeviceExtensionProperties;
                    dispatcher.vkEnumerateDeviceExtensionProperties = &WithExtraExtensions;
                    dispatcher.vkCreateDevice = &ReportExtensions;
                }
            };
            Frontend::WindowSDL window(64, 64);
            Vulkan::Instance instance(window, -1, false, false, VulkanTest::TestFormatTables());
        },
        ::testing::ExitedWithCode(5),
        ::testing::AllOf(
            ::testing::HasSubstr("Enabling extension: VK_EXT_attachment_feedback_loop_layout\n"),
            ::testing::HasSubstr(
                "Extension VK_EXT_attachment_feedback_loop_dynamic_state unavailable.\n"),
            ::testing::HasSubstr("Enabling extension: VK_AMD_shader_explicit_vertex_parameter\n"),
            // Neither enabled nor tried.
            ::testing::Not(::testing::HasSubstr("extension: VK_KHR_fragment_shader_barycentric")),
            ::testing::Not(::testing::HasSubstr("Extension VK_KHR_fragment_shader_barycentric")),
            ::testing::HasSubstr("asked: amd=1 barycentric=0 feedback=0\n")));
}

} // namespace
