// The CPU detile of a 1920x1088 32-bit Thin2DThin surface beside a memcpy of
// the same bytes, in the same run. The goal: at least half memcpy's bandwidth.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/texture_cache/cpu_tiler.h"

namespace {

using VideoCore::TilingInfo;
using VideoCore::TilingParams;

// Sizes one tiled surface, then times its conversion to linear layout and a plain copy of equally
// many bytes. Both benchmarks take the size from the same helper and report bytes processed, so
// their bandwidths compare directly, padding included.
constexpr u32 Width = 1920;
constexpr u32 Height = 1088;
constexpr u32 Bits = 32;

struct Surface {
    TilingParams params;
    TilingInfo tiling;
    u64 size;
};

Surface Thin2DThin() {
    Surface s{};
    s.params = VideoCore::MakeTilingParams(AmdGpu::TileMode::Thin2DThin, Bits, 1, false);
    const VideoCore::MacroTileExtent extent = VideoCore::TileExtent(s.params);
    // Rounds up to whole macro tiles. For the height below, 1088 would stay 1088 with 64-row tiles
    // but become 1152 with 128-row ones.
    const u32 pitch = (Width + extent.width - 1) / extent.width * extent.width;
    const u32 height = (Height + extent.height - 1) / extent.height * extent.height;
    // Widening pitch first keeps the product in 64 bits. Without padding it is 1920 * 1088 * 32 /
    // 8 = 8355840 bytes.
    s.size = u64{pitch} * height * Bits / 8;
    s.tiling.num_slices = 1;
    s.tiling.num_mips = 1;
    s.tiling.mips[0] = {static_cast<u32>(s.size), pitch, height, 0};
    return s;
}

void BM_DetileThin2DThin1920x1088(benchmark::State& state) {
    const Surface s = Thin2DThin();
    std::vector<u8> tiled(s.size, 0x5a);
    std::vector<u8> linear(s.size);
    for (auto _ : state) {
        // The fourth argument counts texels, not bytes: 8355840 bytes at 4 each give 2088960.
        VideoCore::DetileOnCpu(s.params, Bits, s.tiling, s.size / (Bits / 8), tiled, linear);
        benchmark::DoNotOptimize(linear.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size));
}
BENCHMARK(BM_DetileThin2DThin1920x1088);

void BM_MemcpySameBytes(benchmark::State& state) {
    const Surface s = Thin2DThin();
    std::vector<u8> from(s.size, 0x5a);
    std::vector<u8> to(s.size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), s.size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size));
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace
