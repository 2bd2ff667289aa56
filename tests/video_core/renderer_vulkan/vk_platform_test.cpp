#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/support/test_window.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

using VulkanTest::LinesWith;

// Results are given as enum values or as casts from plain numbers, so the lookup has to work on
// the number. A value without a name falls back to its hexadecimal form: 123456 is 0x1e240 and
// prints as "invalid ( 1e240 )".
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

// Check has two forms here: one takes a bare result, the other takes a ResultValue, carries a
// message as a template argument and hands the contained value back. The log is captured before
// both calls, so a line from either would fail the test.
TEST(VkCheck, SuccessReturnsTheValueAndLogsNothing) {
    TestHost::CapturedLog log;
    Vulkan::Check(vk::Result::eSuccess);
    const int value = Vulkan::Check<"create frame image view">(
        vk::ResultValue<int>{vk::Result::eSuccess, 42});
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(log.Take().empty());
}

// Check accepts eSuccess alone. These three are non-error codes in Vulkan, positive numbers that
// many callers let pass, and they still end the process. A caller that must handle eTimeout or
// eSuboptimalKHR therefore can't send the result through Check.
TEST(VkCheckDeathTest, EveryOtherResultEndsWithCode5) {
    for (const auto& [result, text] : {std::pair{vk::Result::eIncomplete, "Incomplete"},
                                       std::pair{vk::Result::eTimeout, "Timeout"},
                                       std::pair{vk::Result::eSuboptimalKHR, "SuboptimalKHR"}}) {
        // The block runs in a child process, so the fatal handler it installs never reaches the
        // test runner. The expected text is a regular expression matched against the child's
        // stderr, hence the escaped brackets and the \d+ in place of a source line that moves with
        // each edit.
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

// With a message, the line reads "Failed to", the message, then the result, so messages are
// written as a verb phrase such as "create upscaling sampler".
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
    // A negative unknown result is printed as its unsigned 32-bit pattern: -2000 is 0x100000000 -
    // 0x7d0, which gives fffff830.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Vulkan::Check(static_cast<vk::Result>(-2000));
        },
        ::testing::ExitedWithCode(5), "vk::Result=invalid \\( fffff830 \\)\nGPU FATAL");
}

