// Test guest: writes a file under /data, reads it back, lists the folder and
// prints what it found on descriptor 1, then calls its exit function.

#include "tests/runtime/support/guest_print.h"

extern int sceKernelOpen(const char* path, int flags, int mode);
extern int sceKernelClose(int fd);
extern long sceKernelRead(int fd, void* buffer, unsigned long count);
extern long sceKernelWrite(int fd, const void* buffer, unsigned long count);
extern int sceKernelMkdir(const char* path, int mode);
extern int sceKernelGetdirentries(int fd, char* buffer, unsigned int count, long* base);

#define O_WRONLY 0x1
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_DIRECTORY 0x20000

static const char kText[] = "hello from the guest";

static char g_buffer[264 * 8];

void guest_entry(void* params, void (*exit_function)(void)) {
    (void)params;
    sceKernelMkdir("/data/notes", 0777);
    int fd = sceKernelOpen("/data/notes/hello.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        print("open for writing failed\n");
        exit_function();
    }
    sceKernelWrite(fd, kText, sizeof kText - 1);
    sceKernelClose(fd);
    fd = sceKernelOpen("/data/notes/hello.txt", 0, 0);
    long got = sceKernelRead(fd, g_buffer, 100);
    sceKernelClose(fd);
    if (got < 0) got = 0;
    g_buffer[got] = 0;
    print("read back: ");
    print(g_buffer);
    // The end of the line comes in a write of its own.
    sceKernelWrite(1, "\n", 1);

    fd = sceKernelOpen("/data/notes", O_DIRECTORY, 0);
    int n = sceKernelGetdirentries(fd, g_buffer, sizeof g_buffer, 0);
    for (int at = 0; at + 264 <= n; at += 264) {
        const char* entry = g_buffer + at;
        print("entry: ");
        print(entry + 8);
        print(entry[6] == 4 ? " (folder)\n" : " (file)\n");
    }
    sceKernelClose(fd);
    print("done");
    print("\n");
    exit_function();
}
