#pragma once

// Loopback sockets of the online tests: addresses, ports and reading one HTTP
// request (head and the body its Content-Length announces).

#include <cstdint>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace online_test {

inline sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    return addr;
}

inline std::uint16_t bound_port(SOCKET s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

inline void set_timeouts(SOCKET s, DWORD ms) {
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Appends one request to `request`; false when the peer closed before it was whole.
inline bool read_http_request(SOCKET c, std::string& request) {
    char buffer[4096];
    const std::size_t start = request.size();
    std::size_t wanted = std::string::npos;
    while (request.size() - start < wanted) {
        const int n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(n));
        const std::size_t head_end = request.find("\r\n\r\n", start);
        if (head_end == std::string::npos) continue;
        std::size_t length = 0;
        const std::size_t field = request.find("Content-Length: ", start);
        if (field != std::string::npos && field < head_end) length = std::stoul(request.substr(field + 16));
        wanted = head_end + 4 + length - start;
    }
    return true;
}

} // namespace online_test
