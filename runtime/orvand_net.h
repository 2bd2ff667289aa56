#pragma once

// UDP sockets with virtual ports and network control (orvand_net.cpp): the
// guest's libSceNet and libSceNetCtl on the host's UDP sockets. Rows of
// net_symbols; the guest-callable functions use the System V convention.

#include <cstddef>
#include <cstdint>

#include "runtime/orvand_os.h"

// The guest's socket address (16 bytes, the console's layout); ports, address
// and virtual port in network byte order.
struct SceNetSockaddrIn {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    uint16_t sin_vport;
    uint8_t sin_zero[6];
};
static_assert(sizeof(SceNetSockaddrIn) == 16);

inline constexpr int SCE_NET_AF_INET = 2;
inline constexpr int SCE_NET_SOCK_STREAM = 1;
inline constexpr int SCE_NET_SOCK_DGRAM = 2;
inline constexpr int SCE_NET_SOCK_RAW = 3;
inline constexpr int SCE_NET_SOCK_DGRAM_P2P = 6;
inline constexpr int SCE_NET_SOCK_STREAM_P2P = 10;
inline constexpr int SCE_NET_SOL_SOCKET = 0xFFFF;

inline constexpr int SCE_NET_SO_REUSEADDR = 0x4;
inline constexpr int SCE_NET_SO_BROADCAST = 0x20;
inline constexpr int SCE_NET_SO_REUSEPORT = 0x200;
inline constexpr int SCE_NET_SO_SNDBUF = 0x1001;
inline constexpr int SCE_NET_SO_RCVBUF = 0x1002;
inline constexpr int SCE_NET_SO_ERROR = 0x1007;
inline constexpr int SCE_NET_SO_TYPE = 0x1008;
inline constexpr int SCE_NET_SO_SNDTIMEO = 0x1105;
inline constexpr int SCE_NET_SO_RCVTIMEO = 0x1106;
inline constexpr int SCE_NET_SO_NBIO = 0x1200;
inline constexpr int SCE_NET_SO_PRIORITY = 0x1203;

inline constexpr int SCE_NET_MSG_PEEK = 0x2;
inline constexpr int SCE_NET_MSG_WAITALL = 0x40;
inline constexpr int SCE_NET_MSG_DONTWAIT = 0x80;

// The guest's socket errno values.
inline constexpr int SCE_NET_EINTR = 4;
inline constexpr int SCE_NET_EBADF = 9;
inline constexpr int SCE_NET_EACCES = 13;
inline constexpr int SCE_NET_EFAULT = 14;
inline constexpr int SCE_NET_EINVAL = 22;
inline constexpr int SCE_NET_EMFILE = 24;
inline constexpr int SCE_NET_EAGAIN = 35;
inline constexpr int SCE_NET_EMSGSIZE = 40;
inline constexpr int SCE_NET_EPROTONOSUPPORT = 43;
inline constexpr int SCE_NET_EOPNOTSUPP = 45;
inline constexpr int SCE_NET_EAFNOSUPPORT = 47;
inline constexpr int SCE_NET_EADDRINUSE = 48;
inline constexpr int SCE_NET_EADDRNOTAVAIL = 49;
inline constexpr int SCE_NET_ENETDOWN = 50;
inline constexpr int SCE_NET_ECONNRESET = 54;
inline constexpr int SCE_NET_ETIMEDOUT = 60;

inline constexpr uint32_t NETCTL_ERR_INVALID_ADDR = 0x80412105;
inline constexpr uint32_t NETCTL_ERR_NOT_INITIALIZED = 0x80412107;
inline constexpr uint32_t NETCTL_ERR_NOT_CONNECTED = 0x80412108;
inline constexpr int NETCTL_STATE_DISCONNECTED = 0;
inline constexpr int NETCTL_STATE_IPOBTAINED = 3;
inline constexpr int NETCTL_INFO_DEVICE = 1;
inline constexpr int NETCTL_INFO_LINK = 6;
inline constexpr int NETCTL_INFO_IP_ADDRESS = 14;
inline constexpr int NETCTL_INFO_NETMASK = 16;
inline constexpr int NETCTL_INFO_DEFAULT_ROUTE = 17;

inline constexpr int kNetSockets = 64;
inline constexpr int kNetPortGroups = 16;
inline constexpr int kNetQueueMax = 128;
inline constexpr size_t kNetFrameMax = 2048;
inline constexpr size_t kNetPayloadMax = 2040;
inline constexpr int kNetTraceLimit = 4000;

// Start-up: the online switch and network tracing, set before the guest runs.
void rt_net_configure(int online, int trace);
int rt_net_online();

// "%u.%u.%u.%u" of an IPv4 address in network byte order.
void format_ip(uint32_t addr, char* out, size_t n);

// Reads a guest address: false for null, fewer than 8 bytes or a family other
// than 2; the first min(length, 16) bytes count, missing ones as 0.
bool from_guest_addr(const void* address, uint32_t length, OsUdpAddr* out, uint16_t* vport);
// The guest errno of a WinSock error code (22 for codes without one).
int host_to_sce_errno(int host_error);

// The local IPv4 address (network byte order, 0 when none), found once per run.
uint32_t local_ipv4();
// Replaces the local-address probe and forgets the cached answer (tests;
// null restores the real probe).
void rt_net_set_address_probe(uint32_t (*probe)());

// Diagnostics of a guest socket: the host socket it sends on (the group's for
// a bound peer-to-peer socket; OS_UDP_NONE when none) and its UDP port in
// host byte order (0 when unbound).
OsUdp rt_net_host_socket(int socket);
uint16_t rt_net_socket_port(int socket);

#define NET_API __attribute__((sysv_abi))

NET_API int32_t net_init();
NET_API int32_t net_term();
NET_API int32_t net_pool_create(const char* name, int32_t size, int32_t flags);
NET_API int32_t net_pool_destroy(int32_t id);
NET_API int* net_errno_loc();
NET_API uint16_t net_htons(uint16_t v);
NET_API uint32_t net_htonl(uint32_t v);
NET_API int32_t net_inet_pton(int32_t family, const char* text, void* out);
NET_API int32_t net_socket(const char* name, int32_t family, int32_t type, int32_t protocol);
NET_API int32_t net_bind(int32_t socket, const void* address, uint32_t length);
NET_API int32_t net_sendto(int32_t socket, const void* buffer, size_t length, int32_t flags,
                           const void* address, uint32_t address_length);
NET_API int32_t net_recvfrom(int32_t socket, void* buffer, size_t length, int32_t flags,
                             void* address, uint32_t* address_length);
NET_API int32_t net_setsockopt(int32_t socket, int32_t level, int32_t option, const void* value,
                               uint32_t value_length);
NET_API int32_t net_shutdown(int32_t socket, int32_t how);
NET_API int32_t net_socket_close(int32_t socket);
NET_API int32_t net_socket_abort(int32_t socket, int32_t flags);
NET_API int32_t netctl_init();
NET_API void netctl_term();
NET_API int32_t netctl_get_state(int32_t* state);
NET_API int32_t netctl_get_info(int32_t code, void* info);
NET_API int32_t netctl_get_nat_info(void* info);

#undef NET_API
