/*
 * Picks a physical device, creates the logical device with the extensions and features found on
 * it, and stores what it learned about formats, limits and memory. The constructor sets the order:
 * choose the device, read its extensions, formats and properties, create the logical device, then
 * collect the facts that depend on which extensions were enabled. An optional extension sets a
 * flag, and where it has a feature record below, that flag decides whether the record joins the
 * create chain. Device ranking, format fallback and budget arithmetic are free functions over
 * plain data, so they need no live device.
 */
#include "video_core/renderer_vulkan/vk_instance.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/container/static_vector.hpp>
#include <fmt/ranges.h>

#include "common/assert.h"
#include "common/log.h"

namespace Vulkan {

namespace {

// Used both to rank devices and to accept the chosen one. Its patch number is 0, so a device that
// reports 1.3.5 passes the comparison.
constexpr u32 kRequiredApiVersion = VK_API_VERSION_1_3;

// Queried besides the two guest tables.
constexpr std::array kMiscFormats = {
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

// Tried in order when a format lacks the requested features.
struct FormatSubstitutes {
    vk::Format format;
    // An unused slot holds eUndefined. The search has to skip it explicitly, because
    // IsFormatSupported answers true for eUndefined and would hand it out as a match.
    std::array<vk::Format, 2> substitutes;
};
// Order matters: eD16UnormS8Uint tries the 24-bit format before the 32-bit float one. A substitute
// is looked up in the queried properties, and that lookup asserts, so each one tried must come
// from a format table or from kMiscFormats.
constexpr std::array kFormatSubstitutes = {
    FormatSubstitutes{vk::Format::eR8G8Srgb, {vk::Format::eR8G8Unorm, vk::Format::eUndefined}},
    FormatSubstitutes{vk::Format::eD16UnormS8Uint,
                      {vk::Format::eD24UnormS8Uint, vk::Format::eD32SfloatS8Uint}},
    FormatSubstitutes{vk::Format::eR8Srgb, {vk::Format::eR8Unorm, vk::Format::eUndefined}},
};

// Uses Vulkan's two-call pattern: ask for the count, then fetch that many. If the number grows
// between the calls, the second returns eIncomplete and the loop starts over with a new count.
std::vector<vk::PhysicalDevice> EnumeratePhysicalDevices(const UniqueInstance& instance) {
    std::vector<vk::PhysicalDevice> devices;
    u32 count = 0;
    vk::Result result;
    do {
        result = instance->enumeratePhysicalDevices(&count, nullptr);
        if (result != vk::Result::eSuccess) {
            break;
        }
        devices.resize(count);
        result = instance->enumeratePhysicalDevices(&count, devices.data());
        // The second call rewrites `count` with the number it filled in, so a list that shrank
        // from 3 to 2 loses its empty last entry here.
        devices.resize(std::min<std::size_t>(count, devices.size()));
    } while (result == vk::Result::eIncomplete);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               ResultName(result));
    return devices;
}

// The same count-and-fetch loop as for devices, but a failure is logged and gives an empty list
// instead of asserting. CreateDevice treats an empty list as fatal, so the failure still stops
// start-up there.
std::vector<std::string> GetSupportedExtensions(vk::PhysicalDevice physical) {
    std::vector<vk::ExtensionProperties> properties;
    u32 count = 0;
    vk::Result result;
    do {
        result = physical.enumerateDeviceExtensionProperties(nullptr, &count, nullptr);
        if (result != vk::Result::eSuccess) {
            break;
        }
        properties.resize(count);
        result = physical.enumerateDeviceExtensionProperties(nullptr, &count, properties.data());
        properties.resize(std::min<std::size_t>(count, properties.size()));
    } while (result == vk::Result::eIncomplete);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not query supported extensions: {}", ResultName(result));
        return {};
    }
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const vk::ExtensionProperties& extension : properties) {
        // The name is a fixed-size array ending in a NUL, and the string takes the characters
        // before it.
        names.emplace_back(extension.extensionName.data());
    }
    return names;
}

// Collects the features of the formats named in the two tables and in kMiscFormats. Later lookups
// read this map and assert on a missing entry, so a format that code asks about has to be
// reachable from one of these three sources.
FormatPropertiesMap GetFormatProperties(vk::PhysicalDevice physical, const FormatTables& tables) {
    FormatPropertiesMap map;
    const auto query = [&](vk::Format format) {
        // Several guest formats can share one host format; the first query fills the entry and
        // repeats cost only a lookup.
        if (map.contains(format)) {
            return;
        }
        // FormatProperties3 is chained because its feature masks are 64 bits wide, the type that
        // the lookups below return. Only this record is kept.
        vk::StructureChain<vk::FormatProperties2, vk::FormatProperties3> chain;
        physical.getFormatProperties2(format, &chain.get<vk::FormatProperties2>());
        map.emplace(format, chain.get<vk::FormatProperties3>());
    };
    for (const FormatRow& row : tables.surface_formats) {
        query(row.vk_format);
    }
    for (const FormatRow& row : tables.depth_formats) {
        query(row.vk_format);
    }
    for (const vk::Format format : kMiscFormats) {
        query(format);
    }
    return map;
}

// Takes the largest single heap, not the sum: local heaps of 8 GiB and 256 MiB give 8 GiB. Without
// a device-local heap the result is 0.
u64 LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    u64 largest = 0;
    for (u32 heap = 0; heap < memory.memoryHeapCount; ++heap) {
        if (memory.memoryHeaps[heap].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, memory.memoryHeaps[heap].size);
        }
    }
    return largest;
}