// The order of the table is part of the check, since entry i is compared with setting i. For the
// arguments true and false, the first three settings hold 1 and the seven gpuav settings hold 0;
// the path given as third argument comes back in output_path.
TEST(VkLayerSettings, TwelveSettingsWithTheirValues) {
    const Vulkan::LayerSettings settings{true, false, "Z:/data/log"};
    EXPECT_EQ(static_cast<u32>(settings.create_info.sType), 1000496000u);
    ASSERT_EQ(settings.create_info.settingCount, 12u);
    // create_info points into the array inside the same object, so the LayerSettings object has to
    // stay alive for as long as create_info is in use.
    ASSERT_EQ(settings.create_info.pSettings, settings.settings.data());
    const struct {
        const char* layer;
        const char* name;
        // A negative number can't be a Bool32 setting, so it is free to mark the row whose value
        // is text.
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
    // The ASSERT on settingCount above keeps this loop inside the array that pSettings points to.
    for (std::size_t i = 0; i < 12; ++i) {
        const Vulkan::LayerSetting& setting = settings.create_info.pSettings[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(setting.layer_name, expected[i].layer);
        EXPECT_STREQ(setting.setting_name, expected[i].name);
        EXPECT_EQ(setting.value_count, 1u);
        // The values pointer refers to an array of value_count elements, for text as well. A
        // string setting therefore needs one more step: values points to a const char*, which in
        // turn points to the characters. Reading it directly as text would compare the bytes of a
        // pointer.
        if (expected[i].value < 0) {
            EXPECT_EQ(setting.type, Vulkan::LayerSettingType::String);
            EXPECT_STREQ(*static_cast<const char* const*>(setting.values), "Z:/data/log");
        } else {
            EXPECT_EQ(setting.type, Vulkan::LayerSettingType::Bool32);
            // VkBool32 is a 32-bit integer, not a C++ bool, so the stored element has to be read
            // at that width.
            EXPECT_EQ(*static_cast<const VkBool32*>(setting.values),
                      static_cast<VkBool32>(expected[i].value));
        }
    }
}

// Both text pointers in the callback data may be null, and each is then printed as <null> instead
// of being passed on to the formatter. Four calls are made, and two of them reach the log.
TEST(VkDebugUtilsCallback, LevelsAndMissingTexts) {
    TestHost::CapturedLog log;
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessage = "buffer size is zero";
    // VK_FALSE tells the layer to let the Vulkan call that triggered the message go on.
    // pMessageIdName is still null here from the zero initialisation.
    EXPECT_EQ(Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                         VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                         nullptr),
              VK_FALSE);
    // Now the other half is missing: the id is set and the message is null.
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
    // One line for the error and one for the warning. The ASSERT also guards the two index
    // accesses below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("gpu[Render.Vulkan/error] "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("DebugUtilsCallback: <null>: buffer size is zero"), std::string::npos)
        << lines[0];
    // A warning from Vulkan is logged one step lower, at info, while an error keeps its level.
    EXPECT_NE(lines[1].find("gpu[Render.Vulkan/info] "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("DebugUtilsCallback: VUID-x: <null>"), std::string::npos) << lines[1];
}

// What the loader was asked for at instance creation.
struct SeenCreateInfo {
    u32 api_version = 0;
    // The names are copied into strings because the create info belongs to the caller and is read
    // again only after CreateInstance has returned.
    std::string application;
    std::string engine;
    VkStructureType next_type{};
    u32 setting_count = 0;
};
SeenCreateInfo g_seen;
// Has to be filled before RecordCreateInstance is put in place, since the recorder ends by calling
// through it.
PFN_vkCreateInstance g_real_create_instance = nullptr;

// Notes the fields of interest, then forwards to the real function, so the caller still gets a
// working instance. It needs a non-null application info and the layer settings as the first
// structure in the pNext chain; next_type is kept so that the test can confirm the latter.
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
    // The hook has no captures and passes its findings through the globals above. It acts at the
    // Loader stage alone: if it ran again with the pointer already replaced, it would store the
    // recorder as the real function, and the recorder would then call itself without end.
    Vulkan::Detail::dispatch_hook = [](vk::DispatchLoaderDynamic& dispatcher,
                                       Vulkan::Detail::DispatchStage stage) {
        if (stage == Vulkan::Detail::DispatchStage::Loader) {
            // Saved first, replaced second; the reverse order would lose the real function.
            g_real_create_instance = dispatcher.vkCreateInstance;
            dispatcher.vkCreateInstance = &RecordCreateInstance;
        }
    };
    {
        // The inner scope destroys the instance before the hook is cleared and the log is read.
        const Vulkan::UniqueInstance instance =
            Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, false, false);
        EXPECT_TRUE(instance);
    }
    // The hook is global, so leaving it set would send instances created by later tests through
    // the recorder too.
    Vulkan::Detail::dispatch_hook = nullptr;
    // A minimum and not an exact match, as a newer loader may lead to a higher version being
    // requested.
    EXPECT_GE(g_seen.api_version, VK_API_VERSION_1_3);
    EXPECT_EQ(g_seen.application, "lumoPS4");
    EXPECT_EQ(g_seen.engine, "lumoPS4 Vulkan");
    // The same number that VkLayerSettings expects in sType, which shows that the layer settings
    // head the chain.
    EXPECT_EQ(static_cast<u32>(g_seen.next_type), 1000496000u);
    EXPECT_EQ(g_seen.setting_count, 12u);

    const std::vector<std::string> lines = log.Take();
    EXPECT_EQ(LinesWith(lines, "Creating vulkan instance").size(), 1u);
    // Headless asks for no surface extension; debug utils is always a candidate.
    EXPECT_EQ(LinesWith(lines, "Enabled instance extensions: VK_EXT_debug_utils").size(), 1u);
    // Just the prefix is matched, which leaves open what layers are listed after it.
    EXPECT_EQ(LinesWith(lines, "Enabled instance layers: ").size(), 1u);
    EXPECT_TRUE(LinesWith(lines, "surface").empty());
}

// The instance is created for Headless but the query names Windows, so the list follows the
// argument and not the live instance. With false as second argument, VK_EXT_debug_utils is left
// out and the two surface extensions are the whole list.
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
    // Capture starts after the instance exists, so lines logged while creating it don't count
    // towards the sum below.
    TestHost::CapturedLog log;
    const std::vector<const char*> layers = Vulkan::GetInstanceLayers(false, true);
    EXPECT_TRUE(layers.empty());
    // Without any listed layer the listing itself is the error.
    const std::vector<std::string> lines = log.Take();
    // Two outcomes are accepted, depending on whether the machine can list layers at all: the
    // layer is reported as unavailable, or the query itself fails. The sum of 1 demands one of
    // them and rules out both together.
    EXPECT_EQ(LinesWith(lines, "Requested layer VK_LAYER_LUNARG_crash_diagnostic is not available")
                      .size() +
                  LinesWith(lines, "Failed to query layer properties: ").size(),
              1u);
}

