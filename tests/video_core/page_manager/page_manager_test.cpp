// Page watchers and their protection on a recording implementation; the
// fault handler's choice on made-up fault records.

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/thread.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/video_core/page_manager/test_rasterizer.h"
#include "video_core/page_manager/page_manager.h"

namespace {

using Core::MemoryPermission;
using VideoCore::PageManager;

constexpr u64 Page = PageManager::PageSize;
// A region-aligned base, mapped for the GPU in these tests.
constexpr u64 Base = 0x10'0000'0000;

struct ProtectCall {
    u64 address;
    u64 size;
    MemoryPermission permission;
    bool operator==(const ProtectCall&) const = default;
};

void PrintTo(const ProtectCall& c, std::ostream* os) {
    *os << fmt::format("Protect({:#x}, {:#x}, {})", c.address, c.size,
                       static_cast<u32>(c.permission));
}

class RecordingImpl final : public PageManager::Impl {
public:
    explicit RecordingImpl(std::vector<ProtectCall>& calls_) : calls{calls_} {}
    void Protect(u64 address, u64 size, MemoryPermission permission) override {
        calls.push_back({address, size, permission});
    }

private:
    std::vector<ProtectCall>& calls;
};

class PageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rasterizer.MapMemory(Base, 0x100'0000);
        pages = std::make_unique<PageManager>(&rasterizer, std::make_unique<RecordingImpl>(calls));
    }

    std::vector<ProtectCall> Take() {
        return std::exchange(calls, {});
    }

    PageTest::MemoryRasterizer rasterizer;
    std::vector<ProtectCall> calls;
    std::unique_ptr<PageManager> pages;
};

constexpr auto R = MemoryPermission::Read;
constexpr auto RW = MemoryPermission::ReadWrite;
constexpr auto None = MemoryPermission::None;

TEST_F(PageManagerTest, RangesTouchTheirPagesAndAdjacentChangesShareOneProtect) {
    pages->UpdatePageWatchers<true>(Base, 0);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(rasterizer.is_mapped_calls.load(), 0);
    pages->UpdatePageWatchers<true>(Base + 1, 0);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, Page, R}}));
    pages->UpdatePageWatchers<false>(Base + 1, 0);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, Page, RW}}));

    // Two untouched pages: one call; a second watcher changes nothing.
    pages->UpdatePageWatchers<true>(Base + 0x800, Page);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, 2 * Page, R}}));
    pages->UpdatePageWatchers<true>(Base, 2 * Page);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(pages->PageByte(Base), 2);
    pages->UpdatePageWatchers<false>(Base, 2 * Page);
    EXPECT_TRUE(Take().empty());
    pages->UpdatePageWatchers<false>(Base, 2 * Page);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, 2 * Page, RW}}));
}

TEST_F(PageManagerTest, RunsTakeUnchangedPagesBetweenChangesButNotAfter) {
    pages->UpdatePageWatchers<true>(Base + 1 * Page, Page);
    pages->UpdatePageWatchers<true>(Base + 4 * Page, Page);
    (void)Take();
    // Pages 0, 2 and 3 change; 1 lies between them, 4 trails.
    pages->UpdatePageWatchers<true>(Base, 5 * Page);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, 4 * Page, R}}));

    // A page of another permission splits the run.
    PageManager::RegionBits bit7;
    bit7.Set(7);
    pages->UpdatePageWatchersForRegion<true, true>(Base, bit7);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 7 * Page, Page, None}}));
    pages->UpdatePageWatchers<true>(Base + 6 * Page, 3 * Page);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 6 * Page, Page, R},
                                                {Base + 8 * Page, Page, R}}));
    // Page 7 keeps its count under the read-protect bit; lifting the bit
    // leaves it write-watched.
    pages->UpdatePageWatchersForRegion<false, true>(Base, bit7);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 7 * Page, Page, R}}));
    EXPECT_EQ(pages->PageByte(Base + 7 * Page), 1);
}

TEST_F(PageManagerTest, RegionMasks) {
    // A run up to the region's end goes the range way (with its mapped check).
    PageManager::RegionBits tail;
    tail.SetRange(1000, 24);
    pages->UpdatePageWatchersForRegion<true, false>(Base, tail);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 1000 * Page, 24 * Page, R}}));
    EXPECT_EQ(rasterizer.is_mapped_calls.load(), 1);

    // Scattered pages: one call per run of consecutive changed pages.
    PageManager::RegionBits scattered;
    scattered.SetRange(10, 3);
    scattered.Set(20);
    pages->UpdatePageWatchersForRegion<true, false>(Base, scattered);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 10 * Page, 3 * Page, R},
                                                {Base + 20 * Page, Page, R}}));
    pages->UpdatePageWatchersForRegion<false, false>(Base, scattered);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 10 * Page, 3 * Page, RW},
                                                {Base + 20 * Page, Page, RW}}));
    EXPECT_EQ(rasterizer.is_mapped_calls.load(), 1);

    // A read watch up to the region's end sets the bit, not the count.
    pages->UpdatePageWatchersForRegion<true, true>(Base, tail);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 1000 * Page, 24 * Page, None}}));
    EXPECT_EQ(pages->PageByte(Base + 1023 * Page), 0x81);
    pages->UpdatePageWatchersForRegion<false, true>(Base, tail);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base + 1000 * Page, 24 * Page, R}}));
    pages->UpdatePageWatchersForRegion<true, true>(Base, PageManager::RegionBits{});
    EXPECT_TRUE(Take().empty());
}

