/*
 * Checks the choices behind a swapchain and then a live swapchain on a real window. The
 * SwapchainChoices tests feed made-up surface capabilities, formats and modes to free functions,
 * so they need neither a device nor a window. The SwapchainTest fixture then presents real frames:
 * each one acquires an image, submits a layout change through the scheduler and presents under the
 * scheduler's submit mutex. An acquire that fails leads to one rebuild at the window's current
 * client size, the same rebuild the resize and minimise test calls directly.
 */
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace {

using Vulkan::ChooseSurfaceProperties;
using Vulkan::SurfaceProperties;
using Transform = vk::SurfaceTransformFlagBitsKHR;
using Alpha = vk::CompositeAlphaFlagBitsKHR;

// Vulkan reports this value as the current extent when the surface takes its size from the
// swapchain.
constexpr u32 kAnyExtent = 0xFFFFFFFF;

// Builds capabilities with fixed size limits, 64x32 to 4096x2048, so that cases vary only the
// current extent and the image counts. A maximum image count of 0 means no limit in Vulkan.
vk::SurfaceCapabilitiesKHR Caps(vk::Extent2D current, u32 min_images, u32 max_images) {
    vk::SurfaceCapabilitiesKHR caps{};
    caps.currentExtent = current;
    caps.minImageExtent = vk::Extent2D{64, 32};
    caps.maxImageExtent = vk::Extent2D{4096, 2048};
    caps.minImageCount = min_images;
    caps.maxImageCount = max_images;
    caps.supportedTransforms = Transform::eIdentity | Transform::eRotate90;
    // Differs from identity on purpose: a chooser that merely copied the current transform would
    // fail the identity check.
    caps.currentTransform = Transform::eRotate90;
    caps.supportedCompositeAlpha = Alpha::eOpaque | Alpha::eInherit;
    return caps;
}

TEST(SwapchainChoices, SurfaceProperties) {
    struct Case {
        vk::Extent2D current;
        u32 min_images, max_images;
        u32 window_width, window_height;
        vk::Extent2D extent;
        u32 image_count;
    };
    // The image count is one above the minimum, capped by a nonzero maximum: 2 with no limit gives
    // 3, 3 with a maximum of 3 stays 3, and 1 with a maximum of 8 gives 2. Width and height are
    // clamped separately, so 8000x10 becomes 4096x32.
    const std::array<Case, 5> cases{{
        // The swapchain chooses: the window size, clamped to the limits.
        {{kAnyExtent, kAnyExtent}, 2, 0, 1280, 720, {1280, 720}, 3},
        {{kAnyExtent, kAnyExtent}, 2, 0, 8000, 10, {4096, 32}, 3},
        {{kAnyExtent, kAnyExtent}, 3, 3, 1, 5000, {64, 2048}, 3},
        // A defined extent wins over the window size.
        {{800, 600}, 3, 3, 1280, 720, {800, 600}, 3},
        {{800, 600}, 1, 8, 0, 0, {800, 600}, 2},
    }};
    for (const Case& c : cases) {
        const SurfaceProperties properties = ChooseSurfaceProperties(
            Caps(c.current, c.min_images, c.max_images), c.window_width, c.window_height);
        EXPECT_EQ(properties.extent, c.extent) << c.window_width << "x" << c.window_height;
        EXPECT_EQ(properties.image_count, c.image_count);
        // Identity and opaque are expected in every case because Caps lists both as supported.
        EXPECT_EQ(properties.transform, Transform::eIdentity);
        EXPECT_EQ(properties.composite_alpha, Alpha::eOpaque);
    }

    // Without identity the surface's current transform is taken, and without opaque the inherit
    // mode, even though pre-multiplied alpha is offered too.
    vk::SurfaceCapabilitiesKHR rotated = Caps({800, 600}, 2, 0);
    rotated.supportedTransforms = Transform::eRotate90;
    rotated.supportedCompositeAlpha = Alpha::eInherit | Alpha::ePreMultiplied;
    const SurfaceProperties properties = ChooseSurfaceProperties(rotated, 1, 1);
    EXPECT_EQ(properties.transform, Transform::eRotate90);
    EXPECT_EQ(properties.composite_alpha, Alpha::eInherit);
}

TEST(SwapchainChoices, SurfaceUsability) {
    // A width of kAnyExtent means that no size is fixed yet, so the zero height beside it does not
    // count.
    EXPECT_TRUE(Vulkan::SurfaceUsableFor(Caps({kAnyExtent, 0}, 2, 0)));
    EXPECT_TRUE(Vulkan::SurfaceUsableFor(Caps({1, 1}, 2, 0)));
    EXPECT_FALSE(Vulkan::SurfaceUsableFor(Caps({0, 0}, 2, 0)));
    // One zero dimension is enough to make the surface unusable, as no image can have an empty
    // side.
    EXPECT_FALSE(Vulkan::SurfaceUsableFor(Caps({0, 600}, 2, 0)));
    EXPECT_FALSE(Vulkan::SurfaceUsableFor(Caps({800, 0}, 2, 0)));
}

TEST(SwapchainChoices, PresentFormat) {
    using F = vk::Format;
    using CS = vk::ColorSpaceKHR;
    // The sRGB entry is passed over although it comes first. The chosen UNORM entry keeps its own
    // colour space, and the later UNORM entry with the plain sRGB space does not displace it.
    const std::vector<vk::SurfaceFormatKHR> srgb_then_unorm{
        {F::eB8G8R8A8Srgb, CS::eSrgbNonlinear},
        {F::eB8G8R8A8Unorm, CS::eExtendedSrgbLinearEXT},
        {F::eR8G8B8A8Unorm, CS::eSrgbNonlinear},
    };
    EXPECT_EQ(Vulkan::ChoosePresentFormat(srgb_then_unorm),
              (vk::SurfaceFormatKHR{F::eB8G8R8A8Unorm, CS::eExtendedSrgbLinearEXT}));

    // An undefined first entry yields a fixed format and colour space. Neither the HDR space
    // listed with it nor the real entry after it is used.
    const std::vector<vk::SurfaceFormatKHR> undefined_first{
        {F::eUndefined, CS::eHdr10St2084EXT},
        {F::eB8G8R8A8Unorm, CS::eHdr10St2084EXT},
    };
    EXPECT_EQ(Vulkan::ChoosePresentFormat(undefined_first),
              (vk::SurfaceFormatKHR{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear}));

    const std::vector<vk::SurfaceFormatKHR> srgb_only{
        {F::eB8G8R8A8Srgb, CS::eSrgbNonlinear},
        {F::eR8G8B8A8Srgb, CS::eSrgbNonlinear},
    };
    // With no UNORM format there is no fallback to an sRGB one: the result is empty, as for an
    // empty list, so a caller must check it before use.
    EXPECT_FALSE(Vulkan::ChoosePresentFormat(srgb_only).has_value());
    EXPECT_FALSE(Vulkan::ChoosePresentFormat({}).has_value());
}

TEST(SwapchainChoices, PresentMode) {
    using M = vk::PresentModeKHR;
    const std::vector<M> all{M::eFifo, M::eMailbox, M::eImmediate};
    const std::vector<M> fifo_only{M::eFifo};
    struct Case {
        const char* requested;
        // Points at one of the two vectors above, which outlive the table.
        const std::vector<M>* supported;
        M mode;
        // Null demands silence: the case fails if anything at all is logged.
        const char* logged; // a substring of the one line expected, or null
    };
    // No request means Mailbox. Names are case-sensitive, so "mailbox" is reported as unknown and
    // still ends up as Mailbox through the default. When Mailbox is only the default and is
    // missing, the fallback message names it as if it had been requested.
    const std::array<Case, 8> cases{{
        {nullptr, &all, M::eMailbox, nullptr},
        {"Mailbox", &all, M::eMailbox, nullptr},
        {"Fifo", &all, M::eFifo, nullptr},
        {"Immediate", &all, M::eImmediate, nullptr},
        {"mailbox", &all, M::eMailbox, "Unknown present mode mailbox, defaulting to Mailbox."},
        {"Immediate", &fifo_only, M::eFifo,
         "Requested present mode Immediate is not supported, falling back to Fifo."},
        {nullptr, &fifo_only, M::eFifo,
         "Requested present mode Mailbox is not supported, falling back to Fifo."},
        {"Fifo", &fifo_only, M::eFifo, nullptr},
    }};
    for (const Case& c : cases) {
        // Created anew for each case, so that one case's lines are not counted in the next.
        const TestHost::CapturedLog log;
        EXPECT_EQ(Vulkan::ChoosePresentMode(c.requested, *c.supported), c.mode)
            << (c.requested ? c.requested : "(unset)");
        const std::vector<std::string> lines = log.Take();
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty()) << log.Text();
        } else {
            // Must stop the test on a mismatch, since the next check reads the first line.
            ASSERT_EQ(lines.size(), 1u) << log.Text();
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
    // No mode at all listed: FIFO, the mode every surface has.
    EXPECT_EQ(Vulkan::ChoosePresentMode(nullptr, {}), M::eFifo);
}

TEST(SwapchainChoices, FrameIndexAfterFewerImages) {
    // Four images, frame 3 in use, then a recreation that returns three:
    // index 3 would read past the three image-acquired semaphores.
    EXPECT_EQ(Vulkan::ClampFrameIndex(3, 3), 0u);
    // An index below the count passes unchanged, even the highest one.
    EXPECT_EQ(Vulkan::ClampFrameIndex(3, 4), 3u);
    EXPECT_EQ(Vulkan::ClampFrameIndex(2, 3), 2u);
}

// A real (hidden) window's swapchain on the test machine's device.
class SwapchainTest : public VulkanTest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        // Shows the window without activating it, so the test does not take the focus.
        ShowWindow(Hwnd(), SW_SHOWNOACTIVATE);
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        swapchain = std::make_unique<Vulkan::Swapchain>(*instance, window);
    }
    void TearDown() override {
        if (scheduler) {
            // Submitted frames may still use the swapchain's images and semaphores, so the GPU has
            // to finish before the swapchain goes.
            scheduler->Finish();
        }
        swapchain.reset();
        scheduler.reset();
        InstanceTest::TearDown();
    }

    HWND Hwnd() const {
        return static_cast<HWND>(window.window_info.render_surface);
    }

    // Reads the client size at the time of the call, so any resize must come first.
    void RecreateForWindow() {
        const Frontend::WindowClientSize size = Frontend::GetWindowClientSize(window);
        swapchain->Recreate(size.width, size.height);
    }

    // One frame as frame presentation runs it: acquire (rebuilding once when
    // asked), a submission that takes the image to the present layout, then
    // the present under the submit mutex. Returns the present's result.
    bool PresentFrame() {
        if (!swapchain->AcquireNextImage()) {
            RecreateForWindow();
            // A second failure straight after the rebuild fails the test; there is no further
            // retry.
            EXPECT_TRUE(swapchain->AcquireNextImage());
        }
        EXPECT_LT(swapchain->GetImageIndex(), swapchain->GetImageCount());
        // The undefined old layout lets the driver discard the image's contents, which is fine
        // because nothing is drawn. Both queue families are ignored, so no ownership is
        // transferred.
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eNone,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eNone,
            vk::ImageLayout::eUndefined,
            vk::ImageLayout::ePresentSrcKHR,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            swapchain->GetImage(),
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
        };
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        Vulkan::SubmitInfo info{};
        // The wait and signal ticks stay at zero: swapchain semaphores are binary, and Vulkan
        // ignores timeline values for those.
        info.wait_semas[0] = swapchain->GetImageAcquiredSemaphore();
        info.num_wait_semas = 1;
        info.signal_semas[0] = swapchain->GetPresentReadySemaphore();
        info.num_signal_semas = 1;
        scheduler->Flush(info);
        // Vulkan requires access to a queue to be synchronised by the application, and presenting
        // counts as access just as submitting does. The lock is taken after Flush has returned, so
        // it covers only the present.
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        return swapchain->Present();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Swapchain> swapchain;
};

