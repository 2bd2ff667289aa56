// The rasterizer's set of GPU-mapped guest ranges and its memory entry points.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"

namespace {

// One object plays both caches, so their calls end up in a single list and the order between them
// can be checked. The prefix tells the two apart; the InvalidateMemory overloads differ in the
// on_cp_thread parameter.
class RecordingCaches final : public Vulkan::BufferCacheMemory, public Vulkan::TextureCacheMemory {
public:
    void InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override {
        calls.push_back(fmt::format("buffer.Invalidate({:#x}, {:#x}, {})", addr, size, on_cp_thread));
    }
    void ReadMemory(u64 addr, u64 size, bool is_write, bool on_cp_thread) override {
        calls.push_back(
            fmt::format("buffer.Read({:#x}, {:#x}, {}, {})", addr, size, is_write, on_cp_thread));
    }
    void InvalidateMemory(u64 addr, u64 size) override {
        calls.push_back(fmt::format("texture.Invalidate({:#x}, {:#x})", addr, size));
    }
    void UnmapMemory(u64 addr, u64 size) override {
        calls.push_back(fmt::format("texture.Unmap({:#x}, {:#x})", addr, size));
    }
    // Hands over the list and leaves an empty one, so the next Take shows only calls made since
    // this one.
    std::vector<std::string> Take() {
        return std::exchange(calls, {});
    }

private:
    std::vector<std::string> calls;
};

struct Query {
    u64 addr;
    u64 size;
    bool mapped;
};

void ExpectMapped(Vulkan::RasterizerMemory& memory, const std::vector<Query>& queries) {
    for (const Query& q : queries) {
        EXPECT_EQ(memory.IsMapped(q.addr, q.size), q.mapped)
            << std::hex << "[" << q.addr << ", +" << q.size << ")";
    }
}

TEST(RasterizerMemory, MapsJoinAndUnmapsSplit) {
    RecordingCaches caches;
    Vulkan::RasterizerMemory memory{caches, caches};
    memory.MapMemory(0x1000, 0x1000);
    memory.MapMemory(0x2000, 0x1000);
    // A map of size 0 adds nothing: the query at 0x9000 below expects the address to be unmapped.
    memory.MapMemory(0x9000, 0);
    ExpectMapped(memory, {
                             {0x1800, 0x1000, true},  // across the seam of two maps
                             {0x1000, 0x2000, true},
                             {0x0FFF, 0x10, false},
                             {0x2FFF, 0x2, false},
                             {0x1000, 0, false},      // size 0
                             {0x9000, 1, false},
                             {~0ull - 4, 0x10, false}, // wraps
                         });
    // Cuts a hole into the joined range [0x1000, 0x3000), which leaves [0x1000, 0x1800) and
    // [0x1900, 0x3000). Queries that touch the hole with even one byte must fail.
    memory.UnmapMemory(0x1800, 0x100);
    // The buffer cache is told before the texture cache. The maps above left no entry, so mapping
    // alone calls neither.
    EXPECT_EQ(caches.Take(), (std::vector<std::string>{"buffer.Invalidate(0x1800, 0x100, false)",
                                                       "texture.Unmap(0x1800, 0x100)"}));
    ExpectMapped(memory, {
                             {0x1000, 0x800, true},
                             {0x1900, 0x1700, true},
                             {0x17FF, 0x2, false},
                             {0x18FF, 0x2, false},
                             {0x1800, 0x100, false},
                         });
}

TEST(RasterizerMemory, FaultEntryPointsReachTheCachesOnlyForMappedRanges) {
    RecordingCaches caches;
    Vulkan::RasterizerMemory memory{caches, caches};
    memory.MapMemory(0x10000, 0x4000);
    EXPECT_TRUE(memory.InvalidateMemory(0x10008, 8, true));
    // 0x13FF8 + 8 is 0x14000, the exclusive end of the mapping, so the last eight bytes still
    // count as mapped.
    EXPECT_TRUE(memory.ReadMemory(0x13FF8, 8, false));
    // An invalidation goes to both caches, a read to the buffer cache alone.
    EXPECT_EQ(caches.Take(), (std::vector<std::string>{"buffer.Invalidate(0x10008, 0x8, true)",
                                                       "texture.Invalidate(0x10008, 0x8)",
                                                       "buffer.Read(0x13ff8, 0x8, false, false)"}));
    // Half mapped, empty and wrapping ranges do nothing.
    EXPECT_FALSE(memory.InvalidateMemory(0x13FFC, 8, false));
    // Starts four bytes below the mapping, while the call above ends four bytes past it. A partly
    // mapped range is refused as a whole and not trimmed.
    EXPECT_FALSE(memory.ReadMemory(0xFFFC, 8, false));
    EXPECT_FALSE(memory.InvalidateMemory(0x10000, 0, false));
    // ~0 - 2 plus 8 overflows to 5, so a plain comparison of end addresses could take the range
    // for a small one.
    EXPECT_FALSE(memory.ReadMemory(~0ull - 2, 8, false));
    EXPECT_TRUE(caches.Take().empty());
}

} // namespace
