/*
 * Owns the window's surface and keeps a swapchain on it that can be rebuilt whenever the window or
 * HDR mode changes. The constructor picks the format and present mode once, and Create then reads
 * the surface's current limits, replaces the swapchain and makes fresh semaphores. A frame runs as
 * AcquireNextImage, rendering that waits on the acquired semaphore and signals the present-ready
 * one, then Present. When either call finds the swapchain outdated it sets needs_recreation, and
 * both keep returning false until Create clears it.
 */
#include "video_core/renderer_vulkan/vk_swapchain.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {

// A current extent this wide means the swapchain picks its own size.
constexpr u32 kExtentChosenBySwapchain = std::numeric_limits<u32>::max();

} // namespace

std::optional<vk::SurfaceFormatKHR> ChoosePresentFormat(
    std::span<const vk::SurfaceFormatKHR> formats) {
    // Only the first entry is tested for UNDEFINED; an empty list falls through to the search and
    // gives nothing.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined) {
        return vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    }
    // The whole entry is returned, so the colour space is the one the surface paired with that
    // format.
    const auto it = std::ranges::find_if(formats, [](const vk::SurfaceFormatKHR& entry) {
        return entry.format == vk::Format::eR8G8B8A8Unorm ||
               entry.format == vk::Format::eB8G8R8A8Unorm;
    });
    if (it == formats.end()) {
        return std::nullopt;
    }
    return *it;
}

vk::PresentModeKHR ChoosePresentMode(const char* requested,
                                     std::span<const vk::PresentModeKHR> supported) {
    // An unset variable and an unknown name both end up as Mailbox, but only the unknown name is
    // logged.
    const std::string_view name = requested != nullptr ? requested : "Mailbox";
    vk::PresentModeKHR mode = vk::PresentModeKHR::eMailbox;
    if (name == "Fifo") {
        mode = vk::PresentModeKHR::eFifo;
    } else if (name == "Immediate") {
        mode = vk::PresentModeKHR::eImmediate;
    } else if (name != "Mailbox") {
        LOG_ERROR(Render_Vulkan, "Unknown present mode {}, defaulting to Mailbox.", name);
    }
    // The default is checked as well, so an unset variable can still lead to FIFO. Vulkan requires
    // surfaces to support FIFO, which makes it usable without a further search.
    if (std::ranges::find(supported, mode) == supported.end()) {
        LOG_WARNING(Render, "Requested present mode {} is not supported, falling back to {}.",
                    vk::to_string(mode), vk::to_string(vk::PresentModeKHR::eFifo));
        return vk::PresentModeKHR::eFifo;
    }
    return mode;
}

SurfaceProperties ChooseSurfaceProperties(const vk::SurfaceCapabilitiesKHR& caps, u32 width,
                                          u32 height) {
    SurfaceProperties properties{};
    properties.extent = caps.currentExtent;
    // Otherwise the surface dictates its size and the requested width and height have no effect.
    if (caps.currentExtent.width == kExtentChosenBySwapchain) {
        // With a maximum of 4096, a 5000-pixel window gives 4096; with a minimum of 1, a width of
        // 0 gives 1.
        properties.extent.width = std::max(std::min(width, caps.maxImageExtent.width),
                                           caps.minImageExtent.width);
        properties.extent.height = std::max(std::min(height, caps.maxImageExtent.height),
                                            caps.minImageExtent.height);
    }
    // Identity means images are shown as rendered; without it the surface's current transform is
    // passed back unchanged.
    properties.transform = (caps.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity)
                               ? vk::SurfaceTransformFlagBitsKHR::eIdentity
                               : caps.currentTransform;
    // One image above the minimum leaves a spare to acquire while the others are in use. A maximum
    // of 0 means no limit in Vulkan: minimum 2 with maximum 0 gives 3, while minimum 3 with
    // maximum 3 stays at 3.
    properties.image_count = caps.minImageCount + 1;
    if (caps.maxImageCount != 0) {
        properties.image_count = std::min(properties.image_count, caps.maxImageCount);
    }
    properties.composite_alpha =
        (caps.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque)
            ? vk::CompositeAlphaFlagBitsKHR::eOpaque
            : vk::CompositeAlphaFlagBitsKHR::eInherit;
    return properties;
}

