/*
 * Compares two ways of gathering the dwords of a two-level pointer table into one flat buffer.
 * Tables lays out real host memory and stores its addresses as pairs of dwords. One benchmark
 * describes the reads in IR, runs the flattening pass once and times RefreshFlatBuf; the other
 * follows the same pointers in a plain loop. Both run with the same sizes, so their times can be
 * set side by side.
 */
#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"

namespace {

using namespace Shader;

// Two pointer levels: a root table in user data 0-1 holding four nested
// table pointers, and reads spread over the nested tables. `total` counts
// every flattened dword, the eight pointer halves included.
constexpr u32 NestedTables = 4;

// The user data holds the address of this object's own root array, so it must stay where it was
// constructed.
struct Tables {
    // The total must be at least 8, or the unsigned subtraction wraps. A total of 64 gives (64 -
    // 8) / 4 = 14 reads per table.
    explicit Tables(u32 total) : reads_per_table{(total - 2 * NestedTables) / NestedTables} {
        for (u32 t = 0; t < NestedTables; ++t) {
            nested[t].resize(reads_per_table);
            for (u32 i = 0; i < reads_per_table; ++i) {
                nested[t][i] = t * 1000 + i;
            }
            // Taken after the resize, which may move the storage. The low half goes first: table 1
            // fills root[2] and root[3].
            const u64 address = reinterpret_cast<u64>(nested[t].data());
            root[2 * t] = static_cast<u32>(address);
            root[2 * t + 1] = static_cast<u32>(address >> 32);
        }
        const u64 address = reinterpret_cast<u64>(root.data());
        user_data[0] = static_cast<u32>(address);
        user_data[1] = static_cast<u32>(address >> 32);
    }

    u32 reads_per_table;
    std::array<u32, 2 * NestedTables> root{};
    std::array<std::vector<u32>, NestedTables> nested;
    std::array<u32, 16> user_data{};
};

void BM_RefreshFlatBufWalker(benchmark::State& state) {
    InitSrtWalkerRegion();
    const Tables tables{static_cast<u32>(state.range(0))};
    Pools pools{4096, 8};
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    Info info{HwStage::Vertex, SwStage::Vertex, 1, tables.user_data, 0};
    IR::Program program{info};
    program.blocks = {block};
    program.post_order_blocks = {block};
    IR::IREmitter ir{*block};
    const IR::Value root = ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg(0)),
                                                 ir.GetUserData(IR::ScalarReg(1)));
    for (u32 t = 0; t < NestedTables; ++t) {
        // Offsets count dwords, so table 3 takes its pointer from root dwords 6 and 7.
        const IR::Value nested = ir.CompositeConstruct(ir.ReadConst(root, ir.Imm32(2 * t)),
                                                       ir.ReadConst(root, ir.Imm32(2 * t + 1)));
        for (u32 i = 0; i < tables.reads_per_table; ++i) {
            (void)ir.ReadConst(nested, ir.Imm32(i));
        }
    }
    // Runs once, after all reads are in the block and outside the timed loop.
    Optimization::FlattenExtendedUserdataPass(program);
    for (auto _ : state) {
        info.RefreshFlatBuf();
        benchmark::DoNotOptimize(info.flattened_ud_buf.data());
    }
    state.counters["flat_dwords"] = static_cast<double>(info.srt_info.flattened_bufsize_dw);
}

// The same tables walked by a plain loop into a buffer of the same layout.
void BM_CxxTableWalk(benchmark::State& state) {
    const Tables tables{static_cast<u32>(state.range(0))};
    // User data, root and nested reads in that order: a total of 200 needs 16 + 8 + 4 * 48 = 216
    // dwords.
    std::vector<u32> flat(16 + 2 * NestedTables + NestedTables * tables.reads_per_table);
    for (auto _ : state) {
        std::copy(tables.user_data.begin(), tables.user_data.end(), flat.begin());
        // Joins the halves and keeps the low 48 bits as the address.
        const u64 root_address = (u64{tables.user_data[1]} << 32 | tables.user_data[0]) &
                                 0xFFFF'FFFF'FFFFull;
        const auto* root = reinterpret_cast<const u32*>(root_address);
        u32 slot = 16;
        for (u32 i = 0; i < 2 * NestedTables; ++i) {
            flat[slot++] = root[i];
        }
        for (u32 t = 0; t < NestedTables; ++t) {
            const u64 address = (u64{root[2 * t + 1]} << 32 | root[2 * t]) & 0xFFFF'FFFF'FFFFull;
            const auto* nested = reinterpret_cast<const u32*>(address);
            for (u32 i = 0; i < tables.reads_per_table; ++i) {
                flat[slot++] = nested[i];
            }
        }
        benchmark::DoNotOptimize(flat.data());
        // Makes the compiler treat memory as changed, so the table reads and buffer writes are
        // repeated in each iteration.
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_RefreshFlatBufWalker)->Arg(16)->Arg(64)->Arg(200);
BENCHMARK(BM_CxxTableWalk)->Arg(16)->Arg(64)->Arg(200);

} // namespace
