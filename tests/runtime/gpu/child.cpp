// The child modes of runtime_gpu_host_tests (see main.cpp).

#include <cstdint>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include "gpu/ogpu.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_rt.h"
#include "tests/gpu/refuse_game_windows.h"

namespace {

void no_op_step(Core::Loader::SymbolsResolver*) {}

BOOL CALLBACK find_own_game_window(HWND hwnd, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    wchar_t name[64];
    if (process != GetCurrentProcessId() || !GetClassNameW(hwnd, name, 64) ||
        wcscmp(name, L"OrvandTundraGameWindow") != 0) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

// This process's game window, waited for up to 30 s: other programs on the
// display may show one of their own, and windows appear late under load.
HWND wait_for_own_game_window() {
    for (int i = 0; i < 3000; ++i) {
        HWND found = nullptr;
        EnumWindows(&find_own_game_window, reinterpret_cast<LPARAM>(&found));
        if (found) return found;
        Sleep(10);
    }
    return nullptr;
}

} // namespace

// With ORVAND_GPU_TEST_RUNTIME set: the runtime's start on this command line,
// with a game window that cannot be created.
int run_runtime_child(int argc, char** argv) {
    GpuTest::RefuseGameWindows();
    return rt_main(argc, argv);
}

// "--child window-close LOG": the GPU library started with the runtime's
// table, then the player's close request. "--child gpu-off": every query
// before the start answers as for a library that is off (0, else the check).
int run_child_mode(int argc, char** argv) {
    const char* mode = argv[2];
    if (!strcmp(mode, "gpu-off")) {
        uint64_t stats[5] = {1, 2, 3, 4, 5};
        rt_gpu_stats(stats);
        for (const uint64_t v : stats)
            if (v != 0) return 10;
        if (rt_gpu_widescreen(1)) return 11;
        if (rt_gpu_resolve("PlainExport#libSceGnmDriver")) return 12;
        if (strcmp(rt_gpu_symbol_name("PlainExport#libSceGnmDriver"), "") != 0) return 13;
        if (rt_ornet_available() || rt_ornet_resolve("PlainExport#libSceGnmDriver")) return 14;
        return 0;
    }
    if (!strcmp(mode, "window-close") && argc >= 4) {
        rt_log_open(argv[3]);
        static constexpr Ogpu::StartStep steps[] = {{"a step", &no_op_step}};
        Ogpu::SetStartSteps(steps);
        if (rt_gpu_start("close test", ".", ".", 320, 240, 0) != 0) return 90;
        const HWND window = wait_for_own_game_window();
        if (!window) return 91;
        PostMessageW(window, WM_CLOSE, 0, 0);
        Sleep(60000); // the window thread ends the process
        return 92;
    }
    return 99;
}
