#include "launcher/saves/online.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace online {
namespace {

constexpr DWORD kIoTimeoutMs = 3000;
constexpr long kConnectTimeoutS = 3;
constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kAnswerLimit = 1048576;

void append_line(std::string* error, const std::string& line) {
    if (error) *error += line + "\n";
}

// atoi's reading (blanks, a sign, leading digits) without its overflow: a
// value past the int range is clamped, which every caller's range test refuses.
int leading_int(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// A blocking connect has no time-out of its own and may take the system's
// full retry time; the window runs requests at exit on its UI thread, so the
// connect is made non-blocking and waited for.
bool connect_within(SOCKET s, const sockaddr_in& addr) {
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return false;
    bool connected = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{kConnectTimeoutS, 0};
        if (select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable)) {
            int so_error = 0;
            int len = sizeof so_error;
            connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) == 0 &&
                        so_error == 0;
        }
    }
    nonblocking = 0;
    return connected && ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

bool send_all(SOCKET s, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const std::size_t left = text.size() - sent;
        const int part = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int n = send(s, text.data() + sent, part, 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string receive_until_close(SOCKET s) {
    std::string answer;
    char buffer[kReceiveChunk];
    for (;;) {
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > kAnswerLimit) break;
    }
    return answer;
}

// Undoes chunked transfer coding. A truncated answer keeps the chunks, and the
// part of a chunk, that arrived; trailer fields are not read.
std::string dechunk(const std::string& body) {
    std::string decoded;
    std::size_t pos = 0;
    while (!body.empty()) {
        const std::size_t line_end = body.find("\r\n", pos);
        if (line_end == std::string::npos) break;
        const auto size = static_cast<std::uint32_t>(std::strtoul(body.c_str() + pos, nullptr, 16));
        if (size == 0) break;
        decoded.append(body, line_end + 2, size);
        // Past the data and its closing CR LF, which is not checked.
        pos = line_end + std::size_t{size} + 4;
        if (pos >= body.size()) break;
    }
    return decoded;
}

class Socket {
public:
    Socket() : s_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

} // namespace

bool net_init() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trim(const std::string& text) {
    const char* blanks = "\t\n\r ";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool split_url(const std::string& url, std::string* host, std::uint16_t* port, std::string* path) {
    if (lower(url.substr(0, 7)) != "http://") return false;
    const std::string rest = url.substr(7);
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string url_path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty()) return false;
    std::string url_host = authority;
    int url_port = 80;
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        url_host = authority.substr(0, colon);
        url_port = leading_int(authority.c_str() + colon + 1);
        if (url_host.empty() || url_port < 1 || url_port > 65535) return false;
    }
    *host = url_host;
    *port = static_cast<std::uint16_t>(url_port);
    *path = url_path;
    return true;
}

bool http_request(const std::string& url, const std::string& method, const std::string& headers,
                  const std::string& body, int* status, std::string* response_body, std::string* error) {
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    if (!split_url(url, &host, &port, &path)) {
        append_line(error, "not an http:// URL: " + url);
        return false;
    }
    if (!net_init()) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        append_line(error, "router address is not IPv4: " + host);
        return false;
    }
    const Socket s;
    if (s.get() == INVALID_SOCKET) return false;
    const DWORD timeout = kIoTimeoutMs;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const std::string authority = host + ":" + std::to_string(port);
    if (!connect_within(s.get(), addr)) {
        append_line(error, "could not connect to " + authority);
        return false;
    }

    std::string request = method + " " + path + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += "Connection: close\r\n";
    request += headers;
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    if (!send_all(s.get(), request)) {
        append_line(error, "send failed");
        return false;
    }
    const std::string answer = receive_until_close(s.get());

    const std::size_t head_end = answer.find("\r\n\r\n");
    if (answer.size() < 5 || answer.compare(0, 5, "HTTP/") != 0 || answer.find(' ') == std::string::npos ||
        head_end == std::string::npos) {
        append_line(error, "no HTTP answer from " + host);
        return false;
    }
    *status = leading_int(answer.c_str() + answer.find(' ') + 1);
    std::string answer_body = answer.substr(head_end + 4);
    // Content-Length is not consulted: the answer ends where the router closed.
    if (lower(answer.substr(0, head_end)).find("transfer-encoding: chunked") != std::string::npos) {
        answer_body = dechunk(answer_body);
    }
    if (response_body) *response_body = std::move(answer_body);
    return true;
}

} // namespace online
