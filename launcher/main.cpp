#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The launcher window is not built yet.
    MessageBoxW(nullptr, L"The launcher window is not built yet.", L"OrvandTundra", MB_OK | MB_ICONERROR);
    return 1;
}
