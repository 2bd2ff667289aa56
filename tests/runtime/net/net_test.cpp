// Guest sockets and network control, called in-process on host threads. Every
// socket binds 127.0.0.1 port 0 and reads its port back; raw WinSock sockets
// of the test look at what goes over the wire.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_net.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/net/net_addr.h"
#include "tests/runtime/support/child_process.h"

using net_test::guest_addr;
using net_test::kLoopback;
using runtime_test::read_text;
using runtime_test::scratch_dir;

namespace {

// Reads the cell of the calling thread, so it has to run on the thread whose call failed; another
// thread would see its own value.
int err() {
    return *net_errno_loc();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The runtime log on a file of its own, the layer online, and every socket the
// test made closed at its end.
class Net : public ::testing::Test {
protected:
    // The log is opened before the layer is configured, so what net_init writes already goes to
    // this test's file, in a directory named after the test. A failed assertion here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        log_ = scratch_dir(std::string("net_") + info->name()) + "/net.log";
        rt_log_open(log_.c_str());
        rt_net_configure(1, 0);
        ASSERT_EQ(net_init(), 0);
    }
    // Tests of one process share the layer, so what a test changed is put back here: sockets still
    // open are closed, the layer returns to online without trace, and an address probe set by
    // NetCtlAnswers is removed.
    void TearDown() override {
        for (int s : open_) net_socket_close(s);
        for (SOCKET r : raw_) closesocket(r);
        rt_net_configure(1, 0);
        rt_net_set_address_probe(nullptr);
    }

    // Records the id so that TearDown can close it; the result of a failed call is returned
    // unrecorded. Tests that expect a failure call net_socket directly.
    int make(int type, const char* name = "test") {
        const int s = net_socket(name, SCE_NET_AF_INET, type, 0);
        if (s > 0) open_.push_back(s);
        return s;
    }
    // The id leaves open_ as well, because ids are reused: a stale entry could make TearDown close
    // the same number twice.
    void closed(int s) {
        EXPECT_EQ(net_socket_close(s), 0);
        std::erase(open_, s);
    }
    // A socket bound to 127.0.0.1 (port 0 picks one) with the virtual port; its UDP port.
    uint16_t bind(int s, uint16_t port = 0, uint16_t vport = 0) {
        // Ports are passed in host order, since guest_addr swaps them. A failed bind is recorded
        // but does not stop the test, and the caller still gets what rt_net_socket_port reports.
        const SceNetSockaddrIn a = guest_addr(port, vport);
        EXPECT_EQ(net_bind(s, &a, sizeof a), 0) << "errno " << err();
        return rt_net_socket_port(s);
    }
    // Passes the value as a 4-byte int, the shortest length the layer accepts for an option; times
    // for SCE_NET_SO_RCVTIMEO are in microseconds.
    void set(int s, int option, int value) {
        EXPECT_EQ(net_setsockopt(s, SCE_NET_SOL_SOCKET, option, &value, sizeof value), 0);
    }
    int send(int from, const void* data, size_t n, uint16_t port, uint16_t vport) {
        const SceNetSockaddrIn to = guest_addr(port, vport);
        return net_sendto(from, data, n, 0, &to, sizeof to);
    }
    // A raw host socket on 127.0.0.1 and its port (host byte order).
    SOCKET raw(uint16_t* port) {
        SOCKET r = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        // The WinSock bind below needs its leading ::, because the fixture's own bind member hides
        // it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        ::bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int len = sizeof a;
        getsockname(r, reinterpret_cast<sockaddr*>(&a), &len);
        // WinSock takes this time-out in milliseconds, unlike the guest option. With 5 seconds
        // set, a datagram that does not arrive fails the test instead of blocking it for good.
        DWORD timeout_ms = 5000;
        setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                   sizeof timeout_ms);
        raw_.push_back(r);
        *port = ntohs(a.sin_port);
        return r;
    }
    // ASSERT_EQ returns from the enclosing function, which must therefore be void; a failed send
    // ends this helper but not the test that called it.
    static void raw_send(SOCKET r, const void* data, int n, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        a.sin_port = htons(port);
        ASSERT_EQ(sendto(r, static_cast<const char*>(data), n, 0, reinterpret_cast<sockaddr*>(&a),
                         sizeof a),
                  n);
    }
    std::string log() const { return read_text(log_); }

