/*
 * Turns a guest display buffer into a frame image and puts frame images on the window, with
 * preparation recorded on a draw scheduler and presentation on a present scheduler. Frames
 * circulate through one pool: GetRenderFrame takes the oldest free one, a Prepare call fills and
 * submits it, Present blits it to the swapchain image, and GiveBack queues it again. Two signals
 * tie the halves together: the semaphore and tick stored in the frame make the blit wait for the
 * preparation, and the frame's fence keeps it from being refilled while the blit still reads it.
 * Size information flows the other way: Present derives the expected frame size from the swapchain
 * extent and the game's aspect, and frames are recreated to that size when next taken.
 */
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/log.h"
#include "core/debug_state.h"
#include "core/libraries/videoout/driver.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderdoc.h"
#include "video_core/renderer_vulkan/host_passes/color_barrier.h"
#include "video_core/renderer_vulkan/host_passes/host_label.h"
#include "video_core/renderer_vulkan/presenter/vk_screenshot.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {

namespace {

// One mip and one layer, as frame views and the swapchain clear use it; barriers over whole images
// use the all-layers range below.
constexpr vk::ImageSubresourceRange kColorMip0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr vk::ImageSubresourceRange kColorAllLayers{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                                    VK_REMAINING_ARRAY_LAYERS};

vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

// Milliseconds between named points of one pass over a frame, for the log.
class StepTimes {
public:
    // Measures from the previous mark, or from construction for the first, so each entry is the
    // cost of one step and not a running total. Text grows as "frame 1.2 ms, display image 3.4
    // ms".
    void Mark(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        text += fmt::format("{}{} {:.1f} ms", text.empty() ? "" : ", ", step,
                            std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    [[nodiscard]] const std::string& Text() const {
        return text;
    }

private:
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::string text;
};

// Marks a step when the pass is timed.
void MarkStep(std::optional<StepTimes>& times, const char* step) {
    // An empty optional means the pass is not timed, and the clock is then not read at all.
    if (times) {
        times->Mark(step);
    }
}

u64 PackSize(FrameSize size) {
    // Width goes in the high half and height in the low half: 1920x1080 is stored as (1920 << 32)
    // | 1080. The casts through u32 stop a negative height from sign-extending over the width
    // bits.
    return (static_cast<u64>(static_cast<u32>(size.width)) << 32) | static_cast<u32>(size.height);
}

FrameSize UnpackSize(u64 packed) {
    return {static_cast<s32>(packed >> 32), static_cast<s32>(packed & 0xffffffffu)};
}

// Frames dropped because the surface had no size, for the life of the process.
std::atomic<u32> unusable_count{0};

// Without the texture cache's helper the runtime has no multisample copies.
class NoMsBlits final : public MsBlitHelper {
public:
    void CopyBetweenMsImages(u32, u32, u32, vk::Format, bool, vk::Image, vk::Image) override {
        UNREACHABLE_MSG("multisample copies need the texture cache");
    }
    void ReinterpretColorAsMsDepth(u32, u32, u32, vk::Format, vk::Format, vk::Image,
                                   vk::Image) override {
        UNREACHABLE_MSG("multisample copies need the texture cache");
    }
    void CopyFromMsDepth(u32, u32, u32, vk::Format, vk::Format, bool, vk::Image,
                         vk::Image) override {
        UNREACHABLE_MSG("multisample copies need the texture cache");
    }
};

std::unique_ptr<MsBlitHelper> MakeBlitHelper(const PresenterHooks& hooks, const Instance& instance,
                                             Scheduler& scheduler) {
    // Either way the runtime gets a helper object, so it can hold a plain reference; without the
    // hook, a multisample copy ends in the fatal message above.
    if (hooks.make_blit_helper) {
        return hooks.make_blit_helper(instance, scheduler);
    }
    return std::make_unique<NoMsBlits>();
}

void RecordBarrier(vk::CommandBuffer cmdbuf, const vk::ImageMemoryBarrier2& barrier) {
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// The frame's old contents go: it becomes a colour attachment.
void DiscardIntoAttachment(vk::CommandBuffer cmdbuf, vk::Image image,
                           const vk::ImageSubresourceRange& range) {
    auto barrier = HostPasses::ColorBarrier(image, vk::ImageLayout::eUndefined,
                                            vk::ImageLayout::eColorAttachmentOptimal,
                                            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                            vk::AccessFlagBits2::eColorAttachmentRead,
                                            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                            vk::AccessFlagBits2::eColorAttachmentWrite);
    // Replaces the helper's own range, so the caller decides whether one layer or all of them
    // change layout.
    barrier.subresourceRange = range;
    RecordBarrier(cmdbuf, barrier);
}

// A readback of width x height pixels into a new host-cached buffer.
ScreenshotReadback MakeReadback(const Instance& instance, std::vector<std::filesystem::path> paths,
                                u32 width, u32 height, vk::Format format, bool pq_encoded) {
    ScreenshotReadback readback;
    readback.paths = std::move(paths);
    // Four bytes per pixel, which fits the 32-bit formats the callers pass. Widening to u64 before
    // the multiplication keeps the byte count from wrapping in 32 bits.
    readback.buffer = std::make_unique<VideoCore::Buffer>(
        instance, 0, static_cast<u64>(width) * height * 4, VideoCore::MemoryType::HostCached, "");
    readback.width = width;
    readback.height = height;
    readback.format = format;
    readback.pq_encoded = pq_encoded;
    return readback;
}

vk::BufferImageCopy WholeImageCopy(u32 width, u32 height) {
    // The zero row length and image height mean tightly packed rows, so the copy fills exactly the
    // width x height x 4 bytes allocated by MakeReadback.
    return vk::BufferImageCopy{0, 0, 0, MakeImageSubresourceLayers(), {0, 0, 0},
                               {width, height, 1}};
}

void DeferSave(Scheduler& scheduler, ScreenshotReadback readback) {
    // The closure takes over the readback and with it the buffer the GPU copies into, so the
    // buffer lives until the file has been written. Since it holds a unique_ptr, the closure can
    // be moved but not copied.
    scheduler.DeferPriorityOperation(
        [readback = std::move(readback)] { SavePendingScreenshot(readback); });
}

} // namespace

// ---- Pure pieces ---------------------------------------------------------------

vk::ImageBlit MakeImageBlit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height,
                            s32 dst_x, s32 dst_y) {
    // The second offset of each pair is an exclusive corner, not a size, hence the additions for
    // the destination. Depth runs from 0 to 1 because a 2D image is one slice deep.
    return vk::ImageBlit{MakeImageSubresourceLayers(),
                         {vk::Offset3D{0, 0, 0}, vk::Offset3D{src_width, src_height, 1}},
                         MakeImageSubresourceLayers(),
                         {vk::Offset3D{dst_x, dst_y, 0},
                          vk::Offset3D{dst_x + dst_width, dst_y + dst_height, 1}}};
}

vk::ImageBlit MakeImageBlitStretch(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height) {
    return MakeImageBlit(src_width, src_height, dst_width, dst_height, 0, 0);
}

vk::ImageBlit MakeImageBlitFit(s32 src_width, s32 src_height, s32 dst_width, s32 dst_height) {
    // Heights must not be zero, as both ratios divide by them.
    const float src = static_cast<float>(src_width) / static_cast<float>(src_height);
    const float dst = static_cast<float>(dst_width) / static_cast<float>(dst_height);
    if (src > dst) {
        // The frame is wider than the target, so it takes the full width. For 1920x1080 into
        // 1280x1024, 1.78 > 1.25 gives h = 1280 / 1.78 = 720 and y = (1024 - 720) / 2 = 152, which
        // leaves bars of 152 rows above and below.
        const s32 h = static_cast<s32>(static_cast<float>(dst_width) / src);
        const s32 y = (dst_height - h) / 2;
        return MakeImageBlit(src_width, src_height, dst_width, h, 0, y);
    }
    // The full height is used here. For 1440x1080 into 1920x1080, w = 1.33 * 1080 = 1440 and x =
    // (1920 - 1440) / 2 = 240. Equal aspects also come this way, and 1920x1080 into 1280x720 fills
    // the target with x = 0.
    const s32 w = static_cast<s32>(src * static_cast<float>(dst_height));
    const s32 x = (dst_width - w) / 2;
    return MakeImageBlit(src_width, src_height, w, dst_height, x, 0);
}

FrameSize FitExpectedSize(FrameSize current, float ratio, s32 width, s32 height) {
    if (width <= 1 || height <= 1) {
        return current;
    }
    // Starts from the whole area and shortens only the side that is too long. With a ratio of
    // 16:9, 2560x1080 becomes 1920x1080 and 2560x1600 becomes 2560x1440. Fractions are cut off, so
    // the result does not round up past the area.
    FrameSize size{width, height};
    if (static_cast<float>(width) / static_cast<float>(height) > ratio) {
        size.width = static_cast<s32>(static_cast<float>(height) * ratio);
    } else {
        size.height = static_cast<s32>(static_cast<float>(width) / ratio);
    }
    return size;
}

bool CountUnusableFrame(std::atomic<u32>& count, u32& dropped) {
    // The atomic add hands each caller a different earlier value, so a given multiple of 300 is
    // reported once even with several callers. Testing the value before the add is what makes the
    // very first drop report.
    const u32 before = count.fetch_add(1);
    dropped = before + 1;
    return before % 300 == 0;
}

FrameViewFormat GetFrameViewFormat(u32 pixel_format) {
    using Libraries::VideoOut::PixelFormat;
    // The 8-bit formats get an sRGB view, so sampling already yields linear values and srgb_input
    // stays 0. Vulkan has no sRGB variant of the 10-bit layout, so A2R10G10B10Srgb is viewed as
    // UNORM and srgb_input is 1 to have the shader decode it. The guest's 8-bit names list
    // channels from the high bits down while the Vulkan names follow memory order, which is why
    // A8R8G8B8 maps to B8G8R8A8.
    switch (static_cast<PixelFormat>(pixel_format)) {
    case PixelFormat::A8R8G8B8Srgb:
        return {vk::Format::eB8G8R8A8Srgb, 0, false};
    case PixelFormat::A8B8G8R8Srgb:
        return {vk::Format::eR8G8B8A8Srgb, 0, false};
    case PixelFormat::A2R10G10B10Srgb:
        return {vk::Format::eA2R10G10B10UnormPack32, 1, false};
    case PixelFormat::A2R10G10B10:
        return {vk::Format::eA2R10G10B10UnormPack32, 0, false};
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return {vk::Format::eA2R10G10B10UnormPack32, 0, true};
    default:
        UNREACHABLE_MSG("Unknown format={}", pixel_format);
    }
}

// ---- Construction --------------------------------------------------------------

Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_,
                     PresenterHooks hooks_)
    : expected_size{PackSize({1920, 1080})}, window{window_}, hooks{std::move(hooks_)},
      instance{window, static_cast<s32>(EmulatorSettingsImpl::GetGpuId()),
               EmulatorSettingsImpl::IsVkValidationEnabled(),
               EmulatorSettingsImpl::IsVkCrashDiagnosticEnabled(), hooks.format_tables},
      fsr_settings{true, true, 0.25f}, liverpool{liverpool_}, draw_scheduler{instance},
      present_scheduler{instance}, swapchain{instance, window},
      staging_buffers{std::make_unique<VideoCore::StagingBuffers>(instance, draw_scheduler)},
      blit_helper{MakeBlitHelper(hooks, instance, draw_scheduler)},
      runtime{instance, draw_scheduler, *staging_buffers, *blit_helper} {
    // Without this hook display_images stays null: blank frames can still be made and presented,
    // but PrepareFrame asserts.
    if (hooks.make_backend) {
        backend = hooks.make_backend(instance, draw_scheduler, runtime, liverpool);
        display_images = &backend->GetDisplayImages();
    }
    const vk::Device device = instance.GetDevice();
    // One frame per swapchain image. The vector must not be resized after this loop, because the
    // free queue and the callers hold raw pointers to its elements.
    present_frames.resize(swapchain.GetImageCount());
    for (u32 i = 0; i < present_frames.size(); ++i) {
        Frame& frame = present_frames[i];
        frame.index = static_cast<u8>(i);
        // Created signalled, because GetRenderFrame waits on this fence before the frame has ever
        // been submitted for presentation; an unsignalled one would block that first wait forever.
        // The frame's image is not made here but by GetRenderFrame, through RecreateFrame.
        frame.present_done = Check<"create present done fence">(
            device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled}));
        free_queue.push_back(&frame);
    }
    fsr_settings.fsr_enabled = EmulatorSettingsImpl::IsFsrEnabled();
    fsr_settings.rcas_enabled = EmulatorSettingsImpl::IsRcasEnabled();
    // The setting is in thousandths: 250 becomes 0.25.
    fsr_settings.rcas_attenuation = EmulatorSettingsImpl::GetRcasAttenuation() / 1000.0f;
    // Needs present_frames at its final length, since FrameCount reads the vector's size.
    fsr_pass.Create(device, instance.GetAllocator(), FrameCount());
    pp_pass.Create(device, swapchain.GetSurfaceFormat().format);
}

Presenter::~Presenter() {
    // Both schedulers are drained before anything is destroyed, since submitted work may still use
    // the frames' images, views and fences. Resetting the command buffers then drops what was
    // recorded against those objects.
    draw_scheduler.Finish();
    present_scheduler.Finish();
    Check(draw_scheduler.CommandBuffer().reset({}));
    Check(present_scheduler.CommandBuffer().reset({}));
    const vk::Device device = instance.GetDevice();
    for (Frame& frame : present_frames) {
        // A frame that was never taken from the pool may have no view or image, but it has a fence
        // from the constructor.
        if (frame.image_view) {
            device.destroyImageView(frame.image_view);
        }
        if (frame.image) {
            instance.GetAllocator()->DestroyImage(frame.image, frame.allocation);
        }
        device.destroyFence(frame.present_done);
    }
    // The rasterizer goes before the runtime it records into; the other
    // members follow in reverse order of declaration.
    display_images = nullptr;
    backend.reset();
}

// ---- Frames --------------------------------------------------------------------

FrameSize Presenter::ExpectedSize() const {
    return UnpackSize(expected_size.load());
}

void Presenter::SetExpectedSize(FrameSize size) {
    expected_size.store(PackSize(size));
}

void Presenter::SetExpectedGameSize(s32 width, s32 height) {
    // Present calls this with the swapchain extent. The aspect comes from the last image
    // PrepareFrame handled, and an area with a side of 1 or less leaves the size as it was.
    // Existing frames are untouched until GetRenderFrame next hands them out.
    SetExpectedSize(FitExpectedSize(ExpectedSize(), expected_ratio.load(), width, height));
}

