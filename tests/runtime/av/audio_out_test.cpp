// Audio-out and video-out services, called in-process: the conversion as a
// table, the ports against a fake host device and a fake clock, the WAV dumps
// read back from disk, and the video-out rows.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_audiohost.h"
#include "runtime/orvand_av.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Calls the audio-out and video-out services directly and checks their return codes, log lines,
// device samples and dump files. In the AudioOut tests a port is opened, buffers go in through
// a_output, and the result is read back from g_dev, g_sleeps or the WAV on disk. The fake device
// and clock are globals that all these tests share, so SetUp resets them before each one. Time
// moves only when a test changes g_now or the null sink sleeps, so minutes of audio take no real
// waiting.
constexpr int32_t kErrInvalidParam = static_cast<int32_t>(0x80260003u);
constexpr int32_t kErrInvalidPort = static_cast<int32_t>(0x80260004u);
constexpr int32_t kErrPortFull = static_cast<int32_t>(0x80260005u);
constexpr uint32_t kFloatStereo = 4;
// The limiter bends samples above 0.9 into the last 0.1: (1.5 - 0.9) / 0.1 = 6, and tanh(6) is
// just under 1, so 1.5 comes out at about 0.9999988.
const float kLimited15 = 0.9f + 0.1f * std::tanh(6.0f); // 1.5 after the soft limiter

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Conversion

struct ConvertCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    unsigned channels;
    bool is_float;
    // Holds one frame, so it needs exactly as many entries as `channels`; a shorter list would
    // make the conversion read past its end.
    std::vector<float> f32;   // used when is_float
    std::vector<int16_t> s16; // used otherwise
    float left, right;
    // Counts output samples, not input ones: one mono sample at full scale reaches both sides and
    // counts as 2.
    uint64_t limited;
    // raw_peak is the largest absolute input of any channel, dm_peak the largest after the downmix
    // but before the limiter. A full-scale channel that the downmix drops gives 1.0 and 0.0.
    float raw_peak, dm_peak;
};

class Convert : public testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, GivesLimitedStereoAndMeters) {
    const ConvertCase& c = GetParam();
    // No case expects 99, so a side that the conversion leaves unwritten fails the comparison.
    float stereo[2] = {99, 99};
    AoConvertMeters m{};
    // The cast gives both branches of the conditional a common type, as float and int16_t pointers
    // have none. The 1 is the frame count.
    ao_convert(c.is_float ? static_cast<const void*>(c.f32.data()) : c.s16.data(), 1, c.channels,
               c.is_float, stereo, &m);
    EXPECT_FLOAT_EQ(stereo[0], c.left);
    EXPECT_FLOAT_EQ(stereo[1], c.right);
    EXPECT_EQ(m.limited, c.limited);
    EXPECT_FLOAT_EQ(m.raw_peak, c.raw_peak);
    EXPECT_FLOAT_EQ(m.dm_peak, c.dm_peak);
}

