#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/test_host.h"
#include "tests/video_core/support/test_window.h"
#include "video_core/renderer_vulkan/vk_instance.h"

// Shared by the GPU tests: an instance and device on the test machine's
// Vulkan device with the Khronos validation layer, whose error messages fail
// the test that raised them.
namespace VulkanTest {

// The format rows used until the guest format tables exist: a few colour and
// depth rows, one mapping to no host format, one asking more than lavapipe
// offers (storage on an sRGB format).
Vulkan::FormatTables TestFormatTables();

// The messenger's error lines among `lines`: each one is a validation error.
std::vector<std::string> ValidationErrors(const std::vector<std::string>& lines);

// Lines containing `text`.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, std::string_view text);

// The test's GPU log is captured from SetUp on (a check that ends the process
// prints the captured critical lines first); an instance with validation
// asked for is built on a small hidden window; TearDown destroys it and fails the
// test for every validation error logged meanwhile.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Everything logged so far.
    std::vector<std::string> Log() const {
        return log->Take();
    }

    // The validation errors logged since the last call (or SetUp); TearDown
    // fails the test for those nobody took.
    std::vector<std::string> TakeValidationErrors();

    std::unique_ptr<TestHost::CapturedLog> log;
    std::size_t consumed_lines = 0;
    // The guest format rows the instance is built with; a test may set others
    // before SetUp.
    Vulkan::FormatTables format_tables = TestFormatTables();
    // A real window, as the game has: the swapchain extension that the device
    // requires needs the instance's surface extensions.
    Frontend::WindowSDL window{64, 64};
    std::unique_ptr<Vulkan::Instance> instance;
};

} // namespace VulkanTest
