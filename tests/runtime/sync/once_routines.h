#pragma once

#include <atomic>
#include <cstdint>

// slow_once_routine counts its runs and sets g_once_finished after 300 ms.
extern std::atomic<int> g_once_runs;
extern std::atomic<bool> g_once_finished;
__attribute__((sysv_abi)) void slow_once_routine();

// reentrant_routine calls the once function on its own control word
// (g_reentrant_control) and keeps the result in g_reentrant_inner.
extern int32_t g_reentrant_control;
extern int g_reentrant_inner;
__attribute__((sysv_abi)) void reentrant_routine();
