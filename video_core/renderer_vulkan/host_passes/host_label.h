#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

// A debug-utils label around a host pass's commands, with ORVAND_VK_MARKERS
// set and the label entry points loaded (they are there only when the
// instance has VK_EXT_debug_utils); otherwise nothing is recorded.
class ScopedHostLabel {
public:
    ScopedHostLabel(vk::CommandBuffer cmdbuf, const char* name);
    ~ScopedHostLabel();
    ScopedHostLabel(const ScopedHostLabel&) = delete;
    ScopedHostLabel& operator=(const ScopedHostLabel&) = delete;

private:
    vk::CommandBuffer cmdbuf;
    bool active;
};

} // namespace Vulkan::HostPasses
