#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_os.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

constexpr uint64_t k64K = 0x10000;

bool is_free(uint64_t address, uint64_t len) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (!VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof(mbi))) return false;
    return mbi.State == MEM_FREE &&
           reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize >= address + len;
}

// A free stretch of address space high up, for window tests.
uint64_t free_stretch(uint64_t len) {
    for (uint64_t a = 0x300000000000ull; a < 0x700000000000ull; a += 0x10000000000ull)
        if (is_free(a, len)) return a;
    return 0;
}

TEST(OsMemory, PageSizes) {
    EXPECT_EQ(os_page_size(), 0x1000u);
    EXPECT_EQ(os_dm_granularity(), 0x10000u);
}

TEST(OsMemory, FixedModesNeedAFreeHint) {
    EXPECT_EQ(os_map_anon(nullptr, k64K, 3, OS_MAP_FIXED_NOREPLACE), nullptr);
    EXPECT_EQ(os_map_anon(nullptr, k64K, 3, OS_MAP_FIXED), nullptr);
    const uint64_t base = free_stretch(4 * k64K);
    ASSERT_NE(base, 0u);
    void* hint = reinterpret_cast<void*>(base);
    void* p = os_map_anon(hint, k64K, 3, OS_MAP_FIXED_NOREPLACE);
    ASSERT_EQ(p, hint);
    EXPECT_EQ(static_cast<char*>(p)[100], 0); // zeroed
    static_cast<char*>(p)[100] = 5;
    // The address is in use now: both fixed modes refuse it; anywhere goes elsewhere.
    EXPECT_EQ(os_map_anon(hint, k64K, 3, OS_MAP_FIXED_NOREPLACE), nullptr);
    EXPECT_EQ(os_map_anon(hint, k64K, 3, OS_MAP_FIXED), nullptr);
    void* q = os_map_anon(hint, k64K, 3, OS_MAP_ANYWHERE);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, hint);
    EXPECT_EQ(static_cast<char*>(p)[100], 5); // the first mapping is untouched
    EXPECT_EQ(os_unmap(q), 0);
    EXPECT_EQ(os_unmap(p), 0);
    EXPECT_EQ(os_unmap(p), -1);
}

TEST(OsMemory, ProtectionChanges) {
    void* p = os_map_anon(nullptr, 0x1000, 1, OS_MAP_ANYWHERE);
    ASSERT_NE(p, nullptr);
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(p, &mbi, sizeof(mbi));
    EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_READONLY));
    const struct {
        int prot;
        DWORD host;
    } table[] = {{0, PAGE_NOACCESS},    {1, PAGE_READONLY},     {2, PAGE_READWRITE},
                 {3, PAGE_READWRITE},   {4, PAGE_EXECUTE},      {5, PAGE_EXECUTE_READ},
                 {6, PAGE_EXECUTE_READWRITE}, {7, PAGE_EXECUTE_READWRITE}};
    for (const auto& row : table) {
        ASSERT_EQ(os_protect(p, 0x1000, row.prot), 0);
        VirtualQuery(p, &mbi, sizeof(mbi));
        EXPECT_EQ(mbi.Protect, row.host) << row.prot;
    }
    EXPECT_EQ(os_protect(reinterpret_cast<void*>(0x1000), 0x1000, 3), -1);
    os_unmap(p);
}

// Window placement: next fit from the cursor, one wrap to lo, then the host's choice.
TEST(OsMemory, WindowPlacementWrapsOnceThenFails) {
    const uint64_t lo = free_stretch(8 * k64K);
    ASSERT_NE(lo, 0u);
    const uint64_t hi = lo + 4 * k64K;
    os_va_window(lo, hi);
    void* a = os_map_anon(nullptr, k64K, 3, OS_MAP_ANYWHERE);
    void* b = os_map_anon(nullptr, 0x1000, 3, OS_MAP_ANYWHERE); // cursor rounds up to 64 KiB
    void* c = os_map_anon(nullptr, k64K, 3, OS_MAP_ANYWHERE);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a), lo);
    EXPECT_EQ(reinterpret_cast<uint64_t>(b), lo + k64K);
    EXPECT_EQ(reinterpret_cast<uint64_t>(c), lo + 2 * k64K);
    ASSERT_EQ(os_unmap(a), 0);
    // Only lo..lo+64K and the last 64 KiB are free: 128 KiB fits nowhere in the
    // window, so after two passes the host picks an address outside it.
    void* big = os_map_anon(nullptr, 2 * k64K, 3, OS_MAP_ANYWHERE);
    ASSERT_NE(big, nullptr);
    const uint64_t at = reinterpret_cast<uint64_t>(big);
    EXPECT_TRUE(at + 2 * k64K <= lo || at >= hi) << std::hex << at;
    // 64 KiB: the cursor's pass takes the last slot, the next one wraps to lo.
    void* d = os_map_anon(nullptr, k64K, 3, OS_MAP_ANYWHERE);
    void* e = os_map_anon(nullptr, k64K, 3, OS_MAP_ANYWHERE);
    EXPECT_EQ(reinterpret_cast<uint64_t>(d), lo + 3 * k64K);
    EXPECT_EQ(reinterpret_cast<uint64_t>(e), lo);
    for (void* p : {b, c, big, d, e}) os_unmap(p);
    os_va_window(0, 0);
    // Without a window, placement is skipped and the host chooses.
    void* f = os_map_anon(nullptr, k64K, 3, OS_MAP_ANYWHERE);
    EXPECT_NE(f, nullptr);
    os_unmap(f);
}

