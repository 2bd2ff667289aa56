/*
 * Declares the long-lived Vulkan context that the renderer is built around, plus the helpers that
 * make its decisions. Choices about formats, devices, driver version text and memory budgets are
 * free functions over plain records, so they can run without a live device. Instance holds the
 * resulting handles and the property and feature records, and answers queries through small const
 * accessors. Support questions are answered from a flag, from a bit in a feature record, or from
 * both together. Handles, references and the allocator pointer handed out here still belong to the
 * Instance and must not be used after it is destroyed.
 */
#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

// One row of a guest format table: two guest codes (data and number format,
// or Z and stencil format), the host format used for them (Undefined where
// there is none) and the features the system needs of it.
struct FormatRow {
    u32 guest_format;
    u32 guest_second_format;
    vk::Format vk_format;
    // The 64-bit flag form, the same one vk::FormatProperties3 carries, so a requirement can be
    // tested against a table entry without conversion.
    vk::FormatFeatureFlags2 flags;
};

// The guest colour and depth format tables, read while the instance is built.
struct FormatTables {
    // Spans only view the rows. Copying a FormatTables copies no rows, so the arrays behind it
    // must stay alive for as long as the tables are read.
    std::span<const FormatRow> surface_formats;
    std::span<const FormatRow> depth_formats;
};

using FormatPropertiesMap = std::unordered_map<vk::Format, vk::FormatProperties3>;

// Format lookups over a filled table (the instance's, or a test's).
[[nodiscard]] vk::FormatFeatureFlags2 GetFormatFeatureFlags(const FormatPropertiesMap& table,
                                                            vk::Format format);
[[nodiscard]] bool IsFormatSupported(const FormatPropertiesMap& table, vk::Format format,
                                     vk::FormatFeatureFlags2 flags);
[[nodiscard]] vk::Format GetSupportedFormat(const FormatPropertiesMap& table, vk::Format format,
                                            vk::FormatFeatureFlags2 flags);

// One physical device as the automatic choice sees it.
struct DeviceCandidate {
    u64 index;
    // This is the extensible form with a pNext pointer. Copying a candidate copies that pointer
    // and not the records it leads to, so anything chained here must outlive all copies.
    vk::PhysicalDeviceProperties2 properties;
    vk::PhysicalDeviceMemoryProperties memory_properties;
};

// The index of the best candidate: Vulkan 1.3 first, then a discrete GPU,
// then anything but a CPU device, then the larger device-local heap; ties
// keep loader order.
[[nodiscard]] u64 ChooseDevice(std::vector<DeviceCandidate> candidates);

// The driver version as its maker writes it.
[[nodiscard]] std::string DriverVersionName(vk::DriverId driver_id, u32 driver_version);

// What the texture cache may plan with, from the heaps (and the budget
// record when VK_EXT_memory_budget is there, else null).
struct MemoryBudgetResult {
    u64 total_memory_budget;
    std::vector<u64> valid_heaps;
};
[[nodiscard]] MemoryBudgetResult ComputeMemoryBudget(
    const vk::PhysicalDeviceMemoryProperties& properties,
    const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget, vk::PhysicalDeviceType type);

// Records newer than the headers in use.
struct PhysicalDeviceMaintenance5Features {
    VkStructureType sType = static_cast<VkStructureType>(1000470000);
    void* pNext = nullptr;
    VkBool32 maintenance5 = VK_FALSE;
};
struct PhysicalDeviceMaintenance8Features {
    VkStructureType sType = static_cast<VkStructureType>(1000574000);
    void* pNext = nullptr;
    VkBool32 maintenance8 = VK_FALSE;
};
struct PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeatures {
    VkStructureType sType = static_cast<VkStructureType>(1000524000);
    void* pNext = nullptr;
    VkBool32 attachmentFeedbackLoopDynamicState = VK_FALSE;
};

// The GPU side's one Vulkan context: instance, chosen physical device, the
// logical device with its one queue, the memory allocator and the device's
// facts. Built once by the presenter; read-only afterwards, so any thread
// may read it through the accessors.
class Instance {
public:
    // Takes the format tables by value, which copies the two spans but not their rows.
    Instance(Frontend::WindowSDL& window, s32 physical_device_index, bool enable_validation,
             bool enable_crash_diagnostic, FormatTables format_tables);
    ~Instance();
    // Neither copied nor moved: accessors give out references to members and the allocator's raw
    // pointer, so the object has to stay at one address. It must therefore be constructed in
    // place, for example through std::unique_ptr.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    Instance(Instance&&) = delete;
    Instance& operator=(Instance&&) = delete;

    [[nodiscard]] u64 GetDeviceMemoryUsage() const;
    [[nodiscard]] std::string GetDriverVersionName() const;

