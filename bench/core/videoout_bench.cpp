// Vblank pacing of the present thread at 60 Hz over 600 periods, beside the
// same loop paced by plain sleep_for, in the same run. The present thread's
// mean period should lie within 0.1% of 16.667 ms, and its mean error be at
// most a tenth of the plain loop's; p99 is reported for both.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "tests/core/libraries/videoout/fake_display.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace Libraries::VideoOut;
using Clock = std::chrono::steady_clock;

constexpr int kPeriods = 600;
constexpr double kTargetMs = 1000.0 / 60.0;

struct Pacing {
    double mean_ms = 0;
    double p99_ms = 0;
};

// The mean comes from the whole span, not from the list, so periods left out of the list still
// count towards it. span_periods must not be zero. p99 is the element at size * 99 / 100: for 600
// samples that is index 594, the sixth largest.
Pacing Measure(const std::vector<double>& periods_ms, double span_ms, int span_periods) {
    std::vector<double> sorted = periods_ms;
    std::sort(sorted.begin(), sorted.end());
    Pacing pacing;
    pacing.mean_ms = span_ms / span_periods;
    pacing.p99_ms = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    return pacing;
}

// The vblank times as the present thread stamps them, read after each wake.
Pacing PresentThreadPacing() {
    static AmdGpu::Liverpool* const liverpool = new AmdGpu::Liverpool;
    VideoOutTest::FakePresenter presenter;
    VideoOutTest::FakeTextureCache cache;
    // Declared after the presenter and the cache, so it is destroyed before the two objects whose
    // addresses it holds.
    VideoOutDriver driver(1920, 1080, VblankPeriod(60), {liverpool, &presenter, &cache});
    driver.Open(nullptr); // an open port shows no blank frames
    VideoOutPort& port = *driver.GetPort(MainPortHandle);
    std::vector<double> periods;
    u64 first_count = 0;
    u64 first_tsc = 0;
    u64 last_count = 0;
    u64 last_tsc = 0;
    // The end is set by the vblank count, not by the number of wakes: a first sample at count 37
    // ends the loop at 637 or later, even if some vblanks were missed on the way.
    while (last_count < first_count + kPeriods || first_tsc == 0) {
        std::unique_lock lock{port.vo_mutex};
        // Read under the mutex that the wait releases, so a spurious wake goes back to waiting. A
        // vblank that passed while the lock was free is already in this value, and shows up below
        // as a jump in the count.
        const u64 seen = port.vblank_status.count;
        port.vblank_cv.wait(lock, [&] { return port.vblank_status.count != seen; });
        const u64 count = port.vblank_status.count;
        const u64 tsc = port.vblank_status.tsc;
        lock.unlock();
        if (first_tsc == 0) {
            first_count = count;
            first_tsc = tsc;
        } else if (count == last_count + 1) {
            // Only neighbouring counts give a sample. A step from 10 to 12 would otherwise enter
            // one double period of about 33 ms into the p99. The division turns nanoseconds into
            // milliseconds.
            periods.push_back(static_cast<double>(tsc - last_tsc) / 1e6);
        }
        last_count = count;
        last_tsc = tsc;
    }
    driver.Close(MainPortHandle);
    // Divides by the counts really passed, which may be more than kPeriods if the last wake
    // skipped one.
    return Measure(periods, static_cast<double>(last_tsc - first_tsc) / 1e6,
                   static_cast<int>(last_count - first_count));
}

// Each sleep starts only after the previous one has ended, so oversleep is never caught up: waking
// 0.5 ms late each time gives a mean of about 17.17 ms.
Pacing SleepForPacing() {
    const auto period = std::chrono::nanoseconds(VblankPeriod(60));
    std::vector<double> periods;
    const auto first = Clock::now();
    auto last = first;
    for (int i = 0; i < kPeriods; ++i) {
        std::this_thread::sleep_for(period);
        const auto now = Clock::now();
        periods.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return Measure(periods, std::chrono::duration<double, std::milli>(last - first).count(),
                   kPeriods);
}

void BM_VblankPacing(benchmark::State& state) {
    for (auto _ : state) {
        const Pacing timer = PresentThreadPacing();
        const Pacing plain = SleepForPacing();
        const double timer_error = std::abs(timer.mean_ms - kTargetMs);
        const double plain_error = std::abs(plain.mean_ms - kTargetMs);
        state.counters["timer_mean_ms"] = timer.mean_ms;
        state.counters["timer_error_pct"] = 100.0 * timer_error / kTargetMs;
        state.counters["timer_p99_ms"] = timer.p99_ms;
        state.counters["plain_mean_ms"] = plain.mean_ms;
        state.counters["plain_error_pct"] = 100.0 * plain_error / kTargetMs;
        state.counters["plain_p99_ms"] = plain.p99_ms;
        // A ratio of 0.1 means a tenth of the plain loop's error. The test avoids dividing by zero
        // when the plain loop hits the target exactly.
        state.counters["error_ratio"] = plain_error > 0 ? timer_error / plain_error : 0;
    }
}
// One iteration already lasts about 20 s, 600 periods of 16.667 ms for each loop. Real time is
// used because the measuring thread spends nearly all of it asleep.
BENCHMARK(BM_VblankPacing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