TEST(VkSurface, WindowsWindowGivesASurface) {
    TestHost::InstallRuntimeFatal();
    Frontend::WindowSDL window{320, 240};
    // The surface path depends on the window type, so a window of another type stops the test here
    // with a clear cause.
    ASSERT_EQ(window.window_info.type, Frontend::WindowSystemType::Windows);
    const Vulkan::UniqueInstance instance =
        Vulkan::CreateInstance(Frontend::WindowSystemType::Windows, false, false);
    const vk::SurfaceKHR surface = Vulkan::CreateSurface(*instance, window);
    EXPECT_TRUE(surface);
    // vk::SurfaceKHR is a plain handle that frees nothing by itself, and a surface has to be
    // destroyed before its instance. The instance was declared after the window, so it also goes
    // before the window does.
    instance->destroySurfaceKHR(surface);
}

// Covers a window that can't present, a loader library that can't be found and a loader that is
// too old. Each case changes global state only inside its own child process, so nothing has to be
// restored.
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
    // The name is set before CreateInstance because that call loads the library. The system error
    // number is matched as \d+ so that its value stays open.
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
                // Replaced at the Loader stage, early enough for the version check to read the
                // false value. The message shows major and minor only, so 1.2.198 is reported as
                // 1.2.
                if (stage == Vulkan::Detail::DispatchStage::Loader) {
                    dispatcher.vkEnumerateInstanceVersion = [](u32* version) -> VkResult {
                        *version = VK_MAKE_API_VERSION(0, 1, 2, 198);
                        // Reporting success makes the version number the reason for the refusal,
                        // not a failed query.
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
    // An empty list would mean that the layer never saw the call, so the test stops here before it
    // indexes the list.
    ASSERT_FALSE(errors.empty()) << "the validation layer is not active";
    EXPECT_NE(errors[0].find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos) << errors[0];
    // The layer reports the error but the call may still reach the driver, which can return a real
    // buffer. It is then destroyed so that it doesn't outlive the test.
    if (buffer != VK_NULL_HANDLE) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyBuffer(device, buffer, nullptr);
    }
}

} // namespace

namespace {

// The naming calls that reached the dispatcher.
struct SeenName {
    VkObjectType type;
    u64 handle;
    std::string name;
};
std::vector<SeenName> g_names;
// What RecordName returns. Setting it to an error lets a test see how SetObjectName takes a failed
// call.
VkResult g_name_result = VK_SUCCESS;

// Records the call and does not forward it, so names given while it is installed never reach the
// driver. The entry is added whatever result is returned, which is why a refused name shows up in
// g_names as well.
VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
    EXPECT_EQ(info->pNext, nullptr);
    g_names.push_back({info->objectType, info->objectHandle, info->pObjectName});
    return g_name_result;
}

using VkObjectNameTest = VulkanTest::InstanceTest;

