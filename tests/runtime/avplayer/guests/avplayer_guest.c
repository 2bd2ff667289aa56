// Test guest: starts a player with an event callback, adds the movie of the
// game folder, waits for the READY event, checks that the player is inactive
// and prints what it saw on descriptor 1, then calls its exit function.

#include "tests/runtime/support/guest_print.h"

extern unsigned long sceAvPlayerInit(void* init);
extern int sceAvPlayerAddSource(unsigned long handle, const char* path);
extern _Bool sceAvPlayerIsActive(unsigned long handle);
extern int sceAvPlayerClose(unsigned long handle);
extern int sceKernelUsleep(unsigned int microseconds);

#define EVENT_READY 2

// The init record: event callback object at word 10, callback at word 11.
static unsigned long g_init[16];
static volatile int g_ready;

// Runs on the player's event thread.
static void on_event(void* object, int event, int source, void* data) {
    if (object == g_init && event == EVENT_READY && source == 0 && !data) g_ready = 1;
}

void guest_entry(void* params, void (*exit_function)(void)) {
    (void)params;
    g_init[10] = (unsigned long)g_init;
    g_init[11] = (unsigned long)on_event;
    const unsigned long player = sceAvPlayerInit(g_init);
    if (!player || sceAvPlayerAddSource(player, "/app0/movies/intro.mp4") != 0) {
        print("player refused the movie\n");
        exit_function();
    }
    for (int i = 0; i < 5000 && !g_ready; ++i) sceKernelUsleep(1000);
    print(g_ready ? "READY\n" : "no READY event\n");
    print(sceAvPlayerIsActive(player) ? "still active\n" : "inactive\n");
    sceAvPlayerClose(player);
    exit_function();
}
