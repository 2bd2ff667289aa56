/*
 * Brings Vulkan up on Windows, from loading the loader DLL to a window surface and a debug
 * messenger. CreateInstance has to run first: it fills the default dispatcher, through which the
 * other vk:: calls here go, once with the loader's entry point and again with the new instance. It
 * requests only the layers and extensions that the enumeration helpers found, and records in
 * debug_utils_enabled whether CreateDebugCallback can work. Missing optional features are logged
 * and dropped, while a missing loader, a version that is too old or a failed creation ends in an
 * assertion.
 */
#include "video_core/renderer_vulkan/vk_platform.h"

#include <cstring>
#include <span>

#include <windows.h>

#include "common/emulator_settings.h"
#include "common/path_util.h"

// Defines the storage of the default dispatcher; it must appear in exactly one source file of the
// program, or linking fails.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Vulkan {

namespace Detail {

// Written by CreateInstance and read by CreateDebugCallback, so it stays false until an instance
// with the extension exists.
bool debug_utils_enabled = false;
// Used at the first LoadLoader call only; a later change has no effect, because the library is
// kept in a static.
const char* loader_library_name = "vulkan-1.dll";
DispatchHook dispatch_hook = nullptr;

// Called right after each of the two dispatcher initialisations, so the hook sees the function
// pointers just loaded and can replace them before they are used further.
void RunDispatchHook(DispatchStage stage) {
    if (dispatch_hook != nullptr) {
        dispatch_hook(VULKAN_HPP_DEFAULT_DISPATCHER, stage);
    }
}

// The message completes "Failed to ...", so it should read like "create fence"; an empty one
// leaves only the result in the text.
void CheckFailed(std::string_view message, vk::Result result,
                 const std::source_location& location) {
    // Guards only the formatting and the log entry; the assertion failure below happens at any log
    // level.
    if (Common::Log::ShouldLog(spdlog::level::critical)) {
        std::string text =
            message.empty()
                ? fmt::format("Assertion Failed!\nvk::Result={}", ResultName(result))
                : fmt::format("Assertion Failed!\nFailed to {}: vk::Result={}", message,
                              ResultName(result));
        Common::Log::Write(Common::Log::Class::Debug, spdlog::level::critical,
                           location.file_name(), static_cast<int>(location.line()), "Check",
                           std::move(text));
    }
    assert_fail_impl();
}

} // namespace Detail

std::string ResultName(vk::Result result) {
    // VK_KHR_pipeline_binary, newer than the headers in use.
    switch (static_cast<s32>(result)) {
    case 1000483000:
        return "PipelineBinaryMissingKHR";
    case -1000483000:
        return "ErrorNotEnoughSpaceKHR";
    default:
        return vk::to_string(result);
    }
}

namespace {

// The version assertion in CreateInstance prints 1 and 3 as separate literals, so they have to
// change together with this value.
constexpr u32 kRequiredApiVersion = VK_API_VERSION_1_3;

// Released at normal process end; every other end is an immediate exit.
struct LoaderLibrary {
    explicit LoaderLibrary(const char* name) : handle{LoadLibraryA(name)} {}
    ~LoaderLibrary() {
        if (handle != nullptr) {
            FreeLibrary(handle);
        }
    }
    // A copy would release the same module handle a second time.
    LoaderLibrary(const LoaderLibrary&) = delete;
    LoaderLibrary& operator=(const LoaderLibrary&) = delete;
    HMODULE handle;
};

PFN_vkGetInstanceProcAddr LoadLoader() {
    // Loaded once, on the first call, and held until static destruction, because the dispatcher's
    // function pointers lead into this library.
    static const LoaderLibrary dl{Detail::loader_library_name};
    ASSERT_MSG(dl.handle != nullptr, "Could not load the Vulkan loader {} (error {})",
               Detail::loader_library_name, GetLastError());
    auto* const get_instance_proc_addr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(dl.handle, "vkGetInstanceProcAddr")));
    ASSERT_MSG(get_instance_proc_addr != nullptr,
               "The Vulkan loader {} has no vkGetInstanceProcAddr", Detail::loader_library_name);
    return get_instance_proc_addr;
}