TEST_F(SwapchainTest, PresentsTenFramesWithTheFrameIndexCycling) {
    const u32 count = swapchain->GetImageCount();
    ASSERT_GE(count, 1u);
    const vk::SurfaceFormatKHR format = swapchain->GetSurfaceFormat();
    EXPECT_TRUE(format.format == vk::Format::eB8G8R8A8Unorm ||
                format.format == vk::Format::eR8G8B8A8Unorm)
        << vk::to_string(format.format);
    // The window's own size is the reference here, as the fixture chose it.
    const Frontend::WindowClientSize size = Frontend::GetWindowClientSize(window);
    EXPECT_EQ(swapchain->GetWidth(), size.width);
    EXPECT_EQ(swapchain->GetHeight(), size.height);
    EXPECT_FALSE(swapchain->HDRSupported());
    EXPECT_TRUE(swapchain->SurfaceUsable());

    for (u32 frame = 0; frame < 10; ++frame) {
        // Read before the frame, so it shows one step per presented frame. With three images the
        // indices run 0, 1, 2, 0 and so on, and after ten frames the index is 1.
        EXPECT_EQ(swapchain->GetFrameIndex(), frame % count);
        EXPECT_TRUE(PresentFrame()) << "frame " << frame;
    }
    EXPECT_EQ(swapchain->GetFrameIndex(), 10 % count);
    // Switching to the mode already on changes nothing.
    swapchain->SetHDR(false);
    EXPECT_FALSE(swapchain->GetHDR());
}

