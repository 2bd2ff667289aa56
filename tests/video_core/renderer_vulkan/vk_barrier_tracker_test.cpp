// The buffer barrier tracker against a naive model: per buffer and access
// kind, the set of bytes touched since the last clear.

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;
using Vulkan::BarrierTracker;

// Two buffer values whose hashes pick the same tree, found by search.
std::pair<u64, u64> CollidingBuffers() {
    const u64 first = 0x1000;
    for (u64 b = first + 0x40;; b += 0x40) {
        if (BarrierTracker::TreeIndex(b, Access::Read) ==
            BarrierTracker::TreeIndex(first, Access::Read)) {
            return {first, b};
        }
    }
}

// Union of closed intervals per (buffer, access).
class NaiveModel {
public:
    void Insert(const AddressRange& r, Access a) {
        spans[{r.buffer, a}].push_back({r.first, r.last});
    }
    bool Find(const AddressRange& r, Access a) const {
        const auto it = spans.find({r.buffer, a});
        if (it == spans.end()) {
            return false;
        }
        for (const auto& [first, last] : it->second) {
            if (last >= r.first && r.last >= first) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        spans.clear();
    }

private:
    std::map<std::pair<u64, Access>, std::vector<std::pair<u64, u64>>> spans;
};

TEST(BarrierTracker, SmallCases) {
    const u64 b = 0x5000;
    {
        BarrierTracker t;
        t.InsertRange({b, 0, 99}, Access::Write);
        EXPECT_TRUE(t.FindRange({b, 99, 120}, Access::Write));
        EXPECT_FALSE(t.FindRange({b, 99, 120}, Access::Read));
        EXPECT_FALSE(t.FindRange({b, 100, 120}, Access::Write));
    }
    {
        // Touching ranges stay two nodes; a query across the seam finds one.
        BarrierTracker t;
        t.InsertRange({b, 0, 99}, Access::Read);
        const std::size_t after_first = t.NodeCount();
        t.InsertRange({b, 100, 199}, Access::Read);
        EXPECT_EQ(t.NodeCount(), after_first + 1);
        EXPECT_TRUE(t.FindRange({b, 99, 100}, Access::Read));
    }
    {
        // [50, 150] bridges [0, 99] and [120, 199] into one range; the nodes
        // freed by the merge serve the next insertions.
        BarrierTracker t;
        t.InsertRange({b, 0, 99}, Access::Write);
        t.InsertRange({b, 120, 199}, Access::Write);
        const std::size_t nodes = t.NodeCount();
        t.InsertRange({b, 50, 150}, Access::Write);
        EXPECT_TRUE(t.FindRange({b, 100, 119}, Access::Write));
        EXPECT_FALSE(t.FindRange({b, 200, 300}, Access::Write));
        t.InsertRange({b, 1000, 1099}, Access::Write);
        EXPECT_EQ(t.NodeCount(), nodes);
        // Contained: nothing changes.
        t.InsertRange({b, 10, 20}, Access::Write);
        EXPECT_EQ(t.NodeCount(), nodes);
    }
}

TEST(BarrierTracker, BuffersSharingATreeStayApart) {
    const auto [b1, b2] = CollidingBuffers();
    BarrierTracker t;
    t.InsertRange({b1, 0, 0xFFFF}, Access::Read);
    EXPECT_FALSE(t.FindRange({b2, 0, 0xFFFF}, Access::Read));
    t.InsertRange({b2, 0x100, 0x1FF}, Access::Read);
    EXPECT_TRUE(t.FindRange({b2, 0x1FF, 0x1FF}, Access::Read));
    EXPECT_FALSE(t.FindRange({b2, 0x200, 0xFFFF}, Access::Read));
    EXPECT_TRUE(t.FindRange({b1, 0x200, 0x200}, Access::Read));
}

TEST(BarrierTracker, ClearEmptiesEveryTreeAndNodesAreReused) {
    BarrierTracker t;
    for (u64 b = 0; b < 64; ++b) {
        for (u64 i = 0; i < 20; ++i) {
            t.InsertRange({0x1000 + b * 0x40, i * 10, i * 10 + 4}, (b & 1) ? Access::Write : Access::Read);
        }
    }
    const std::size_t grown = t.NodeCount();
    t.Clear();
    for (u64 b = 0; b < 64; ++b) {
        EXPECT_FALSE(t.FindRange({0x1000 + b * 0x40, 0, ~0ull}, Access::Read));
        EXPECT_FALSE(t.FindRange({0x1000 + b * 0x40, 0, ~0ull}, Access::Write));
    }
    // The next insertion into a tree lands in its root: no node taken.
    const std::size_t before = t.NodeCount();
    t.InsertRange({0x1000, 0, 9}, Access::Read);
    EXPECT_EQ(t.NodeCount(), before);
    // The same shape again fits in the released nodes.
    for (u64 b = 0; b < 64; ++b) {
        for (u64 i = 0; i < 20; ++i) {
            t.InsertRange({0x1000 + b * 0x40, i * 10, i * 10 + 4}, (b & 1) ? Access::Write : Access::Read);
        }
    }
    EXPECT_EQ(t.NodeCount(), grown);
}

// The node links are 21 bits: the tracker says when it is full, so that its
// owner clears it first, and a clear makes every node reusable.
TEST(BarrierTracker, FullAtTheLinkWidthAndReusableAfterAClear) {
    BarrierTracker t;
    u64 i = 0;
    while (!t.Full()) {
        t.InsertRange({0x1000, i * 2, i * 2}, Access::Write);
        ++i;
    }
    EXPECT_EQ(t.NodeCount(), BarrierTracker::MaxNodes);
    EXPECT_TRUE(t.FindRange({0x1000, 0, 0}, Access::Write));
    EXPECT_TRUE(t.FindRange({0x1000, (i - 1) * 2, (i - 1) * 2}, Access::Write));
    EXPECT_FALSE(t.FindRange({0x1000, 1, 1}, Access::Write));
    t.Clear();
    EXPECT_FALSE(t.Full());
    for (u64 j = 0; j < 1000; ++j) {
        t.InsertRange({0x2000, j * 2, j * 2}, Access::Read);
    }
    EXPECT_EQ(t.NodeCount(), BarrierTracker::MaxNodes);
    EXPECT_TRUE(t.FindRange({0x2000, 1998, 1998}, Access::Read));
    EXPECT_FALSE(t.FindRange({0x1000, 0, 0}, Access::Write));
}

// Random insertions, merges, lookups and clears over a few buffers, two of
// them sharing a tree; small coordinates so that ranges touch, overlap and
// bridge often, long runs so that the trees go unbalanced and rebalance.
TEST(BarrierTracker, MatchesTheNaiveModel) {
    const auto [b1, b2] = CollidingBuffers();
    const u64 buffers[] = {b1, b2, 0x7777000, 0xABCDEF00};
    std::mt19937_64 rng{12345};
    for (int round = 0; round < 40; ++round) {
        BarrierTracker t;
        NaiveModel model;
        const u64 space = round % 2 ? 400 : 5000;
        for (int step = 0; step < 3000; ++step) {
            const u64 buffer = buffers[rng() % 4];
            const Access access = rng() % 2 ? Access::Write : Access::Read;
            const u64 first = rng() % space;
            const u64 last = first + rng() % (round % 3 == 0 ? 4 : 40);
            const AddressRange range{buffer, first, last};
            const u32 op = static_cast<u32>(rng() % 100);
            if (op < 45) {
                t.InsertRange(range, access);
                model.Insert(range, access);
            } else if (op < 99) {
                ASSERT_EQ(t.FindRange(range, access), model.Find(range, access))
                    << "round " << round << " step " << step << " buffer " << std::hex << buffer
                    << " [" << first << ", " << last << "] access " << static_cast<u32>(access);
            } else {
                t.Clear();
                model.Clear();
            }
        }
        // Every byte of one buffer, one by one.
        for (u64 x = 0; x < space + 40; ++x) {
            for (const Access a : {Access::Read, Access::Write}) {
                ASSERT_EQ(t.FindRange({b1, x, x}, a), model.Find({b1, x, x}, a))
                    << "round " << round << " byte " << x;
            }
        }
    }
}

} // namespace
