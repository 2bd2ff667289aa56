// Real faults under the runtime's exception handling: a watched write, a
// read-protected read, the command-processor flag, and a read-only page of
// the guest's own that must end in the runtime's fault report.

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/gpu/gpu_host_fixture.h"
#include "tests/video_core/page_manager/test_rasterizer.h"
#include "video_core/page_manager/page_manager.h"

namespace {

using VideoCore::PageManager;

constexpr u64 BlockSize = 0x10000;

// The GPU library started with the runtime's host table, the runtime's fault
// handler installed, and a page manager on the memory rasterizer: once per
// process (the handler registry lives as long).
struct FaultSetup {
    FaultSetup() {
        gpu_host_test::start_gpu();
        os_install_fault_handler(fault);
        pages = new PageManager(&rasterizer);
        rasterizer.caches.pages = pages;
        block = static_cast<u8*>(
            VirtualAlloc(nullptr, BlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        base = reinterpret_cast<u64>(block);
        rasterizer.MapMemory(base, BlockSize);
    }
    PageTest::MemoryRasterizer rasterizer;
    PageManager* pages = nullptr;
    u8* block = nullptr;
    u64 base = 0;
};

FaultSetup& Get() {
    static FaultSetup setup;
    return setup;
}

TEST(PageFaults, AWatchedWriteInvalidatesAndLands) {
    FaultSetup& s = Get();
    (void)s.rasterizer.caches.Take();
    s.rasterizer.cp_thread = Common::GetCurrentThreadNativeId() + 1;
    s.pages->UpdatePageWatchers<true>(s.base, PageManager::PageSize);
    auto* cell = reinterpret_cast<volatile u64*>(s.block + 0x18);
    *cell = 0x1122334455667788ull;
    EXPECT_EQ(*cell, 0x1122334455667788ull);
    EXPECT_EQ(s.pages->PageByte(s.base), 0);
    const std::string at = fmt::format("{:#x}", s.base + 0x18);
    EXPECT_EQ(s.rasterizer.caches.Take(),
              (std::vector<std::string>{"buffer.InvalidateMemory(" + at + ", 8, false)",
                                        "texture.InvalidateMemory(" + at + ", 8)"}));

    // From the command-processor thread the flag is set.
    s.rasterizer.cp_thread = Common::GetCurrentThreadNativeId();
    s.pages->UpdatePageWatchers<true>(s.base + 0x1000, PageManager::PageSize);
    auto* second = reinterpret_cast<volatile u32*>(s.block + 0x1000);
    *second = 7;
    EXPECT_EQ(*second, 7u);
    EXPECT_EQ(s.rasterizer.caches.Take(),
              (std::vector<std::string>{
                  fmt::format("buffer.InvalidateMemory({:#x}, 8, true)", s.base + 0x1000),
                  fmt::format("texture.InvalidateMemory({:#x}, 8)", s.base + 0x1000)}));
    s.rasterizer.cp_thread = 0;
}

TEST(PageFaults, AReadProtectedReadIsReadBackFirst) {
    FaultSetup& s = Get();
    auto* cell = reinterpret_cast<volatile u32*>(s.block + 0x2040);
    *cell = 0xCAFE;
    (void)s.rasterizer.caches.Take();
    PageManager::RegionBits mask;
    const u64 region = s.base & ~(PageManager::RegionSize - 1);
    mask.Set((s.base + 0x2000 - region) >> PageManager::PageBits);
    s.pages->UpdatePageWatchersForRegion<true, true>(region, mask);
    EXPECT_EQ(*cell, 0xCAFEu);
    EXPECT_EQ(s.rasterizer.caches.Take(),
              (std::vector<std::string>{
                  fmt::format("buffer.ReadMemory({:#x}, 8, false, false)", s.base + 0x2040)}));
}

// The last bytes of a mapping with nothing mapped after it: a write to the
// last dword of a write-watched page and a read of it on a read-protected
// page (the readback modes' two faults) are taken, the range kept to the page.
TEST(PageFaults, TheLastDwordOfAnIsolatedMappingIsTaken) {
    FaultSetup& s = Get();
    constexpr u64 Page = PageManager::PageSize;
    // Two pages, only the first mapped for the GPU.
    auto* isolated = static_cast<u8*>(
        VirtualAlloc(nullptr, 2 * Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(isolated, nullptr);
    const u64 at = reinterpret_cast<u64>(isolated);
    s.rasterizer.MapMemory(at, Page);
    (void)s.rasterizer.caches.Take();

    s.pages->UpdatePageWatchers<true>(at, Page);
    auto* last = reinterpret_cast<volatile u32*>(isolated + Page - 4);
    *last = 0x600DF00Du;
    EXPECT_EQ(*last, 0x600DF00Du);
    EXPECT_EQ(s.pages->PageByte(at), 0);
    EXPECT_EQ(s.rasterizer.caches.Take(),
              (std::vector<std::string>{
                  fmt::format("buffer.InvalidateMemory({:#x}, 4, false)", at + Page - 4),
                  fmt::format("texture.InvalidateMemory({:#x}, 4)", at + Page - 4)}));

    PageManager::RegionBits mask;
    const u64 region = at & ~(PageManager::RegionSize - 1);
    mask.Set((at - region) >> PageManager::PageBits);
    s.pages->UpdatePageWatchersForRegion<true, true>(region, mask);
    EXPECT_EQ(*last, 0x600DF00Du);
    EXPECT_EQ(s.rasterizer.caches.Take(),
              (std::vector<std::string>{
                  fmt::format("buffer.ReadMemory({:#x}, 4, false, false)", at + Page - 4)}));

    s.rasterizer.UnmapMemory(at, Page);
    (void)s.rasterizer.caches.Take();
    VirtualFree(isolated, 0, MEM_RELEASE);
}

TEST(PageFaultsDeathTest, AGuestReadOnlyPageEndsInTheRuntimesReport) {
    EXPECT_EXIT(
        {
            FaultSetup& s = Get();
            DWORD old = 0;
            VirtualProtect(s.block + 0x3000, 0x1000, PAGE_READONLY, &old);
            *reinterpret_cast<volatile u32*>(s.block + 0x3000) = 1;
        },
        testing::ExitedWithCode(4), "FAULT exception");
}

} // namespace