TEST_F(SwapchainTest, RecreatesOnResizeAndSurvivesMinimiseAndRestore) {
    ASSERT_TRUE(PresentFrame());
    ASSERT_TRUE(SetWindowPos(Hwnd(), nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER));
    // SetWindowPos sets the outer size, borders included, so the client area is read back instead
    // of being assumed to be 200x150.
    const Frontend::WindowClientSize resized = Frontend::GetWindowClientSize(window);
    RecreateForWindow();
    EXPECT_EQ(swapchain->GetWidth(), resized.width);
    EXPECT_EQ(swapchain->GetHeight(), resized.height);
    // The rebuild may return a different number of images, and the index must stay within the new
    // count.
    EXPECT_LT(swapchain->GetFrameIndex(), swapchain->GetImageCount());
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(PresentFrame());
    }

    ShowWindow(Hwnd(), SW_MINIMIZE);
    // A minimised window here still reports a (1x1) client area, so the
    // surface stays usable; a frame is presented whenever it is.
    if (swapchain->SurfaceUsable()) {
        RecreateForWindow();
        // The result is not checked while the window is minimised; acquiring an image must still
        // work.
        PresentFrame();
    }
    ShowWindow(Hwnd(), SW_RESTORE);
    // Stops the test here if restoring did not bring back a usable surface, as the rebuild and the
    // frames below depend on one.
    ASSERT_TRUE(swapchain->SurfaceUsable());
    // The swapchain may still have the minimised size, so it is rebuilt before presenting resumes.
    RecreateForWindow();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(PresentFrame());
    }
}

} // namespace
