// Stands in for orvand-runtime.exe in the launcher's session tests. Driven by
// FAKE_RUNTIME (a name the launcher passes on), a list of words:
//   exit=N         the exit code (decimal or 0x hex), default 0
//   banner         writes the runtime's banner to the --log file
//   window=close   opens a game window that exits 0 on WM_CLOSE
//   window=ignore  opens a game window that ignores WM_CLOSE
//   wait           without a window: waits (at most a minute) to be ended
//   hold-output    after the --version text: keeps its output open (at most a minute)
// FAKE_RUNTIME_LOG: lines for the --log file, separated by "|".
// FAKE_RUNTIME_VERSION: what --version prints ("\r" and "\n" as written),
// default "fake runtime 1" and CR LF.
// Every start records its command line (fake-cmdline.bin) and environment
// block (fake-env.bin), both UTF-16, and whether it has a console
// (fake-console.txt: "yes" or "no") in its working directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

bool has_word(const std::wstring& words, const std::wstring& word) {
    const std::wstring padded = L" " + words + L" ";
    return padded.find(L" " + word + L" ") != std::wstring::npos;
}

std::wstring value_of(const std::wstring& words, const std::wstring& key) {
    const std::wstring padded = L" " + words;
    const std::size_t at = padded.find(L" " + key + L"=");
    if (at == std::wstring::npos) return {};
    const std::size_t begin = at + key.size() + 2;
    return padded.substr(begin, padded.find(L' ', begin) - begin);
}

void write_bytes(const wchar_t* name, const void* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::wstring log_file;

void log(const std::string& line) {
    if (log_file.empty()) return;
    std::ofstream out(std::filesystem::path(log_file), std::ios::binary | std::ios::app);
    out << "[    0.001] " << line << "\n";
}

bool honour_close = true;

LRESULT CALLBACK game_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        if (!honour_close) return 0;
        log("game window closed by the player");
        ExitProcess(0);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--version") {
            std::wstring text = env(L"FAKE_RUNTIME_VERSION");
            if (text.empty()) text = L"fake runtime 1\\r\\n";
            std::string out;
            for (std::size_t k = 0; k < text.size(); ++k) {
                if (text[k] == L'\\' && k + 1 < text.size() && (text[k + 1] == L'n' || text[k + 1] == L'r')) {
                    out += text[++k] == L'n' ? '\n' : '\r';
                } else {
                    out += static_cast<char>(text[k]);
                }
            }
            _setmode(_fileno(stdout), _O_BINARY); // the bytes as given, no CR added
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            if (has_word(env(L"FAKE_RUNTIME"), L"hold-output")) Sleep(60000);
            return 0;
        }
        if (std::wstring(argv[i]) == L"--log" && i + 1 < argc) log_file = argv[i + 1];
    }
    const std::wstring command = GetCommandLineW();
    write_bytes(L"fake-cmdline.bin", command.data(), command.size() * sizeof(wchar_t));
    wchar_t* block = GetEnvironmentStringsW();
    std::size_t length = 0;
    while (block[length] != L'\0' || block[length + 1] != L'\0') ++length;
    write_bytes(L"fake-env.bin", block, (length + 2) * sizeof(wchar_t));
    FreeEnvironmentStringsW(block);
    const char* console = GetConsoleCP() != 0 ? "yes" : "no";
    write_bytes(L"fake-console.txt", console, std::char_traits<char>::length(console));

    const std::wstring words = env(L"FAKE_RUNTIME");
    if (has_word(words, L"banner")) log("OrvandTundra runtime fake");
    std::wstring lines = env(L"FAKE_RUNTIME_LOG");
    for (std::size_t begin = 0; !lines.empty() && begin <= lines.size();) {
        const std::size_t end = std::min(lines.find(L'|', begin), lines.size());
        log(narrow(lines.substr(begin, end - begin)));
        begin = end + 1;
    }
    const std::wstring window = value_of(words, L"window");
    if (!window.empty()) {
        honour_close = window == L"close";
        WNDCLASSW wc{};
        wc.lpfnWndProc = game_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvandTundraGameWindow";
        RegisterClassW(&wc);
        CreateWindowExW(0, wc.lpszClassName, L"fake game", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
                        wc.hInstance, nullptr);
        // A test that never ends it must not leave it behind for long.
        SetTimer(nullptr, 0, 60000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) ExitProcess(99);
            DispatchMessageW(&msg);
        }
    } else if (has_word(words, L"wait")) {
        Sleep(60000);
    }
    const std::wstring code = value_of(words, L"exit");
    ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::wcstoul(code.c_str(), nullptr, 0)));
}
