#include <cstring>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/object_pool.h"
#include "shader_recompiler/emit_control_flow_graph.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"
#include "bench/shader_recompiler/stage_records.h"

namespace {

using namespace Shader;

constexpr u32 NumInstructions = 4000;
// s_getpc_b64 s[2:3]; s_cbranch_scc1 1 (over the next instruction); s_endpgm.
constexpr u32 GetPc = 0xBE821F00u;
constexpr u32 BranchScc1 = 0xBF850001u;
constexpr u32 EndPgm = 0xBF810000u;

// A compute shader of 4,000 instructions: runs of S_GETPC_B64 (three IR
// instructions each), a conditional branch every 16, so about 500 blocks.
std::vector<u32> MakeShader() {
    std::vector<u32> code;
    for (u32 i = 0; i + 1 < NumInstructions; ++i) {
        code.push_back(i % 16 == 15 ? BranchScc1 : GetPc);
    }
    code.push_back(EndPgm);
    return code;
}

using Records = Bench::StageRecords;

// Decode, control-flow graph and first IR build, with the pools (the CFG's
// too) reused as the driver reuses them. The decoded list's storage comes back
// from the previous program as it does in the driver.
void BM_FirstBuild(benchmark::State& state) {
    const std::vector<u32> code = MakeShader();
    Records records;
    Pools pools;
    Common::ObjectPool<Gcn::Block> cfg_pool{64};
    size_t ir_instructions = 0;
    for (auto _ : state) {
        pools.ReleaseContents();
        cfg_pool.ReleaseContents();
        IR::Program program{records.info};
        program.ins_list.reserve(code.size());
        Gcn::GcnCodeSlice slice{code};
        Gcn::GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            decoder.DecodeInstruction(slice, program.ins_list.emplace_back());
        }
        Gcn::CFG cfg{cfg_pool, program.ins_list};
        EmitControlFlowGraph(program, pools, cfg, *records.runtime_info, records.profile);
        ir_instructions = 0;
        for (const IR::Block* block : program.blocks) {
            ir_instructions += block->size();
        }
        benchmark::DoNotOptimize(program.post_order_blocks.data());
    }
    state.counters["ir_instructions"] = static_cast<double>(ir_instructions);
    state.SetItemsProcessed(state.iterations() * NumInstructions);
}
BENCHMARK(BM_FirstBuild);

// The yardstick: as many IR instructions emitted directly, in as many blocks.
void BM_DirectEmit(benchmark::State& state) {
    Pools pools;
    constexpr u32 NumBlocks = NumInstructions / 8;
    for (auto _ : state) {
        pools.ReleaseContents();
        IR::BlockList blocks;
        IR::Block* previous = nullptr;
        for (u32 b = 0; b < NumBlocks; ++b) {
            IR::Block* block = pools.block_pool.Create(pools.inst_pool);
            IR::IREmitter ir{*block};
            // Eight S_GETPC_B64 a block, three IR instructions each.
            for (u32 i = 0; i < 8; ++i) {
                ir.SetScalarReg(IR::ScalarReg{2}, ir.GetPcLo(ir.Imm32(i * 4)));
                ir.SetScalarReg(IR::ScalarReg{3}, ir.Imm32(0u));
            }
            if (previous) {
                previous->AddBranch(block);
            }
            blocks.push_back(block);
            previous = block;
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * NumInstructions);
}
BENCHMARK(BM_DirectEmit);

} // namespace
