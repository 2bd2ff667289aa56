// The real host audio device under the harness (WASAPI on the ALSA null
// endpoint): it must start, name its endpoint and render what is written. A
// refusal here would quietly leave every game port on the null sink.

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_audiohost.h"

namespace {

TEST(AudioDeviceHarness, EndpointStartsNamesItselfAndRenders) {
    ASSERT_EQ(os_audio_start(), 0);
    EXPECT_EQ(os_audio_start(), 0); // started once, the outcome kept
    OsAudioStats st{};
    os_audio_stats(&st);
    EXPECT_STRNE(st.device, "");
    const int port = os_audio_port_new();
    ASSERT_GE(port, 0);

    // A write blocks while the ring is full: should rendering stall, the
    // watchdog frees the port, which fails the write instead of hanging.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) os_audio_port_free(port);
    });
    std::vector<float> tone(480 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 2) % 100 < 50 ? 0.1f : -0.1f;
    // Half a second of audio: more than the ring and the device buffer hold.
    int written = 0;
    for (int b = 0; b < 50; ++b) {
        written = os_audio_port_write(port, tone.data(), 480);
        if (written != 480) break;
    }
    done = true;
    watchdog.join();
    EXPECT_EQ(written, 480);
    os_audio_stats(&st);
    EXPECT_EQ(st.frames_submitted, 50u * 480);
    EXPECT_GE(st.frames_rendered, 50u * 480 - kOsAudioRingFrames);
    EXPECT_EQ(st.ports_open, 1);
    std::printf("device \"%s\", feed thread %s, %llu underruns\n", st.device,
                os_audio_realtime_text(st.realtime), static_cast<unsigned long long>(st.underruns));
    os_audio_port_free(port);
}

} // namespace