TEST_F(PageManagerTest, UnmappedRangesAreReportedAndStillTracked) {
    TestHost::CapturedLog log;
    pages->UpdatePageWatchers<true>(0x2000'0000 + 0x10, 0x20);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{0x2000'0000, Page, R}}));
    EXPECT_NE(log.Text().find("Tracking memory region 0x20000000 - 0x20001000 which is not fully "
                              "GPU mapped."),
              std::string::npos)
        << log.Text();
}

TEST_F(PageManagerTest, RangesPastTheGuestWindowAreClamped) {
    TestHost::CapturedLog log;
    const u64 end = PageManager::AddressEnd;
    pages->UpdatePageWatchers<true>(end - Page, 3 * Page);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{end - Page, Page, R}}));
    pages->UpdatePageWatchers<true>(end, Page);
    pages->UpdatePageWatchers<true>(~0ull - 10, 100);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(pages->PageByte(end), 0);
    EXPECT_NE(log.Text().find("passes the guest window"), std::string::npos) << log.Text();
}

TEST(PageManagerFatal, WatcherCountsStayInTheirBits) {
    PageTest::MemoryRasterizer rasterizer;
    std::vector<ProtectCall> calls;
    const auto fresh = [&] {
        return std::make_unique<PageManager>(&rasterizer, std::make_unique<RecordingImpl>(calls));
    };
    EXPECT_TRUE(TestHost::FatalWith([&] { fresh()->UpdatePageWatchers<false>(Base, Page); },
                                    "Not enough watchers"));
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            PageManager::RegionBits mask;
            mask.Set(3);
            fresh()->UpdatePageWatchersForRegion<false, false>(Base, mask);
        },
        "Not enough watchers"));
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            auto pages = fresh();
            pages->UpdatePageWatchers<true>(Base, Page);
            PageManager::RegionBits mask;
            mask.Set(0);
            // Write-watched, but not read-protected.
            pages->UpdatePageWatchersForRegion<false, true>(Base, mask);
        },
        "Not enough watchers"));
    EXPECT_TRUE(TestHost::FatalWith(
        [&] {
            VideoCore::SignalImpl impl;
            impl.Protect(Base, Page, MemoryPermission::Write);
        },
        "Attempted to protect region as write-only which is not a valid permission"));
}

// Many small images on one page: the count goes past the byte's seven bits
// without carrying into the read-protect bit, through both update paths.
TEST_F(PageManagerTest, WatcherCountsPastTheByteStayExact) {
    constexpr int Watchers = 300;
    PageManager::RegionBits page2;
    page2.Set(2);
    for (int i = 0; i < Watchers; ++i) {
        pages->UpdatePageWatchers<true>(Base, Page);
        pages->UpdatePageWatchersForRegion<true, false>(Base, page2);
    }
    EXPECT_EQ(pages->PageByte(Base), PageManager::WatcherMask);
    EXPECT_EQ(pages->PageByte(Base + 2 * Page), PageManager::WatcherMask);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, Page, R}, {Base + 2 * Page, Page, R}}));
    for (int i = 0; i < Watchers - 1; ++i) {
        pages->UpdatePageWatchers<false>(Base, Page);
        pages->UpdatePageWatchersForRegion<false, false>(Base, page2);
    }
    EXPECT_EQ(pages->PageByte(Base), 1);
    EXPECT_EQ(pages->PageByte(Base + 2 * Page), 1);
    EXPECT_TRUE(Take().empty());
    pages->UpdatePageWatchers<false>(Base, Page);
    pages->UpdatePageWatchersForRegion<false, false>(Base, page2);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{Base, Page, RW}, {Base + 2 * Page, Page, RW}}));
}

// A made-up fault record of a read or a write at `address`.
struct FakeFault {
    FakeFault(u64 address, bool write) {
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = write ? 1 : 0;
        record.ExceptionInformation[1] = address;
    }
    bool Handle() {
        return VideoCore::SignalImpl::GuestFaultSignalHandler(
            &pointers, reinterpret_cast<void*>(record.ExceptionInformation[1]));
    }
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};
};

