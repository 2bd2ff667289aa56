/*
 * Wraps WinSock's IPv4 UDP calls behind plain handles, addresses and integer codes. os_net_start
 * has to succeed first, since WinSock refuses socket calls until then. A handle from os_udp_open
 * is non-blocking, so a caller sends or receives until it gets WSAEWOULDBLOCK and can then sit in
 * os_udp_wait. Open, sendto and recvfrom return their value and write *err only on failure; bind,
 * connect, the local address, options and shutdown return 0 or a WinSock code directly.
 */
#include "runtime/orvand_os.h"

#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

// UDP sockets of the host OS layer: the only place where the runtime's network
// services meet WinSock.

static_assert(OS_NET_EINTR == WSAEINTR && OS_NET_EBADF == WSAEBADF && OS_NET_EACCES == WSAEACCES &&
              OS_NET_EFAULT == WSAEFAULT && OS_NET_EINVAL == WSAEINVAL &&
              OS_NET_EMFILE == WSAEMFILE && OS_NET_EWOULDBLOCK == WSAEWOULDBLOCK &&
              OS_NET_ENOTSOCK == WSAENOTSOCK && OS_NET_EMSGSIZE == WSAEMSGSIZE &&
              OS_NET_EPROTONOSUPPORT == WSAEPROTONOSUPPORT &&
              OS_NET_EOPNOTSUPP == WSAEOPNOTSUPP && OS_NET_EAFNOSUPPORT == WSAEAFNOSUPPORT &&
              OS_NET_EADDRINUSE == WSAEADDRINUSE && OS_NET_EADDRNOTAVAIL == WSAEADDRNOTAVAIL &&
              OS_NET_ENETDOWN == WSAENETDOWN && OS_NET_ECONNRESET == WSAECONNRESET &&
              OS_NET_ETIMEDOUT == WSAETIMEDOUT,
              "the OS_NET_ codes are WinSock's own");
// The casts between OsUdp and SOCKET rely on this: same width, and the same value for "no socket".
static_assert(sizeof(SOCKET) == sizeof(OsUdp) && INVALID_SOCKET == OS_UDP_NONE);

namespace {

SOCKET sock(OsUdp s) {
    return static_cast<SOCKET>(s);
}

// No htons or htonl here: OsUdpAddr holds port and address in network byte order, so port 80 is
// stored as 0x5000 on a little-endian host.
sockaddr_in to_host(OsUdpAddr a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.addr;
    return sa;
}

OsUdpAddr from_host(const sockaddr_in& sa) {
    return OsUdpAddr{sa.sin_addr.s_addr, sa.sin_port};
}

// Must wrap the call directly, because a later WinSock call on the same thread can replace the
// last error.
int result(int r) {
    return r == SOCKET_ERROR ? WSAGetLastError() : 0;
}

bool option_of(int option, int* name) {
    switch (option) {
    case OS_UDP_REUSEADDR: *name = SO_REUSEADDR; return true;
    case OS_UDP_BROADCAST: *name = SO_BROADCAST; return true;
    case OS_UDP_SNDBUF: *name = SO_SNDBUF; return true;
    case OS_UDP_RCVBUF: *name = SO_RCVBUF; return true;
    default: return false;
    }
}

} // namespace

int os_net_start() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

OsUdp os_udp_open(int* err) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return OS_UDP_NONE;
    }
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) == SOCKET_ERROR) {
        *err = WSAGetLastError();
        closesocket(s);
        return OS_UDP_NONE;
    }
    // Windows turns an ICMP port-unreachable into WSAECONNRESET on the next
    // receive of an unconnected socket, so one vanished peer would fail every
    // receive of a shared port. Wine refuses the call (it never reports it).
    BOOL reset = FALSE;
    DWORD bytes = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &reset, sizeof reset, nullptr, 0, &bytes, nullptr, nullptr);
    return static_cast<OsUdp>(s);
}

int os_udp_bind(OsUdp s, OsUdpAddr at) {
    const sockaddr_in sa = to_host(at);
    return result(bind(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int os_udp_connect(OsUdp s, OsUdpAddr to) {
    const sockaddr_in sa = to_host(to);
    return result(connect(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

// After a bind to port 0 this is how a caller learns the port the system chose. *out is left alone
// on failure.
int os_udp_local(OsUdp s, OsUdpAddr* out) {
    sockaddr_in sa{};
    int len = sizeof sa;
    const int r = result(getsockname(sock(s), reinterpret_cast<sockaddr*>(&sa), &len));
    if (r == 0) *out = from_host(sa);
    return r;
}

int64_t os_udp_sendto(OsUdp s, const void* data, size_t n, OsUdpAddr to, int* err) {
    // sendto takes an int length, and 0x80000000 would turn negative in the cast. The size is
    // refused, not clamped, as a cut datagram would reach the peer looking whole.
    if (n > INT_MAX) {
        *err = WSAEMSGSIZE;
        return -1;
    }
    const sockaddr_in sa = to_host(to);
    const int r = sendto(sock(s), static_cast<const char*>(data), static_cast<int>(n), 0,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (r == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    return r;
}

// Returns the datagram's length, where 0 is an empty datagram and not an end of stream. WinSock
// fails with WSAEMSGSIZE when the datagram is longer than the buffer; that gives -1 here and
// leaves *from unset.
int64_t os_udp_recvfrom(OsUdp s, void* data, size_t n, int peek, OsUdpAddr* from, int* err) {
    sockaddr_in sa{};
    int len = sizeof sa;
    // Clamping costs nothing here, unlike in sendto: a UDP datagram is under 64 KiB.
    const int r =
        recvfrom(sock(s), static_cast<char*>(data), n > INT_MAX ? INT_MAX : static_cast<int>(n),
                 peek ? MSG_PEEK : 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (r == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    if (from) *from = from_host(sa);
    return r;
}

int os_udp_wait(OsUdp s, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(s), &readable);
    // 1500 ms becomes 1 s and 500000 us; 0 ms makes select poll and return at once.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int r = select(0, &readable, nullptr, nullptr, &limit);
    return r == SOCKET_ERROR ? -1 : r > 0 ? 1 : 0;
}

int os_udp_setopt(OsUdp s, int option, int value) {
    int name = 0;
    if (!option_of(option, &name)) return WSAENOPROTOOPT;
    // SO_REUSEADDR and SO_BROADCAST take a BOOL, the buffer sizes an int: both 4 bytes.
    return result(setsockopt(sock(s), SOL_SOCKET, name, reinterpret_cast<const char*>(&value),
                             sizeof value));
}

int os_udp_getopt(OsUdp s, int option, int* value) {
    int name = 0;
    if (!option_of(option, &name)) return WSAENOPROTOOPT;
    int len = sizeof *value;
    return result(getsockopt(sock(s), SOL_SOCKET, name, reinterpret_cast<char*>(value), &len));
}

int os_udp_shutdown(OsUdp s, int how) {
    const int host = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
    return result(shutdown(sock(s), host));
}

void os_udp_close(OsUdp s) {
    if (s != OS_UDP_NONE) closesocket(sock(s));
}

// Returns 1 on success and 0 for text that is not a dotted IPv4 address. The four bytes land in
// network order, as OsUdpAddr.addr holds them.
int os_inet_pton4(const char* text, void* out) {
    return inet_pton(AF_INET, text, out);
}
