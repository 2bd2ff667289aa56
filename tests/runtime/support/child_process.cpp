/*
 * Runs child processes to their end with both output streams captured, and supplies the path, text
 * and folder helpers the tests build on. A run sends the streams to two temporary files, starts
 * the program with a quoted command line, waits with a time limit, then reads the files back and
 * deletes them. Failures come back as text in the result's `err` rather than as exceptions.
 * Strings are UTF-8 outside and are widened just before they reach a Windows call.
 */
#include "child_process.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include <windows.h>

namespace runtime_test {

namespace {

// Wine now and then fails to start a process under load.
constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryMs = 100;

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // A length of -1 makes the count include the terminating zero: "ab" gives n = 3, and the
    // resize to n - 1 below drops the zero again.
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

std::string forward_slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Quoting for the command-line splitter: backslashes before a quote are doubled.
std::wstring quote(const std::wstring& arg) {
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            // Doubles the pending backslashes and adds one to escape the quote itself: one
            // backslash before a quote becomes three, then the quote.
            q.append(slashes * 2 + 1, L'\\');
        } else {
            // Backslashes before an ordinary character are literal to the splitter and go out
            // unchanged, so C:\x stays C:\x.
            q.append(slashes, L'\\');
        }
        q += c;
        slashes = 0;
    }
    // Trailing backslashes end up before the closing quote. Left single, the last one would escape
    // it and run this argument into the next.
    q.append(slashes * 2, L'\\');
    q += L'"';
    return q;
}

// The streams go to files rather than pipes: nothing blocks on a full pipe,
// and a grandchild holding a handle cannot keep the run from ending.
HANDLE inheritable_file(const std::wstring& path) {
    // TRUE makes the handle inheritable, which the child needs in order to use it as a standard
    // stream.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_handle(HANDLE h) {
    std::string text;
    // The child wrote through an inherited copy of this handle, which shares its file position, so
    // reading has to start with a rewind.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    return without_cr(text);
}

std::wstring temp_folder() {
    wchar_t temp[MAX_PATH];
    // GetTempPathW returns a path ending in a backslash, so callers append a file name directly.
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp, n);
}

// Takes `command` by value because CreateProcessW may write to the command-line buffer. On failure
// *error holds the code of the last attempt; three attempts mean two pauses, 200 ms in all.
bool start(const std::wstring& exe, std::wstring command, const std::wstring& cwd, STARTUPINFOW* si,
           PROCESS_INFORMATION* pi, DWORD* error) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), si, pi))
            return true;
        *error = GetLastError();
        if (attempt == kStartAttempts) return false;
        Sleep(kStartRetryMs);
    }
}

} // namespace

ChildResult run_child(const ChildRun& run) {
    static std::atomic<int> serial{0};
    // The process id keeps parallel test programs apart, and the atomic counter keeps runs within
    // this one apart.
    const std::wstring stem = temp_folder() + L"orvand_child_" + std::to_wstring(GetCurrentProcessId()) +
                              L"_" + std::to_wstring(++serial);
    HANDLE out = inheritable_file(stem + L".out");
    HANDLE err = inheritable_file(stem + L".err");

    std::wstring command = run.argv0.empty() ? quote(run.exe) : quote(widen(run.argv0));
    for (const std::string& a : run.args) command += L" " + quote(widen(a));

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    ChildResult r;
    DWORD error = 0;
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        r.err = "cannot make the output files of a child process (error " +
                std::to_string(GetLastError()) + ")";
    } else if (!start(run.exe, command, widen(run.cwd), &si, &pi, &error)) {
        r.err = "CreateProcessW failed for " + narrow(run.exe) + " (error " + std::to_string(error) +
                ", " + std::to_string(kStartAttempts) + " attempts)";
    } else {
        bool timed_out = false;
        if (WaitForSingleObject(pi.hProcess, run.timeout_ms) != WAIT_OBJECT_0) {
            timed_out = true;
            // Termination is asynchronous, so a second, bounded wait follows before the exit code
            // and the files are read. kTimedOut becomes the child's exit code.
            TerminateProcess(pi.hProcess, kTimedOut);
            WaitForSingleObject(pi.hProcess, 10000);
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exit_code = code;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // Read after the wait, so what the child wrote before it ended is in the files.
        r.out = read_handle(out);
        r.err = read_handle(err);
        if (timed_out)
            r.err += "child process timed out after " + std::to_string(run.timeout_ms) + " ms\n";
    }
    // The files were opened without delete sharing, so the handles must be closed before
    // DeleteFileW can remove them.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    DeleteFileW((stem + L".out").c_str());
    DeleteFileW((stem + L".err").c_str());
    return r;
}

ChildResult run_child(const std::wstring& exe, const std::string& argv0,
                      const std::vector<std::string>& args) {
    ChildRun run;
    run.exe = exe;
    run.argv0 = argv0;
    run.args = args;
    return run_child(run);
}

ChildResult run_runtime(const std::vector<std::string>& args) {
    ChildRun run;
    run.exe = runtime_exe();
    run.args = args;
    return run_child(run);
}

std::wstring self_exe() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

std::wstring runtime_exe() {
    return windows_path(ORVAND_RUNTIME_EXE);
}

std::wstring windows_path(const std::string& path) {
    std::wstring out = !path.empty() && path[0] == '/' ? L"Z:" : L"";
    for (wchar_t c : widen(path)) out += c == L'/' ? L'\\' : c;
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character, not by the match length: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Removes every CR, not just those before an LF: "a\rb\r\n" becomes "ab\n".
std::string without_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

std::string read_bytes(const std::string& path) {
    // Binary mode keeps CR bytes in place; read_text strips them afterwards.
    FILE* f = _wfopen(widen(path).c_str(), L"rb");
    if (!f) return {};
    std::string bytes;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, got);
    fclose(f);
    return bytes;
}

std::string read_text(const std::string& path) {
    return without_cr(read_bytes(path));
}

std::vector<std::string> log_lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = read_text(path);
    // A final newline adds no empty last line: "a\nb\n" gives two entries, while an empty line in
    // the middle is kept.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Cuts after the first "] ", so "[12] x" becomes "x". A line without that mark is kept
        // whole.
        const size_t cut = line.find("] ");
        lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
        at = end + 1;
    }
    return lines;
}

std::string fresh_dir(const std::string& path) {
    const std::filesystem::path dir(widen(path));
    std::error_code ignored;
    // Files still open from an earlier use stay; the folder is there either way.
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
    // The path comes back as given apart from its slashes; a relative one stays relative.
    return forward_slashes(path);
}

std::string scratch_dir(const std::string& name) {
    // Process ids repeat between runs: fresh_dir starts from an empty folder.
    return fresh_dir(forward_slashes(narrow(temp_folder())) + "orvand_test_" +
                     std::to_string(GetCurrentProcessId()) + "_" + name);
}

} // namespace runtime_test
