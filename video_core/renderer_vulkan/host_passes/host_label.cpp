/*
 * Opens a debug-utils label when constructed and closes it when destroyed, following one decision
 * taken in the constructor.
 */
#include "video_core/renderer_vulkan/host_passes/host_label.h"

#include "common/emulator_settings.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

ScopedHostLabel::ScopedHostLabel(vk::CommandBuffer cmdbuf_, const char* name)
    : cmdbuf{cmdbuf_},
      active{EmulatorSettingsImpl::IsVkHostMarkersEnabled() && Detail::debug_utils_enabled &&
             VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT != nullptr &&
             VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT != nullptr} {
    if (active) {
        cmdbuf.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{name, {0.0f, 0.0f, 0.0f, 0.0f}});
    }
}

// Reuses the stored decision, so a begin always gets its end even if the marker setting changes in
// between.
ScopedHostLabel::~ScopedHostLabel() {
    if (active) {
        cmdbuf.endDebugUtilsLabelEXT();
    }
}

} // namespace Vulkan::HostPasses
