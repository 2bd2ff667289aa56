// The guest-callable routines of the once tests. They call host functions, and
// gcc 12 for this target then fails on some later functions of the same file
// (an internal error in choose_baseaddr), so they live alone here.

#include "once_routines.h"

#include <chrono>
#include <thread>

#include "runtime/orvand_kernel_sync.h"

std::atomic<int> g_once_runs{0};
std::atomic<bool> g_once_finished{false};
int32_t g_reentrant_control = 0;
int g_reentrant_inner = -1;

__attribute__((sysv_abi)) void slow_once_routine() {
    g_once_runs.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_once_finished.store(true);
}

__attribute__((sysv_abi)) void reentrant_routine() {
    // The routine's own thread must not wait for itself.
    g_reentrant_inner = k_once(&g_reentrant_control, reentrant_routine);
}
