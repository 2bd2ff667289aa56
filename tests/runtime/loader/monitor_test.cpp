// The monitor thread's loop, run on the test's thread with a fake sleep (each
// call is one tick), fake GPU statistics, captures, frame timing and exit.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_av.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace {

// State shared by the hooks, which are plain function pointers and so can only reach a global. A
// test fills in stats and stop_at before monitor_main and reads the rest afterwards.
struct Fake {
    std::vector<std::array<uint64_t, 5>> stats; // per tick; the last one repeats
    int ticks = 0;                              // sleeps so far
    int stop_at = 0;                            // the sleep of this tick ends the loop
    std::vector<int> captures;                  // tick of each capture request
    std::vector<int> timing;                    // seconds handed to the timing tick
    int exit_code = -1;
    int exit_tick = 0;
    std::string dump_path; // a WAV dump read at the exit
    std::string dump_at_exit;
};
Fake g_fake;

int fake_sleep(int ms) {
    EXPECT_EQ(ms, 1000);
    // The tick is counted before the comparison, so stop_at = 8 lets ticks 1 to 7 run in full and
    // ends the loop in the eighth sleep. With stop_at left at 0 this never ends the loop.
    return ++g_fake.ticks == g_fake.stop_at ? 1 : 0;
}

void fake_stats(uint64_t out[5]) {
    // Tick 1 reads entry 0, and ticks past the end stay on the last entry. stats must not be
    // empty: size() - 1 would wrap and no longer limit the index.
    const size_t i = std::min<size_t>(size_t(g_fake.ticks - 1), g_fake.stats.size() - 1);
    for (int k = 0; k < 5; ++k) out[k] = g_fake.stats[i][size_t(k)];
}

void fake_capture(int n) {
    EXPECT_EQ(n, 1);
    g_fake.captures.push_back(g_fake.ticks);
}

void fake_timing(int second) {
    g_fake.timing.push_back(second);
    // Leaves a mark in the log for each tick, which the tests use to check where other lines fall.
    rt_logf("tick %d", second);
}

void fake_exit(int code) {
    g_fake.exit_code = code;
    g_fake.exit_tick = g_fake.ticks;
    // The dump is read inside the exit hook because its state at that moment is what counts; a
    // later read would also see what a_close wrote.
    if (!g_fake.dump_path.empty()) g_fake.dump_at_exit = runtime_test::read_bytes(g_fake.dump_path);
}

constexpr MonitorHooks kFakeHooks = {&fake_sleep, &fake_stats, &fake_capture, &fake_timing,
                                     &fake_exit};

class Monitor : public testing::Test {
protected:
    void SetUp() override {
        // Drops ticks, captures and the exit code of the previous test, as g_fake outlives each
        // fixture object.
        g_fake = Fake{};
        log_ = runtime_test::scratch_dir("monitor") + "/run.log";
        rt_log_open(log_.c_str());
    }
    void TearDown() override {
        // These settings are globals of the runtime, so a value left behind would change the next
        // test.
        g_max_seconds = 0;
        g_sample_interval = 0;
        g_capture_flips = 0;
        g_capture_interval = 60;
        g_capture_max = 3;
    }
    std::vector<std::string> lines() const { return runtime_test::log_lines(log_); }
    std::string log_;
};

std::array<uint64_t, 5> flips(uint64_t n, uint64_t draws = 5) {
    // The order is the one the log line prints: draws, dispatches, flips, gnm_frames, gpu_maps.
    return {draws, 0, n, 0, 0};
}

// Tick 2 logs because draws go from 0 to 5, while ticks 3 and 6 repeat the values before them and
// log no statistics. The jump to 300 at tick 5 passes the marks 160, 220 and 280 at once, yet each
// tick requests one capture, so 220 waits for tick 6. Tick 7 requests none, since the maximum of 3
// is used up.
TEST_F(Monitor, StatisticsOnChangeAndAtMostOneCaptureASecond) {
    g_capture_flips = 100; // default interval 60 and at most 3
    g_fake.stats = {{0, 0, 0, 0, 0}, flips(0), flips(0), flips(100), flips(300), flips(300),
                    flips(400)};
    g_fake.stop_at = 8;
    monitor_main(&kFakeHooks);
    EXPECT_EQ(g_fake.captures, (std::vector<int>{4, 5, 6})); // flips 100, 160 and 220 reached
    EXPECT_EQ(g_fake.timing, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(g_fake.exit_code, -1);
    std::vector<std::string> got;
    for (const std::string& l : lines())
        if (l.rfind("tick ", 0) != 0) got.push_back(l);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "GPU stats t=2s: draws=5 dispatches=0 flips=0 gnm_frames=0 gpu_maps=0",
                       "GPU stats t=4s: draws=5 dispatches=0 flips=100 gnm_frames=0 gpu_maps=0",
                       "capture requested at flip 100",
                       "GPU stats t=5s: draws=5 dispatches=0 flips=300 gnm_frames=0 gpu_maps=0",
                       "capture requested at flip 300",
                       "capture requested at flip 300",
                       "GPU stats t=7s: draws=5 dispatches=0 flips=400 gnm_frames=0 gpu_maps=0",
                   }));
}

