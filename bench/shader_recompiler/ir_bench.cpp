/*
 * Measures how fast a chain of IR blocks is built, with and without printing it as text.
 * BuildProgram fills a block list from the pools for both benchmarks, and each releases the pools
 * only when it has finished with the blocks. The gap between the two times is about the cost of
 * the dump.
 */
#include <map>

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"

namespace {

using namespace Shader::IR;

constexpr int NUM_BLOCKS = 50;
// About 100 instructions per block: 5,000 in all.
constexpr int GROUPS_PER_BLOCK = 10;

// Builds a chain of blocks much like a translated shader: register reads,
// arithmetic, conversions and stores, then releases the pools for reuse, so
// that after the first iteration the pools allocate nothing.
void BuildProgram(Shader::Pools& pools, BlockList& blocks) {
    blocks.clear();
    Block* previous = nullptr;
    for (int b = 0; b < NUM_BLOCKS; ++b) {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        if (previous != nullptr) {
            // The first block has no predecessor, so 50 blocks get 49 edges.
            previous->AddBranch(block);
        }
        IREmitter ir{*block};
        for (int g = 0; g < GROUPS_PER_BLOCK; ++g) {
            // Group 3 reads v3, s3 and v19 and writes v3, so a later block reads a register that
            // an earlier one wrote, while v16 to v25 are only read.
            const U32 a = ir.GetVectorReg(VectorReg{static_cast<u32>(g)});
            const U32 s = ir.GetScalarReg(ScalarReg{static_cast<u32>(g)});
            const U32 sum = U32{ir.IAdd(a, s)};
            const U32 shifted = U32{ir.ShiftLeftLogical(sum, ir.Imm32(2))};
            const F32 f = ir.GetVectorReg<F32>(VectorReg{static_cast<u32>(g + 16)});
            const F32 scaled = F32{ir.FPFma(f, ir.Imm32(2.0f), ir.Imm32(1.0f))};
            const U1 less = ir.FPLessThan(scaled, ir.Imm32(0.5f));
            const Value chosen = ir.Select(less, shifted, U32{ir.BitwiseAnd(sum, ir.Imm32(255))});
            ir.SetVectorReg(VectorReg{static_cast<u32>(g)}, U32{chosen});
        }
        ir.SetScc(ir.IEqual(ir.GetM0(), ir.Imm32(0)));
        blocks.push_back(block);
        previous = block;
    }
}

void BM_IrBuildAndDump(benchmark::State& state) {
    Shader::Pools pools;
    BlockList blocks;
    size_t instructions = 0;
    for (auto _ : state) {
        BuildProgram(pools, blocks);
        // Rebuilt in each iteration because the keys are block addresses, which change or get
        // reused once the pools are released. It is filled before the first dump so that a block
        // can refer to one that comes later.
        std::map<const Block*, size_t> block_to_index;
        for (size_t i = 0; i < blocks.size(); ++i) {
            block_to_index.emplace(blocks[i], i);
        }
        // Shared by the DumpBlock calls of one iteration, together with the running index, rather
        // than restarted per block.
        std::map<const Inst*, size_t> inst_to_index;
        size_t inst_index = 0;
        size_t text_size = 0;
        // Reset so that the final value counts one program; the item total multiplies it by the
        // iterations.
        instructions = 0;
        for (const Block* block : blocks) {
            text_size += DumpBlock(*block, block_to_index, inst_to_index, inst_index).size();
            instructions += block->size();
        }
        benchmark::DoNotOptimize(text_size);
        pools.ReleaseContents();
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instructions));
}
BENCHMARK(BM_IrBuildAndDump);

void BM_IrBuild(benchmark::State& state) {
    Shader::Pools pools;
    BlockList blocks;
    for (auto _ : state) {
        BuildProgram(pools, blocks);
        benchmark::DoNotOptimize(blocks.data());
        pools.ReleaseContents();
    }
}
BENCHMARK(BM_IrBuild);

} // namespace
