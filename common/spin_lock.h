#pragma once

#include <atomic>

#include "common/types.h"

namespace Common {

// A one-byte busy-wait lock for very short critical sections (page-tracking
// regions). 0 free, 1 held.
class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept {
        while (state.exchange(1, std::memory_order_acquire) != 0) {
            __builtin_ia32_pause();
        }
    }

    void unlock() noexcept {
        state.store(0, std::memory_order_release);
    }

    [[nodiscard]] bool try_lock() noexcept {
        return state.exchange(1, std::memory_order_acquire) == 0;
    }

private:
    std::atomic<u8> state{0};
};
static_assert(sizeof(SpinLock) == 1);

// Try-locks [first, last) in order; on the first lock that is busy, releases
// what it took and returns that lock. Returns `last` when all were taken.
SpinLock* TryLockRange(SpinLock* first, SpinLock* last) noexcept;

// Takes every lock of [first, last) without ever blocking on one while
// holding another, so overlapping ranges cannot deadlock. The caller unlocks.
void LockRange(SpinLock* first, SpinLock* last) noexcept;

} // namespace Common