// g_capture_flips stays 0 here, which turns captures off even though 1000 flips are reported from
// the first tick.
TEST_F(Monitor, NoCapturesWhenTheFirstFlipIsZero) {
    g_fake.stats = {flips(1000)};
    g_fake.stop_at = 4;
    monitor_main(&kFakeHooks);
    EXPECT_TRUE(g_fake.captures.empty());
}

TEST_F(Monitor, ReportsEveryFiveSeconds) {
    g_sample_interval = 5;
    g_fake.stats = {{0, 0, 0, 0, 0}};
    // Ticks 1 to 16 run, so an interval of 5 is due at 5, 10 and 15.
    g_fake.stop_at = 17;
    monitor_main(&kFakeHooks);
    // Thread report, import report (silent without counting), file-system report.
    const std::vector<std::string> l = lines();
    std::vector<std::string> after;
    // Starts at 1 because each match looks at the line before it, which must be the tick mark of
    // the same second.
    for (size_t i = 1; i < l.size(); ++i)
        if (l[i].rfind("thread sample: ", 0) == 0) {
            after.push_back(l[i - 1]);
            ASSERT_LT(i + 1, l.size());
            EXPECT_EQ(l[i + 1], "fs: reads since the last report: (none)");
        }
    EXPECT_EQ(after, (std::vector<std::string>{"tick 5", "tick 10", "tick 15"}));
}

uint64_t fixed_now() {
    return 1000000000ull;
}
void no_sleep(uint64_t) {}

TEST_F(Monitor, MaxSecondsEndsWith7AfterTheAudioDumpIsComplete) {
    g_max_seconds = 3;
    g_fake.stats = {{0, 0, 0, 0, 0}};
    g_fake.stop_at = 10;
    // One port dumping 256 frames; its header counts them only once completed.
    const std::string prefix = runtime_test::scratch_dir("monitor-dump") + "/dump";
    rt_audio_set_device_enabled(0);
    rt_audio_set_clock(fixed_now, no_sleep);
    rt_audio_set_dump(prefix.c_str());
    const int32_t port = a_open(1, 0, 0, 256, 48000, 4); // stereo float
    ASSERT_GT(port, 0);
    // 256 frames of two channels take 512 floats.
    std::vector<float> buffer(512, 0.25f);
    ASSERT_EQ(a_output(port, buffer.data()), 256);
    g_fake.dump_path = prefix + ".port" + std::to_string(port) + ".wav";
    // The four bytes at offset 40 hold the WAV data size, still zero while the port is open; this
    // proves that the size found later was filled in afterwards.
    ASSERT_EQ(runtime_test::read_bytes(g_fake.dump_path).substr(40, 4), std::string(4, '\0'));

    // Runs before a_close, so the completed header seen at the exit can't come from closing the
    // port.
    monitor_main(&kFakeHooks);
    a_close(port);
    rt_audio_set_dump(nullptr);
    rt_audio_set_clock(nullptr, nullptr);
    rt_audio_set_device_enabled(1);

    EXPECT_EQ(g_fake.exit_code, 7);
    EXPECT_EQ(g_fake.exit_tick, 3);
    // fake_exit returns to its caller, so the monitor has to leave its loop by itself; otherwise
    // the ticks would go on to stop_at, 10.
    EXPECT_EQ(g_fake.ticks, 3); // the loop ends with the exit
    const std::vector<std::string> l = lines();
    const auto end = std::find(l.begin(), l.end(), "--max-seconds 3 reached; stopping (exit 7)");
    ASSERT_NE(end, l.end());
    EXPECT_EQ(*(end - 1), "tick 3");
    ASSERT_GE(g_fake.dump_at_exit.size(), 44u + 1024u);
    uint32_t data_bytes = 0;
    memcpy(&data_bytes, g_fake.dump_at_exit.data() + 40, 4);
    // The dump takes 4 bytes a frame, 1024 in all, against 8 bytes a frame in the float input.
    EXPECT_EQ(data_bytes, 256u * 4u);
}

} // namespace