    std::string log_;
    std::vector<int> open_;
    std::vector<SOCKET> raw_;
};

TEST(NetAddress, FromGuestAddr) {
    SceNetSockaddrIn full = guest_addr(4000, 7);
    SceNetSockaddrIn family1 = full;
    family1.sin_family = 1;
    struct Case {
        const char* what;
        const void* address;
        uint32_t length;
        bool ok;
        uint16_t vport; // network byte order
    } cases[] = {
        {"null", nullptr, 16, false, 0},
        {"7 bytes", &full, 7, false, 0},
        {"8 bytes: no virtual port", &full, 8, true, 0},
        {"16 bytes", &full, 16, true, htons(7)},
        {"longer than 16 bytes", &full, 64, true, htons(7)},
        {"family 1", &family1, 16, false, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that no row expects, so a result left unwritten shows. In
        // the 8-byte row the virtual port must change from 0xFFFF to 0.
        OsUdpAddr a{1, 1};
        uint16_t vport = 0xFFFF;
        EXPECT_EQ(from_guest_addr(c.address, c.length, &a, &vport), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(a.addr, kLoopback) << c.what;
        EXPECT_EQ(a.port, htons(4000)) << c.what;
        EXPECT_EQ(vport, c.vport) << c.what;
    }
}

TEST(NetErrno, HostErrorMap) {
    // The mapping is not one to one: WSAEBADF and WSAENOTSOCK both become 9, and 22 is the answer
    // for a code the map does not know, such as 0 or 12345.
    const struct {
        int host, sce;
    } cases[] = {
        {WSAEINTR, 4},      {WSAEBADF, 9},           {WSAEACCES, 13},      {WSAEFAULT, 14},
        {WSAEMFILE, 24},    {WSAEWOULDBLOCK, 35},    {WSAENOTSOCK, 9},     {WSAEMSGSIZE, 40},
        {WSAEPROTONOSUPPORT, 43}, {WSAEOPNOTSUPP, 45}, {WSAEAFNOSUPPORT, 47}, {WSAEADDRINUSE, 48},
        {WSAEADDRNOTAVAIL, 49}, {WSAENETDOWN, 50},   {WSAECONNRESET, 54},  {WSAETIMEDOUT, 60},
        {WSANOTINITIALISED, 22}, {WSAEINVAL, 22},    {0, 22},              {12345, 22},
    };
    for (const auto& c : cases) EXPECT_EQ(host_to_sce_errno(c.host), c.sce) << c.host;
}

TEST(NetErrno, CellsAreDistinctPerThread) {
    rt_net_configure(1, 0);
    ASSERT_EQ(net_bind(9999, nullptr, 0), -1);
    ASSERT_EQ(err(), SCE_NET_EBADF);
    int* other_cell = nullptr;
    int before = -1, after = -1;
    // The thread copies the values out while it runs, because the cell belongs to it; after the
    // join other_cell is compared as an address and not read. The new cell starts at 0, and the
    // failure in the thread leaves the EBADF of the main thread in place.
    std::thread([&] {
        other_cell = net_errno_loc();
        before = *other_cell;
        net_socket("x", 1, SCE_NET_SOCK_DGRAM, 0);
        after = *other_cell;
    }).join();
    EXPECT_NE(other_cell, net_errno_loc());
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, SCE_NET_EAFNOSUPPORT);
    EXPECT_EQ(err(), SCE_NET_EBADF);
}

// The Part's simple failures: each call returns -1 with the errno given.
TEST_F(Net, FailuresSetTheConsoleErrno) {
    const int p2p = make(SCE_NET_SOCK_DGRAM_P2P);
    const int dgram = make(SCE_NET_SOCK_DGRAM);
    ASSERT_GT(p2p, 0);
    ASSERT_GT(dgram, 0);
    // Larger than 2041 bytes, so the oversized send names readable memory. A payload of 2040 bytes
    // gets through in PeerToPeerFramesOnTheWire, and one more is refused here.
    char buffer[2048] = {};
    const SceNetSockaddrIn to = guest_addr(9, 1);
    SceNetSockaddrIn family1 = to;
    family1.sin_family = 1;
    int one = 1;
    const struct {
        const char* what;
        std::function<int()> call;
        int errno_value;
    } cases[] = {
        {"stream socket", [] { return net_socket("s", 2, SCE_NET_SOCK_STREAM, 6); },
         SCE_NET_EPROTONOSUPPORT},
        {"family 1", [] { return net_socket("f", 1, SCE_NET_SOCK_DGRAM, 0); },
         SCE_NET_EAFNOSUPPORT},
        {"unknown socket id", [&] { return net_bind(9999, &to, sizeof to); }, SCE_NET_EBADF},
        {"socket id 0", [&] { return net_socket_close(0); }, SCE_NET_EBADF},
        {"bind to family 1", [&] { return net_bind(dgram, &family1, sizeof family1); },
         SCE_NET_EINVAL},
        {"unbound peer-to-peer receive, blocking",
         [&] { return net_recvfrom(p2p, buffer, 64, 0, nullptr, nullptr); }, SCE_NET_EAGAIN},
        {"null send buffer", [&] { return net_sendto(dgram, nullptr, 4, 0, &to, sizeof to); },
         SCE_NET_EFAULT},
        {"null destination", [&] { return net_sendto(dgram, buffer, 4, 0, nullptr, 16); },
         SCE_NET_EINVAL},
        {"null receive buffer",
         [&] { return net_recvfrom(dgram, nullptr, 4, 0, nullptr, nullptr); }, SCE_NET_EFAULT},
        {"2041-byte peer-to-peer send", [&] { return net_sendto(p2p, buffer, 2041, 0, &to, 16); },
         SCE_NET_EMSGSIZE},
        {"option value shorter than 4 bytes",
         [&] { return net_setsockopt(dgram, SCE_NET_SOL_SOCKET, SCE_NET_SO_NBIO, &one, 3); },
         SCE_NET_EINVAL},
        {"non-blocking receive with nothing queued",
         [&] { return net_recvfrom(dgram, buffer, 64, SCE_NET_MSG_DONTWAIT, nullptr, nullptr); },
         SCE_NET_EAGAIN},
    };
    // The cell is cleared before each call, so an errno left by the row before cannot pass for
    // this one; two neighbouring rows expect EBADF, for example.
    for (const auto& c : cases) {
        *net_errno_loc() = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(err(), c.errno_value) << c.what;
    }
    EXPECT_NE(log().find("sceNetSocket('s'): socket type 1 is not implemented (only datagram "
                         "sockets are) -> EPROTONOSUPPORT\n"),
              std::string::npos);
}

TEST_F(Net, OfflineSocketsReportNetworkDown) {
    // SetUp has already put the layer online and run net_init; switching it off now must reach
    // later calls without a new net_init.
    rt_net_configure(0, 0);
    EXPECT_EQ(net_socket("off", 2, 2, 17), -1);
    EXPECT_EQ(err(), SCE_NET_ENETDOWN);
    int32_t state = -1;
    // Asking for the state succeeds offline and answers DISCONNECTED, whereas the two calls for
    // details fail with NOT_CONNECTED.
    EXPECT_EQ(netctl_get_state(&state), 0);
    EXPECT_EQ(state, NETCTL_STATE_DISCONNECTED);
    char info[16];
    EXPECT_EQ(uint32_t(netctl_get_info(NETCTL_INFO_IP_ADDRESS, info)), NETCTL_ERR_NOT_CONNECTED);
    EXPECT_EQ(uint32_t(netctl_get_nat_info(info)), NETCTL_ERR_NOT_CONNECTED);
    EXPECT_NE(log().find("sceNetSocket('off', family 2, type 2, protocol 17): the runtime is "
                         "offline (start with --online) -> ENETDOWN\n"),
              std::string::npos);
}

TEST_F(Net, SocketIdsRunOutAtSixtyFourAndAreReusedLowestFirst) {
    for (int i = 1; i <= kNetSockets; ++i) ASSERT_EQ(make(SCE_NET_SOCK_DGRAM_P2P), i);
    EXPECT_EQ(net_socket("65th", 2, SCE_NET_SOCK_DGRAM, 0), -1);
    EXPECT_EQ(err(), SCE_NET_EMFILE);
    // Closing 40 before 7 tells the lowest free id from the one that was freed first: by the
    // latter rule 40 would be handed out next.
    closed(40);
    closed(7);
    EXPECT_EQ(make(SCE_NET_SOCK_DGRAM), 7);
    EXPECT_EQ(make(SCE_NET_SOCK_DGRAM), 40);
    EXPECT_NE(log().find("sceNetSocket('test', type DGRAM) -> socket 7\n"), std::string::npos);
}

TEST_F(Net, VirtualPortsShareOneUdpPort) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P, "a"), b = make(SCE_NET_SOCK_DGRAM_P2P, "b");
    const int c = make(SCE_NET_SOCK_DGRAM_P2P, "c"), d = make(SCE_NET_SOCK_DGRAM_P2P, "d");
    // Port 0 lets the host choose, and the sockets after it name the port that came back. They
    // then share one host socket and are told apart by virtual port.
    const uint16_t port = bind(a, 0, 1);
    ASSERT_NE(port, 0);
    EXPECT_EQ(bind(b, port, 2), port);
    EXPECT_EQ(rt_net_host_socket(a), rt_net_host_socket(b));
    const SceNetSockaddrIn taken = guest_addr(port, 1);
    EXPECT_EQ(net_bind(c, &taken, sizeof taken), -1);
    EXPECT_EQ(err(), SCE_NET_EADDRINUSE);
    EXPECT_EQ(bind(d, port, 0), port); // virtual port 0 never conflicts
    EXPECT_EQ(bind(c, port, 3), port);
    // A bound socket binds no second time.
    EXPECT_EQ(net_bind(a, &taken, sizeof taken), -1);
    // The socket asks for its own address here, yet the answer is EINVAL and not EADDRINUSE: being
    // bound already counts before the conflict.
    EXPECT_EQ(err(), SCE_NET_EINVAL);
    const std::string text = log();
    const std::string p = std::to_string(port);
    EXPECT_NE(text.find("sceNetBind(socket " + std::to_string(c) +
                        "): virtual port 1 on UDP port " + p + " is already in use\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sceNetBind(socket " + std::to_string(b) + " 'b', P2P) -> 127.0.0.1:" + p +
                        " virtual port 2 (2 socket(s) share this UDP port)\n"),
              std::string::npos)
        << text;
    // The port is released with its last socket only.
    for (int s : {a, b, c}) closed(s);
    // d is still open, and with virtual port 0 it holds the UDP port like the others, so no
    // release line may exist yet.
    EXPECT_EQ(count(log(), "net: UDP port " + p + " released"), 0u);
    closed(d);
    EXPECT_EQ(count(log(), "net: UDP port " + p + " released (0 datagrams"), 1u);
}

