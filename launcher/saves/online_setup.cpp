/*
 * Runs the set-up in a fixed order: local address, router discovery, port mappings, public
 * address, room code. The first two steps end the pass early on failure, while later failures only
 * change the message. The result is filled as the pass goes, so its fields keep their defaults for
 * steps that were not reached.
 */
#include "launcher/saves/online_setup.h"

namespace tundra::launcher {

bool behind_another_network(std::uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
           (a >> 22) == ((100u << 2) | 1);
}

std::unique_ptr<OnlineSetupResult> run_online_setup(bool upnp, const OnlineSetupEnv& env) {
    auto result = std::make_unique<OnlineSetupResult>();
    std::string errors;
    const std::string local = env.local_ipv4();
    if (local.empty()) {
        result->message = "This PC has no network connection.";
        return result;
    }
    // Returns before any router is contacted, so mapped stays false.
    if (!upnp) {
        result->message = "UPnP is off. Forward UDP ports 47391 and 3658 to " + local +
                          " on your router, and give the other player your public address.";
        return result;
    }
    if (!online::igd_find(&result->igd, &errors, "", env.ssdp_address, env.ssdp_port)) {
        result->message = "Could not open the ports automatically: " + errors + "Forward UDP ports 47391 and 3658 to " +
                          local + " by hand, or turn on UPnP in the router.";
        return result;
    }
    const bool rooms = online::igd_add_udp_mapping(result->igd, kRoomsPort, local, "OrvandTundra rooms", &errors);
    // Tried even when the first mapping failed, since a single success must already set mapped for
    // the clean-up at exit.
    const bool game = online::igd_add_udp_mapping(result->igd, kGamePort, local, "OrvandTundra game", &errors);
    result->mapped = rooms || game;
    const bool both = rooms && game;
    std::string public_address;
    bool known = online::igd_external_ip(result->igd, &public_address, &errors);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // A router reporting 0.0.0.0 or no dotted address has told nothing usable:
    // a room code of address 0 is one no peer can decode.
    if (known && (!online::decode_peer(public_address, &address, &port) || address == 0)) {
        known = false;
        errors += "the router's public address is not usable: " + public_address + "\n";
    }
    if (known) {
        // The code carries kRoomsPort, not the port decode_peer filled in. It is set whenever the
        // address is known, even if a mapping failed or the router is behind another network.
        result->room_code = online::encode_room_code(address, kRoomsPort);
        if (!both) {
            result->message = "Only part of the ports could be opened: " + errors;
        } else if (behind_another_network(address)) {
            result->message = "Ports opened, but your router is itself behind another network (" + public_address +
                              "): players on the internet may not reach you. Players on your network can.";
        } else {
            result->message = "Ready: UDP ports 47391 and 3658 are open for this PC (" + local +
                              "). Send your room code to the other player.";
        }
    } else {
        result->message = both ? "Ports opened, but the router did not tell its public address. " + errors
                               : "Only part of the ports could be opened: " + errors;
    }
    return result;
}

} // namespace tundra::launcher