    // The Vulkan:: qualifier is needed in these three wrappers. Inside the class the member name
    // hides the free function of the same name, so an unqualified call would find only the member
    // and fail to compile.
    [[nodiscard]] vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const {
        return Vulkan::GetFormatFeatureFlags(format_properties, format);
    }
    [[nodiscard]] bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 flags) const {
        return Vulkan::IsFormatSupported(format_properties, format, flags);
    }
    [[nodiscard]] vk::Format GetSupportedFormat(vk::Format format,
                                                vk::FormatFeatureFlags2 flags) const {
        return Vulkan::GetSupportedFormat(format_properties, format, flags);
    }

    // Returns the bare handle; ownership stays with the unique handle, so the caller must not
    // destroy it. The same holds for GetDevice.
    vk::Instance GetInstance() const {
        return *instance;
    }
    vk::PhysicalDevice GetPhysicalDevice() const {
        return physical_device;
    }
    vk::Device GetDevice() const {
        return *device;
    }
    // The record accessors return references into this object. Copy the record if it has to
    // outlive the Instance.
    const vk::PhysicalDeviceProperties& GetProperties() const {
        return properties;
    }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }
    u32 GetSubgroupSize() const {
        return vk11_props.subgroupSize;
    }
    const vk::PhysicalDeviceVulkan12Properties& GetVk12Properties() const {
        return vk12_props;
    }
    const vk::PhysicalDeviceVulkan13Properties& GetVk13Properties() const {
        return vk13_props;
    }
    u32 GetMaxPushDescriptors() const {
        return push_descriptor_props.maxPushDescriptors;
    }
    const vk::PhysicalDeviceFeatures& GetFeatures() const {
        return features;
    }
    const vk::PhysicalDeviceVulkan12Features& GetVk12Features() const {
        return vk12_features;
    }
    const vk::PhysicalDeviceVulkan13Features& GetVk13Features() const {
        return vk13_features;
    }
    // Reads the colour write mask bit alone. Extended dynamic state 3 has a separate feature bit
    // for each state, so IsDynamicState3Supported does not answer this question.
    bool IsDynamicColorWriteMaskSupported() const {
        return dynamic_state_3_features.extendedDynamicState3ColorWriteMask;
    }
    // Buffer and image min/max on 32-bit floats are separate features, so one may be there without
    // the other. Ask the question that matches the resource the shader works on.
    bool IsShaderAtomicFloatBuffer32MinMaxSupported() const {
        return shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax;
    }
    bool IsShaderAtomicFloatImage32MinMaxSupported() const {
        return shader_atomic_float2_features.shaderImageFloat32AtomicMinMax;
    }
    vk::DriverId GetDriverID() const {
        return driver_id;
    }
    const std::string& GetVendorName() const {
        return vendor_name;
    }
    // The pointer is not const although the method is, because allocating changes the allocator's
    // own state. The Instance keeps ownership, so never delete it.
    MemoryAllocator* GetAllocator() const {
        return allocator.get();
    }
    vk::Queue GetPresentQueue() const {
        return present_queue;
    }
    vk::Queue GetGraphicsQueue() const {
        return graphics_queue;
    }
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const {
        return physical_devices;
    }
    const std::vector<std::string>& GetAvailableExtensions() const {
        return available_extensions;
    }
    // Graphics and present report the same family, so an image passing from rendering to
    // presentation needs no queue family ownership transfer.
    u32 GetGraphicsQueueFamilyIndex() const {
        return queue_family_index;
    }
    u32 GetPresentQueueFamilyIndex() const {
        return queue_family_index;
    }
    u64 GetTotalMemoryBudget() const {
        return total_memory_budget;
    }
    bool IsBlockTexelViewSupported() const {
        return supports_block_texel_view;
    }

    bool IsCustomBorderColorSupported() const {
        return custom_border_color;
    }
    bool IsFragmentShaderBarycentricSupported() const {
        return fragment_shader_barycentric;
    }
    bool IsAmdShaderExplicitVertexParameterSupported() const {
        return amd_shader_explicit_vertex_parameter;
    }
    bool IsDepthClipControlSupported() const {
        return depth_clip_control;
    }
    bool IsDepthClipEnableSupported() const {
        return depth_clip_enable;
    }
    bool IsDynamicState3Supported() const {
        return dynamic_state_3;
    }
    bool IsDepthRangeUnrestrictedSupported() const {
        return depth_range_unrestricted;
    }
    bool IsVertexInputDynamicStateSupported() const {
        return vertex_input_dynamic_state;
    }
    // Needs both the flag and the feature bit. Lists and patch lists have separate bits: with
    // list_restart true, primitiveTopologyListRestart set and primitiveTopologyPatchListRestart
    // clear, this returns true while IsPatchListRestartSupported returns false.
    bool IsListRestartSupported() const {
        return list_restart && list_restart_features.primitiveTopologyListRestart;
    }
    bool IsPatchListRestartSupported() const {
        return list_restart && list_restart_features.primitiveTopologyPatchListRestart;
    }
    bool IsProvokingVertexSupported() const {
        return provoking_vertex;
    }
    bool IsShaderStencilExportSupported() const {
        return shader_stencil_export;
    }
    bool IsImageLoadStoreLodSupported() const {
        return image_load_store_lod;
    }
    bool IsAmdGcnShaderSupported() const {
        return amd_gcn_shader;
    }
    bool IsAmdShaderTrinaryMinmaxSupported() const {
        return amd_shader_trinary_minmax;
    }
    bool IsNvFramebufferMixedSamplesSupported() const {
        return nv_framebuffer_mixed_samples;
    }
    bool IsAmdMixedAttachmentSamplesSupported() const {
        return amd_mixed_attachment_samples;
    }
    bool IsShaderAtomicFloatSupported() const {
        return shader_atomic_float;
    }
    bool IsShaderAtomicFloat2Supported() const {
        return shader_atomic_float2;
    }
    // True only when the 16-bit access bit is there as well as the base feature. A device offering
    // explicit layout without 16-bit access counts as unsupported, so shader code relying on this
    // answer may use 16-bit workgroup blocks.
    bool IsWorkgroupMemoryExplicitLayoutSupported() const {
        return workgroup_memory_explicit_layout &&
               workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout &&
               workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout16BitAccess;
    }
    bool IsMaintenance5Supported() const {
        return maintenance_5;
    }
    bool IsMaintenance8Supported() const {
        return maintenance_8;
    }
    bool IsAttachmentFeedbackLoopLayoutSupported() const {
        return attachment_feedback_loop;
    }
    // Asks for both bits since they cover different uses: image2DViewOf3D allows a 2D view of a 3D
    // image as a storage image, sampler2DViewOf3D allows it for sampling. With just the first one
    // set the answer is false.
    bool IsImage2DViewOf3DSupported() const {
        return image_2d_view_of_3d && image_2d_view_of_3d_features.image2DViewOf3D &&
               image_2d_view_of_3d_features.sampler2DViewOf3D;
    }
    bool IsImageViewMinLodSupported() const {
        return image_view_min_lod;
    }
    // Checks the subgroup clock only. The device-wide clock is a separate bit of the same record
    // and is not covered by a true result.
    bool IsShaderClockSupported() const {
        return shader_clock && shader_clock_features.shaderSubgroupClock;
    }
    bool IsMemoryBudgetSupported() const {
        return memory_budget;
    }

