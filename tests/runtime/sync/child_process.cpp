/*
 * Starts a child process with its output and error redirected to temporary files, waits for it,
 * and hands back the exit code and the error text. It also gives the tests scratch folders and
 * whole-file reads. Paths travel as UTF-8 strings and are widened for the Windows calls. File and
 * folder names start from a stem holding the process id, so test programs running side by side
 * keep apart.
 */
#include "child_process.h"

#include <cstdio>
#include <filesystem>

#include <windows.h>

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // A length of -1 makes the count include the terminating zero: "abc" gives n = 4, and the last
    // resize cuts the string back to 3.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// The test paths hold neither quotes nor trailing backslashes.
std::wstring quote(const std::string& arg) {
    return L"\"" + widen(arg) + L"\"";
}

HANDLE inheritable_file(const std::wstring& path) {
    // TRUE makes the handle inheritable; without it the child could not write through it.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string without_cr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

std::string read_handle(HANDLE h) {
    std::string text;
    // The inherited handle shares its file position with this one, so after the child's writes it
    // stands at the end of the text.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    return without_cr(text);
}

std::string temp_root() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string dir = narrow(temp) + "orvand_sync_" + std::to_string(GetCurrentProcessId());
    for (char& c : dir)
        if (c == '\\') c = '/';
    return dir;
}

} // namespace

std::wstring self_exe() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

std::wstring runtime_exe() {
    const std::wstring self = self_exe();
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"orvand-runtime.exe";
}

ChildResult run_child(const std::wstring& exe, const std::vector<std::string>& args) {
    static int serial = 0;
    const std::string stem = temp_root() + "_child" + std::to_string(++serial);
    HANDLE out = inheritable_file(widen(stem + ".out"));
    HANDLE err = inheritable_file(widen(stem + ".err"));
    std::wstring cmd = L"child";
    for (const std::string& a : args) cmd += L" " + quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    ChildResult r;
    // Naming the program separately leaves argv[0] free to be "child". The command line must be a
    // writable buffer, as the call may change it.
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        r.exit_code = 0xDEADBEEF;
        r.err = "CreateProcessW failed";
    } else {
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 0xDEAD);
            // Termination is asynchronous: without this second wait the exit code could still read
            // as "still active" instead of 0xDEAD.
            WaitForSingleObject(pi.hProcess, 10000);
        }
        GetExitCodeProcess(pi.hProcess, &r.exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        r.err = read_handle(err);
    }
    CloseHandle(out);
    CloseHandle(err);
    // The files were opened without delete sharing, so they can go only after both handles are
    // closed.
    DeleteFileW(widen(stem + ".out").c_str());
    DeleteFileW(widen(stem + ".err").c_str());
    return r;
}

std::string scratch_dir(const std::string& name) {
    const std::string dir = temp_root() + "_" + name;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(widen(dir)), ec);
    std::filesystem::create_directories(std::filesystem::path(widen(dir)), ec);
    return dir;
}

std::string read_text(const std::string& path) {
    FILE* f = _wfopen(widen(path).c_str(), L"rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
    fclose(f);
    return without_cr(text);
}
