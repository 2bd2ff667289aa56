#pragma once

// One pass of the online set-up: the local address, the two UDP port mappings
// on the router, its public address and the room code, composed into one
// status message. It runs on its own thread and touches no window state; the
// window gets the result record with WM_ONLINE_DONE.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "launcher/saves/online.h"

namespace tundra::launcher {

// Posted with WM_ONLINE_DONE; the window owns it once the post succeeded.
struct OnlineSetupResult {
    std::string message;
    std::string room_code;    // of the public address with port 47391; empty when none was learnt
    bool mapped = false;      // at least one mapping was made: both are deleted at exit
    online::Igd igd;          // the router service found; empty when discovery failed or did not run
};

inline constexpr std::uint16_t kRoomsPort = 47391;
inline constexpr std::uint16_t kGamePort = 3658;

// Where a pass looks: the local-address source and the SSDP destination are
// the system's unless a test names others.
struct OnlineSetupEnv {
    std::function<std::string()> local_ipv4 = online::local_ipv4;
    std::string ssdp_address = "239.255.255.250";
    std::uint16_t ssdp_port = 1900;
};

// The pass itself: never throws, every failure ends in the message.
std::unique_ptr<OnlineSetupResult> run_online_setup(bool upnp, const OnlineSetupEnv& env = {});

// Whether an address lies in a private range or the shared address space of
// carrier-grade NAT, so that players on the internet may not reach it.
bool behind_another_network(std::uint32_t address);

} // namespace tundra::launcher
