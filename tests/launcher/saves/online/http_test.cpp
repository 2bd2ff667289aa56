// The launcher's HTTP client against a scripted server on 127.0.0.1.
#include "launcher/saves/online.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "tests/launcher/saves/online/loopback.h"

namespace {

using online::http_request;

using online_test::bound_port;
using online_test::loopback;
using online_test::set_timeouts;

// One connection on a loopback port: records the request (head and the body
// its Content-Length announces), then plays the answer pieces with a short
// pause between them and closes. With `silent` it answers nothing and waits
// for the client to give up.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> pieces, bool silent = false)
        : pieces_(std::move(pieces)), silent_(silent) {
        EXPECT_TRUE(online::net_init());
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in addr = loopback(0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        port_ = bound_port(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() { finish(); }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request bytes as received; waits for the exchange to end.
    const std::string& request() {
        finish();
        return request_;
    }

private:
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }

    void serve() {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener_, &ready);
        timeval wait{10, 0};
        if (select(0, &ready, nullptr, nullptr, &wait) != 1) return;
        const SOCKET c = accept(listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        set_timeouts(c, 10000);
        read_request(c);
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::string& piece = pieces_[i];
            for (std::size_t sent = 0; sent < piece.size();) {
                const int n = send(c, piece.data() + sent, static_cast<int>(piece.size() - sent), 0);
                if (n <= 0) break; // the client stopped reading
                sent += static_cast<std::size_t>(n);
            }
        }
        if (silent_) {
            char byte;
            while (recv(c, &byte, 1, 0) > 0) {
            }
        }
        closesocket(c);
    }

    void read_request(SOCKET c) { online_test::read_http_request(c, request_); }

    std::vector<std::string> pieces_;
    bool silent_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

TEST(OnlineText, LowerAndTrim) {
    EXPECT_EQ(online::lower("Transfer-ENCODING: Chunked"), "transfer-encoding: chunked");
    const std::string high = "\xC3\x84\x80\xFF@[`{Z";
    EXPECT_EQ(online::lower(high), "\xC3\x84\x80\xFF@[`{z");
    EXPECT_EQ(online::trim("\t 192.168.1.10 \r\n"), "192.168.1.10");
    EXPECT_EQ(online::trim("\r\n a b\t"), "a b");
    EXPECT_EQ(online::trim(" \t\r\n"), "");
    EXPECT_EQ(online::trim(""), "");
}

TEST(SplitUrl, AcceptedFormsAndRefusals) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"HTTP://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
        {"http://192.168.1.1", true, "192.168.1.1", 80, "/"},
        {"http://192.168.1.1:5000abc/x", true, "192.168.1.1", 5000, "/x"},
        {"http://10.0.0.1:65535/a/b?q=1#f", true, "10.0.0.1", 65535, "/a/b?q=1#f"},
        {"hTtP://router.local:1/", true, "router.local", 1, "/"},
        {"http://192.168.1.1:0/", false, "", 0, ""},
        {"http://192.168.1.1:65536/", false, "", 0, ""},
        {"http://192.168.1.1:-5/", false, "", 0, ""},
        {"http://192.168.1.1:/", false, "", 0, ""},
        {"http://:5000/", false, "", 0, ""},
        {"http:///x", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http:/", false, "", 0, ""},
        {"https://192.168.1.1/", false, "", 0, ""},
        {"ftp://192.168.1.1/", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string host = "unchanged";
        std::uint16_t port = 7;
        std::string path = "unchanged";
        EXPECT_EQ(online::split_url(c.url, &host, &port, &path), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
            EXPECT_EQ(path, c.path) << c.url;
        } else {
            EXPECT_EQ(host, "unchanged") << c.url;
            EXPECT_EQ(port, 7) << c.url;
        }
    }
}

TEST(HttpRequest, RefusesUrlsBeforeConnecting) {
    int status = 0;
    std::string body = "kept";
    std::string error = "earlier line\n";
    EXPECT_FALSE(http_request("https://192.168.1.1/", "GET", "", "", &status, &body, &error));
    EXPECT_FALSE(http_request("http://router.local:5000/desc.xml", "GET", "", "", &status, &body, &error));
    EXPECT_EQ(error, "earlier line\n"
                     "not an http:// URL: https://192.168.1.1/\n"
                     "router address is not IPv4: router.local\n");
    EXPECT_EQ(body, "kept");
    EXPECT_EQ(status, 0);
    // Without an error text the failure is only the result.
    EXPECT_FALSE(http_request("ftp://x/", "GET", "", "", &status, nullptr, nullptr));
}

TEST(HttpRequest, SendsTheRequestByteForByte) {
    struct Case {
        const char* method;
        const char* headers;
        const char* body;
        const char* expected; // with PORT for the server's port
    };
    const Case cases[] = {
        {"GET", "", "", "GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n\r\n"},
        {"POST", "", "",
         "POST /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"post", "", "", "post /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n\r\n"},
        {"POST", "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"urn:x#Add\"\r\n", "<a>\xC3\xA9</a>",
         "POST /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n"
         "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"urn:x#Add\"\r\n"
         "Content-Length: 9\r\n\r\n<a>\xC3\xA9</a>"},
    };
    for (const Case& c : cases) {
        ScriptedServer server({"HTTP/1.1 200 OK\r\n\r\n"});
        int status = 0;
        EXPECT_TRUE(http_request(server.url("/rootDesc.xml"), c.method, c.headers, c.body, &status, nullptr, nullptr))
            << c.method;
        std::string expected = c.expected;
        expected.replace(expected.find("PORT"), 4, std::to_string(server.port()));
        EXPECT_EQ(server.request(), expected) << c.method;
    }
}

TEST(HttpRequest, ParsesAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool ok;
        int status;
        std::string body;
    };
    const std::string chunks = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const Case cases[] = {
        {"status 500 with a body",
         {"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n<fault>718</fault>"},
         true, 500, "<fault>718</fault>"},
        {"body in pieces", {"HTTP/1.1 200 OK\r", "\n\r\nhel", "lo"}, true, 200, "hello"},
        {"content length not consulted", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"}, true, 200, "abcdef"},
        {"empty body", {"HTTP/1.1 204 No Content\r\n\r\n"}, true, 204, ""},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks}, true, 200, "abcde"},
        {"chunked in capitals, in pieces",
         {"HTTP/1.1 200 OK\r\nServer: r\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n3\r\nab", "c\r\n2\r", "\nde\r\n0\r\n\r\n"},
         true, 200, "abcde"},
        {"chunk extension and trailer",
         {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"}, true, 200, "abc"},
        {"header without the blank stays undecoded",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n" + chunks}, true, 200, chunks},
        {"answer ending inside a chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nde"}, true, 200, "abcde"},
        {"answer ending inside a size line",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5"}, true, 200, "abc"},
        {"no blank line", {"HTTP/1.1 200 OK\r\nServer: r\r\n"}, false, 0, ""},
        {"not HTTP", {"SSH-2.0-x\r\n\r\n"}, false, 0, ""},
        {"too short", {"HTTP"}, false, 0, ""},
        {"nothing", {}, false, 0, ""},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.pieces);
        int status = 0;
        std::string body = "untouched";
        std::string error;
        EXPECT_EQ(http_request(server.url(), "GET", "", "", &status, &body, &error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(status, c.status) << c.name;
            EXPECT_EQ(body, c.body) << c.name;
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_EQ(body, "untouched") << c.name;
            EXPECT_EQ(error, "no HTTP answer from 127.0.0.1\n") << c.name;
        }
    }
}

TEST(HttpRequest, CutsTheAnswerAfterTheReceivePassingOneMebibyte) {
    constexpr std::size_t kLimit = 1048576;
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string first = head + std::string(kLimit - head.size(), 'x');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    // A receive ends the answer only once it holds more than 1 MiB, so an
    // answer that holds exactly 1 MiB gets one more receive of up to 4096
    // bytes. In one piece that happens only when every receive was a full
    // one (a slow client); a router pausing at 1 MiB makes it common.
    const Case cases[] = {
        {"in one piece", {head + std::string(3 * kLimit, 'x')}},
        {"pausing at 1 MiB", {first, std::string(2 * kLimit, 'x')}},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.pieces);
        int status = 0;
        std::string body;
        ASSERT_TRUE(http_request(server.url(), "GET", "", "", &status, &body, nullptr)) << c.name;
        EXPECT_EQ(status, 200) << c.name;
        const std::size_t answer = head.size() + body.size();
        EXPECT_GT(answer, kLimit) << c.name;
        EXPECT_LE(answer, kLimit + 4096) << c.name;
        EXPECT_EQ(body.find_first_not_of('x'), std::string::npos) << c.name;
    }
}

TEST(HttpRequest, SilentServerFailsAfterTheReceiveTimeOut) {
    ScriptedServer server({}, true);
    int status = 0;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_request(server.url(), "GET", "", "", &status, nullptr, &error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(error, "no HTTP answer from 127.0.0.1\n");
}

TEST(HttpRequest, ClosedPortCannotBeConnected) {
    ASSERT_TRUE(online::net_init());
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in addr = loopback(0);
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const std::uint16_t port = bound_port(s);
    closesocket(s);
    int status = 0;
    std::string error = "first\n";
    EXPECT_FALSE(http_request("http://127.0.0.1:" + std::to_string(port) + "/x", "POST", "", "", &status, nullptr,
                              &error));
    EXPECT_EQ(error, "first\ncould not connect to 127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(HttpRequest, ConnectGivesUpAfterThreeSeconds) {
    // A listener whose queue is full lets further handshakes go unanswered,
    // as an unreachable router would.
    ASSERT_TRUE(online::net_init());
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in addr = loopback(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const std::uint16_t port = bound_port(listener);
    std::vector<SOCKET> queued;
    for (int i = 0; i < 8; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        const sockaddr_in to = loopback(port);
        connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        queued.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    int status = 0;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_request("http://127.0.0.1:" + std::to_string(port) + "/", "GET", "", "", &status, nullptr,
                              &error));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "could not connect to 127.0.0.1:" + std::to_string(port) + "\n");
    // The system's own connect would keep retrying for far longer.
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_LT(waited, std::chrono::seconds(10));
    for (const SOCKET s : queued) closesocket(s);
    closesocket(listener);
}

} // namespace
