/*
 * Turns a log call that passed the threshold into one line of text and delivers it. The threshold
 * itself starts in ReadThreshold, which hands an environment value to ParseLevel. Write has
 * FormatLine build the text with the help of LevelName and BaseName, then chooses between the
 * host's sink and stderr.
 */
#include "common/log.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/host_hooks.h"

namespace Common::Log {

namespace {

// Indexed by the numeric value of spdlog::level, so the order must follow the enumerators from 0
// to 6.
constexpr std::array<std::string_view, 7> kLevelNames = {
    "trace", "debug", "info", "warning", "error", "critical", "off",
};

} // namespace

std::string_view LevelName(spdlog::level level) {
    const int index = static_cast<int>(level);
    // The signed comparison catches a value such as -1 before the cast to size_t would turn it
    // into a huge index.
    if (index < 0 || index >= static_cast<int>(kLevelNames.size())) {
        return {};
    }
    return kLevelNames[static_cast<std::size_t>(index)];
}

spdlog::level ParseLevel(const char* value) {
    if (value == nullptr) {
        return spdlog::level::info;
    }
    // Case-sensitive on purpose: "critical" and "off" would hide assertion
    // lines, so they are not accepted at all.
    if (std::strcmp(value, "trace") == 0) {
        return spdlog::level::trace;
    }
    if (std::strcmp(value, "debug") == 0) {
        return spdlog::level::debug;
    }
    if (std::strcmp(value, "warning") == 0) {
        return spdlog::level::warning;
    }
    if (std::strcmp(value, "error") == 0) {
        return spdlog::level::error;
    }
    return spdlog::level::info;
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t backslash = path.find_last_of('\\');
    std::size_t cut = std::string_view::npos;
    if (slash != std::string_view::npos && backslash != std::string_view::npos) {
        cut = slash > backslash ? slash : backslash;
    } else if (slash != std::string_view::npos) {
        cut = slash;
    } else {
        // Also covers a path without separators, where cut stays npos. With both kinds the later
        // one wins: "C:\src/gpu\a.cpp" has '/' at 6 and '\' at 10, giving "a.cpp".
        cut = backslash;
    }
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string FormatLine(std::string_view log_class, spdlog::level level, const char* file,
                       int line, const char* function, std::string_view message) {
    // Most lines fit on the stack; only longer ones reach the heap.
    fmt::basic_memory_buffer<char, 500> buffer;
    // Null file and function pointers become "" because neither a string_view nor fmt accepts a
    // null C string.
    fmt::format_to(std::back_inserter(buffer), "gpu[{}/{}] {}:{} {}: {}", log_class,
                   LevelName(level), BaseName(file ? file : ""), line,
                   function ? function : "", message);
    return std::string(buffer.data(), buffer.size());
}

namespace Detail {

spdlog::level ReadThreshold() {
    return ParseLevel(std::getenv("ORVAND_GPU_LOG"));
}

} // namespace Detail

void Write(std::string_view log_class, spdlog::level level, const char* file, int line,
           const char* function, std::string&& message) {
    const std::string text = FormatLine(log_class, level, file, line, function, message);
    if (const OgpuLogSink sink = ogpu_log_sink) {
        // The sink gets the line without a newline, and the pointer is valid only until this call
        // returns, since text is local.
        sink(text.c_str());
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace Common::Log
