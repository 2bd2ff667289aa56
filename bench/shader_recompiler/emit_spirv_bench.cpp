/*
 * Times a synthetic fragment program at two points: while its IR is built and while that IR
 * becomes SPIR-V words. BuildProgram takes blocks from the pools and lists them in the Program for
 * both benchmarks. The first rebuilds and releases them in each iteration; the second builds once
 * ahead of the loop, so that only emission is timed.
 */
#include <benchmark/benchmark.h>

#include "bench/shader_recompiler/stage_records.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"

namespace {

using namespace Shader::IR;

constexpr int NUM_BLOCKS = 4;
// About 1,260 instructions per block (14 per group): 5,000 in all.
constexpr int GROUPS_PER_BLOCK = 90;

// A fragment program in SSA form, as the passes leave it: chains of float
// and integer arithmetic with conversions and selects in a few blocks that
// follow each other.
void BuildProgram(Shader::Pools& pools, Program& program) {
    program.blocks.clear();
    program.syntax_list.clear();
    // Both values carry over from group to group and block to block, so later blocks use results
    // of earlier ones. In the first group f goes 0.25, 0.875, 0.65625 and u goes 3, 3, 6 before
    // the compare.
    F32 f{Value{0.25f}};
    U32 u{Value{3u}};
    for (int b = 0; b < NUM_BLOCKS; ++b) {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        IREmitter ir{*block};
        for (int g = 0; g < GROUPS_PER_BLOCK; ++g) {
            f = F32{ir.FPFma(f, ir.Imm32(1.5f), ir.Imm32(0.5f))};
            f = F32{ir.FPMul(f, ir.Imm32(0.75f))};
            u = U32{ir.IAdd(u, ir.Imm32(static_cast<u32>(g)))};
            u = U32{ir.ShiftLeftLogical(u, ir.Imm32(1u))};
            const U1 less = ir.FPLessThan(f, ir.Imm32(2.0f));
            u = U32{ir.Select(less, u, U32{ir.BitwiseAnd(u, ir.Imm32(255u))})};
            // The mask leaves bits 24 to 29, so the word read as a float lies between 0 and 0.5
            // and is never NaN or infinite.
            f = F32{ir.FPAdd(f, ir.BitCast<F32, U32>(ir.BitwiseAnd(u, ir.Imm32(0x3F00'0000u))))};
            u = U32{ir.IAdd(u, ir.BitCast<U32, F32>(f))};
            f = F32{ir.FPMax(f, ir.Imm32(0.0f))};
            u = U32{ir.BitwiseXor(u, ir.Imm32(0x55u))};
        }
        program.blocks.push_back(block);
        AbstractSyntaxNode node{};
        node.type = AbstractSyntaxNode::Type::Block;
        node.data.block = block;
        program.syntax_list.push_back(node);
    }
    AbstractSyntaxNode ret{};
    ret.type = AbstractSyntaxNode::Type::Return;
    program.syntax_list.push_back(ret);
}

struct FragmentRecords : Shader::Bench::StageRecords {
    FragmentRecords() {
        // The base constructor has already set compute in both records, so all four fields are
        // overwritten to keep them in agreement.
        runtime_info->l_stage = info.l_stage = Shader::SwStage::Fragment;
        runtime_info->stage = info.stage = Shader::HwStage::Fragment;
    }
};

void BM_EmitSpirvBuildFragmentProgram(benchmark::State& state) {
    FragmentRecords records;
    Shader::Pools pools;
    Program program{records.info};
    for (auto _ : state) {
        BuildProgram(pools, program);
        benchmark::DoNotOptimize(program.blocks.data());
        // The release is timed too; the block pointers left in the program are cleared by the next
        // BuildProgram before any use.
        pools.ReleaseContents();
    }
}
BENCHMARK(BM_EmitSpirvBuildFragmentProgram);

// The same program to words; the goal is at most twice the time of building it.
void BM_EmitSpirvFragmentProgram(benchmark::State& state) {
    FragmentRecords records;
    Shader::Pools pools;
    Program program{records.info};
    BuildProgram(pools, program);
    std::size_t instructions = 0;
    for (const Block* block : program.blocks) {
        instructions += block->size();
    }
    for (auto _ : state) {
        // Fresh in each iteration, so that no binding state carries over from the previous
        // emission.
        Shader::Backend::Bindings bindings;
        const std::vector<u32> words = Shader::Backend::SPIRV::EmitSPIRV(
            records.profile, *records.runtime_info, program, bindings);
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instructions));
}
BENCHMARK(BM_EmitSpirvFragmentProgram);

} // namespace
