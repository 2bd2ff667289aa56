// How a run ends when the GPU library does not start, when the player closes
// the window, and when a guest runs over the whole GPU library.

#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

namespace {

using runtime_test::ChildResult;
using runtime_test::read_text;
using runtime_test::run_child;
using runtime_test::scratch_dir;
using runtime_test::self_exe;

bool has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

TEST(GpuHostExit, EveryQueryAnswersAsForALibraryThatIsOff) {
    EXPECT_EQ(run_child(self_exe(), "", {"--child", "gpu-off"}).exit_code, 0u);
}

TEST(GpuHostExit, AWindowThatCannotBeCreatedEndsWith6) {
    const std::string log = scratch_dir("gpu-window-fail") + "/run.log";
    SetEnvironmentVariableW(L"ORVAND_GPU_TEST_RUNTIME", L"1");
    const ChildResult r = run_child(self_exe(), "", {"--boot", ORVAND_DM_BOOT, "--log", log});
    SetEnvironmentVariableW(L"ORVAND_GPU_TEST_RUNTIME", nullptr);
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 6u) << text << r.err;
    EXPECT_TRUE(has(text, "CreateWindowEx failed: ")) << text;
    EXPECT_TRUE(has(text, "window creation failed")) << text;
    EXPECT_TRUE(has(text, "GPU library: initialization failed")) << text;
    EXPECT_TRUE(has(text, "GPU library did not start; run with --stop-at-first-gnm for the "
                          "loader-only diagnostic"))
        << text;
}

// A game window of another process, as other test programs on the display
// show one; topmost, so that a search by class alone finds it first.
HWND OpenDecoyGameWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvandTundraGameWindow";
    RegisterClassW(&wc); // fails harmlessly when registered before
    return CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"decoy", WS_POPUP, 0, 0,
                           64, 64, nullptr, nullptr, wc.hInstance, nullptr);
}

TEST(GpuHostExit, ClosingTheWindowEndsWith0) {
    const std::string log = scratch_dir("gpu-window-close") + "/run.log";
    const HWND decoy = OpenDecoyGameWindow();
    ASSERT_NE(decoy, nullptr);
    const ChildResult r = run_child(self_exe(), "", {"--child", "window-close", log});
    DestroyWindow(decoy);
    // Later game windows of this process take their own class again.
    UnregisterClassW(L"OrvandTundraGameWindow", GetModuleHandleW(nullptr));
    const std::string text = read_text(log);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "GPU library: ready, 0 exports registered")) << text;
    EXPECT_TRUE(has(text, "game window closed by the player")) << text;
}

TEST(GpuHostExit, AGuestRunsOverTheWholeGpuLibraryAndEndsAtItsExit) {
    const std::string dir = scratch_dir("gpu-guest-run");
    const ChildResult r = runtime_test::run_runtime(
        {"--boot", ORVAND_DM_BOOT, "--log", dir + "/run.log", "--window", "800x600"});
    const std::string text = read_text(dir + "/run.log");
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "GPU library: starting (window 800x600, data " + dir + "/run.log.gpu, "
                          "captures " + dir + "/run.log.captures)"))
        << text;
    EXPECT_TRUE(has(text, "creating window 800x600")) << text;
    EXPECT_FALSE(has(text, "window creation failed")) << text;
    EXPECT_TRUE(has(text, "Initializing presenter")) << text;
    EXPECT_TRUE(has(text, "GPU library: ready, ")) << text;
    EXPECT_TRUE(has(text, "guest called its exit function")) << text;
    EXPECT_FALSE(has(text, "GPU FATAL")) << text;
}

} // namespace
