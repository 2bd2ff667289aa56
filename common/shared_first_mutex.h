#pragma once

#include <condition_variable>
#include <mutex>

#include "common/types.h"

namespace Common {

// A shared mutex that favours readers: a waiting writer does not hold back
// new readers, so a thread that already reads can always read again.
class SharedFirstMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [this]() { return !writer_active && readers == 0; });
        writer_active = true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> lock(mtx);
            writer_active = false;
        }
        cv.notify_all();
    }

    void lock_shared() {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [this]() { return !writer_active; });
        ++readers;
    }

    void unlock_shared() {
        std::lock_guard<std::mutex> lock(mtx);
        if (--readers == 0) {
            cv.notify_all();
        }
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    u32 readers = 0;
    bool writer_active = false;
};

} // namespace Common