TEST_F(VkObjectNameTest, NamesGoToVulkanWithTheHandleType) {
    const vk::Device device = instance->GetDevice();
    const vk::Buffer buffer = Vulkan::Check(device.createBuffer(
        vk::BufferCreateInfo{{}, 256, vk::BufferUsageFlagBits::eStorageBuffer}));
    const vk::CommandPool pool = Vulkan::Check(device.createCommandPool(
        vk::CommandPoolCreateInfo{{}, instance->GetGraphicsQueueFamilyIndex()}));
    // The real entry point first: the layer checks the handles and types.
    Vulkan::SetObjectName(device, buffer, "Buffer {:#x}:{:#x}", 0x1000u, 256u);
    Vulkan::SetObjectName(device, pool, std::string_view{"draw command pool"});

    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    const PFN_vkSetDebugUtilsObjectNameEXT real = dispatcher.vkSetDebugUtilsObjectNameEXT;
    // From here to the restore below, naming calls land in g_names instead of the layer.
    dispatcher.vkSetDebugUtilsObjectNameEXT = &RecordName;
    g_names.clear();
    Vulkan::SetObjectName(device, buffer, "fsr.comp [EASU]");
    Vulkan::SetObjectName(device, buffer, "Non MS Image to MS Image {}", 3u);
    // The text is a format string even without arguments, so doubled braces come out as single
    // ones: "{{literal}}" is stored as "{literal}".
    Vulkan::SetObjectName(device, pool, "{{literal}}");
    // A failed naming is only a debug line, below the default threshold.
    g_name_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    const std::size_t lines_before = Log().size();
    Vulkan::SetObjectName(device, pool, "refused");
    EXPECT_EQ(Log().size(), lines_before);
    g_name_result = VK_SUCCESS;
    // Without VK_EXT_debug_utils on the instance nothing is called.
    Vulkan::Detail::debug_utils_enabled = false;
    // Had this call gone through, g_names would hold five entries instead of four.
    Vulkan::SetObjectName(device, pool, "unnamed");
    Vulkan::Detail::debug_utils_enabled = true;
    // The dispatcher is shared, so the real function goes back before the assertions that could
    // leave the test early.
    dispatcher.vkSetDebugUtilsObjectNameEXT = real;

    // Vulkan passes object handles as 64-bit integers. The C++ wrapper is first turned into the C
    // handle, whose bits can then be compared with the recorded value.
    const u64 buffer_handle = reinterpret_cast<u64>(static_cast<VkBuffer>(buffer));
    const u64 pool_handle = reinterpret_cast<u64>(static_cast<VkCommandPool>(pool));
    // Two names for the buffer and two for the pool, the refused one included. The names set
    // before the swap went to the real function and are not counted.
    ASSERT_EQ(g_names.size(), 4u);
    EXPECT_EQ(g_names[0].type, VK_OBJECT_TYPE_BUFFER);
    EXPECT_EQ(g_names[0].handle, buffer_handle);
    EXPECT_EQ(g_names[0].name, "fsr.comp [EASU]");
    EXPECT_EQ(g_names[1].name, "Non MS Image to MS Image 3");
    EXPECT_EQ(g_names[2].type, VK_OBJECT_TYPE_COMMAND_POOL);
    EXPECT_EQ(g_names[2].handle, pool_handle);
    EXPECT_EQ(g_names[2].name, "{literal}");
    EXPECT_EQ(g_names[3].name, "refused");

    device.destroyCommandPool(pool);
    device.destroyBuffer(buffer);
}

// The first messenger proves that creation works on this instance, so the empty one that follows
// can be put down to the flag alone.
TEST(VkDebugMessenger, SkippedWithOneWarningWithoutDebugUtils) {
    TestHost::InstallRuntimeFatal();
    const Vulkan::UniqueInstance instance =
        Vulkan::CreateInstance(Frontend::WindowSystemType::Headless, true, false);
    {
        const Vulkan::UniqueDebugMessenger messenger = Vulkan::CreateDebugCallback(*instance);
        EXPECT_TRUE(messenger);
    }
    // Started after the first messenger is gone, so the one line counted below belongs to the
    // skipped creation.
    TestHost::CapturedLog log;
    Vulkan::Detail::debug_utils_enabled = false;
    const Vulkan::UniqueDebugMessenger messenger = Vulkan::CreateDebugCallback(*instance);
    // Set back right after the call, before a failing assertion could leave it off for later
    // tests.
    Vulkan::Detail::debug_utils_enabled = true;
    EXPECT_FALSE(messenger);
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[Render.Vulkan/warning]"), std::string::npos) << lines[0];
}

// The replacement rejects every module without looking at the words, so their content has no
// influence. It is installed after the Instance is built and before CompileSPV, the call that has
// to fail.
TEST(VkShaderUtilDeathTest, RejectedModuleEndsWithItsLine) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            Frontend::WindowSDL window(64, 64);
            Vulkan::Instance instance(window, -1, false, false, VulkanTest::TestFormatTables());
            VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule =
                [](VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                   VkShaderModule*) -> VkResult { return VK_ERROR_INVALID_SHADER_NV; };
            const u32 words[] = {0x07230203};
            (void)Vulkan::CompileSPV(words, instance.GetDevice());
        },
        ::testing::ExitedWithCode(5),
        "gpu\\[Debug/critical\\] vk_shader_util.cpp:\\d+ CompileSPV: Assertion Failed!\nFailed to "
        "compile SPIR-V shader: ErrorInvalidShaderNV\nGPU FATAL");
}

} // namespace
