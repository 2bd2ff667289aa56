#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/types.h"

namespace Common::FS {

// Kinds of user path, 0-31. Values without a name share the "misc" folder.
enum class PathType : u32 {
    Root = 0,
    Log = 1,
    Screenshots = 2,
    Shader = 3,
    Temp = 4,
    Captures = 8,
    ShaderCache = 14,
};

inline constexpr u32 NumPathTypes = 32;

// The folder of `type` below the GPU data folder, computed on first use and
// kept (the reference stays valid for the process). For ShaderCache, the
// per-executable folder under ORVAND_SHADER_CACHE, else the "cache"
// sub-folder. Must not be called before the bridge has its data folder.
[[nodiscard]] const std::filesystem::path& GetUserPath(PathType type);

// GetUserPath as a UTF-8 string with forward slashes.
[[nodiscard]] std::string GetUserPathString(PathType type);

// The path as a UTF-8 string with forward slashes.
[[nodiscard]] std::string PathToUTF8String(const std::filesystem::path& path);

// Replaces the slot of `type`; an empty path makes it be computed again.
void SetUserPath(PathType type, const std::filesystem::path& path);

[[nodiscard]] bool ValidatePath(const std::filesystem::path& path);

// No search is made in this system: always empty.
[[nodiscard]] std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                                const std::string& game_id,
                                                                int max_depth);

namespace Detail {

// "osc-{size:x}-{time:x}": ties the on-disk cache to one build of the executable.
[[nodiscard]] std::string ShaderCacheFolderName(u64 size, u64 time);

// The shader-cache folder for a cache root (the value of ORVAND_SHADER_CACHE,
// null when unset) and the running executable's path (empty when unknown).
// Empty when the root is unset, empty or not valid UTF-8.
[[nodiscard]] std::filesystem::path ShaderCacheFolder(const char* cache_root,
                                                      const std::filesystem::path& exe_path);

} // namespace Detail

} // namespace Common::FS
