/*
 * Replaces the real presenter in driver tests: it draws nothing, hands out rising numbers in place
 * of frames and records the calls in atomics, which a test may read while another thread presents.
 */
#pragma once

#include <atomic>
#include <memory>

#include "core/libraries/gnmdriver/gnmdriver.h"

namespace GnmTest {

// A presenter whose frames are numbered tokens; it counts what it is asked.
class FakePresenter : public Libraries::GnmDriver::Presenter {
public:
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                u64 address) override {
        last_address = address;
        return Token(++prepared);
    }
    // Shares the counter with PrepareFrame, so no number is given out twice; the last address
    // stays unchanged.
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return Token(++prepared);
    }
    void Present(Vulkan::Frame*, bool, bool count_flip) override {
        ++presented;
        // Every call counts as presented, but only flagged ones as flips.
        if (count_flip) {
            ++flips;
        }
    }
    void ReleaseFrame(Vulkan::Frame*) override {
        ++released;
    }
    void SetGamma(f32 value) override {
        gamma = value;
    }

    // The pointer is just a number and must never be dereferenced. Counting starts at 1, so no
    // frame is null.
    static Vulkan::Frame* Token(u64 n) {
        return reinterpret_cast<Vulkan::Frame*>(n);
    }

    std::atomic<u64> prepared{0};
    std::atomic<u64> presented{0};
    std::atomic<u64> flips{0};
    std::atomic<u64> released{0};
    std::atomic<u64> last_address{0};
    std::atomic<f32> gamma{1.0f};
};

// The presenter factory of the Gnm driver's registration in tests.
inline std::unique_ptr<Libraries::GnmDriver::Presenter> MakeFakePresenter(Frontend::WindowSDL*,
                                                                          AmdGpu::Liverpool*) {
    return std::make_unique<FakePresenter>();
}

} // namespace GnmTest
