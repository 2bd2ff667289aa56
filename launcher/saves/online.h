#pragma once

#include <cstdint>
#include <string>

// Online set-up of the launcher: a small HTTP/1.1 client for the router,
// room codes and the lobby peers list. Error texts are lines ending in LF that
// are appended to a caller's text, never assigned, so that the lines of several
// steps can be collected in one message.
namespace online {

// WinSock 2.2, started on the first call and kept until the process ends. A
// failed start is not retried; every call returns what the first one found.
bool net_init();

// ASCII A-Z to a-z; every other byte, those above 127 included, unchanged.
std::string lower(std::string text);

// Drops tabs, LF, CR and blanks at both ends.
std::string trim(const std::string& text);

// Splits an "http://" URL (scheme in any case) into host, port (80 when none is
// written) and path ("/" when none). False for another scheme, an empty host or
// a port outside 1..65535; the outputs are then untouched. The host is not
// checked here.
bool split_url(const std::string& url, std::string* host, std::uint16_t* port, std::string* path);

// One synchronous HTTP/1.1 exchange with an IPv4 literal host, answer read until
// the peer closes (or a little past 1 MiB). `headers` are extra lines, each
// ending in CR LF. True when an HTTP answer arrived and was parsed: `status`
// then holds its status code, whatever it is, and `response_body` (optional) its
// body, chunked transfer coding undone. Connect, each send and each receive wait
// at most 3 s.
bool http_request(const std::string& url, const std::string& method, const std::string& headers,
                  const std::string& body, int* status, std::string* response_body, std::string* error);

// The room code alphabet: digits and capitals without I, L, O and U.
inline constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The runtime's LAN-rooms port: the port of a peer written without one.
inline constexpr std::uint16_t kLobbyPort = 47391;

// At most this many peers reach the runtime.
inline constexpr int kMaxLobbyPeers = 8;

// Dotted decimal of an address whose first octet is the top byte.
std::string ipv4_text(std::uint32_t ip);

// This PC's IPv4 address on its default route; empty when there is none. Sends
// nothing.
std::string local_ipv4();

// "XXXXX-XXXXXX": ten base-32 symbols of ip * 65536 + port and a check symbol.
std::string encode_room_code(std::uint32_t ip, std::uint16_t port);

// Reads an IPv4 address with an optional port (47391 when none) or a room code
// (forgiving case, O for 0, I and L for 1, blanks and dashes). Room codes of
// address 0 or port 0 are refused. `ip` and `port` are set only on success.
bool decode_peer(const std::string& text, std::uint32_t* ip, std::uint16_t* port);

// The runtime's --lobby-peer value: the first eight accepted entries of a
// free-form list as "a.b.c.d:port" joined by ",". `rejected` (optional) is
// replaced by the entries not taken, as typed, joined by ", ".
std::string peers_to_lobby_arg(const std::string& peers, std::string* rejected);

// ---- UPnP Internet Gateway Device ----------------------------------------------

// The WAN connection service of the router that igd_find found; empty until then.
struct Igd {
    std::string control_url;  // absolute http:// URL of the service's control endpoint
    std::string service_type; // as the description writes it (trimmed)
};

// Finds the router: SSDP search (skipped when `location` names the description
// already), then its description. An SSDP answer counts only when its LOCATION
// names the host that sent it, and a control URL only on the location's host,
// so that another machine on the network cannot aim the SOAP requests
// elsewhere. The SSDP destination is the standard group unless a test names
// another.
bool igd_find(Igd* igd, std::string* error, const std::string& location,
              const std::string& ssdp_address = "239.255.255.250", std::uint16_t ssdp_port = 1900);

// The trimmed value of the first "LOCATION:" header line (any letter case).
bool parse_ssdp_location(const std::string& answer, std::string* location);

// The first WANIPConnection service with a control URL, else the first
// WANPPPConnection one; its control URL made absolute against URLBase or the
// location. A service whose control URL is on another host than the location
// is passed over.
bool parse_igd_description(const std::string& description, const std::string& location, Igd* igd);

// UDP mapping of one port to the same port of `internal_client`, no expiry.
bool igd_add_udp_mapping(const Igd& igd, std::uint16_t port, const std::string& internal_client,
                         const std::string& description, std::string* error);
bool igd_delete_udp_mapping(const Igd& igd, std::uint16_t port, std::string* error);
// The router's public address as it writes it (not checked to be IPv4).
bool igd_external_ip(const Igd& igd, std::string* ip, std::string* error);

} // namespace online
