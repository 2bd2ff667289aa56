#include <cstdio>

#include <windows.h>

namespace {

// A crash in a test ends the program at once, with its address, instead of
// waiting for a debugger that the test harness never attaches.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
    std::fprintf(stderr, "crash: exception 0x%lx at %p\n",
                 pointers->ExceptionRecord->ExceptionCode,
                 pointers->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 99);
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool g_crash_reporter = [] {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&ReportCrash);
    return true;
}();

} // namespace
