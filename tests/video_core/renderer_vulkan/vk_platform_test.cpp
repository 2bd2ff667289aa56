#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/support/test_window.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

using VulkanTest::LinesWith;

TEST(VkResultName, NamesEveryResultTheSystemPrints) {
    const struct {
        vk::Result result;
        const char* text;
    } cases[] = {
        {vk::Result::eSuccess, "Success"},
        {vk::Result::eIncomplete, "Incomplete"},
        {vk::Result::eErrorDeviceLost, "ErrorDeviceLost"},
        {vk::Result::eSuboptimalKHR, "SuboptimalKHR"},
        {static_cast<vk::Result>(1000483000), "PipelineBinaryMissingKHR"},
        {static_cast<vk::Result>(-1000483000), "ErrorNotEnoughSpaceKHR"},
        {static_cast<vk::Result>(123456), "invalid ( 1e240 )"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::ResultName(c.result), c.text);
    }
}

TEST(VkCheck, SuccessReturnsTheValueAndLogsNothing) {
    TestHost::CapturedLog log;
    Vulkan::Check(vk::Result::eSuccess);
    const int value = Vulkan::Check<"create frame image view">(
        vk::ResultValue<int>{vk::Result::eSuccess, 42});
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(log.Take().empty());
}

TEST(VkCheckDeathTest, EveryOtherResultEndsWithCode5) {
    for (const auto& [result, text] : {std::pair{vk::Result::eIncomplete, "Incomplete"},
                                       std::pair{vk::Result::eTimeout, "Timeout"},
                                       std::pair{vk::Result::eSuboptimalKHR, "SuboptimalKHR"}}) {
        EXPECT_EXIT(
            {
                TestHost::InstallRuntimeFatal();
                Vulkan::Check(result);
            },
            ::testing::ExitedWithCode(5),
            std::string("gpu\\[Debug/critical\\] vk_platform_test.cpp:\\d+ Check: Assertion "
                        "Failed!\nvk::Result=") +
                text + "\nGPU FATAL: assertion failed")
            << text;
    }
}

TEST(VkCheckDeathTest, MessageAndUnknownResultInTheLine) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)Vulkan::Check<"create upscaling sampler">(
                vk::ResultValue<int>{vk::Result::eErrorOutOfDeviceMemory, 0});
        },
        ::testing::ExitedWithCode(5),
        "Check: Assertion Failed!\nFailed to create upscaling sampler: "
        "vk::Result=ErrorOutOfDeviceMemory\nGPU FATAL");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Check(static_cast<vk::Result>(-2000));
        },
        ::testing::ExitedWithCode(5), "vk::Result=invalid \\( fffff830 \\)\nGPU FATAL");
}