TEST(OsMemory, DirectMemoryViewsAliasTheSection) {
    const uint64_t lo = free_stretch(16 * k64K);
    ASSERT_NE(lo, 0u);
    os_va_window(lo, lo + 16 * k64K);
    // The first map creates the 6 GiB section; a page near its end is reachable.
    auto* a = static_cast<uint32_t*>(os_dm_map(nullptr, k64K, 3, 0x20000, OS_MAP_ANYWHERE));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a), lo);
    // The section exists already: there is nothing to make, and views alias it.
    EXPECT_EQ(os_dm_init(0x180000000ull), 0);
    EXPECT_EQ(os_dm_init(0), -1);
    auto* b = static_cast<uint32_t*>(os_dm_map(reinterpret_cast<void*>(lo + 4 * k64K), k64K, 1,
                                               0x20000, OS_MAP_FIXED));
    ASSERT_EQ(reinterpret_cast<uint64_t>(b), lo + 4 * k64K);
    a[3] = 0x12345678;
    EXPECT_EQ(b[3], 0x12345678u);
    // The hint is in use: a fixed mode tries nothing else.
    EXPECT_EQ(os_dm_map(b, k64K, 3, 0, OS_MAP_FIXED_NOREPLACE), nullptr);
    void* end = os_dm_map(nullptr, k64K, 3, 0x180000000ull - k64K, OS_MAP_ANYWHERE);
    EXPECT_NE(end, nullptr);
    EXPECT_EQ(os_dm_map(nullptr, k64K, 3, 0x180000000ull, OS_MAP_ANYWHERE), nullptr);
    EXPECT_EQ(os_unmap(b), 0);
    EXPECT_EQ(os_unmap(a), 0);
    if (end) os_unmap(end);
    os_va_window(0, 0);
}

// Regression: each racing first map made a section of its own, so views of one
// physical offset did not alias.
TEST(OsMemory, RacingFirstDirectMemoryMapsShareOneSection) {
    const std::string log = scratch_dir("dmrace") + "/dm.log";
    const ChildResult r = run_child(self_exe(), "runtime_startup_tests", {"--child", "dm-race", log});
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
}

// Regression: a placement that failed for a reason other than the place (here a
// physical offset that cannot start a view) went on through every 64 KiB of the
// window: about a minute for the guest's 1 TiB window, hours for this one.
TEST(OsMemory, WindowSearchStopsAtAFailureThatIsNotAboutThePlace) {
    os_va_window(0x800000000ull, 0x700000000000ull);
    std::promise<void*> promise;
    std::future<void*> result = promise.get_future();
    std::thread([p = std::move(promise)]() mutable {
        p.set_value(os_dm_map(nullptr, k64K, 3, 0x4000, OS_MAP_ANYWHERE));
    }).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The search still holds the window lock: no later test could place anything.
        fprintf(stderr, "os_dm_map with a misaligned offset is still searching the window\n");
        fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(result.get(), nullptr);
    os_va_window(0, 0);
}

// Only mappings made by this layer are ever released, and only at their base: a
// guest's wrong address must not unmap host memory (under Wine an address inside
// any view, the program's own image among them, unmapped that whole view).
TEST(OsMemory, UnmapReleasesOnlyItsOwnMappingsAtTheirBase) {
    auto* anon = static_cast<char*>(os_map_anon(nullptr, 2 * k64K, 3, OS_MAP_ANYWHERE));
    auto* view = static_cast<char*>(os_dm_map(nullptr, 2 * k64K, 3, 0, OS_MAP_ANYWHERE));
    auto* host = static_cast<char*>(VirtualAlloc(nullptr, k64K, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(anon, nullptr);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(host, nullptr);
    static int image_data = 7;
    const struct {
        const char* what;
        void* address;
    } refused[] = {
        {"inside an anonymous mapping", anon + k64K},
        {"inside a view", view + 0x1000},
        {"host memory not made here", host},
        {"no mapping at all", nullptr},
        // Last: with the fault this took the test program's own code away.
        {"the program's image", GetModuleHandleW(nullptr)},
        {"data inside the program's image", &image_data},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(os_unmap(c.address), -1) << c.what;
        MEMORY_BASIC_INFORMATION mbi{};
        if (c.address) {
            ASSERT_NE(VirtualQuery(c.address, &mbi, sizeof(mbi)), 0u) << c.what;
            EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_COMMIT)) << c.what;
        }
    }
    anon[2 * k64K - 1] = 1;
    view[2 * k64K - 1] = 2;
    host[k64K - 1] = 3;
    EXPECT_EQ(image_data, 7);
    EXPECT_EQ(os_unmap(anon), 0);
    EXPECT_EQ(os_unmap(view), 0);
    EXPECT_EQ(os_unmap(view), -1);
    EXPECT_TRUE(VirtualFree(host, 0, MEM_RELEASE));
}

TEST(OsMemory, SafeReadNeverFaults) {
    uint64_t v = 0x1122334455667788ull, out = 0;
    EXPECT_EQ(os_safe_read(&out, &v, 8), 8u);
    EXPECT_EQ(out, v);
    EXPECT_EQ(os_safe_read(&out, reinterpret_cast<void*>(0x10), 8), 0u);
    // A read running into an inaccessible page returns what came before it.
    auto* two = static_cast<char*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(two, nullptr);
    memset(two, 0xAB, 0x2000);
    DWORD old = 0;
    VirtualProtect(two + 0x1000, 0x1000, PAGE_NOACCESS, &old);
    char buffer[64];
    EXPECT_EQ(os_safe_read(buffer, two + 0x1000 - 16, sizeof(buffer)), 16u);
    EXPECT_EQ(static_cast<unsigned char>(buffer[15]), 0xABu);
    VirtualFree(two, 0, MEM_RELEASE);
}

TEST(OsMemory, AlignedBlocks) {
    for (size_t align : {16u, 64u, 4096u}) {
        void* p = os_alloc_aligned(align, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    }
}

} // namespace
