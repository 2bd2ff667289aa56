// A guest that sends a peer-to-peer datagram between two of its own sockets,
// run by orvand-runtime.exe online and offline.

#include <winsock2.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// A UDP port of 127.0.0.1 that was free a moment ago (the guest cannot read
// back the port it was given).
unsigned short free_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

std::string run_guest(const std::string& name, bool online, ChildResult* r) {
    const std::string dir = scratch_dir(name);
    std::ofstream(dir + "/port.txt") << free_port();
    const std::string log = dir + "/run.log";
    std::vector<std::string> args = {"--boot", ORVAND_NET_GUEST_BOOT, "--log", log, "--game-root",
                                     dir, "--user-dir", dir + "/user", "--stop-at-first-gnm"};
    if (online) args.push_back("--online");
    *r = run_child(runtime_exe(), "orvand-runtime", args);
    return read_text(log);
}

TEST(NetGuestRun, OnlineSendsBetweenTwoVirtualPorts) {
    ChildResult r;
    const std::string text = run_guest("net_guest_online", true, &r);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "sceNetInit: network layer ENABLED")) << text;
    EXPECT_TRUE(
        has(text, "] guest stdout: received 'hello over p2p' (14 bytes) from virtual port 1\n"))
        << text;
}

TEST(NetGuestRun, OfflineSocketsReportNetworkDown) {
    ChildResult r;
    const std::string text = run_guest("net_guest_offline", false, &r);
    EXPECT_EQ(r.exit_code, 0u) << text << r.err;
    EXPECT_TRUE(has(text, "] guest stdout: sceNetSocket failed: errno 50\n")) << text;
}

} // namespace
