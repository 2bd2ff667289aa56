#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/host_hooks.h"
#include "shader_recompiler/recompiler.h"
#include "bench/shader_recompiler/stage_records.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace {

using namespace Shader;
namespace Programs = Gcn::Test::Programs;

// s_getpc_b64 s[2:3] (scalar registers) and s_endpgm.
constexpr u32 GetPc = 0xBE821F00u;
constexpr u32 EndPgm = 0xBF810000u;

// Repeats one unit of llvm-mc code until `num_instructions` are reached: a
// scalar write, a uniform scalar loop, a per-lane diamond and two nested
// loops with a break (each program without its s_endpgm; their branches stay
// inside the unit or reach the next one). Every instruction is one dword.
std::vector<u32> MakeShader(u32 num_instructions) {
    std::vector<u32> unit{GetPc};
    unit.insert(unit.end(), Programs::RcScalarLoop.begin(), Programs::RcScalarLoop.end() - 1);
    unit.insert(unit.end(), Programs::RcDiamond.begin(), Programs::RcDiamond.end() - 1);
    unit.insert(unit.end(), Programs::RcNestedBreak.begin(), Programs::RcNestedBreak.end() - 1);
    std::vector<u32> code;
    while (code.size() + unit.size() < num_instructions) {
        code.insert(code.end(), unit.begin(), unit.end());
    }
    while (code.size() + 1 < num_instructions) {
        code.push_back(GetPc);
    }
    code.push_back(EndPgm);
    return code;
}

void Quiet(const char*) {}

// The whole pipeline on one stage, with the pools reused as the pipeline
// cache reuses them. The 4,000-instruction run should cost at most five times
// the 1,000-instruction one; pool_growth counts instructions and blocks the
// pools had to add after the first translation (0 when warm).
void BM_TranslateProgram(benchmark::State& state) {
    const std::vector<u32> code = MakeShader(static_cast<u32>(state.range(0)));
    Bench::StageRecords records;
    Pools pools;
    // The code has no stage marker: keep its warning out of the timing.
    const OgpuLogSink previous = ogpu_log_sink;
    ogpu_log_sink = &Quiet;
    (void)TranslateProgram(code, pools, records.info, *records.runtime_info, records.profile);
    const size_t warm = pools.inst_pool.Capacity() + pools.block_pool.Capacity();
    for (auto _ : state) {
        IR::Program program =
            TranslateProgram(code, pools, records.info, *records.runtime_info, records.profile);
        benchmark::DoNotOptimize(program.blocks.data());
    }
    ogpu_log_sink = previous;
    state.counters["pool_growth"] = static_cast<double>(
        pools.inst_pool.Capacity() + pools.block_pool.Capacity() - warm);
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(code.size()));
}
BENCHMARK(BM_TranslateProgram)->Arg(1000)->Arg(4000);

} // namespace
