/*
 * Serves a guest program's video-out and audio-out calls on the host. av_symbols binds symbol
 * names to v_ and a_ entry points, which, a_init aside, forward to video_ and audio_ bodies. The
 * video side only records buffers and settings in vo, under vo_lock. The audio side works on the
 * port table ao: audio_open reserves a slot, audio_output converts a buffer to stereo float,
 * meters it, may copy it to a WAV dump and then hands it to the host device or the null sink, and
 * audio_close releases the slot. The rt_audio_ setters change shared options that those calls
 * read.
 */
#include "runtime/orvand_av.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/orvand_audiohost.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {

// ---------------------------------------------------------------------------
// Video-out

constexpr int32_t kVoErrInvalidValue = static_cast<int32_t>(0x80290001u);
constexpr int32_t kVoErrResourceBusy = static_cast<int32_t>(0x80290009u);
constexpr int kVoBuffers = 16;

struct VoState {
    int open;
    VoBufferAttr attr;
    uint64_t buf[kVoBuffers];
    // With buffers registered at 0 to 2 and then at 5, this is 6, so indexes below it may hold no
    // buffer.
    int nbuf;          // one past the highest registered index
    VoFlipStatus flip; // never advanced here: no flips happen without the GPU library
    int32_t rate;
};

std::mutex vo_lock;
VoState vo;

// ---------------------------------------------------------------------------
// Audio-out

constexpr int32_t kAoErrInvalidParam = static_cast<int32_t>(0x80260003u);
constexpr int32_t kAoErrInvalidPort = static_cast<int32_t>(0x80260004u);
constexpr int32_t kAoErrPortFull = static_cast<int32_t>(0x80260005u);
constexpr int kAoPorts = 8;
// Below one 16-bit step (1/32768 is about 0.00003), so a single non-zero sample in a mono or
// stereo s16 buffer already makes it count as sound.
constexpr float kAoSilence = 0.00001f;
constexpr uint64_t kAoReportMs = 5000;
constexpr int kAoDumpSeconds = 420;
// 12 bytes of RIFF and WAVE tags, 24 of format chunk and 8 of data chunk head; samples start right
// after.
constexpr uint64_t kWavHeaderBytes = 44;

// State of one port. audio_open allocates stereo and pcm and resets the rest, and audio_close
// frees them. The meters from sumsq to limited, except total_frames, cover one report window and
// are cleared by report().
struct AoPort {
    int open;
    uint32_t len; // frames per output call
    uint32_t freq;
    uint32_t param; // low byte: the sample format
    int host_port;  // -1: null sink
    unsigned channels;
    unsigned is_float;
    uint64_t next; // null-sink deadline of the next buffer (monotonic ns); 0 until used
    float* stereo; // len x 2
    int16_t* pcm;  // len x 2: the dump's copy of a buffer
    double sumsq;
    float peak;
    float raw_peak;
    float dm_peak;
    uint64_t metered_frames;
    uint64_t total_frames;
    uint64_t silent_buffers;
    uint64_t limited;
    uint64_t last_report_ms;
    // Null until the first non-silent buffer while a dump is wanted, so it also tells whether a
    // dump has begun.
    OsFile wav;
    uint64_t wav_frames;
    // Peak of the latest buffer alone, after the limiter; dump_buffer uses it to pass over leading
    // silence.
    float last_pk;
    // Held by the writer of the dump, so the exit path can skip a file in the
    // middle of a write instead of waiting for it.
    std::mutex wav_mu;
};

// start_dump takes this while its caller holds a port's wav_mu, so code that holds ao_lock must
// not wait for a wav_mu, or the two could deadlock.
std::mutex ao_lock; // guards opening and closing, and the dump prefix
// Handle n stands for ao[n - 1], so the valid handles are 1 to 8 and 0 is no port.
AoPort ao[kAoPorts];

std::atomic<int> g_audio_device_wanted{1};
std::atomic<float> g_volume{1.0f};
char g_dump_prefix[512]; // empty: no dump; under ao_lock
// Mirrors whether g_dump_prefix is non-empty, so that audio_output can test it for each buffer
// without taking ao_lock.
std::atomic<bool> g_dumping{false};

const AoHost kWasapiHost = {os_audio_start, os_audio_port_new, os_audio_port_free,
                            os_audio_port_write, os_audio_stats};