// Never more than 30 are asked for.
using EnabledExtensions = boost::container::static_vector<const char*, 32>;

// Adds the extension if the device lists it and returns whether it did; a miss leaves `enabled`
// unchanged, which the caller's roll-back of the feedback-loop extension relies on.
bool AddExtension(const std::vector<std::string>& available, EnabledExtensions& enabled,
                  std::string_view extension) {
    const auto it = std::find(available.begin(), available.end(), extension);
    if (it == available.end()) {
        LOG_WARNING(Render_Vulkan, "Extension {} unavailable.", extension);
        return false;
    }
    LOG_INFO(Render_Vulkan, "Enabling extension: {}", extension);
    // Stores a pointer into the string owned by `available`. That vector must not be changed or
    // destroyed before the device has been created from the enabled list.
    enabled.push_back(it->c_str());
    return true;
}

// Links the records that stay in the chain, in order, behind `head`.
struct ChainRecord {
    void* record;
    bool keep;
};
// Rewrites the pNext links, so whatever a kept record pointed to before is dropped. Each record
// must begin with the sType and pNext members that Vulkan structures share, and must stay in place
// until the chain has been used. With the keep flags true, false, true, the first record points
// directly at the third.
void LinkChain(void* head, std::span<const ChainRecord> records) {
    auto* last = static_cast<VkBaseOutStructure*>(head);
    for (const ChainRecord& entry : records) {
        if (!entry.keep) {
            continue;
        }
        auto* const record = static_cast<VkBaseOutStructure*>(entry.record);
        last->pNext = record;
        last = record;
    }
    // Ends the chain at the last kept record. With nothing kept, `last` is still the head and the
    // head gets a null chain.
    last->pNext = nullptr;
}

} // namespace

// Merges the optimal-tiling and buffer features into one mask, so a set bit does not tell which of
// the two uses offers it. Linear-tiling features are not included. Asserts for a format that
// GetFormatProperties did not query.
vk::FormatFeatureFlags2 GetFormatFeatureFlags(const FormatPropertiesMap& table, vk::Format format) {
    const auto it = table.find(format);
    ASSERT_MSG(it != table.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

// True when no requested bit is missing. eUndefined is accepted before the lookup, so it needs no
// entry in the table.
bool IsFormatSupported(const FormatPropertiesMap& table, vk::Format format,
                       vk::FormatFeatureFlags2 flags) {
    if (format == vk::Format::eUndefined) {
        return true;
    }
    // Clears the bits the format has from those asked for. Asking for sampling and colour
    // attachment on a format that has sampling alone leaves the attachment bit, so the answer is
    // false; asking for nothing gives true.
    return (flags & ~GetFormatFeatureFlags(table, format)) == vk::FormatFeatureFlags2{};
}

// Returns the format itself if it will do, otherwise its first substitute that has all the
// requested features.
vk::Format GetSupportedFormat(const FormatPropertiesMap& table, vk::Format format,
                              vk::FormatFeatureFlags2 flags) {
    if (format == vk::Format::eUndefined || IsFormatSupported(table, format, flags)) {
        return format;
    }
    for (const FormatSubstitutes& entry : kFormatSubstitutes) {
        if (entry.format != format) {
            continue;
        }
        for (const vk::Format substitute : entry.substitutes) {
            if (substitute != vk::Format::eUndefined &&
                IsFormatSupported(table, substitute, flags)) {
                return substitute;
            }
        }
    }
    // Without a suitable substitute the caller gets the original format back, although it lacks
    // some of the features. A caller that depends on them has to check again.
    return format;
}

// Ranks by API version, then discrete over other types, then non-CPU over CPU, then by largest
// local heap; a later test counts only when the earlier ones tie. A discrete GPU with 4 GiB thus
// beats an integrated one with 16 GiB when both meet the version. The list is taken by value
// because sorting reorders it, and the returned index is the one stored in the candidate, not its
// place after sorting.
u64 ChooseDevice(std::vector<DeviceCandidate> candidates) {
    ASSERT(!candidates.empty());
    const auto better = [](const DeviceCandidate& a, const DeviceCandidate& b) {
        const auto& pa = a.properties.properties;
        const auto& pb = b.properties.properties;
        const bool a_13 = pa.apiVersion >= kRequiredApiVersion;
        const bool b_13 = pb.apiVersion >= kRequiredApiVersion;
        // Version comes first because the constructor asserts on an older device. Such a device
        // can still be chosen when no candidate meets the version.
        if (a_13 != b_13) {
            return a_13;
        }
        const bool a_discrete = pa.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        const bool b_discrete = pb.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
        if (a_discrete != b_discrete) {
            return a_discrete;
        }
        const bool a_cpu = pa.deviceType == vk::PhysicalDeviceType::eCpu;
        const bool b_cpu = pb.deviceType == vk::PhysicalDeviceType::eCpu;
        // The result is reversed on purpose: if exactly one of the two is a CPU device, `a` is
        // better when `b` is the CPU.
        if (a_cpu != b_cpu) {
            return b_cpu;
        }
        return LargestDeviceLocalHeap(a.memory_properties) >
               LargestDeviceLocalHeap(b.memory_properties);
    };
    // The sort is stable, so among equally ranked devices the one listed first wins.
    std::stable_sort(candidates.begin(), candidates.end(), better);
    return candidates.front().index;
}

std::string DriverVersionName(vk::DriverId driver_id, u32 v) {
    switch (driver_id) {
    case vk::DriverId::eNvidiaProprietary:
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F);
    case vk::DriverId::eIntelProprietaryWindows:
        return fmt::format("{}.{}", v >> 14, v & 0x3FFF);
    default:
        return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3FF, v & 0xFFF);
    }
}

