// Cost of the page manager's fault round trip (watch a page, write it, the
// handler finds the watch, the rasterizer's memory part invalidates, the
// watch is lifted and the write resumes) against a bare vectored handler that
// unprotects the page and resumes. The goal: at most 1.2x.

#include <windows.h>

#include <benchmark/benchmark.h>

#include "bench/video_core/host_pages.h"

namespace {

using BenchPages::Get;
using BenchPages::Pages;
using VideoCore::PageManager;

constexpr u64 Page = PageManager::PageSize;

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