// Not owned: the table a caller installs has to stay valid for as long as it is in place.
std::atomic<const AoHost*> g_host{&kWasapiHost};

uint64_t real_now_ns() {
    return rt_read_tsc();
}

void real_sleep_until_ns(uint64_t deadline) {
    const uint64_t now = real_now_ns();
    // The comparison comes first because the subtraction is unsigned: a deadline already past
    // would wrap to a huge wait.
    if (deadline > now) rt_sleep_ns(static_cast<int64_t>(deadline - now));
}

std::atomic<uint64_t (*)()> g_now_ns{real_now_ns};
std::atomic<void (*)(uint64_t)> g_sleep_until_ns{real_sleep_until_ns};

constexpr float kAoKnee = 0.9f; // the soft limiter starts here

// Passes values up to the knee unchanged and bends larger ones towards 1.0. The slope is 1 at the
// knee (0.1 times 10), so the curve has no corner there. An input of 1.0 gives 0.9 + 0.1 *
// tanh(1), about 0.976; 2.0 gives practically 1.0. Each bent sample adds one to *limited.
float soft_limit(float v, uint64_t* limited) {
    const float a = std::fabs(v);
    if (a <= kAoKnee) return v;
    ++*limited;
    const float l = kAoKnee + 0.1f * std::tanh((a - kAoKnee) * 10.0f);
    return v < 0 ? -l : l;
}

// Rewrites the header at offset 0 from the current wav_frames. Samples are written at explicit
// offsets, so this can happen at any point of a dump without moving a write position. Call it with
// wav_mu held and p.wav open.
void write_wav_header(AoPort& p) {
    uint8_t header[kWavHeaderBytes];
    ao_wav_header(header, p.freq, p.wav_frames);
    int err = 0;
    os_file_pwrite(p.wav, header, sizeof(header), 0, &err);
}

// Opens the dump at the first buffer that is not silent; with the port's wav_mu held.
void start_dump(AoPort& p, int handle) {
    // Room for the longest case: 511 characters of prefix plus ".port8.wav" makes 521 and the
    // terminator.
    char path[600];
    {
        std::lock_guard<std::mutex> lock(ao_lock);
        // Checked again under the lock, since the prefix may have been cleared after the caller
        // read g_dumping.
        if (!g_dump_prefix[0]) return;
        std::snprintf(path, sizeof(path), "%s.port%d.wav", g_dump_prefix, handle);
    }
    int err = 0;
    OsFile f =
        os_file_open(path, OS_FILE_READ | OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE, &err);
    if (!f) {
        rt_logf("audio port %d: cannot create %s", handle, path);
        std::lock_guard<std::mutex> lock(ao_lock);
        // Clearing the prefix stops new dumps on all ports, so a path that cannot be created is
        // not tried again with every buffer.
        g_dump_prefix[0] = 0;
        g_dumping = false;
        return;
    }
    p.wav = f;
    p.wav_frames = 0;
    write_wav_header(p);
    // audio_output has already added the current buffer to total_frames; taking it off leaves the
    // frames that came before the dump.
    const uint64_t before = p.total_frames - p.len;
    rt_logf("audio port %d: first non-silent buffer after %.2f s of silence; writing the submitted "
            "audio from there to %s (stereo S16 %u Hz, first %d s)",
            handle, static_cast<double>(before) / p.freq, path, p.freq, kAoDumpSeconds);
}

void dump_buffer(AoPort& p, int handle) {
    std::lock_guard<std::mutex> lock(p.wav_mu);
    if (!p.wav) {
        // Silence holds back only the start. Once the file is open, silent buffers are written
        // too, which keeps the recording's timing intact.
        if (p.last_pk < kAoSilence || !g_dumping) return;
        start_dump(p, handle);
        if (!p.wav) return;
    }
    // Tested before a whole buffer is written, so a file can run past the limit by less than one
    // buffer. At 48000 Hz the limit is 20160000 frames, about 80.6 MB.
    if (p.wav_frames >= uint64_t(p.freq) * kAoDumpSeconds) return;
    for (size_t i = 0; i < size_t(p.len) * 2; ++i) {
        const float s = p.stereo[i];
        // Scaling by 32767 on both sides keeps the range symmetric: 0.5 becomes 16383 and -1.0
        // becomes -32767.
        p.pcm[i] = s > 1.0f ? 32767 : s < -1.0f ? -32767 : static_cast<int16_t>(s * 32767.0f);
    }
    int err = 0;
    const size_t bytes = size_t(p.len) * 4;
    // The position advances only after a complete write. After a short or failed one the next
    // buffer goes to the same offset, and the header never counts frames that were not stored.
    if (os_file_pwrite(p.wav, p.pcm, bytes, kWavHeaderBytes + p.wav_frames * 4, &err) ==
        static_cast<int64_t>(bytes))
        p.wav_frames += p.len;
}