TEST_F(Net, PlainDatagramsCarryTheSenderInConsoleLayout) {
    const int a = make(SCE_NET_SOCK_DGRAM, "a"), b = make(SCE_NET_SOCK_DGRAM, "b");
    const uint16_t pa = bind(a), pb = bind(b);
    set(b, SCE_NET_SO_RCVTIMEO, 2000000);
    ASSERT_EQ(send(a, "one", 3, pb, 5), 3);
    ASSERT_EQ(send(a, "two", 3, pb, 5), 3);
    // The payload goes over the wire unchanged, no frame, no virtual port.
    unsigned char from[16];
    std::memset(from, 0xAA, sizeof from);
    // Room for half an address: 8 bytes are written, the 0xAA after them must survive, and len
    // comes back as 16, the full size, so a caller can see that its buffer was short.
    uint32_t len = 8;
    char buffer[16] = {};
    ASSERT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, from, &len), 3) << err();
    EXPECT_EQ(std::string(buffer, 3), "one");
    EXPECT_EQ(len, 16u);
    // A plain datagram brings no virtual port, so the sender's is expected as 0; the 5 given to
    // send has no effect.
    const SceNetSockaddrIn want = guest_addr(pa, 0);
    EXPECT_EQ(std::memcmp(from, &want, 8), 0);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(from[i], 0xAA) << i;
    // No length pointer: all 16 bytes.
    std::memset(from, 0xAA, sizeof from);
    ASSERT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, from, nullptr), 3);
    EXPECT_EQ(std::string(buffer, 3), "two");
    EXPECT_EQ(std::memcmp(from, &want, 16), 0);
    EXPECT_EQ(from[0], 16);
    EXPECT_EQ(from[1], 2);
}

