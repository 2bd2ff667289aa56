#include "tests/shader_recompiler/spirv_asm/spirv_asm_modules.h"

#include <benchmark/benchmark.h>

namespace {

// Builds and assembles a compute module of about 10,000 instructions (types,
// constants and code); items are instructions, so the time per item is the
// cost of one instruction.
void BM_SpvAsmAssemble10kInstructions(benchmark::State& state) {
    constexpr std::uint32_t kInstructions = 10000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SpvAsmTest::BuildLargeModule(kInstructions));
    }
    state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_SpvAsmAssemble10kInstructions);

} // namespace
