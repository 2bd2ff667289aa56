/*
 * Pins down the byte layout of serialized records and how damaged input is refused. One function
 * writes a sample holding each encoding and another reads it back in the same order, so the tests
 * can compare bytes, values and the archive's position. The remaining tests cut or distort the
 * input and expect a false result, a failed archive and the logged message.
 */
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/serdes.h"
#include "test_host.h"

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// 4 + 1 + 1 + 2 = 8 bytes without padding; the offsets computed below rely on that size.
struct Pod {
    u32 a;
    u8 b;
    u8 c;
    u16 d;
};

constexpr const char* kCorrupt = "Invalid or corrupted deserialization container/shader cache";

// One record of every encoding, in this order: u32, vector of Pod, byte
// string, an absent and a present optional, a 128-bit set, a u64.
std::vector<u8> SampleRecord() {
    Archive ar;
    Writer w{ar};
    w.Write(u32{0xA1B2C3D4});
    const std::vector<Pod> pods{{1, 2, 3, 4}, {5, 6, 7, 8}};
    w.WriteVector(std::span<const Pod>{pods});
    w.WriteString("abc");
    w.WriteOptional(std::optional<Pod>{});
    w.WriteOptional(std::optional<Pod>{Pod{9, 10, 11, 12}});
    std::bitset<128> set;
    // The lowest bit, the first bit of the upper 64 and the highest bit: a reversed order or a
    // lost half would show.
    set.set(0).set(64).set(127);
    w.WriteBitSet(set);
    w.Write(u64{0x1122334455667788});
    return ar.TakeBytes();
}

// `absent` starts out filled, so the reader has to empty it for the test to pass.
struct Sample {
    u32 word = 0;
    std::vector<Pod> pods;
    std::vector<u8> text;
    std::optional<Pod> absent{Pod{}};
    std::optional<Pod> present;
    std::bitset<128> set;
    u64 tail = 0;
};

bool ReadSample(Archive& ar, Sample& s) {
    Reader r{ar};
    // The order must match SampleRecord. The chain stops at the first failed read and leaves later
    // fields at their defaults.
    return r.Read(s.word) && r.ReadVector(s.pods) && r.ReadString(s.text) &&
           r.ReadOptional(s.absent) && r.ReadOptional(s.present) && r.ReadBitSet(s.set) &&
           r.Read(s.tail);
}

TEST(Archive, RoundTripsEveryEncodingLittleEndianUnpadded) {
    const std::vector<u8> bytes = SampleRecord();
    // 4 + (8 + 2*8) + (8 + 3) + 8 + (8 + 8) + (8 + 128) + 8
    ASSERT_EQ(bytes.size(), 207u);
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[3], 0xA1);
    EXPECT_EQ(bytes[4], 2); // vector count, u64
    // 47: the word, the vector, the string and the lone 8-byte word of the absent optional. A
    // present optional stores its payload size in that word.
    const std::size_t present_word = 4 + 24 + 11 + 8;
    EXPECT_EQ(bytes[present_word], sizeof(Pod));
    // 47 + 16 + 8 = 71, past the present optional and the length of the set's text. The text
    // starts with bit 127 and ends with bit 0.
    const std::size_t set_text = present_word + 16 + 8;
    const std::string text(bytes.begin() + set_text, bytes.begin() + set_text + 128);
    EXPECT_EQ(text, "1" + std::string(62, '0') + "1" + std::string(63, '0') + "1");

    std::vector<u8> padded = bytes;
    padded.resize(padded.size() + 5, 0); // trailing bytes belong to no field
    Archive ar{std::move(padded)};
    Sample s;
    TestHost::CapturedLog log;
    ASSERT_TRUE(ReadSample(ar, s));
    EXPECT_EQ(s.word, 0xA1B2C3D4u);
    ASSERT_EQ(s.pods.size(), 2u);
    EXPECT_EQ(s.pods[1].d, 8);
    EXPECT_EQ(std::string(s.text.begin(), s.text.end()), "abc");
    EXPECT_FALSE(s.absent);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.present->c, 11);
    EXPECT_EQ(s.set.count(), 3u);
    EXPECT_TRUE(s.set[0] && s.set[64] && s.set[127]);
    EXPECT_EQ(s.tail, 0x1122334455667788u);
    EXPECT_EQ(ar.Remaining(), 5u);
    EXPECT_FALSE(ar.Failed());
    EXPECT_EQ(log.Text(), "");
}

