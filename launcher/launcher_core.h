#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tundra::launcher {

// Path <-> UTF-8 text. Both throw std::filesystem's conversion error on
// unpaired surrogates or invalid UTF-8.
std::string u8(const std::filesystem::path& p);
std::filesystem::path from_u8(const std::string& text);

// At most max_bytes of the file, unchanged: its last max_bytes when it is longer
// and tail is set, else its first min(size, max_bytes). Empty when unreadable.
std::string read_text(const std::filesystem::path& p, std::uint64_t max_bytes, bool tail);

// Replaces target with exactly these bytes through target + ".tmp" and a rename.
// Throws std::runtime_error "cannot write ", "write failed: " or "cannot replace ".
void write_file_atomic(const std::filesystem::path& target, const std::string& bytes);

// Current UTC time: "%Y%m%d-%H%M%S" when compact, else "%Y-%m-%dT%H:%M:%SZ".
std::string utc_stamp(bool compact);

// Drops trailing tabs, LF, CR and blanks and leading tabs and blanks.
std::string trim(std::string text);

// The logs folder (data folder\logs) that holds launcher.log; set once at
// start-up, before the first log_line. Lines logged before it is set are dropped.
void set_log_folder(const std::filesystem::path& logs_dir);

// Appends "<UTC stamp> <text>\n" to logs\launcher.log, rotating it to
// launcher.old.log above 1 MiB. File problems lose the line silently.
void log_line(const std::string& text);

} // namespace tundra::launcher
