#pragma once

#include <atomic>
#include <memory>

#include "video_core/presenter_interface.h"

namespace GnmTest {

// A presenter whose frames are numbered tokens; it counts what it is asked.
class FakePresenter : public VideoCore::PresenterInterface {
public:
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                u64 address) override {
        last_address = address;
        return Token(++prepared);
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return Token(++prepared);
    }
    void Present(Vulkan::Frame*, bool, bool count_flip) override {
        ++presented;
        if (count_flip) {
            ++flips;
        }
    }

    static Vulkan::Frame* Token(u64 n) {
        return reinterpret_cast<Vulkan::Frame*>(n);
    }

    std::atomic<u64> prepared{0};
    std::atomic<u64> presented{0};
    std::atomic<u64> flips{0};
    std::atomic<u64> last_address{0};
};

// The presenter factory of the Gnm driver's registration in tests.
inline std::unique_ptr<VideoCore::PresenterInterface> MakeFakePresenter(Frontend::WindowSDL*,
                                                                        AmdGpu::Liverpool*) {
    return std::make_unique<FakePresenter>();
}

} // namespace GnmTest
