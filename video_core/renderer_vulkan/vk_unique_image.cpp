/*
 * Creates, moves and frees one image with its memory, taking a non-null image handle as the sign
 * of ownership: Destroy does nothing while the handle is null, so the destructor may run on an
 * object that is empty, moved from or already destroyed.
 */
#include "video_core/renderer_vulkan/vk_unique_image.h"

#include <utility>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace VideoCore {

UniqueImage::UniqueImage(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

// The handle is emptied in `other`, so its destructor frees nothing; its device, allocator, create
// info and size stay as they were.
UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{other.allocation},
      image{std::exchange(other.image, vk::Image{})}, image_ci{other.image_ci},
      allocation_size{other.allocation_size} {
    other.allocation = nullptr;
}

void UniqueImage::Create(const vk::ImageCreateInfo& create_info) {
    image_ci = create_info;
    ASSERT(!image);
    const Vulkan::AllocationCreateInfo allocation_info{
        .preferred = vk::MemoryPropertyFlagBits::eDeviceLocal,
        .within_budget = true,
    };
    const vk::Result result =
        allocator->CreateImage(image_ci, allocation_info, &image, &allocation);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating image with error {}",
               vk::to_string(result));
    allocation_size = allocation->size;
}

void UniqueImage::Destroy() {
    if (image) {
        allocator->DestroyImage(image, allocation);
        image = vk::Image{};
        allocation = nullptr;
    }
}

} // namespace VideoCore
