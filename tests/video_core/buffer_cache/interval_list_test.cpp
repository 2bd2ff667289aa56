// The buffer cache's tables: interval unions, backing lists that split and
// join by their memory, gaps, and runs of set page bits.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bit_array.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/buffer_cache/region_manager.h"
#include "video_core/buffer_cache/sparse_arenas.h"

namespace {

using VideoCore::Interval;
using VideoCore::IntervalList;

// Checks the buffer cache's range bookkeeping by turning each result into a string and comparing
// it with an expected one. Text writes a list in iteration order, so one comparison covers the
// order of the elements, their bounds and whether neighbours were joined. The union and backing
// tests give each table row a list of its own, while the gap test puts several queries to one
// fixed list. The bit-run and region tests build the same kind of string from callbacks.
template <typename T>
std::string Text(const IntervalList<T>& list) {
    std::string text;
    for (const T& e : list) {
        text += fmt::format("[{},{})", e.start, e.end);
        // Element types with an offset member get the memory suffix, so plain intervals and
        // backings can share this function. Both numbers print in decimal: handle 0xA shows as m10
        // and offset 0x20000 as 131072.
        if constexpr (requires { e.offset; }) {
            text += fmt::format("m{}@{}", reinterpret_cast<u64>(static_cast<VkDeviceMemory>(e.memory)),
                                e.offset);
        }
    }
    return text;
}

TEST(IntervalList, AddUnionsAndJoinsTouchingIntervals) {
    struct Row {
        std::vector<Interval> adds;
        const char* expected;
    };
    // The first two rows add an empty and a reversed interval, which must leave the list empty.
    // Touching is enough to join: [20,30) put between [10,20) and [30,40) closes both seams, while
    // [25,30) between [10,20) and [40,50) reaches neither.
    const Row rows[] = {
        {{{5, 5}}, ""},
        {{{7, 3}}, ""},
        {{{10, 20}, {30, 40}}, "[10,20)[30,40)"},
        {{{30, 40}, {10, 20}}, "[10,20)[30,40)"},
        {{{10, 20}, {20, 30}}, "[10,30)"},
        {{{20, 30}, {10, 20}}, "[10,30)"},
        {{{10, 20}, {15, 25}}, "[10,25)"},
        {{{10, 20}, {30, 40}, {15, 35}}, "[10,40)"},
        {{{10, 20}, {30, 40}, {20, 30}}, "[10,40)"},
        {{{10, 40}, {20, 30}}, "[10,40)"},
        {{{10, 20}, {30, 40}, {50, 60}, {0, 100}}, "[0,100)"},
        {{{10, 20}, {40, 50}, {25, 30}}, "[10,20)[25,30)[40,50)"},
    };
    for (const Row& row : rows) {
        IntervalList<Interval> list;
        std::string adds;
        for (const Interval& add : row.adds) {
            list.Add(add);
            adds += fmt::format("[{},{})", add.start, add.end);
        }
        EXPECT_EQ(Text(list), row.expected) << adds;
    }
}

TEST(IntervalList, BackingsSplitCarryingTheirOffsetAndJoinOnlyWhenMemoryContinues) {
    using Backing = VideoCore::SparseArenas::Backing;
    const vk::DeviceMemory a{reinterpret_cast<VkDeviceMemory>(0xA)};
    const vk::DeviceMemory b{reinterpret_cast<VkDeviceMemory>(0xB)};
    // Starts and ends count units of 1 << 16 bytes but offsets count bytes. [0,2) therefore uses
    // 0x20000 bytes, and a neighbour starting at 2 continues it only from that offset. The tail
    // cut off at 6 begins at 6 << 16 = 393216.
    constexpr u32 bits = 16;
    struct Row {
        std::vector<Backing> adds;
        const char* expected;
    };
    const Row rows[] = {
        // The same memory going on: one element.
        {{{0, 2, a, 0, bits}, {2, 4, a, 0x20000, bits}}, "[0,4)m10@0"},
        // The same memory elsewhere, or other memory: neighbours stay apart.
        {{{0, 2, a, 0, bits}, {2, 4, a, 0x50000, bits}}, "[0,2)m10@0[2,4)m10@327680"},
        {{{0, 2, a, 0, bits}, {2, 4, b, 0x20000, bits}}, "[0,2)m10@0[2,4)m11@131072"},
        // An overwrite in the middle: the tail's offset moves on by its start.
        {{{0, 10, a, 0, bits}, {4, 6, b, 0, bits}}, "[0,4)m10@0[4,6)m11@0[6,10)m10@393216"},
    };
    for (const Row& row : rows) {
        IntervalList<Backing> list;
        for (const Backing& add : row.adds) {
            list.Add(add);
        }
        EXPECT_EQ(Text(list), row.expected);
    }
}

// Gaps returns how many units of the query are uncovered and puts the uncovered pieces in its last
// argument. For [0,30) that is 30 - 2 - 5 = 23.
TEST(IntervalList, GapsAreThePartsNothingCovers) {
    IntervalList<Interval> list;
    list.Add({10, 12});
    list.Add({20, 25});
    struct Row {
        u64 first;
        u64 end;
        u64 missing;
        const char* gaps;
    };
    const Row rows[] = {
        {10, 12, 0, ""},       {8, 13, 3, "[8,10)[12,13)"},
        {0, 30, 23, "[0,10)[12,20)[25,30)"}, {11, 21, 8, "[12,20)"},
        {30, 31, 1, "[30,31)"},
    };
    for (const Row& row : rows) {
        IntervalList<Interval> gaps;
        EXPECT_EQ(list.Gaps(row.first, row.end, gaps), row.missing) << row.first;
        EXPECT_EQ(Text(gaps), row.gaps) << row.first;
    }
}

TEST(BitRuns, RunsOfSetBitsAreFoundAcrossWords) {
    struct Row {
        std::vector<std::pair<u32, u32>> set; // first, count
        const char* runs;
    };
    const Row rows[] = {
        {{}, ""},
        {{{0, 1}}, "[0,1)"},
        {{{63, 2}}, "[63,65)"},
        {{{0, 1024}}, "[0,1024)"},
        {{{5, 3}, {100, 200}, {1023, 1}}, "[5,8)[100,300)[1023,1024)"},
        {{{64, 64}, {128, 64}}, "[64,192)"},
    };
    for (const Row& row : rows) {
        Common::BitArray<1024> bits;
        for (const auto& [first, count] : row.set) {
            bits.SetRange(first, count);
        }
        std::string runs;
        bits.ForEachRun([&](std::size_t first, std::size_t end) {
            runs += fmt::format("[{},{})", first, end);
        });
        EXPECT_EQ(runs, row.runs);
    }
    Common::BitArray<1024> bits;
    // SetRange takes a first bit and a count, so bits 60 to 69 are set. The query ending at 60
    // must not see bit 60.
    bits.SetRange(60, 10);
    EXPECT_TRUE(bits.AnyInRange(69, 100));
    EXPECT_FALSE(bits.AnyInRange(70, 100));
    EXPECT_FALSE(bits.AnyInRange(0, 60));
    // Clears bits 62 to 67, a stretch that crosses bit 64, and must leave 61 and 68 set.
    bits.ClearRange(62, 6);
    EXPECT_TRUE(bits.Get(61));
    EXPECT_FALSE(bits.Get(62));
    EXPECT_TRUE(bits.Get(68));
}

TEST(RegionWalk, RangesAreCutAtFourMebibytesIntoPageRanges) {
    std::string text;
    // The second argument is a size: the range ends at 0x3FF800 + 0x401000 = 0x800800. Both ends
    // fall inside a page, and such a page counts whole, hence page 1023 of region 0 and page 0 of
    // region 2.
    VideoCore::ForEachRegion(0x3FF800, 0x401000, [&](const VideoCore::RegionSpan& span) {
        text += fmt::format("{}:[{},{})", span.index, span.first, span.end);
    });
    EXPECT_EQ(text, "0:[1023,1024)1:[0,1024)2:[0,1)");
    text.clear();
    VideoCore::ForEachRegion(0x1000, 0, [&](const VideoCore::RegionSpan&) { text = "called"; });
    EXPECT_EQ(text, "");
}

} // namespace