TEST_F(Net, PeerToPeerFramesOnTheWire) {
    uint16_t rport = 0;
    SOCKET r = raw(&rport);
    const int a = make(SCE_NET_SOCK_DGRAM_P2P);
    // Virtual ports in network byte order: the frame carries their bytes as given.
    const uint16_t pa = bind(a, 0, 0x0102);
    std::vector<unsigned char> payload(2040);
    // Neighbouring bytes differ, so a payload shifted by one would not compare equal; for example
    // index 37 holds 259 cut to a byte, which is 3.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
    // The result counts the payload without the 8 frame bytes; the raw socket below sees 8 + 2040
    // = 2048.
    EXPECT_EQ(send(a, payload.data(), payload.size(), rport, 0x1234), 2040);
    unsigned char wire[4096];
    sockaddr_in sender{};
    int slen = sizeof sender;
    ASSERT_EQ(recvfrom(r, reinterpret_cast<char*>(wire), sizeof wire, 0,
                       reinterpret_cast<sockaddr*>(&sender), &slen),
              2048);
    // The frame is the 4-byte magic, the sender's virtual port, the destination's virtual port and
    // then the payload. Both ports have the high byte first: 0x1234 arrives as 0x12, 0x34.
    EXPECT_EQ(std::memcmp(wire, "OP2P", 4), 0);
    EXPECT_EQ(wire[4], 0x01);
    EXPECT_EQ(wire[5], 0x02);
    EXPECT_EQ(wire[6], 0x12);
    EXPECT_EQ(wire[7], 0x34);
    EXPECT_EQ(std::memcmp(wire + 8, payload.data(), payload.size()), 0);
    EXPECT_EQ(ntohs(sender.sin_port), pa);
}

