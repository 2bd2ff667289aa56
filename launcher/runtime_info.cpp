#include "launcher/runtime_info.h"

#include <fstream>
#include <system_error>
#include <vector>

#include <windows.h>

#include "launcher/session.h"
#include "launcher/sha256.h"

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

// Everything the runtime prints for --version, or empty.
std::string version_output(const fs::path& runtime_exe) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    std::wstring command = quote_arg(runtime_exe.wstring()) + L" --version";
    const std::wstring folder = runtime_exe.parent_path().wstring();
    PROCESS_INFORMATION pi{};
    std::string text;
    if (CreateProcessW(runtime_exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       folder.c_str(), &si, &pi)) {
        // Our copy of the write end must go, or the read never sees the end.
        CloseHandle(write_end);
        write_end = nullptr;
        char piece[256];
        DWORD got = 0;
        while (ReadFile(read_end, piece, sizeof piece, &got, nullptr) && got > 0) text.append(piece, got);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (write_end != nullptr) CloseHandle(write_end);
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
