/*
 * Checks the save format on byte vectors in memory, without touching the disk. Small helpers build
 * a 200000-byte save with chosen counters and flags and then fix its checksum, and the tests pass
 * it to the inspection and the unlock edit and compare the outcome with known numbers. The order
 * matters throughout: the checksum covers the data behind its own eight bytes, so it has to be
 * fixed after the last change, and a test that wants a damaged save changes a byte afterwards.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/saves/saves.h"

namespace {

using saves::Bytes;

constexpr std::size_t kSize = 200000;

// Reads four bytes, lowest first. They are widened before the shift, so a top byte of 0x80 or more
// does not run into the sign bit of an int. There is no bounds check: at + 3 must lie inside `b`.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Lowest byte first, matching u32_at: 1234 is 0x4D2 and is stored as D2 04 00 00.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// A valid save with the given O-Points and the first `owned` characters owned.
Bytes save_with(std::uint32_t points, int owned, int unlocked) {
    Bytes b(kSize, 0);
    put_u32(b, 0x5C5C, points);
    // One bit per character, lowest bit first: 46 owned characters fill five bytes with 0xFF and
    // put 0x3F in the sixth.
    for (int i = 0; i < owned; ++i) b[0x5C6C + i / 8] |= std::uint8_t(1 << (i % 8));
    for (int i = 0; i < unlocked; ++i) b[0x5C40 + i / 8] |= std::uint8_t(1 << (i % 8));
    // Comes last, because the points and the flags written above are part of the sum.
    saves::fix_checksum(b);
    return b;
}

const char kChecksumText[] =
    "the save's checksum does not match: it is damaged, still encrypted, or edited without fixing "
    "the checksum";

// A sum of zero matches a checksum record of zeros, so a blank file of the right size counts as
// valid, with nothing owned.
TEST(SaveFile, ZerosAreAValidEmptySave) {
    const Bytes zeros(kSize, 0);
    EXPECT_EQ(saves::checksum_sum(zeros), 0u);
    EXPECT_TRUE(saves::checksum_ok(zeros));
    const saves::SaveInfo info = saves::inspect(zeros);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.problem, "");
    EXPECT_EQ(info.points, 0u);
    EXPECT_EQ(info.owned, 0);
    EXPECT_FALSE(info.all_unlocked);
}

// 99996 words of 0xFFFF sum past 32 bits; a narrow accumulator gives another record.
TEST(SaveFile, SumNeedsSixtyFourBits) {
    Bytes b(kSize, 0xFF);
    EXPECT_EQ(saves::checksum_sum(b), 6553237860ull);
    saves::fix_checksum(b);
    // The two words hold the sum as 256 * 25598585 + 100 = 6553237860. Cut to 32 bits the sum
    // would be 2258270564 and the first word 8821369, while the second would still be 100.
    EXPECT_EQ(u32_at(b, 0), 25598585u);
    EXPECT_EQ(u32_at(b, 4), 100u);
    EXPECT_TRUE(saves::checksum_ok(b));
}

TEST(SaveFile, ChecksumTest) {
    Bytes b = save_with(1234, 3, 0);
    // Byte 5 belongs to the stored checksum, not to the summed data, so this shows that the record
    // itself is compared beyond its lowest byte.
    Bytes byte5 = b;
    byte5[5] = 1;
    EXPECT_FALSE(saves::checksum_ok(byte5));
    EXPECT_EQ(saves::inspect(byte5).problem, kChecksumText);
    // One changed byte anywhere, without a fixed checksum.
    for (std::size_t at : {std::size_t(8), std::size_t(0x5C5C), kSize - 1}) {
        Bytes changed = b;
        changed[at] ^= 0x10;
        EXPECT_FALSE(saves::inspect(changed).ok) << at;
        EXPECT_EQ(saves::inspect(changed).problem, kChecksumText) << at;
    }
    // Short data never passes; an odd trailing byte is outside the sum.
    for (std::size_t n : {0u, 8u, 15u}) EXPECT_FALSE(saves::checksum_ok(Bytes(n, 0))) << n;
    // Eight bytes of record and four whole words, with byte 16 left over. Its value 0x7F must not
    // reach the sum, or the zero record would no longer match.
    Bytes odd(17, 0);
    odd[16] = 0x7F;
    EXPECT_EQ(saves::checksum_sum(odd), 0u);
    EXPECT_TRUE(saves::checksum_ok(odd));
    Bytes nine(9, 0xFF);
    EXPECT_EQ(saves::checksum_sum(nine), 0u);
}

// The data is zeros, which would satisfy the checksum at 199999 and 200001 bytes, so it is the
// size check that has to refuse them.
TEST(SaveFile, WrongSizes) {
    for (std::size_t n : {std::size_t(199999), std::size_t(0), std::size_t(200001)}) {
        const saves::SaveInfo info = saves::inspect(Bytes(n, 0));
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.problem, "this is not a Orvand Clash Arena+ save (wrong size: " +
                                    std::to_string(n) + " bytes, expected 200000)");
        EXPECT_EQ(info.points, 0u);
    }
}

// 46 owned flags and 52 unlock flags are the full sets. One flag short in either set is enough to
// say no, but the save itself stays valid.
TEST(SaveFile, AllUnlockedNeedsEveryOwnedAndUnlockFlag) {
    struct Case {
        int owned, unlocked;
        bool all;
    } cases[] = {{46, 52, true}, {46, 51, false}, {45, 52, false}, {0, 52, false}};
    for (const Case& c : cases) {
        const saves::SaveInfo info = saves::inspect(save_with(7, c.owned, c.unlocked));
        EXPECT_TRUE(info.ok);
        EXPECT_EQ(info.owned, c.owned);
        EXPECT_EQ(info.points, 7u);
        EXPECT_EQ(info.all_unlocked, c.all) << c.owned << " " << c.unlocked;
    }
}

TEST(SaveFile, UnlockEditChangesOnlyItsFields) {
    // Below, just below, at and above the target: the edit raises the points to 999999 but must
    // not lower 1500000.
    for (std::uint32_t points : {0u, 999998u, 999999u, 1500000u}) {
        // Opaque bytes everywhere, high bits of every run's last byte included.
        Bytes before(kSize);
        // 37 is odd, so the pattern passes through all 256 byte values and a stray write is
        // unlikely to go unseen.
        for (std::size_t i = 0; i < kSize; ++i) before[i] = std::uint8_t(i * 37 + 11);
        for (std::size_t run : {0x5C40u, 0x5C48u, 0x5C6Cu, 0x269B8u})
            for (int k = 0; k < 7; ++k) before[run + k] &= 0x0F; // some flags clear
        put_u32(before, 0x5C5C, points);
        put_u32(before, 0x5C58, 5);
        saves::fix_checksum(before);

        Bytes after = before;
        saves::unlock_all(after);
        const saves::SaveInfo info = saves::inspect(after);
        EXPECT_TRUE(info.ok);
        EXPECT_EQ(info.owned, 46);
        EXPECT_TRUE(info.all_unlocked);
        EXPECT_EQ(info.points, points < 999999 ? 999999u : points);
        EXPECT_EQ(u32_at(after, 0x5C58), 999999u);

        // Byte ranges the edit may touch: checksum, flag runs with the high
        // bits of their last bytes kept, and the two counters.
        struct Run {
            std::size_t at;
            int bits;
        } runs[] = {{0x5C40, 52}, {0x5C48, 13}, {0x5C6C, 46}, {0x269B8, 13}};
        for (std::size_t i = 8; i < kSize; ++i) {
            bool in_counter = (i >= 0x5C58 && i < 0x5C60);
            std::uint8_t allowed_mask = in_counter ? 0xFF : 0;
            for (const Run& r : runs) {
                if (i >= r.at && i < r.at + std::size_t((r.bits + 7) / 8)) {
                    const int first = int(i - r.at) * 8;
                    // The last byte of a run is only partly flags. For 52 bits the seventh byte
                    // starts at bit 48, so 4 bits remain and the mask is 0x0F; for 46 bits the
                    // sixth byte gets 0x3F.
                    const int count = std::min(8, r.bits - first);
                    allowed_mask = std::uint8_t((1u << count) - 1);
                }
            }
            // Compares the bits outside the mask. Where the mask is 0 the whole byte has to be
            // unchanged.
            ASSERT_EQ(before[i] & ~allowed_mask, after[i] & ~allowed_mask) << "byte " << i;
        }
        // Idempotent.
        Bytes again = after;
        saves::unlock_all(again);
        EXPECT_EQ(again, after);
    }
}

} // namespace
