/*
 * Translates between peer addresses and the text players exchange, either dotted IPv4 with an
 * optional port or a checksummed room code. Typed text goes through decode_peer, which tries the
 * dotted form first and the room code second; encode_room_code produces what decode_room_code
 * reads back. peers_to_lobby_arg splits a typed list and runs decode_peer on the entries.
 * Addresses are in host byte order except inside local_ipv4, which converts at the socket calls.
 */
#include "launcher/saves/online.h"

#include <cstdio>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace online {
namespace {

// Ten symbols of 5 bits carry 50 bits, enough for a 32-bit address and a 16-bit port with two bits
// to spare.
constexpr int kValueSymbols = 10;
constexpr int kCodeSymbols = kValueSymbols + 1;

// Symbol i of the ten value symbols weighs 10 - i in the check sum.
unsigned check_sum(const unsigned (&values)[kCodeSymbols]) {
    // Neighbouring weights differ by one, so swapping two unequal neighbours shifts the sum by
    // their difference, which is below 32 and therefore always shows in the check symbol.
    unsigned sum = 0;
    for (int i = 0; i < kValueSymbols; ++i) sum += values[i] * static_cast<unsigned>(kValueSymbols - i);
    return sum % 32;
}

// The forgiving reading of one room-code byte: -1 when it is no symbol.
int symbol_value(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Folding look-alikes comes before the search, so a typed o reads as 0, and i or l as 1.
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    for (int v = 0; v < 32; ++v) {
        if (kAlphabet[v] == c) return v;
    }
    return -1;
}

// Separates text that is not dotted at all, which may still be a room code, from a dotted address
// with a number out of range, which ends the decoding.
enum class AddressForm { none, refused, accepted };

AddressForm decode_address(const std::string& t, std::uint32_t* ip, std::uint16_t* port) {
    unsigned a = 0, b = 0, c = 0, d = 0, p = kLobbyPort;
    char extra = 0;
    // A byte after the last number is one conversion more and refuses the form.
    if (std::sscanf(t.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &p, &extra) != 5) {
        p = kLobbyPort;
        if (std::sscanf(t.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return AddressForm::none;
    }
    if (a > 255 || b > 255 || c > 255 || d > 255 || p < 1 || p > 65535) return AddressForm::refused;
    *ip = a << 24 | b << 16 | c << 8 | d;
    *port = static_cast<std::uint16_t>(p);
    return AddressForm::accepted;
}

bool decode_room_code(const std::string& t, std::uint32_t* ip, std::uint16_t* port) {
    unsigned values[kCodeSymbols] = {};
    int count = 0;
    for (const char c : t) {
        if (c == '-' || c == ' ') continue;
        const int v = symbol_value(c);
        // The count test keeps a twelfth symbol from being written past the end of values.
        if (v < 0 || count == kCodeSymbols) return false;
        values[count++] = static_cast<unsigned>(v);
    }
    if (count != kCodeSymbols) return false;
    std::uint64_t value = 0;
    for (int i = 0; i < kValueSymbols; ++i) value = value << 5 | values[i];
    // The first symbol is the most significant, so a value below 2^48 means that symbol is at most
    // 7.
    if (check_sum(values) != values[kValueSymbols] || value >= (std::uint64_t{1} << 48)) return false;
    const auto code_ip = static_cast<std::uint32_t>(value >> 16);
    const auto code_port = static_cast<std::uint16_t>(value & 65535);
    // A code of address 0 or port 0 names nobody; the set-up relies on this to
    // spot a router that reported no usable public address.
    if (code_ip == 0 || code_port == 0) return false;
    *ip = code_ip;
    *port = code_port;
    return true;
}

} // namespace

std::string ipv4_text(std::uint32_t ip) {
    return std::to_string(ip >> 24 & 255) + "." + std::to_string(ip >> 16 & 255) + "." +
           std::to_string(ip >> 8 & 255) + "." + std::to_string(ip & 255);
}

std::string local_ipv4() {
    if (!net_init()) return {};
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return {};
    // Connecting a UDP socket sends nothing: it only makes the system pick the
    // interface and local address of the default route. 192.0.2.1 is a
    // documentation address and 9 the discard port.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    remote.sin_addr.s_addr = htonl(0xC0000201);
    std::string result;
    if (connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local{};
        int len = sizeof local;
        // Address 0 means no interface was chosen and gives the same empty result as a failed
        // call.
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
            result = ipv4_text(ntohl(local.sin_addr.s_addr));
        }
    }
    closesocket(s);
    return result;
}

std::string encode_room_code(std::uint32_t ip, std::uint16_t port) {
    const std::uint64_t value = std::uint64_t{ip} << 16 | port;
    unsigned values[kCodeSymbols] = {};
    std::string code;
    for (int i = 0; i < kValueSymbols; ++i) {
        // Symbol 0 takes the bits from 45 up and symbol 9 the lowest five, matching the shift
        // order in decode_room_code.
        values[i] = static_cast<unsigned>(value >> (5 * (kValueSymbols - 1 - i)) & 31);
        code += kAlphabet[values[i]];
    }
    code += kAlphabet[check_sum(values)];
    return code.substr(0, 5) + "-" + code.substr(5);
}

bool decode_peer(const std::string& text, std::uint32_t* ip, std::uint16_t* port) {
    const std::string t = trim(text);
    switch (decode_address(t, ip, port)) {
    case AddressForm::accepted: return true;
    case AddressForm::refused: return false;
    case AddressForm::none: break;
    }
    return decode_room_code(t, ip, port);
}

std::string peers_to_lobby_arg(const std::string& peers, std::string* rejected) {
    std::string result;
    std::string refused;
    int accepted = 0;
    std::string entry;
    const auto end_entry = [&] {
        const std::string typed = trim(entry);
        // Cleared before the early return, so that the next entry starts empty in either case.
        entry.clear();
        if (typed.empty()) return;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // Once kMaxLobbyPeers entries are accepted, further ones are listed as refused even if
        // they would decode.
        if (accepted < kMaxLobbyPeers && decode_peer(typed, &ip, &port)) {
            if (!result.empty()) result += ",";
            result += ipv4_text(ip) + ":" + std::to_string(port);
            ++accepted;
        } else {
            if (!refused.empty()) refused += ", ";
            refused += typed;
        }
    };
    for (const char c : peers) {
        if (c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';') {
            end_entry();
        } else {
            entry += c;
        }
    }
    // The last entry has no separator after it and is closed here.
    end_entry();
    if (rejected) *rejected = refused;
    return result;
}

} // namespace online
