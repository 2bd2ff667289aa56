/*
 * Stands in for the presenter and the display buffer cache that the video driver calls, and
 * records those calls for a test to read back. Frames are numbers cast to pointers, so one frame
 * can be followed from preparation to presentation or release. Flips pass a gate inside Present,
 * which a test can close to stop the driver's present thread at a known point. Driver and test
 * threads share the records under one mutex in each fake, and the readers return copies.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/libraries/videoout/display_services.h"

// Recording stand-ins for the presenter and the texture cache. Frames are
// tokens: 1, 2, 3... in the order they were made.
namespace VideoOutTest {

inline u64 Token(const Vulkan::Frame* frame) {
    return reinterpret_cast<u64>(frame);
}

class FakePresenter final : public Libraries::VideoOut::FramePresenter {
public:
    struct Prepared {
        u64 token;
        u64 address; // 0 for a blank frame
        u32 width;
    };
    struct Presented {
        u64 token;
        bool count_flip;
        u64 vblank; // the vblank count `on_present` reports, when set
    };

    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                                u64 address) override {
        std::scoped_lock lock{mutex};
        // A refused frame uses up no number, so the tokens of the frames really made stay
        // consecutive.
        if (!make_frames) {
            return nullptr;
        }
        // Counting before use makes the first token 1; a token of 0 would become a null pointer
        // and look like a failed preparation.
        prepared.push_back({++last_token, address, group.attrib.width});
        return Frame(last_token);
    }
    Vulkan::Frame* PrepareBlankFrame(bool use_present_scheduler) override {
        std::scoped_lock lock{mutex};
        const u64 token = ++last_token;
        if (use_present_scheduler) {
            // These frames are only counted, so PreparedFrames is not disturbed by blanks that the
            // present thread makes on its own. They still take a token.
            ++blank_on_present_thread;
        } else {
            prepared.push_back({token, 0, 0});
        }
        return Frame(token);
    }
    void Present(Vulkan::Frame* frame, bool is_reusing_frame, bool count_flip) override {
        (void)is_reusing_frame;
        std::unique_lock lock{mutex};
        if (count_flip) {
            ++waiting;
            // The wait gives up the mutex while it blocks, so a test can still read records,
            // submit more flips or open the gate. Presents that do not count as flips pass without
            // waiting.
            gate_cv.wait(lock, [this] { return !hold; });
            --waiting;
        }
        // The callback runs with the mutex held, so it must not call back into this presenter: the
        // mutex is not recursive.
        presented.push_back(
            {Token(frame), count_flip, count_flip && on_present ? on_present() : 0});
    }
    void ReleaseFrame(Vulkan::Frame* frame) override {
        std::scoped_lock lock{mutex};
        released.push_back(Token(frame));
    }
    void SetGamma(f32 value) override {
        gamma = value;
    }

    // While held, every flip waits in Present: the present thread stops
    // with one frame taken and the rest of the queue left as it is.
    void Hold(bool on) {
        {
            std::scoped_lock lock{mutex};
            hold = on;
        }
        gate_cv.notify_all();
    }
    // Forgets every record; frames keep their numbering.
    void Reset() {
        // Opened before the lock is taken, because Hold locks the same mutex.
        Hold(false);
        std::scoped_lock lock{mutex};
        make_frames = true;
        blank_on_present_thread = 0;
        prepared.clear();
        presented.clear();
        released.clear();
        on_present = nullptr;
        gamma = 1.0f;
    }
    void SetMakeFrames(bool on) {
        std::scoped_lock lock{mutex};
        make_frames = on;
    }

    std::vector<Presented> Flips() {
        std::scoped_lock lock{mutex};
        std::vector<Presented> out;
        for (const Presented& p : presented) {
            if (p.count_flip) {
                out.push_back(p);
            }
        }
        return out;
    }
    std::vector<Prepared> PreparedFrames() {
        std::scoped_lock lock{mutex};
        return prepared;
    }
    std::vector<u64> Released() {
        std::scoped_lock lock{mutex};
        return released;
    }
    // Flips held in Present now.
    u32 Waiting() {
        std::scoped_lock lock{mutex};
        return waiting;
    }
    u32 BlankOnPresentThread() {
        std::scoped_lock lock{mutex};
        return blank_on_present_thread;
    }

    void OnPresent(std::function<u64()> callback) {
        std::scoped_lock lock{mutex};
        on_present = std::move(callback);
    }

    // Atomic because SetGamma writes it and tests read it without taking the mutex.
    std::atomic<f32> gamma{1.0f};
private:
    // The result is only a number in pointer form and must not be dereferenced.
    static Vulkan::Frame* Frame(u64 token) {
        return reinterpret_cast<Vulkan::Frame*>(token);
    }

    std::mutex mutex;
    std::condition_variable gate_cv;
    bool hold = false;
    bool make_frames = true;
    u64 last_token = 0;
    u32 blank_on_present_thread = 0;
    u32 waiting = 0;
    std::vector<Prepared> prepared;
    std::vector<Presented> presented;
    std::vector<u64> released;
    std::function<u64()> on_present; // called on the present thread
};

class FakeTextureCache final : public Libraries::VideoOut::DisplayBufferCache {
public:
    struct Registered {
        u64 address;
        u32 pixel_format;
        u32 width;
    };

    void RegisterDisplayBuffer(const Libraries::VideoOut::BufferAttributeGroup& group,
                               u64 address) override {
        std::scoped_lock lock{mutex};
        registered.push_back(
            {address, static_cast<u32>(group.attrib.pixelFormat), group.attrib.width});
    }
    void Reset() {
        std::scoped_lock lock{mutex};
        registered.clear();
    }
    std::vector<Registered> Taken() {
        std::scoped_lock lock{mutex};
        return registered;
    }

private:
    std::mutex mutex;
    std::vector<Registered> registered;
};

} // namespace VideoOutTest