// For surround_and_back the left side is 0.1 + 0.7071 x 0.5 = 0.4536 and the right 0.2 + 0.3536 =
// 0.5536, so dm_peak follows the right side. Both stay under 0.9, hence no limited samples.
INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    testing::Values(
        // -32768 is -1.0 before the downmix; the limiter then takes both sides.
        ConvertCase{"s16_min_mono", 1, false, {}, {-32768}, -(0.9f + 0.1f * std::tanh(1.0f)),
                    -(0.9f + 0.1f * std::tanh(1.0f)), 2, 1.0f, 1.0f},
        ConvertCase{"s16_stereo", 2, false, {}, {16384, -8192}, 0.5f, -0.25f, 0, 0.5f, 0.5f},
        ConvertCase{"float_mono", 1, true, {0.5f}, {}, 0.5f, 0.5f, 0, 0.5f, 0.5f},
        ConvertCase{"stereo_over_is_limited_once", 2, true, {1.5f, 0.25f}, {}, kLimited15, 0.25f, 1,
                    1.5f, 1.5f},
        ConvertCase{"negative_over", 2, true, {0.0f, -1.5f}, {}, 0.0f, -kLimited15, 1, 1.5f, 1.5f},
        // The centre reaches both sides at -3 dB, below the limiter's knee.
        ConvertCase{"centre_of_8", 8, true, {0, 0, 1.0f, 0, 0, 0, 0, 0}, {}, 0.70710677f,
                    0.70710677f, 0, 1.0f, 0.70710677f},
        ConvertCase{"lfe_dropped", 8, true, {0, 0, 0, 1.0f, 0, 0, 0, 0}, {}, 0.0f, 0.0f, 0, 1.0f,
                    0.0f},
        ConvertCase{"surround_and_back", 8, true, {0.1f, 0.2f, 0, 0, 0.5f, 0, 0, 0.5f}, {},
                    0.1f + 0.70710677f * 0.5f, 0.2f + 0.70710677f * 0.5f, 0, 0.5f,
                    0.2f + 0.70710677f * 0.5f},
        ConvertCase{"s16_8ch_front", 8, false, {}, {16384, 0, 0, 32767, 0, 0, 0, 0}, 0.5f, 0.0f, 0,
                    32767 / 32768.0f, 0.5f}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// 256 frames of 4 bytes make 1024 (0x400) data bytes, and the RIFF size adds the 36 header bytes
// after its own field: 1060 (0x424). The byte rate is 48000 x 4 = 192000 (0x2EE00). Numbers are
// little-endian.
TEST(WavHeader, GoldenBytes) {
    uint8_t h[44];
    ao_wav_header(h, 48000, 256);
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x24, 0x04, 0, 0, 'W', 'A', 'V', 'E',
                                  'f', 'm', 't', ' ', 16,   0,    0, 0, 1,   0,   2,   0,
                                  0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0,
                                  'd', 'a', 't', 'a', 0x00, 0x04, 0, 0};
    EXPECT_EQ(std::memcmp(h, expected, 44), 0);
}

// ---------------------------------------------------------------------------
// Ports against a fake device and clock

struct FakeDevice {
    int start_result = 0;
    int write_result = 0; // 0: accept
    // Next host port to hand out. Freeing does not lower it, so a ninth request within one test
    // gets -1.
    int ports = 0;
    // Keeps every free in order, so that a port freed twice shows up as a second entry.
    std::vector<int> freed;
    // Interleaved left and right samples as the device receives them, after the limiter and the
    // volume.
    std::vector<float> written;
};
FakeDevice g_dev;

// The entries are matched to AoHost by position, so their order matters. The lambdas capture
// nothing, which lets them convert to plain function pointers; that is why their state lives in
// g_dev.
const AoHost kFakeHost = {
    [] { return g_dev.start_result; },
    [] { return g_dev.ports < 8 ? g_dev.ports++ : -1; },
    [](int port) { g_dev.freed.push_back(port); },
    [](int, const float* stereo, unsigned frames) {
        // A refused write records nothing, so `written` holds accepted samples only.
        if (g_dev.write_result < 0) return -1;
        g_dev.written.insert(g_dev.written.end(), stereo, stereo + size_t(frames) * 2);
        return static_cast<int>(frames);
    },
    [](OsAudioStats* out) {
        *out = OsAudioStats{};
        // These fixed values come back in the log: the name in the open line, the counters and the
        // thread text for `realtime` in the periodic report.
        std::strcpy(out->device, "Fake Endpoint");
        out->frames_submitted = 111;
        out->frames_rendered = 222;
        out->underruns = 3;
        out->realtime = 2;
    },
};

// The fake clock in nanoseconds.
uint64_t g_now = 0;
std::vector<uint64_t> g_sleeps; // deadlines slept until

uint64_t fake_now() {
    return g_now;
}
// Jumps the clock to the deadline instead of waiting and never turns it back. Each call is
// recorded, even for a deadline already past, so the size of g_sleeps is the number of sleeps
// requested.
void fake_sleep_until(uint64_t deadline) {
    g_sleeps.push_back(deadline);
    if (deadline > g_now) g_now = deadline;
}

