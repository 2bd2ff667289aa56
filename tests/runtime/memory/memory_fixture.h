#pragma once

// Helpers shared by the memory and event-flag tests: scratch folders, the
// runtime log captured to a file, and child runs of orvand-runtime.exe.

#include <string>
#include <vector>

#include "tests/runtime/support/child_process.h"

namespace memory_test {

// A fresh scratch folder for one test (relative, forward slashes).
std::string temp_dir(const std::string& name);
// A text file with CR removed ("" when it cannot be read).
using runtime_test::read_text;

// Opens the runtime log on a file of its own for the current test.
class LogCapture {
public:
    LogCapture();
    // Everything logged since the capture began.
    std::string text() const;
    bool contains(const std::string& line) const;

private:
    std::string path_;
};

// Starts orvand-runtime.exe with `args` and waits for it.
using runtime_test::ChildResult;
using runtime_test::run_runtime;

} // namespace memory_test
