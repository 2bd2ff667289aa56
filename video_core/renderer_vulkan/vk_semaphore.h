#pragma once

#include <atomic>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

// The master semaphore: a timeline whose counter is the number of finished
// submissions of one scheduler. Tick t is reached once the counter is at
// least t; tick 0 is reached from the start. Any thread may read the ticks.
class Semaphore {
public:
    explicit Semaphore(const Instance& instance);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    [[nodiscard]] vk::Semaphore Handle() const noexcept {
        return semaphore;
    }

    // The tick the next submission signals.
    [[nodiscard]] u64 CurrentTick() const noexcept {
        return current_tick.load(std::memory_order_acquire);
    }
    // The counter itself, for readers that load it without a call.
    [[nodiscard]] const std::atomic<u64>& CurrentTickCounter() const noexcept {
        return current_tick;
    }

    // The highest counter value read back so far; no device call.
    [[nodiscard]] u64 KnownGpuTick() const noexcept {
        return gpu_tick.load(std::memory_order_acquire);
    }

    [[nodiscard]] bool IsFree(u64 tick) const noexcept {
        return KnownGpuTick() >= tick;
    }

    // Takes the tick of a submission: returns it and moves the current tick on.
    u64 NextTick() noexcept {
        return current_tick.fetch_add(1, std::memory_order_release);
    }

    // Raises the known GPU tick to the device's counter; never lowers it.
    void Refresh();

    // Returns once the GPU has reached `tick`, which must have been submitted.
    void Wait(u64 tick);

private:
    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<u64> gpu_tick{0};
    std::atomic<u64> current_tick{1};
};

} // namespace Vulkan
