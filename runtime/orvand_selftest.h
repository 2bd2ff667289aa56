#pragma once

// Built-in self-tests: `--selftest-host` calls the guest-facing functions as
// the game would (found by name in the host tables, System V convention) and
// `--selftest-ornet` checks the symbols of the ornet layer's online library.
// Every check writes one log line; the result says whether any failed. They
// run once, on the process's main thread, which they make a guest thread.

#include <cstddef>

// Checks run and checks failed, shared by both self-tests and the area self-tests.
extern int g_checks;
extern int g_fail;

// The host self-test with its scratch folder (made when needed): 0 when no
// check failed, else 1. Logs "selftest-host: N checks, M failed" at the end.
int rt_selftest_host(const char* scratch_dir);
// The ornet self-test: no check when no online library is available.
int rt_selftest_ornet(const char* scratch_dir);

// A symbol the ornet self-test asks the online library for.
struct OrnetSymbol {
    const char* name;
    const char* lib;
};
// The ornet self-test's symbols in the order it checks them.
const OrnetSymbol* rt_selftest_ornet_symbols(size_t* count);

// The reporting callback of the area self-tests: like every check, but a
// failure line carries no source location. Returns `ok`.
bool fs_check(bool ok, const char* what);

// One group of the host self-test; `run` is null for a group whose area is
// not built yet (logged, nothing run or counted).
struct SelftestGroup {
    int number;
    const char* name;
    void (*run)(const char* scratch_dir);
};
// The host self-test's groups in their order.
const SelftestGroup* rt_selftest_host_groups(size_t* count);
// Resets the counters, runs `groups` in order on a guest thread, then logs
// "<title>: N checks, M failed"; 0 when no check failed, else 1.
int rt_selftest_run(const SelftestGroup* groups, size_t count, const char* scratch_dir,
                    const char* title);

// A table of independent checks, each reported under its name.
struct SelftestCheck {
    const char* name;
    bool (*run)();
};
void rt_selftest_checks(const SelftestCheck* checks, size_t count);
