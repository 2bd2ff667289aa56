#include "launcher/prep/sha256.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tundra::PortableSha256;

std::string hex_of(const std::string& data) { return tundra::sha256_hex(data.data(), data.size()); }

// Both compression paths must give the standard digests; the parameter picks
// the portable one when true.
class Sha256Test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam() && !tundra::sha256_detail::cpu_extensions()) GTEST_SKIP() << "no SHA instructions here";
        tundra::sha256_detail::use_portable(GetParam());
    }
    void TearDown() override { tundra::sha256_detail::use_portable(false); }
};

TEST_P(Sha256Test, StandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_of(c.input), c.digest) << "input of " << c.input.size() << " bytes";
}

// 55 bytes pad in one block, 56 and 64 need a second one.
TEST_P(Sha256Test, PaddingBoundaries) {
    EXPECT_EQ(hex_of(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(hex_of(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(hex_of(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST_P(Sha256Test, SplitFeedingMatchesOneCall) {
    std::vector<std::uint8_t> data(3 * 64 * 1024 + 77);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    const std::string whole = tundra::sha256_hex(data.data(), data.size());
    for (std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 4096u, 100003u}) {
        PortableSha256 h;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            h.update(data.data() + at, std::min(piece, data.size() - at));
            h.update(data.data(), 0);
        }
        EXPECT_EQ(PortableSha256::to_hex(h.finish()), whole) << "pieces of " << piece;
    }
    // Uneven pieces that cross block edges at every offset.
    PortableSha256 h;
    std::size_t at = 0;
    for (std::size_t k = 1; at < data.size(); ++k) {
        const std::size_t n = std::min(k % 131, data.size() - at);
        h.update(data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(PortableSha256::to_hex(h.finish()), whole);
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha256Test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "CpuExtensions"; });

TEST(Sha256Hex, LowercaseSixtyFourDigits) {
    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xF0 + i % 16 + i * 7);
    const std::string hex = PortableSha256::to_hex(digest);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ(hex.substr(0, 2), "f0");
}

} // namespace
