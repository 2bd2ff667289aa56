// Test guest of the online probe: reads one letter from /app0/mode.txt and
// calls an import that no host table binds: "n" one of libSceNpManager four
// times, "h" one of libSceHttp2. Each answer is printed on descriptor 1; the
// guest then calls its exit function.

#include "tests/runtime/support/guest_print.h"

extern unsigned long sceNpProbeTestCall(unsigned long arg);
extern unsigned long sceHttp2ProbeTestCall(unsigned long arg);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long count);
extern int sceKernelClose(int fd);

static void print_hex(unsigned long v) {
    char text[19] = "0x";
    for (int i = 0; i < 16; ++i) text[2 + i] = "0123456789ABCDEF"[(v >> (60 - 4 * i)) & 15];
    text[18] = 0;
    print(text);
}

void guest_entry(void* params, void (*exit_function)(void)) {
    (void)params;
    char mode = 0;
    int fd = sceKernelOpen("/app0/mode.txt", 0, 0);
    if (fd >= 0) {
        sceKernelRead(fd, &mode, 1);
        sceKernelClose(fd);
    }
    for (int call = 1; call <= 4; ++call) {
        unsigned long r = mode == 'h' ? sceHttp2ProbeTestCall(0x100 + call)
                                      : sceNpProbeTestCall(0x100 + call);
        print("call ");
        print_number(call);
        print(" -> ");
        print_hex(r);
        print("\n");
    }
    exit_function();
}
