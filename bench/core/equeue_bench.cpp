// Trigger-to-wake latency of the kernel event queues: a user-event ping-pong
// between two threads, beside the same ping-pong on a mutex and a condition
// variable. The queue's round trip should cost at most 1.5 times the plain one.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "common/host_hooks.h"
#include "core/libraries/kernel/equeue.h"

namespace {

using namespace Libraries::Kernel;

constexpr int kRounds = 1000; // per benchmark iteration, on both sides

int BenchFdAlloc() {
    static std::atomic<int> next{3};
    return next++;
}

// Each side triggers the other's edge event and waits on its own queue.
void PingPong(long long wait_on, long long wake, int rounds) {
    OrbisKernelEvent ev{};
    int out = 0;
    for (int i = 0; i < rounds; ++i) {
        sceKernelWaitEqueue(wait_on, &ev, 1, &out, nullptr);
        sceKernelTriggerUserEvent(wake, 1, nullptr);
    }
}

void BM_EqueueUserEventPingPong(benchmark::State& state) {
    Common::Host::fd_alloc_callback = &BenchFdAlloc;
    long long a = -1;
    long long b = -1;
    sceKernelCreateEqueue(&a, "ping");
    sceKernelCreateEqueue(&b, "pong");
    sceKernelAddUserEventEdge(a, 1);
    sceKernelAddUserEventEdge(b, 1);
    for (auto _ : state) {
        std::thread partner(&PingPong, a, b, kRounds);
        OrbisKernelEvent ev{};
        int out = 0;
        for (int i = 0; i < kRounds; ++i) {
            sceKernelTriggerUserEvent(a, 1, nullptr);
            sceKernelWaitEqueue(b, &ev, 1, &out, nullptr);
        }
        partner.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
    sceKernelDeleteEqueue(a);
    sceKernelDeleteEqueue(b);
}
BENCHMARK(BM_EqueueUserEventPingPong)->UseRealTime();

struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;

    void Raise() {
        {
            std::scoped_lock lock{mutex};
            set = true;
        }
        cv.notify_one();
    }
    void Wait() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [&] { return set; });
        set = false;
    }
};

void BM_MutexConditionPingPong(benchmark::State& state) {
    Flag ping;
    Flag pong;
    for (auto _ : state) {
        std::thread partner([&] {
            for (int i = 0; i < kRounds; ++i) {
                ping.Wait();
                pong.Raise();
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            ping.Raise();
            pong.Wait();
        }
        partner.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_MutexConditionPingPong)->UseRealTime();

} // namespace
