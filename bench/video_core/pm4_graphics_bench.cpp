// Packets per second of the graphics interpreter over SET_CONTEXT_REG and
// DRAW_INDEX_AUTO packets with a rasterizer that does nothing, beside a
// memcpy of the same buffer in the same run. The goal: within 12x of the
// memcpy's time per packet.

#include <cstring>
#include <memory>
#include <vector>

#include <immintrin.h>

#include <benchmark/benchmark.h>

#include "common/host_hooks.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/rasterizer_interface.h"

namespace {

class NoOpRasterizer final : public VideoCore::RasterizerInterface {
public:
    void MapMemory(u64, u64) override {}
    void UnmapMemory(u64, u64) override {}
    void Draw(bool, u32) override {}
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u16, u16) override {}
    void DispatchDirect() override {}
    void DispatchIndirect(u64, u32, u32) override {}
    void CopyBuffer(u64, u64, u32, bool, bool) override {}
    void FillBuffer(u64, u32, u32, bool) override {}
    u32 ReadDataFromGds(u32) override {
        return 0;
    }
    void Flush() override {}
    void Finish() override {}
    void OnSubmit() override {}
    void ProcessDownloadImages() override {}
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}
    bool IsMapped(u64, u64) override {
        return false;
    }
    bool InvalidateMemory(u64, u64, bool) override {
        return false;
    }
    bool ReadMemory(u64, u64, bool) override {
        return false;
    }
    u32 GetGpuCommandProcessorThread() const override {
        return 0;
    }
};

constexpr u32 PairsPerBuffer = 4096;
constexpr u32 PacketsPerBuffer = PairsPerBuffer * 2;

// SET_CONTEXT_REG of two registers, then DRAW_INDEX_AUTO.
std::vector<u32> MakeBuffer() {
    std::vector<u32> words;
    for (u32 i = 0; i < PairsPerBuffer; ++i) {
        words.insert(words.end(), {0xC0026900u, 0x200u, i, i + 1, 0xC0012D00u, 3u, 2u});
    }
    return words;
}

void Quiet(const char*) {}

// Spins until the command processor holds at most `count` submissions,
// testing every few microseconds: the pauses leave the core's other hardware
// thread, which may be the command processor's, most of the core, and the
// queue holds tens of microseconds of work meanwhile. Testing after every
// pause took 3-5% of the loop's speed (measured).
void WaitForPending(const AmdGpu::Liverpool& liverpool, u32 count) {
    constexpr int PausesPerTest = 128;
    while (liverpool.PendingSubmits() > count) {
        for (int i = 0; i < PausesPerTest; ++i) {
            _mm_pause();
        }
    }
}

void BM_GraphicsLoop(benchmark::State& state) {
    // Every submission logs a line, which on standard error under Wine costs
    // more than the buffer's packets (73 us a buffer with it, 49 us without,
    // measured): the loop is what is measured here.
    const OgpuLogSink previous_sink = ogpu_log_sink;
    ogpu_log_sink = &Quiet;
    const std::vector<u32> buffer = MakeBuffer();
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    NoOpRasterizer rasterizer;
    liverpool->SetRasterizer(&rasterizer);
    // The first submissions are dumped to files; keep them out of the timing.
    for (int i = 0; i < 6; ++i) {
        liverpool->SubmitGfx(buffer, {});
    }
    WaitForPending(*liverpool, 0);
    // A few submissions stay queued, so the thread never waits for work: the
    // loop's speed is measured, not the wake-up of the command processor.
    constexpr u32 Queued = 4;
    for (auto _ : state) {
        liverpool->SubmitGfx(buffer, {});
        WaitForPending(*liverpool, Queued);
    }
    WaitForPending(*liverpool, 0);
    liverpool.reset();
    ogpu_log_sink = previous_sink;
    state.SetItemsProcessed(state.iterations() * PacketsPerBuffer);
}
BENCHMARK(BM_GraphicsLoop)->UseRealTime();

// The same buffer run on the calling thread by a command processor without
// its own: the loop alone, without the hand-over between the threads, whose
// cost varies with where the two threads run.
void BM_GraphicsLoopOnTheCallingThread(benchmark::State& state) {
    const OgpuLogSink previous_sink = ogpu_log_sink;
    ogpu_log_sink = &Quiet;
    const std::vector<u32> buffer = MakeBuffer();
    auto liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::Liverpool::WithoutThread{});
    NoOpRasterizer rasterizer;
    liverpool->SetRasterizer(&rasterizer);
    for (auto _ : state) {
        // The buffer holds no waits: one resume runs it to its end.
        benchmark::DoNotOptimize(liverpool->RunGfxDirect(buffer, {}, 1));
    }
    liverpool.reset();
    ogpu_log_sink = previous_sink;
    state.SetItemsProcessed(state.iterations() * PacketsPerBuffer);
}
BENCHMARK(BM_GraphicsLoopOnTheCallingThread);

void BM_MemcpyOfTheBuffer(benchmark::State& state) {
    const std::vector<u32> buffer = MakeBuffer();
    std::vector<u32> copy(buffer.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.data(), buffer.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PacketsPerBuffer);
}
BENCHMARK(BM_MemcpyOfTheBuffer);

} // namespace

