// Cost of a guest call through an import thunk once its first call is done
// (one indirect jump), against a direct call of the same host function.

#include <benchmark/benchmark.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_thunk.h"

namespace {

__attribute__((sysv_abi, noinline)) long bench_host_add(long a, long b) {
    return a + b;
}

using AddFn = long(__attribute__((sysv_abi)) *)(long, long);

AddFn bench_thunk() {
    static AddFn fn = [] {
        void* area = os_map_anon(nullptr, 0x4000, OS_PROT_READ | OS_PROT_WRITE | OS_PROT_EXEC,
                                 OS_MAP_ANYWHERE);
        rt_thunks_init(area, 1);
        auto f = reinterpret_cast<AddFn>(rt_thunk_for(0, reinterpret_cast<void*>(&bench_host_add),
                                                      "bench#libkernel", "bench_host_add",
                                                      "runtime"));
        f(0, 0); // first call: logged once, then the slot holds the host address
        return f;
    }();
    return fn;
}

void BM_ThunkCall(benchmark::State& state) {
    AddFn fn = bench_thunk();
    long v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(v = fn(v, 1));
}
BENCHMARK(BM_ThunkCall);

void BM_DirectCall(benchmark::State& state) {
    AddFn fn = &bench_host_add;
    benchmark::DoNotOptimize(fn);
    long v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(v = fn(v, 1));
}
BENCHMARK(BM_DirectCall);

} // namespace