TEST_F(Net, ForeignAndUndeliverableDatagramsAreCountedAndDropped) {
    uint16_t rport = 0;
    SOCKET r = raw(&rport);
    const int a = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t pa = bind(a, 0, 1);
    // Well framed, from virtual port 1 to virtual port 9, which no socket on this UDP port has.
    const unsigned char unknown_vport[] = {'O', 'P', '2', 'P', 0, 1, 0, 9, 'x'};
    raw_send(r, "hello", 5, pa);
    raw_send(r, "OP2P\0", 5, pa); // the magic, but shorter than a frame
    raw_send(r, unknown_vport, sizeof unknown_vport, pa);
    const unsigned char mine[] = {'O', 'P', '2', 'P', 0, 5, 0, 1, 'y'};
    // Sent last, so the one receive below has to pass over the three datagrams before it and still
    // return this one.
    raw_send(r, mine, sizeof mine, pa);
    set(a, SCE_NET_SO_RCVTIMEO, 2000000);
    char buffer[16];
    SceNetSockaddrIn from{};
    uint32_t len = sizeof from;
    ASSERT_EQ(net_recvfrom(a, buffer, sizeof buffer, 0, &from, &len), 1) << err();
    EXPECT_EQ(buffer[0], 'y');
    EXPECT_EQ(from.sin_vport, htons(5));
    EXPECT_EQ(from.sin_port, htons(rport));
    // Closing the only socket of the port writes the release line with the drop counts, so the log
    // is read afterwards.
    closed(a);
    const std::string text = log();
    const std::string p = std::to_string(pa);
    // Two datagrams lacked the framing, "hello" and the 5-byte one with the magic, but the
    // explanation is logged once; the release line gives the full counts.
    EXPECT_EQ(count(text, "net: a datagram on UDP port " + p +
                              " does not carry this build's virtual-port framing and was dropped "
                              "(both machines must run OrvandTundra; a PlayStation 4 is not "
                              "compatible)\n"),
              1u)
        << text;
    EXPECT_NE(text.find("net: UDP port " + p +
                        " released (2 datagrams without this framing, 1 for an unknown virtual "
                        "port)\n"),
              std::string::npos)
        << text;
}

