#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/arena.h"
#include "common/lru_cache.h"
#include "common/object_pool.h"
#include "common/recycling_allocator.h"
#include "common/slot_vector.h"
#include "common/unique_function.h"

namespace {

// Counts live objects so that leaks and double destruction show.
struct Tracked {
    explicit Tracked(int value_, int* live_) : value{value_}, live{live_} {
        ++*live;
    }
    Tracked(Tracked&& rhs) noexcept : value{rhs.value}, live{rhs.live} {
        ++*live;
    }
    ~Tracked() {
        --*live;
    }
    int value;
    int* live;
};

TEST(SlotVector, InsertGrowsByDoublingAndReusesLastFreedSlot) {
    Common::SlotVector<int> slots;
    EXPECT_EQ(slots.insert(10).index, 0u);
    EXPECT_EQ(slots.Capacity(), 1u);
    EXPECT_EQ(slots.insert(11).index, 1u);
    EXPECT_EQ(slots.Capacity(), 2u);
    EXPECT_EQ(slots.insert(12).index, 2u);
    EXPECT_EQ(slots.Capacity(), 4u);

    slots.erase(Common::SlotId{1});
    EXPECT_FALSE(slots.Contains(Common::SlotId{1}));
    EXPECT_EQ(slots.insert(21).index, 1u);
    EXPECT_EQ(slots[Common::SlotId{1}], 21);

    EXPECT_EQ(slots.insert(13).index, 3u);
    EXPECT_EQ(slots.Capacity(), 4u);
    EXPECT_EQ(slots.insert(14).index, 4u);
    EXPECT_EQ(slots.Capacity(), 8u);

    // Growth moved the elements but kept their ids.
    const int expected[] = {10, 21, 12, 13, 14};
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(slots[Common::SlotId{i}], expected[i]) << "slot " << i;
    }
}

TEST(SlotVector, MostRecentlyFreedSlotComesBackFirst) {
    Common::SlotVector<int> slots;
    slots.Reserve(8);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(slots.insert(i).index, static_cast<u32>(i));
    }
    slots.erase(Common::SlotId{2});
    slots.erase(Common::SlotId{4});
    EXPECT_EQ(slots.insert(40).index, 4u);
    EXPECT_EQ(slots.insert(20).index, 2u);
    EXPECT_EQ(slots.insert(6).index, 6u);
}

TEST(SlotVector, DestroysEveryStoredElementOnceThroughGrowthAndErase) {
    int live = 0;
    {
        Common::SlotVector<Tracked> slots;
        std::vector<Common::SlotId> ids;
        for (int i = 0; i < 70; ++i) { // crosses a 64-bit word of the stored set
            ids.push_back(slots.insert(i, &live));
        }
        EXPECT_EQ(live, 70);
        slots.erase(ids[3]);
        slots.erase(ids[65]);
        EXPECT_EQ(live, 68);
        EXPECT_EQ(slots[ids[66]].value, 66);
    }
    EXPECT_EQ(live, 0);
}

TEST(SlotVector, AggregateArgumentsLeaveTheRestZeroed) {
    struct Record {
        u64 base;
        u32 size;
        u32 scratch[16];
    };
    Common::SlotVector<Record> slots;
    const Common::SlotId id = slots.insert(u64{0x1000}, u32{64});
    EXPECT_EQ(slots[id].base, 0x1000u);
    EXPECT_EQ(slots[id].size, 64u);
    for (u32 word : slots[id].scratch) {
        EXPECT_EQ(word, 0u);
    }
}

TEST(SlotId, InvalidIsAllOnesAndIdsHashByIndex) {
    Common::SlotId none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.index, 0xFFFFFFFFu);
    EXPECT_TRUE(Common::SlotId{0});
    EXPECT_EQ(std::hash<Common::SlotId>{}(Common::SlotId{7}), std::hash<u32>{}(7));
    EXPECT_LT(Common::SlotId{1}, Common::SlotId{2});
}

TEST(ObjectPool, ObjectsNeverMoveAcrossChunks) {
    Common::ObjectPool<std::string> pool(2);
    std::string* a = pool.Create("first");
    std::string* b = pool.Create("second");
    std::string* c = pool.Create("third");
    EXPECT_EQ(b, a + 1);
    EXPECT_NE(c, b + 1); // a second chunk
    EXPECT_EQ(*a, "first");
    EXPECT_EQ(*b, "second");
    EXPECT_EQ(*c, "third");
}

