#pragma once

#include <windows.h>

namespace GpuTest {

// Registers a class of the game window's name whose windows refuse to be
// created (the game window's own registration then finds it taken), so that
// the GPU library's window creation fails. Returns the registration result.
inline ATOM RefuseGameWindows() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_NCCREATE ? FALSE : DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvandTundraGameWindow";
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    return RegisterClassExW(&wc);
}

} // namespace GpuTest
