// Test guest of the synchronisation objects and the process exits. Built once
// per entry point (entry_sync, entry_exit5, entry_chk).

typedef void* Slot; // a guest object: 0 until the runtime binds it

extern int scePthreadCreate(void** thread, const void* attr, void* (*entry)(void*), void* arg,
                            const char* name);
extern int scePthreadJoin(void* thread, void** value);
extern int scePthreadMutexLock(Slot* mutex);
extern int scePthreadMutexUnlock(Slot* mutex);
extern int scePthreadCondWait(Slot* cond, Slot* mutex);
extern int scePthreadCondSignal(Slot* cond);
extern int scePthreadOnce(int* control, void (*routine)(void));
extern void _exit(int code);
extern void __stack_chk_fail(void);

#include "tests/runtime/support/guest.h"

enum { kRounds = 2000 };

// Statically initialised (zero) slots, never passed to an init function.
static Slot g_mutex;
static Slot g_cond;
static volatile int g_turn;     // 0: main's turn, 1: the worker's
static volatile int g_consumed; // rounds the worker took
static int g_once;
static volatile int g_once_runs;

static void once_routine(void) {
    ++g_once_runs;
}

// Every failure ends the run with its own code, so the test can tell them apart.
static void check(int ok, int code) {
    if (!ok) _exit(code);
}

static void* worker(void* arg) {
    check(scePthreadOnce(&g_once, once_routine) == 0, 20);
    for (int i = 0; i < kRounds; ++i) {
        check(scePthreadMutexLock(&g_mutex) == 0, 21);
        while (g_turn != 1) check(scePthreadCondWait(&g_cond, &g_mutex) == 0, 22);
        ++g_consumed;
        g_turn = 0;
        check(scePthreadCondSignal(&g_cond) == 0, 23);
        check(scePthreadMutexUnlock(&g_mutex) == 0, 24);
    }
    return arg;
}

// Two threads hand a turn back and forth through one mutex and one condition
// variable, then the guest ends through its exit function.
void entry_sync(void* params, void (*exit_fn)(void)) {
    (void)params;
    check(scePthreadOnce(&g_once, once_routine) == 0, 30);
    void* thread = 0;
    check(scePthreadCreate(&thread, 0, worker, (void*)0x55, "sync worker") == 0, 31);
    for (int i = 0; i < kRounds; ++i) {
        check(scePthreadMutexLock(&g_mutex) == 0, 32);
        while (g_turn != 0) check(scePthreadCondWait(&g_cond, &g_mutex) == 0, 33);
        g_turn = 1;
        check(scePthreadCondSignal(&g_cond) == 0, 34);
        check(scePthreadMutexUnlock(&g_mutex) == 0, 35);
    }
    void* value = 0;
    check(scePthreadJoin(thread, &value) == 0, 36);
    check(value == (void*)0x55, 37);
    check(g_consumed == kRounds && g_turn == 0, 38);
    check(g_once_runs == 1 && g_once == 1, 39);
    exit_fn();
}

void entry_exit5(void* params, void (*exit_fn)(void)) {
    (void)params;
    (void)exit_fn;
    _exit(5);
}

void entry_chk(void* params, void (*exit_fn)(void)) {
    (void)params;
    (void)exit_fn;
    __stack_chk_fail();
    _exit(40);
}