// Works out how much memory may be used and which heaps count towards it. `budget` may be null;
// heap sizes then stand in for budgets and usage counts as 0. A device without heaps gives a
// budget of 0 and an empty heap list.
MemoryBudgetResult ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory,
                                       const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget,
                                       vk::PhysicalDeviceType type) {
    const bool integrated = type == vk::PhysicalDeviceType::eIntegratedGpu;
    MemoryBudgetResult result{0, {}};
    u64 local_sum = 0;
    u64 usage_sum = 0;
    for (u32 heap = 0; heap < memory.memoryHeapCount; ++heap) {
        const bool local =
            static_cast<bool>(memory.memoryHeaps[heap].flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        // A discrete GPU counts its device-local heaps only. An integrated one shares system
        // memory, so its other heaps count too.
        if (!local && !integrated) {
            continue;
        }
        result.valid_heaps.push_back(heap);
        if (local) {
            local_sum += memory.memoryHeaps[heap].size;
        }
        if (budget != nullptr) {
            // The driver's budget replaces the heap size here, while `local_sum` above keeps
            // adding real sizes. The usage gathered alongside it matters only in the integrated
            // branch below.
            result.total_memory_budget += budget->heapBudget[heap];
            usage_sum += budget->heapUsage[heap];
        } else {
            result.total_memory_budget += memory.memoryHeaps[heap].size;
        }
    }
    if (memory.memoryHeapCount == 0) {
        return result;
    }
    u64& total = result.total_memory_budget;
    if (integrated) {
        // Shared memory: leave 8 GiB to the system and what is already in use.
        const s64 left = static_cast<s64>(total - 0x200000000ull - usage_sum);
        // The unsigned subtraction may wrap, and the signed cast turns that into a negative
        // number, which loses this comparison. A total of 16 GiB with 2 GiB in use and 1 GiB local
        // leaves 6 GiB; a total of 6 GiB gives -2 GiB, so the local size of 1 GiB is used instead.
        total = left > static_cast<s64>(local_sum) ? static_cast<u64>(left) : local_sum;
    } else if (total <= 0x200000007ull) {
        // Holds back an eighth, up to 1 GiB. At the limit, 0x200000007 / 8 is exactly 0x40000000,
        // the fixed amount taken in the other branch, so the reserve does not jump: 8 GiB leaves 7
        // GiB and 16 GiB leaves 15 GiB.
        total -= total / 8;
    } else {
        total -= 0x40000000ull;
    }
    return result;
}

Instance::Instance(Frontend::WindowSDL& window, s32 physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic, FormatTables format_tables_)
    : instance{CreateInstance(Frontend::GetWindowSystemInfo(window).type, enable_validation,
                              enable_crash_diagnostic)},
      format_tables{format_tables_} {
    physical_devices = EnumeratePhysicalDevices(instance);
    if (enable_validation) {
        debug_callback = CreateDebugCallback(*instance);
    }

    const u16 num_physical_devices = static_cast<u16>(physical_devices.size());
    ASSERT_MSG(num_physical_devices > 0, "No physical devices found");
    LOG_INFO(Render_Vulkan, "Found {} physical devices", num_physical_devices);

    // A negative index asks for automatic choice; any other value names a device by its place in
    // the enumeration order.
    if (physical_device_index < 0) {
        std::vector<DeviceCandidate> candidates;
        candidates.reserve(num_physical_devices);
        for (u64 index = 0; index < num_physical_devices; ++index) {
            const vk::PhysicalDevice physical = physical_devices[index];
            candidates.push_back(DeviceCandidate{index, physical.getProperties2(),
                                                 physical.getMemoryProperties()});
        }
        physical_device = physical_devices[ChooseDevice(std::move(candidates))];
    } else {
        // Checked before indexing: with two devices, 0 and 1 are accepted and 2 fails.
        ASSERT_MSG(physical_device_index < num_physical_devices,
                   "Invalid physical device index {} provided when only {} devices exist",
                   physical_device_index, num_physical_devices);
        physical_device = physical_devices[static_cast<std::size_t>(physical_device_index)];
    }

    // These members have to be filled before CollectDeviceParameters, which logs the properties
    // and the extension list, and before CreateDevice, which matches the extensions and passes the
    // memory properties to the allocator. The format properties are needed again by
    // CollectImageFormatInfo.
    available_extensions = GetSupportedExtensions(physical_device);
    format_properties = GetFormatProperties(physical_device, format_tables);
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    CollectDeviceParameters();
    ASSERT_MSG(properties.apiVersion >= kRequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               properties.apiVersion >> 22, (properties.apiVersion >> 12) & 0x3FF);

    // Nothing of the GPU side works without the device, its queue and the
    // allocator: stop here rather than fail later on a null device.
    const bool device_created = CreateDevice();
    ASSERT_MSG(device_created, "Failed to create the logical device");

    // Must follow CreateDevice, which decides whether the memory budget extension is enabled.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

Instance::~Instance() {
    // The allocator's memory belongs to the device.
    allocator.reset();
}

// Queries features and properties, selects extensions, finds a queue family, then creates the
// device, its queues and the allocator. Returns false for an empty extension list, no graphics
// queue family or a failed create call; missing required extensions and features assert instead.
bool Instance::CreateDevice() {
    const auto feature_chain = physical_device.getFeatures2<
        vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
        vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features,
        vk::PhysicalDeviceRobustness2FeaturesEXT, vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT,
        vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT,
        vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT,
        vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
        vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT, vk::PhysicalDeviceShaderClockFeaturesKHR>();
    features = feature_chain.get<vk::PhysicalDeviceFeatures2>().features;
    const auto& vk11_queried = feature_chain.get<vk::PhysicalDeviceVulkan11Features>();
    vk12_features = feature_chain.get<vk::PhysicalDeviceVulkan12Features>();
    vk13_features = feature_chain.get<vk::PhysicalDeviceVulkan13Features>();
    // The copies still point into the local query chain, which ends with this function. Clearing
    // pNext keeps the members from holding dangling pointers; the records copied further down are
    // treated the same way.
    vk12_features.pNext = nullptr;
    vk13_features.pNext = nullptr;
    const auto& robustness2 = feature_chain.get<vk::PhysicalDeviceRobustness2FeaturesEXT>();

    const auto properties_chain = physical_device.getProperties2<
        vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan11Properties,
        vk::PhysicalDeviceVulkan12Properties, vk::PhysicalDeviceVulkan13Properties,
        vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    vk11_props = properties_chain.get<vk::PhysicalDeviceVulkan11Properties>();
    vk12_props = properties_chain.get<vk::PhysicalDeviceVulkan12Properties>();
    vk13_props = properties_chain.get<vk::PhysicalDeviceVulkan13Properties>();
    push_descriptor_props = properties_chain.get<vk::PhysicalDevicePushDescriptorPropertiesKHR>();
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    LOG_INFO(Render_Vulkan, "Physical device subgroup size {}", vk11_props.subgroupSize);

    if (available_extensions.empty()) {
        LOG_CRITICAL(Render_Vulkan, "No extensions supported by device.");
        return false;
    }

    // Holds pointers into `available_extensions`, so that member must stay unchanged until the
    // create call below. A newly requested extension also has to fit this list's fixed capacity.
    EnabledExtensions enabled_extensions;
    const auto add_extension = [&](std::string_view extension) {
        return AddExtension(available_extensions, enabled_extensions, extension);
    };

    for (const char* required : {VK_KHR_SWAPCHAIN_EXTENSION_NAME,
                                 VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
                                 VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME,
                                 VK_EXT_ROBUSTNESS_2_EXTENSION_NAME}) {
        // The call is kept outside the assertion so that adding the extension does not depend on
        // the macro evaluating its condition.
        const bool added = add_extension(required);
        ASSERT_MSG(added, "Required Vulkan extension unavailable: {}", required);
    }
    ASSERT_MSG(robustness2.robustBufferAccess2,
               "Required Vulkan feature unavailable: robustBufferAccess2");
    ASSERT_MSG(robustness2.robustImageAccess2,
               "Required Vulkan feature unavailable: robustImageAccess2");
    ASSERT_MSG(robustness2.nullDescriptor, "Required Vulkan feature unavailable: nullDescriptor");

    maintenance_5 = add_extension("VK_KHR_maintenance5");
    maintenance_8 = add_extension("VK_KHR_maintenance8");
    attachment_feedback_loop = add_extension(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME);
    if (attachment_feedback_loop &&
        !add_extension("VK_EXT_attachment_feedback_loop_dynamic_state")) {
        // The layout is used only together with its dynamic state.
        attachment_feedback_loop = false;
        // The failed add pushed nothing, so the last entry is still the layout extension.
        // Requesting another extension between these two would make this remove the wrong one.
        enabled_extensions.pop_back();
    }
    depth_range_unrestricted = add_extension(VK_EXT_DEPTH_RANGE_UNRESTRICTED_EXTENSION_NAME);
    dynamic_state_3 = add_extension(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
    if (dynamic_state_3) {
        // The stored record shows what the device supports. Of these states only the colour write
        // mask is switched on at device creation, so using another one also needs a line where
        // `dynamic_state3` is filled.
        dynamic_state_3_features =
            feature_chain.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>();
        dynamic_state_3_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- extendedDynamicState3ColorWriteMask: {}",
                 dynamic_state_3_features.extendedDynamicState3ColorWriteMask);
    }
    custom_border_color = add_extension(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    depth_clip_control = add_extension(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    depth_clip_enable = add_extension(VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME);
    vertex_input_dynamic_state = add_extension(VK_EXT_VERTEX_INPUT_DYNAMIC_STATE_EXTENSION_NAME);
    list_restart = add_extension(VK_EXT_PRIMITIVE_TOPOLOGY_LIST_RESTART_EXTENSION_NAME);
    if (list_restart) {
        list_restart_features =
            feature_chain.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
        list_restart_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- primitiveTopologyListRestart: {}",
                 list_restart_features.primitiveTopologyListRestart);
        LOG_INFO(Render_Vulkan, "- primitiveTopologyPatchListRestart: {}",
                 list_restart_features.primitiveTopologyPatchListRestart);
    }
    amd_shader_explicit_vertex_parameter =
        add_extension(VK_AMD_SHADER_EXPLICIT_VERTEX_PARAMETER_EXTENSION_NAME);
    // The KHR barycentric extension is requested only when the AMD one is absent, so a device
    // offering both gets the AMD one alone.
    if (!amd_shader_explicit_vertex_parameter) {
        fragment_shader_barycentric = add_extension(VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME);
    }
    provoking_vertex = add_extension(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME);
    shader_stencil_export = add_extension(VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
    image_load_store_lod = add_extension(VK_AMD_SHADER_IMAGE_LOAD_STORE_LOD_EXTENSION_NAME);
    amd_gcn_shader = add_extension(VK_AMD_GCN_SHADER_EXTENSION_NAME);
    amd_shader_trinary_minmax = add_extension(VK_AMD_SHADER_TRINARY_MINMAX_EXTENSION_NAME);
    nv_framebuffer_mixed_samples = add_extension(VK_NV_FRAMEBUFFER_MIXED_SAMPLES_EXTENSION_NAME);
    amd_mixed_attachment_samples = add_extension(VK_AMD_MIXED_ATTACHMENT_SAMPLES_EXTENSION_NAME);
    shader_atomic_float = add_extension(VK_EXT_SHADER_ATOMIC_FLOAT_EXTENSION_NAME);
    shader_atomic_float2 = add_extension(VK_EXT_SHADER_ATOMIC_FLOAT_2_EXTENSION_NAME);
    if (shader_atomic_float2) {
        shader_atomic_float2_features =
            feature_chain.get<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>();
        shader_atomic_float2_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- shaderBufferFloat32AtomicMinMax: {}",
                 shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax);
        LOG_INFO(Render_Vulkan, "- shaderImageFloat32AtomicMinMax: {}",
                 shader_atomic_float2_features.shaderImageFloat32AtomicMinMax);
    }
    workgroup_memory_explicit_layout =
        add_extension(VK_KHR_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_EXTENSION_NAME);
    if (workgroup_memory_explicit_layout) {
        workgroup_memory_explicit_layout_features =
            feature_chain.get<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>();
        workgroup_memory_explicit_layout_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout: {}",
                 workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout);
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayoutScalarBlockLayout: {}",
                 workgroup_memory_explicit_layout_features
                     .workgroupMemoryExplicitLayoutScalarBlockLayout);
        LOG_INFO(Render_Vulkan, "- workgroupMemoryExplicitLayout16BitAccess: {}",
                 workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout16BitAccess);
    }
    image_2d_view_of_3d = add_extension(VK_EXT_IMAGE_2D_VIEW_OF_3D_EXTENSION_NAME);
    if (image_2d_view_of_3d) {
        image_2d_view_of_3d_features =
            feature_chain.get<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>();
        image_2d_view_of_3d_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- image2DViewOf3D: {}",
                 image_2d_view_of_3d_features.image2DViewOf3D);
        LOG_INFO(Render_Vulkan, "- sampler2DViewOf3D: {}",
                 image_2d_view_of_3d_features.sampler2DViewOf3D);
    }
    image_view_min_lod = add_extension(VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME);
    // This flag also governs the memory queries: CollectPhysicalMemoryInfo and
    // GetDeviceMemoryUsage read the budget record only when it is set.
    memory_budget = add_extension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    shader_clock = add_extension(VK_KHR_SHADER_CLOCK_EXTENSION_NAME);
    if (shader_clock) {
        shader_clock_features = feature_chain.get<vk::PhysicalDeviceShaderClockFeaturesKHR>();
        shader_clock_features.pNext = nullptr;
        LOG_INFO(Render_Vulkan, "- shaderSubgroupClock: {}",
                 shader_clock_features.shaderSubgroupClock);
    }

    const std::vector<vk::QueueFamilyProperties> families =
        physical_device.getQueueFamilyProperties();
    if (families.empty()) {
        LOG_CRITICAL(Render_Vulkan, "Physical device reported no queues.");
        return false;
    }
    bool graphics_found = false;
    // The loop runs on after a match, so the last graphics family is the one used: with graphics
    // in families 0 and 2, the index becomes 2.
    for (u32 index = 0; index < families.size(); ++index) {
        if (families[index].queueFlags & vk::QueueFlagBits::eGraphics) {
            queue_family_index = index;
            graphics_found = true;
        }
    }
    if (!graphics_found) {
        LOG_CRITICAL(Render_Vulkan, "Unable to find graphics and/or present queues.");
        return false;
    }

    static constexpr float queue_priority = 1.0f;
    // Requests one queue. The record points at the priority value, which is static and so outlives
    // the create call.
    const vk::DeviceQueueCreateInfo queue_info{{}, queue_family_index, 1, &queue_priority};

    // The records of the create chain, every one of them built; those whose
    // extension is not enabled are left out when the chain is linked.
    vk::PhysicalDeviceFeatures2 features2{};
    vk::PhysicalDeviceFeatures& f = features2.features;
    // From here on, support is copied feature by feature, and whatever is not listed stays
    // disabled even if the device has it. The stored feature members keep the reported values, so
    // code that needs a further feature has to have it copied here as well as find it set there.
    // Unsupported features copy as false and do not make device creation fail.
    f.robustBufferAccess = features.robustBufferAccess;
    f.imageCubeArray = features.imageCubeArray;
    f.independentBlend = features.independentBlend;
    f.geometryShader = features.geometryShader;
    f.tessellationShader = features.tessellationShader;
    f.sampleRateShading = features.sampleRateShading;
    f.dualSrcBlend = features.dualSrcBlend;
    f.logicOp = features.logicOp;
    f.multiDrawIndirect = features.multiDrawIndirect;
    f.depthClamp = features.depthClamp;
    f.depthBiasClamp = features.depthBiasClamp;
    f.fillModeNonSolid = features.fillModeNonSolid;
    f.depthBounds = features.depthBounds;
    f.wideLines = features.wideLines;
    f.multiViewport = features.multiViewport;
    f.samplerAnisotropy = features.samplerAnisotropy;
    f.vertexPipelineStoresAndAtomics = features.vertexPipelineStoresAndAtomics;
    f.fragmentStoresAndAtomics = features.fragmentStoresAndAtomics;
    f.shaderImageGatherExtended = features.shaderImageGatherExtended;
    f.shaderStorageImageExtendedFormats = features.shaderStorageImageExtendedFormats;
    f.shaderStorageImageMultisample = features.shaderStorageImageMultisample;
    f.shaderClipDistance = features.shaderClipDistance;
    f.shaderFloat64 = features.shaderFloat64;
    f.shaderInt64 = features.shaderInt64;
    f.shaderInt16 = features.shaderInt16;
    f.sparseBinding = features.sparseBinding;
    f.sparseResidencyBuffer = features.sparseResidencyBuffer;

    vk::PhysicalDeviceVulkan11Features vk11{};
    vk11.storageBuffer16BitAccess = vk11_queried.storageBuffer16BitAccess;
    vk11.shaderDrawParameters = vk11_queried.shaderDrawParameters;

    // The same rule holds for the core 1.2 features: `vk12_features` describes the device, while
    // this record says what is enabled.
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk12.samplerMirrorClampToEdge = vk12_features.samplerMirrorClampToEdge;
    vk12.drawIndirectCount = vk12_features.drawIndirectCount;
    vk12.storageBuffer8BitAccess = vk12_features.storageBuffer8BitAccess;
    vk12.shaderBufferInt64Atomics = vk12_features.shaderBufferInt64Atomics;
    vk12.shaderSharedInt64Atomics = vk12_features.shaderSharedInt64Atomics;
    vk12.shaderFloat16 = vk12_features.shaderFloat16;
    vk12.shaderInt8 = vk12_features.shaderInt8;
    vk12.scalarBlockLayout = vk12_features.scalarBlockLayout;
    vk12.uniformBufferStandardLayout = vk12_features.uniformBufferStandardLayout;
    vk12.separateDepthStencilLayouts = vk12_features.separateDepthStencilLayouts;
    vk12.hostQueryReset = vk12_features.hostQueryReset;
    vk12.timelineSemaphore = vk12_features.timelineSemaphore;
    vk12.bufferDeviceAddress = vk12_features.bufferDeviceAddress;
    vk12.shaderOutputLayer = vk12_features.shaderOutputLayer;

    // Core 1.3 features follow the same pattern. Rendering without render pass objects needs
    // dynamicRendering, so pipelines built on it depend on this copy.
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk13.robustImageAccess = vk13_features.robustImageAccess;
    vk13.shaderDemoteToHelperInvocation = vk13_features.shaderDemoteToHelperInvocation;
    vk13.subgroupSizeControl = vk13_features.subgroupSizeControl;
    vk13.synchronization2 = vk13_features.synchronization2;
    vk13.dynamicRendering = vk13_features.dynamicRendering;
    vk13.maintenance4 = vk13_features.maintenance4;

    vk::PhysicalDeviceCustomBorderColorFeaturesEXT custom_border{VK_TRUE, VK_TRUE};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state3{};
    dynamic_state3.extendedDynamicState3ColorWriteMask =
        dynamic_state_3_features.extendedDynamicState3ColorWriteMask;
    vk::PhysicalDeviceDepthClipControlFeaturesEXT clip_control{VK_TRUE};
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT clip_enable{VK_TRUE};
    // All three can be set without copying because the assertions above have already required
    // them. robustBufferAccess2 also needs the plain robustBufferAccess feature, which is copied
    // into the core features above.
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness{VK_TRUE, VK_TRUE, VK_TRUE};
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input{VK_TRUE};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT topology_restart{
        list_restart_features.primitiveTopologyListRestart,
        list_restart_features.primitiveTopologyPatchListRestart};
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR barycentric{VK_TRUE};
    // Enables choosing the last vertex as the provoking one; the transform feedback guarantee that
    // goes with it is left off.
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking{VK_TRUE, VK_FALSE};
    // Enables instance-rate divisors but not a divisor of zero, so vertex input must not use zero
    // with this device.
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor{VK_TRUE, VK_FALSE};
    PhysicalDeviceMaintenance5Features maintenance5{.maintenance5 = VK_TRUE};
    PhysicalDeviceMaintenance8Features maintenance8{.maintenance8 = VK_TRUE};
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_layout{VK_TRUE};
    PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeatures feedback_dynamic{
        .attachmentFeedbackLoopDynamicState = VK_TRUE};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2{};
    atomic_float2.shaderBufferFloat32AtomicMinMax =
        shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax;
    atomic_float2.shaderImageFloat32AtomicMinMax =
        shader_atomic_float2_features.shaderImageFloat32AtomicMinMax;
    // The third value, 8-bit access, stays off whatever the device reports; the other three are
    // copied from the query.
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_layout{
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout,
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayoutScalarBlockLayout,
        VK_FALSE,
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout16BitAccess};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT view_of_3d{
        image_2d_view_of_3d_features.image2DViewOf3D,
        image_2d_view_of_3d_features.sampler2DViewOf3D};
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT min_lod{VK_TRUE};
    vk::PhysicalDeviceShaderClockFeaturesKHR clock{VK_FALSE,
                                                   shader_clock_features.shaderSubgroupClock};

    // The last argument, the plain feature pointer, has to be null because the features travel in
    // the chained PhysicalDeviceFeatures2 record, and Vulkan does not allow both.
    vk::DeviceCreateInfo device_info{{}, queue_info, {}, {}, nullptr};
    device_info.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
    device_info.ppEnabledExtensionNames = enabled_extensions.data();
    // Pairs each record with the flag of its extension; a record chained without its extension
    // would make the create call invalid. The core records, robustness and the divisor are fixed
    // to true because their support is required earlier. A new record means raising the array size
    // as well.
    const std::array<ChainRecord, 23> chain = {{
        {&features2, true},
        {&vk11, true},
        {&vk12, true},
        {&vk13, true},
        {&custom_border, custom_border_color},
        {&dynamic_state3, dynamic_state_3},
        {&clip_control, depth_clip_control},
        {&clip_enable, depth_clip_enable},
        {&robustness, true},
        {&vertex_input, vertex_input_dynamic_state},
        {&topology_restart, list_restart},
        {&barycentric, fragment_shader_barycentric},
        {&provoking, provoking_vertex},
        {&divisor, true},
        {&maintenance5, maintenance_5},
        {&maintenance8, maintenance_8},
        {&feedback_layout, attachment_feedback_loop},
        {&feedback_dynamic, attachment_feedback_loop},
        {&atomic_float2, shader_atomic_float2},
        {&workgroup_layout, workgroup_memory_explicit_layout},
        {&view_of_3d, image_2d_view_of_3d},
        {&min_lod, image_view_min_lod},
        {&clock, shader_clock},
    }};
    // Done last, once the records are complete. They are locals of this function and so remain
    // valid through the create call.
    LinkChain(&device_info, chain);

    vk::Device made;
    const vk::Result result = physical_device.createDevice(&device_info, nullptr, &made);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to create device: {}", ResultName(result));
        return false;
    }
    // Ownership starts here: the deleter destroys the device through the default dispatcher. The
    // failure path above returns before anything needs destroying.
    device = vk::UniqueHandle<vk::Device, vk::DispatchLoaderDynamic>{
        made, vk::ObjectDestroy<vk::NoParent, vk::DispatchLoaderDynamic>{
                  nullptr, VULKAN_HPP_DEFAULT_DISPATCHER}};
    // Loads the entry points of this device, replacing those that went through the instance. It
    // comes before the queues are fetched and the allocator is made, so their calls use the
    // device's own functions.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    Detail::RunDispatchHook(Detail::DispatchStage::Device);

    // Both members name the same queue, index 0 of one family. Submitting through one and
    // presenting through the other from different threads therefore needs a common lock.
    graphics_queue = device->getQueue(queue_family_index, 0);
    present_queue = device->getQueue(queue_family_index, 0);
    CreateAllocator();
    return true;
}

