// Room codes, peer addresses and the runtime's lobby argument.
#include "launcher/saves/online.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using online::decode_peer;
using online::encode_room_code;
using online::peers_to_lobby_arg;

// The first part of the address sits in the highest byte: C0 = 192, A8 = 168, 01 = 1, 0A = 10.
constexpr std::uint32_t k192_168_1_10 = 0xC0A8010A;

// The address and the port form one 48-bit number, here 0xC0A8010AB91F, since 47391 is 0xB91F. It
// is written five bits a symbol from the top: the leading bits 110 give "6", the next five zeros
// "0", then 10101 = 21 gives "N". Ten symbols hold the number, the eleventh is the check symbol,
// and a dash follows the fifth.
TEST(RoomCode, EncodesTheWorkedExample) {
    EXPECT_EQ(encode_room_code(k192_168_1_10, 47391), "60N00-GNE8Z1");
    EXPECT_EQ(online::ipv4_text(k192_168_1_10), "192.168.1.10");
    EXPECT_EQ(online::ipv4_text(0), "0.0.0.0");
    EXPECT_EQ(online::ipv4_text(0xFFFFFFFF), "255.255.255.255");
    // 48 bits in 50: the first symbol is 0 to 7 even for the largest value.
    EXPECT_EQ(encode_room_code(0xFFFFFFFF, 65535).substr(0, 1), "7");
}

