/*
 * Builds a Vulkan instance with captured logging around each test and turns the validation errors
 * found in that log into test failures. SetUp hooks in the log and the fatal callback before the
 * instance exists; TearDown destroys the instance first and reads the log afterwards. The filters
 * match plain text, so they depend on the wording of the log lines.
 */
#include "tests/video_core/support/vulkan_fixture.h"

#include <array>
#include <cstdio>

namespace VulkanTest {

namespace {

using Feature = vk::FormatFeatureFlagBits2;

const std::array kSurfaceRows = {
    Vulkan::FormatRow{10, 0, vk::Format::eR8G8B8A8Unorm,
                      Feature::eSampledImage | Feature::eColorAttachment},
    Vulkan::FormatRow{10, 9, vk::Format::eR8G8B8A8Srgb,
                      Feature::eSampledImage | Feature::eStorageImage},
    Vulkan::FormatRow{1, 0, vk::Format::eR8Unorm, Feature::eSampledImage},
    Vulkan::FormatRow{1, 9, vk::Format::eR8Srgb, Feature::eSampledImage},
    Vulkan::FormatRow{3, 0, vk::Format::eR8G8Unorm, Feature::eSampledImage},
    Vulkan::FormatRow{3, 9, vk::Format::eR8G8Srgb, Feature::eSampledImage},
    Vulkan::FormatRow{0, 0, vk::Format::eUndefined, Feature::eSampledImage},
};

const std::array kDepthRows = {
    Vulkan::FormatRow{1, 0, vk::Format::eD16Unorm, Feature::eDepthStencilAttachment},
    Vulkan::FormatRow{3, 1, vk::Format::eD32SfloatS8Uint, Feature::eDepthStencilAttachment},
    Vulkan::FormatRow{1, 1, vk::Format::eD16UnormS8Uint, Feature::eDepthStencilAttachment},
};

// The log of the running fixture test: its critical lines would otherwise be
// swallowed by the capture when a check ends the process.
TestHost::CapturedLog* g_fixture_log = nullptr;

[[noreturn]] void FatalAfterCapturedLines(const char* message) {
    // Null outside a running fixture test; then only the message is passed on.
    if (g_fixture_log != nullptr) {
        for (const std::string& line : LinesWith(g_fixture_log->Take(), "/critical]")) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    TestHost::RuntimeFatal(message);
}

} // namespace

Vulkan::FormatTables TestFormatTables() {
    return {kSurfaceRows, kDepthRows};
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> ValidationErrors(const std::vector<std::string>& lines) {
    std::vector<std::string> errors;
    for (const std::string& line : LinesWith(lines, "[Render.Vulkan/error]")) {
        // Both marks are needed: the log class and level alone would also match errors logged by
        // other functions.
        if (line.find(" DebugUtilsCallback: ") != std::string::npos) {
            errors.push_back(line);
        }
    }
    return errors;
}

void InstanceTest::SetUp() {
    // The log comes first so that messages from creating the instance are captured too.
    log = std::make_unique<TestHost::CapturedLog>();
    g_fixture_log = log.get();
    Common::Host::fatal_callback = &FatalAfterCapturedLines;
    instance = std::make_unique<Vulkan::Instance>(window, -1, true, false, format_tables);
}

void InstanceTest::TearDown() {
    if (instance) {
        // Wait for the device's work before its objects go.
        (void)instance->GetDevice().waitIdle();
    }
    // Destroying the device can itself raise errors, such as for leaked objects, so the log is
    // read after this.
    instance.reset();
    for (const std::string& error : TakeValidationErrors()) {
        ADD_FAILURE() << "validation error: " << error;
    }
    // Cleared before the log goes, so that FatalAfterCapturedLines cannot follow a dangling
    // pointer.
    g_fixture_log = nullptr;
    log.reset();
}

std::vector<std::string> InstanceTest::TakeValidationErrors() {
    std::vector<std::string> lines = log->Take();
    const std::size_t first = std::min(consumed_lines, lines.size());
    consumed_lines = lines.size();
    return ValidationErrors({lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()});
}

} // namespace VulkanTest