Frame* Presenter::GetRenderFrame() {
    Frame* frame;
    {
        std::unique_lock lock{free_mutex};
        // Blocks while every frame is being prepared, waiting for presentation or held by a
        // caller; GiveBack wakes it. A caller must therefore pass each frame it gets on to Present
        // or ReleaseFrame, or the pool shrinks for good.
        free_cv.wait(lock, [this] { return !free_queue.empty(); });
        LOG_DEBUG(Render_Vulkan, "Got render frame, remaining {}", free_queue.size() - 1);
        // Taking from the front while GiveBack appends at the back yields the frame that was
        // returned longest ago, the one whose presentation is likeliest to be complete. The lock
        // ends before the fence wait, so other threads can return frames meanwhile.
        frame = free_queue.front();
        free_queue.pop_front();
    }
    // Any result but success is fatal: a repeated wait would spin forever on
    // an error that does not go away.
    const vk::Result result =
        instance.GetDevice().waitForFences(frame->present_done, VK_TRUE, UINT64_MAX);
    // Device loss is singled out for its own message before the general check handles the other
    // failures.
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during waiting for a frame");
    Check<"wait for a frame">(result);
    // Loaded once, so the comparison and the recreation use the same pair even if Present stores a
    // new size meanwhile.
    const FrameSize size = ExpectedSize();
    // A change of HDR mode also forces a new image, because the image takes its format from the
    // swapchain surface.
    if (frame->width != static_cast<u32>(size.width) ||
        frame->height != static_cast<u32>(size.height) || frame->is_hdr != swapchain.GetHDR()) {
        RecreateFrame(frame, static_cast<u32>(size.width), static_cast<u32>(size.height));
    }
    return frame;
}

