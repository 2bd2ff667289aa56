#include <vector>

#include <benchmark/benchmark.h>

#include "common/object_pool.h"
#include "shader_recompiler/emit_control_flow_graph.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"
#include "bench/shader_recompiler/stage_records.h"

namespace {

using namespace Shader;

constexpr u32 GetPc = 0xBE821F00u;     // s_getpc_b64 s[2:3]
constexpr u32 SkipScc1 = 0xBF850001u;  // s_cbranch_scc1 1: over the next instruction
constexpr u32 RepeatScc0 = 0xBF84FFFBu; // s_cbranch_scc0 -5: to the group's start
constexpr u32 EndPgm = 0xBF810000u;

// Groups of three blocks: a loop over an if that skips one block, one loop
// after another, then the end.
std::vector<u32> MakeShader(u32 num_blocks) {
    std::vector<u32> code;
    for (u32 group = 0; group < num_blocks / 3; ++group) {
        code.insert(code.end(), {GetPc, SkipScc1, GetPc, GetPc, RepeatScc0});
    }
    code.push_back(EndPgm);
    return code;
}

using Records = Bench::StageRecords;

// BuildASL alone, on the first build of a graph of about range(0) blocks;
// the 1,000-block case should cost at most five times the 250-block one.
void BM_BuildASL(benchmark::State& state) {
    const std::vector<u32> code = MakeShader(static_cast<u32>(state.range(0)));
    Records records;
    Pools pools;
    size_t num_nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pools.ReleaseContents();
        IR::Program program{records.info};
        Gcn::GcnCodeSlice slice{code};
        Gcn::GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            decoder.DecodeInstruction(slice, program.ins_list.emplace_back());
        }
        Common::ObjectPool<Gcn::Block> cfg_pool{64};
        Gcn::CFG cfg{cfg_pool, program.ins_list};
        EmitControlFlowGraph(program, pools, cfg, *records.runtime_info, records.profile);
        for (IR::Block* block : program.blocks) {
            block->Predecessors().clear();
            block->Successors().clear();
        }
        state.ResumeTiming();
        program.syntax_list = Gcn::BuildASL(pools, cfg, records.info);
        num_nodes = program.syntax_list.size();
        benchmark::DoNotOptimize(program.syntax_list.data());
    }
    state.counters["syntax_nodes"] = static_cast<double>(num_nodes);
}
BENCHMARK(BM_BuildASL)->Arg(250)->Arg(1000);

} // namespace
