#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tundra::launcher {

// Path <-> UTF-8 text. Both throw std::filesystem's conversion error on
// unpaired surrogates or invalid UTF-8.
std::string u8(const std::filesystem::path& p);
std::filesystem::path from_u8(const std::string& text);

// UTF-16 <-> UTF-8 as the window system converts (invalid input replaced).
std::string U(const std::wstring& text);
std::wstring W(const std::string& text);

// At most max_bytes of the file, unchanged: its last max_bytes when it is longer
// and tail is set, else its first min(size, max_bytes). Empty when unreadable.
std::string read_text(const std::filesystem::path& p, std::uint64_t max_bytes, bool tail);

// Makes `file` and lets `write` fill it, then checks the writes and the close
// (which can still fail to write the last buffered bytes). On any failure the
// file is removed again, so that a temporary file is never left half written.
// Empty on success, else "cannot write " or "write failed: " with the path.
std::string write_whole_file(const std::filesystem::path& file, const std::function<void(std::ostream&)>& write);

// Replaces target with exactly these bytes through target + ".tmp" and a rename.
// Throws std::runtime_error "cannot write ", "write failed: " or "cannot replace ".
void write_file_atomic(const std::filesystem::path& target, const std::string& bytes);

// Current UTC time: "%Y%m%d-%H%M%S" when compact, else "%Y-%m-%dT%H:%M:%SZ".
std::string utc_stamp(bool compact);

// Drops trailing tabs, LF, CR and blanks and leading tabs and blanks.
std::string trim(std::string text);

// True and `out` set when the text is 1 to 9 decimal digits (no sign, no
// blanks) of a value in lo..hi; otherwise `out` is unchanged.
bool parse_int(const std::string& text, int lo, int hi, int& out);

// Exactly "1" or "true", "0" or "false"; otherwise false and `out` unchanged.
bool parse_bool(const std::string& text, bool& out);

// The text made safe inside a JSON string literal: tab, LF and CR as \t, \n
// and \r, quote and backslash escaped, other bytes below 0x20 as \u00XX;
// everything else, UTF-8 included, unchanged.
std::string json_escape(const std::string& text);
// The same, with DEL (0x7F) also written as \u007f when escape_del is set.
std::string json_escape_bytes(std::string_view text, bool escape_del);

// The logs folder (data folder\logs) that holds launcher.log; set once at
// start-up, before the first log_line. Lines logged before it is set are dropped.
void set_log_folder(const std::filesystem::path& logs_dir);

// Appends "<UTC stamp> <text>\n" to logs\launcher.log, rotating it to
// launcher.old.log above 1 MiB. File problems lose the line silently.
void log_line(const std::string& text);

} // namespace tundra::launcher
