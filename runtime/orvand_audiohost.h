#pragma once

// Host audio device: the default render endpoint through WASAPI in shared,
// event-driven mode at 48000 Hz stereo float. Up to eight ports each own a ring
// of stereo frames; audio-out writes converted buffers into a port's ring and one
// render thread mixes all rings into the device buffer whenever the device asks.
// All functions are host-internal.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr int kOsAudioPorts = 8;
inline constexpr unsigned kOsAudioRingFrames = 4096;  // about 85 ms at 48000 Hz
inline constexpr unsigned kOsAudioRefillFrames = 960; // 20 ms: refill after an underrun
inline constexpr uint64_t kOsAudioQuietMs = 50;       // a port quiet this long is idle, not late

struct OsAudioStats {
    char device[160]; // the endpoint's friendly name (UTF-8)
    uint64_t frames_submitted;
    uint64_t frames_rendered;
    uint64_t underruns;
    int ports_open; // counted when the statistics are taken
    int realtime;   // 2 "Pro Audio" class, 1 time-critical priority, 0 normal
};

// Starts the device once; 0 when it runs, -1 when it failed now or earlier (a
// failure is final and later calls return it at once).
int os_audio_start();
// Lowest unused port (cleared), or -1 when all eight are used.
int os_audio_port_new();
// Frees port 0-7 and wakes a writer waiting on it (that write then fails).
void os_audio_port_free(int port);
// Copies `frames` stereo frames into the port's ring, blocking while it is full;
// `frames`, or -1 for a bad port, a device that is not running or a port freed
// while waiting.
int os_audio_port_write(int port, const float* stereo, unsigned frames);
void os_audio_stats(OsAudioStats* out);
// The feed thread's class as the audio-out report names it.
const char* os_audio_realtime_text(int realtime);

// ---------------------------------------------------------------------------
// The rings and the mixer: what the device and the render thread share. The
// device owns one; tests drive their own with tick counts of their choosing.

struct OsAudioPort {
    int used;
    float buf[kOsAudioRingFrames * 2]; // interleaved left, right
    unsigned rd;                       // frames, modulo the ring size
    unsigned wr;
    unsigned count;        // frames held
    uint64_t last_data_ms; // tick count of the last write
    int refilling;         // 1 after an underrun until the ring has refilled
};

struct OsAudioMixer {
    std::mutex mu;                 // guards the ports and the statistics
    std::condition_variable space; // signalled when ring space may have become free
    OsAudioPort port[kOsAudioPorts];
    OsAudioStats stats;
};

int os_audio_mixer_port_new(OsAudioMixer* m);
void os_audio_mixer_port_free(OsAudioMixer* m, int port);
// The ring rules of a write; `tick_ms` is read when frames are copied.
int os_audio_mixer_write(OsAudioMixer* m, int port, const float* stereo, unsigned frames,
                         uint64_t (*tick_ms)());
// One render pass at tick `now_ms`: adds up to `frames` frames of every port to
// `out` (which the caller has zeroed), with the refill and underrun rules, and
// wakes blocked writers.
void os_audio_mixer_pass(OsAudioMixer* m, float* out, unsigned frames, uint64_t now_ms);
// Clamps every sample to -1.0..1.0.
void os_audio_clamp(float* samples, size_t count);

// Test seam: replaces steps 2-5 of the start (opening the endpoint and starting
// the render thread); returns 0 when the device runs. Null restores WASAPI.
void os_audio_set_device_opener(int (*open)());
