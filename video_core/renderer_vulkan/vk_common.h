#pragma once

// The one way the GPU side includes Vulkan-Hpp: results are returned, never
// thrown, and every entry point goes through the default dynamic dispatcher.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#define VULKAN_HPP_NO_EXCEPTIONS
// A failed call is the caller's to check (Vulkan::Check), not an abort here.
#define VULKAN_HPP_ASSERT_ON_RESULT(...)

#include <vulkan/vulkan.hpp>