bool SurfaceUsableFor(const vk::SurfaceCapabilitiesKHR& caps) {
    // The special value is not a real size, so it must pass before the zero test.
    if (caps.currentExtent.width == kExtentChosenBySwapchain) {
        return true;
    }
    return caps.currentExtent.width != 0 && caps.currentExtent.height != 0;
}

// Index 3 with 3 images wraps to 0, and index 1 stays 1. The zero case avoids a division by zero.
u32 ClampFrameIndex(u32 frame_index, u32 image_count) {
    return image_count == 0 ? 0 : frame_index % image_count;
}

// The surface has to exist before the two queries, and both results must be set before Create
// reads them. Later recreations reuse the surface, format and mode found here.
Swapchain::Swapchain(const Instance& instance_, const Frontend::WindowSDL& window_)
    : instance{instance_}, window{window_} {
    surface = CreateSurface(instance.GetInstance(), window);
    FindPresentFormat();
    FindPresentMode();
    const Frontend::WindowClientSize size = Frontend::GetWindowClientSize(window);
    Create(size.width, size.height);
}

Swapchain::~Swapchain() {
    // Vulkan requires the swapchain to be gone before its surface is destroyed.
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface);
}

void Swapchain::FindPresentFormat() {
    auto [result, formats] = instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface formats: {}",
               ResultName(result));
    hdr_supported = false;
    const std::optional<vk::SurfaceFormatKHR> format = ChoosePresentFormat(formats);
    if (!format) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    surface_format = *format;
}

// Unlike the format query, a failure here is survivable, because FIFO needs no confirmation from
// the list.
void Swapchain::FindPresentMode() {
    auto [result, modes] = instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render, "Failed to query available present modes, falling back to Fifo as "
                          "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    present_mode = ChoosePresentMode(std::getenv("ORVAND_PRESENT_MODE"), modes);
}

// Queried anew for each creation, since the current extent follows the window. Reads the width and
// height members, so Create stores them first. The resulting extent can differ from them, and
// image_count is only a request until SetupImages runs.
void Swapchain::SetSurfaceProperties() {
    auto [result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               ResultName(result));
    const SurfaceProperties properties = ChooseSurfaceProperties(caps, width, height);
    extent = properties.extent;
    transform = properties.transform;
    image_count = properties.image_count;
    composite_alpha = properties.composite_alpha;
}

void Swapchain::Create(u32 width_, u32 height_) {
    width = width_;
    height = height_;
    needs_recreation = false;
    // The old swapchain goes before the new one is made, which is why the creation info ends with
    // a null old swapchain. On the first call there is nothing to destroy.
    Destroy();
    SetSurfaceProperties();

    const u32 queue_family = instance.GetPresentQueueFamilyIndex();
    const vk::SwapchainCreateInfoKHR create_info{
        {},
        surface,
        image_count,
        hdr ? vk::Format::eA2B10G10R10UnormPack32 : surface_format.format,
        hdr ? vk::ColorSpaceKHR::eHdr10St2084EXT : surface_format.colorSpace,
        extent,
        1,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
            vk::ImageUsageFlagBits::eColorAttachment,
        vk::SharingMode::eExclusive,
        1,
        &queue_family,
        transform,
        composite_alpha,
        present_mode,
        VK_TRUE,
        nullptr,
    };
    auto [result, created] = instance.GetDevice().createSwapchainKHR(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain: {}",
               ResultName(result));
    swapchain = created;

    // The order matters: SetupImages replaces image_count with the real number, RefreshSemaphores
    // makes that many pairs, and frame_index is then brought into their range.
    SetupImages();
    RefreshSemaphores();
    frame_index = ClampFrameIndex(frame_index, image_count);
}

void Swapchain::Recreate(u32 width_, u32 height_) {
    LOG_DEBUG(Render_Vulkan, "Recreate the swapchain: width={} height={} HDR={}", width_, height_,
              hdr);
    Create(width_, height_);
}