void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    const vk::Device device = instance.GetDevice();
    // The caller must have waited for the frame's fence, as GetRenderFrame does, since the old
    // view and image are destroyed at once. The view goes before the image it refers to, and each
    // handle is cleared so that it cannot be destroyed a second time.
    if (frame->image_view) {
        device.destroyImageView(frame->image_view);
        frame->image_view = vk::ImageView{};
    }
    if (frame->image) {
        instance.GetAllocator()->DestroyImage(frame->image, frame->allocation);
        frame->image = vk::Image{};
        frame->allocation = nullptr;
    }
    // The swapchain's own format, read at this moment, so the frame matches the surface it will be
    // blitted to.
    const vk::Format format = swapchain.GetSurfaceFormat().format;
    const vk::ImageCreateInfo image_info{
        vk::ImageCreateFlagBits::eMutableFormat,
        vk::ImageType::e2D,
        format,
        vk::Extent3D{width, height, 1},
        1,
        1,
        vk::SampleCountFlagBits::e1,
        vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined};
    AllocationCreateInfo alloc_info{};
    alloc_info.preferred = vk::MemoryPropertyFlagBits::eDeviceLocal;
    alloc_info.within_budget = true;
    const vk::Result result = instance.GetAllocator()->CreateImage(
        image_info, alloc_info, &frame->image, &frame->allocation);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan,
                     "Failed allocating texture with error {} (frame image {}x{}, format {})",
                     ResultName(result), width, height, vk::to_string(format));
        UNREACHABLE();
    }
    SetObjectName(device, frame->image, "Frame image #{}", frame->index);
    frame->image_view = Check<"create frame image view">(
        device.createImageView(vk::ImageViewCreateInfo{
            {}, frame->image, vk::ImageViewType::e2D, format, {}, kColorMip0}));
    frame->width = width;
    frame->height = height;
    // Recorded together with the size because GetRenderFrame compares all three to decide whether
    // the image still fits.
    frame->is_hdr = swapchain.GetHDR();
}

