#pragma once

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"

namespace Vulkan {
struct Frame;
}

namespace AmdGpu {
class Liverpool;
}

namespace Libraries::VideoOut {

// What the VideoOut driver asks of the presenter. Frames are opaque here.
// PrepareFrame and PrepareBlankFrame(false) run on the command-processor
// thread; Present, ReleaseFrame and PrepareBlankFrame(true) on the present
// thread or a guest thread; SetGamma on a guest thread.
class FramePresenter {
public:
    // The display buffer at `address` copied into a free frame through the
    // upscaling and post-processing passes; null when no frame could be made.
    virtual Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) = 0;
    virtual Vulkan::Frame* PrepareBlankFrame(bool use_present_scheduler) = 0;
    virtual void Present(Vulkan::Frame* frame, bool is_reusing_frame, bool count_flip) = 0;
    // Hands a prepared frame back to the free frames without showing it.
    virtual void ReleaseFrame(Vulkan::Frame* frame) = 0;
    // The post-processing gamma of every frame prepared afterwards (1.0 at start).
    virtual void SetGamma(f32 gamma) = 0;

protected:
    ~FramePresenter() = default;
};

// What the VideoOut driver asks of the texture cache, on a guest thread.
class DisplayBufferCache {
public:
    // Finds or creates the image of the display buffer at `address` (default
    // view, no storage binding), moves it to the recent end of the cache and
    // marks it a display buffer (image flag 0x10).
    virtual void RegisterDisplayBuffer(const BufferAttributeGroup& group, u64 address) = 0;

protected:
    ~DisplayBufferCache() = default;
};

// The GPU-side objects the driver works with; they outlive it.
struct DriverServices {
    AmdGpu::Liverpool* liverpool = nullptr;
    FramePresenter* presenter = nullptr;
    DisplayBufferCache* texture_cache = nullptr;
};

} // namespace Libraries::VideoOut
