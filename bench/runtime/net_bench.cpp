// Loopback round trips: a ping-pong between two virtual ports of one UDP port
// through the guest socket functions (non-blocking receives polled), beside the
// same ping-pong between two raw WinSock sockets. The virtual-port trip should
// stay within 1.5 times the raw one: its extra work is the frame, two locks and
// one queued copy per datagram, against two host calls.

#include <winsock2.h>

#include <cstring>

#include <benchmark/benchmark.h>

#include "runtime/orvand_net.h"
#include "tests/runtime/net/net_addr.h"

using net_test::guest_addr;
using net_test::kLoopback;

namespace {

constexpr size_t kPayload = 64;

void guest_receive(int s, char* buffer) {
    while (net_recvfrom(s, buffer, kPayload, 0, nullptr, nullptr) < 0) {
    }
}

void BM_NetVirtualPortRoundTrip(benchmark::State& state) {
    rt_net_configure(1, 0);
    net_init();
    const int a = net_socket("ping", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM_P2P, 0);
    const int b = net_socket("pong", SCE_NET_AF_INET, SCE_NET_SOCK_DGRAM_P2P, 0);
    SceNetSockaddrIn at_a = guest_addr(0, 1);
    net_bind(a, &at_a, sizeof at_a);
    const uint16_t port = rt_net_socket_port(a);
    at_a = guest_addr(port, 1);
    const SceNetSockaddrIn at_b = guest_addr(port, 2);
    net_bind(b, &at_b, sizeof at_b);
    const int one = 1;
    net_setsockopt(a, SCE_NET_SOL_SOCKET, SCE_NET_SO_NBIO, &one, sizeof one);
    net_setsockopt(b, SCE_NET_SOL_SOCKET, SCE_NET_SO_NBIO, &one, sizeof one);
    char out[kPayload] = "ping", in[kPayload];
    for (auto _ : state) {
        net_sendto(a, out, kPayload, 0, &at_b, sizeof at_b);
        guest_receive(b, in);
        net_sendto(b, in, kPayload, 0, &at_a, sizeof at_a);
        guest_receive(a, in);
    }
    net_socket_close(a);
    net_socket_close(b);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetVirtualPortRoundTrip)->UseRealTime();

SOCKET raw_socket(sockaddr_in* at) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    *at = sockaddr_in{};
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = kLoopback;
    bind(s, reinterpret_cast<sockaddr*>(at), sizeof *at);
    int len = sizeof *at;
    getsockname(s, reinterpret_cast<sockaddr*>(at), &len);
    return s;
}

void raw_receive(SOCKET s, char* buffer) {
    sockaddr_in from{};
    int len = sizeof from;
    while (recvfrom(s, buffer, kPayload, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) {
    }
}

void BM_RawWinSockRoundTrip(benchmark::State& state) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in at_a, at_b;
    const SOCKET a = raw_socket(&at_a), b = raw_socket(&at_b);
    char out[kPayload] = "ping", in[kPayload];
    for (auto _ : state) {
        sendto(a, out, kPayload, 0, reinterpret_cast<sockaddr*>(&at_b), sizeof at_b);
        raw_receive(b, in);
        sendto(b, in, kPayload, 0, reinterpret_cast<sockaddr*>(&at_a), sizeof at_a);
        raw_receive(a, in);
    }
    closesocket(a);
    closesocket(b);
    WSACleanup();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWinSockRoundTrip)->UseRealTime();

} // namespace
