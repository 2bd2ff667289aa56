#pragma once

// The benchmarks' one page manager (the fault handler's tables are the
// process's): host protection, a vectored handler, and pages of its own.

#include <windows.h>

#include "tests/video_core/page_manager/test_rasterizer.h"
#include "video_core/page_manager/page_manager.h"

namespace BenchPages {

// Protection straight through the host, as the runtime's callback does it.
class HostProtect final : public VideoCore::PageManager::Impl {
public:
    void Protect(u64 address, u64 size, Core::MemoryPermission permission) override {
        DWORD old = 0;
        const DWORD flags = permission == Core::MemoryPermission::ReadWrite ? PAGE_READWRITE
                            : permission == Core::MemoryPermission::Read    ? PAGE_READONLY
                                                                            : PAGE_NOACCESS;
        VirtualProtect(reinterpret_cast<void*>(address), size, flags, &old);
    }
};

// `bare` is protected by hand and its faults lifted by the handler alone;
// `watched` and `waited` are GPU-mapped, their faults go to the page manager.
struct Pages {
    static constexpr u64 Page = VideoCore::PageManager::PageSize;

    Pages() {
        bare = Allocate();
        watched = Allocate();
        waited = Allocate();
        manager = new VideoCore::PageManager(&rasterizer, std::make_unique<HostProtect>());
        rasterizer.caches.pages = manager;
        rasterizer.caches.record = false;
        rasterizer.MapMemory(reinterpret_cast<u64>(watched), Page);
        rasterizer.MapMemory(reinterpret_cast<u64>(waited), Page);
        AddVectoredExceptionHandler(1, &Handler);
    }

    static u8* Allocate() {
        return static_cast<u8*>(
            VirtualAlloc(nullptr, Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);

    PageTest::MemoryRasterizer rasterizer;
    VideoCore::PageManager* manager = nullptr;
    u8* bare = nullptr;
    u8* watched = nullptr;
    u8* waited = nullptr;
};

// Made on first use and kept for the process.
inline Pages& Get() {
    static Pages pages;
    return pages;
}

inline LONG CALLBACK Pages::Handler(EXCEPTION_POINTERS* info) {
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
    const bool managed = (address >= pages.watched && address < pages.watched + Page) ||
                         (address >= pages.waited && address < pages.waited + Page);
    if (managed && VideoCore::SignalImpl::GuestFaultSignalHandler(info, address)) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace BenchPages