class AudioOut : public testing::Test {
protected:
    // Gives every test the same start: an accepting device, full volume and no dump. Tests change
    // these settings freely and rely on this reset.
    void SetUp() override {
        g_dev = FakeDevice{};
        g_now = 1000000000ull; // 1 s
        g_sleeps.clear();
        rt_audio_set_host(&kFakeHost);
        rt_audio_set_clock(fake_now, fake_sleep_until);
        rt_audio_set_device_enabled(1);
        rt_audio_set_volume(100);
        rt_audio_set_dump(nullptr);
    }
    void TearDown() override {
        // Handles run from 1 to 8. The loop closes them while the fake host and clock are still
        // installed, and ignores the error for those not open, so a test may end with ports left
        // open.
        for (int h = 1; h <= 8; ++h) a_close(h);
        rt_audio_set_dump(nullptr);
        rt_audio_set_clock(nullptr, nullptr);
        rt_audio_set_host(nullptr);
    }
    // Opens a port while the log goes to a string.
    int32_t open_logged(uint32_t len, uint32_t freq, uint32_t param, std::string* log) {
        // Only one stderr capture can be active at a time. This one ends before the helper
        // returns, so the test can start its own for the output calls; it must not call the helper
        // during one.
        testing::internal::CaptureStderr();
        const int32_t h = a_open(0xFF, 0, 0, len, freq, param);
        *log = testing::internal::GetCapturedStderr();
        return h;
    }
};

// Zero length, zero frequency and format 8 are each refused without using up a handle, as the
// first good open still returns 1. Handles 0 and 9 lie just outside the valid range.
TEST_F(AudioOut, ArgumentErrorsAndTheNinthOpen) {
    EXPECT_EQ(a_open(1, 0, 0, 0, 48000, 1), kErrInvalidParam);
    EXPECT_EQ(a_open(1, 0, 0, 256, 0, 1), kErrInvalidParam);
    EXPECT_EQ(a_open(1, 0, 0, 256, 48000, 8), kErrInvalidParam);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(a_open(1, 0, 0, 256, 48000, 1), i);
    EXPECT_EQ(a_open(1, 0, 0, 256, 48000, 1), kErrPortFull);
    EXPECT_EQ(a_close(3), 0);
    EXPECT_EQ(a_open(1, 0, 0, 256, 48000, 1), 3); // the freed port is taken again
    EXPECT_EQ(a_output(0, nullptr), kErrInvalidPort);
    EXPECT_EQ(a_output(9, nullptr), kErrInvalidPort);
    EXPECT_EQ(a_close(9), kErrInvalidPort);
    EXPECT_EQ(a_close(8), 0);
    EXPECT_EQ(a_output(8, nullptr), kErrInvalidPort); // closed
}

// Each open reaches a different reason for its sink, and the handles count up because no port is
// closed in between.
TEST_F(AudioOut, SinkTextsOfTheOpenLine) {
    std::string log;
    ASSERT_EQ(open_logged(256, 48000, kFloatStereo, &log), 1);
    EXPECT_TRUE(has(log, "] sceAudioOutOpen(type 0, 256 frames, 48000 Hz, format 4 = 2 ch float) "
                         "-> 1 [host audio device: Fake Endpoint]\n"))
        << log;
    // 0x100 has a low byte of 0, which is mono 16-bit, while the log prints the full value 256.
    ASSERT_EQ(open_logged(480, 44100, 0x100, &log), 2); // only the low byte is the format
    EXPECT_TRUE(has(log, "format 256 = 1 ch s16) -> 2 [null sink: the host device path only takes "
                         "48000 Hz ports]\n"))
        << log;
    g_dev.start_result = -1;
    ASSERT_EQ(open_logged(256, 48000, 2, &log), 3);
    EXPECT_TRUE(has(log, "8 ch s16) -> 3 [null sink: the host audio device could not be opened]\n"))
        << log;
    // start_result is still -1 here, so the expected text also shows that a disabled device takes
    // precedence over one that fails to open.
    rt_audio_set_device_enabled(0);
    ASSERT_EQ(open_logged(256, 48000, 7, &log), 4);
    EXPECT_TRUE(has(log, "8 ch float) -> 4 [null sink: samples discarded]\n")) << log;
}