// Needs the device and the memory, limit and feature members, so it runs at the end of
// CreateDevice. The address flag may come from the reported features because bufferDeviceAddress
// is enabled exactly as reported.
void Instance::CreateAllocator() {
    allocator = std::make_unique<MemoryAllocator>(*device, memory_properties,
                                                  properties.limits.nonCoherentAtomSize,
                                                  vk12_features.bufferDeviceAddress == VK_TRUE);
}

// Stores the driver's identity and name and logs a summary of the GPU. It runs before the version
// assertion, so the log already describes a device that is then rejected.
void Instance::CollectDeviceParameters() {
    const auto chain =
        physical_device
            .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceDriverProperties>();
    const auto& driver = chain.get<vk::PhysicalDeviceDriverProperties>();
    // Set before GetDriverVersionName is called below, which picks the bit layout by it.
    // CollectToolingInfo reads it too.
    driver_id = driver.driverID;
    vendor_name = driver.driverName.data();

    const std::string model_name{properties.deviceName.data()};
    const std::string driver_text = fmt::format("{} {}", vendor_name, GetDriverVersionName());
    const u32 api = properties.apiVersion;
    const std::string api_text = fmt::format("{}.{}.{}", api >> 22, (api >> 12) & 0x3FF, api & 0xFFF);
    const std::string extensions = fmt::format("{}", fmt::join(available_extensions, ", "));

    LOG_INFO(Render_Vulkan, "GPU_Vendor: {}", vendor_name);
    LOG_INFO(Render_Vulkan, "GPU_Model: {}", model_name);
    LOG_INFO(Render_Vulkan, "GPU_Integrated: {}",
             properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu ? "Yes" : "No");
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Driver: {}", driver_text);
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Version: {}", api_text);
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Extensions: {}", extensions);
}

