#include "common/spin_lock.h"

namespace Common {

namespace {

void UnlockRange(SpinLock* first, SpinLock* last) noexcept {
    for (SpinLock* lock = first; lock != last; ++lock) {
        lock->unlock();
    }
}

} // namespace

SpinLock* TryLockRange(SpinLock* first, SpinLock* last) noexcept {
    for (SpinLock* lock = first; lock != last; ++lock) {
        if (!lock->try_lock()) {
            UnlockRange(first, lock);
            return lock;
        }
    }
    return last;
}

void LockRange(SpinLock* first, SpinLock* last) noexcept {
    if (first == last) {
        return;
    }
    SpinLock* busy = first;
    for (;;) {
        if (busy == first) {
            first->lock();
            SpinLock* const failed = TryLockRange(first + 1, last);
            if (failed == last) {
                return;
            }
            first->unlock();
            busy = failed;
            continue;
        }
        // Wait for the lock that was busy (holding nothing), take the rest
        // of the range after it, then try the part before it.
        LockRange(busy, last);
        SpinLock* const failed = TryLockRange(first, busy);
        if (failed == busy) {
            return;
        }
        UnlockRange(busy, last);
        busy = failed;
    }
}

} // namespace Common