// Writes the final frame count before closing. Does nothing for a port that never began a dump, so
// audio_close can call it in every case.
void finish_dump(AoPort& p) {
    std::lock_guard<std::mutex> lock(p.wav_mu);
    if (!p.wav) return;
    write_wav_header(p);
    os_file_close(p.wav);
    p.wav = nullptr;
}

// Logs and resets the window's meters at most once per kAoReportMs. The first call only sets the
// start time, and the buffer it came with stays in the first window.
void report(AoPort& p, int handle) {
    const uint64_t now_ms = g_now_ns.load()() / 1000000;
    if (p.last_report_ms == 0) {
        p.last_report_ms = now_ms;
        return;
    }
    if (now_ms - p.last_report_ms < kAoReportMs) return;
    OsAudioStats st{};
    g_host.load()->stats(&st);
    // sumsq adds up both channels, hence the factor 2: a constant 0.5 on left and right gives 0.25
    // per sample and an rms of 0.5. No metered frames gives 0 instead of a division by zero.
    const double rms = p.metered_frames ? std::sqrt(p.sumsq / (2.0 * p.metered_frames)) : 0.0;
    rt_logf("audio port %d: last %.1f s submitted by the game: peak %.4f (any input channel %.4f; "
            "downmix before limiter %.4f, %llu samples soft-limited), rms %.5f (%llu frames total, "
            "%llu silent buffers of the last window)%s; device: %llu frames submitted, %llu "
            "rendered, %llu underruns, feed thread %s",
            handle, static_cast<double>(p.metered_frames) / p.freq, p.peak, p.raw_peak, p.dm_peak,
            static_cast<unsigned long long>(p.limited), rms,
            static_cast<unsigned long long>(p.total_frames),
            static_cast<unsigned long long>(p.silent_buffers),
            p.host_port < 0 ? " [null sink]" : "",
            static_cast<unsigned long long>(st.frames_submitted),
            static_cast<unsigned long long>(st.frames_rendered),
            static_cast<unsigned long long>(st.underruns), os_audio_realtime_text(st.realtime));
    p.sumsq = 0;
    p.peak = p.raw_peak = p.dm_peak = 0;
    p.metered_frames = p.silent_buffers = p.limited = 0;
    p.last_report_ms = now_ms;
    std::lock_guard<std::mutex> lock(p.wav_mu);
    // Refreshing the header with each report leaves a readable file, up to this point, even if the
    // process ends without closing the port.
    if (p.wav) write_wav_header(p);
}

// The null sink keeps the game's timing: one buffer's worth of time per call.
// A late caller is not made to catch up, since the deadline moves by whole
// buffers only.
void pace(AoPort& p, bool sleep) {
    const uint64_t now = g_now_ns.load()();
    // The first use starts the schedule at the current time.
    if (!p.next) p.next = now;
    // 256 frames at 48000 Hz add 5333333 ns. The product fits in 64 bits for any 32-bit len, and
    // audio_open has refused a freq of 0.
    p.next += uint64_t(p.len) * 1000000000ull / p.freq;
    if (sleep && p.next > now) g_sleep_until_ns.load()(p.next);
}

