/*
 * Checks that Winsock can pass a datagram over loopback and that no other network adapter is up.
 * The fixture starts Winsock before each test and cleans it up afterwards, so the tests need no
 * setup of their own.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class HarnessNetwork : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
    void TearDown() override { WSACleanup(); }
    WSADATA wsa_{};
};

TEST_F(HarnessNetwork, LoopbackDatagramArrives) {
    SOCKET rx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET tx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(rx, INVALID_SOCKET);
    ASSERT_NE(tx, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. getsockname below writes the chosen port back into
    // addr, which then serves as the destination for sendto.
    addr.sin_port = 0;
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    int len = sizeof(addr);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Without a time limit recv would block forever if the datagram got lost. Winsock takes this
    // option as a DWORD in milliseconds.
    DWORD timeout_ms = 5000;
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));

    const char payload[] = "orvand";
    // sizeof counts the terminating zero, so 7 bytes travel and the receiver gets a complete
    // string to compare.
    ASSERT_EQ(sendto(tx, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
              static_cast<int>(sizeof(payload)));
    char buffer[64] = {};
    int got = recv(rx, buffer, sizeof(buffer), 0);
    EXPECT_EQ(got, static_cast<int>(sizeof(payload))) << "no datagram on loopback: " << WSAGetLastError();
    EXPECT_STREQ(buffer, payload);
    closesocket(tx);
    closesocket(rx);
}

TEST_F(HarnessNetwork, OnlyLoopbackIsUp) {
    // A buffer that is too small makes the call write the needed size here, and the next round
    // resizes to it. Several attempts are allowed because the adapter list can grow between two
    // calls.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> storage;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    }
    if (result == ERROR_NO_DATA) {
        return; // no adapters at all
    }
    ASSERT_EQ(result, static_cast<ULONG>(NO_ERROR)) << "GetAdaptersAddresses failed";
    std::vector<std::string> up;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); a; a = a->Next) {
        if (a->OperStatus == IfOperStatusUp && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK) {
            up.emplace_back(a->AdapterName);
        }
    }
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(up.empty()) << "a non-loopback adapter is up (" << up.front()
                            << "): the tests must run in a private network namespace";
}

} // namespace
