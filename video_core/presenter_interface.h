#pragma once

#include <atomic>

#include "common/types.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Vulkan {
// A presentable image; opaque to the guest libraries, which hold it by
// pointer between preparing and presenting it.
class Frame;
} // namespace Vulkan

namespace VideoCore {

// What the guest libraries drive of the presenter: frames prepared from
// display buffers (on the command-processor thread) or blank, and their
// presentation (on the present thread). Vulkan::Presenter implements it;
// tests use a fake whose frames are tokens. Made once by the Gnm driver's
// registration and kept for the rest of the process.
class PresenterInterface {
public:
    virtual ~PresenterInterface() = default;

    // The display buffer at `address`, scaled and post-processed into a free
    // frame.
    virtual Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                                        u64 address) = 0;
    // A cleared frame; true on the present thread, false on the command
    // processor's.
    virtual Vulkan::Frame* PrepareBlankFrame(bool use_present_scheduler) = 0;
    // Shows the frame; with `count_flip` the GPU statistics count one flip.
    virtual void Present(Vulkan::Frame* frame, bool is_reusing_frame, bool count_flip) = 0;

    // The post-processing gamma of every prepared frame (1.0 at start).
    [[nodiscard]] f32 GetGamma() const {
        return gamma.load(std::memory_order_relaxed);
    }
    void SetGamma(f32 value) {
        gamma.store(value, std::memory_order_relaxed);
    }

private:
    // Written by guest threads, read by the command processor's.
    std::atomic<f32> gamma{1.0f};
};

} // namespace VideoCore
