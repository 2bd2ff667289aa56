/*
 * Gives a test its own scratch folder and log file: LogCapture names the folder after the running
 * gtest test and opens the runtime log there, and each query rereads that file.
 */
#include "memory_fixture.h"

#include <gtest/gtest.h>

#include "runtime/orvand_rt.h"

namespace memory_test {

std::string temp_dir(const std::string& name) {
    return runtime_test::fresh_dir("memory-tmp/" + name);
}

LogCapture::LogCapture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Names of parameterized tests contain slashes, which would turn into nested folders.
    for (char& c : name)
        if (c == '/') c = '-';
    path_ = temp_dir(name) + "/log.txt";
    rt_log_open(path_.c_str());
}

std::string LogCapture::text() const {
    return read_text(path_);
}

bool LogCapture::contains(const std::string& line) const {
    return text().find(line) != std::string::npos;
}

} // namespace memory_test
