#pragma once

// Support shared by the runtime tests: child processes (this test program in a
// child mode, or orvand-runtime.exe), text files, build paths and scratch folders.

#include <string>
#include <vector>

namespace runtime_test {

// Exit code reported when the child could not be started.
constexpr unsigned long kNotStarted = 0xDEADBEEF;
// Exit code given to a child that outlived its timeout.
constexpr unsigned long kTimedOut = 0xDEAD;

struct ChildRun {
    std::wstring exe;
    std::string argv0;              // "" : the quoted exe path
    std::vector<std::string> args;  // each quoted for the command-line splitter
    std::string cwd;                // "" : this program's working folder
    unsigned long timeout_ms = 120000;
};

// A child process run to its end. Both streams have LF line ends; when the
// child could not be started or timed out, `err` says so.
struct ChildResult {
    unsigned long exit_code = kNotStarted;
    std::string out; // standard output
    std::string err; // standard error
};

ChildResult run_child(const ChildRun& run);
ChildResult run_child(const std::wstring& exe, const std::string& argv0,
                      const std::vector<std::string>& args);
// orvand-runtime.exe with argv[0] = its path.
ChildResult run_runtime(const std::vector<std::string>& args);

// This test program, and the built orvand-runtime.exe.
std::wstring self_exe();
std::wstring runtime_exe();

// A Unix path from the build as a path on the current drive, which under Wine
// maps the whole Unix tree ("/a/b" -> "Z:\a\b"); relative paths keep their drive.
std::wstring windows_path(const std::string& path);

std::string without_cr(const std::string& text);
// How often `what` occurs in `text` (overlapping occurrences count).
size_t count_of(const std::string& text, const std::string& what);
// Whole file as text with LF line ends ("" when it cannot be read).
std::string read_text(const std::string& path);
// The lines of a runtime log without their "[time] " stamps.
std::vector<std::string> log_lines(const std::string& path);
// Whole file as it stands ("" when it cannot be read).
std::string read_bytes(const std::string& path);

// Empties `path` (made if missing, parents too) and returns it with forward slashes.
std::string fresh_dir(const std::string& path);
// A fresh folder for one test under the temporary folder, unique to this
// process (UTF-8, forward slashes, no trailing slash).
std::string scratch_dir(const std::string& name);

} // namespace runtime_test