Frame* Presenter::PrepareBlankFrame(bool present_thread) {
    Frame* frame = GetRenderFrame();
    // The flag must match the calling thread, as it selects the command buffer to record into and
    // Vulkan does not allow two threads to record into one at the same time.
    Scheduler& scheduler = present_thread ? present_scheduler : draw_scheduler;
    // A rendering scope left open by earlier work has to end first: the layout change below may
    // not be recorded inside one, and scopes do not nest.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    DiscardIntoAttachment(cmdbuf, frame->image, kColorMip0);
    const vk::RenderingAttachmentInfo attachment{
        frame->image_view,
        vk::ImageLayout::eColorAttachmentOptimal,
        {},
        {},
        {},
        vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore,
        vk::ClearValue{vk::ClearColorValue{std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}}}};
    // No draw is recorded. The attachment's clear load operation does the work, and the store
    // operation keeps the result.
    cmdbuf.beginRendering(vk::RenderingInfo{
        {}, vk::Rect2D{{0, 0}, {frame->width, frame->height}}, 1, 0, attachment});
    cmdbuf.endRendering();
    // Leaves the image in the general layout, which is the old layout that Present names in its
    // own barrier for the frame.
    RecordBarrier(cmdbuf,
                  HostPasses::ColorBarrier(frame->image, vk::ImageLayout::eColorAttachmentOptimal,
                                           vk::ImageLayout::eGeneral,
                                           vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                           vk::AccessFlagBits2::eColorAttachmentWrite,
                                           vk::PipelineStageFlagBits2::eFragmentShader,
                                           vk::AccessFlagBits2::eShaderRead));
    // Read before Flush so that the tick belongs to the submission that carries the clear. Present
    // makes its blit wait for this semaphore to reach this tick, which orders the two even across
    // schedulers.
    frame->ready_semaphore = scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = scheduler.CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return frame;
}

void Presenter::GiveBack(Frame* frame, bool is_reusing_frame) {
    // A frame that is shown again stays with its holder. Queuing it here could put the same
    // pointer in the pool twice, and two callers would then fill one image.
    if (is_reusing_frame) {
        return;
    }
    {
        std::scoped_lock lock{free_mutex};
        free_queue.push_back(frame);
    }
    // One frame was added, so waking one waiter is enough. Notifying after the lock is released
    // lets that waiter take the mutex straight away.
    free_cv.notify_one();
}

void Presenter::ReleaseFrame(Frame* frame) {
    GiveBack(frame, false);
}

void Presenter::SetGamma(f32 gamma) {
    pp_gamma.store(gamma);
}

bool Presenter::FinishForExit(std::chrono::milliseconds bound) {
    // Goes through a static call on the scheduler class and destroys nothing here, unlike the
    // destructor.
    return Scheduler::StopSubmissionsAndWaitIdle(instance.GetDevice(), bound);
}

