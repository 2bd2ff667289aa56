#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

// The GPU side's diagnostic log. No logging library stands behind it: the
// level enumeration only keeps the familiar name.
namespace spdlog {
enum level : int {
    trace = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    critical = 5,
    off = 6,
};
} // namespace spdlog

namespace Common::Log {

// Log classes: dotted names, written as identifiers at the call sites
// (LOG_INFO(Render_Vulkan, ...)) so that a misspelt class does not compile.
namespace Class {
inline constexpr std::string_view Common = "Common";
inline constexpr std::string_view Common_Filesystem = "Common.Filesystem";
inline constexpr std::string_view Core = "Core";
inline constexpr std::string_view Debug = "Debug";
inline constexpr std::string_view Frontend = "Frontend";
inline constexpr std::string_view ImGui = "ImGui";
inline constexpr std::string_view Kernel_Event = "Kernel.Event";
inline constexpr std::string_view Kernel_Vmm = "Kernel.Vmm";
inline constexpr std::string_view Lib = "Lib";
inline constexpr std::string_view Lib_GnmDriver = "Lib.GnmDriver";
inline constexpr std::string_view Lib_Kernel = "Lib.Kernel";
inline constexpr std::string_view Lib_VideoOut = "Lib.VideoOut";
inline constexpr std::string_view Render = "Render";
inline constexpr std::string_view Render_Recompiler = "Render.Recompiler";
inline constexpr std::string_view Render_Vulkan = "Render.Vulkan";
} // namespace Class

// "trace", "debug", "info", "warning", "error", "critical", "off"; "" outside 0-6.
std::string_view LevelName(spdlog::level level);

// Threshold from the value of ORVAND_GPU_LOG (null when unset): only the exact
// words "trace", "debug", "warning" and "error" change it from info.
spdlog::level ParseLevel(const char* value);

// Text after the later of the last '/' and the last '\\'; the whole string
// when it holds neither.
std::string_view BaseName(std::string_view path);

// "gpu[{class}/{level}] {file base name}:{line} {function}: {message}".
std::string FormatLine(std::string_view log_class, spdlog::level level, const char* file,
                       int line, const char* function, std::string_view message);

namespace Detail {
// Reads ORVAND_GPU_LOG once per process.
spdlog::level ReadThreshold();
} // namespace Detail

// True when `level` passes the process-wide threshold, which the first call
// fixes for the rest of the process.
inline bool ShouldLog(spdlog::level level) {
    static const spdlog::level threshold = Detail::ReadThreshold();
    return level >= threshold;
}

// Formats one line and hands it to the host's sink, or to stderr without one.
// Call sites test ShouldLog first and format only when it passes.
void Write(std::string_view log_class, spdlog::level level, const char* file, int line,
           const char* function, std::string&& message);

} // namespace Common::Log

// LOG_xxx(Class_Identifier, "format {}", args...): formats nothing below the threshold.
#define LOG_GENERIC(log_class, log_level, ...)                                                 \
    do {                                                                                       \
        if (::Common::Log::ShouldLog(log_level)) {                                             \
            ::Common::Log::Write(::Common::Log::Class::log_class, log_level, __FILE__,         \
                                 __LINE__, __func__, ::fmt::format(__VA_ARGS__));              \
        }                                                                                      \
    } while (0)

#define LOG_TRACE(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::info, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::warning, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::error, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) LOG_GENERIC(log_class, ::spdlog::level::critical, __VA_ARGS__)
