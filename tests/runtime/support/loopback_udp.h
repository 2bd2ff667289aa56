#pragma once

// Loopback UDP sockets for the tests of the network services: a socket on a
// port of the system's choice, and a port that was free a moment ago.

#include <cstdint>

#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"

namespace runtime_test {

inline constexpr uint32_t kLoopbackAddr = 0x0100007F; // 127.0.0.1, network byte order

// A socket bound to 127.0.0.1 on `port` (0: the system's choice), its port in
// *bound; OS_UDP_NONE when it cannot be had.
inline OsUdp open_bound(uint16_t port, uint16_t* bound) {
    int err = 0;
    os_net_start();
    const OsUdp s = os_udp_open(&err);
    if (s == OS_UDP_NONE) return s;
    OsUdpAddr local{};
    if (os_udp_bind(s, OsUdpAddr{kLoopbackAddr, net_htons(port)}) != 0 ||
        os_udp_local(s, &local) != 0) {
        os_udp_close(s);
        return OS_UDP_NONE;
    }
    *bound = net_htons(local.port);
    return s;
}

// A port that was free a moment ago, away from the fixed ports of the room
// directory, the self-test and the launcher's online set-up.
inline uint16_t free_port() {
    for (;;) {
        uint16_t port = 0;
        const OsUdp s = open_bound(0, &port);
        os_udp_close(s);
        if (port != 0 && port != 47391 && port != 47399 && port != 48731 && port != 48737)
            return port;
    }
}

} // namespace runtime_test