// ---- Preparation ---------------------------------------------------------------

Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                               u64 address) {
    ASSERT_MSG(display_images != nullptr, "The presenter has no texture cache");
    DisplayImages& images = *display_images;
    std::optional<StepTimes> times;
    // Only the first preparation is timed; the flag is set at the end, once the frame has been
    // submitted.
    if (!first_prepare_logged) {
        times.emplace();
    }
    // An id is kept and not a reference, because the image may move in the cache's storage until
    // the mutex below is held.
    const DisplayImages::ImageId id = images.FindImage(group, address);
    // May block until a frame is free and its last presentation has finished on the GPU, so it
    // runs before the cache mutex is taken.
    Frame* frame = GetRenderFrame();
    MarkStep(times, "frame");

    // The barrier on the next lines and the host passes' own rendering need any open scope to be
    // closed.
    draw_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = draw_scheduler.CommandBuffer();
    DiscardIntoAttachment(cmdbuf, frame->image, kColorAllLayers);

    const FrameViewFormat view_format =
        GetFrameViewFormat(static_cast<u32>(group.attrib.pixelFormat));
    vk::ImageView view;
    u32 width = 0;
    u32 height = 0;
    std::optional<ScreenshotReadback> readback;
    {
        // The image is an element of the cache's storage, which a guest thread
        // registering display buffers may grow (and so move) meanwhile.
        std::scoped_lock lock{images.Mutex()};
        images.TrackImage(id);
        images.TouchImage(id);
        images.RefreshImage(id);
        view = images.FindView(id, view_format.format);
        RuntimeImage& image = images.Image(id);
        width = image.Info().width;
        height = image.Info().height;
        // Game-only shots are copied from the cache's image before upscaling and post-processing,
        // so they have the guest's resolution and not the window's.
        if (const u32 requests = VideoCore::ConsumeGameOnlyScreenshotRequests(); requests > 0) {
            auto paths = BuildScreenshotPaths(ScreenshotKind::Game, requests);
            // No paths means nothing to save, so neither the buffer nor the copy is made.
            if (!paths.empty()) {
                readback = MakeReadback(instance, std::move(paths), width, height,
                                        view_format.format, view_format.pq_encoded);
                const vk::BufferImageCopy region = WholeImageCopy(width, height);
                runtime.DownloadImage(image, *readback->buffer, {&region, 1});
            }
        }
        // Comes after the download, so that the shader-read layout is the last one requested
        // before the image is sampled.
        runtime.Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
                        vk::PipelineStageFlagBits2::eFragmentShader,
                        vk::AccessFlagBits2::eShaderRead);
        // The host passes record directly into the command buffer and not through the runtime, so
        // the runtime's barriers have to be recorded ahead of them.
        runtime.FlushBarriers();
    }
    MarkStep(times, "display image");
    // This frame already has its size; the new ratio takes effect when Present next computes the
    // expected size. A 1920x1080 buffer stores about 1.78.
    expected_ratio.store(static_cast<float>(width) / static_cast<float>(height));

    // Goes from the guest image's size to the frame's size; post-processing then samples the view
    // returned here and writes into the frame.
    const vk::ImageView input =
        fsr_pass.Render(draw_scheduler.CommandBuffer(), view, {width, height},
                        {frame->width, frame->height}, fsr_settings, frame->is_hdr);
    pp_srgb_input = view_format.srgb_input;
    // Gamma and HDR may be set from other threads, so each is loaded once per frame and a change
    // shows from the next prepared frame on.
    const HostPasses::PostProcessingPass::Settings pp_settings{pp_gamma.load(), pp_hdr.load(),
                                                               pp_srgb_input};
    pp_pass.Render(draw_scheduler.CommandBuffer(), input, *frame, pp_settings);
    MarkStep(times, "host passes");

    // Registered before Flush, while the scheduler is still on the submission that contains the
    // copy.
    if (readback) {
        DeferSave(draw_scheduler, std::move(*readback));
    }
    // Present waits for this tick before it reads the frame, so both values must be stored before
    // the frame is returned.
    frame->ready_semaphore = draw_scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = draw_scheduler.CurrentTick();
    SubmitInfo info{};
    draw_scheduler.Flush(info);
    if (times) {
        times->Mark("submit");
        LOG_INFO(Render_Vulkan, "First frame prepared: {}", times->Text());
        first_prepare_logged = true;
    }
    return frame;
}

// ---- Presentation --------------------------------------------------------------

