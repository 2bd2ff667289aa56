#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/same_bytes.h"

namespace {

// Two blocks and a tail: a difference in any byte, padding or tail, counts.
TEST(SameBytes, EveryByteCounts) {
    using Record = std::array<std::uint8_t, 37>;
    Record a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_TRUE(Common::SameBytes(a, Record{a}));
    for (std::size_t i = 0; i < a.size(); ++i) {
        Record b = a;
        b[i] ^= 0x80;
        EXPECT_FALSE(Common::SameBytes(a, b)) << "byte " << i;
    }
}

// Lists shorter than a block, whole blocks and a partial last one.
TEST(SameWords, EveryWordAndTheLengthCount) {
    for (std::size_t size = 0; size <= 9; ++size) {
        std::vector<std::uint32_t> a(size);
        for (std::size_t i = 0; i < size; ++i) {
            a[i] = static_cast<std::uint32_t>(0x01010101u * (i + 1));
        }
        EXPECT_TRUE(Common::SameWords(a, std::vector{a})) << size;
        for (std::size_t i = 0; i < size; ++i) {
            std::vector<std::uint32_t> b = a;
            b[i] ^= 1u << 31;
            EXPECT_FALSE(Common::SameWords(a, b)) << size << " word " << i;
        }
        std::vector<std::uint32_t> longer = a;
        longer.push_back(0);
        EXPECT_FALSE(Common::SameWords(a, longer)) << size;
    }
}

} // namespace
