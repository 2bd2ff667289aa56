// The command processor's host-command round trip (SendCommand<true>, the
// buffer cache's readback path) against a plain mutex and condition-variable
// hand-off between two threads, measured in the same run. The goal: at most
// 2x. A third benchmark reports the CPU time the command-processor thread
// spends while its only task waits (the thread polls waiting tasks).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <windows.h>

#include "video_core/amdgpu/liverpool.h"

namespace {

void BM_SendCommandRoundTrip(benchmark::State& state) {
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    u64 runs = 0;
    for (auto _ : state) {
        liverpool->SendCommand<true>([&runs] { ++runs; });
    }
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendCommandRoundTrip)->UseRealTime();

// The reference: a server thread that sleeps on a condition variable, runs a
// posted job and signals the poster back.
void BM_MutexCvHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable posted;
    std::condition_variable done;
    bool job = false;
    bool finished = false;
    bool stop = false;
    u64 runs = 0;
    std::thread server{[&] {
        std::unique_lock lock{mutex};
        while (true) {
            posted.wait(lock, [&] { return job || stop; });
            if (stop) {
                return;
            }
            job = false;
            ++runs;
            finished = true;
            done.notify_one();
        }
    }};
    for (auto _ : state) {
        std::unique_lock lock{mutex};
        job = true;
        finished = false;
        posted.notify_one();
        done.wait(lock, [&] { return finished; });
    }
    {
        std::scoped_lock lock{mutex};
        stop = true;
        posted.notify_one();
    }
    server.join();
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexCvHandOff)->UseRealTime();

AmdGpu::Liverpool::Task WaitFor(const std::atomic<bool>& go) {
    while (!go) {
        co_await std::suspend_always{};
    }
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto value = [](FILETIME t) {
        return (static_cast<u64>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return value(kernel) + value(user);
}

// CPU seconds per wall second of the process while one task waits and the
// calling thread sleeps: the command-processor thread's polling.
void BM_CpuWhileATaskWaits(benchmark::State& state) {
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    std::atomic<bool> go{false};
    liverpool->QueueTask(AmdGpu::Liverpool::GfxQueueId, WaitFor(go));
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpu += ProcessCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["cpu_per_wall"] = cpu / wall;
    go = true;
    while (liverpool->PendingSubmits() != 0) {
        std::this_thread::yield();
    }
}
BENCHMARK(BM_CpuWhileATaskWaits)->Iterations(5)->UseRealTime();

} // namespace
