// Test executable: opens the pad and follows the scripted buttons, checking the
// script time at which each state begins against the PadData time stamps. It
// calls its exit function only when every check held; otherwise the entry
// returns, which the runtime reports as fatal.
//
// Script of the test: CROSS from 0.5 s to 1.5 s, CIRCLE+SQUARE from 2.0 s to 3.0 s.

struct PadData {
    unsigned int buttons;
    unsigned char left[2], right[2], l2, r2, pad2[2];
    float orientation[4], accel[3], gyro[3];
    unsigned char touch[24];
    unsigned char connected, pad3[3];
    unsigned long timestamp;
    unsigned char ext[16], connectedCount, reserve[2], uniqueLen, unique[12];
};

extern int scePadInit(void);
extern int scePadOpen(int user, int type, int index, const void* parameter);
extern int scePadReadState(int handle, struct PadData* data);
extern int sceKernelUsleep(unsigned int us);

#include "tests/runtime/support/guest.h"

#define CROSS 0x4000u
#define CIRCLE 0x2000u
#define SQUARE 0x8000u

static unsigned long g_base;

// Polls every 5 ms until the buttons equal `want`; 0 when that takes 5 s, else the
// script time of the first matching read in milliseconds.
static long wait_for(unsigned int want) {
    struct PadData d;
    for (int i = 0; i < 1000; ++i) {
        if (scePadReadState(1, &d) != 0 || d.connected != 1) return -1;
        if (d.buttons == want) return (long)((d.timestamp - g_base) / 1000);
        sceKernelUsleep(5000);
    }
    return -1;
}

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    if (scePadInit() != 0 || scePadOpen(1, 0, 0, 0) != 1) return;
    struct PadData d;
    if (scePadReadState(1, &d) != 0) return;
    g_base = d.timestamp;
    if (d.buttons != 0) return;
    const long cross = wait_for(CROSS);
    if (cross < 450 || cross >= 1500) return;
    const long released = wait_for(0);
    if (released < 1450 || released >= 2000) return;
    const long pair = wait_for(CIRCLE | SQUARE);
    if (pair < 1950 || pair >= 3000) return;
    exit_fn();
}