// Setting the current mode again costs nothing. A failed wait is only logged and the switch goes
// on.
void Swapchain::SetHDR(bool hdr_) {
    if (hdr == hdr_) {
        return;
    }
    const vk::Result result = instance.GetDevice().waitIdle();
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(ImGui, "Failed to wait for Vulkan device idle on mode change: {}",
                    ResultName(result));
    }
    // Must change before Recreate, because Create picks the format and colour space from it.
    hdr = hdr_;
    Recreate(width, height);
}

// The semaphore is chosen by frame_index because the image index is unknown until the call
// returns. With no timeout limit the call blocks until an image is available or an error occurs.
bool Swapchain::AcquireNextImage() {
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, std::numeric_limits<u64>::max(), image_acquired[frame_index], nullptr,
        &image_index);
    switch (result) {
    case vk::Result::eSuccess:
        // An earlier Present may already have flagged the swapchain, so even a successful acquire
        // can return false.
        return !needs_recreation;
    // Suboptimal is a success code in Vulkan, but it is handled like the errors below it, so the
    // caller rebuilds instead of drawing at a mismatched size.
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        needs_recreation = true;
        return false;
    default:
        LOG_CRITICAL(Render_Vulkan, "Swapchain acquire returned unknown result {}",
                     ResultName(result));
        UNREACHABLE();
    }
}

bool Swapchain::Present() {
    // Presentation waits on the semaphore of the acquired image, so rendering to that image must
    // be submitted with this semaphore as its signal. Indexing by image keeps it from being reused
    // before the same image is acquired again.
    const vk::PresentInfoKHR present_info{1, &present_ready[image_index], 1, &swapchain,
                                          &image_index, nullptr};
    const vk::Result result = instance.GetPresentQueue().presentKHR(present_info);
    bool presented = true;
    switch (result) {
    case vk::Result::eSuccess:
        presented = !needs_recreation;
        break;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
        needs_recreation = true;
        presented = false;
        break;
    default:
        ASSERT_MSG(false, "Swapchain presentation failed: {}", ResultName(result));
        break;
    }
    // Advances after an outdated result too, so the next acquire uses the next semaphore: with 3
    // images the index goes 0, 1, 2, 0. A failed acquire leaves it where it was.
    frame_index = (frame_index + 1) % image_count;
    return presented;
}

// A failed query counts as unusable instead of stopping the process, so the caller can ask again
// later.
bool Swapchain::SurfaceUsable() const {
    auto [result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    return result == vk::Result::eSuccess && SurfaceUsableFor(caps);
}

void Swapchain::SetupImages() {
    auto [result, swapchain_images] = instance.GetDevice().getSwapchainImagesKHR(swapchain);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain images: {}",
               ResultName(result));
    images = std::move(swapchain_images);
    // The driver may create more images than requested, so the real count replaces the requested
    // one. The images belong to the swapchain and are not destroyed individually.
    image_count = static_cast<u32>(images.size());
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(instance.GetDevice(), images[i], "Swapchain Image {}", i);
    }
}

// Expects both vectors to have been emptied by Destroy, because the loops overwrite each handle
// without destroying the old one.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (vk::Semaphore& semaphore : image_acquired) {
        auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Failed to create image acquired semaphore: {}", ResultName(result));
        semaphore = created;
    }
    for (vk::Semaphore& semaphore : present_ready) {
        auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   ResultName(result));
        semaphore = created;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    // Semaphores and images may still be in use by submitted work, so the device is drained first.
    // A failure is logged and the teardown continues.
    const vk::Result result = device.waitIdle();
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for device to become idle: {}",
                    ResultName(result));
    }
    if (swapchain) {
        device.destroySwapchainKHR(swapchain);
        swapchain = nullptr;
    }
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore);
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore);
    }
    // Emptying the vectors lets Destroy run again without destroying a handle twice, as happens
    // when Create is followed by the destructor.
    image_acquired.clear();
    present_ready.clear();
}

} // namespace Vulkan