TEST(VkLayerSettings, TwelveSettingsWithTheirValues) {
    const Vulkan::LayerSettings settings{true, false, "Z:/data/log"};
    EXPECT_EQ(static_cast<u32>(settings.create_info.sType), 1000496000u);
    ASSERT_EQ(settings.create_info.settingCount, 12u);
    ASSERT_EQ(settings.create_info.pSettings, settings.settings.data());
    const struct {
        const char* layer;
        const char* name;
        int value; // -1: the string
    } expected[] = {
        {"VK_LAYER_KHRONOS_validation", "validate_core", 1},
        {"VK_LAYER_KHRONOS_validation", "validate_sync", 1},
        {"VK_LAYER_KHRONOS_validation", "syncval_submit_time_validation", 1},
        {"VK_LAYER_KHRONOS_validation", "gpuav_enable", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_descriptor_checks", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_buffers_validation", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_indirect_draws_buffers", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_indirect_dispatches_buffers", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_indirect_trace_rays_buffers", 0},
        {"VK_LAYER_KHRONOS_validation", "gpuav_buffer_copies", 0},
        {"lunarg_crash_diagnostic", "output_path", -1},
        {"lunarg_crash_diagnostic", "sync_after_commands", 1},
    };
    for (std::size_t i = 0; i < 12; ++i) {
        const Vulkan::LayerSetting& setting = settings.create_info.pSettings[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(setting.layer_name, expected[i].layer);
        EXPECT_STREQ(setting.setting_name, expected[i].name);
        EXPECT_EQ(setting.value_count, 1u);
        if (expected[i].value < 0) {
            EXPECT_EQ(setting.type, Vulkan::LayerSettingType::String);
            EXPECT_STREQ(*static_cast<const char* const*>(setting.values), "Z:/data/log");
        } else {
            EXPECT_EQ(setting.type, Vulkan::LayerSettingType::Bool32);
            EXPECT_EQ(*static_cast<const VkBool32*>(setting.values),
                      static_cast<VkBool32>(expected[i].value));
        }
    }
}

TEST(VkDebugUtilsCallback, LevelsAndMissingTexts) {
    TestHost::CapturedLog log;
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessage = "buffer size is zero";
    EXPECT_EQ(Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                         VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                         nullptr),
              VK_FALSE);
    data.pMessageIdName = "VUID-x";
    data.pMessage = nullptr;
    (void)Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                                     VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
    // Verbose and info go to debug, below the default threshold.
    (void)Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT,
                                     VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
    (void)Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT,
                                     VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("gpu[Render.Vulkan/error] "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("DebugUtilsCallback: <null>: buffer size is zero"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("gpu[Render.Vulkan/info] "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("DebugUtilsCallback: VUID-x: <null>"), std::string::npos) << lines[1];
}

// What the loader was asked for at instance creation.
struct SeenCreateInfo {
    u32 api_version = 0;
    std::string application;
    std::string engine;
    VkStructureType next_type{};
    u32 setting_count = 0;
};
SeenCreateInfo g_seen;
PFN_vkCreateInstance g_real_create_instance = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL RecordCreateInstance(const VkInstanceCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator,
                                                    VkInstance* instance) {
    g_seen.api_version = info->pApplicationInfo->apiVersion;
    g_seen.application = info->pApplicationInfo->pApplicationName;
    g_seen.engine = info->pApplicationInfo->pEngineName;
    const auto* next = static_cast<const Vulkan::LayerSettingsCreateInfo*>(info->pNext);
    g_seen.next_type = next->sType;
    g_seen.setting_count = next->settingCount;
    return g_real_create_instance(info, allocator, instance);
}

TEST(VkCreateInstance, ChainsTheLayerSettingsAndLogsItsLists) {
    TestHost::CapturedLog log;
    TestHost::InstallRuntimeFatal();
    Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                       Vulkan::Detail::DispatchStage stage) {
        if (stage == Vulkan::Detail::DispatchStage::Loader) {
            g_real_create_instance = dispatcher.vkCreateInstance;
            dispatcher.vkCreateInstance = &RecordCreateInstance;
        }
    };
    {
        const Vulkan::UniqueInstance instance =
            Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
        EXPECT_TRUE(instance);
    }
    Vulkan::Detail::dispatch_hook = nullptr;
    EXPECT_GE(g_seen.api_version, VK_API_VERSION_1_3);
    EXPECT_EQ(g_seen.application, "lumoPS4");
    EXPECT_EQ(g_seen.engine, "lumoPS4 Vulkan");
    EXPECT_EQ(static_cast<u32>(g_seen.next_type), 1000496000u);
    EXPECT_EQ(g_seen.setting_count, 12u);

    const std::vector<std::string> lines = log.Take();
    EXPECT_EQ(LinesWith(lines, "Creating vulkan instance").size(), 1u);
    // Headless asks for no surface extension; debug utils is always a candidate.
    EXPECT_EQ(LinesWith(lines, "Enabled instance extensions: VK_EXT_debug_utils").size(), 1u);
    EXPECT_EQ(LinesWith(lines, "Enabled instance layers: ").size(), 1u);
    EXPECT_TRUE(LinesWith(lines, "surface").empty());
}

TEST(VkInstanceLists, WindowsAsksForBothSurfaceExtensionsFirst) {
    TestHost::InstallRuntimeFatal();
    const Vulkan::UniqueInstance instance =
        Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
    const std::vector<const char*> names =
        Vulkan::GetInstanceExtensions(Frontend::WindowSystemType::Windows, false);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0], "VK_KHR_win32_surface");
    EXPECT_STREQ(names[1], "VK_KHR_surface");
}

