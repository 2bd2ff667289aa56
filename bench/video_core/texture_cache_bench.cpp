// The texture cache's per-draw lookup: FindImage of an exact hit among 1,000
// registered images, against the floor of any locked hash lookup, a robin-map
// find plus an uncontended mutex lock and unlock (goal: within 3x).

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/texture_cache.h"

Frontend::WindowSDL& BenchWindow();

namespace {

using namespace VideoCore;

Vulkan::Instance& CacheBenchInstance() {
    static Vulkan::Instance instance{BenchWindow(), -1, false, false, {}};
    return instance;
}

// Nothing is uploaded, watched or deferred: lookups only.
class IdleServices final : public CacheRuntime,
                           public ImageRuntime,
                           public ImageDataSource,
                           public PageWatchers,
                           public GuestMemory {
public:
    IdleServices() : CacheRuntime{tick} {}
    std::optional<u64> DeviceMemoryUsage() const override {
        return std::nullopt;
    }
    void EndRendering() override {}
    void Finish() override {}
    void UploadImage(Image&, const Vulkan::GpuBuffer&,
                     std::span<const vk::BufferImageCopy>) override {}
    void DownloadImage(Image&, const Vulkan::GpuBuffer&,
                       std::span<const vk::BufferImageCopy>) override {}
    void CopyImage(Image&, Image&) override {}
    void CopyMip(Image&, Image&, u32, u32) override {}
    void CopyColorAndDepth(Image&, Image&) override {}
    Vulkan::StagingBufferRef RequestStaging(u64, bool) override {
        return {};
    }
    void FreeStaging(const Vulkan::StagingBufferRef&) override {}
    void InvalidateStaging(const Vulkan::StagingBufferRef&) override {}
    void DeferOperation(Common::UniqueFunction<void>) override {}
    void DeferPriorityOperation(Common::UniqueFunction<void>) override {}
    void SetBackingSamples(Image&, u32, bool) override {}
    std::pair<const Vulkan::GpuBuffer*, u64> ObtainBufferForImage(u64, u32) override {
        return {};
    }
    std::pair<const Vulkan::GpuBuffer*, u64> DetileImage(const Vulkan::GpuBuffer* buffer, u64 offset,
                                                         const ImageInfo&) override {
        return {buffer, offset};
    }
    void UpdatePageWatchers(bool, u64, u64) override {}
    void Read(u64, u8*, u64) override {}
    void Write(u64, const u8*, u64) override {}

private:
    std::atomic<u64> tick{1};
};

constexpr u32 ImageCount = 1000;
constexpr u64 BaseAddress = 0x100000000ull;

// Surfaces of 256 KiB, four to a 1 MiB page; no host format, so no device
// memory is spent on them.
TextureCache::ImageDesc DescAt(u32 index) {
    TextureCache::ImageDesc desc;
    desc.info.width = 256;
    desc.info.height = 256;
    desc.info.pitch = 256;
    desc.info.num_bits = 32;
    desc.info.guest_address = BaseAddress + u64{index} * 0x40000;
    desc.info.guest_size = 0x40000;
    return desc;
}

void BM_FindImageExactHit(benchmark::State& state) {
    IdleServices services;
    TextureCache cache{CacheBenchInstance(), services, services, services, services, services,
                       {}};
    for (u32 i = 0; i < ImageCount; ++i) {
        TextureCache::ImageDesc desc = DescAt(i);
        (void)cache.FindImage(desc);
    }
    TextureCache::ImageDesc desc = DescAt(ImageCount / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.FindImage(desc));
    }
}
BENCHMARK(BM_FindImageExactHit);


void BM_LockedRobinMapFind(benchmark::State& state) {
    tsl::robin_map<u64, u32> map;
    map.max_load_factor(0.5f);
    // Keyed by surface index: the addresses' zero low bits would all land in
    // one bucket of the identity hash and time the probing instead.
    for (u32 i = 0; i < ImageCount; ++i) {
        map.emplace(i, i);
    }
    std::mutex mutex;
    u64 key = ImageCount / 2;
    for (auto _ : state) {
        // An unknown key each time: the find may not be hoisted out of the loop.
        benchmark::DoNotOptimize(key);
        std::scoped_lock lock{mutex};
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}
BENCHMARK(BM_LockedRobinMapFind);

} // namespace
