/*
 * Hands process start to launcher_main and returns its result as exit code.
 */
#include <windows.h>

#include "launcher/shell/main.h"

// The unnamed previous-instance handle and command line are not passed on; launcher_main gets an
// empty third argument.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int show) {
    return tundra::launcher::launcher_main(instance, show, {});
}