void Presenter::Present(Frame* frame, bool is_reusing_frame, bool is_flip) {
    // Checked before anything is acquired or reset, so a dropped frame keeps its fence as it was
    // and can go straight back to the pool.
    if (!swapchain.SurfaceUsable()) {
        u32 dropped = 0;
        if (CountUnusableFrame(unusable_count, dropped)) {
            LOG_WARNING(Render_Vulkan,
                        "Presentation surface has no size (window minimized or hidden); dropping "
                        "frames until it is restored ({} dropped so far)",
                        dropped);
        }
        GiveBack(frame, is_reusing_frame);
        return;
    }
    std::optional<StepTimes> times;
    if (!first_present_logged) {
        times.emplace();
    }
    const auto client = Frontend::GetWindowClientSize(window);
    // Catches a resized window before an image is acquired from a swapchain of the old size.
    if (client.width != swapchain.GetWidth() || client.height != swapchain.GetHeight()) {
        swapchain.Recreate(client.width, client.height);
    }
    // A failed acquire gets one retry on a rebuilt swapchain, with the window size read afresh. If
    // that fails too, the frame is returned unshown and the next call starts over.
    if (!swapchain.AcquireNextImage()) {
        const auto size = Frontend::GetWindowClientSize(window);
        swapchain.Recreate(size.width, size.height);
        if (!swapchain.AcquireNextImage()) {
            LOG_WARNING(Render_Vulkan, "Skipping frame!");
            GiveBack(frame, is_reusing_frame);
            return;
        }
    }
    MarkStep(times, "acquire");
    const vk::Device device = instance.GetDevice();
    // Reset only after an image has been acquired, when the submission that signals the fence
    // again is certain to follow. Resetting it before the early returns above would leave a
    // returned frame unsignalled, and GetRenderFrame would wait on it without end.
    if (const vk::Result result = device.resetFences(frame->present_done);
        result != vk::Result::eSuccess) {
        ASSERT_MSG(false, "Unexpected error resetting present done fence: {}",
                   ResultName(result));
    }

    const vk::Image swap_image = swapchain.GetImage();
    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    // Consumed only once an image is in hand, so requests survive frames that are dropped or
    // skipped.
    const u32 overlay_requests = VideoCore::ConsumeWithOverlaysScreenshotRequests();
    std::optional<ScreenshotReadback> readback;
    {
        HostPasses::ScopedHostLabel label{cmdbuf, "Present"};
        // The swapchain image starts from the undefined layout, which discards its old pixels; the
        // clear below covers them all anyway. The frame image becomes the blit source.
        const vk::ImageMemoryBarrier pre_barriers[] = {
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eNone, vk::AccessFlagBits::eTransferWrite,
                                   vk::ImageLayout::eUndefined,
                                   vk::ImageLayout::eTransferDstOptimal, VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED, swap_image, kColorAllLayers},
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eColorAttachmentWrite,
                                   vk::AccessFlagBits::eTransferRead, vk::ImageLayout::eGeneral,
                                   vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED, frame->image, kColorAllLayers},
        };
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                               vk::PipelineStageFlagBits::eTransfer,
                               vk::DependencyFlagBits::eByRegion, {}, {}, pre_barriers);

        const vk::Extent2D extent = swapchain.GetExtent();
        const s32 out_width = static_cast<s32>(extent.width);
        const s32 out_height = static_cast<s32>(extent.height);
        // Uses the real swapchain extent, so frames prepared after a resize are made for the new
        // window.
        SetExpectedGameSize(out_width, out_height);

        // The fitted blit may leave bars uncovered, and this clear makes them opaque black.
        cmdbuf.clearColorImage(swap_image, vk::ImageLayout::eTransferDstOptimal,
                               vk::ClearColorValue{std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}},
                               kColorMip0);
        // The clear and the blit both write the same image in the transfer stage, and without this
        // barrier the clear could land on top of the blitted picture.
        const vk::MemoryBarrier clear_done{vk::AccessFlagBits::eTransferWrite,
                                           vk::AccessFlagBits::eTransferWrite};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eTransfer, {}, clear_done, {}, {});

        const s32 frame_width = static_cast<s32>(frame->width);
        const s32 frame_height = static_cast<s32>(frame->height);
        // With no hook the factor is 0, which selects the aspect-keeping blit.
        const float widescreen =
            hooks.widescreen_present
                ? hooks.widescreen_present(frame_width, frame_height, out_width, out_height)
                : 0.0f;
        const vk::ImageBlit region =
            widescreen > 1.0f
                ? MakeImageBlitStretch(frame_width, frame_height, out_width, out_height)
                : MakeImageBlitFit(frame_width, frame_height, out_width, out_height);
        // Frame and window sizes can differ, for example just after a resize, so the blit scales
        // with linear filtering.
        cmdbuf.blitImage(frame->image, vk::ImageLayout::eTransferSrcOptimal, swap_image,
                         vk::ImageLayout::eTransferDstOptimal, region, vk::Filter::eLinear);

        auto swap_barrier = [&](vk::AccessFlags src_access, vk::AccessFlags dst_access,
                                vk::ImageLayout old_layout, vk::ImageLayout new_layout,
                                vk::PipelineStageFlags src_stage,
                                vk::PipelineStageFlags dst_stage) {
            const vk::ImageMemoryBarrier barrier{src_access,
                                                 dst_access,
                                                 old_layout,
                                                 new_layout,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED,
                                                 swap_image,
                                                 kColorAllLayers};
            cmdbuf.pipelineBarrier(src_stage, dst_stage, vk::DependencyFlagBits::eByRegion, {},
                                   {}, barrier);
        };
        std::vector<std::filesystem::path> paths;
        if (overlay_requests > 0) {
            paths = BuildScreenshotPaths(ScreenshotKind::Hud, overlay_requests);
        }
        // A request can still yield no path, so the list decides which route the image takes. Both
        // routes end in the present layout, which the swapchain needs before it can show the
        // image.
        if (!paths.empty()) {
            const bool hdr = swapchain.GetHDR();
            // Sized by the swapchain extent because the copy is taken after the blit: the picture
            // includes the black bars and has the window's resolution.
            readback = MakeReadback(instance, std::move(paths), extent.width, extent.height,
                                    hdr ? vk::Format::eA2B10G10R10UnormPack32
                                        : swapchain.GetSurfaceFormat().format,
                                    hdr);
            swap_barrier(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eTransferRead,
                         vk::ImageLayout::eTransferDstOptimal,
                         vk::ImageLayout::eTransferSrcOptimal,
                         vk::PipelineStageFlagBits::eTransfer,
                         vk::PipelineStageFlagBits::eTransfer);
            cmdbuf.copyImageToBuffer(swap_image, vk::ImageLayout::eTransferSrcOptimal,
                                     readback->buffer->Handle(),
                                     WholeImageCopy(extent.width, extent.height));
            swap_barrier(vk::AccessFlagBits::eTransferRead, vk::AccessFlagBits::eNone,
                         vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::ePresentSrcKHR,
                         vk::PipelineStageFlagBits::eAllCommands,
                         vk::PipelineStageFlagBits::eAllCommands);
        } else {
            swap_barrier(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eNone,
                         vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::ePresentSrcKHR,
                         vk::PipelineStageFlagBits::eAllCommands,
                         vk::PipelineStageFlagBits::eAllCommands);
        }
    }
    if (readback) {
        // Goes to the present scheduler, as that is where this copy was recorded; the game-only
        // copy belongs to the draw scheduler.
        DeferSave(present_scheduler, std::move(*readback));
    }

    // The blit waits for two things: the swapchain image to be free and the frame's preparation to
    // reach its tick. The swapchain semaphores are binary, so their tick value of 1 carries no
    // meaning, whereas ready_tick is a real timeline value.
    SubmitInfo info{};
    info.num_wait_semas = 2;
    info.wait_semas[0] = swapchain.GetImageAcquiredSemaphore();
    info.wait_ticks[0] = 1;
    info.wait_semas[1] = frame->ready_semaphore;
    info.wait_ticks[1] = frame->ready_tick;
    info.num_signal_semas = 1;
    info.signal_semas[0] = swapchain.GetPresentReadySemaphore();
    info.signal_ticks[0] = 1;
    // Signalled when the GPU has finished this submission, which is what GetRenderFrame waits for
    // before it lets the frame be refilled or its image destroyed.
    info.fence = frame->present_done;
    present_scheduler.Flush(info);
    MarkStep(times, "blit and submit");

    {
        // Vulkan requires access to a queue to be serialised, and presenting uses a queue just as
        // submitting does, hence the mutex shared by the schedulers. A failed present rebuilds the
        // swapchain for the next call while the lock is still held.
        std::scoped_lock lock{Scheduler::submit_mutex};
        if (!swapchain.Present()) {
            const auto size = Frontend::GetWindowClientSize(window);
            swapchain.Recreate(size.width, size.height);
        }
    }
    if (times) {
        // Blank frames go out before the game's first flip: each is logged.
        times->Mark("present");
        LOG_INFO(Render_Vulkan, "{} presented: {}",
                 is_flip ? "First flip" : "Blank frame before the first flip", times->Text());
        // Stays false after a blank frame, so timing goes on until a real flip has been logged.
        first_present_logged = is_flip;
    }
    // The GPU may still be reading the frame at this point. Returning it early is fine because the
    // fence, and not membership of the pool, guards its reuse.
    GiveBack(frame, is_reusing_frame);
    // Counts new game flips only: repeats and blank frames are left out here, and dropped frames
    // returned earlier.
    if (!is_reusing_frame && is_flip) {
        DebugStateInstance.flips.fetch_add(1);
    }
}

} // namespace Vulkan