// 441 frames at 44100 Hz last 10 ms, or 10000000 ns. The deadlines count from the time of the
// open, so buffer i ends at t0 + i x 10 ms.
TEST_F(AudioOut, NullSinkPacesWholeBuffersAndNeverCatchesUp) {
    std::string log;
    const int32_t h = open_logged(441, 44100, kFloatStereo, &log); // 10 ms per buffer
    ASSERT_EQ(h, 1);
    std::vector<float> buf(441 * 2, 0.25f);
    const uint64_t t0 = g_now;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(a_output(h, buf.data()), 441);
        ASSERT_EQ(g_sleeps.size(), size_t(i));
        EXPECT_EQ(g_sleeps.back(), t0 + uint64_t(i) * 10000000);
    }
    // The caller comes back 70 ms late: the calls for 40-100 ms return at once,
    // the next sleeps again to its whole-buffer deadline.
    g_now = t0 + 100000000;
    // The deadlines of buffers 4 to 10 are 40 to 100 ms after t0 and the clock stands at 100 ms.
    // Even the tenth, whose deadline equals the current time, asks for no sleep.
    for (int i = 4; i <= 10; ++i) EXPECT_EQ(a_output(h, buf.data()), 441);
    EXPECT_EQ(g_sleeps.size(), 3u);
    EXPECT_EQ(a_output(h, buf.data()), 441);
    ASSERT_EQ(g_sleeps.size(), 4u);
    // Buffer 11 keeps to the original grid, 110 ms after t0; the late return has not shifted it.
    EXPECT_EQ(g_sleeps.back(), t0 + 110000000);
    EXPECT_TRUE(g_dev.written.empty());
}

// A null buffer still returns the port's frame count. Each one moves the deadline by 10 ms without
// sleeping, so the first real buffer, the third call, waits until 30 ms.
TEST_F(AudioOut, NullBufferReturnsAtOnceAndAdvancesTheDeadline) {
    std::string log;
    const int32_t h = open_logged(441, 44100, kFloatStereo, &log);
    ASSERT_EQ(h, 1);
    const uint64_t t0 = g_now;
    EXPECT_EQ(a_output(h, nullptr), 441);
    EXPECT_EQ(a_output(h, nullptr), 441);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(g_now, t0);
    std::vector<float> buf(441 * 2, 0.25f);
    EXPECT_EQ(a_output(h, buf.data()), 441);
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], t0 + 30000000); // the two null buffers counted
}

// The volume is applied on the way to the device only: 0.5 at 50 percent arrives there as 0.25,
// while the dump stores the full 0.5.
TEST_F(AudioOut, VolumeScalesTheDeviceButNotTheDump) {
    const std::string prefix = scratch_dir("ao_volume") + "/vol";
    rt_audio_set_dump(prefix.c_str());
    rt_audio_set_volume(50);
    std::string log;
    const int32_t h = open_logged(256, 48000, kFloatStereo, &log);
    ASSERT_EQ(h, 1);
    std::vector<float> buf(256 * 2, 0.5f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a_output(h, buf.data()), 256);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_dev.written.size(), 512u);
    for (float s : g_dev.written) ASSERT_FLOAT_EQ(s, 0.25f);
    EXPECT_TRUE(g_sleeps.empty()); // the device paces, not the null sink
    // The file is read only after the close, which completes it.
    EXPECT_EQ(a_close(h), 0);
    // The host counts its ports from 0 and the service its handles from 1, so handle 1 gives back
    // host port 0.
    EXPECT_EQ(g_dev.freed, std::vector<int>{0});
    const std::string wav = read_bytes(prefix + ".port1.wav");
    ASSERT_EQ(wav.size(), 44u + 256 * 4);
    int16_t first;
    std::memcpy(&first, wav.data() + 44, 2);
    EXPECT_EQ(first, 16383); // 0.5 x 32767, truncated
}

