#pragma once

// Child processes of the exit tests: this test program in a child mode, or
// orvand-runtime.exe beside it.

#include <string>
#include <vector>

struct ChildResult {
    unsigned long exit_code = 0;
    std::string err; // standard error, LF line ends
};

// Starts `exe` with argv[0] = "child" and the given arguments, standard output
// and error redirected to files, and waits for it.
ChildResult run_child(const std::wstring& exe, const std::vector<std::string>& args);
std::wstring self_exe();
std::wstring runtime_exe();

// A fresh scratch folder for one test (forward slashes, no trailing slash).
std::string scratch_dir(const std::string& name);
// Whole file as text with LF line ends ("" when it cannot be read).
std::string read_text(const std::string& path);

// The child modes of this program (child.cpp); returns the exit code when the
// mode did not end the process itself.
int run_child_mode(int argc, char** argv);
