/*
 * Resolves each kind of user folder to a path and keeps the results in one table guarded by a
 * mutex. GetUserPath fills an empty slot on request: ShaderCache first tries a folder derived from
 * an environment variable and the executable's size and write time, while the other kinds, and
 * ShaderCache when that gives nothing, go below the host's data folder. SetUserPath overwrites a
 * slot directly. Only path values are built here; no folder is created on disk.
 */
#include "common/path_util.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <windows.h>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/string_util.h"

namespace Common::FS {

namespace {

std::mutex g_user_paths_mutex;
// Indexed by the PathType value; an empty path marks a slot not yet computed. The array never
// reallocates, so references handed out by GetUserPath stay valid and show whatever SetUserPath
// stores later.
std::array<std::filesystem::path, NumPathTypes> g_user_paths;

// Strict: a value with a byte sequence that is not UTF-8 gives nothing.
std::optional<std::wstring> StrictUTF8ToUTF16(std::string_view input) {
    // The Windows conversion takes its lengths as int, so a longer input must be refused before
    // the cast.
    if (input.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(input.size());
    // This first call only measures. The explicit input length means that no terminator is counted
    // in size.
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, input.data(), in_size, nullptr, 0);
    // Zero is the failure result, and an empty input ends here too, so it also gives nullopt.
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring output(static_cast<std::size_t>(size), L'\0');
    if (size != MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, input.data(), in_size,
                                    output.data(), size)) {
        return std::nullopt;
    }
    return output;
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut off and reported with the full buffer size, so that length
    // counts as failure just as 0 does.
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::filesystem::path ShaderCacheDir() {
    return Detail::ShaderCacheFolder(std::getenv("ORVAND_SHADER_CACHE"), ExecutablePath());
}

std::filesystem::path BaseFolder() {
    const std::wstring wide = UTF8ToUTF16W(Host::DataDir());
    return wide.empty() ? std::filesystem::path(L".") : std::filesystem::path(wide);
}

const wchar_t* SubFolder(PathType type) {
    switch (type) {
    case PathType::Root:
        // Appending an empty path adds at most a trailing separator, so Root stays the data folder
        // itself.
        return L"";
    case PathType::Log:
        return L"log";
    case PathType::Screenshots:
        return L"screenshots";
    case PathType::Shader:
        return L"shader";
    case PathType::Temp:
        return L"temp";
    case PathType::Captures:
        return L"captures";
    case PathType::ShaderCache:
        return L"cache";
    default:
        return L"misc";
    }
}

} // namespace

namespace Detail {

// Size 4096 and time 255 give "osc-1000-ff". Two values of 16 hex digits make 37 characters, well
// within the buffer.
std::string ShaderCacheFolderName(u64 size, u64 time) {
    char name[64];
    std::snprintf(name, sizeof(name), "osc-%llx-%llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(time));
    return name;
}

std::filesystem::path ShaderCacheFolder(const char* cache_root,
                                        const std::filesystem::path& exe_path) {
    if (cache_root == nullptr || cache_root[0] == '\0') {
        return {};
    }
    // A root that is not UTF-8 cannot name a folder; callers take "unset"
    // rather than an exception they do not expect.
    const std::optional<std::wstring> root = StrictUTF8ToUTF16(cache_root);
    if (!root) {
        LOG_WARNING(Common, "ORVAND_SHADER_CACHE is not valid UTF-8; no shader cache is used");
        return {};
    }
    u64 size = 0;
    u64 time = 0;
    // With an unknown executable path both numbers stay 0 and the folder is "osc-0-0".
    if (!exe_path.empty()) {
        std::error_code ec;
        size = static_cast<u64>(std::filesystem::file_size(exe_path, ec));
        if (ec) {
            // The error_code overloads do not report failure by throwing, so an unreadable size
            // becomes a fixed marker and the name can still be built.
            size = ~u64{0};
        }
        // A successful call clears ec, so the test below concerns the write time alone, even after
        // the size failed.
        const auto write_time = std::filesystem::last_write_time(exe_path, ec);
        const auto time_count =
            ec ? std::filesystem::file_time_type::min().time_since_epoch().count()
               : write_time.time_since_epoch().count();
        time = static_cast<u64>(time_count);
    }
    return std::filesystem::path(*root) / ShaderCacheFolderName(size, time);
}

} // namespace Detail

const std::filesystem::path& GetUserPath(PathType type) {
    const u32 index = static_cast<u32>(type);
    ASSERT_MSG(index < NumPathTypes, "Invalid path type {}", index);
    // Held while the slot is computed, so two threads cannot both fill it. The mutex is not
    // recursive: code reached from here, a log sink included, must not call GetUserPath or
    // SetUserPath.
    std::scoped_lock lock{g_user_paths_mutex};
    std::filesystem::path& slot = g_user_paths[index];
    if (!slot.empty()) {
        return slot;
    }
    if (type == PathType::ShaderCache) {
        slot = ShaderCacheDir();
        // An empty result means no usable cache root, and control falls through to the "cache"
        // folder below.
        if (!slot.empty()) {
            return slot;
        }
    }
    slot = BaseFolder() / SubFolder(type);
    return slot;
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

std::string PathToUTF8String(const std::filesystem::path& path) {
    // The generic form is what turns backslashes into forward slashes.
    return UTF16ToUTF8(path.generic_wstring());
}

void SetUserPath(PathType type, const std::filesystem::path& path) {
    const u32 index = static_cast<u32>(type);
    ASSERT_MSG(index < NumPathTypes, "Invalid path type {}", index);
    std::scoped_lock lock{g_user_paths_mutex};
    // Stored as given, neither made absolute nor checked for existence.
    g_user_paths[index] = path;
}

bool ValidatePath(const std::filesystem::path& path) {
    // Tests only for an empty path; the disk is not consulted.
    return !path.empty();
}

std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                  const std::string& game_id, int max_depth) {
    (void)dir;
    (void)game_id;
    (void)max_depth;
    return std::nullopt;
}

} // namespace Common::FS
