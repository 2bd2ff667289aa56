// A guest that plays a tone and ends with _exit(5), run by orvand-runtime.exe
// with the start-up's audio options.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_av.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Runs the tone guest in a child runtime, once per sink, and checks its log and dump after the
// process has ended. The guest submits 20 buffers of 256 frames, 5120 in all, so a complete file
// has 20480 bytes behind its header. Each case works in a scratch folder named after it, which
// keeps the two runs' logs and dumps apart.
constexpr uint64_t kGuestFrames = 20 * 256;

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

struct AudioRunCase {
    const char* name;
    const char* extra; // one more option, or ""
    const char* sink;
};

class AudioGuestRun : public testing::TestWithParam<AudioRunCase> {};

TEST_P(AudioGuestRun, ExitLeavesACompleteDump) {
    const AudioRunCase& c = GetParam();
    const std::string dir = scratch_dir(std::string("av_guest_") + c.name);
    const std::string log = dir + "/run.log";
    const std::string prefix = dir + "/dump";
    std::vector<std::string> args = {"--boot", ORVAND_AV_GUEST_BOOT,  "--log",
                                     log,      "--stop-at-first-gnm", "--dump-audio",
                                     prefix};
    // An empty string would otherwise reach the runtime as an argument of its own.
    if (*c.extra) args.push_back(c.extra);
    const ChildResult r = run_child(runtime_exe(), "orvand-runtime", args);
    const std::string text = read_text(log);
    // The guest exits with 20, 21 or 22 when its init, open or output call fails, so 5 also means
    // that every buffer was accepted.
    EXPECT_EQ(r.exit_code, 5u) << text << r.err;
    EXPECT_TRUE(has(text, "] guest called _exit(5)\n")) << text;
    EXPECT_TRUE(has(text, "format 4 = 2 ch float) -> 1 [" + std::string(c.sink))) << text;
    EXPECT_TRUE(has(text, "first non-silent buffer after 0.00 s of silence")) << text;

    const std::string wav = read_bytes(prefix + ".port1.wav");
    ASSERT_EQ(wav.size(), 44 + kGuestFrames * 4);
    uint8_t header[44];
    ao_wav_header(header, 48000, kGuestFrames);
    EXPECT_EQ(std::memcmp(wav.data(), header, 44), 0);
    int16_t last[2];
    std::memcpy(last, wav.data() + wav.size() - 4, 4);
    // The guest submits v and -v, and cutting towards zero keeps them exact opposites.
    EXPECT_EQ(last[0], -last[1]); // the tone's two sides, as submitted
}

INSTANTIATE_TEST_SUITE_P(
    Options, AudioGuestRun,
    testing::Values(AudioRunCase{"device", "", "host audio device: "},
                    AudioRunCase{"no_audio", "--no-audio", "null sink: samples discarded]"}),
    [](const testing::TestParamInfo<AudioRunCase>& info) { return std::string(info.param.name); });

} // namespace
