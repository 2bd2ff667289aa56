// Test executable: allocates direct memory, maps it twice, writes through one
// mapping and reads through the other, and hands a word over an event flag.
// It calls its exit function only when every check held; otherwise the entry
// returns, which the runtime reports as fatal.

extern int sceKernelAllocateDirectMemory(long start, long end, unsigned long len,
                                         unsigned long align, int type, long* out);
extern int sceKernelMapDirectMemory(void** addr, unsigned long len, int prot, int flags,
                                    long phys, unsigned long align);
extern int sceKernelMunmap(void* addr, unsigned long len);
extern int sceKernelReleaseDirectMemory(long start, unsigned long len);
extern int sceKernelCreateEventFlag(void** out, const char* name, unsigned attr,
                                    unsigned long init, const void* option);
extern int sceKernelSetEventFlag(void* evf, unsigned long bits);
extern int sceKernelPollEventFlag(void* evf, unsigned long pattern, unsigned mode,
                                  unsigned long* result);
extern int sceKernelDeleteEventFlag(void* evf);

#include "tests/runtime/support/guest.h"

#define LEN 0x20000ul

static int check_direct_memory(void) {
    long phys = -1;
    // phys starts at -1, so a call that answers 0 without filling the slot is caught as well.
    if (sceKernelAllocateDirectMemory(0, 0, LEN, 0x10000, 0, &phys) != 0 || phys < 0) return 0;
    void* a = 0;
    void* b = 0;
    if (sceKernelMapDirectMemory(&a, LEN, 3, 0, phys, 0) != 0 || !a) return 0;
    if (sceKernelMapDirectMemory(&b, LEN, 3, 0, phys, 0) != 0 || !b || a == b) return 0;
    volatile unsigned long* wa = a;
    volatile unsigned long* wb = b;
    // An index step of 512 eight-byte words is 4 KiB, so 0x20000 bytes give 32 writes, one per 4
    // KiB. Adding i makes each value different, so a second view that starts at the wrong offset
    // or repeats a page cannot pass.
    for (unsigned long i = 0; i < LEN / 8; i += 512) wa[i] = 0x5EED0000ul + i;
    for (unsigned long i = 0; i < LEN / 8; i += 512)
        if (wb[i] != 0x5EED0000ul + i) return 0;
    // The other direction: the loop never wrote word 1, so a leftover pattern value cannot match
    // here.
    wb[1] = 0xB0B;
    if (wa[1] != 0xB0B) return 0;
    // Both views go before the extent behind them is released.
    if (sceKernelMunmap(a, LEN) != 0 || sceKernelMunmap(b, LEN) != 0) return 0;
    return sceKernelReleaseDirectMemory(phys, LEN) == 0;
}

static int check_event_flag(void) {
    void* evf = 0;
    unsigned long word = 0;
    if (sceKernelCreateEventFlag(&evf, "guest", 0x11, 0x1, 0) != 0 || !evf) return 0;
    if (sceKernelSetEventFlag(evf, 0x2) != 0) return 0;
    // The expected word 0x3 is the initial 0x1 joined with the 0x2 just set.
    if (sceKernelPollEventFlag(evf, 0x3, 0x11, &word) != 0 || word != 0x3) return 0;
    // Asking for 0x1 again must fail with a word of 0, which shows that the poll before cleared
    // the flag and did not just read it.
    if (sceKernelPollEventFlag(evf, 0x1, 0x02, &word) != (int)0x80020010 || word != 0) return 0;
    return sceKernelDeleteEventFlag(evf) == 0;
}

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    if (check_direct_memory() && check_event_flag()) exit_fn();
}
