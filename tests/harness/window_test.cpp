/*
 * Checks that a top-level window can be shown, found by its class name and closed. The window must
 * be gone before its class is unregistered, as Windows refuses that while a window of the class
 * exists.
 */
#include <windows.h>

#include <gtest/gtest.h>

namespace {

constexpr wchar_t kClassName[] = L"OrvandHarnessWindow";

TEST(HarnessWindow, CreateFindAndClose) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    ASSERT_NE(RegisterClassExW(&wc), 0) << "RegisterClassExW failed: " << GetLastError();

    HWND window = CreateWindowExW(0, kClassName, L"harness", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << "CreateWindowExW failed (is there a display?): " << GetLastError();
    ShowWindow(window, SW_SHOW);

    EXPECT_EQ(FindWindowW(kClassName, nullptr), window);

    // SendMessageW returns only after the window procedure has handled the message, so no message
    // loop is needed.
    SendMessageW(window, WM_CLOSE, 0, 0); // DefWindowProc destroys the window
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindowW(kClassName, nullptr), nullptr);
    UnregisterClassW(kClassName, wc.hInstance);
}

} // namespace