// Room codes and dotted addresses go through the same function. In a code, case, blanks and dashes
// do not matter and the letter O reads as zero. An address without a port gets 47391; a written
// port must lie in 1 to 65535, and text left over after the number refuses the entry.
TEST(DecodePeer, AddressesAndRoomCodes) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t ip;
        std::uint16_t port;
    };
    const Case cases[] = {
        // room codes, read forgivingly
        {"60N00-GNE8Z1", true, k192_168_1_10, 47391},
        {"60n00gne8z1", true, k192_168_1_10, 47391},
        {"6ON00-GNE8Z1", true, k192_168_1_10, 47391},
        {"60N00 GNE8Z1", true, k192_168_1_10, 47391},
        {" -60N-00-GNE 8Z1- \r\n", true, k192_168_1_10, 47391},
        {"60N00-GNE8Z2", false, 0, 0},   // wrong check symbol
        {"60N00-GNE8Z", false, 0, 0},    // 10 symbols
        {"60N00-GNE8Z10", false, 0, 0},  // 12 symbols
        {"60N00-GNU8Z1", false, 0, 0},   // U is no symbol
        {"60N00\tGNE8Z1", false, 0, 0},  // a tab is no separator
        {"60N00_GNE8Z1", false, 0, 0},
        {"80000-000000", false, 0, 0},   // 2^48: first symbol 8
        {"Z0000-00000Q", false, 0, 0},
        {"", false, 0, 0},
        // address forms
        {"192.168.1.10", true, k192_168_1_10, 47391},
        {"192.168.1.10:3658", true, k192_168_1_10, 3658},
        {"192.168.1.10:65535", true, k192_168_1_10, 65535},
        {"  192.168.1.10:3658 \r\n", true, k192_168_1_10, 3658},
        {"\t192.168.1.10\n", true, k192_168_1_10, 47391},
        {"0.0.0.0", true, 0, 47391},
        {"255.255.255.255:1", true, 0xFFFFFFFF, 1},
        {"192.168.1.256", false, 0, 0},
        {"192.168.1.10:0", false, 0, 0},
        {"192.168.1.10:65536", false, 0, 0},
        {"192.168.1.10:3658x", false, 0, 0},
        {"192.168.1.10x", false, 0, 0},
        {"192.168.-1.10", false, 0, 0},
        {"192.168.1.10:-3658", false, 0, 0},
        {"192.168.1", false, 0, 0},
        {"192.168.1.10:", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345 or 678, so a call that reports success without setting its outputs
        // fails. After a refusal the outputs are not checked, so callers cannot count on their
        // value.
        std::uint32_t ip = 12345;
        std::uint16_t port = 678;
        EXPECT_EQ(decode_peer(c.text, &ip, &port), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(ip, c.ip) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(DecodePeer, RefusesCodesOfAddressOrPortZero) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    const std::string zero_address = encode_room_code(0, 47391);
    const std::string zero_port = encode_room_code(k192_168_1_10, 0);
    EXPECT_FALSE(decode_peer(zero_address, &ip, &port)) << zero_address;
    EXPECT_FALSE(decode_peer(zero_port, &ip, &port)) << zero_port;
    EXPECT_FALSE(decode_peer(encode_room_code(0, 0), &ip, &port));
    EXPECT_TRUE(decode_peer("0.0.0.0", &ip, &port));
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(port, 47391);
}

TEST(RoomCode, RoundTripsRandomPairs) {
    // The fixed seed makes a run repeatable, so a failing pair comes up again at the same step.
    std::mt19937_64 random(20251231);
    for (int i = 0; i < 20000; ++i) {
        // The remainder is at most 0xFFFFFFFE, so adding 1 gives 1 to 0xFFFFFFFF. Zero has to stay
        // out, because decode_peer refuses codes with a zero address; the port is drawn the same
        // way, from 1 to 65535.
        const auto ip = static_cast<std::uint32_t>(random() % 0xFFFFFFFF + 1);
        const auto port = static_cast<std::uint16_t>(random() % 65535 + 1);
        const std::string code = encode_room_code(ip, port);
        // Eleven symbols and the dash. The checks in this loop are ASSERTs, so the first bad pair
        // ends the test instead of repeating the failure up to 20000 times.
        ASSERT_EQ(code.size(), 12u);
        ASSERT_EQ(code[5], '-') << code;
        ASSERT_LE(code[0], '7') << code;
        std::uint32_t got_ip = 0;
        std::uint16_t got_port = 0;
        ASSERT_TRUE(decode_peer(code, &got_ip, &got_port)) << code;
        ASSERT_EQ(got_ip, ip) << code;
        ASSERT_EQ(got_port, port) << code;
        // Any other check symbol refuses the code.
        std::string damaged = code;
        // Index 11 is the last character, the check symbol. A "0" becomes "1" and anything else
        // becomes "0", so the damaged code differs from the good one in every round.
        damaged[11] = damaged[11] == '0' ? '1' : '0';
        ASSERT_FALSE(decode_peer(damaged, &got_ip, &got_port)) << damaged;
    }
}

// The ninth valid peer is not dropped silently: it comes back in `rejected`, spelled as it was
// given, while the first eight are turned into address:port text.
TEST(LobbyArg, AcceptsEightAndListsTheRest) {
    std::string nine;
    std::string expected;
    for (std::uint32_t i = 1; i <= 9; ++i) {
        if (i > 1) nine += ";";
        nine += encode_room_code(0x0A000000 + i, static_cast<std::uint16_t>(5000 + i));
        if (i <= 8) {
            if (i > 1) expected += ",";
            expected += "10.0.0." + std::to_string(i) + ":" + std::to_string(5000 + i);
        }
    }
    std::string rejected = "old";
    EXPECT_EQ(peers_to_lobby_arg(nine, &rejected), expected);
    EXPECT_EQ(rejected, encode_room_code(0x0A000009, 5009));
}

// Commas, semicolons, line ends and blanks split the list, and empty pieces vanish. A tab is only
// trimmed from the ends of a piece: "\tbad2\t" is reported as "bad2", but two addresses with a tab
// between them stay one piece and are rejected together.
TEST(LobbyArg, SeparatorsTrimmingAndRejectedList) {
    struct Case {
        const char* peers;
        const char* arg;
        const char* rejected;
    };
    const Case cases[] = {
        {"", "", ""},
        {" ,;\r\n;, ", "", ""},
        {"192.168.1.10", "192.168.1.10:47391", ""},
        {"60n00-gne8z1\r\n10.0.0.2:3658,junk;; 10.0.0.3", "192.168.1.10:47391,10.0.0.2:3658,10.0.0.3:47391", "junk"},
        {"10.0.0.2\t10.0.0.3", "", "10.0.0.2\t10.0.0.3"},
        {"bad1,\tbad2\t,10.0.0.1:0", "", "bad1, bad2, 10.0.0.1:0"},
        // A blank ends an entry, so a code written with a blank is two pieces.
        {"60N00 GNE8Z1", "", "60N00, GNE8Z1"},
    };
    for (const Case& c : cases) {
        // Left-over text must be replaced even when nothing is rejected, so the rows with an empty
        // list check that as well.
        std::string rejected = "from an earlier call";
        EXPECT_EQ(peers_to_lobby_arg(c.peers, &rejected), c.arg) << c.peers;
        EXPECT_EQ(rejected, c.rejected) << c.peers;
        // The list of rejected pieces is optional; passing null must not change the argument.
        EXPECT_EQ(peers_to_lobby_arg(c.peers, nullptr), c.arg) << c.peers;
    }
}

TEST(LocalIpv4, EmptyWithoutADefaultRoute) {
    // The test namespace has only loopback up.
    EXPECT_EQ(online::local_ipv4(), "");
}

} // namespace
