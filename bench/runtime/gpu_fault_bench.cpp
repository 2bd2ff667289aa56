// Cost of a write to a watched (read-only) page resumed by the GPU library's
// access handler, reached through the runtime's fault pre-hook and
// ogpu_handle_fault, against the same unprotect-and-resume done by a pre-hook
// of the host OS layer alone. The goal: at most 1.1x.

#include <benchmark/benchmark.h>

#include "core/signals.h"
#include "gpu/ogpu.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {

constexpr size_t kPage = 0x4000;

void* watched_page() {
    static void* page = [] {
        void* p = os_map_anon(nullptr, kPage, OS_PROT_READ | OS_PROT_WRITE, OS_MAP_ANYWHERE);
        os_install_fault_handler(fault);
        return p;
    }();
    return page;
}

bool in_page(uint64_t address) {
    const auto page = reinterpret_cast<uint64_t>(watched_page());
    return address >= page && address < page + kPage;
}

int open_page_os_hook(OsFault* f) {
    return in_page(f->address) &&
           os_protect(watched_page(), kPage, OS_PROT_READ | OS_PROT_WRITE) == 0;
}

bool open_page_gpu_handler(void*, void* address) {
    return in_page(reinterpret_cast<uint64_t>(address)) &&
           os_protect(watched_page(), kPage, OS_PROT_READ | OS_PROT_WRITE) == 0;
}

void no_op_step(Core::Loader::SymbolsResolver*) {}

void start_gpu_once() {
    static const bool started = [] {
        rt_log_open("gpu-fault-bench.log");
        static constexpr Ogpu::StartStep steps[] = {{"nothing", &no_op_step}};
        Ogpu::SetStartSteps(steps);
        const bool ok = rt_gpu_start("fault bench", ".", ".", 64, 64, 0) == 0;
        Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(&open_page_gpu_handler, 0);
        return ok;
    }();
    (void)started;
}

void write_watched(benchmark::State& state) {
    auto* cell = static_cast<volatile int*>(watched_page());
    int v = 0;
    for (auto _ : state) {
        os_protect(watched_page(), kPage, OS_PROT_READ);
        *cell = ++v; // faults, the hook opens the page, the write is repeated
    }
}

void BM_WatchedWriteOsPrehook(benchmark::State& state) {
    watched_page();
    os_set_fault_prehook(&open_page_os_hook);
    write_watched(state);
}
BENCHMARK(BM_WatchedWriteOsPrehook);

void BM_WatchedWriteGpuHandler(benchmark::State& state) {
    watched_page();
    start_gpu_once();
    os_set_fault_prehook(&fault_prehook);
    write_watched(state);
}
BENCHMARK(BM_WatchedWriteGpuHandler);

} // namespace
