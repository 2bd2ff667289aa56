// ObtainBuffer of a resident, clean 64 KiB range (the common case of a
// draw's buffers) against a 4 KiB memcpy, in one run (goal: at most 1x).

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/video_core/buffer_cache/cache_fakes.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

// Builds a buffer cache on fakes for images, blits and page protection, then times repeated
// requests for one guest range and, separately, a small memory copy. An untimed request comes
// first and Finish waits out the work it caused, so the timed loop meets a range the cache already
// holds.
Frontend::WindowSDL& BenchWindow();

namespace {

using CacheTest::NoBlits;
using CacheTest::NoImages;
using CacheTest::NoProtection;

struct CacheSetup {
    // Members are initialised in declaration order and later ones take references to earlier ones,
    // so reordering the fields can hand out objects not yet built.
    CacheSetup()
        : instance{BenchWindow(), -1, false, false, {}}, scheduler{instance},
          factory{instance, scheduler}, runtime{instance, scheduler, factory, blits},
          pages{nullptr, std::make_unique<NoProtection>()},
          cache{instance, scheduler, runtime, nullptr, images, pages, nullptr, 0u} {}
    Vulkan::Instance instance;
    Vulkan::Scheduler scheduler;
    VideoCore::StagingBuffers factory;
    NoBlits blits;
    Vulkan::Runtime runtime;
    VideoCore::PageManager pages;
    NoImages images;
    VideoCore::BufferCache cache;
};

void BM_ObtainResidentCleanRange(benchmark::State& state) {
    static CacheSetup setup;
    std::vector<u8> guest(0x20000);
    // Rounds up to a 64 KiB boundary: 0x12340 becomes 0x20000. This skips at most 0xFFFF bytes, so
    // the 0x10000-byte range still fits in the 0x20000-byte vector.
    const u64 address = (reinterpret_cast<u64>(guest.data()) + 0xFFFF) & ~0xFFFFull;
    setup.cache.ObtainBuffer(address, 0x10000, false, false);
    setup.scheduler.Finish();
    for (auto _ : state) {
        auto result = setup.cache.ObtainBuffer(address, 0x10000, false, false);
        benchmark::DoNotOptimize(result);
    }
    setup.scheduler.Finish();
}
BENCHMARK(BM_ObtainResidentCleanRange);

void BM_Memcpy4KiB(benchmark::State& state) {
    std::vector<u8> source(0x1000, 1);
    std::vector<u8> destination(0x1000);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy4KiB);

} // namespace
