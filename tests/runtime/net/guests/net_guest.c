// Test guest: two peer-to-peer sockets on one UDP port of 127.0.0.1 (the port
// is read from /app0/port.txt); the first sends a datagram to the second's
// virtual port and the second prints what it received on descriptor 1.

#include "tests/runtime/support/guest_print.h"

extern int sceNetInit(void);
extern int sceNetSocket(const char* name, int family, int type, int protocol);
extern int sceNetBind(int s, const void* address, unsigned length);
extern int sceNetSendto(int s, const void* buffer, unsigned long length, int flags,
                        const void* address, unsigned length_of_address);
extern int sceNetRecvfrom(int s, void* buffer, unsigned long length, int flags, void* address,
                          unsigned* length_of_address);
extern int sceNetSetsockopt(int s, int level, int option, const void* value, unsigned length);
extern int* sceNetErrnoLoc(void);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long count);
extern int sceKernelClose(int fd);

struct Addr {
    unsigned char len, family;
    unsigned short port;
    unsigned int addr;
    unsigned short vport;
    unsigned char zero[6];
};

// Swaps the two bytes, which turns host order into network order and back on a little-endian
// machine: 0x1234 becomes 0x3412. The shift is done as int, so the cast is what drops the bits
// above 16.
static unsigned short swap16(unsigned short v) {
    return (unsigned short)((v >> 8) | (v << 8));
}

// Reports the socket error and leaves through the guest's exit function, so a failed run ends the
// same way as a good one and the printed text tells them apart. The callers carry on with the next
// statement, so they rely on exit_function not returning.
static void fail(const char* what, void (*exit_function)(void)) {
    print(what);
    print(" failed: errno ");
    print_number(*sceNetErrnoLoc());
    print("\n");
    exit_function();
}

static struct Addr at(unsigned short port, unsigned short vport) {
    struct Addr a = {16, 2, swap16(port), 0x0100007F, swap16(vport), {0}};
    return a;
}

static const char kMessage[] = "hello over p2p";

void guest_entry(void* params, void (*exit_function)(void)) {
    (void)params;
    char text[16] = {0};
    int fd = sceKernelOpen("/app0/port.txt", 0, 0);
    // Reading one byte less than the buffer keeps a zero at the end, so the digit loop stops there
    // at the latest. A failed open gives -1, the loop does not run and port stays 0.
    long got = fd >= 0 ? sceKernelRead(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) sceKernelClose(fd);
    unsigned short port = 0;
    for (long i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        port = (unsigned short)(port * 10 + (text[i] - '0'));

    sceNetInit();
    int a = sceNetSocket("sender", 2, 6, 0);
    if (a < 0) fail("sceNetSocket", exit_function);
    int b = sceNetSocket("receiver", 2, 6, 0);
    if (b < 0) fail("sceNetSocket", exit_function);
    struct Addr addr_a = at(port, 1), addr_b = at(port, 2);
    if (sceNetBind(a, &addr_a, sizeof addr_a) < 0) fail("sceNetBind", exit_function);
    if (sceNetBind(b, &addr_b, sizeof addr_b) < 0) fail("sceNetBind", exit_function);
    int timeout_us = 2000000;
    sceNetSetsockopt(b, 0xFFFF, 0x1106, &timeout_us, sizeof timeout_us);
    // The terminating zero is left out, so 14 bytes travel; the receive below asks for 63 of 64
    // zeroed bytes, which keeps the text printable as a string.
    if (sceNetSendto(a, kMessage, sizeof kMessage - 1, 0, &addr_b, sizeof addr_b) < 0)
        fail("sceNetSendto", exit_function);
    char buffer[64] = {0};
    struct Addr from = {0};
    unsigned from_length = sizeof from;
    int n = sceNetRecvfrom(b, buffer, sizeof buffer - 1, 0, &from, &from_length);
    if (n < 0) fail("sceNetRecvfrom", exit_function);
    print("received '");
    print(buffer);
    print("' (");
    print_number(n);
    print(" bytes) from virtual port ");
    print_number(swap16(from.vport));
    print("\n");
    exit_function();
}
