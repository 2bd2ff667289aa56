// Guest mutex lock/unlock pairs (a bound slot: an acquire load, then the lock
// word) beside the same pairs on a host std::mutex, uncontended and with 8
// threads on one lock. The guest pairs run in a System V loop, as guest code
// calls them; a host-convention caller would add the saving of the registers
// that only the host convention preserves to every call.

#include <mutex>

#include <benchmark/benchmark.h>

#include "bench/runtime/sync_bench_guest.h"

namespace {

constexpr long kPairs = 256; // per benchmark iteration, on both sides

uint64_t g_guest_mutex = 0; // statically initialised, bound by the first lock
std::mutex g_host_mutex;
long g_host_counter = 0;

void BM_GuestMutexLockUnlock(benchmark::State& state) {
    for (auto _ : state) bench_guest_mutex_pairs(&g_guest_mutex, kPairs);
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_GuestMutexLockUnlock);
BENCHMARK(BM_GuestMutexLockUnlock)->Threads(8)->UseRealTime();

__attribute__((noinline)) void host_mutex_pairs(long n) {
    for (long i = 0; i < n; ++i) {
        g_host_mutex.lock();
        benchmark::DoNotOptimize(++g_host_counter);
        g_host_mutex.unlock();
    }
}

void BM_HostMutexLockUnlock(benchmark::State& state) {
    for (auto _ : state) host_mutex_pairs(kPairs);
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_HostMutexLockUnlock);
BENCHMARK(BM_HostMutexLockUnlock)->Threads(8)->UseRealTime();

} // namespace
