/*
 * Checks that a Vulkan 1.3 device can be reached through vulkan-1.dll, loaded at run time.
 * VK_NO_PROTOTYPES leaves out the function declarations, so the entry points are fetched by hand:
 * vkGetInstanceProcAddr from the DLL, vkCreateInstance through it, and the others from the created
 * instance. The instance must be destroyed before the DLL is unloaded.
 */
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HarnessVulkan, InstanceListsAVulkan13Device) {
    HMODULE loader = LoadLibraryW(L"vulkan-1.dll");
    ASSERT_NE(loader, nullptr) << "vulkan-1.dll is missing: install mesa-vulkan-drivers and libvulkan1";
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
    ASSERT_NE(get_proc, nullptr) << "vulkan-1.dll has no vkGetInstanceProcAddr";

    // A null instance is accepted only for global commands such as this one; the later lookups
    // need the real instance.
    auto create_instance =
        reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
    ASSERT_NE(create_instance, nullptr);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "harness";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(create_instance(&info, nullptr, &instance), VK_SUCCESS)
        << "vkCreateInstance failed: no Vulkan driver reachable through Wine";

    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        get_proc(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        get_proc(instance, "vkGetPhysicalDeviceProperties"));
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
    ASSERT_TRUE(enumerate && properties && destroy);

    // The first call only returns the number of devices, which sizes the array that the second
    // call fills.
    uint32_t count = 0;
    ASSERT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
    std::vector<VkPhysicalDevice> devices(count);
    ASSERT_EQ(enumerate(instance, &count, devices.data()), VK_SUCCESS);
    bool found = false;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        // The packed version holds major above minor above patch, so a plain integer comparison
        // works: 1.3.5 passes, while 1.2.200 stays below 1.3.0.
        found |= props.apiVersion >= VK_API_VERSION_1_3;
    }
    destroy(instance, nullptr);
    EXPECT_TRUE(found) << "no physical device offers Vulkan 1.3 (" << count
                       << " devices): is mesa-vulkan-drivers (lavapipe) installed?";
    FreeLibrary(loader);
}

} // namespace