TEST_F(Net, ReceiveCutsLongDatagramsAndPeeks) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t port = bind(a, 0, 1);
    bind(b, port, 2);
    set(b, SCE_NET_SO_RCVTIMEO, 2000000);
    char big[100];
    for (int i = 0; i < 100; ++i) big[i] = char(i);
    ASSERT_EQ(send(a, big, sizeof big, port, 2), 100);
    ASSERT_EQ(send(a, "next", 4, port, 2), 4);
    char buffer[100] = {};
    ASSERT_EQ(net_recvfrom(b, buffer, 10, 0, nullptr, nullptr), 10);
    EXPECT_EQ(std::memcmp(buffer, big, 10), 0);
    // The rest of the long one is gone; a peek leaves the next one queued.
    ASSERT_EQ(net_recvfrom(b, buffer, sizeof buffer, SCE_NET_MSG_PEEK, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "next");
    // Cleared so that the text must come from this receive and not from the peek before it.
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "next");
    EXPECT_EQ(net_recvfrom(b, buffer, sizeof buffer, SCE_NET_MSG_DONTWAIT, nullptr, nullptr), -1);
    EXPECT_EQ(err(), SCE_NET_EAGAIN);
}

TEST_F(Net, FullQueueDropsItsOldest) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t port = bind(a, 0, 1);
    bind(b, port, 2);
    set(b, SCE_NET_SO_RCVBUF, 1 << 20);
    const int total = kNetQueueMax + 2;
    // Sent from b to virtual port 1 of its own UDP port, so they wait for a. The enlarged host
    // buffer is there to hold them until a receive reads the port, so that the loss measured below
    // is the queue's and not the host's.
    for (int i = 0; i < total; ++i) ASSERT_EQ(send(b, &i, sizeof i, port, 1), 4);
    ASSERT_EQ(send(a, "b", 1, port, 2), 1);
    // b's receive drains the port and queues a's datagrams on the way.
    set(b, SCE_NET_SO_RCVTIMEO, 2000000);
    char c = 0;
    ASSERT_EQ(net_recvfrom(b, &c, 1, 0, nullptr, nullptr), 1) << err();
    set(a, SCE_NET_SO_NBIO, 1);
    std::vector<int> got;
    int v = 0;
    while (net_recvfrom(a, &v, sizeof v, 0, nullptr, nullptr) == 4) got.push_back(v);
    EXPECT_EQ(err(), SCE_NET_EAGAIN);
    // Of kNetQueueMax + 2 datagrams numbered from 0, the two oldest, 0 and 1, were pushed out, so
    // 2 is the first left and total - 1 the last.
    ASSERT_EQ(got.size(), size_t(kNetQueueMax));
    EXPECT_EQ(got.front(), 2);
    EXPECT_EQ(got.back(), total - 1);
}

TEST_F(Net, TimeOutAbortAndImplicitBind) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t port = bind(b, 0, 2);
    char buffer[16];
    // 5000 µs counts as five 1 ms polls.
    set(b, SCE_NET_SO_RCVTIMEO, 5000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
    EXPECT_EQ(err(), SCE_NET_EAGAIN);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(5));
    EXPECT_LT(waited, std::chrono::seconds(2));

    set(b, SCE_NET_SO_RCVTIMEO, 0);
    int result = 0, result_errno = 0;
    // With time-out 0 the receive has no end of its own, so the abort has to stop it. The errno is
    // read inside the thread because the cell is per thread, and the join comes before the results
    // are compared.
    std::thread waiter([&] {
        result = net_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr);
        result_errno = err();
    });
    // Gives the waiter time to enter its receive, so that the abort meets a call that is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(net_socket_abort(b, 0), 0);
    waiter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(result_errno, SCE_NET_EINTR);
    // The abort is used up: the next receive waits normally.
    set(b, SCE_NET_SO_RCVTIMEO, 20000);
    EXPECT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
    // The wait ends by its 20 ms time-out; an abort still pending would give EINTR.
    EXPECT_EQ(err(), SCE_NET_EAGAIN);

    // An unbound sender gets an ephemeral port and virtual port 0.
    EXPECT_EQ(rt_net_socket_port(a), 0);
    ASSERT_EQ(send(a, "hi", 2, port, 2), 2);
    const uint16_t pa = rt_net_socket_port(a);
    EXPECT_NE(pa, 0);
    EXPECT_NE(pa, port);
    SceNetSockaddrIn from{};
    uint32_t len = sizeof from;
    set(b, SCE_NET_SO_RCVTIMEO, 2000000);
    ASSERT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, &from, &len), 2);
    EXPECT_EQ(from.sin_port, htons(pa));
    EXPECT_EQ(from.sin_vport, 0);
}

