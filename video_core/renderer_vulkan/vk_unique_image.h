#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class MemoryAllocator;
struct Allocation;
} // namespace Vulkan

namespace VideoCore {

// Owns one Vulkan image and its device memory from the project's allocator.
class UniqueImage {
public:
    UniqueImage(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueImage();
    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&&) = delete;

    // Allocates the image (a second Create is fatal, as is a failed allocation).
    void Create(const vk::ImageCreateInfo& image_ci);
    // Frees the image and its memory and empties the handle.
    void Destroy();

    [[nodiscard]] vk::Image operator*() const {
        return image;
    }
    [[nodiscard]] explicit operator bool() const {
        return static_cast<bool>(image);
    }

    vk::Device device;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation* allocation = nullptr;
    vk::Image image{};
    vk::ImageCreateInfo image_ci{};
    u64 allocation_size = 0;
};

} // namespace VideoCore
