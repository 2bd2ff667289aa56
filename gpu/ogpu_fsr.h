#pragma once

// The FidelityFX loader's query interface as the provider probe uses it:
// the few records and descriptor types it hands to the loader's ffxQuery.

#include <cstdint>
#include <string>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Ogpu::Ffx {

constexpr uint64_t kQueryGetVersions = 4;
constexpr uint64_t kCreateUpscale = 0x00010000;
constexpr uint64_t kCreateFrameGeneration = 0x00020001;
constexpr uint64_t kQueryUpscaleRatio = 0x00010002;
constexpr uint64_t kCreateBackendVk = 0x01000003;

struct Header {
    uint64_t type;
    Header* next;
};

struct VkDeviceContext {
    VkDevice device;
    VkPhysicalDevice physical_device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
};

struct QueryGetVersions {
    Header header;
    uint64_t create_desc_type;
    VkDeviceContext* device;
    uint64_t* output_count;
    uint64_t* version_ids;
    const char** version_names;
};

struct QueryUpscaleRatio {
    Header header;
    uint32_t quality_mode;
    uint32_t reserved;
    float* out_ratio;
};

struct CreateBackendVk {
    Header header;
    VkDevice device;
    VkPhysicalDevice physical_device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
};

// The loader's ffxQuery: a context (null here) and a descriptor chain; 0 on success.
using QueryFn = uint32_t (*)(void* context, Header* desc);

// The report of a loader that answers through `query` for the device:
// providers of both effects and the upscale ratio of each quality mode.
std::string ProbeReport(QueryFn query, const VkDeviceContext& context);

} // namespace Ogpu::Ffx
