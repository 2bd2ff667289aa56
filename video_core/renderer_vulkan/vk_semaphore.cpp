/*
 * Keeps a cached copy of a Vulkan timeline semaphore's counter, so that a tick already known to be
 * reached needs no device call. Refresh brings the cache up to date, and Wait tries the cache,
 * then a refresh, and blocks in the driver only when the tick is still ahead.
 */
#include "video_core/renderer_vulkan/vk_semaphore.h"

#include <limits>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    // The timeline starts at 0 and current_tick at 1, so the first submission's tick is not free
    // until it is signalled.
    const vk::StructureChain<vk::SemaphoreCreateInfo, vk::SemaphoreTypeCreateInfo> create_info{
        {},
        {vk::SemaphoreType::eTimeline, 0},
    };
    auto [result, handle] = instance.GetDevice().createSemaphore(create_info.get());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               ResultName(result));
    semaphore = handle;
}

Semaphore::~Semaphore() {
    instance.GetDevice().destroySemaphore(semaphore);
}

void Semaphore::Refresh() {
    u64 this_tick{};
    u64 counter{};
    // The exchange can fail spuriously or because another thread stored first. Both values are
    // then read again, so an older counter never replaces a newer one.
    do {
        this_tick = gpu_tick.load(std::memory_order_acquire);
        auto [result, value] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   ResultName(result));
        counter = value;
        if (counter < this_tick) {
            // Another thread already stored a newer value.
            return;
        }
    } while (!gpu_tick.compare_exchange_weak(this_tick, counter, std::memory_order_release,
                                             std::memory_order_relaxed));
}

void Semaphore::Wait(u64 tick) {
    if (IsFree(tick)) {
        return;
    }
    Refresh();
    if (IsFree(tick)) {
        return;
    }
    const vk::SemaphoreWaitInfo wait_info{{}, 1, &semaphore, &tick};
    for (;;) {
        const vk::Result result =
            instance.GetDevice().waitSemaphores(wait_info, std::numeric_limits<u64>::max());
        if (result == vk::Result::eSuccess) {
            break;
        }
        // Only a time-out is worth another wait; an error (device loss) would
        // repeat for ever.
        ASSERT_MSG(result == vk::Result::eTimeout, "Failed to wait for master semaphore: {}",
                   ResultName(result));
    }
    // The wait returns no counter value; this refresh lets later IsFree calls succeed from the
    // cache.
    Refresh();
}

} // namespace Vulkan
