#include "launcher/shell/runtime_info.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <windows.h>

#include "launcher/prep/sha256.h"
#include "launcher/shell/child_process.h"
#include "launcher/shell/session.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

bool vulkan_loader_in_system_folder() {
    // Only the system folder: a loader dropped next to the launcher does not count.
    HMODULE loader = LoadLibraryExW(L"vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader == nullptr) return false;
    FreeLibrary(loader);
    return true;
}

// A version text is one line or two; a runtime that writes more, or keeps
// its output open, is not answering the question.
constexpr std::size_t kVersionBytes = 65536;
constexpr ULONGLONG kVersionWaitMs = 5000;

// Reads the pipe until the runtime closes its output. False when it is still
// open after kVersionWaitMs or has given more than kVersionBytes.
bool read_version_output(HANDLE pipe, std::string& text) {
    const ULONGLONG deadline = GetTickCount64() + kVersionWaitMs;
    for (;;) {
        // The peek does not block. Once it fails the output is closed, and
        // the reads below take what is left without waiting.
        DWORD available = 0;
        const bool open = PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != 0;
        if (open && available == 0) {
            if (GetTickCount64() >= deadline) return false;
            Sleep(10);
            continue;
        }
        char piece[256];
        DWORD got = 0;
        const DWORD want = open ? std::min<DWORD>(available, sizeof piece) : sizeof piece;
        if (!ReadFile(pipe, piece, want, &got, nullptr) || got == 0) return true;
        text.append(piece, got);
        if (text.size() > kVersionBytes) return false;
    }
}

// Everything the runtime prints for --version, or empty.
std::string version_output(const fs::path& runtime_exe) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const std::wstring command = quote_arg(runtime_exe.wstring()) + L" --version";
    PROCESS_INFORMATION pi{};
    const DWORD error = start_child_process(runtime_exe, command, nullptr, runtime_exe.parent_path(), write_end,
                                            write_end, pi);
    // Our copy of the write end must go, or the read never sees the end.
    CloseHandle(write_end);
    std::string text;
    if (error == 0) {
        if (read_version_output(read_end, text)) {
            WaitForSingleObject(pi.hProcess, 5000);
        } else {
            TerminateProcess(pi.hProcess, 1);
            text.clear();
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(read_end);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string file_sha256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    PortableSha256 sha;
    std::vector<char> block(1048576);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) sha.update(block.data(), static_cast<std::uint64_t>(got));
    }
    if (in.bad()) return {};
    return PortableSha256::to_hex(sha.finish());
}

} // namespace

RuntimeInfo query_runtime_info(const fs::path& runtime_exe) {
    RuntimeInfo info;
    info.vulkan_loader = vulkan_loader_in_system_folder();
    std::error_code ec;
    if (!fs::exists(runtime_exe, ec)) return info;
    const std::string version = version_output(runtime_exe);
    if (!version.empty()) info.version = version;
    info.sha256 = file_sha256(runtime_exe);
    return info;
}

} // namespace tundra::launcher