std::string Instance::GetDriverVersionName() const {
    return DriverVersionName(driver_id, properties.driverVersion);
}

// Fills the budget and the list of counted heaps. GetDeviceMemoryUsage sums over that list, so
// before this has run its result would leave out heaps.
void Instance::CollectPhysicalMemoryInfo() {
    vk::StructureChain<vk::PhysicalDeviceMemoryProperties2, vk::PhysicalDeviceMemoryBudgetPropertiesEXT>
        chain;
    if (!memory_budget) {
        // Takes the budget record off the chain when the extension is not enabled, so the driver
        // never sees it. The null pointer passed below then makes the arithmetic fall back to heap
        // sizes.
        chain.unlink<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    }
    physical_device.getMemoryProperties2(&chain.get<vk::PhysicalDeviceMemoryProperties2>());
    MemoryBudgetResult result = ComputeMemoryBudget(
        chain.get<vk::PhysicalDeviceMemoryProperties2>().memoryProperties,
        memory_budget ? &chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>() : nullptr,
        properties.deviceType);
    total_memory_budget = result.total_memory_budget;
    valid_heaps = std::move(result.valid_heaps);
}

u64 Instance::GetDeviceMemoryUsage() const {
    // The budget record is chained only when the extension is enabled (a
    // driver without it need not know the record); otherwise the allocator's
    // own count is the usage.
    if (!memory_budget) {
        u64 counted = 0;
        // Sums the heaps that the budget was computed from, so usage and budget cover the same
        // memory and can be compared.
        for (const u64 heap : valid_heaps) {
            counted += allocator->GetHeapBudget().Usage(static_cast<u32>(heap));
        }
        return counted;
    }
    vk::StructureChain<vk::PhysicalDeviceMemoryProperties2, vk::PhysicalDeviceMemoryBudgetPropertiesEXT>
        chain;
    physical_device.getMemoryProperties2(&chain.get<vk::PhysicalDeviceMemoryProperties2>());
    const auto& budget = chain.get<vk::PhysicalDeviceMemoryBudgetPropertiesEXT>();
    u64 usage = 0;
    for (const u64 heap : valid_heaps) {
        // This is the driver's current figure for the heap, read anew on each call. The heap
        // numbers in `valid_heaps` are Vulkan heap indices and index this array directly.
        usage += budget.heapUsage[heap];
    }
    return usage;
}

