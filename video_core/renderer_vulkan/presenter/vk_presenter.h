#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/buffer.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class WindowSDL;
}
namespace VideoCore {
class StagingBuffers;
}

namespace Vulkan {

// ---- Pure pieces of presentation --------------------------------------------

// Source (0,0)-(sw,sh); destination (dx,dy)-(dx+dw,dy+dh); colour, mip 0, layer 0.
[[nodiscard]] vk::ImageBlit MakeImageBlit(s32 src_width, s32 src_height, s32 dst_width,
                                          s32 dst_height, s32 dst_x, s32 dst_y);
[[nodiscard]] vk::ImageBlit MakeImageBlitStretch(s32 src_width, s32 src_height, s32 dst_width,
                                                 s32 dst_height);
// Aspect kept and centred: bars above and below a wider frame, else at the sides.
[[nodiscard]] vk::ImageBlit MakeImageBlitFit(s32 src_width, s32 src_height, s32 dst_width,
                                             s32 dst_height);

struct FrameSize {
    s32 width;
    s32 height;
};
// The largest rectangle of `ratio` inside width x height; `current` when a
// side is 1 or less.
[[nodiscard]] FrameSize FitExpectedSize(FrameSize current, float ratio, s32 width, s32 height);

// Counts one frame dropped for a surface without size; true for the drops
// that are logged (the 1st, 301st, 601st ...), with the count so far.
[[nodiscard]] bool CountUnusableFrame(std::atomic<u32>& count, u32& dropped);

// How a display buffer of a VideoOut pixel format is sampled.
struct FrameViewFormat {
    vk::Format format;
    u32 srgb_input;  // the post-processing shader decodes sRGB itself
    bool pq_encoded; // its screenshots carry HDR10
};
// Fatal for a format outside the display formats.
[[nodiscard]] FrameViewFormat GetFrameViewFormat(u32 pixel_format);

// ---- What the presenter needs of its neighbours -----------------------------

// The texture cache's display-buffer images, as frame preparation uses them.
// Called on the command-processor thread; Mutex guards Track, Touch and Refresh.
class DisplayImages {
public:
    using ImageId = u32;
    virtual ~DisplayImages() = default;

    // The image of the display buffer, made when there is none.
    virtual ImageId FindImage(const Libraries::VideoOut::BufferAttributeGroup& group,
                              u64 address) = 0;
    virtual std::mutex& Mutex() = 0;
    // Watches the image's guest pages for CPU writes.
    virtual void TrackImage(ImageId id) = 0;
    // Most recently used, for the cache's reclamation.
    virtual void TouchImage(ImageId id) = 0;
    // Uploads guest memory into the image when the guest wrote it.
    virtual void RefreshImage(ImageId id) = 0;
    // A 2D view of mip 0, layer 0 in `format` with alpha forced to one.
    virtual vk::ImageView FindView(ImageId id, vk::Format format) = 0;
    // The image for barriers and downloads.
    virtual RuntimeImage& Image(ImageId id) = 0;
};

// The draw and dispatch back end the presenter owns: the rasterizer, which
// owns the texture cache.
class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    virtual DisplayImages& GetDisplayImages() = 0;
};

struct PresenterHooks {
    // The guest format tables the instance reads.
    FormatTables format_tables;
    // The texture cache's multisample copies, for the runtime.
    std::function<std::unique_ptr<MsBlitHelper>(const Instance&, Scheduler&)> make_blit_helper;
    // The rasterizer on the draw scheduler and the runtime.
    std::function<std::unique_ptr<RenderBackend>(const Instance&, Scheduler&, Runtime&,
                                                 AmdGpu::Liverpool*)>
        make_backend;
    // The widescreen factor of one present (greater than 1 stretches).
    float (*widescreen_present)(int frame_width, int frame_height, int width, int height) = nullptr;
};

// ---- The presenter ------------------------------------------------------------

// Owns the GPU back end: instance, schedulers, swapchain, runtime, the
// rasterizer and the host passes, and the pool of frames that circulate
// between preparation (command-processor thread) and presentation (present
// thread). Built once on the thread that starts the GPU library; lives
// until the process ends.
class Presenter final : public Libraries::GnmDriver::Presenter {
public:
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool, PresenterHooks hooks);
    ~Presenter() override;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The display buffer through upscaling and post-processing into a frame.
    // Command-processor thread.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                        u64 address) override;
    // A frame cleared to transparent black, on the present scheduler (true)
    // or the draw scheduler (false).
    Frame* PrepareBlankFrame(bool present_thread) override;
    // Shows the frame and gives it back; drops it when the surface cannot
    // take it. Present thread.
    void Present(Frame* frame, bool is_reusing_frame, bool is_flip) override;
    void ReleaseFrame(Frame* frame) override;
    void SetGamma(f32 gamma) override;
    bool FinishForExit(std::chrono::milliseconds bound) override;

    // The oldest free frame once the GPU has finished showing it, sized to
    // the expected size. May block.
    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    // The size frames take from now on: the game's aspect inside the area.
    void SetExpectedGameSize(s32 width, s32 height);

    [[nodiscard]] FrameSize ExpectedSize() const;
    [[nodiscard]] float ExpectedRatio() const {
        return expected_ratio.load();
    }
    [[nodiscard]] const Instance& GetInstance() const {
        return instance;
    }
    [[nodiscard]] Swapchain& GetSwapchain() {
        return swapchain;
    }
    [[nodiscard]] u32 FrameCount() const {
        return static_cast<u32>(present_frames.size());
    }
    [[nodiscard]] const Frame& GetFrame(u32 index) const {
        return present_frames[index];
    }
    // The HDR flag of the post-processing (the VideoOut flip sets it).
    void SetHdr(bool hdr) {
        pp_hdr.store(hdr ? 1u : 0u);
    }

    // Guest addresses of the registered display buffers.
    std::vector<u64> vo_buffers_addr;

private:
    void GiveBack(Frame* frame, bool is_reusing_frame);
    void SetExpectedSize(FrameSize size);

    // Read and written by different threads: the size pair is one word so
    // that a reader never sees half of an update.
    std::atomic<float> expected_ratio{16.0f / 9.0f};
    std::atomic<u64> expected_size;
    Frontend::WindowSDL& window;
    PresenterHooks hooks;
    Instance instance;
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings;
    std::atomic<f32> pp_gamma{1.0f};
    std::atomic<u32> pp_hdr{0};
    u32 pp_srgb_input = 0; // command-processor thread only
    // The first frame pays for what later frames reuse: the steps of its
    // preparation and of every present up to the game's first flip are logged,
    // on the threads that run them.
    bool first_prepare_logged = false;
    bool first_present_logged = false;
    HostPasses::PostProcessingPass pp_pass;
    AmdGpu::Liverpool* liverpool;
    Scheduler draw_scheduler;
    Scheduler present_scheduler;
    Swapchain swapchain;
    std::unique_ptr<VideoCore::StagingBuffers> staging_buffers;
    std::unique_ptr<MsBlitHelper> blit_helper;
    Runtime runtime;
    std::unique_ptr<RenderBackend> backend;
    DisplayImages* display_images = nullptr;
    std::vector<Frame> present_frames;
    std::deque<Frame*> free_queue;
    std::mutex free_mutex;
    std::condition_variable free_cv;
};

} // namespace Vulkan
