// The screenshot conversion of a 3840 x 2160 PQ readback (HDR10 tone map to
// 8-bit sRGB) beside stb's PNG encode of the same converted bytes, which is
// the other half of every screenshot. Goal: the conversion takes at most half
// the encode's time.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "video_core/renderer_vulkan/presenter/vk_screenshot.h"

namespace {

constexpr u32 kWidth = 3840;
constexpr u32 kHeight = 2160;

// A2R10G10B10 words of a smooth gradient with some noise, like a frame.
const std::vector<u8>& PqReadback() {
    static const std::vector<u8> bytes = [] {
        std::vector<u8> out(std::size_t{kWidth} * kHeight * 4);
        u32 noise = 12345;
        for (u32 y = 0; y < kHeight; ++y) {
            for (u32 x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const u32 r = (x * 1023 / kWidth + (noise >> 28)) & 0x3ff;
                const u32 g = (y * 1023 / kHeight + (noise >> 24 & 7)) & 0x3ff;
                const u32 b = ((x + y) * 511 / (kWidth + kHeight)) & 0x3ff;
                const u32 word = (3u << 30) | (r << 20) | (g << 10) | b;
                std::memcpy(&out[(std::size_t{y} * kWidth + x) * 4], &word, 4);
            }
        }
        return out;
    }();
    return bytes;
}

void BM_ConvertReadbackToRgba8Pq(benchmark::State& state) {
    const auto& bytes = PqReadback();
    for (auto _ : state) {
        auto rgba = Vulkan::ConvertReadbackToRgba8(bytes, kWidth, kHeight,
                                                   vk::Format::eA2R10G10B10UnormPack32, true);
        benchmark::DoNotOptimize(rgba);
    }
}
BENCHMARK(BM_ConvertReadbackToRgba8Pq)->Unit(benchmark::kMillisecond)->Iterations(1);

void CountBytes(void* context, void*, int size) {
    *static_cast<std::size_t*>(context) += static_cast<std::size_t>(size);
}

void BM_StbPngEncodeSameBytes(benchmark::State& state) {
    const auto rgba = Vulkan::ConvertReadbackToRgba8(PqReadback(), kWidth, kHeight,
                                                     vk::Format::eA2R10G10B10UnormPack32, true);
    for (auto _ : state) {
        std::size_t written = 0;
        benchmark::DoNotOptimize(stbi_write_png_to_func(&CountBytes, &written, kWidth, kHeight, 4,
                                                        rgba->data(), 0));
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_StbPngEncodeSameBytes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
