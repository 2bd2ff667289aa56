// The host audio device's rings and mixer, driven with tick counts of the
// test's choosing, and a start that fails.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_audiohost.h"

namespace {

// Tests the mixer that joins the ports' rings into one output, then the device start around it.
// Each Mixer test has its own OsAudioMixer, fills rings through write() and drains them through
// pass(), and compares the samples, ring counts and statistics. Writes are stamped with g_tick and
// passes get their time as an argument, so the gap between the two decides whether a port counts
// as late or quiet.
uint64_t g_tick = 1000;
uint64_t tick() {
    return g_tick;
}

class Mixer : public testing::Test {
protected:
    void SetUp() override { g_tick = 1000; }
    std::unique_ptr<OsAudioMixer> m = std::make_unique<OsAudioMixer>();

    // Takes the mixer's lock, which is not recursive: calling this while the test holds m->mu
    // would deadlock.
    unsigned count(int port) {
        std::lock_guard<std::mutex> lock(m->mu);
        return m->port[port].count;
    }
    int write(int port, unsigned frames, float value) {
        std::vector<float> buf(size_t(frames) * 2, value);
        return os_audio_mixer_write(m.get(), port, buf.data(), frames, tick);
    }
    // One render pass as the render thread runs it: zeroed buffer, mix, clamp.
    std::vector<float> pass(unsigned frames, uint64_t now) {
        std::vector<float> out(size_t(frames) * 2, 0.0f);
        os_audio_mixer_pass(m.get(), out.data(), frames, now);
        os_audio_clamp(out.data(), out.size());
        return out;
    }
};

TEST_F(Mixer, PortsAreTakenLowestFirstUpToEight) {
    for (int i = 0; i < kOsAudioPorts; ++i) EXPECT_EQ(os_audio_mixer_port_new(m.get()), i);
    EXPECT_EQ(os_audio_mixer_port_new(m.get()), -1);
    os_audio_mixer_port_free(m.get(), 5);
    EXPECT_EQ(os_audio_mixer_port_new(m.get()), 5);
    float frame[2] = {0, 0};
    EXPECT_EQ(os_audio_mixer_write(m.get(), 8, frame, 1, tick), -1);
    EXPECT_EQ(os_audio_mixer_write(m.get(), -1, frame, 1, tick), -1);
}

// 1.0 + 0.75 = 1.75 is cut to 1.0 after mixing. Submitted frames count per port, 4 x 480, while
// rendered ones count per pass, 2 x 480.
TEST_F(Mixer, TwoFullScalePortsClampAtOne) {
    const int a = os_audio_mixer_port_new(m.get());
    const int b = os_audio_mixer_port_new(m.get());
    ASSERT_EQ(write(a, 480, 1.0f), 480);
    ASSERT_EQ(write(b, 480, 0.75f), 480);
    for (float s : pass(480, g_tick)) ASSERT_EQ(s, 1.0f);
    ASSERT_EQ(write(a, 480, -1.0f), 480);
    ASSERT_EQ(write(b, 480, -1.0f), 480);
    for (float s : pass(480, g_tick)) ASSERT_EQ(s, -1.0f);
    std::lock_guard<std::mutex> lock(m->mu);
    EXPECT_EQ(m->stats.frames_submitted, 4u * 480);
    EXPECT_EQ(m->stats.frames_rendered, 2u * 480);
    EXPECT_EQ(m->stats.underruns, 0u);
}

// The write is larger than the ring, so it can return only after a pass has made room. Reading the
// ramp back in two halves shows that no frame is lost, repeated or reordered.
TEST_F(Mixer, AFullRingBlocksTheWriterUntilTheRenderPassFreesSpace) {
    const int p = os_audio_mixer_port_new(m.get());
    // A ramp, so wrapping and order show in what comes out.
    std::vector<float> ramp(8192 * 2);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i / 2) / 8192.0f;
    std::atomic<int> result{0};
    std::thread writer([&] { result = os_audio_mixer_write(m.get(), p, ramp.data(), 8192, tick); });
    while (count(p) < kOsAudioRingFrames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a writer that wrongly returns early the time to do so before the result is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(result.load(), 0); // still blocked with the ring full
    std::vector<float> out = pass(4096, g_tick);
    writer.join();
    EXPECT_EQ(result.load(), 8192);
    for (unsigned f = 0; f < 4096; ++f) ASSERT_FLOAT_EQ(out[f * 2], float(f) / 8192.0f) << f;
    out = pass(4096, g_tick);
    for (unsigned f = 0; f < 4096; ++f)
        ASSERT_FLOAT_EQ(out[f * 2 + 1], float(f + 4096) / 8192.0f) << f;
    EXPECT_EQ(count(p), 0u);
}

// The ring is full, so the extra 10 frames have to wait. The free must wake that writer with -1,
// or the join would hang.
TEST_F(Mixer, FreeingAPortFailsItsBlockedWriter) {
    const int p = os_audio_mixer_port_new(m.get());
    ASSERT_EQ(write(p, kOsAudioRingFrames, 0.1f), int(kOsAudioRingFrames));
    std::atomic<int> result{0};
    std::thread writer([&] { result = write(p, 10, 0.1f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    os_audio_mixer_port_free(m.get(), p);
    writer.join();
    EXPECT_EQ(result.load(), -1);
}

// A port last written kOsAudioQuietMs ago or longer is taken as finished: its 100 frames play out,
// the rest is silence, and it does not have to refill.
TEST_F(Mixer, AQuietPortRunsDryWithoutAnUnderrun) {
    const int p = os_audio_mixer_port_new(m.get());
    ASSERT_EQ(write(p, 100, 0.5f), 100);
    const std::vector<float> out = pass(480, g_tick + kOsAudioQuietMs); // written 50 ms ago
    EXPECT_EQ(out[99 * 2], 0.5f);
    EXPECT_EQ(out[100 * 2], 0.0f);
    std::lock_guard<std::mutex> lock(m->mu);
    EXPECT_EQ(m->stats.underruns, 0u);
    EXPECT_EQ(m->port[p].refilling, 0);
}

// One millisecond less makes the same shortage an underrun. The port then stays silent until its
// ring holds kOsAudioRefillFrames: 959 are held back, and one more releases them, leaving 480
// after the pass.
TEST_F(Mixer, AnUnderrunHoldsThePortUntilItHasRefilled) {
    const int p = os_audio_mixer_port_new(m.get());
    ASSERT_EQ(write(p, 100, 0.5f), 100);
    pass(480, g_tick + kOsAudioQuietMs - 1); // written 49 ms ago: late, not quiet
    {
        // The inner block releases the lock before count() takes it again.
        std::lock_guard<std::mutex> lock(m->mu);
        EXPECT_EQ(m->stats.underruns, 1u);
        EXPECT_EQ(m->port[p].refilling, 1);
    }
    g_tick += 100;
    ASSERT_EQ(write(p, kOsAudioRefillFrames - 1, 0.25f), int(kOsAudioRefillFrames - 1));
    std::vector<float> out = pass(480, g_tick + 10);
    EXPECT_EQ(out[0], 0.0f); // held back: 959 frames
    EXPECT_EQ(count(p), kOsAudioRefillFrames - 1);
    ASSERT_EQ(write(p, 1, 0.25f), 1);
    out = pass(480, g_tick + 10);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(count(p), kOsAudioRefillFrames - 480);
    {
        std::lock_guard<std::mutex> lock(m->mu);
        EXPECT_EQ(m->stats.underruns, 1u);
    }
    // Held again after a second underrun, then served once the writer has been
    // quiet for 50 ms, whatever the ring holds.
    pass(960, g_tick + 10);
    ASSERT_EQ(write(p, 10, 0.125f), 10);
    out = pass(480, g_tick + 10);
    EXPECT_EQ(out[0], 0.0f);
    out = pass(480, g_tick + kOsAudioQuietMs);
    EXPECT_EQ(out[0], 0.125f);
    std::lock_guard<std::mutex> lock(m->mu);
    EXPECT_EQ(m->stats.underruns, 2u);
}

int g_open_calls = 0;

// The second start returns the kept failure without calling the opener again. Ports can still be
// taken, but writing to one fails at once instead of blocking on a ring that nothing drains.
TEST(AudioDevice, AFailedStartIsFinal) {
    os_audio_set_device_opener([] {
        ++g_open_calls;
        return -1;
    });
    EXPECT_EQ(os_audio_start(), -1);
    EXPECT_EQ(os_audio_start(), -1);
    EXPECT_EQ(g_open_calls, 1);
    const int port = os_audio_port_new();
    ASSERT_GE(port, 0);
    float frame[2] = {0, 0};
    EXPECT_EQ(os_audio_port_write(port, frame, 1), -1); // the device is not running
    os_audio_port_free(port);
    os_audio_set_device_opener(nullptr);
}

} // namespace