TEST_F(Net, ReceiveBufferSetThroughOneSocketIsTheGroups) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t port = bind(a, 0, 1);
    bind(b, port, 2);
    const int want = 96 * 1024;
    set(b, SCE_NET_SO_RCVBUF, want);
    int got = 0;
    int len = sizeof got;
    ASSERT_EQ(getsockopt(SOCKET(rt_net_host_socket(a)), SOL_SOCKET, SO_RCVBUF,
                         reinterpret_cast<char*>(&got), &len),
              0);
    // At least, because the host may grant more than the 98304 bytes asked for.
    EXPECT_GE(got, want);
}

TEST_F(Net, TwoReceiversOfOnePortGetOnlyTheirOwnDatagrams) {
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    const int sender = make(SCE_NET_SOCK_DGRAM_P2P);
    const uint16_t port = bind(a, 0, 1);
    bind(b, port, 2);
    bind(sender, 0, 3);
    set(a, SCE_NET_SO_RCVBUF, 1 << 20);
    // One below the queue limit: either thread may read the port and queue the other's datagrams,
    // so even if one receiver takes nothing meanwhile, its queue does not overflow.
    const int each = kNetQueueMax - 1;
    std::vector<int> got[2];
    // Ends after the expected number or at the first receive that fails, such as a time-out after
    // 3 seconds, so a lost datagram shows as a short list and not as a hang. Datagram 12 for
    // virtual port 2 is kept as 122.
    auto receive = [&](int s, std::vector<int>* out) {
        set(s, SCE_NET_SO_RCVTIMEO, 3000000);
        int v[2];
        while (int(out->size()) < each && net_recvfrom(s, v, sizeof v, 0, nullptr, nullptr) == 8)
            out->push_back(v[0] * 10 + v[1]);
    };
    std::thread ra(receive, a, &got[0]), rb(receive, b, &got[1]);
    for (int i = 0; i < each; ++i) {
        for (int vport = 1; vport <= 2; ++vport) {
            const int msg[2] = {i, vport};
            ASSERT_EQ(send(sender, msg, sizeof msg, port, uint16_t(vport)), 8);
        }
    }
    ra.join();
    rb.join();
    // Index k stands for virtual port k + 1, so an entry that belongs to the other receiver has
    // the wrong last digit.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(got[k].size(), size_t(each)) << "receiver " << k;
        for (int i = 0; i < each; ++i) EXPECT_EQ(got[k][i], i * 10 + k + 1) << k << " " << i;
    }
}

