#pragma once

#include "common/types.h"

namespace Common::Detail {

// How a thread holds a mutex recursively. A thread holds one mutex in one
// kind at a time.
enum class RecursiveLockType : u8 {
    None = 0,
    Shared = 1,
    Exclusive = 2,
};

// Counts one more hold of `mutex` by the calling thread; true when this is
// the first, so the caller must really take the mutex.
bool IncrementRecursiveLock(void* mutex, RecursiveLockType kind);

// Counts one hold less; true when it was the last, so the caller must really
// release the mutex.
bool DecrementRecursiveLock(void* mutex, RecursiveLockType kind);

} // namespace Common::Detail

namespace Common {

// Shared hold that the same thread may take again while it holds it.
template <typename MutexType>
class RecursiveSharedLock {
public:
    explicit RecursiveSharedLock(MutexType& mutex_) : mutex{mutex_} {
        if (Detail::IncrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared)) {
            mutex.lock_shared();
        }
    }
    ~RecursiveSharedLock() {
        if (Detail::DecrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared)) {
            mutex.unlock_shared();
        }
    }
    RecursiveSharedLock(const RecursiveSharedLock&) = delete;
    RecursiveSharedLock& operator=(const RecursiveSharedLock&) = delete;

private:
    MutexType& mutex;
};

// Exclusive hold that the same thread may take again while it holds it.
template <typename MutexType>
class RecursiveScopedLock {
public:
    explicit RecursiveScopedLock(MutexType& mutex_) : mutex{mutex_} {
        if (Detail::IncrementRecursiveLock(&mutex, Detail::RecursiveLockType::Exclusive)) {
            mutex.lock();
        }
    }
    ~RecursiveScopedLock() {
        if (Detail::DecrementRecursiveLock(&mutex, Detail::RecursiveLockType::Exclusive)) {
            mutex.unlock();
        }
    }
    RecursiveScopedLock(const RecursiveScopedLock&) = delete;
    RecursiveScopedLock& operator=(const RecursiveScopedLock&) = delete;

private:
    MutexType& mutex;
};

} // namespace Common
