// The cost of a Gnm packet builder: sceGnmDrawIndexAuto with the log threshold
// at info (its trace line costs only the threshold test), beside a System V
// function that stores the same 7 dwords with no checks and no log, both
// called through pointers. The builder should cost at most 1.5 times the
// plain store.

#include <array>

#include <benchmark/benchmark.h>

#include "common/types.h"
#include "core/libraries/gnmdriver/gnm_packets.h"

namespace {

using DrawIndexAuto = s32(SYSV_ABI*)(u32* cmdbuf, u32 size, u32 index_count, u32 flags);

SYSV_ABI [[gnu::noinline]] s32 PlainDrawIndexAuto(u32* cmdbuf, u32, u32 index_count, u32) {
    cmdbuf[0] = 0xC0012D00;
    cmdbuf[1] = index_count;
    cmdbuf[2] = 2;
    cmdbuf[3] = 0xC0021000;
    cmdbuf[4] = 0;
    cmdbuf[5] = 0;
    cmdbuf[6] = 0;
    return 0;
}

void Run(benchmark::State& state, DrawIndexAuto build) {
    std::array<u32, 7 * 64> buffer{};
    // Through a volatile cell, so that neither call is inlined or hoisted.
    volatile DrawIndexAuto cell = build;
    for (auto _ : state) {
        for (u32 i = 0; i < 64; ++i) {
            benchmark::DoNotOptimize(cell(buffer.data() + 7 * i, 7, i, 0));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_GnmDrawIndexAuto(benchmark::State& state) {
    Run(state, &Libraries::GnmDriver::sceGnmDrawIndexAuto);
}
BENCHMARK(BM_GnmDrawIndexAuto);

void BM_PlainSevenDwordStore(benchmark::State& state) {
    Run(state, &PlainDrawIndexAuto);
}
BENCHMARK(BM_PlainSevenDwordStore);

} // namespace