TEST(ObjectPool, ReleaseContentsDestroysAllAndReusesMemory) {
    int live = 0;
    Common::ObjectPool<Tracked> pool(2);
    Tracked* first = pool.Create(1, &live);
    pool.Create(2, &live);
    pool.Create(3, &live);
    EXPECT_EQ(live, 3);
    pool.ReleaseContents();
    EXPECT_EQ(live, 0);

    // One merged chunk of four now: four objects are contiguous.
    Tracked* objects[4];
    for (int i = 0; i < 4; ++i) {
        objects[i] = pool.Create(i, &live);
    }
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(objects[i], objects[0] + i);
    }
    (void)first;

    pool.ReleaseContents();
    Tracked* again = pool.Create(9, &live);
    EXPECT_EQ(again, objects[0]); // a full first chunk of the same size is reused
    EXPECT_EQ(live, 1);
}

TEST(ObjectPool, PartlyUsedPoolKeepsItsFirstChunk) {
    int live = 0;
    Common::ObjectPool<Tracked> pool(4);
    Tracked* first = pool.Create(1, &live);
    pool.ReleaseContents();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(pool.Create(2, &live), first);
}

// A distinct element type per test, so that no other user shares the kept block.
template <int N>
struct Element {
    int value[4];
};

TEST(RecyclingAllocator, NextListThatFitsGetsTheLargestBlockBack) {
    using List = std::vector<Element<1>, Common::RecyclingAllocator<Element<1>>>;
    const Element<1>* large = nullptr;
    {
        List small_list(10);
        List large_list(1000);
        large = large_list.data();
    } // both go back; the larger is kept
    List fits;
    fits.reserve(1000);
    EXPECT_EQ(fits.data(), large);
    List second; // the block is lent out once
    second.reserve(10);
    EXPECT_NE(second.data(), large);
}

TEST(RecyclingAllocator, LargerRequestTakesFreshMemoryAndKeepsContents) {
    using List = std::vector<Element<2>, Common::RecyclingAllocator<Element<2>>>;
    { List list(100); }
    List grown;
    for (int i = 0; i < 5000; ++i) {
        grown.push_back({{i, i + 1, i + 2, i + 3}});
    }
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(grown[static_cast<size_t>(i)].value[3], i + 3);
    }
}

TEST(RecyclingAllocator, EachThreadKeepsItsOwnBlock) {
    using List = std::vector<Element<3>, Common::RecyclingAllocator<Element<3>>>;
    const Element<3>* kept = nullptr;
    {
        List list(500);
        kept = list.data();
    }
    const Element<3>* other = nullptr;
    std::thread{[&] {
        List list;
        list.reserve(500);
        other = list.data();
    }}.join();
    EXPECT_NE(other, kept);
    List list;
    list.reserve(500);
    EXPECT_EQ(list.data(), kept);
}

