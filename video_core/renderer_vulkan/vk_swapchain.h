#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Instance;

// The choices the swapchain makes, as pure functions of what the surface
// reports, so that tables of surfaces can check them.

// The first R8G8B8A8_UNORM or B8G8R8A8_UNORM entry in the surface's order
// (an UNDEFINED first entry means any format: R8G8B8A8_UNORM, sRGB
// non-linear). The presenter encodes sRGB itself, so sRGB formats are never
// taken; none usable gives nothing.
[[nodiscard]] std::optional<vk::SurfaceFormatKHR> ChoosePresentFormat(
    std::span<const vk::SurfaceFormatKHR> formats);

// The mode named by `requested` (the ORVAND_PRESENT_MODE text, null when
// unset: "Mailbox", "Fifo", "Immediate"), FIFO when the surface lacks it.
// Logs an unknown name and an unsupported mode.
[[nodiscard]] vk::PresentModeKHR ChoosePresentMode(const char* requested,
                                                   std::span<const vk::PresentModeKHR> supported);

struct SurfaceProperties {
    vk::Extent2D extent;
    vk::SurfaceTransformFlagBitsKHR transform;
    vk::CompositeAlphaFlagBitsKHR composite_alpha;
    u32 image_count;
};

// Extent (the window size clamped to the surface's limits when the surface
// leaves it to the swapchain), transform, image count and alpha mode.
[[nodiscard]] SurfaceProperties ChooseSurfaceProperties(const vk::SurfaceCapabilitiesKHR& caps,
                                                        u32 width, u32 height);

// Whether a surface with these capabilities can take a swapchain: not when
// it reports a zero-sized current extent (a minimised or hidden window).
[[nodiscard]] bool SurfaceUsableFor(const vk::SurfaceCapabilitiesKHR& caps);

// `frame_index` brought below `image_count`: a recreation may return fewer
// images than before, and the index picks an image-acquired semaphore.
[[nodiscard]] u32 ClampFrameIndex(u32 frame_index, u32 image_count);

// The game window's surface and its swapchain of presentable images, with
// one image-acquired and one present-ready semaphore per image. Built and
// destroyed with the presenter; afterwards used by the present thread only.
class Swapchain {
public:
    Swapchain(const Instance& instance, const Frontend::WindowSDL& window);
    ~Swapchain();
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // (Re)builds the swapchain, its images and semaphores for a window size.
    void Create(u32 width, u32 height);
    void Recreate(u32 width, u32 height);

    void SetHDR(bool hdr);

    // False when the swapchain must be recreated before use.
    [[nodiscard]] bool AcquireNextImage();
    // False when the swapchain must be recreated. The caller holds the
    // scheduler's submit mutex.
    [[nodiscard]] bool Present();

    [[nodiscard]] bool SurfaceUsable() const;

    [[nodiscard]] u32 GetWidth() const {
        return width;
    }
    [[nodiscard]] u32 GetHeight() const {
        return height;
    }
    [[nodiscard]] vk::Extent2D GetExtent() const {
        return extent;
    }
    [[nodiscard]] vk::SurfaceFormatKHR GetSurfaceFormat() const {
        return surface_format;
    }
    [[nodiscard]] u32 GetImageCount() const {
        return image_count;
    }
    [[nodiscard]] u32 GetImageIndex() const {
        return image_index;
    }
    [[nodiscard]] u32 GetFrameIndex() const {
        return frame_index;
    }
    [[nodiscard]] vk::Image GetImage() const {
        return images[image_index];
    }
    [[nodiscard]] vk::Semaphore GetImageAcquiredSemaphore() const {
        return image_acquired[frame_index];
    }
    [[nodiscard]] vk::Semaphore GetPresentReadySemaphore() const {
        return present_ready[image_index];
    }
    [[nodiscard]] bool GetHDR() const {
        return hdr;
    }
    [[nodiscard]] bool HDRSupported() const {
        return hdr_supported;
    }

private:
    void FindPresentFormat();
    void FindPresentMode();
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();
    void Destroy();

    const Instance& instance;
    const Frontend::WindowSDL& window;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{};
    vk::PresentModeKHR present_mode{};
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform{};
    vk::CompositeAlphaFlagBitsKHR composite_alpha{};
    std::vector<vk::Image> images;
    std::vector<vk::Semaphore> image_acquired;
    std::vector<vk::Semaphore> present_ready;
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    bool hdr = false;
    bool hdr_supported = false;
};

} // namespace Vulkan
