#pragma once

// The runtime log of one test, read back when the test asks.

#include <string>

#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace platform_test {

class LogCapture {
public:
    explicit LogCapture(const std::string& name)
        : dir_(runtime_test::scratch_dir(name)), path_(dir_ + "/run.log") {
        rt_log_open(path_.c_str());
    }
    // Closes the log (the next lines go to a spare file) and returns its text.
    std::string text() {
        rt_log_open((dir_ + "/after.log").c_str());
        return runtime_test::read_text(path_);
    }

private:
    std::string dir_;
    std::string path_;
};

} // namespace platform_test
