// Direct memory, flexible memory and the POSIX mappings, called in-process
// as the guest calls them.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "memory_fixture.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

using namespace memory_test;

namespace {

constexpr uint64_t k64K = 0x10000;
constexpr int32_t kFixed = 0x10;
constexpr int32_t kNoOverwrite = 0x80;
// k_mmap reports failure with this all-ones pointer, so a null check alone would miss it.
void* const kMapFailed = reinterpret_cast<void*>(intptr_t{-1});

// Every test starts and ends with an empty extent table: it releases what it
// allocated, so the search results below are absolute.
class DirectMemory : public ::testing::Test {
protected:
    // Places chosen by the runtime have to come from this address window; the flexible memory
    // tests set the same one and check a result against its bounds.
    void SetUp() override { os_va_window(0x800000000ull, 0x10000000000ull); }
    // Extents are released first, while views of them may still be mapped, and the release must
    // succeed all the same. The unmap passes length 0, so a mapping is identified here by its
    // start address alone.
    void TearDown() override {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            EXPECT_EQ(k_dm_release(it->first, it->second), 0);
        for (void* p : mapped_) EXPECT_EQ(k_munmap_sce(p, 0), 0);
    }
    // Allocates and remembers the extent; returns the result code.
    int32_t allocate(uint64_t start, uint64_t end, uint64_t len, uint64_t align, uint64_t* out) {
        const int32_t r = k_dm_allocate(start, end, len, align, 0, out);
        // Only successes are remembered, so a test may provoke a refusal through this helper
        // without TearDown releasing something that was never allocated.
        if (r == 0) held_.push_back({*out, len});
        return r;
    }
    uint64_t allocate_ok(uint64_t len, uint64_t align = 0) {
        // Starts at a value no test expects, so a failed allocation cannot pass for an extent at
        // offset 0, which is a valid result.
        uint64_t at = ~0ull;
        EXPECT_EQ(allocate(0, 0, len, align, &at), 0);
        return at;
    }
    // Drops the extent from held_ as well, or TearDown would release it a second time and fail.
    // The ASSERT leaves only this helper; the calling test carries on.
    void release(uint64_t start, uint64_t len) {
        ASSERT_EQ(k_dm_release(start, len), 0);
        for (size_t i = 0; i < held_.size(); ++i)
            if (held_[i].first == start && held_[i].second == len) {
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    void* map(uint64_t len, int32_t prot, uint64_t phys, void* hint = nullptr, int32_t flags = 0) {
        // The slot works both ways: it carries the hint in and the mapped address out.
        void* p = hint;
        EXPECT_EQ(k_dm_map(&p, len, prot, flags, static_cast<int64_t>(phys), 0), 0);
        if (p) mapped_.push_back(p);
        return p;
    }
    // Needed after a test unmaps a view itself: TearDown expects 0 from each unmap, and a second
    // unmap of the same address is refused.
    void forget_mapping(void* p) {
        for (size_t i = 0; i < mapped_.size(); ++i)
            if (mapped_[i] == p) mapped_.erase(mapped_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::vector<std::pair<uint64_t, uint64_t>> held_;
    std::vector<void*> mapped_;
};

// Returns 0 when the query fails, which equals none of the PAGE_ constants the tests compare with.
DWORD host_protection(void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(p, &mbi, sizeof mbi) == 0) return 0;
    return mbi.Protect;
}

TEST_F(DirectMemory, SizeIsSixGiB) {
    EXPECT_EQ(k_dm_size(), 0x180000000ull);
    EXPECT_EQ(kDirectMemorySize, 0x180000000ull);
}

TEST_F(DirectMemory, TwoAllocationsAreAdjacentAtTheGranularity) {
    EXPECT_EQ(allocate_ok(0x10000), 0u);
    EXPECT_EQ(allocate_ok(0x10000), 0x10000u);
    // 16 KiB asked, but a view can only start at a 64 KiB boundary.
    EXPECT_EQ(allocate_ok(0x4000), 0x20000u);
    // An alignment of 0x4000 is raised to 64 KiB too: the previous extent covers 0x20000 to
    // 0x24000, yet the next one starts at 0x30000 and not at 0x24000.
    EXPECT_EQ(allocate_ok(0x4000, 0x4000), 0x30000u);
}

// One search: the extents in `taken` are set up first, then a single request is made with the
// remaining fields. An `end` of 0 means up to the end of the space, and `at` counts only when
// `result` is 0.
struct SearchCase {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> taken; // extents allocated first, at these places
    uint64_t start, end, len, align;
    int32_t result;
    uint64_t at;
};

class DirectMemorySearch : public DirectMemory, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(DirectMemorySearch, FindsTheFirstFit) {
    const SearchCase& c = GetParam();
    for (const auto& [start, len] : c.taken) {
        uint64_t at = 0;
        // A window exactly as long as the extent leaves one possible place, so the table can be
        // laid out with holes.
        ASSERT_EQ(allocate(start, start + len, len, 0, &at), 0) << c.what;
        ASSERT_EQ(at, start) << c.what;
    }
    // 0xDEAD is no possible offset, because results are multiples of 64 KiB. It must still be
    // there after a refusal: a failed call may not write the out slot.
    uint64_t at = 0xDEAD;
    EXPECT_EQ(allocate(c.start, c.end, c.len, c.align, &at), c.result) << c.what;
    EXPECT_EQ(at, c.result == 0 ? c.at : 0xDEAD) << c.what;
}

const uint64_t kTop = 0x180000000ull;

// In the hole cases 0 to 0x10000 and 0x30000 to 0x40000 are taken. The hole of 0x20000 bytes fits
// two units at 0x10000, while three units go behind the last extent, to 0x40000. One page beyond
// the space is 0x170000000 + 0x10004000 = 0x180004000, 16 KiB too far. Rounding the start near the
// top of u64 up to 64 KiB would wrap to 0 and find free space there, so that case must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectMemorySearch,
    ::testing::Values(
        SearchCase{"empty table", {}, 0, 0, k64K, 0, 0, 0},
        SearchCase{"start rounded up to 64 KiB", {}, 0x4000, 0, k64K, 0, 0, k64K},
        SearchCase{"larger alignment", {{0, k64K}}, 0, 0, k64K, 0x100000, 0, 0x100000},
        SearchCase{"hole between two extents", {{0, k64K}, {3 * k64K, k64K}}, 0, 0, 2 * k64K, 0, 0,
                   k64K},
        SearchCase{"hole too small", {{0, k64K}, {3 * k64K, k64K}}, 0, 0, 3 * k64K, 0, 0, 4 * k64K},
        SearchCase{"search window inside the space", {}, 3 * k64K, 4 * k64K, k64K, 0, 0, 3 * k64K},
        SearchCase{"window already taken", {{3 * k64K, k64K}}, 3 * k64K, 4 * k64K, k64K, 0, KERR_ENOMEM,
                   0},
        SearchCase{"end above the space means the whole space", {}, kTop - k64K, kTop + 0x1000000,
                   k64K, 0, 0, kTop - k64K},
        SearchCase{"last range of the space", {}, kTop - 0x10000000, 0, 0x10000000, 0, 0,
                   kTop - 0x10000000},
        SearchCase{"one page beyond the space", {}, kTop - 0x10000000, 0, 0x10004000, 0, KERR_ENOMEM,
                   0},
        SearchCase{"whole space", {}, 0, 0, kTop, 0, 0, 0},
        SearchCase{"larger than the space", {}, 0, 0, kTop + k64K, 0, KERR_ENOMEM, 0},
        SearchCase{"start above end", {}, 5 * k64K, 4 * k64K, k64K, 0, KERR_ENOMEM, 0},
        SearchCase{"start near the top of u64 does not wrap", {}, ~0ull - 0x1000, 0, k64K, 0,
                   KERR_ENOMEM, 0},
        SearchCase{"zero length", {}, 0, 0, 0, 0, KERR_EINVAL, 0},
        SearchCase{"length not a multiple of 16 KiB", {}, 0, 0, 0x1000, 0, KERR_EINVAL, 0},
        SearchCase{"alignment not a power of two", {}, 0, 0, k64K, 0x30000, KERR_EINVAL, 0}),
    [](const ::testing::TestParamInfo<SearchCase>& info) {
        // gtest does not accept spaces or punctuation in a test name, so the index is used and
        // `what` appears in the failure messages instead.
        return "case" + std::to_string(info.index);
    });

TEST_F(DirectMemory, NullOutPointerIsRefused) {
    EXPECT_EQ(k_dm_allocate(0, 0, k64K, 0, 0, nullptr), KERR_EINVAL);
}

TEST_F(DirectMemory, FreedRangesAreReusedInAnyTableOrder) {
    EXPECT_EQ(allocate_ok(k64K), 0u);
    EXPECT_EQ(allocate_ok(k64K), k64K);
    EXPECT_EQ(allocate_ok(k64K), 2 * k64K);
    // Release moves the last extent into the freed slot: the table is now unordered.
    release(0, k64K);
    EXPECT_EQ(allocate_ok(k64K), 0u);
    release(k64K, k64K);
    // Offset 0 is taken again, so the hole at 64 KiB is one unit long. Two units do not fit and go
    // after the extent at 2 * k64K, to 3 * k64K.
    EXPECT_EQ(allocate_ok(2 * k64K), 3 * k64K);
    // The single unit then fills the hole that was skipped, although later extents exist.
    EXPECT_EQ(allocate_ok(k64K), k64K);
}

TEST_F(DirectMemory, ReleaseNeedsAnExactExtent) {
    // Has to exist before the calls under test, since it is the constructor that points the
    // runtime log at the file searched below.
    LogCapture log;
    const uint64_t a = allocate_ok(k64K);
    EXPECT_EQ(k_dm_release(a, 0x8000), KERR_EINVAL);
    EXPECT_TRUE(log.contains("sceKernelReleaseDirectMemory: no extent 0+0x8000 (partial release is "
                             "not implemented)"))
        << log.text();
    // The second half of the extent: it lies inside and ends at the same place, but neither start
    // nor length match.
    EXPECT_EQ(k_dm_release(a + 0x8000, 0x8000), KERR_EINVAL);
    EXPECT_EQ(k_dm_release(0x500000, k64K), KERR_EINVAL);
    EXPECT_TRUE(log.contains("no extent 0x500000+0x10000 (partial")) << log.text();
    // The extent stays allocated.
    EXPECT_EQ(allocate_ok(k64K), k64K);
}

TEST_F(DirectMemory, FullTableRefusesEvenWithSpaceLeft) {
    // 4096 extents of 64 KiB cover only 256 MiB of the 6 GiB, so the refusal that follows comes
    // from the number of extents and not from lack of space. The runtime's table size must agree
    // with this number.
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(allocate_ok(k64K), i * k64K);
    uint64_t at = 0;
    EXPECT_EQ(allocate(0, 0, k64K, 0, &at), KERR_ENOMEM);
    // Releasing one extent frees a table entry and a range together, and the next request gets
    // exactly that range at 0x640000.
    release(100 * k64K, k64K);
    EXPECT_EQ(allocate_ok(k64K), 100 * k64K);
}

// Two extents fill the space without a gap, so here the table has entries left and the space is
// what runs out. Even the smallest length, 16 KiB, is refused.
TEST_F(DirectMemory, ExhaustedSpaceRefuses) {
    EXPECT_EQ(allocate_ok(kTop - k64K), 0u);
    EXPECT_EQ(allocate_ok(k64K), kTop - k64K);
    uint64_t at = 0;
    EXPECT_EQ(allocate(0, 0, 0x4000, 0, &at), KERR_ENOMEM);
}

struct MapArgCase {
    const char* what;
    bool null_slot;
    uint64_t len;
    int64_t phys;
};

// Each case breaks one argument rule and must give KERR_EINVAL. The range beyond 6 GiB ends at
// 0x17FFFC000 + 0x8000 = 0x180004000. In the last case offset plus length exceeds INT64_MAX, so a
// bounds check that adds them as signed values would overflow.
TEST_F(DirectMemory, MappingArgumentsAreChecked) {
    const MapArgCase cases[] = {
        {"null address slot", true, k64K, 0},
        {"zero length", false, 0, 0},
        {"length not a multiple of 16 KiB", false, 0x1000, 0},
        {"negative physical offset", false, k64K, -0x10000},
        {"range beyond 6 GiB", false, 0x8000, 0x17FFFC000},
        {"offset beyond 6 GiB", false, 0x4000, 0x180000000},
        {"range wrapping around", false, 0x4000, INT64_MAX - 0x1000},
    };
    for (const MapArgCase& c : cases) {
        // A recognisable value that must survive, since a refused call may not touch the caller's
        // address slot.
        void* p = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(k_dm_map(c.null_slot ? nullptr : &p, c.len, 3, 0, c.phys, 0), KERR_EINVAL) << c.what;
        EXPECT_EQ(p, reinterpret_cast<void*>(0x1234)) << c.what;
    }
}

TEST_F(DirectMemory, LastPageOfTheSpaceIsAccepted) {
    LogCapture log;
    // The arguments pass; a 16 KiB physical offset cannot start a host view
    // (64 KiB granularity), so the mapping fails at once and says so (it used
    // to try every place of the guest window first, for about a minute).
    void* p = nullptr;
    // 0x17FFFC000 + 0x4000 is exactly 0x180000000, so the range ends at the limit without crossing
    // it.
    const int32_t r = k_dm_map(&p, 0x4000, 3, 0, 0x17FFFC000, 0);
    // Any answer but KERR_EINVAL shows that the bounds check let the range through; whether the
    // host can place the view is a separate question.
    EXPECT_NE(r, KERR_EINVAL);
    if (r == 0) {
        mapped_.push_back(p);
    } else {
        EXPECT_EQ(r, KERR_ENOMEM);
        EXPECT_EQ(p, nullptr);
        char expected[96];
        // The null pointer is printed with %p here too, because its text form depends on the C
        // library.
        snprintf(expected, sizeof expected, "MapDirectMemory(%p,0x4000,phys 0x17fffc000) failed",
                 static_cast<void*>(nullptr));
        EXPECT_TRUE(log.contains(expected)) << log.text();
    }
    // The last 64 KiB of the space maps.
    auto* q = static_cast<volatile uint8_t*>(map(k64K, 3, kTop - k64K));
    ASSERT_NE(q, nullptr);
    q[k64K - 1] = 0x5A;
    EXPECT_EQ(q[k64K - 1], 0x5A);
}

TEST_F(DirectMemory, TwoMappingsShowTheSameBytes) {
    const uint64_t phys = allocate_ok(2 * k64K);
    auto* a = static_cast<volatile uint8_t*>(map(2 * k64K, 3, phys));
    auto* b = static_cast<volatile uint8_t*>(map(2 * k64K, 3, phys));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Marks each 4 KiB page with its number, 0x80 for the first up to 0x9F for the last. The 0x80
    // bit keeps page 0 from being marked with 0, which untouched memory could show as well.
    for (uint64_t i = 0; i < 2 * k64K; i += 0x1000) a[i] = static_cast<uint8_t>(i >> 12 | 0x80);
    for (uint64_t i = 0; i < 2 * k64K; i += 0x1000)
        ASSERT_EQ(b[i], static_cast<uint8_t>(i >> 12 | 0x80)) << i;
    b[7] = 0x42;
    EXPECT_EQ(a[7], 0x42);
    // A view of the second half sees the same bytes at its own start.
    auto* c = static_cast<volatile uint8_t*>(map(k64K, 1, phys + k64K));
    ASSERT_NE(c, nullptr);
    // The second half starts at i = 0x10000, and 0x10000 >> 12 is 0x10, so the byte there is 0x90.
    EXPECT_EQ(c[0], static_cast<uint8_t>(0x10 | 0x80));
    // Unmapping one alias leaves the other working.
    ASSERT_EQ(k_munmap_sce(const_cast<uint8_t*>(a), 2 * k64K), 0);
    forget_mapping(const_cast<uint8_t*>(a));
    EXPECT_EQ(runtime_memory_is_mapped(const_cast<uint8_t*>(a), 1), 0);
    EXPECT_EQ(b[7], 0x42);
}

TEST_F(DirectMemory, FixedPlacement) {
    LogCapture log;
    const uint64_t phys = allocate_ok(k64K);
    void* first = map(k64K, 3, phys);
    ASSERT_NE(first, nullptr);
    // In use: neither fixed mode replaces a mapping.
    for (int32_t flags : {kFixed, kFixed | kNoOverwrite}) {
        // Set again for each mode, because the slot is both the requested address and the result.
        void* p = first;
        EXPECT_EQ(k_dm_map(&p, k64K, 3, flags, static_cast<int64_t>(phys), 0), KERR_ENOMEM) << flags;
        EXPECT_EQ(p, first);
    }
    EXPECT_TRUE(log.contains("MapDirectMemory(")) << log.text();
    // The offset printed is 0 because the extent was the first one in an empty table.
    EXPECT_TRUE(log.contains(",0x10000,phys 0) failed")) << log.text();
    // Free again: a fixed mapping lands exactly there.
    ASSERT_EQ(k_munmap_sce(first, k64K), 0);
    forget_mapping(first);
    // The view was unmapped but the extent was not released, so the same physical range can be
    // mapped again.
    EXPECT_EQ(map(k64K, 3, phys, first, kFixed), first);
}

struct ProtCase {
    int32_t prot;
    DWORD host;
};

TEST_F(DirectMemory, ProtectionKeepsTheLowThreeBits) {
    const uint64_t phys = allocate_ok(k64K);
    // 0x30: the GPU's read and write bits, which the host view ignores.
    const ProtCase cases[] = {{1, PAGE_READONLY}, {3, PAGE_READWRITE}, {0x33, PAGE_READWRITE},
                              {0x31, PAGE_READONLY}, {5, PAGE_EXECUTE_READ},
                              {7, PAGE_EXECUTE_READWRITE}};
    // Only prot & 7 decides: 0x33 gives 3, read and write, and 0x31 gives 1, read only. The six
    // views share one extent and stay mapped together until TearDown, so different protections on
    // the same bytes must be able to coexist.
    for (const ProtCase& c : cases) {
        void* p = map(k64K, c.prot, phys);
        ASSERT_NE(p, nullptr) << c.prot;
        EXPECT_EQ(host_protection(p), c.host) << c.prot;
    }
}

// Both unmap forms refuse an address that is no mapping's start and leave
// everything mapped; the image case used to unmap the program's own code.
TEST_F(DirectMemory, UnmapOfAWrongAddressFailsAndKeepsEverything) {
    const uint64_t phys = allocate_ok(2 * k64K);
    void* gone = map(k64K, 3, phys);
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(k_munmap_sce(gone, k64K), 0);
    forget_mapping(gone);
    auto* live = static_cast<volatile uint8_t*>(map(2 * k64K, 3, phys));
    ASSERT_NE(live, nullptr);
    void* flex = nullptr;
    ASSERT_EQ(k_flex_map(&flex, 2 * k64K, 3, 0), 0);
    static int image_data = 5;
    // In order: an address already unmapped, null, the middle of a direct view, the middle of a
    // flexible mapping, static data of this program and the base of its image. None is the start
    // of a live mapping.
    void* const wrong[] = {gone,
                           nullptr,
                           const_cast<uint8_t*>(live) + k64K,
                           static_cast<char*>(flex) + 0x4000,
                           &image_data,
                           GetModuleHandleW(nullptr)};
    for (void* a : wrong) {
        // The two forms report the same refusal differently: this one returns the error code, the
        // next one -1.
        EXPECT_EQ(k_munmap_sce(a, 0x4000), KERR_EINVAL) << a;
        EXPECT_EQ(k_munmap(a, 0x4000), -1) << a;
    }
    EXPECT_EQ(runtime_memory_is_mapped(const_cast<uint8_t*>(live), 2 * k64K), 1);
    EXPECT_EQ(runtime_memory_is_mapped(flex, 2 * k64K), 1);
    // Writing the last byte would fault if one of the refused calls had removed the end of the
    // view.
    live[2 * k64K - 1] = 1;
    EXPECT_EQ(image_data, 5);
    // Mapped directly and not through the fixture's helper, so TearDown does not know about it and
    // the test has to unmap it.
    EXPECT_EQ(k_munmap_sce(flex, 2 * k64K), 0);
}

// The first direct mapping of a process makes the backing store. One that
// exists already (made by the OS layer's own first map, or by a racing first
// mapping) is no failure: it used to end the process as "backing store failed".
int first_mapping_after_the_store() {
    if (os_dm_init(kDirectMemorySize) != 0) return 2;
    void* p = nullptr;
    return k_dm_map(&p, k64K, 3, 0, 0, 0) == 0 && p ? 0 : 1;
}

int racing_first_mappings() {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> mapped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ++ready;
            // Spins until all eight threads have counted themselves in, so that their first
            // mappings start as close together as possible. Without it an early thread could
            // finish making the store before the others begin.
            while (ready.load() < kThreads) {
            }
            void* p = nullptr;
            // All threads map the same physical range, which is allowed, so each of them must
            // succeed.
            if (k_dm_map(&p, k64K, 3, 0, 0, 0) == 0 && p) ++mapped;
        });
    for (std::thread& t : threads) t.join();
    return mapped.load() == kThreads ? 0 : 1;
}

// Death tests run in a fresh process each, where no backing store exists yet.
TEST(DirectMemoryDeathTest, FirstMappingTakesAStoreThatExists) {
    EXPECT_EXIT(std::_Exit(first_mapping_after_the_store()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(racing_first_mappings()), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Flexible memory

class FlexibleMemory : public ::testing::Test {
protected:
    void SetUp() override { os_va_window(0x800000000ull, 0x10000000000ull); }
};

TEST_F(FlexibleMemory, LengthAndSlotAreChecked) {
    // Lengths must be non-zero multiples of 16 KiB. 0x6000 is a multiple of 4 KiB but one and a
    // half times 16 KiB, so a check against the host page size would let it through.
    const uint64_t bad_lengths[] = {0, 0x1000, 0x4001, 0x6000};
    for (uint64_t len : bad_lengths) {
        void* p = nullptr;
        EXPECT_EQ(k_flex_map(&p, len, 3, 0), KERR_EINVAL) << len;
        EXPECT_EQ(k_flex_map_named(&p, len, 3, 0, "pool"), KERR_EINVAL) << len;
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(k_flex_map(nullptr, 0x4000, 3, 0), KERR_EINVAL);
}

TEST_F(FlexibleMemory, MapsZeroedMemoryInTheGuestWindow) {
    void* p = nullptr;
    ASSERT_EQ(k_flex_map_named(&p, 0x8000, 3, 0, "pool"), 0);
    const uint64_t a = reinterpret_cast<uint64_t>(p);
    EXPECT_GE(a, 0x800000000ull);
    EXPECT_LT(a, 0x10000000000ull);
    auto* bytes = static_cast<volatile uint8_t*>(p);
    EXPECT_EQ(bytes[0], 0);
    // 0x7FFF is the last byte of the 0x8000 mapped, so both ends are checked for zero and the
    // write below reaches the end.
    EXPECT_EQ(bytes[0x7FFF], 0);
    bytes[0x7FFF] = 9;
    EXPECT_EQ(bytes[0x7FFF], 9);
    EXPECT_EQ(runtime_memory_is_mapped(p, 0x8000), 1);
    EXPECT_EQ(k_munmap_sce(p, 0x8000), 0);
    EXPECT_EQ(runtime_memory_is_mapped(p, 1), 0);
}

TEST_F(FlexibleMemory, PlacementModes) {
    LogCapture log;
    void* first = nullptr;
    ASSERT_EQ(k_flex_map(&first, 0x10000, 1, 0), 0);
    EXPECT_EQ(host_protection(first), static_cast<DWORD>(PAGE_READONLY));
    for (int32_t flags : {kFixed, kFixed | kNoOverwrite}) {
        void* p = first;
        EXPECT_EQ(k_flex_map(&p, 0x10000, 3, flags), KERR_ENOMEM) << flags;
        // A refused fixed request leaves the address in the slot; it is not set to null.
        EXPECT_EQ(p, first);
    }
    char expected[64];
    snprintf(expected, sizeof expected, "MapFlexibleMemory(%p,0x10000) failed", first);
    EXPECT_TRUE(log.contains(expected)) << log.text();
    // Without the fixed flag the address is a hint only.
    void* other = first;
    ASSERT_EQ(k_flex_map(&other, 0x10000, 3, 0), 0);
    EXPECT_NE(other, first);
    ASSERT_EQ(k_munmap_sce(first, 0x10000), 0);
    void* again = first;
    // With the place free again, both flags together succeed, so the second flag does not refuse a
    // free address.
    ASSERT_EQ(k_flex_map(&again, 0x10000, 3, kFixed | kNoOverwrite), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(k_munmap_sce(again, 0x10000), 0);
    EXPECT_EQ(k_munmap_sce(other, 0x10000), 0);
}

// ---------------------------------------------------------------------------
// POSIX mappings

TEST(PosixMappings, AnonymousMappingsAreServed) {
    const int32_t ok_flags[] = {0x1000 | 0x2, 0x1000 | 0x1, 0x1000 | 0x400 | 0x20000 | 0x2};
    for (int32_t flags : ok_flags) {
        void* p = k_mmap(nullptr, 0x10000, 3, flags, -1, 0);
        ASSERT_NE(p, kMapFailed) << flags;
        ASSERT_NE(p, nullptr) << flags;
        static_cast<volatile uint8_t*>(p)[0xFFFF] = 1;
        EXPECT_EQ(k_munmap(p, 0x10000), 0);
    }
    // Fixed at a place in use fails; free again it lands there.
    void* p = k_mmap(nullptr, 0x10000, 3, 0x1002, -1, 0);
    ASSERT_NE(p, kMapFailed);
    // 0x1012 is the 0x1002 of the first mapping plus the fixed bit 0x10.
    EXPECT_EQ(k_mmap(p, 0x10000, 3, 0x1012, -1, 0), kMapFailed);
    ASSERT_EQ(k_munmap(p, 0x10000), 0);
    EXPECT_EQ(k_mmap(p, 0x10000, 3, 0x1012, -1, 0), p);
    EXPECT_EQ(k_munmap(p, 0x10000), 0);
    // The address is no longer the start of a mapping, so a second unmap is an error and not a
    // silent success.
    EXPECT_EQ(k_munmap(p, 0x10000), -1);
}

// Flags 0x1001 are served with fd -1 in the test above, so it is the descriptor 5 that gets the
// first case refused. The second case lacks the 0x1000 bit the served ones share. The logged line
// shows flags in hex and fd in decimal.
TEST(PosixMappings, EverythingElseIsRefusedWithALine) {
    LogCapture log;
    struct Case {
        int32_t flags;
        int32_t fd;
        const char* line;
    };
    const Case cases[] = {
        {0x1001, 5, "mmap: unsupported flags 0x1001 fd 5"},
        {0x2, -1, "mmap: unsupported flags 0x2 fd -1"},
        {0x1000 | 0x4, -1, "mmap: unsupported flags 0x1004 fd -1"},
        {0x1000 | 0x40000, -1, "mmap: unsupported flags 0x41000 fd -1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(k_mmap(nullptr, 0x10000, 3, c.flags, c.fd, 0), kMapFailed) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST(PosixMappings, SyncAndLockDoNothing) {
    alignas(16) static char buffer[64];
    // The buffer is static data of the test program and no runtime mapping, and both calls still
    // answer 0.
    EXPECT_EQ(k_msync(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(k_mlock(buffer, sizeof buffer), 0);
}

// ---------------------------------------------------------------------------
// Host-side probe

TEST(MemoryIsMapped, ProbesEveryPage) {
    void* block = os_map_anon(nullptr, 0x20000, 3, OS_MAP_ANYWHERE);
    ASSERT_NE(block, nullptr);
    auto* base = static_cast<uint8_t*>(block);
    // Takes one 4 KiB page out of the middle: 0 to 0x10000 and 0x11000 to 0x20000 stay committed,
    // and the ranges below are chosen around that gap.
    ASSERT_TRUE(VirtualFree(base + 0x10000, 0x1000, MEM_DECOMMIT));
    EXPECT_EQ(runtime_memory_is_mapped(base, 0x10000), 1);
    // A length of 0 at a mapped address counts as mapped.
    EXPECT_EQ(runtime_memory_is_mapped(base + 0xFFFF, 0), 1);
    EXPECT_EQ(runtime_memory_is_mapped(base + 0xFFFF, 1), 1);
    // One byte before the missing page, two bytes long.
    EXPECT_EQ(runtime_memory_is_mapped(base + 0xFFFF, 2), 0);
    EXPECT_EQ(runtime_memory_is_mapped(base, 0x20000), 0);
    // 0x11000 + 0xF000 = 0x20000, the whole part behind the gap, so the gap does not affect ranges
    // that start after it.
    EXPECT_EQ(runtime_memory_is_mapped(base + 0x11000, 0xF000), 1);
    EXPECT_EQ(runtime_memory_is_mapped(nullptr, 1), 0);
    // base + SIZE_MAX wraps around to just below base, so an end computed without an overflow
    // check would make the range look empty.
    EXPECT_EQ(runtime_memory_is_mapped(base, SIZE_MAX), 0);
    EXPECT_EQ(os_unmap(block), 0);
}

// ---------------------------------------------------------------------------
// Host table

TEST(MemoryTable, RowsResolveByNid) {
    struct Row {
        const char* name;
        void* fn;
    };
    const Row rows[] = {
        {"sceKernelGetDirectMemorySize", reinterpret_cast<void*>(&k_dm_size)},
        {"sceKernelAllocateDirectMemory", reinterpret_cast<void*>(&k_dm_allocate)},
        {"sceKernelReleaseDirectMemory", reinterpret_cast<void*>(&k_dm_release)},
        {"sceKernelMapDirectMemory", reinterpret_cast<void*>(&k_dm_map)},
        {"sceKernelMapFlexibleMemory", reinterpret_cast<void*>(&k_flex_map)},
        {"sceKernelMapNamedFlexibleMemory", reinterpret_cast<void*>(&k_flex_map_named)},
        {"sceKernelMunmap", reinterpret_cast<void*>(&k_munmap_sce)},
        {"mmap", reinterpret_cast<void*>(&k_mmap)},
        {"munmap", reinterpret_cast<void*>(&k_munmap)},
        {"msync", reinterpret_cast<void*>(&k_msync)},
        {"sceKernelMlock", reinterpret_cast<void*>(&k_mlock)},
    };
    // Ties the list above to the runtime's table: a function added to the table fails here until
    // it gets a row as well.
    EXPECT_EQ(memory_symbols_count, sizeof rows / sizeof rows[0]);
    for (const Row& r : rows) {
        char nid[12];
        rt_nid(r.name, nid);
        // The lookup key is the nid, then # and the library name; the same nid under another
        // library must not resolve, as the last check shows.
        const std::string key = std::string(nid) + "#libkernel";
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 0), r.fn) << r.name;
        // Read directly after the lookup it belongs to, before the next one can change it.
        EXPECT_STREQ(rt_resolve_name(), r.name);
        EXPECT_EQ(rt_resolve(key.c_str(), r.name, 1), nullptr) << r.name;
        EXPECT_EQ(rt_resolve((std::string(nid) + "#libSceGnmDriver").c_str(), r.name, 0), nullptr);
    }
}

} // namespace
