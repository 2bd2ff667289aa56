/*
 * Follows a log statement from the level check to the finished line: how ParseLevel picks the
 * threshold, how FormatLine joins the parts, and where the line goes with and without a sink.
 * Tests that inspect single lines gather them with CapturedLog, while the stderr test needs the
 * sink pointer to be null. The threshold stays fixed once read, so the test that sets the
 * environment variable does so in a child process.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/assert.h"
#include "common/log.h"
#include "test_host.h"

namespace {

using Common::Log::ParseLevel;

// Whatever does not match falls back to info, including other case, a trailing space and short
// forms. "critical" and "off" do so too, although they are level names, so the setting cannot
// raise the threshold above error.
TEST(LogThreshold, OnlyFourExactWordsLeaveInfo) {
    const std::tuple<const char*, spdlog::level> cases[] = {
        {nullptr, spdlog::level::info},       {"", spdlog::level::info},
        {"trace", spdlog::level::trace},      {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},        {"warning", spdlog::level::warning},
        {"error", spdlog::level::error},      {"critical", spdlog::level::info},
        {"off", spdlog::level::info},         {"Trace", spdlog::level::info},
        {"WARNING", spdlog::level::info},     {"warn", spdlog::level::info},
        {"error ", spdlog::level::info},      {"debugx", spdlog::level::info},
    };
    for (const auto& [value, expected] : cases) {
        // Streaming a null character pointer is not allowed, so the unset case gets a text of its
        // own.
        EXPECT_EQ(ParseLevel(value), expected) << (value ? value : "(unset)");
    }
}

// Filtering compares levels by their order, which makes the sequence of the enumerators part of
// the contract.
TEST(LogThreshold, WarningKeepsOnlyWarningAndAbove) {
    const spdlog::level threshold = ParseLevel("warning");
    EXPECT_LT(spdlog::level::trace, threshold);
    EXPECT_LT(spdlog::level::debug, threshold);
    EXPECT_LT(spdlog::level::info, threshold);
    EXPECT_GE(spdlog::level::warning, threshold);
    EXPECT_GE(spdlog::level::error, threshold);
    EXPECT_GE(spdlog::level::critical, threshold);
}

// Info is refused under "warning" and must still be refused after the variable changes to "trace",
// while a warning passes. The child exits with 0 only if all three hold.
TEST(LogThreshold, IsReadOnceByTheFirstStatement) {
    // In a child process, so that the threshold starts unread.
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_GPU_LOG", "warning");
            const bool first = Common::Log::ShouldLog(spdlog::level::info);
            _putenv_s("ORVAND_GPU_LOG", "trace");
            const bool second = Common::Log::ShouldLog(spdlog::level::info);
            const bool warning = Common::Log::ShouldLog(spdlog::level::warning);
            std::_Exit(!first && !second && warning ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogLine, LevelNames) {
    const char* names[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};
    // The names stand in the order of the level values 0 to 6, so the index serves as the level.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Common::Log::LevelName(static_cast<spdlog::level>(i)), names[i]);
    }
    // 7 is one past the last level and must give an empty name, not a read beyond the names.
    EXPECT_EQ(Common::Log::LevelName(static_cast<spdlog::level>(7)), "");
}

// Both separators count and the later one wins. Cutting C:\src\core/libraries/equeue.cpp at its
// last backslash would leave core/libraries/equeue.cpp.
TEST(LogLine, BaseNameTakesTheLaterSeparator) {
    const std::tuple<const char*, const char*> cases[] = {
        {"equeue.cpp", "equeue.cpp"},
        {"core/libraries/kernel/equeue.cpp", "equeue.cpp"},
        {"C:\\src\\core\\equeue.cpp", "equeue.cpp"},
        {"C:\\src\\core/libraries/equeue.cpp", "equeue.cpp"}, // slash after the last backslash
        {"/src/core\\libraries\\equeue.cpp", "equeue.cpp"},   // backslash after the last slash
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& [path, base] : cases) {
        EXPECT_EQ(Common::Log::BaseName(path), base) << path;
    }
}

TEST(LogLine, Format) {
    // The path is reduced to its base name, while the line number, function and message are taken
    // over as given.
    EXPECT_EQ(Common::Log::FormatLine("Kernel.Event", spdlog::level::warning,
                                      "src/core/libraries/kernel/equeue.cpp", 37, "AddEvent",
                                      "queue 3 is full"),
              "gpu[Kernel.Event/warning] equeue.cpp:37 AddEvent: queue 3 is full");
    // Lines longer than the stack buffer come out whole.
    const std::string long_message(2000, 'x');
    const std::string line = Common::Log::FormatLine("Render", spdlog::level::info, "a.cpp", 1,
                                                     "F", long_message);
    EXPECT_EQ(line, "gpu[Render/info] a.cpp:1 F: " + long_message);
}

TEST(LogLine, SinkGetsOneLineWithoutLineEnd) {
    TestHost::CapturedLog log;
    LOG_ERROR(Render_Vulkan, "Failed to {}: vk::Result={}", "create", -4);
    LOG_CRITICAL(Debug, "two\nlines");
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 2u);
    // The comparison stops before the line number, which changes whenever code above the statement
    // moves.
    EXPECT_EQ(lines[0].rfind("gpu[Render.Vulkan/error] log_test.cpp:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" TestBody: "), std::string::npos) << lines[0]; // a test body is its function
    EXPECT_TRUE(lines[0].ends_with(": Failed to create: vk::Result=-4")) << lines[0];
    // A line feed inside the message is kept and does not split it into two sink calls.
    EXPECT_TRUE(lines[1].ends_with(": two\nlines")) << lines[1];
}

TEST(LogLine, SuppressedStatementFormatsNothing) {
    TestHost::CapturedLog log;
    int formatted = 0;
    // Trace is below every accepted threshold but "trace"; this test process
    // never sets one, so the threshold is info.
    auto count = [&] { return ++formatted; };
    // The counter sits in the argument list, so a value of 0 shows that a suppressed statement
    // does not even evaluate its arguments.
    LOG_TRACE(Render, "{}", count());
    EXPECT_EQ(formatted, 0);
    LOG_INFO(Render, "{}", count());
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(log.Take().size(), 1u);
}

TEST(LogLine, WithoutSinkEachLineEndsWithOneLineFeed) {
    // With a sink still installed the lines would not reach stderr and the capture below would be
    // empty.
    ASSERT_EQ(ogpu_log_sink, nullptr);
    ::testing::internal::CaptureStderr();
    LOG_WARNING(Lib_VideoOut, "first");
    LOG_ERROR(Lib_VideoOut, "second");
    const std::string text = ::testing::internal::GetCapturedStderr();
    const std::size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_TRUE(text.substr(0, first_end).ends_with(": first")) << text;
    EXPECT_NE(text.find(": second"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
    // Two statements, two line feeds: with one missing the lines would run together, with one too
    // many a blank line would appear.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

} // namespace
