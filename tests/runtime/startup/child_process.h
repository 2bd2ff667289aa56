#pragma once

#include <string>
#include <vector>

// Result of a child process run to its end.
struct ChildResult {
    unsigned long exit_code = 0;
    std::string out; // standard output
    std::string err; // standard error
};

// Starts `exe` with argv[0] = `argv0` and the given arguments (each quoted),
// standard output and error redirected to files, and waits for it.
ChildResult run_child(const std::wstring& exe, const std::string& argv0,
                      const std::vector<std::string>& args);

// This test program, and orvand-runtime.exe beside it.
std::wstring self_exe();
std::wstring runtime_exe();

// A fresh scratch folder for one test (UTF-8, forward slashes, no trailing slash).
std::string scratch_dir(const std::string& name);
// Whole file as text ("" when it cannot be read).
std::string read_text(const std::string& path);

// The child modes of this program (child.cpp); returns the exit code.
int run_child_mode(int argc, char** argv);