TEST(Archive, EveryCutFailsOnceWithTheCorruptMessage) {
    const std::vector<u8> bytes = SampleRecord();
    // Lengths 0 to 206, so cuts between two fields are covered as well as cuts inside one.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        Archive ar{std::vector<u8>(bytes.begin(), bytes.begin() + length)};
        Sample s;
        TestHost::CapturedLog log;
        EXPECT_FALSE(ReadSample(ar, s)) << length;
        EXPECT_TRUE(ar.Failed());
        const std::vector<std::string> lines = log.Take();
        // One line per cut, since nothing more is read after the first failure.
        ASSERT_EQ(lines.size(), 1u) << length;
        EXPECT_NE(lines[0].find(kCorrupt), std::string::npos);
        EXPECT_NE(lines[0].find("gpu[Debug/error]"), std::string::npos) << lines[0];
        EXPECT_LE(ar.Offset(), length);
    }
}

TEST(Archive, OutOfRangeValuesFailAndLeaveTheDestination) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        // Returns true when something went wrong: the read succeeded, or the destination changed.
        // The loop below therefore expects false.
        bool (*read)(Reader&);
    };
    auto u64_le = [](u64 v) {
        std::vector<u8> out(8);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(v >> (8 * i));
        return out;
    };
    auto cat = [](std::vector<u8> a, const std::vector<u8>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<u8> twelve(12, 0);
    // Twelve bytes hold three u32: a count of 4 needs 16 and fails on the data, while a count of 3
    // fits the data but exceeds the capacity of 2. For the advance case they hold one u64 and
    // leave 4 bytes, too few for a second.
    const Case cases[] = {
        {"count past the bytes left", cat(u64_le(4), twelve),
         [](Reader& r) { std::vector<u32> v{7}; return r.ReadVector(v) || v != std::vector<u32>{7}; }},
        {"count past the capacity", cat(u64_le(3), twelve),
         [](Reader& r) { std::vector<u32> v; return r.ReadVector(v, 2) || !v.empty(); }},
        {"huge count", u64_le(~u64{0} / 2),
         [](Reader& r) { std::vector<u8> v; return r.ReadString(v) || !v.empty(); }},
        {"bad set character", cat(u64_le(3), {'0', '2', '1'}),
         [](Reader& r) { std::bitset<128> s; s.set(5); return r.ReadBitSet(s) || s.count() != 1; }},
        {"advance past the end", twelve,
         [](Reader& r) { u64 x = 0; return !r.Read(x) || r.Read(x); }},
        {"optional cut after its word", u64_le(40),
         [](Reader& r) { std::optional<u64> o{3}; return r.ReadOptional(o) || o != 3u; }},
    };
    for (const Case& c : cases) {
        // A fresh archive for each case keeps one failure from carrying over to the next.
        Archive ar{std::vector<u8>(c.bytes)};
        Reader r{ar};
        TestHost::CapturedLog log;
        EXPECT_FALSE(c.read(r)) << c.name;
        EXPECT_TRUE(ar.Failed()) << c.name;
        EXPECT_NE(log.Text().find(kCorrupt), std::string::npos) << c.name;
    }
    Archive ar{std::vector<u8>(4)};
    EXPECT_FALSE(ar.Advance(5));
    // A refused advance does not move at all, not even to the end at 4.
    EXPECT_EQ(ar.Offset(), 0u);
}

TEST(Archive, SetStringsShorterOrLongerThan128) {
    auto read = [](std::string text) {
        Archive ar;
        Writer{ar}.WriteString(text);
        Archive in{ar.TakeBytes()};
        std::bitset<128> set;
        // Set beforehand to show that reading replaces the whole set, even from an empty string.
        set.set(100);
        EXPECT_TRUE(Reader{in}.ReadBitSet(set)) << text;
        EXPECT_EQ(in.Remaining(), 0u);
        return set;
    };
    EXPECT_EQ(read("101"), std::bitset<128>{5});
    EXPECT_EQ(read(""), std::bitset<128>{});
    // Only the first 128 characters count: the leading "1" is bit 127 and the final "111" is
    // dropped, though still consumed.
    EXPECT_EQ(read("1" + std::string(127, '0') + "111"), std::bitset<128>{}.set(127));
}

} // namespace