TEST(Arena, HandsOutAlignedDisjointMemoryAndReusesItAfterReset) {
    Common::Arena arena{1024};
    // Past one chunk, and one request larger than a chunk.
    constexpr std::size_t sizes[] = {1, 7, 16, 100, 1000, 5000, 3, 600};
    std::vector<std::byte*> first;
    for (const std::size_t bytes : sizes) {
        auto* const memory = static_cast<std::byte*>(arena.Allocate(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % Common::Arena::ALIGNMENT, 0u);
        std::fill_n(memory, bytes, static_cast<std::byte>(first.size()));
        first.push_back(memory);
    }
    // Each block still holds what was written to it: none overlaps another.
    for (std::size_t i = 0; i < first.size(); ++i) {
        for (std::size_t b = 0; b < sizes[i]; ++b) {
            ASSERT_EQ(first[i][b], static_cast<std::byte>(i)) << "block " << i;
        }
    }
    const std::size_t capacity = arena.Capacity();
    arena.Reset();
    for (const std::size_t bytes : sizes) {
        (void)arena.Allocate(bytes);
    }
    EXPECT_EQ(arena.Capacity(), capacity);
    arena.Reset();
    EXPECT_EQ(arena.Allocate(1), first[0]);
}

TEST(ArenaAllocator, TakesFromTheScopesArenaAndFreesOnlyHeapBlocks) {
    using List = std::vector<int, Common::ArenaAllocator<int>>;
    Common::Arena arena;
    List outside(10, 1);
    {
        const Common::ScopedArena scope{arena};
        List inside(1000, 2);
        EXPECT_GT(arena.Capacity(), 0u);
        // Grown inside the scope: the old heap block is freed, the new one
        // comes from the arena.
        outside.resize(5000, 3);
        {
            Common::Arena inner_arena;
            const Common::ScopedArena inner{inner_arena};
            EXPECT_EQ(Common::ScopedArena::Current(), &inner_arena);
        }
        EXPECT_EQ(Common::ScopedArena::Current(), &arena);
        // The scope is this thread's alone.
        const Common::Arena* seen_by_other = &arena;
        std::thread{[&] { seen_by_other = Common::ScopedArena::Current(); }}.join();
        EXPECT_EQ(seen_by_other, nullptr);
        EXPECT_EQ(inside[999], 2);
    }
    EXPECT_EQ(Common::ScopedArena::Current(), nullptr);
    // Grown again outside: from the heap; the arena block is left alone.
    outside.resize(20000, 4);
    EXPECT_EQ(outside[9], 1);
    EXPECT_EQ(outside[4999], 3);
    EXPECT_EQ(outside[19999], 4);
}

TEST(UniqueFunction, CallsMovesAndDestroysItsCallableOnce) {
    int live = 0;
    {
        auto owned = std::make_unique<Tracked>(5, &live);
        Common::UniqueFunction<int, int> add{[t = std::move(owned)](int x) { return t->value + x; }};
        EXPECT_TRUE(add);
        EXPECT_EQ(add(2), 7);

        Common::UniqueFunction<int, int> moved{std::move(add)};
        EXPECT_FALSE(add); // NOLINT: moved-from is empty by contract
        EXPECT_EQ(moved(3), 8);
        EXPECT_EQ(live, 1);

        Common::UniqueFunction<int, int> assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_EQ(assigned(0), 5);
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(UniqueFunction, PassesReferenceArguments) {
    Common::UniqueFunction<void, std::vector<int>&> append{[](std::vector<int>& v) { v.push_back(1); }};
    std::vector<int> values;
    append(values);
    append(values);
    EXPECT_EQ(values.size(), 2u);
}

std::vector<int> Order(Common::LeastRecentlyUsedCache<int>& lru, u64 limit = ~u64{0} >> 1) {
    std::vector<int> order;
    lru.ForEachItemBelow(limit, [&](int key) { order.push_back(key); });
    return order;
}

TEST(LeastRecentlyUsedCache, TouchMovesOnlyOnNewerTicks) {
    Common::LeastRecentlyUsedCache<int> lru;
    const std::size_t a = lru.Insert(1, 10);
    const std::size_t b = lru.Insert(2, 20);
    const std::size_t c = lru.Insert(3, 30);
    EXPECT_EQ(Order(lru), (std::vector<int>{1, 2, 3}));

    lru.Touch(a, 10); // not newer: stays least recent
    EXPECT_EQ(Order(lru), (std::vector<int>{1, 2, 3}));

    lru.Touch(a, 40); // the least recent item moves; its successor becomes first
    EXPECT_EQ(Order(lru), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(lru.Front(), 2);

    lru.Touch(c, 50); // from the middle
    EXPECT_EQ(Order(lru), (std::vector<int>{2, 1, 3}));

    lru.Free(b);
    EXPECT_EQ(Order(lru), (std::vector<int>{1, 3}));
    // The freed index is reused, and goes to the most recent end.
    EXPECT_EQ(lru.Insert(4, 60), b);
    EXPECT_EQ(Order(lru), (std::vector<int>{1, 3, 4}));
}

TEST(LeastRecentlyUsedCache, WalkStopsAtTheTickLimitAndMayFree) {
    Common::LeastRecentlyUsedCache<int> lru;
    std::vector<std::size_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(lru.Insert(i, static_cast<u64>(i * 10)));
    }
    std::vector<int> evicted;
    lru.ForEachItemBelow(20, [&](int key) {
        evicted.push_back(key);
        lru.Free(ids[static_cast<std::size_t>(key)]);
    });
    EXPECT_EQ(evicted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Order(lru), (std::vector<int>{3, 4}));

    // A limit that wrapped below zero is negative in the signed comparison.
    EXPECT_TRUE(Order(lru, u64{0} - 16).empty());

    // A visitor returning true stops the walk.
    int visits = 0;
    lru.ForEachItemBelow(100, [&](int) { return ++visits == 1; });
    EXPECT_EQ(visits, 1);
}

} // namespace
