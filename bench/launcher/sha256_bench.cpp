// Throughput of the launcher's SHA-256, which hashes multi-GB game folders:
// both compression paths over one 256 MiB buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "launcher/prep/sha256.h"

namespace {

// Filled once and shared by both runs. The caller fetches it before its timed loop, so the 256 MiB
// fill is not measured.
const std::vector<std::uint8_t>& bench_buffer() {
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> b(256u << 20);
        std::uint32_t x = 0x12345678;
        for (auto& v : b) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    return buffer;
}

void BM_Sha256(benchmark::State& state) {
    const bool portable = state.range(0) != 0;
    // Argument 0 asks for the processor's SHA instructions, 1 for the portable code. The return
    // comes before the path is switched, so there is nothing to put back.
    if (!portable && !tundra::sha256_detail::cpu_extensions()) {
        state.SkipWithError("no SHA instructions on this processor");
        return;
    }
    tundra::sha256_detail::use_portable(portable);
    const auto& buffer = bench_buffer();
    for (auto _ : state) {
        // 1 MiB updates, as the file hashing feeds it.
        tundra::PortableSha256 h;
        // The fixed length stays inside the buffer because its size is a whole number of MiB: 256
        // updates, the last from 255 MiB.
        for (std::size_t at = 0; at < buffer.size(); at += 1u << 20) h.update(buffer.data() + at, 1u << 20);
        benchmark::DoNotOptimize(h.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
    state.SetLabel(portable ? "portable" : "sha-ni");
    // Undoes the choice made above, so that code run after the portable case does not stay on that
    // path.
    tundra::sha256_detail::use_portable(false);
}
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
