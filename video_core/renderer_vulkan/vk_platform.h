#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Frontend {

enum class WindowSystemType : u8 {
    Headless = 0,
    Windows = 1,
};

// What the Vulkan side reads of the game window.
struct WindowSystemInfo {
    void* display_connection = nullptr; // always null on Windows
    void* render_surface = nullptr;     // the HWND once the window exists
    f32 render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

// The game window lives in the GPU library's host layer, above this one, so
// the Vulkan side sees it only through this function, defined beside it.
class WindowSDL;
[[nodiscard]] WindowSystemInfo GetWindowSystemInfo(const WindowSDL& window);

// The window's client area in pixels, as the window reports it now.
struct WindowClientSize {
    u32 width;
    u32 height;
};
[[nodiscard]] WindowClientSize GetWindowClientSize(const WindowSDL& window);

} // namespace Frontend

namespace Vulkan {

// A message text as a template argument: each Check message is fixed at
// build time. The one-character literal (only the NUL) means "no message".
template <std::size_t N, typename CharT = char>
struct StringLiteral {
    constexpr StringLiteral(const CharT (&text)[N]) {
        std::copy_n(text, N, value);
    }
    CharT value[N];
};

// vk::to_string of the result, with the results newer than the headers named.
[[nodiscard]] std::string ResultName(vk::Result result);

namespace Detail {
[[noreturn]] void CheckFailed(std::string_view message, vk::Result result,
                              const std::source_location& location);

// Set by CreateInstance: whether VK_EXT_debug_utils is enabled on the instance.
// Without it the debug-utils entry points are not there to call.
extern bool debug_utils_enabled;

// The loader library's name; tests point it elsewhere in a child process.
extern const char* loader_library_name;

// Where the dispatcher was just filled; tests replace entry points there.
enum class DispatchStage { Loader, Instance, Device };
using DispatchHook = void (*)(vk::DispatchLoaderDynamic& dispatcher, DispatchStage stage);
extern DispatchHook dispatch_hook;
void RunDispatchHook(DispatchStage stage);
} // namespace Detail

// Every result but eSuccess is a failure, the positive status codes included.
template <StringLiteral Message = "">
void Check(vk::Result result, const std::source_location location = std::source_location::current()) {
    if (result != vk::Result::eSuccess) [[unlikely]] {
        Detail::CheckFailed(Message.value, result, location);
    }
}

template <StringLiteral Message = "", typename T>
T Check(vk::ResultValue<T> result,
        const std::source_location location = std::source_location::current()) {
    if (result.result != vk::Result::eSuccess) [[unlikely]] {
        Detail::CheckFailed(Message.value, result.result, location);
    }
    return std::move(result.value);
}

// The name's characters go to Vulkan as they stand: the view must end right
// before a NUL (a literal, or a whole string's contents).
template <typename HandleType>
void SetObjectName(vk::Device device, const HandleType& handle, std::string_view debug_name) {
    if (!Detail::debug_utils_enabled ||
        VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT == nullptr) {
        return;
    }
    const vk::DebugUtilsObjectNameInfoEXT name_info{
        HandleType::objectType,
        reinterpret_cast<u64>(static_cast<typename HandleType::CType>(handle)),
        debug_name.data(),
    };
    const vk::Result result = device.setDebugUtilsObjectNameEXT(name_info);
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG(Render_Vulkan, "Could not set object debug name: {}", ResultName(result));
    }
}

template <typename HandleType, typename... Args>
void SetObjectName(vk::Device device, const HandleType& handle, const char* format,
                   const Args&... args) {
    const std::string debug_name = fmt::vformat(format, fmt::make_format_args(args...));
    SetObjectName(device, handle, std::string_view{debug_name});
}

// Instance creation, extensions, layers and the debug messenger.
using UniqueInstance = vk::UniqueHandle<vk::Instance, vk::DispatchLoaderDynamic>;
using UniqueDebugMessenger = vk::UniqueHandle<vk::DebugUtilsMessengerEXT, vk::DispatchLoaderDynamic>;

// VK_EXT_layer_settings (newer than the headers in use).
inline constexpr const char* kLayerSettingsExtensionName = "VK_EXT_layer_settings";
enum class LayerSettingType : s32 {
    Bool32 = 0,
    String = 7,
};
struct LayerSetting {
    const char* layer_name;
    const char* setting_name;
    LayerSettingType type;
    u32 value_count;
    const void* values;
};
struct LayerSettingsCreateInfo {
    VkStructureType sType = static_cast<VkStructureType>(1000496000);
    const void* pNext = nullptr;
    u32 settingCount = 0;
    const LayerSetting* pSettings = nullptr;
};

// The twelve settings of the validation and crash-diagnostic layers. The
// values live in the object, so it must stay put while the settings are used.
struct LayerSettings {
    LayerSettings(bool validate_sync, bool validate_gpu, std::string crash_diagnostic_path);
    LayerSettings(const LayerSettings&) = delete;
    LayerSettings& operator=(const LayerSettings&) = delete;

    VkBool32 on = VK_TRUE;
    VkBool32 sync;
    VkBool32 gpu;
    std::string output_path;
    const char* output_path_value;
    std::array<LayerSetting, 12> settings;
    LayerSettingsCreateInfo create_info;
};

[[nodiscard]] UniqueInstance CreateInstance(Frontend::WindowSystemType window_type,
                                            bool enable_validation, bool enable_crash_diagnostic);

[[nodiscard]] std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                                             bool enable_debug_utils);

[[nodiscard]] std::vector<const char*> GetInstanceLayers(bool enable_validation,
                                                         bool enable_crash_diagnostic);

// Empty with one warning when the instance has no VK_EXT_debug_utils.
[[nodiscard]] UniqueDebugMessenger CreateDebugCallback(vk::Instance instance);

// Turns debug-utils messages into log lines; never aborts the call.
VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT type,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void* user_data);

// The caller owns the surface.
[[nodiscard]] vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window);

} // namespace Vulkan
