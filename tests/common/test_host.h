#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/host_hooks.h"

// Stand-ins for the runtime's host callbacks.
namespace TestHost {

// Collects the lines handed to the log sink while it lives.
class CapturedLog {
public:
    CapturedLog() {
        std::scoped_lock lock{Mutex()};
        Lines().clear();
        previous = ogpu_log_sink;
        ogpu_log_sink = &Sink;
    }
    ~CapturedLog() {
        ogpu_log_sink = previous;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> Take() const {
        std::scoped_lock lock{Mutex()};
        return Lines();
    }

    // The captured lines, each ended by '\n'.
    std::string Text() const {
        std::string text;
        for (const std::string& line : Take()) {
            text += line;
            text += '\n';
        }
        return text;
    }

private:
    static void Sink(const char* line) {
        std::scoped_lock lock{Mutex()};
        Lines().emplace_back(line);
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

    OgpuLogSink previous = nullptr;
};

// What the runtime's fatal callback does: log, flush, exit with code 5.
[[noreturn]] inline void RuntimeFatal(const char* message) {
    std::fprintf(stderr, "GPU FATAL: %s\n", message);
    std::fflush(nullptr);
    std::_Exit(5);
}

inline void InstallRuntimeFatal() {
    Common::Host::fatal_callback = &RuntimeFatal;
}

// For the body of a death test that must not hang: exits with 0 once `body`
// returns, or with 3 and "HUNG" once `seconds` have passed, so that a deadlock
// fails the test instead of blocking the run.
template <typename Body>
[[noreturn]] void ExitWhenDone(Body&& body, int seconds = 20) {
    std::thread{[seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "HUNG\n");
        std::fflush(nullptr);
        std::_Exit(3);
    }}.detach();
    body();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace TestHost
