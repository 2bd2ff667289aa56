// The stream ring's placement, laps and waits on fake ticks.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer.h"

namespace {

using VideoCore::StreamRing;

// Ticks under the test's control; records every wait.
class FakeTicks final : public VideoCore::TickSource {
public:
    u64 CurrentTick() const override {
        return current;
    }
    u64 KnownGpuTick() const override {
        return known;
    }
    void Refresh() override {
        ++refreshes;
        known = device;
    }
    void Wait(u64 tick) override {
        waits.push_back(tick);
        device = std::max(device, tick);
        known = device;
    }

    u64 current = 1;
    u64 known = 0;
    u64 device = 0;
    int refreshes = 0;
    std::vector<u64> waits;
};

struct Piece {
    u64 size;
    u64 alignment;
    bool may_wait;
    // The offset handed out, or none when the request fails.
    std::optional<u64> offset;
};

// Places and watches each piece in turn, one tick per piece unless `same_tick`.
void Place(StreamRing& ring, FakeTicks& ticks, const std::vector<Piece>& pieces,
         bool same_tick = false) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const bool placed = ring.PrepareMap(p.size, p.alignment, p.may_wait);
        ASSERT_EQ(placed, p.offset.has_value()) << "piece " << i;
        if (placed) {
            EXPECT_EQ(ring.Offset(), *p.offset) << "piece " << i;
            ring.AdvanceAndWatch();
            if (!same_tick) {
                ++ticks.current;
            }
        }
    }
}

TEST(StreamRing, PlacementAndWrap) {
    FakeTicks ticks;
    StreamRing ring{ticks, 1024, 1, false};
    Place(ring, ticks,
        {
            {1025, 0, true, std::nullopt}, // larger than the ring
            {100, 0, true, 0},
            {100, 64, true, 128},          // aligned up
            {796, 0, true, 228},           // ends exactly at 1024: no wrap
        });
    EXPECT_TRUE(ticks.waits.empty()) << "the first lap never waits";
    EXPECT_EQ(ring.Offset(), 1024u);
    // One byte more than is left wraps to 0, and waits for the previous lap's
    // first watch (tick 1, end 100) only.
    Place(ring, ticks, {{1, 0, true, 0}});
    EXPECT_EQ(ticks.waits, (std::vector<u64>{1}));
}

TEST(StreamRing, TooLargeLeavesTheRingUnchanged) {
    FakeTicks ticks;
    StreamRing ring{ticks, 256, 1, false};
    Place(ring, ticks, {{200, 0, true, 0}});
    EXPECT_FALSE(ring.PrepareMap(257, 16, true));
    EXPECT_EQ(ring.Offset(), 200u);
    EXPECT_EQ(ring.PieceSize(), 200u);
}

TEST(StreamRing, AfterAWrapOnlyWatchesBelowTheEndAreWaitedFor) {
    FakeTicks ticks;
    StreamRing ring{ticks, 1000, 1, false};
    // Lap 1: ticks 1..4 end at 250, 500, 750, 1000.
    Place(ring, ticks, {{250, 0, true, 0}, {250, 0, true, 250}, {250, 0, true, 500},
                      {250, 0, true, 750}});
    // Wrap; the GPU finished tick 1 but the ring does not know yet: a refresh
    // finds it without a wait.
    ticks.device = 1;
    Place(ring, ticks, {{200, 0, false, 0}});
    EXPECT_TRUE(ticks.waits.empty());
    EXPECT_EQ(ticks.refreshes, 1);
    // Up to 400 needs tick 2, unfinished: may_wait false fails.
    const u64 offset_before = ring.Offset();
    EXPECT_FALSE(ring.PrepareMap(200, 0, false));
    EXPECT_EQ(ring.Offset(), offset_before);
    // With waiting, ticks 2 is waited for, not 3 or 4.
    Place(ring, ticks, {{200, 0, true, 200}});
    EXPECT_EQ(ticks.waits, (std::vector<u64>{2}));
    // Past 750: tick 3 and then 4.
    Place(ring, ticks, {{500, 0, true, 400}});
    EXPECT_EQ(ticks.waits, (std::vector<u64>{2, 3, 4}));
    // Nothing left of lap 1 to wait for.
    Place(ring, ticks, {{50, 0, false, 900}});
    EXPECT_EQ(ticks.waits.size(), 3u);
}

TEST(StreamRing, OneWatchPerTick) {
    FakeTicks ticks;
    StreamRing ring{ticks, 4096, 1, false};
    Place(ring, ticks, {{10, 0, true, 0}, {20, 0, true, 10}}, true);
    ASSERT_EQ(ring.Watches().size(), 1u);
    EXPECT_EQ(ring.Watches()[0].tick, 1u);
    EXPECT_EQ(ring.Watches()[0].end, 30u);
    ++ticks.current;
    Place(ring, ticks, {{5, 0, true, 30}}, true);
    ASSERT_EQ(ring.Watches().size(), 2u);
    EXPECT_EQ(ring.Watches()[1].tick, 2u);
    EXPECT_EQ(ring.Watches()[1].end, 35u);
    EXPECT_EQ(ring.LastUseTick(), 2u);
}

TEST(StreamRing, WatchListsGrowPastTheirFirstEntries) {
    FakeTicks ticks;
    StreamRing ring{ticks, 1 << 20, 1, false};
    std::vector<Piece> pieces;
    for (u64 i = 0; i < 600; ++i) {
        pieces.push_back({16, 0, true, i * 16});
    }
    Place(ring, ticks, pieces);
    ASSERT_EQ(ring.Watches().size(), 600u);
    EXPECT_EQ(ring.Watches()[599].end, 600u * 16);
}

TEST(StreamRing, NonCoherentPiecesAreWholeAtoms) {
    FakeTicks ticks;
    StreamRing ring{ticks, 1024, 64, true};
    // 100 bytes at alignment 16 take 128 bytes at a multiple of 64.
    Place(ring, ticks, {{8, 0, true, 0}, {100, 16, true, 64}});
    EXPECT_EQ(ring.PieceSize(), 128u);
    EXPECT_EQ(ring.Offset(), 192u);
    // Alignment 48 with atom 64: the least common multiple, 192.
    Place(ring, ticks, {{1, 48, true, 192}});
    EXPECT_EQ(ring.PieceSize(), 64u);
}

} // namespace
