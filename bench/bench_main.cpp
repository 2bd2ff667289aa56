/*
 * Provides the program's entry point through BENCHMARK_MAIN and times the sum of 4096 ones, a case
 * that uses nothing beyond the benchmark and standard libraries.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Baseline that shows the benchmark program itself works.
void BM_SumBaseline(benchmark::State& state) {
    std::vector<std::uint32_t> values(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::accumulate(values.begin(), values.end(), 0u));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SumBaseline)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