// audio_open refuses formats above 7 before calling this, so the default case sees just the four
// values listed there.
unsigned format_channels(unsigned format) {
    switch (format) {
    case 0:
    case 3: return 1;
    case 1:
    case 4: return 2;
    default: return 8; // 2, 5, 6 and 7
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Conversion

void ao_convert(const void* in, unsigned frames, unsigned channels, bool is_float, float* stereo,
                AoConvertMeters* m) {
    const int16_t* s16 = static_cast<const int16_t*>(in);
    const float* f32 = static_cast<const float*>(in);
    // An s16 sample of -32768 maps to -1.0 and 32767 to just under 1.0, so both input types share
    // one scale.
    auto sample = [&](size_t i) { return is_float ? f32[i] : s16[i] * (1.0f / 32768.0f); };
    // Peaks in locals: the output may alias the meters as far as the compiler
    // knows. std::max keeps the peak when a sample is NaN, as fmax would.
    float raw_peak = m->raw_peak;
    const size_t samples = size_t(frames) * channels;
    // Measured over every input channel before the downmix, so it includes the low-frequency
    // channel that the output leaves out.
    for (size_t i = 0; i < samples; ++i) raw_peak = std::max(raw_peak, std::fabs(sample(i)));
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * channels;
        float* lr = stereo + f * 2;
        if (channels == 1) {
            lr[0] = lr[1] = sample(at);
        } else if (channels == 2) {
            lr[0] = sample(at);
            lr[1] = sample(at + 1);
        } else {
            // FL, FR, C, LFE, SL, SR, BL, BR; the low-frequency channel is dropped.
            lr[0] = sample(at) + kAoDownmix * (sample(at + 2) + sample(at + 4) + sample(at + 6));
            lr[1] =
                sample(at + 1) + kAoDownmix * (sample(at + 2) + sample(at + 5) + sample(at + 7));
        }
    }
    float dm_peak = m->dm_peak;
    uint64_t limited = m->limited;
    // The downmix can add four channels and exceed 1.0. dm_peak is taken before soft_limit to show
    // by how much, then the sample is replaced with its limited value.
    for (size_t i = 0; i < size_t(frames) * 2; ++i) {
        dm_peak = std::max(dm_peak, std::fabs(stereo[i]));
        stereo[i] = soft_limit(stereo[i], &limited);
    }
    m->raw_peak = raw_peak;
    m->dm_peak = dm_peak;
    m->limited = limited;
}

// Builds a 44-byte header for 16-bit stereo PCM, 4 bytes per frame, writing numbers byte by byte
// in little-endian order whatever the host's own order is.
void ao_wav_header(uint8_t out[44], uint32_t rate, uint64_t frames) {
    const uint64_t bytes = frames * 4;
    // Both size fields are 32 bits wide and the RIFF size is data + 36. Capping data at 0xFFFFFFFF
    // - 36 keeps that sum from wrapping to a small number on very long recordings.
    const uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : uint32_t(bytes);
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    auto u16 = [&](size_t at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(out, "RIFF", 4);
    u32(4, 36 + data);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1); // PCM
    u16(22, 2);
    u32(24, rate);
    u32(28, rate * 4);
    u16(32, 4);
    u16(34, 16);
    std::memcpy(out + 36, "data", 4);
    u32(40, data);
}

// ---------------------------------------------------------------------------
// Host-side switches

void rt_audio_set_device_enabled(int on) {
    // Read by audio_open, so it decides for ports opened later; a port that already has its sink
    // keeps it.
    g_audio_device_wanted = on ? 1 : 0;
}

void rt_audio_set_volume(int percent) {
    // Clamped to the range 0 to 1: 50 gives 0.5, 150 gives 1.0 and -5 gives 0. audio_output reads
    // it for each buffer sent to the device, so a change is heard on open ports.
    g_volume = percent < 0 ? 0.0f : percent > 100 ? 1.0f : percent / 100.0f;
}

// Null or an empty prefix ends the start of new dumps. A file that is already open goes on until
// its port closes or the length limit is reached.
void rt_audio_set_dump(const char* prefix) {
    std::lock_guard<std::mutex> lock(ao_lock);
    std::snprintf(g_dump_prefix, sizeof(g_dump_prefix), "%s", prefix ? prefix : "");
    g_dumping = g_dump_prefix[0] != 0;
}

void rt_audio_flush_dump() {
    for (AoPort& p : ao) {
        // A busy file is skipped and keeps the header it last received from start_dump or
        // report().
        if (!p.wav_mu.try_lock()) continue;
        if (p.wav) write_wav_header(p);
        p.wav_mu.unlock();
    }
}

// Null restores the default table. Ports keep the port number their host gave them, while later
// calls use whichever table is set now, so change it only while no port holds a host port.
void rt_audio_set_host(const AoHost* host) {
    g_host = host ? host : &kWasapiHost;
}

// Each null argument restores its own real function. Replace both together, since pace() passes
// the sleep function a deadline computed from the clock function.
void rt_audio_set_clock(uint64_t (*now_ns)(), void (*sleep_until_ns)(uint64_t)) {
    g_now_ns = now_ns ? now_ns : real_now_ns;
    g_sleep_until_ns = sleep_until_ns ? sleep_until_ns : real_sleep_until_ns;
}

// ---------------------------------------------------------------------------
// Audio-out

namespace {

[[gnu::noinline]] int32_t audio_open(int32_t user, int32_t type, int32_t index, uint32_t length,
                                     uint32_t frequency, uint32_t parameter) {
    (void)user;
    (void)index;
    const unsigned format = parameter & 0xFF;
    // A freq of 0 would divide by zero in pace(), and a length of 0 would leave buffers with no
    // frames.
    if (length == 0 || frequency == 0 || format > 7) return kAoErrInvalidParam;
    // Allocated before ao_lock is taken, to keep the locked part short; the failure paths below
    // therefore have to free both buffers.
    float* stereo = static_cast<float*>(std::calloc(size_t(length) * 2, sizeof(float)));
    int16_t* pcm = static_cast<int16_t*>(std::calloc(size_t(length) * 2, sizeof(int16_t)));
    if (!stereo || !pcm) {
        std::free(stereo);
        std::free(pcm);
        return kAoErrInvalidParam;
    }
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(ao_lock);
        for (int i = 0; i < kAoPorts && slot < 0; ++i)
            if (!ao[i].open) slot = i;
        if (slot >= 0) {
            AoPort& p = ao[slot];
            // Marking the slot open under the lock reserves it, so the slower device start further
            // down can run without the lock.
            p.open = 1;
            p.len = length;
            p.freq = frequency;
            p.param = parameter;
            // The null sink is the default; only a successful port_new below replaces it, so every
            // failure still leaves a working, silent port.
            p.host_port = -1;
            p.channels = format_channels(format);
            p.is_float = format >= 3;
            p.next = 0;
            p.stereo = stereo;
            p.pcm = pcm;
            p.sumsq = 0;
            p.peak = p.raw_peak = p.dm_peak = p.last_pk = 0;
            p.metered_frames = p.total_frames = p.silent_buffers = p.limited = 0;
            p.last_report_ms = 0;
            p.wav = nullptr;
            p.wav_frames = 0;
        }
    }
    if (slot < 0) {
        std::free(stereo);
        std::free(pcm);
        return kAoErrPortFull;
    }
    AoPort& p = ao[slot];
    const int handle = slot + 1;

    // The device takes only 48000 Hz; any other rate is paced by the null sink.
    const char* sink = "null sink: samples discarded";
    const AoHost* host = g_host.load();
    OsAudioStats st{};
    if (g_audio_device_wanted && frequency != 48000) {
        sink = "null sink: the host device path only takes 48000 Hz ports";
    } else if (g_audio_device_wanted) {
        if (host->start() != 0) {
            // Unless --no-audio came in meanwhile.
            if (g_audio_device_wanted)
                sink = "null sink: the host audio device could not be opened";
        } else if ((p.host_port = host->port_new()) >= 0) {
            sink = "host audio device";
            host->stats(&st);
        }
    }
    rt_logf("sceAudioOutOpen(type %d, %u frames, %u Hz, format %u = %u ch %s) -> %d [%s%s%s]", type,
            length, frequency, parameter, p.channels, p.is_float ? "float" : "s16", handle, sink,
            p.host_port >= 0 ? ": " : "", p.host_port >= 0 ? st.device : "");
    return handle;
}

[[gnu::noinline]] int32_t audio_output(int32_t handle, const void* buffer) {
    // A closed port's buffers have been freed, so the open flag is checked before anything else in
    // the port is used.
    if (handle < 1 || handle > kAoPorts || !ao[handle - 1].open) return kAoErrInvalidPort;
    AoPort& p = ao[handle - 1];
    // A null buffer carries no samples: the null-sink deadline moves on by one buffer, but the
    // call returns without waiting, metering or writing to the device.
    if (!buffer) {
        pace(p, false);
        return static_cast<int32_t>(p.len);
    }

    // Seeded with the window's values so far, so the peaks and the limiter count build up from
    // buffer to buffer until report() clears them.
    AoConvertMeters m{p.raw_peak, p.dm_peak, p.limited};
    ao_convert(buffer, p.len, p.channels, p.is_float != 0, p.stereo, &m);
    p.raw_peak = m.raw_peak;
    p.dm_peak = m.dm_peak;
    p.limited = m.limited;

    float pk = 0;
    double sumsq = 0;
    for (size_t i = 0; i < size_t(p.len) * 2; ++i) {
        pk = std::max(pk, std::fabs(p.stereo[i]));
        sumsq += double(p.stereo[i]) * p.stereo[i];
    }
    p.last_pk = pk;
    p.peak = std::max(p.peak, pk);
    p.sumsq += sumsq;
    p.metered_frames += p.len;
    p.total_frames += p.len;
    if (pk < kAoSilence) ++p.silent_buffers;

    report(p, handle);
    // The second test keeps an open file going after new dumps have been turned off.
    if (g_dumping || p.wav) dump_buffer(p, handle);

    if (p.host_port >= 0) {
        const float volume = g_volume;
        // Volume is applied in place and last, so the meters and the dump show the level the game
        // submitted, not the level played.
        if (volume < 1.0f)
            for (size_t i = 0; i < size_t(p.len) * 2; ++i) p.stereo[i] *= volume;
        const AoHost* host = g_host.load();
        if (host->port_write(p.host_port, p.stereo, p.len) >= 0) return static_cast<int32_t>(p.len);
        rt_logf("audio port %d: host device write failed; switching this port to the null sink",
                handle);
        // After a failed write the port stays on the null sink until it is closed, because only
        // audio_open asks for a host port. This buffer falls through to pace(), so the call still
        // keeps time.
        host->port_free(p.host_port);
        p.host_port = -1;
    }
    pace(p, true);
    return static_cast<int32_t>(p.len);
}

[[gnu::noinline]] int32_t audio_close(int32_t handle) {
    if (handle < 1 || handle > kAoPorts) return kAoErrInvalidPort;
    AoPort& p = ao[handle - 1];
    // Closing a port twice is harmless: the second call returns 0 and frees nothing.
    if (!p.open) return 0;
    if (p.host_port >= 0) g_host.load()->port_free(p.host_port);
    p.host_port = -1;
    finish_dump(p);
    std::lock_guard<std::mutex> lock(ao_lock);
    std::free(p.stereo);
    std::free(p.pcm);
    p.stereo = nullptr;
    p.pcm = nullptr;
    // Cleared last and under ao_lock, so audio_open cannot hand out the slot while its buffers and
    // dump are still being released.
    p.open = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Video-out (only while the GPU library is not started)

[[gnu::noinline]] int32_t video_open(int32_t user, int32_t bus, int32_t index,
                                     const void* parameter) {
    (void)index;
    (void)parameter;
    int32_t r;
    {
        std::lock_guard<std::mutex> lock(vo_lock);
        if (bus != 0) {
            r = kVoErrInvalidValue;
        } else if (vo.open) {
            // Nothing in this state clears open again, so one call gets handle 1 and later ones on
            // bus 0 get the busy code.
            r = kVoErrResourceBusy;
        } else {
            vo.open = 1;
            r = 1;
        }
    }
    rt_logf("sceVideoOutOpen(user %#x) -> %d", static_cast<unsigned>(user), r);
    return r;
}

[[gnu::noinline]] int32_t video_set_attr(VoBufferAttr* attr, int32_t pixel_format, int32_t tiling,
                                         int32_t aspect, uint32_t width, uint32_t height,
                                         uint32_t pitch) {
    // Only fills in the caller's struct, with its last three fields set to 0; it needs no open
    // handle and takes no lock.
    if (!attr) return kVoErrInvalidValue;
    *attr = VoBufferAttr{pixel_format, tiling, aspect, width, height, pitch, 0, 0, 0};
    return 0;
}

[[gnu::noinline]] int32_t video_register(int32_t handle, int32_t start, void* const* addresses,
                                         int32_t count, const VoBufferAttr* attr) {
    // Comparing count with the room left avoids overflow in start + count. Start 14 with count 2
    // passes and makes nbuf 16; count 3 is refused. Start 16 leaves no room, so any count fails.
    if (handle != 1 || !addresses || !attr || start < 0 || count <= 0 || start > kVoBuffers ||
        count > kVoBuffers - start)
        return kVoErrInvalidValue;
    {
        std::lock_guard<std::mutex> lock(vo_lock);
        // One attribute set is kept for all buffers, so the latest registration replaces the
        // earlier one even when it covers other indexes.
        vo.attr = *attr;
        for (int32_t i = 0; i < count; ++i)
            vo.buf[start + i] = reinterpret_cast<uint64_t>(addresses[i]);
        if (start + count > vo.nbuf) vo.nbuf = start + count;
    }
    rt_logf("sceVideoOutRegisterBuffers: %d buffers from %d, %ux%u pitch %u fmt %#x tiling %d",
            count, start, attr->width, attr->height, attr->pitchInPixel,
            static_cast<unsigned>(attr->pixelFormat), attr->tilingMode);
    return 0;
}

[[gnu::noinline]] int32_t video_flip_rate(int32_t handle, int32_t rate) {
    if (handle != 1) return kVoErrInvalidValue;
    std::lock_guard<std::mutex> lock(vo_lock);
    vo.rate = rate;
    return 0;
}

[[gnu::noinline]] int32_t video_flip_status(int32_t handle, VoFlipStatus* status) {
    if (handle != 1 || !status) return kVoErrInvalidValue;
    // The lock lets the caller receive a consistent copy; the status itself stays as it was at
    // start-up.
    std::lock_guard<std::mutex> lock(vo_lock);
    *status = vo.flip;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Guest entry points: System V outside, the host convention inside. The bodies
// stay out of line because gcc 12 emits SEH data that the assembler refuses for
// clean-ups (the lock guards) inside a sysv_abi function.

int32_t v_open(int32_t user, int32_t bus, int32_t index, const void* parameter) {
    return video_open(user, bus, index, parameter);
}

int32_t v_set_attr(VoBufferAttr* attr, int32_t pixel_format, int32_t tiling, int32_t aspect,
                   uint32_t width, uint32_t height, uint32_t pitch) {
    return video_set_attr(attr, pixel_format, tiling, aspect, width, height, pitch);
}

int32_t v_register(int32_t handle, int32_t start, void* const* addresses, int32_t count,
                   const VoBufferAttr* attr) {
    return video_register(handle, start, addresses, count, attr);
}

int32_t v_flip_rate(int32_t handle, int32_t rate) {
    return video_flip_rate(handle, rate);
}

int32_t v_flip_status(int32_t handle, VoFlipStatus* status) {
    return video_flip_status(handle, status);
}

int32_t a_open(int32_t user, int32_t type, int32_t index, uint32_t length, uint32_t frequency,
               uint32_t parameter) {
    return audio_open(user, type, index, length, frequency, parameter);
}

int32_t a_output(int32_t handle, const void* buffer) {
    return audio_output(handle, buffer);
}

int32_t a_close(int32_t handle) {
    return audio_close(handle);
}

// Nothing to prepare: the port table is static, and audio_open starts the host device when a port
// needs it.
int32_t a_init() {
    return 0;
}

// ---------------------------------------------------------------------------
// Host table

#define AV_ROW(name, lib, fn)                                                                      \
    { name, lib, reinterpret_cast<void*>(&fn), 0 }

// The cast to void* drops the function's type, so the compiler cannot check a row. The symbol name
// must match the parameters and calling convention of the function beside it.
const HostSymbol av_symbols[] = {
    AV_ROW("sceVideoOutOpen", "libSceVideoOut", v_open),
    AV_ROW("sceVideoOutSetBufferAttribute", "libSceVideoOut", v_set_attr),
    AV_ROW("sceVideoOutRegisterBuffers", "libSceVideoOut", v_register),
    AV_ROW("sceVideoOutSetFlipRate", "libSceVideoOut", v_flip_rate),
    AV_ROW("sceVideoOutGetFlipStatus", "libSceVideoOut", v_flip_status),
    AV_ROW("sceAudioOutInit", "libSceAudioOut", a_init),
    AV_ROW("sceAudioOutOpen", "libSceAudioOut", a_open),
    AV_ROW("sceAudioOutOutput", "libSceAudioOut", a_output),
    AV_ROW("sceAudioOutClose", "libSceAudioOut", a_close),
};
// Taken from the array, so adding a row needs no second change.
const size_t av_symbols_count = sizeof(av_symbols) / sizeof(av_symbols[0]);

#undef AV_ROW
