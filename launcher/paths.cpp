/*
 * Asks Windows for the per-user data folder and for the folder of the running executable; a
 * failure throws for the first and gives an empty path for the second.
 */
#include "launcher/paths.h"

#include <stdexcept>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace tundra {

std::filesystem::path default_data_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    if (FAILED(hr) || raw == nullptr || raw[0] == L'\0') {
        // The shell's string belongs to the caller and is freed on this path too, before the
        // throw.
        if (raw != nullptr) CoTaskMemFree(raw);
        throw std::runtime_error("Cannot resolve the per-user Local AppData folder");
    }
    std::filesystem::path base(raw);
    CoTaskMemFree(raw);
    return base / L"OrvandTundra";
}

namespace launcher {

std::filesystem::path exe_dir() {
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
}

} // namespace launcher
} // namespace tundra
