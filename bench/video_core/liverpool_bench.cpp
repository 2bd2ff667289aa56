// The command processor's host-command round trip (SendCommand<true>, the
// buffer cache's readback path) against a plain mutex and condition-variable
// hand-off between two threads, measured in the same run. The goal: at most
// 2x. A third pairs the CPU time the command-processor thread spends while a
// task waits on memory (polled, or on a page the page manager watches) or on
// a label with the wake-up delay after the write (goals: below 0.05 CPU
// seconds per second, within 0.2 ms).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <windows.h>

#include "bench/video_core/host_pages.h"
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

// A display-buffer label port of two words, as the VideoOut port offers them.
class LabelPort final : public AmdGpu::VoLabelPort {
public:
    [[nodiscard]] bool HoldsLabel(u64 address) const override {
        const u64 first = reinterpret_cast<u64>(labels.data());
        return address >= first && address < first + sizeof(labels);
    }
    alignas(8) std::array<u32, 2> labels{};
};

u32 Lo(const void* p) {
    return static_cast<u32>(reinterpret_cast<uintptr_t>(p));
}
u32 Hi(const void* p) {
    return static_cast<u32>(reinterpret_cast<uintptr_t>(p) >> 32);
}

u64 SystemClockNow() {
    return static_cast<u64>(std::chrono::system_clock::now().time_since_epoch().count());
}

double ThreadCpuSeconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(thread, &created, &exited, &kernel, &user);
    const auto value = [](FILETIME t) {
        return (static_cast<u64>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return value(kernel) + value(user);
}

struct WaitFigures {
    double cpu_per_second = 0;
    double wake_p50_us = 0;
    double wake_p99_us = 0;
    double wake_max_us = 0;
};

// One graphics submission of `waits` WAIT_REG_MEMs on `word` for 1, 2, 3 ...,
// each followed by an end-of-pipe stamp of the host clock. This thread writes
// each value after a random pause of 1-4 ms and `notify` after the write;
// the wake-up is the stamp minus the clock just before the write. The CPU
// time is the command-processor thread's.
WaitFigures MeasureWaits(AmdGpu::Liverpool& liverpool, u32* word, bool notify, u32 waits) {
    std::vector<u64> stamps(waits + 1, 0);
    std::vector<u32> dcb;
    for (u32 i = 1; i <= waits; ++i) {
        // Function 5 (at least) on memory, mask all ones: a poll that comes
        // after the next write still ends the wait.
        dcb.insert(dcb.end(), {0xC0053C00u, 0x10u | 5, Lo(word), Hi(word), i, 0xFFFFFFFFu, 10});
        // Data select 3: the host's system clock, 64 bits.
        dcb.insert(dcb.end(), {0xC0044700u, 0x28u, Lo(&stamps[i]), (Hi(&stamps[i]) & 0xffff) |
                                                                      (3u << 29),
                               0, 0});
    }
    std::atomic_ref<u32> awaited{*word};
    awaited.store(0);
    std::mt19937 random{7};
    std::uniform_int_distribution<int> pause_ms{1, 4};
    std::vector<u64> written(waits + 1, 0);
    const HANDLE cp_thread =
        OpenThread(THREAD_QUERY_INFORMATION, FALSE, liverpool.CommandProcessorThreadId());
    liverpool.SubmitGfx(dcb, {});
    const double cpu0 = ThreadCpuSeconds(cp_thread);
    const auto wall0 = std::chrono::steady_clock::now();
    for (u32 i = 1; i <= waits; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        written[i] = SystemClockNow();
        awaited.store(i);
        if (notify) {
            liverpool.NotifyCpEvent();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (liverpool.PendingSubmits() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WaitFigures figures;
    figures.cpu_per_second =
        (ThreadCpuSeconds(cp_thread) - cpu0) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    CloseHandle(cp_thread);
    std::vector<double> wake_us;
    for (u32 i = 1; i <= waits; ++i) {
        const u64 stamp = std::atomic_ref<u64>{stamps[i]}.load();
        // The clock counts nanoseconds on this host.
        wake_us.push_back(stamp > written[i] ? static_cast<double>(stamp - written[i]) / 1e3 : 0);
    }
    std::sort(wake_us.begin(), wake_us.end());
    figures.wake_p50_us = wake_us[wake_us.size() / 2];
    figures.wake_p99_us = wake_us[wake_us.size() * 99 / 100];
    figures.wake_max_us = wake_us.back();
    return figures;
}

// While a graphics task waits on guest memory (written by a CPU thread, which
// tells the command processor nothing: polled without a rasterizer, seen by
// its write's fault on a page the page manager watches) and on a
// display-buffer label (whose writer notifies it): the command-processor
// thread's CPU seconds per wall second beside the wake-up delay after the
// awaited write, in one run.
void BM_WaitCpuAndWakeUp(benchmark::State& state) {
    constexpr u32 Waits = 300;
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    LabelPort port;
    alignas(8) static u32 memory_word = 0;
    while (liverpool->CommandProcessorThreadId() == 0) {
        std::this_thread::yield();
    }
    for (auto _ : state) {
        const WaitFigures memory = MeasureWaits(*liverpool, &memory_word, false, Waits);
        BenchPages::Pages& pages = BenchPages::Get();
        liverpool->SetRasterizer(&pages.rasterizer);
        const WaitFigures watched =
            MeasureWaits(*liverpool, reinterpret_cast<u32*>(pages.waited), false, Waits);
        liverpool->SetRasterizer(nullptr);
        liverpool->vo_port = &port;
        const WaitFigures label = MeasureWaits(*liverpool, &port.labels[0], true, Waits);
        liverpool->vo_port = nullptr;
        for (const auto& [name, figures] :
             {std::pair{"memory", memory}, std::pair{"watched", watched}, std::pair{"label", label}}) {
            const std::string prefix = name;
            state.counters[prefix + "_cpu_per_s"] = figures.cpu_per_second;
            state.counters[prefix + "_wake_p50_us"] = figures.wake_p50_us;
            state.counters[prefix + "_wake_p99_us"] = figures.wake_p99_us;
            state.counters[prefix + "_wake_max_us"] = figures.wake_max_us;
        }
    }
}
BENCHMARK(BM_WaitCpuAndWakeUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

