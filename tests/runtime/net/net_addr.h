#pragma once

// Guest socket addresses on 127.0.0.1 for the socket tests and benchmark.

#include <winsock2.h>

#include "runtime/orvand_net.h"

namespace net_test {

inline constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1 in network byte order

// Port and virtual port in host byte order.
inline SceNetSockaddrIn guest_addr(uint16_t port, uint16_t vport) {
    SceNetSockaddrIn a{};
    a.sin_len = sizeof a;
    a.sin_family = SCE_NET_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = kLoopback;
    a.sin_vport = htons(vport);
    return a;
}

} // namespace net_test
