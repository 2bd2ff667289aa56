// Cost of the page manager's fault round trip (watch a page, write it, the
// handler finds the watch, the rasterizer's memory part invalidates, the
// watch is lifted and the write resumes) against a bare vectored handler that
// unprotects the page and resumes. The goal: at most 1.2x.

#include <windows.h>

#include <benchmark/benchmark.h>

#include "tests/video_core/page_manager/test_rasterizer.h"
#include "video_core/page_manager/page_manager.h"

namespace {

using VideoCore::PageManager;

constexpr u64 Page = PageManager::PageSize;

// Protection straight through the host, as the runtime's callback does it.
class HostProtect final : public PageManager::Impl {
public:
    void Protect(u64 address, u64 size, Core::MemoryPermission permission) override {
        DWORD old = 0;
        const DWORD flags = permission == Core::MemoryPermission::ReadWrite ? PAGE_READWRITE
                            : permission == Core::MemoryPermission::Read    ? PAGE_READONLY
                                                                            : PAGE_NOACCESS;
        VirtualProtect(reinterpret_cast<void*>(address), size, flags, &old);
    }
};

struct Pages {
    Pages() {
        bare = static_cast<u8*>(VirtualAlloc(nullptr, Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        watched =
            static_cast<u8*>(VirtualAlloc(nullptr, Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        manager = new PageManager(&rasterizer, std::make_unique<HostProtect>());
        rasterizer.caches.pages = manager;
        rasterizer.caches.record = false;
        rasterizer.MapMemory(reinterpret_cast<u64>(watched), Page);
        AddVectoredExceptionHandler(1, &Handler);
    }

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);

    PageTest::MemoryRasterizer rasterizer;
    PageManager* manager = nullptr;
    u8* bare = nullptr;
    u8* watched = nullptr;
};

Pages& Get() {
    static Pages pages;
    return pages;
}

LONG CALLBACK Pages::Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    Pages& pages = Get();
    auto* address = reinterpret_cast<u8*>(record->ExceptionInformation[1]);
    if (address >= pages.bare && address < pages.bare + Page) {
        DWORD old = 0;
        VirtualProtect(pages.bare, Page, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (address >= pages.watched && address < pages.watched + Page &&
        VideoCore::SignalImpl::GuestFaultSignalHandler(info, address)) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void BM_FaultBareHandler(benchmark::State& state) {
    Pages& pages = Get();
    auto* cell = reinterpret_cast<volatile u64*>(pages.bare);
    u64 v = 0;
    for (auto _ : state) {
        DWORD old = 0;
        VirtualProtect(pages.bare, Page, PAGE_READONLY, &old);
        *cell = ++v;
    }
}
BENCHMARK(BM_FaultBareHandler);

void BM_FaultPageManagerRoundTrip(benchmark::State& state) {
    Pages& pages = Get();
    auto* cell = reinterpret_cast<volatile u64*>(pages.watched);
    const u64 address = reinterpret_cast<u64>(pages.watched);
    u64 v = 0;
    for (auto _ : state) {
        pages.manager->UpdatePageWatchers<true>(address, Page);
        *cell = ++v;
    }
}
BENCHMARK(BM_FaultPageManagerRoundTrip);

} // namespace
