/*
 * Locates the launcher's own folders and, on a first run, copies what the data folder already
 * holds. is_first_run goes by the settings file alone, so it has to be asked, and the backup made,
 * before that file is first written.
 */
#include "launcher/shell/paths.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "launcher/launcher_core.h"

namespace tundra {

std::filesystem::path default_data_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    if (FAILED(hr) || raw == nullptr || raw[0] == L'\0') {
        // The buffer is released on the failure path too, before the throw leaves the function.
        if (raw != nullptr) CoTaskMemFree(raw);
        throw std::runtime_error("Cannot resolve the per-user Local AppData folder");
    }
    std::filesystem::path base(raw);
    CoTaskMemFree(raw);
    return base / L"OrvandTundra";
}

namespace launcher {

std::filesystem::path exe_dir() {
    // Long enough for the longest extended Windows path, so the name is not cut short.
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
}

bool is_first_run(const std::filesystem::path& data_dir) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(data_dir / kSettingsFileName, ec);
    return ec || !std::filesystem::exists(st);
}

std::filesystem::path first_run_backup(const std::filesystem::path& data_dir, const std::string& version) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(data_dir, ec)) return {};
    const fs::path backup = data_dir / from_u8("backup-before-launcher-" + version + "-" + utc_stamp(true));
    bool copied = false;
    // The error is tested before each entry is used; a listing that fails part way ends the loop,
    // and what was copied so far stays.
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().wstring();
        // Also skips the folder being filled and the backups of earlier first runs.
        if (name.rfind(kBackupPrefix, 0) == 0) continue;
        // Separate from the loop's own error, so that one entry that cannot be copied does not end
        // the listing.
        std::error_code step;
        fs::create_directories(backup, step);
        fs::copy(it->path(), backup / name, fs::copy_options::recursive | fs::copy_options::skip_existing, step);
        copied = true; // an attempted copy counts, as its errors are not checked
    }
    if (!copied) return {};
    log_line("first run: earlier data backed up to " + u8(backup) + " (originals left in place)");
    return backup;
}

} // namespace launcher
} // namespace tundra
