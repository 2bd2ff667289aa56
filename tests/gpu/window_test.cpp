// The game window under Xvfb (one 1920x1080 display mode).

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "core/frontend/window_sdl.h"
#include "gpu/ogpu.h"
#include "gpu/ogpu_window_win32.h"
#include "tests/common/test_host.h"
#include "tests/gpu/refuse_game_windows.h"

namespace {

using Frontend::ChooseRefreshMode;
using Frontend::DisplayMode;
using Frontend::WindowSDL;

// The surface handed to the renderer is the window handle itself, which lets the tests send
// messages to the window directly.
HWND Handle(const WindowSDL& window) {
    return static_cast<HWND>(window.GetWindowInfo().render_surface);
}

// The popup style marks borderless fullscreen; the window in its normal state does not have it.
bool IsFullscreen(HWND hwnd) {
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP) != 0;
}

// lParam of a key message: repeat count 1, bit 29 Alt held, bit 30 key was down.
LPARAM KeyBits(bool alt, bool repeat) {
    // For a held Alt+Enter this gives 0x60000001: the repeat count of 1 plus bits 29 and 30.
    return 1 | (alt ? (1 << 29) : 0) | (repeat ? (1 << 30) : 0);
}

class GameWindow : public testing::Test {
protected:
    void SetUp() override {
        // These two switches are globals that outlive a single test. They are set before the
        // window is made, so that it starts at the requested size and not in fullscreen.
        ogpu_window_start_fullscreen = false;
        ogpu_window_match_refresh = false;
        window = std::make_unique<WindowSDL>(640, 480, "window test");
        ASSERT_TRUE(window->IsOpen());
        hwnd = Handle(*window);
        ASSERT_NE(hwnd, nullptr);
    }

    std::unique_ptr<WindowSDL> window;
    HWND hwnd = nullptr;
};

TEST_F(GameWindow, ReportsItsClientSizeAndType) {
    // The requested size is that of the client area; the frame and title bar come on top of it.
    EXPECT_EQ(window->GetWidth(), 640);
    EXPECT_EQ(window->GetHeight(), 480);
    EXPECT_EQ(window->GetWindowInfo().type, Frontend::WindowSystemType::Windows);
    EXPECT_EQ(window->GetWindowInfo().display_connection, nullptr);
    EXPECT_EQ(window->GetWindowInfo().render_surface_scale, 1.0f);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    EXPECT_STREQ(name, L"OrvandTundraGameWindow");
}

TEST_F(GameWindow, HeldKeysToggleOnceAndAltF11DoesNot) {
    // The last field is the state after that message. The presses share one window, so an
    // expectation depends on all the rows above it.
    struct Press {
        UINT message;
        WPARAM key;
        bool alt, repeat;
        bool fullscreen_after;
    };
    const Press presses[] = {
        {WM_KEYDOWN, VK_F11, false, false, true},     // F11 down
        {WM_KEYDOWN, VK_F11, false, true, true},      // ... held
        {WM_KEYDOWN, VK_F11, false, true, true},
        {WM_KEYDOWN, VK_F11, false, false, false},    // pressed again
        {WM_SYSKEYDOWN, VK_RETURN, true, false, true}, // Alt+Enter
        {WM_SYSKEYDOWN, VK_RETURN, true, true, true},  // ... held
        {WM_SYSKEYDOWN, VK_RETURN, true, false, false},
        {WM_SYSKEYDOWN, VK_RETURN, false, false, false}, // Enter without Alt
        {WM_SYSKEYDOWN, VK_F11, true, false, false},     // Alt+F11 is a system key
    };
    int i = 0;
    for (const Press& p : presses) {
        // SendMessageW returns only after the window procedure has handled the message, so the
        // style can be checked at once, although the window runs on its own thread.
        SendMessageW(hwnd, p.message, p.key, KeyBits(p.alt, p.repeat));
        EXPECT_EQ(IsFullscreen(hwnd), p.fullscreen_after) << "press " << i;
        ++i;
    }
    // Back in the window: the client size of before.
    EXPECT_EQ(window->GetWidth(), 640);
    EXPECT_EQ(window->GetHeight(), 480);
}

TEST_F(GameWindow, AltEnterCharacterIsSwallowed) {
    // 13 is the carriage return that Alt+Enter produces besides its key message. The key message
    // already does the toggling, so a second toggle here would undo it.
    EXPECT_EQ(SendMessageW(hwnd, WM_SYSCHAR, 13, KeyBits(true, false)), 0);
    EXPECT_FALSE(IsFullscreen(hwnd));
}

TEST_F(GameWindow, MinimisingKeepsTheClientSize) {
    // A minimised window reports a tiny size, here 1x1, which must not replace the stored 640x480.
    // The restored size below is an ordinary one and is taken over.
    SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(1, 1));
    EXPECT_EQ(window->GetWidth(), 640);
    EXPECT_EQ(window->GetHeight(), 480);
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
    EXPECT_EQ(window->GetWidth(), 800);
    EXPECT_EQ(window->GetHeight(), 600);
}