private:
    bool CreateDevice();
    // MemoryAllocator's constructor takes the logical device, the memory properties, the
    // non-coherent atom size and the buffer device address setting, so all four have to be known
    // before this runs.
    void CreateAllocator();
    void CollectDeviceParameters();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo();
    // Const, unlike the other steps, so it leaves the ordinary members unchanged.
    void CollectToolingInfo() const;

    // Declaration order matters from here on, because members are destroyed in reverse. The
    // instance comes first so that it goes last, after the debug messenger, the allocator and the
    // device that depend on it.
    UniqueInstance instance;
    // A plain handle with nothing to destroy; it is valid for as long as the instance is.
    vk::PhysicalDevice physical_device;
    vk::UniqueHandle<vk::Device, vk::DispatchLoaderDynamic> device;
    vk::PhysicalDeviceProperties properties;
    vk::PhysicalDeviceMemoryProperties memory_properties;
    // The vulkan.hpp structures start zeroed, so a property or feature record that is never filled
    // reads as zero or unsupported rather than as garbage.
    vk::PhysicalDeviceVulkan11Properties vk11_props;
    vk::PhysicalDeviceVulkan12Properties vk12_props;
    vk::PhysicalDeviceVulkan13Properties vk13_props;
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props;
    vk::PhysicalDeviceFeatures features;
    vk::PhysicalDeviceVulkan12Features vk12_features;
    vk::PhysicalDeviceVulkan13Features vk13_features;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_features;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2_features;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR
        workgroup_memory_explicit_layout_features;
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d_features;
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart_features;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_features;
    // Starts at zero, a value that belongs to no driver in the Vulkan enumeration, so comparisons
    // with real driver ids fail until it is set.
    vk::DriverId driver_id{};
    UniqueDebugMessenger debug_callback;
    std::string vendor_name;
    // Must stay below `device`: the allocator keeps the bare device handle, and this order
    // destroys it while that handle is still valid.
    std::unique_ptr<MemoryAllocator> allocator;
    // Queues belong to the device and are released with it, so a plain handle is enough.
    vk::Queue present_queue;
    vk::Queue graphics_queue;
    std::vector<vk::PhysicalDevice> physical_devices;
    std::vector<std::string> available_extensions;
    FormatTables format_tables;
    // Behind all three format accessors. Concurrent lookups in an unordered_map are fine only
    // while nobody inserts, so it must be complete before other threads can reach the Instance.
    FormatPropertiesMap format_properties;
    u32 queue_family_index = 0;
    // Each flag starts false, so a capability counts as absent until something sets it. A new flag
    // needs the same default, or its accessor would read an indeterminate value.
    bool custom_border_color = false;
    bool fragment_shader_barycentric = false;
    bool amd_shader_explicit_vertex_parameter = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool dynamic_state_3 = false;
    bool depth_range_unrestricted = false;
    bool vertex_input_dynamic_state = false;
    bool list_restart = false;
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_shader_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool maintenance_5 = false;
    bool maintenance_8 = false;
    bool attachment_feedback_loop = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool shader_clock = false;
    bool memory_budget = false;
    bool supports_block_texel_view = false;
    u64 total_memory_budget = 0;
    std::vector<u64> valid_heaps;
};

} // namespace Vulkan