TEST_F(AudioOut, DumpStartsAtTheFirstNonSilentBuffer) {
    const std::string prefix = scratch_dir("ao_dump") + "/game";
    rt_audio_set_dump(prefix.c_str());
    rt_audio_set_device_enabled(0);
    std::string log;
    const int32_t h = open_logged(480, 48000, 1, &log); // 16-bit stereo, 10 ms
    ASSERT_EQ(h, 1);
    std::vector<int16_t> silence(480 * 2, 0);
    // 300 buffers of 10 ms are the 3.00 s of silence named in the log line below. They must not
    // appear in the file.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(a_output(h, silence.data()), 480);
    std::vector<int16_t> tone(480 * 2);
    // 8192 / 32768 = 0.25, with opposite signs left and right so that swapped sides would show.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? -8192 : 8192;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(a_output(h, tone.data()), 480);
    ASSERT_EQ(a_output(h, silence.data()), 480); // silence after the start is kept
    log = testing::internal::GetCapturedStderr();
    const std::string path = prefix + ".port1.wav";
    EXPECT_TRUE(has(log, "] audio port 1: first non-silent buffer after 3.00 s of silence; "
                         "writing the submitted audio from there to " +
                             path + " (stereo S16 48000 Hz, first 420 s)\n"))
        << log;
    // Completion before the close, as an exit does it: the header already counts.
    rt_audio_flush_dump();
    const std::string open_wav = read_bytes(path);
    // Three tone buffers and the silent one after them: 4 x 480 frames of 4 bytes, 7680 bytes
    // behind the header.
    ASSERT_EQ(open_wav.size(), 44u + 4 * 480 * 4);
    uint8_t expected[44];
    ao_wav_header(expected, 48000, 4 * 480);
    EXPECT_EQ(std::memcmp(open_wav.data(), expected, 44), 0);
    int16_t lr[2];
    // The first frame after the header is already tone. 0.25 x 32767 = 8191.75 is cut towards zero
    // on both sides, giving 8191 and -8191.
    std::memcpy(lr, open_wav.data() + 44, 4);
    EXPECT_EQ(lr[0], 8191); // 0.25 x 32767
    EXPECT_EQ(lr[1], -8191);
    EXPECT_EQ(a_close(h), 0);
    // The close must leave a flushed file as it is, neither adding data nor changing the header.
    EXPECT_EQ(read_bytes(path), open_wav);
}

// With 100 frames at 100 Hz a buffer lasts one second, so the limit is passed with a small file.
// Of 425 buffers, 420 are kept: 42000 frames, 168000 data bytes. The last five calls still return
// 100.
TEST_F(AudioOut, DumpKeepsTheFirst420Seconds) {
    const std::string prefix = scratch_dir("ao_cap") + "/cap";
    rt_audio_set_dump(prefix.c_str());
    std::string log;
    const int32_t h = open_logged(100, 100, kFloatStereo, &log); // one second per buffer
    ASSERT_EQ(h, 1);
    std::vector<float> buf(100 * 2, 0.5f);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 425; ++i) ASSERT_EQ(a_output(h, buf.data()), 100);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a_close(h), 0);
    const std::string wav = read_bytes(prefix + ".port1.wav");
    ASSERT_EQ(wav.size(), 44u + 420 * 100 * 4);
    uint8_t expected[44];
    ao_wav_header(expected, 100, 420 * 100);
    EXPECT_EQ(std::memcmp(wav.data(), expected, 44), 0);
}

struct VolumeCase {
    int percent;
    float factor;
};

// Percentages outside 0 to 100 are clamped, so -5 acts as 0 and 150 as 100. The port stays open
// throughout, which shows that a new volume applies from the next buffer on.
TEST_F(AudioOut, VolumePercentIsBounded) {
    std::string log;
    const int32_t h = open_logged(1, 48000, kFloatStereo, &log);
    ASSERT_EQ(h, 1);
    const float frame[2] = {0.5f, -0.5f};
    for (const VolumeCase c : {VolumeCase{-5, 0.0f}, VolumeCase{0, 0.0f}, VolumeCase{25, 0.25f},
                               VolumeCase{100, 1.0f}, VolumeCase{150, 1.0f}}) {
        rt_audio_set_volume(c.percent);
        // Without this the samples of earlier cases would stay at the front and be compared again.
        g_dev.written.clear();
        ASSERT_EQ(a_output(h, frame), 1);
        ASSERT_EQ(g_dev.written.size(), 2u);
        EXPECT_FLOAT_EQ(g_dev.written[0], 0.5f * c.factor) << c.percent;
        EXPECT_FLOAT_EQ(g_dev.written[1], -0.5f * c.factor) << c.percent;
    }
}