int g_closed_calls = 0;
void CountClose() {
    ++g_closed_calls;
}

TEST_F(GameWindow, CloseAsksTheHostAndKeepsTheWindow) {
    OgpuHost host{};
    host.window_closed = &CountClose;
    ogpu_set_host(&host);
    // The default handling of WM_CLOSE would destroy the window. Here the host is told once and
    // IsOpen turns false, while the handle stays valid.
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(g_closed_calls, 1);
    EXPECT_FALSE(window->IsOpen());
    EXPECT_TRUE(IsWindow(hwnd)); // the runtime ends the process, not the window
    // Empties the slots again so that windows of later tests do not call CountClose.
    const OgpuHost none{};
    ogpu_set_host(&none);
}

TEST_F(GameWindow, DestroyingEndsTheWindowThread) {
    window.reset();
    // Checked right after the reset, so the destructor may not return before the window is really
    // gone.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(ogpu_window_focused(), 0);
}

TEST(GameWindowStart, StartFullscreenCoversTheMonitor) {
    TestHost::CapturedLog log;
    ogpu_window_start_fullscreen = true;
    WindowSDL window(640, 480, "fullscreen test");
    // Switched off before the first ASSERT, which could leave the function early and let the next
    // window start in fullscreen.
    ogpu_window_start_fullscreen = false;
    ASSERT_TRUE(window.IsOpen());
    // The requested 640x480 gives way to the size of the monitor, which is the single mode of the
    // test display.
    EXPECT_EQ(window.GetWidth(), 1920);
    EXPECT_EQ(window.GetHeight(), 1080);
    bool logged = false;
    for (const std::string& line : log.Take()) {
        logged = logged || line.find("window: borderless fullscreen") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(GameWindowStart, AFailedCreationLeavesTheWindowClosed) {
    // Has to come before the window is made: the class name is then taken by one whose procedure
    // answers WM_NCCREATE with FALSE, and that makes CreateWindowEx fail.
    ASSERT_NE(GpuTest::RefuseGameWindows(), 0);
    TestHost::CapturedLog log;
    {
        // The scope ends the window object before its class is unregistered below.
        WindowSDL window(640, 480, "refused");
        EXPECT_FALSE(window.IsOpen());
        // After a failed creation the type is Headless and the surface is null, so the renderer is
        // not given a handle that does not exist.
        EXPECT_EQ(window.GetWindowInfo().type, Frontend::WindowSystemType::Headless);
        EXPECT_EQ(window.GetWindowInfo().render_surface, nullptr);
    }
    // Frees the name, so that later windows can register the real class again.
    UnregisterClassW(L"OrvandTundraGameWindow", GetModuleHandleW(nullptr));
    bool logged = false;
    for (const std::string& line : log.Take()) {
        logged = logged || line.find("CreateWindowEx failed: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(RefreshMatching, PicksTheBestSixtyFamilyModeOfTheSameSizeAndDepth) {
    // The mode in use runs at 144 Hz, which is not in the sixty family, so a better match has to
    // be looked for.
    const DisplayMode current{2560, 1440, 32, 144};
    // The chosen value is an index into modes, or -1 when none of them fits.
    struct Case {
        const char* what;
        std::vector<DisplayMode> modes;
        int chosen;
    };
    // Size and depth filter first, then the rate decides by rank and not by height: 120 beats 240,
    // but 240 beats 60. In the third case the ranks run 120, 119, 240, 239, which picks index 3.
    // Between equals the lower index wins.
    const Case cases[] = {
        {"120 Hz beside 144 and 60",
         {{2560, 1440, 32, 60}, {2560, 1440, 32, 144}, {2560, 1440, 32, 120}},
         2},
        {"only 60 and 240", {{2560, 1440, 32, 60}, {2560, 1440, 32, 240}}, 1},
        {"120 over 119 over 240 over 239",
         {{2560, 1440, 32, 239}, {2560, 1440, 32, 240}, {2560, 1440, 32, 119},
          {2560, 1440, 32, 120}},
         3},
        {"first of equal rank", {{2560, 1440, 32, 60}, {2560, 1440, 32, 60}}, 0},
        {"59 when nothing better", {{2560, 1440, 32, 75}, {2560, 1440, 32, 59}}, 1},
        {"other sizes and depths do not count",
         {{1920, 1080, 32, 120}, {2560, 1440, 16, 120}, {2560, 1440, 32, 100}},
         -1},
        {"no modes", {}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseRefreshMode(current, c.modes), c.chosen) << c.what;
    }
    // The rates one below count too.
    for (const u32 rate : {59u, 60u, 119u, 120u, 239u, 240u}) {
        EXPECT_TRUE(Frontend::IsSixtyFamilyRate(rate)) << rate;
    }
    // Being a multiple or a fraction of 60 is not enough: 30 and 360 are refused as well.
    for (const u32 rate : {0u, 30u, 75u, 144u, 165u, 360u}) {
        EXPECT_FALSE(Frontend::IsSixtyFamilyRate(rate)) << rate;
    }
}

} // namespace
