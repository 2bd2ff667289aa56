#pragma once

// A fake UPnP router on loopback for the online tests: an HTTP server that
// answers each request through a handler and records it, and an SSDP
// responder that answers the client's searches from given source addresses.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/saves/online.h"
#include "tests/launcher/saves/online/loopback.h"

namespace online_test {

inline std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Serves every connection with the answer the handler gives for its request,
// recording the requests in order.
class FakeHttp {
public:
    using Handler = std::function<std::string(const std::string& request)>;
    explicit FakeHttp(Handler handler) : handler_(std::move(handler)) {
        EXPECT_TRUE(online::net_init());
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in addr = loopback(0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        port_ = bound_port(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHttp() {
        stop_ = true;
        thread_.join();
        closesocket(listener_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            timeval wait{0, 20000};
            if (select(0, &ready, nullptr, nullptr, &wait) != 1) continue;
            const SOCKET c = accept(listener_, nullptr, nullptr);
            if (c == INVALID_SOCKET) continue;
            set_timeouts(c, 5000);
            std::string request;
            if (read_http_request(c, request)) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                const std::string answer = handler_(request);
                send(c, answer.data(), int(answer.size()), 0);
            }
            closesocket(c);
        }
    }

    Handler handler_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Takes the client's searches on 127.0.0.1 and, after search number `answer_after`,
// sends each scripted answer from a socket bound to its own source address.
class FakeSsdp {
public:
    struct Answer {
        const char* from;
        std::string text;
    };
    FakeSsdp(int answer_after, std::vector<Answer> answers)
        : answer_after_(answer_after), answers_(std::move(answers)) {
        EXPECT_TRUE(online::net_init());
        socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const sockaddr_in addr = loopback(0);
        EXPECT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        set_timeouts(socket_, 6000);
        port_ = bound_port(socket_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSsdp() {
        if (thread_.joinable()) thread_.join();
        closesocket(socket_);
    }
    std::uint16_t port() const { return port_; }
    const std::vector<std::string>& searches() {
        if (thread_.joinable()) thread_.join();
        return searches_;
    }

private:
    void serve() {
        for (int i = 0; i < 3; ++i) {
            char buffer[2048];
            sockaddr_in client{};
            int len = sizeof client;
            const int n = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &len);
            if (n <= 0) return;
            searches_.emplace_back(buffer, std::size_t(n));
            if (i + 1 != answer_after_) continue;
            for (const Answer& a : answers_) {
                const SOCKET from = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
                const sockaddr_in source = loopback(0, a.from);
                EXPECT_EQ(bind(from, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0) << a.from;
                sendto(from, a.text.data(), int(a.text.size()), 0, reinterpret_cast<const sockaddr*>(&client), len);
                closesocket(from);
            }
        }
    }

    int answer_after_;
    std::vector<Answer> answers_;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::vector<std::string> searches_;
    std::thread thread_;
};

inline std::string description(const std::string& services, const std::string& head = "") {
    return "<?xml version=\"1.0\"?><root>" + head + "<device><serviceList>" + services +
           "</serviceList></device></root>";
}

inline std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
}

inline const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
inline const std::string kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

inline std::string location_answer(const std::string& location, const char* header = "LOCATION:") {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n" + std::string(header) +
           " " + location + "\r\n\r\n";
}

} // namespace online_test