// The trace lines are counted for the whole process, so every traced call of
// these tests happens here.
TEST_F(Net, TracedOptionsBeforeBindAndTheTraceLimit) {
    rt_net_configure(1, 1);
    const int a = make(SCE_NET_SOCK_DGRAM_P2P), b = make(SCE_NET_SOCK_DGRAM_P2P);
    // Before bind, the receive time-out and non-blocking mode take effect; the
    // rest waits for a host socket.
    set(a, SCE_NET_SO_NBIO, 1);
    set(a, SCE_NET_SO_RCVBUF, 65536);
    set(b, SCE_NET_SO_RCVTIMEO, 3000);
    const int one = 1;
    EXPECT_EQ(net_setsockopt(a, 6, SCE_NET_SO_NBIO, &one, sizeof one), 0);
    const uint16_t port = bind(a, 0, 1);
    bind(b, port, 2);
    char buffer[8];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net_recvfrom(a, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
    EXPECT_EQ(err(), SCE_NET_EAGAIN);
    EXPECT_EQ(net_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), -1);
    EXPECT_EQ(err(), SCE_NET_EAGAIN);
    // The clock covers both receives. Socket a returns at once through SO_NBIO, so the 3 ms come
    // from b's time-out of 3000 microseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3));
    std::string text = log();
    const std::string sa = std::to_string(a);
    EXPECT_NE(text.find("] net: setsockopt(socket " + sa + ", SO_NBIO 1)\n"), std::string::npos);
    EXPECT_NE(text.find("] net: setsockopt(socket " + sa + ", option 0x1002) before bind: recorded "
                        "only\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] net: setsockopt(socket " + sa + ", level 0x6, option 0x1200) accepted "
                        "without effect\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, "option 0x1106"), 0u); // the receive time-out is not traced

    // The calls above have already used some lines, so this many more must pass the limit. The sum
    // below then counts the three kinds of trace line against it.
    for (int i = 0; i < kNetTraceLimit; ++i) set(a, SCE_NET_SO_NBIO, 1);
    text = log();
    EXPECT_EQ(count(text, "] net: setsockopt(") + count(text, "] net: recvfrom(") +
                  count(text, "] net: sendto("),
              size_t(kNetTraceLimit));
    EXPECT_EQ(count(text, "net: trace limit of 4000 lines reached; further calls are counted but "
                          "not logged\n"),
              1u);
}

uint32_t probe_192_168_5_7() {
    return 0x0705A8C0;
}

TEST_F(Net, NetCtlAnswers) {
    // The harness has loopback only: the real probe finds no route.
    EXPECT_EQ(local_ipv4(), 0u);
    int32_t state = -1;
    EXPECT_EQ(netctl_get_state(&state), 0);
    EXPECT_EQ(state, NETCTL_STATE_DISCONNECTED);
    unsigned char info[32];
    EXPECT_EQ(uint32_t(netctl_get_info(NETCTL_INFO_LINK, info)), NETCTL_ERR_NOT_CONNECTED);
    // The state call and the detail calls answer a null pointer differently, with NOT_INITIALIZED
    // and INVALID_ADDR. The latter shows although there is no connection, so the pointer is
    // checked before that.
    EXPECT_EQ(uint32_t(netctl_get_state(nullptr)), NETCTL_ERR_NOT_INITIALIZED);
    EXPECT_EQ(uint32_t(netctl_get_info(NETCTL_INFO_LINK, nullptr)), NETCTL_ERR_INVALID_ADDR);
    EXPECT_EQ(uint32_t(netctl_get_nat_info(nullptr)), NETCTL_ERR_INVALID_ADDR);

    rt_net_set_address_probe(probe_192_168_5_7);
    EXPECT_EQ(netctl_get_state(&state), 0);
    EXPECT_EQ(state, NETCTL_STATE_IPOBTAINED);
    std::memset(info, 0xAA, sizeof info);
    EXPECT_EQ(netctl_get_info(NETCTL_INFO_IP_ADDRESS, info), 0);
    // The text has 11 characters, so the comparison also requires zeros up to the 16th byte; the
    // byte after that must keep its 0xAA.
    unsigned char want[16] = "192.168.5.7";
    EXPECT_EQ(std::memcmp(info, want, 16), 0);
    EXPECT_EQ(info[16], 0xAA);
    int32_t word = -1;
    EXPECT_EQ(netctl_get_info(NETCTL_INFO_LINK, &word), 0);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(netctl_get_info(NETCTL_INFO_DEVICE, &word), 0);
    EXPECT_EQ(word, 0);
    // Even with an address this code is answered with NOT_CONNECTED, and the log line checked
    // below tells that it is not implemented.
    EXPECT_EQ(uint32_t(netctl_get_info(NETCTL_INFO_NETMASK, &word)), NETCTL_ERR_NOT_CONNECTED);
    uint32_t nat[4] = {};
    EXPECT_EQ(netctl_get_nat_info(nat), 0);
    EXPECT_EQ(nat[0], 16u);
    EXPECT_EQ(nat[1], 1u);
    EXPECT_EQ(nat[2], 2u);
    EXPECT_EQ(nat[3], 0x0705A8C0u);
    const std::string text = log();
    EXPECT_NE(text.find("sceNetCtlGetInfo(IP address) -> 192.168.5.7\n"), std::string::npos);
    EXPECT_NE(text.find("sceNetCtlGetInfo: information code 16 is not implemented -> "
                        "NOT_CONNECTED\n"),
              std::string::npos);
}

} // namespace
