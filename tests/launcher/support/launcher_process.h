#pragma once

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>

#include <windows.h>

// Helpers of the tests that start the launcher program as it ships and look
// at its windows from outside.
namespace launcher_test {

// A path of the build machine that the build wrote with '/' (Wine sees the
// machine's root as Z:), in Windows form.
inline std::filesystem::path host_path(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return std::filesystem::path(text);
}

// A started launcher program, ended by the destructor when still running.
class LauncherProcess {
public:
    explicit LauncherProcess(const std::filesystem::path& exe) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"\"" + exe.wstring() + L"\"";
        started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  exe.parent_path().c_str(), &si, &pi_) != 0;
    }
    ~LauncherProcess() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }

    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD wait(std::chrono::milliseconds limit) const {
        WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count()));
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
};

// The first top-level window of the class that the process owns; null when
// none came within `limit`.
inline HWND window_of(DWORD pid, const wchar_t* class_name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        struct Search {
            DWORD pid;
            const wchar_t* class_name;
            HWND found;
        } s{pid, class_name, nullptr};
        EnumWindows(
            [](HWND w, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                wchar_t name[64] = {};
                GetClassNameW(w, name, 64);
                if (owner != s->pid || wcscmp(name, s->class_name) != 0) return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&s));
        if (s.found != nullptr || std::chrono::steady_clock::now() > deadline) return s.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A window's whole text, also of another process's window.
inline std::wstring text_of(HWND w) {
    const LRESULT length = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT n = SendMessageW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

} // namespace launcher_test
