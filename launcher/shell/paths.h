#pragma once

#include <filesystem>
#include <string>

namespace tundra {

// %LOCALAPPDATA%\OrvandTundra. Creates nothing; throws std::runtime_error
// "Cannot resolve the per-user Local AppData folder" when the known folder is unknown.
std::filesystem::path default_data_dir();

namespace launcher {

// Entries of the data folder. Nothing is made in advance: each comes into
// being with the first file written there.
inline constexpr wchar_t kSettingsFileName[] = L"launcher.ini";
inline constexpr wchar_t kLogsFolder[] = L"logs";
inline constexpr wchar_t kSessionsFolder[] = L"sessions";
inline constexpr wchar_t kUserFolder[] = L"user";
inline constexpr wchar_t kSaveBackupsFolder[] = L"save-backups";
inline constexpr wchar_t kPreparedFolder[] = L"prepared";
inline constexpr wchar_t kShaderCacheFolder[] = L"shader-cache";
inline constexpr wchar_t kEarlierConfigFolder[] = L"config";
// Prefix of the first-run backups, which the backup itself skips.
inline constexpr wchar_t kBackupPrefix[] = L"backup-";

// The folder of the launcher's executable; empty when the module path is unreadable.
std::filesystem::path exe_dir();

// A first run: launcher.ini's status cannot be read or says it does not exist.
bool is_first_run(const std::filesystem::path& data_dir);

// Copies every top-level entry of an existing data folder whose name does not
// begin with "backup-" into backup-before-launcher-<version>-<UTC stamp>,
// recursively, skipping targets that exist; nothing is moved or deleted and no
// error stops it. Logs and returns the backup folder when an entry was copied,
// else returns an empty path.
std::filesystem::path first_run_backup(const std::filesystem::path& data_dir, const std::string& version);

} // namespace launcher
} // namespace tundra
