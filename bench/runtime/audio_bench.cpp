// Audio-out's conversion of one game buffer (256 frames of 8-channel float and
// of 16-bit stereo) and one render pass of the mixer over eight full ports, the
// per-period work of the audio path.

#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/orvand_audiohost.h"
#include "runtime/orvand_av.h"

namespace {

constexpr unsigned kFrames = 256;

void BM_ConvertFloat8(benchmark::State& state) {
    std::vector<float> in(kFrames * 8);
    // Some samples over the limiter's knee.
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i % 97) / 60.0f - 0.8f;
    std::vector<float> out(kFrames * 2);
    for (auto _ : state) {
        AoConvertMeters m{};
        ao_convert(in.data(), kFrames, 8, true, out.data(), &m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ConvertFloat8);

void BM_ConvertS16Stereo(benchmark::State& state) {
    std::vector<int16_t> in(kFrames * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i * 251);
    std::vector<float> out(kFrames * 2);
    for (auto _ : state) {
        AoConvertMeters m{};
        ao_convert(in.data(), kFrames, 2, false, out.data(), &m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ConvertS16Stereo);

uint64_t zero_tick() {
    return 0;
}

// 480 frames (10 ms at 48 kHz) from each of eight ports, refilled outside the timing.
void BM_MixerPassEightPorts(benchmark::State& state) {
    auto m = std::make_unique<OsAudioMixer>();
    for (int p = 0; p < kOsAudioPorts; ++p) os_audio_mixer_port_new(m.get());
    std::vector<float> feed(480 * 2, 0.1f);
    std::vector<float> out(480 * 2);
    for (auto _ : state) {
        state.PauseTiming();
        for (int p = 0; p < kOsAudioPorts; ++p)
            os_audio_mixer_write(m.get(), p, feed.data(), 480, zero_tick);
        std::fill(out.begin(), out.end(), 0.0f);
        state.ResumeTiming();
        os_audio_mixer_pass(m.get(), out.data(), 480, 0);
        os_audio_clamp(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_MixerPassEightPorts);

} // namespace
