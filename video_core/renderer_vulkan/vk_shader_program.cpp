/*
 * Builds the starting Info of a guest program and gives each permutation a file name that dumping
 * and patching share. A dump written under "dumps" therefore has the name that GetShaderPatch
 * looks for under "patch", given the same hash, stage, permutation and extension. Folder trouble
 * quietly skips the dump or patch, while a short write or read trips an assertion.
 */
#include "video_core/renderer_vulkan/vk_shader_program.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/path_util.h"

namespace Vulkan {

namespace {

// The shader user folder's `sub` folder, made when missing; empty when it cannot be.
std::filesystem::path ShaderFolder(std::string_view sub) {
    std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::Shader) / sub;
    std::error_code error;
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the folder already exists.
    std::filesystem::create_directories(folder, error);
    return error ? std::filesystem::path{} : folder;
}

std::string FileName(u64 hash, Shader::HwStage stage, u64 perm, std::string_view ext) {
    return fmt::format("{}.{}", GetShaderName(stage, hash, perm), ext);
}

} // namespace

Shader::Info MakeProgramInfo(Shader::HwStage stage, Shader::SwStage sw,
                             const Shader::ShaderParams& params) {
    Shader::Info info{stage, sw, params.hash, params.user_data,
                      reinterpret_cast<u64>(params.code.data())};
    info.flattened_ud_buf.assign(16, 0);
    return info;
}

// The width of 18 counts the "0x" prefix, which leaves 16 zero-padded digits: hash 0x1234 prints
// as 0x0000000000001234. Permutation 0 still gets its "_0" suffix, since only an absent value
// drops it.
std::string GetShaderName(Shader::HwStage stage, u64 hash, std::optional<u64> perm) {
    if (perm) {
        return fmt::format("{}_{:#018x}_{}", stage, hash, *perm);
    }
    return fmt::format("{}_{:#018x}", stage, hash);
}

void DumpShader(bool enabled, std::span<const u32> words, u64 hash, Shader::HwStage stage,
                u64 perm, std::string_view ext) {
    if (!enabled) {
        return;
    }
    const std::filesystem::path folder = ShaderFolder("dumps");
    if (folder.empty()) {
        return;
    }
    const Common::FS::IOFile file{folder / FileName(hash, stage, perm, ext),
                                  Common::FS::FileAccessMode::Write};
    if (!file.IsOpen()) {
        return;
    }
    // Cleared so that the message below cannot report an error left by an earlier call.
    errno = 0;
    const std::size_t written = file.WriteRaw<u32>(words.data(), words.size());
    ASSERT_MSG(written == words.size() && file.Flush(), "Failed to write to file, error = {}",
               std::strerror(errno));
}

std::optional<std::vector<u32>> GetShaderPatch(u64 hash, Shader::HwStage stage, u64 perm,
                                               std::string_view ext) {
    const std::filesystem::path folder = ShaderFolder("patch");
    if (folder.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path path = folder / FileName(hash, stage, perm, ext);
    std::error_code error;
    // Having no patch is an ordinary outcome, so a missing path, a directory or a failed query
    // returns nothing without logging.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read};
    // The size is in bytes and the division rounds down: a 10-byte file yields 2 words and its
    // last 2 bytes are ignored.
    std::vector<u32> words(file.GetSize() / 4);
    errno = 0;
    const std::size_t read = file.ReadRaw<u32>(words.data(), words.size());
    ASSERT_MSG(file.IsOpen() && read == words.size(), "Failed to read file, error = {}",
               std::strerror(errno));
    return words;
}

} // namespace Vulkan
