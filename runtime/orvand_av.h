#pragma once

// Video-out and audio-out services (rows of av_symbols). Audio-out keeps eight
// ports that convert the game's buffers to stereo float, meter and soft-limit
// them, optionally dump them to WAV files and hand them to the host audio device
// or, without one, pace the game as a null sink. The video-out rows stand behind
// the GPU library's own and answer only while it is not started.

#include <cstddef>
#include <cstdint>

struct OsAudioStats;

// Guest records (guest layout, little-endian).
struct VoBufferAttr {
    int32_t pixelFormat;
    int32_t tilingMode;
    int32_t aspectRatio;
    uint32_t width;
    uint32_t height;
    uint32_t pitchInPixel;
    uint32_t option;
    uint32_t reserved0;
    uint64_t reserved1;
};

struct VoFlipStatus {
    uint64_t count;
    uint64_t processTime;
    uint64_t tsc;
    int64_t flipArg;
    uint64_t submitTsc;
    int32_t gcQueueNum;
    int32_t flipPendingNum;
    int32_t currentBuffer;
    uint32_t reserved;
};

static_assert(sizeof(VoBufferAttr) == 40 && sizeof(VoFlipStatus) == 56);

__attribute__((sysv_abi)) int32_t v_open(int32_t user, int32_t bus, int32_t index,
                                         const void* parameter);
__attribute__((sysv_abi)) int32_t v_set_attr(VoBufferAttr* attr, int32_t pixel_format,
                                             int32_t tiling, int32_t aspect, uint32_t width,
                                             uint32_t height, uint32_t pitch);
__attribute__((sysv_abi)) int32_t v_register(int32_t handle, int32_t start, void* const* addresses,
                                             int32_t count, const VoBufferAttr* attr);
__attribute__((sysv_abi)) int32_t v_flip_rate(int32_t handle, int32_t rate);
__attribute__((sysv_abi)) int32_t v_flip_status(int32_t handle, VoFlipStatus* status);

__attribute__((sysv_abi)) int32_t a_init();
__attribute__((sysv_abi)) int32_t a_open(int32_t user, int32_t type, int32_t index, uint32_t length,
                                         uint32_t frequency, uint32_t parameter);
__attribute__((sysv_abi)) int32_t a_output(int32_t handle, const void* buffer);
__attribute__((sysv_abi)) int32_t a_close(int32_t handle);

// Host-side switches of the start-up.
void rt_audio_set_device_enabled(int on);
// Percent: below 0 gives 0.0, above 100 gives 1.0.
void rt_audio_set_volume(int percent);
// Prefix of the dump files "%s.port%d.wav"; null or empty: no dump.
void rt_audio_set_dump(const char* prefix);
// Rewrites the header of every open dump with its current frame count. Safe
// inside the exception handler: it never blocks or allocates, and it skips a
// port whose writer is in the middle of a write.
void rt_audio_flush_dump();

// ---------------------------------------------------------------------------
// Pieces the tests reach directly

inline constexpr float kAoDownmix = 0.70710677f; // centre and surround into left and right

// Window meters of one conversion.
struct AoConvertMeters {
    float raw_peak;   // largest |input| of any channel
    float dm_peak;    // largest |downmixed| sample before limiting
    uint64_t limited; // samples soft-limited
};

// Converts `frames` frames of 16-bit or float samples with 1, 2 or 8 channels to
// limited stereo float; the meters only ever grow.
void ao_convert(const void* in, unsigned frames, unsigned channels, bool is_float, float* stereo,
                AoConvertMeters* meters);
// The 44-byte header of a stereo 16-bit PCM file of `frames` frames.
void ao_wav_header(uint8_t out[44], uint32_t rate, uint64_t frames);

// The host device as audio-out sees it; a test sets its own (null: WASAPI).
struct AoHost {
    int (*start)();
    int (*port_new)();
    void (*port_free)(int port);
    int (*port_write)(int port, const float* stereo, unsigned frames);
    void (*stats)(OsAudioStats* out);
};
void rt_audio_set_host(const AoHost* host);
// Clock (monotonic nanoseconds) and sleeper (until such a time) of the null-sink
// pacing and the report window; null restores the real ones.
void rt_audio_set_clock(uint64_t (*now_ns)(), void (*sleep_until_ns)(uint64_t));