// The parent folders do not exist and the dump does not make them. Both ports submit sound, so
// port 2 would log its own attempt if the first failure had not ended dumping.
TEST_F(AudioOut, DumpThatCannotBeCreatedEndsDumping) {
    const std::string prefix = scratch_dir("ao_nodir") + "/missing/sub/x";
    rt_audio_set_dump(prefix.c_str());
    rt_audio_set_device_enabled(0);
    std::string log;
    ASSERT_EQ(open_logged(256, 48000, kFloatStereo, &log), 1);
    ASSERT_EQ(open_logged(256, 48000, kFloatStereo, &log), 2);
    std::vector<float> buf(256 * 2, 0.5f);
    testing::internal::CaptureStderr();
    a_output(1, buf.data());
    a_output(2, buf.data());
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "] audio port 1: cannot create " + prefix + ".port1.wav\n")) << log;
    EXPECT_FALSE(has(log, "port2")) << log; // dumping is off for every port
}

TEST_F(AudioOut, ReportLineOfAKnownSignal) {
    std::string log;
    const int32_t h = open_logged(480, 48000, kFloatStereo, &log);
    ASSERT_EQ(h, 1);
    std::vector<float> buf(480 * 2);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = i % 2 ? -0.5f : 0.5f;
    std::vector<float> over(480 * 2, 0.0f);
    // One sample over the knee in an otherwise zero buffer: it sets the peaks and the limited
    // count, and it keeps the buffer from counting as silent.
    over[0] = 1.5f;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 9; ++i) ASSERT_EQ(a_output(h, buf.data()), 480);
    ASSERT_EQ(a_output(h, over.data()), 480);
    // The device accepts the samples, so no sleep moves the clock and the test alone decides when
    // the five seconds are over.
    g_now += 4999000000ull;
    ASSERT_EQ(a_output(h, buf.data()), 480); // 4.999 s: no report yet
    g_now += 1000000ull;
    ASSERT_EQ(a_output(h, buf.data()), 480);
    log = testing::internal::GetCapturedStderr();
    // 12 buffers of 480 frames; 11 at 0.5 and one with a single 1.5 sample.
    const double sumsq = 11.0 * 960 * 0.25 + double(kLimited15) * kLimited15;
    // 5760 frames hold 11520 samples. The sum of squares is 2640 for the eleven buffers plus about
    // 1 for the limited sample, which gives an rms near 0.4788.
    const double rms = std::sqrt(sumsq / (2.0 * 5760));
    char expected[512];
    std::snprintf(expected, sizeof(expected),
                  "] audio port 1: last 0.1 s submitted by the game: peak %.4f (any input channel "
                  "1.5000; downmix before limiter 1.5000, 1 samples soft-limited), rms %.5f (5760 "
                  "frames total, 0 silent buffers of the last window); device: 111 frames "
                  "submitted, 222 rendered, 3 underruns, feed thread MMCSS Pro Audio\n",
                  double(kLimited15), rms);
    EXPECT_TRUE(has(log, expected)) << log << expected;
    // The window starts again: five more seconds later only the new buffer counts.
    g_now += 5000000000ull;
    testing::internal::CaptureStderr();
    ASSERT_EQ(a_output(h, buf.data()), 480);
    log = testing::internal::GetCapturedStderr();
    // The peaks, limited count and rms start afresh with each window, but the frame total runs on:
    // 5760 + 480 = 6240. A single 10 ms buffer prints as 0.0 s.
    EXPECT_TRUE(has(log, "last 0.0 s submitted by the game: peak 0.5000 (any input channel "
                         "0.5000; downmix before limiter 0.5000, 0 samples soft-limited), rms "
                         "0.50000 (6240 frames total"))
        << log;
}

// The failing call itself still returns 480: the port gives up its host port and the same buffer
// is paced by the null sink, so the game sees no error.
TEST_F(AudioOut, FailedDeviceWriteSwitchesThePortToTheNullSink) {
    std::string log;
    const int32_t h = open_logged(480, 48000, kFloatStereo, &log);
    ASSERT_EQ(h, 1);
    g_dev.write_result = -1;
    std::vector<float> buf(480 * 2, 0.5f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a_output(h, buf.data()), 480);
    EXPECT_EQ(a_output(h, buf.data()), 480);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "] audio port 1: host device write failed; switching this port to the "
                         "null sink\n"))
        << log;
    EXPECT_EQ(log.find("write failed"), log.rfind("write failed")); // once
    EXPECT_EQ(g_dev.freed, std::vector<int>{0});
    EXPECT_EQ(g_sleeps.size(), 2u); // both calls paced in real time
    EXPECT_EQ(a_close(h), 0);
    EXPECT_EQ(g_dev.freed.size(), 1u); // the host port is not freed twice
}