TEST(VkInstanceLists, MissingLayerIsNamedAndDropped) {
    TestHost::InstallRuntimeFatal();
    const Vulkan::UniqueInstance instance =
        Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
    TestHost::CapturedLog log;
    const std::vector<const char*> layers = Vulkan::GetInstanceLayers(false, true);
    EXPECT_TRUE(layers.empty());
    // Without any listed layer the listing itself is the error.
    const std::vector<std::string> lines = log.Take();
    EXPECT_EQ(LinesWith(lines, "Requested layer VK_LAYER_LUNARG_crash_diagnostic is not available")
                      .size() +
                  LinesWith(lines, "Failed to query layer properties: ").size(),
              1u);
}

TEST(VkSurface, WindowsWindowGivesASurface) {
    TestHost::InstallRuntimeFatal();
    Frontend::WindowSDL window{320, 240};
    ASSERT_EQ(window.window_info.type, Frontend::WindowSystemType::Windows);
    const Vulkan::UniqueInstance instance =
        Vulkan::CreateInstance(Frontend::WindowSystemType::Windows, false, false);
    const vk::SurfaceKHR surface = Vulkan::CreateSurface(*instance, window);
    EXPECT_TRUE(surface);
    instance->destroySurfaceKHR(surface);
}

TEST(VkPlatformDeathTest, RefusalsEndWithTheirLine) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            const Frontend::WindowSDL headless;
            const Vulkan::UniqueInstance instance =
                Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
            (void)Vulkan::CreateSurface(*instance, headless);
        },
        ::testing::ExitedWithCode(5),
        "gpu\\[Render.Vulkan/critical\\] vk_platform.cpp:\\d+ CreateSurface: Presentation not "
        "supported on this platform\ngpu\\[Debug/critical\\] vk_platform.cpp:\\d+ "
        "CreateSurface: Unreachable code!\nGPU FATAL: unreachable code reached");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Detail::loader_library_name = "orvand-no-such-loader.dll";
            (void)Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
        },
        ::testing::ExitedWithCode(5),
        "Assertion Failed!\nCould not load the Vulkan loader orvand-no-such-loader.dll \\(error "
        "\\d+\\)\nGPU FATAL");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                               Vulkan::Detail::DispatchStage stage) {
                if (stage == Vulkan::Detail::DispatchStage::Loader) {
                    dispatcher.vkEnumerateInstanceVersion = [](u32* version) -> VkResult {
                        *version = VK_MAKE_API_VERSION(0, 1, 2, 198);
                        return VK_SUCCESS;
                    };
                }
            };
            (void)Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
        },
        ::testing::ExitedWithCode(5),
        "Assertion Failed!\nVulkan 1.3 is required, but only 1.2 is supported by instance!\n"
        "GPU FATAL");
}

} // namespace

namespace {

using VkValidationTest = VulkanTest::InstanceTest;

// The fixture's oracle: an invalid call reaches the test as a validation error.
TEST_F(VkValidationTest, InvalidCallIsReportedAsAValidationError) {
    const vk::Device device = instance->GetDevice();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0; // must be greater than 0
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    (void)VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateBuffer(device, &info, nullptr, &buffer);
    const std::vector<std::string> errors = TakeValidationErrors();
    ASSERT_FALSE(errors.empty()) << "the validation layer is not active";
    EXPECT_NE(errors[0].find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos) << errors[0];
    if (buffer != VK_NULL_HANDLE) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyBuffer(device, buffer, nullptr);
    }
}

} // namespace