std::string JoinNames(std::span<const char* const> names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

bool HasName(std::span<const vk::ExtensionProperties> properties, std::string_view name) {
    return std::any_of(properties.begin(), properties.end(),
                       [name](const vk::ExtensionProperties& p) {
                           // The name is a fixed-size array padded after its terminator; a view
                           // built from data() stops at the first zero, so it compares just the
                           // text.
                           return std::string_view{p.extensionName.data()} == name;
                       });
}

// The instance extensions a layer provides; what could be listed on failure.
std::vector<vk::ExtensionProperties> GetLayerExtensions(const char* layer_name) {
    std::vector<vk::ExtensionProperties> properties;
    u32 count = 0;
    vk::Result result;
    // The list can grow between the call that counts and the call that fills. The second call then
    // gives eIncomplete and both are repeated with a new count.
    do {
        result = vk::enumerateInstanceExtensionProperties(layer_name, &count, nullptr);
        if (result != vk::Result::eSuccess) {
            break;
        }
        properties.resize(count);
        result = vk::enumerateInstanceExtensionProperties(layer_name, &count, properties.data());
        // After the second call, count is the number of entries really written, so unused ones at
        // the end are cut off.
        properties.resize(std::min<std::size_t>(count, properties.size()));
    } while (result == vk::Result::eIncomplete);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties of {}: {}", layer_name,
                  ResultName(result));
    }
    return properties;
}

} // namespace

LayerSettings::LayerSettings(bool validate_sync, bool validate_gpu,
                             std::string crash_diagnostic_path)
    : sync{validate_sync ? VK_TRUE : VK_FALSE}, gpu{validate_gpu ? VK_TRUE : VK_FALSE},
      output_path{std::move(crash_diagnostic_path)}, output_path_value{output_path.c_str()} {
    constexpr const char* kValidation = "VK_LAYER_KHRONOS_validation";
    // The crash-diagnostic layer reads its settings under its short name.
    constexpr const char* kCrashDiagnostic = "lunarg_crash_diagnostic";
    const auto flag = [](const char* layer, const char* name, const VkBool32* value) {
        return LayerSetting{layer, name, LayerSettingType::Bool32, 1, value};
    };
    settings = {
        flag(kValidation, "validate_core", &on),
        flag(kValidation, "validate_sync", &sync),
        flag(kValidation, "syncval_submit_time_validation", &sync),
        flag(kValidation, "gpuav_enable", &gpu),
        flag(kValidation, "gpuav_descriptor_checks", &gpu),
        flag(kValidation, "gpuav_buffers_validation", &gpu),
        flag(kValidation, "gpuav_indirect_draws_buffers", &gpu),
        flag(kValidation, "gpuav_indirect_dispatches_buffers", &gpu),
        flag(kValidation, "gpuav_indirect_trace_rays_buffers", &gpu),
        flag(kValidation, "gpuav_buffer_copies", &gpu),
        LayerSetting{kCrashDiagnostic, "output_path", LayerSettingType::String, 1,
                     &output_path_value},
        flag(kCrashDiagnostic, "sync_after_commands", &on),
    };
    // Set last, since filling the vector decides both its size and where its elements lie.
    create_info.settingCount = static_cast<u32>(settings.size());
    create_info.pSettings = settings.data();
}

std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils) {
    u32 count = 0;
    std::vector<vk::ExtensionProperties> properties;
    vk::Result result = vk::enumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    if (result == vk::Result::eSuccess) {
        properties.resize(count);
        result = vk::enumerateInstanceExtensionProperties(nullptr, &count, properties.data());
        properties.resize(std::min<std::size_t>(count, properties.size()));
    }
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query extension properties: {}", ResultName(result));
        return {};
    }

    std::vector<const char*> extensions;
    // Another window type gets no surface extension, so CreateSurface can't be used with it.
    if (window_type == Frontend::WindowSystemType::Windows) {
        extensions.push_back(VK_KHR_WIN32_SURFACE_EXTENSION_NAME);
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    }
    if (enable_debug_utils) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // Requesting an extension that isn't present makes vkCreateInstance fail as a whole, so
    // unknown names are removed first. The names left are string literals and remain valid after
    // properties is gone.
    std::erase_if(extensions, [&](const char* name) {
        if (HasName(properties, name)) {
            return false;
        }
        LOG_INFO(Render_Vulkan, "Candidate instance extension {} is not available", name);
        return true;
    });
    return extensions;
}

std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    u32 count = 0;
    std::vector<vk::LayerProperties> properties;
    vk::Result result = vk::enumerateInstanceLayerProperties(&count, nullptr);
    if (result == vk::Result::eSuccess) {
        properties.resize(count);
        result = vk::enumerateInstanceLayerProperties(&count, properties.data());
        properties.resize(std::min<std::size_t>(count, properties.size()));
    }
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR(Render_Vulkan, "Failed to query layer properties: {}", ResultName(result));
        return {};
    }

    std::vector<const char*> layers;
    if (enable_validation) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
    }
    if (enable_crash_diagnostic) {
        layers.push_back("VK_LAYER_LUNARG_crash_diagnostic");
    }
    // An absent layer would likewise make instance creation fail; a missing validation layer thus
    // costs an error line but not the start of the program.
    std::erase_if(layers, [&](const char* name) {
        const bool present =
            std::any_of(properties.begin(), properties.end(), [name](const vk::LayerProperties& p) {
                return std::string_view{p.layerName.data()} == name;
            });
        if (!present) {
            LOG_ERROR(Render_Vulkan, "Requested layer {} is not available", name);
        }
        return !present;
    });
    return layers;
}

UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                              bool enable_crash_diagnostic) {
    LOG_INFO(Render_Vulkan, "Creating vulkan instance");

    // Loads the functions that need no instance. The enumeration calls below go through them, so
    // this has to come first.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(LoadLoader());
    Detail::RunDispatchHook(Detail::DispatchStage::Loader);

    u32 available_version = VK_API_VERSION_1_0;
    // A Vulkan 1.0 loader lacks this function; the version then stays at 1.0 and the assertion
    // below reports it.
    if (VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion != nullptr) {
        const auto [result, version] = vk::enumerateInstanceVersion();
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
                   ResultName(result));
        available_version = version;
    }
    // The minor version sits in bits 12 to 21 and the patch below it, so 1.3 with any patch level
    // passes the comparison. For 1.2, the shift by 22 gives 1 and the masked shift by 12 gives 2.
    ASSERT_MSG(available_version >= kRequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
               available_version >> 22, (available_version >> 12) & 0x3FF);

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    // Debug utils is requested whether or not validation is on; if it is unavailable, the list
    // simply comes back without it.
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);

    // The settings extension is looked up layer by layer, because the general query in
    // GetInstanceExtensions doesn't list what explicitly enabled layers provide. One flag for all
    // layers keeps the name from being added twice when several of them offer it.
    bool layer_settings = false;
    for (const char* layer : layers) {
        const std::vector<vk::ExtensionProperties> provided = GetLayerExtensions(layer);
        if (HasName(provided, kLayerSettingsExtensionName)) {
            layer_settings = true;
        } else {
            LOG_ERROR(Render_Vulkan, "Settings for layer {} not available.", layer);
        }
    }
    if (layer_settings) {
        extensions.push_back(kLayerSettingsExtensionName);
    }

    const vk::ApplicationInfo application_info{
        "lumoPS4", VK_MAKE_VERSION(1, 0, 0), "lumoPS4 Vulkan", VK_MAKE_VERSION(1, 0, 0),
        available_version,
    };

    LOG_INFO(Render_Vulkan, "Enabled instance extensions: {}", JoinNames(extensions));
    LOG_INFO(Render_Vulkan, "Enabled instance layers: {}", JoinNames(layers));

    static const std::string crash_diagnostic_path =
        Common::FS::GetUserPathString(Common::FS::PathType::Log);
    const LayerSettings settings{EmulatorSettingsImpl::IsVkValidationSyncEnabled(),
                                 EmulatorSettingsImpl::IsVkValidationGpuEnabled(),
                                 crash_diagnostic_path};

    vk::InstanceCreateInfo create_info{{}, &application_info, layers, extensions};
    create_info.pNext = &settings.create_info;

    vk::Instance instance;
    const vk::Result result = vk::createInstance(&create_info, nullptr, &instance);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}",
               ResultName(result));

    // Taken from the filtered list, so it reflects what the instance was created with and not what
    // was asked for.
    Detail::debug_utils_enabled =
        std::any_of(extensions.begin(), extensions.end(), [](const char* name) {
            return std::strcmp(name, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
        });
    // Loads the instance-level functions, which can't be resolved before an instance exists;
    // surface and messenger creation depend on them.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(instance);
    Detail::RunDispatchHook(Detail::DispatchStage::Instance);
    // The deleter calls vkDestroyInstance through the default dispatcher, so the handle has to be
    // destroyed before the loader library is unloaded at static destruction.
    return UniqueInstance{instance, vk::ObjectDestroy<vk::NoParent, vk::DispatchLoaderDynamic>{
                                        nullptr, VULKAN_HPP_DEFAULT_DISPATCHER}};
}

VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                       VkDebugUtilsMessageTypeFlagsEXT /*type*/,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                       void* /*user_data*/) {
    spdlog::level level = spdlog::level::info;
    switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        level = spdlog::level::error;
        break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
        level = spdlog::level::debug;
        break;
    // Warnings land here and are logged at info, one step above the driver's info and verbose
    // messages, which go to debug.
    default:
        level = spdlog::level::info;
        break;
    }
    // Vulkan allows a message without an ID name, and a null pointer must not reach the formatter.
    const char* const id_name =
        data != nullptr && data->pMessageIdName != nullptr ? data->pMessageIdName : "<null>";
    const char* const message =
        data != nullptr && data->pMessage != nullptr ? data->pMessage : "<null>";
    LOG_GENERIC(Render_Vulkan, level, "{}: {}", id_name, message);
    // VK_TRUE would tell the layers to abort the Vulkan call that triggered the message.
    return VK_FALSE;
}

UniqueDebugMessenger CreateDebugCallback(vk::Instance instance) {
    // The create function belongs to the extension and can't be called when the instance was made
    // without it. The caller gets an empty handle, so it has to accept running without a
    // messenger.
    if (!Detail::debug_utils_enabled) {
        LOG_WARNING(Render_Vulkan,
                    "No debug messenger: the instance has no VK_EXT_debug_utils");
        return {};
    }
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
    const vk::DebugUtilsMessengerCreateInfoEXT create_info{
        {},
        Severity::eVerbose | Severity::eInfo | Severity::eWarning | Severity::eError,
        Type::eGeneral | Type::eValidation | Type::ePerformance,
        &DebugUtilsCallback,
    };
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               ResultName(result));
    // The explicit move is needed: a structured binding is not moved implicitly on return, and the
    // unique handle can't be copied.
    return std::move(messenger);
}

vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window) {
    const Frontend::WindowSystemInfo info = Frontend::GetWindowSystemInfo(window);
    // Stays null for a window type without a branch below, which is how the later check recognises
    // an unsupported platform. The caller owns the returned handle and must destroy it before the
    // instance.
    vk::SurfaceKHR surface{};
    if (info.type == Frontend::WindowSystemType::Windows) {
        const vk::Win32SurfaceCreateInfoKHR create_info{
            {}, nullptr, static_cast<HWND>(info.render_surface)};
        const vk::Result result = instance.createWin32SurfaceKHR(&create_info, nullptr, &surface);
        if (result != vk::Result::eSuccess) {
            LOG_CRITICAL(Render_Vulkan, "Failed to initialize Win32 surface");
            UNREACHABLE();
        }
    }
    if (!surface) {
        LOG_CRITICAL(Render_Vulkan, "Presentation not supported on this platform");
        UNREACHABLE();
    }
    return surface;
}

} // namespace Vulkan
