#pragma once

#include <chrono>
#include <string>

#include "common/types.h"

namespace Common {

// Host priorities: BelowNormal -1, Normal 0, AboveNormal 1, Highest 2,
// TimeCritical 15; any other value is normal.
enum class ThreadPriority : u32 {
    BelowNormal = 0,
    Normal = 1,
    AboveNormal = 2,
    Highest = 3,
    TimeCritical = 4,
};

// The host priority of `priority`.
[[nodiscard]] int NativeThreadPriority(ThreadPriority priority);

// Does nothing on this host: periodic threads pace themselves with
// AccurateTimer instead.
void SetCurrentThreadRealtime(std::chrono::nanoseconds period);

void SetCurrentThreadPriority(ThreadPriority new_priority);

// Names show in debuggers and crash reports. The UTF-8 name is given to the
// host as it is, where the host has thread descriptions; nothing otherwise.
void SetCurrentThreadName(const char* name);
void SetThreadName(void* thread_handle, const char* name);

// The host's id of the calling thread (the one fault reports carry).
[[nodiscard]] u32 GetCurrentThreadNativeId();

// The calling thread's description, or "<unknown name>".
[[nodiscard]] std::string GetCurrentThreadName();

// Sleeps on a high-resolution waitable timer. `remaining` receives the part
// of `duration` that did not elapse (0 after a full sleep). True when the
// timer ended the wait (false when an alertable wait was interrupted).
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool interruptible);

// Sleeps for about `duration` (tens of microseconds and up) on the host's
// plain delay call: Wine keeps its microsecond precision, where a timer or a
// condition variable waits a millisecond at least. Windows rounds it up to
// its timer resolution.
void ShortSleep(std::chrono::nanoseconds duration);

// Paces a loop to a fixed period: call Start before each period's work and
// End after it. Oversleeping or a long period is paid back by sleeping less
// next time. Used by one thread.
class AccurateTimer {
public:
    explicit AccurateTimer(std::chrono::nanoseconds target_interval);

    void Start();
    void End();

    // The sleep owed to the next period (negative: time owed back).
    [[nodiscard]] std::chrono::nanoseconds TotalWait() const noexcept {
        return total_wait;
    }

private:
    std::chrono::nanoseconds target_interval{};
    std::chrono::nanoseconds total_wait{};
    std::chrono::nanoseconds start_time{};
};

} // namespace Common