// Probes block texel views, then warns about table formats the device does not fully support.
// Missing features are only reported; nothing is disabled or replaced here.
void Instance::CollectImageFormatInfo() {
    const vk::PhysicalDeviceImageFormatInfo2 probe{
        vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled, vk::ImageCreateFlagBits::eBlockTexelViewCompatible};
    vk::ImageFormatProperties2 probe_result{};
    // The answer for this one BC1 format and usage stands for block-compressed formats in general.
    // Any result other than success, including an ordinary "format not supported", counts as no.
    supports_block_texel_view =
        physical_device.getImageFormatProperties2(&probe, &probe_result) == vk::Result::eSuccess;
    LOG_INFO(Render_Vulkan, "Block Texel View support: {}", supports_block_texel_view ? "Yes" : "No");

    // Features a row asks for that its host format lacks; none for rows without one.
    const auto missing_features = [this](const FormatRow& row) {
        // Rows without a host format are left out of the warnings. For the rest, a row asking for
        // sampling and blending on a format with sampling alone yields the blending bit.
        return row.vk_format == vk::Format::eUndefined
                   ? vk::FormatFeatureFlags2{}
                   : row.flags & ~GetFormatFeatureFlags(row.vk_format);
    };
    for (const FormatRow& row : format_tables.surface_formats) {
        // An empty mask converts to false, so a fully supported row logs nothing.
        if (const vk::FormatFeatureFlags2 missing = missing_features(row)) {
            LOG_WARNING(Render_Vulkan,
                        "Surface format data_format={}, number_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.guest_format, row.guest_second_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
    }
    for (const FormatRow& row : format_tables.depth_formats) {
        if (const vk::FormatFeatureFlags2 missing = missing_features(row)) {
            LOG_WARNING(Render_Vulkan,
                        "Depth format z_format={}, stencil_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        row.guest_format, row.guest_second_format, vk::to_string(row.vk_format),
                        vk::to_string(missing));
        }
    }
}

// Logs the debugging and profiling tools that Vulkan reports as attached. It stores nothing, and a
// failed query leads to an error message, not to a stop.
void Instance::CollectToolingInfo() const {
    // With these two drivers the function returns before any tool query is made. It depends on
    // `driver_id`, which CollectDeviceParameters has set earlier in the constructor.
    if (driver_id == vk::DriverId::eAmdProprietary ||
        driver_id == vk::DriverId::eIntelProprietaryWindows) {
        return;
    }
    std::vector<vk::PhysicalDeviceToolProperties> tools;
    u32 count = 0;
    vk::Result result;
    do {
        result = physical_device.getToolProperties(&count, nullptr);
        if (result != vk::Result::eSuccess) {
            break;
        }
        tools.resize(count);
        result = physical_device.getToolProperties(&count, tools.data());
        // Drops entries the second call did not fill, in case a tool detached between the two
        // calls; if one attached instead, eIncomplete repeats the loop.
        tools.resize(std::min<std::size_t>(count, tools.size()));
    } while (result == vk::Result::eIncomplete);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not get Vulkan tool properties: {}", ResultName(result));
    }
    for (const vk::PhysicalDeviceToolProperties& tool : tools) {
        LOG_INFO(Render_Vulkan, "Attached debugging tool: {}", std::string_view{tool.name.data()});
    }
}

} // namespace Vulkan
