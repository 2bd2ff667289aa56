/*
 * Starts a program with chosen arguments, waits for it and returns its exit code with everything
 * it wrote to the two output streams. The output goes through temporary files whose handles the
 * child inherits; the parent reads them back through the same handles and then deletes the files.
 * Paths and arguments are UTF-8 outside and are widened just before the Windows calls.
 */
#include "child_process.h"

#include <cstdio>
#include <filesystem>

#include <windows.h>

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // The length -1 makes the count include the terminating zero, so the buffer has room for it
    // and the resize below drops it again.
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

// Quoting for the command-line splitter: backslashes before a quote are doubled.
std::wstring quote(const std::string& arg) {
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : widen(arg)) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            // With n backslashes before a quote, 2n + 1 are written: n literal ones and one that
            // escapes the quote. One backslash and a quote thus become three backslashes and a
            // quote.
            q.append(slashes * 2 + 1, L'\\');
        } else {
            q.append(slashes, L'\\');
        }
        q += c;
        slashes = 0;
    }
    q.append(slashes * 2, L'\\');
    q += L'"';
    return q;
}

HANDLE inheritable_file(const std::wstring& path) {
    // TRUE makes the handle inheritable, which the child needs besides the inherit flag given to
    // CreateProcessW.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_handle(HANDLE h) {
    std::string text;
    // The inherited handle shares its file position with this one, so after the child's writes it
    // stands at the end and must be rewound.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// The standard streams and the log are in text mode: compare with "\n" line ends.
std::string without_cr(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

std::wstring exe_dir() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    // The + 1 keeps the separator, so a file name can be appended directly.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

} // namespace

std::wstring self_exe() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

std::wstring runtime_exe() {
    return exe_dir() + L"orvand-runtime.exe";
}

ChildResult run_child(const std::wstring& exe, const std::string& argv0,
                      const std::vector<std::string>& args) {
    static int serial = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Process id and serial number keep apart the files of parallel test processes and of
    // successive calls in one process.
    const std::wstring stem = std::wstring(temp) + L"orvand_startup_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++serial);
    HANDLE out = inheritable_file(stem + L".out");
    HANDLE err = inheritable_file(stem + L".err");

    std::wstring cmd = quote(argv0);
    for (const std::string& a : args) cmd += L" " + quote(a);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    ChildResult r;
    // CreateProcessW may write into the command line, hence the mutable cmd.data(). The program is
    // chosen by exe alone, so argv0 can be any text.
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        r.exit_code = 0xDEADBEEF;
        r.err = "CreateProcessW failed";
    } else {
        WaitForSingleObject(pi.hProcess, 120000);
        GetExitCodeProcess(pi.hProcess, &r.exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        r.out = without_cr(read_handle(out));
        r.err = without_cr(read_handle(err));
    }
    CloseHandle(out);
    CloseHandle(err);
    // The files were opened without delete sharing, so both handles have to be closed before this.
    DeleteFileW((stem + L".out").c_str());
    DeleteFileW((stem + L".err").c_str());
    return r;
}

std::string scratch_dir(const std::string& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string dir = narrow(temp) + "orvand_startup_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    for (char& c : dir)
        if (c == '\\') c = '/';
    // Process ids repeat between runs: start from an empty folder.
    std::error_code ec;
    // The error code overload keeps a folder that cannot be removed from throwing.
    std::filesystem::remove_all(std::filesystem::path(widen(dir)), ec);
    CreateDirectoryW(widen(dir).c_str(), nullptr);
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