// ---------------------------------------------------------------------------
// Video-out

TEST(VideoOut, RowsWithoutTheGpuLibrary) {
    constexpr int32_t kInvalid = static_cast<int32_t>(0x80290001u);
    testing::internal::CaptureStderr();
    // A second argument other than 0 is refused. The next open returns handle 1, and another while
    // that one is open gets its own error code. Handle 1 stays open for the checks below.
    EXPECT_EQ(v_open(0xFF, 1, 0, nullptr), kInvalid);
    EXPECT_EQ(v_open(0xFF, 0, 0, nullptr), 1);
    EXPECT_EQ(v_open(0xFF, 0, 0, nullptr), static_cast<int32_t>(0x80290009u));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "] sceVideoOutOpen(user 0xff) -> 1\n")) << log;

    VoBufferAttr attr;
    // The filler makes fields that v_set_attr leaves alone visible, including the option and
    // reserved ones expected to be 0.
    std::memset(&attr, 0xAB, sizeof(attr));
    EXPECT_EQ(v_set_attr(&attr, 0x80000000, 1, 0, 1920, 1080, 1920), 0);
    EXPECT_EQ(attr.pixelFormat, static_cast<int32_t>(0x80000000));
    EXPECT_EQ(attr.width, 1920u);
    EXPECT_EQ(attr.pitchInPixel, 1920u);
    EXPECT_EQ(attr.option, 0u);
    EXPECT_EQ(attr.reserved0, 0u);
    EXPECT_EQ(attr.reserved1, 0u);

    // Made-up addresses: registering must store or ignore them without reading through them.
    void* bufs[3] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000),
                     reinterpret_cast<void*>(0x3000)};
    // Start plus count may reach 16 but not pass it: 14 + 3 = 17 is refused here, and 13 + 3 = 16
    // is accepted below. The other refusals are a negative start, no buffers, an unknown handle
    // and null pointers.
    EXPECT_EQ(v_register(1, 14, bufs, 3, &attr), kInvalid);
    EXPECT_EQ(v_register(1, -1, bufs, 1, &attr), kInvalid);
    EXPECT_EQ(v_register(1, 0, bufs, 0, &attr), kInvalid);
    EXPECT_EQ(v_register(2, 0, bufs, 1, &attr), kInvalid);
    EXPECT_EQ(v_register(1, 0, nullptr, 1, &attr), kInvalid);
    EXPECT_EQ(v_register(1, 0, bufs, 1, nullptr), kInvalid);
    testing::internal::CaptureStderr();
    EXPECT_EQ(v_register(1, 13, bufs, 3, &attr), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "] sceVideoOutRegisterBuffers: 3 buffers from 13, 1920x1080 pitch 1920 "
                         "fmt 0x80000000 tiling 1\n"))
        << log;

    EXPECT_EQ(v_flip_rate(1, 1), 0);
    EXPECT_EQ(v_flip_rate(2, 1), kInvalid);
    VoFlipStatus st;
    // Filled with a non-zero pattern so that the all-zero result must come from the call.
    std::memset(&st, 0xCD, sizeof(st));
    EXPECT_EQ(v_flip_status(1, &st), 0);
    const VoFlipStatus zero{};
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof(st)), 0);
    EXPECT_EQ(v_flip_status(1, nullptr), kInvalid);
    EXPECT_EQ(v_flip_status(0, &st), kInvalid);
}

// Compares addresses, so a name bound to a different function fails even if it behaves alike.
TEST(AvTable, RowsAreBoundByName) {
    EXPECT_EQ(rt_find_host("sceAudioOutOutput"), reinterpret_cast<void*>(&a_output));
    EXPECT_EQ(rt_find_host("sceVideoOutOpen"), reinterpret_cast<void*>(&v_open));
}

} // namespace
