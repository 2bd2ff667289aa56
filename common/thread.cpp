/*
 * Names, prioritises and delays threads through Windows calls. Functions that some systems lack
 * are looked up by name at run time, kept in function-local statics, and have a fallback when
 * absent. AccurateSleep and AccurateTimer both wait through WaitOnTimer and measure the time that
 * really passed. AccurateTimer carries the difference from one period to the next in total_wait,
 * which Start pays down and End tops up.
 */
#include "common/thread.h"

#include <algorithm>

#include <windows.h>

#include "common/string_util.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace Common {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using NtDelayExecutionFn = LONG(NTAPI*)(BOOLEAN, const LARGE_INTEGER*);

// Finds only modules that are already loaded and takes no reference, so nothing needs freeing. The
// result is null when the module or the export is missing, and callers must test it.
template <typename Fn>
Fn LookUp(const wchar_t* module_name, const char* name) {
    const HMODULE module = GetModuleHandleW(module_name);
    if (!module) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Both exist only on Windows 10 1607 and later; look them up once.
template <typename Fn>
Fn LookUpKernel32(const char* name) {
    return LookUp<Fn>(L"kernel32.dll", name);
}

void ORSetThreadDescription(void* thread, const wchar_t* name) {
    // Initialised once, on the first call; a failed lookup is remembered too.
    static const SetThreadDescriptionFn set_description =
        LookUpKernel32<SetThreadDescriptionFn>("SetThreadDescription");
    if (set_description) {
        (void)set_description(static_cast<HANDLE>(thread), name);
    }
}

std::chrono::nanoseconds WallClockNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

// One-shot relative wait on a waitable timer; true when the timer fired.
bool WaitOnTimer(std::chrono::nanoseconds duration, bool interruptible) {
    HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr,
        CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
        TIMER_ALL_ACCESS);
    // Systems that do not know the high-resolution flag refuse the first request; an ordinary
    // timer with coarser timing then takes over.
    if (!timer) {
        timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET,
                                       TIMER_ALL_ACCESS);
    }
    if (!timer) {
        return false;
    }
    LARGE_INTEGER due_time;
    // Negative: relative, in 100 ns units.
    due_time.QuadPart = -static_cast<LONGLONG>(duration.count() / 100);
    // A wait of 1 ms gives a due time of -10000. Below 100 ns it truncates to 0, which fires at
    // once.
    SetWaitableTimerEx(timer, &due_time, 0, nullptr, nullptr, nullptr, 0);
    // When alertable, the wait also ends if an APC runs on this thread; the result then differs
    // from WAIT_OBJECT_0.
    const DWORD result = WaitForSingleObjectEx(timer, INFINITE, interruptible ? TRUE : FALSE);
    CloseHandle(timer);
    return result == WAIT_OBJECT_0;
}

} // namespace

int NativeThreadPriority(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::BelowNormal:
        return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::Normal:
        return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::AboveNormal:
        return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::Highest:
        return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::TimeCritical:
        return THREAD_PRIORITY_TIME_CRITICAL;
    default:
        return THREAD_PRIORITY_NORMAL;
    }
}

void SetCurrentThreadRealtime(std::chrono::nanoseconds period) {
    (void)period;
}

void SetCurrentThreadPriority(ThreadPriority new_priority) {
    SetThreadPriority(GetCurrentThread(), NativeThreadPriority(new_priority));
}

void SetCurrentThreadName(const char* name) {
    SetThreadName(GetCurrentThread(), name);
}

void SetThreadName(void* thread_handle, const char* name) {
    // A null name becomes an empty one, because a string_view must not be built from null.
    const std::wstring wide = UTF8ToUTF16W(name ? name : "");
    ORSetThreadDescription(thread_handle, wide.c_str());
}

u32 GetCurrentThreadNativeId() {
    return static_cast<u32>(GetCurrentThreadId());
}

std::string GetCurrentThreadName() {
    static const GetThreadDescriptionFn get_description =
        LookUpKernel32<GetThreadDescriptionFn>("GetThreadDescription");
    if (!get_description) {
        return "<unknown name>";
    }
    PWSTR description = nullptr;
    // An empty description passes this test and comes back as an empty name, not as the
    // placeholder.
    if (FAILED(get_description(GetCurrentThread(), &description)) || description == nullptr) {
        return "<unknown name>";
    }
    std::string name = UTF16ToUTF8(description);
    // The system allocated this buffer for the caller; it is released only after the conversion
    // has copied the text.
    LocalFree(description);
    return name;
}

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool interruptible) {
    const auto begin = WallClockNow();
    const bool fired = WaitOnTimer(duration, interruptible);
    const auto elapsed = WallClockNow() - begin;
    // Uses measured time, so an interrupted wait reports its real remainder: 4 ms into a 10 ms
    // sleep leaves 6 ms. Waking late gives 0, not a negative value.
    if (remaining) {
        *remaining = elapsed >= duration ? std::chrono::nanoseconds{0} : duration - elapsed;
    }
    return fired;
}

void ShortSleep(std::chrono::nanoseconds duration) {
    static const NtDelayExecutionFn delay =
        LookUp<NtDelayExecutionFn>(L"ntdll.dll", "NtDelayExecution");
    // Without the native call the duration is ignored and the thread just gives up its time slice.
    if (!delay) {
        Sleep(0);
        return;
    }
    // The minimum of one unit keeps the value negative, and so relative, even for durations under
    // 100 ns; 50 microseconds become -500.
    LARGE_INTEGER interval;
    // Negative: relative, in 100 ns units.
    interval.QuadPart = -std::max<LONGLONG>(1, duration.count() / 100);
    delay(FALSE, &interval);
}

AccurateTimer::AccurateTimer(std::chrono::nanoseconds target_interval_)
    : target_interval{target_interval_} {}

void AccurateTimer::Start() {
    const auto begin_sleep = WallClockNow();
    // A zero or negative balance means the loop is late, so it starts work without sleeping.
    if (total_wait.count() > 0) {
        WaitOnTimer(total_wait, false);
    }
    start_time = WallClockNow();
    // Subtracts the time actually slept, not the time requested: owing 5 ms but sleeping 6 ms
    // leaves -1 ms to recover later.
    total_wait -= start_time - begin_sleep;
}

// Adds whatever the work left of the interval, measured from the last Start, which must therefore
// have run. With a 16 ms interval, 10 ms of work adds 6 ms; on a balance of -1 ms the next Start
// sleeps 5 ms. Work of 20 ms adds -4 ms instead.
void AccurateTimer::End() {
    const auto now = WallClockNow();
    total_wait += target_interval - (now - start_time);
}

} // namespace Common