TEST_F(PageManagerTest, TheHandlerTakesOnlyFaultsItsWatchesExplain) {
    pages->UpdatePageWatchers<true>(Base, Page);
    PageManager::RegionBits bit1;
    bit1.Set(1);
    pages->UpdatePageWatchersForRegion<true, true>(Base, bit1);
    (void)Take();
    (void)rasterizer.caches.Take();
    rasterizer.cp_thread = Common::GetCurrentThreadNativeId();

    EXPECT_TRUE(FakeFault(Base + 0x10, true).Handle());
    EXPECT_TRUE(FakeFault(Base + Page + 0x20, false).Handle());
    rasterizer.cp_thread = Common::GetCurrentThreadNativeId() + 1;
    EXPECT_TRUE(FakeFault(Base + Page + 0x28, true).Handle());
    EXPECT_EQ(rasterizer.caches.Take(),
              (std::vector<std::string>{
                  "buffer.InvalidateMemory(0x1000000010, 8, true)",
                  "texture.InvalidateMemory(0x1000000010, 8)",
                  "buffer.ReadMemory(0x1000001020, 8, false, true)",
                  "buffer.InvalidateMemory(0x1000001028, 8, false)",
                  "texture.InvalidateMemory(0x1000001028, 8)",
              }));

    // A watched page outside GPU-mapped memory: the rasterizer declines. An
    // unwatched one there is passed on at once.
    pages->UpdatePageWatchers<true>(0x3000'0000, Page);
    EXPECT_FALSE(FakeFault(0x3000'0000, true).Handle());
    EXPECT_FALSE(FakeFault(0x3000'0000 + Page, true).Handle());
    // A read of a page that is only write-watched, and a write to a page with
    // no watch: retried once (an untrack may just have lifted it), then
    // passed on.
    for (const auto& [address, write] : {std::pair{Base + 0x10, false},
                                         std::pair{Base + 5 * Page, true}}) {
        EXPECT_TRUE(FakeFault(address, write).Handle()) << std::hex << address;
        EXPECT_FALSE(FakeFault(address, write).Handle()) << std::hex << address;
        EXPECT_TRUE(FakeFault(address, write).Handle()) << std::hex << address;
        EXPECT_FALSE(FakeFault(address, write).Handle()) << std::hex << address;
    }
    EXPECT_TRUE(rasterizer.caches.Take().empty());
}

} // namespace

// A wait's watch is one watcher more on its page: a write fault there fires
// it (its wake-up runs, the watcher comes off, the write may go through), and
// the caches' own watchers on the page, however many, keep their count and
// still get the invalidation. A GPU-side write fires it by its range.
TEST_F(PageManagerTest, AWaitWatchFiresOnAWriteToItsPageBesideTheCachesWatches) {
    rasterizer.caches.pages = pages.get();
    int wakes = 0;
    VideoCore::WaitWatch watch{};
    watch.address = Base + 2 * Page + 0x40;
    watch.wake = [](void* context) { ++*static_cast<int*>(context); };
    watch.context = &wakes;
    const u64 page = Base + 2 * Page;

    // Alone on its page: the handler takes the write without the caches.
    ASSERT_TRUE(pages->ArmWaitWatch(watch));
    EXPECT_TRUE(watch.armed);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{page, Page, R}}));
    EXPECT_TRUE(FakeFault(page + 0x80, true).Handle());
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(watch.armed);
    EXPECT_EQ(pages->PageByte(page), 0);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{page, Page, RW}}));
    EXPECT_TRUE(rasterizer.caches.Take().empty());
    pages->DisarmWaitWatch(watch); // fired: nothing left to lift
    EXPECT_EQ(pages->PageByte(page), 0);

    // Beside cache watchers past the byte's width: the wait's comes off, the
    // caches' are invalidated as before.
    constexpr int CacheWatchers = 200;
    for (int i = 0; i < CacheWatchers; ++i) {
        pages->UpdatePageWatchers<true>(page, Page);
    }
    ASSERT_TRUE(pages->ArmWaitWatch(watch));
    EXPECT_TRUE(FakeFault(page + 0x10, true).Handle());
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(rasterizer.caches.Take(),
              (std::vector<std::string>{"buffer.InvalidateMemory(0x1000002010, 8, false)",
                                        "texture.InvalidateMemory(0x1000002010, 8)"}));
    // The fake caches lifted one watcher; the other 199 are still counted.
    for (int i = 0; i < CacheWatchers - 2; ++i) {
        pages->UpdatePageWatchers<false>(page, Page);
    }
    EXPECT_EQ(pages->PageByte(page), 1);
    pages->UpdatePageWatchers<false>(page, Page);
    EXPECT_EQ(pages->PageByte(page), 0);
    (void)Take();

    // Disarmed while armed: the page is as before. Fired by a write's range.
    ASSERT_TRUE(pages->ArmWaitWatch(watch));
    pages->DisarmWaitWatch(watch);
    EXPECT_EQ(Take(), (std::vector<ProtectCall>{{page, Page, R}, {page, Page, RW}}));
    EXPECT_FALSE(pages->FireWaitWatches(page, Page));
    ASSERT_TRUE(pages->ArmWaitWatch(watch));
    EXPECT_FALSE(pages->FireWaitWatches(page - 8, 8));
    EXPECT_TRUE(pages->FireWaitWatches(page + Page - 4, 8));
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(pages->PageByte(page), 0);

    watch.address = PageManager::AddressEnd;
    EXPECT_FALSE(pages->ArmWaitWatch(watch));
}
