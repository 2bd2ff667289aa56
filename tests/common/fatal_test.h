#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/common/test_host.h"

namespace TestHost {

// Thrown by the fatal callback that FatalWith installs.
struct FatalReached {};

// Runs `action` with the fatal path turned into an exception and checks that it
// reached that path after logging `expected`. The fatal rules are checked in the
// test process itself: a death test starts a child process per case, and under
// Wine every start is slow and can fail when the machine is loaded. The ending
// of the process is covered once per kind with EXPECT_DEATH.
template <typename Action>
::testing::AssertionResult FatalWith(Action&& action, std::string_view expected) {
    TestHost::CapturedLog log;
    const Common::Host::FatalCallback previous = Common::Host::fatal_callback;
    Common::Host::fatal_callback = [](const char*) {
        throw FatalReached{};
    };
    bool fatal = false;
    try {
        action();
    } catch (const FatalReached&) {
        fatal = true;
    }
    Common::Host::fatal_callback = previous;
    const std::string lines = log.Text();
    if (!fatal) {
        return ::testing::AssertionFailure() << "returned normally; log: " << lines;
    }
    if (lines.find(expected) == std::string::npos) {
        return ::testing::AssertionFailure()
               << "fatal without \"" << expected << "\"; log: " << lines;
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestHost
