/*
 * Plays guest audio on the default Windows output by mixing per-port rings of stereo frames.
 * os_audio_start opens the device once and starts render_thread; after that, writers fill rings
 * through os_audio_port_write while the thread drains them with os_audio_mixer_pass, clamps the
 * sum and passes it to WASAPI. The mutex in g_mix guards ports, statistics and start state, and
 * its condition variable lets a writer sleep on a full ring until a pass or a port release wakes
 * it.
 */
#include "runtime/orvand_audiohost.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <initguid.h>
#include <windows.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

// Newer than some SDK headers: the shared-mode client converts our float
// stereo to the endpoint's mix format itself.
#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000
#endif
#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif

// ---------------------------------------------------------------------------
// Rings and mixer

int os_audio_mixer_port_new(OsAudioMixer* m) {
    std::lock_guard<std::mutex> lock(m->mu);
    for (int i = 0; i < kOsAudioPorts; ++i) {
        OsAudioPort& p = m->port[i];
        if (p.used) continue;
        // Besides emptying the ring this sets last_data_ms to 0, so a port not yet written to
        // counts as quiet and causes no underruns.
        std::memset(&p, 0, sizeof(p));
        p.used = 1;
        return i;
    }
    return -1;
}

void os_audio_mixer_port_free(OsAudioMixer* m, int port) {
    if (port < 0 || port >= kOsAudioPorts) return;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        // The samples stay in place but are no longer mixed; the next os_audio_mixer_port_new
        // clears them.
        m->port[port].used = 0;
    }
    m->space.notify_all();
}

// Returns once the last frame is in the ring, not when it has been heard. With frames = 0 the loop
// is skipped and the result is 0, even for an unused port.
int os_audio_mixer_write(OsAudioMixer* m, int port, const float* stereo, unsigned frames,
                         uint64_t (*tick_ms)()) {
    if (port < 0 || port >= kOsAudioPorts) return -1;
    std::unique_lock<std::mutex> lock(m->mu);
    OsAudioPort& p = m->port[port];
    unsigned done = 0;
    while (done < frames) {
        // Checked again on every round, because the port can be freed while the wait below has
        // released the mutex. Frames copied before that are not taken back.
        if (!p.used) return -1;
        if (p.count == kOsAudioRingFrames) {
            // Waiting releases the mutex so that a render pass can drain the ring. A wake-up
            // proves nothing, as the condition is shared by all ports, so the loop tests the count
            // again.
            m->space.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // Up to the free space and the ring's end; the next round wraps.
        const unsigned n =
            std::min({frames - done, kOsAudioRingFrames - p.count, kOsAudioRingFrames - p.wr});
        // With wr = 4000, count = 100 and 200 frames to write, the first round copies 96 up to the
        // ring's end and the second copies 104 from index 0. Indexes count frames, hence the
        // factor 2 for left and right.
        std::memcpy(&p.buf[p.wr * 2], stereo + size_t(done) * 2, size_t(n) * 2 * sizeof(float));
        p.wr = (p.wr + n) % kOsAudioRingFrames;
        p.count += n;
        done += n;
        m->stats.frames_submitted += n;
        p.last_data_ms = tick_ms();
    }
    return static_cast<int>(frames);
}

void os_audio_mixer_pass(OsAudioMixer* m, float* out, unsigned frames, uint64_t now_ms) {
    {
        std::lock_guard<std::mutex> lock(m->mu);
        for (OsAudioPort& p : m->port) {
            if (!p.used) continue;
            // Written as a sum because a write may stamp a tick later than now_ms, which the
            // caller reads before the mutex is taken; an unsigned difference would then wrap to a
            // huge age.
            const bool recent = now_ms < p.last_data_ms + kOsAudioQuietMs;
            // A port that ran dry waits for a refill, so a stuttering feed is
            // heard as short gaps rather than crackle.
            if (p.refilling) {
                // After an underrun 480 fresh frames stay silent and 960 play. If the feed stops
                // at 480, the port is no longer recent after 50 ms and the remainder is played
                // instead of being stuck.
                if (p.count < kOsAudioRefillFrames && recent) continue;
                p.refilling = 0;
            }
            // Throughout, wr equals (rd + count) modulo the ring size; count is what tells a full
            // ring from an empty one, as rd equals wr in both.
            const unsigned take = std::min(p.count, frames);
            for (unsigned f = 0; f < take; ++f) {
                out[f * 2] += p.buf[p.rd * 2];
                out[f * 2 + 1] += p.buf[p.rd * 2 + 1];
                p.rd = (p.rd + 1) % kOsAudioRingFrames;
            }
            p.count -= take;
            // A port quiet for 50 ms or more has stopped, not fallen behind.
            if (recent && take < frames) {
                // With 100 frames held and 480 wanted, the 100 are mixed, the rest stays silent
                // and one underrun is counted. Emptying the ring exactly is not an underrun.
                ++m->stats.underruns;
                p.refilling = 1;
            }
        }
        // Counts device frames once per pass, however many ports were mixed, including none.
        m->stats.frames_rendered += frames;
    }
    m->space.notify_all();
}

void os_audio_clamp(float* samples, size_t count) {
    // Count is in samples, two per stereo frame. Two ports at 0.7 and 0.6 add up to 1.3, which
    // becomes 1.0.
    for (size_t i = 0; i < count; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// The device

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, which the import libraries here lack.
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Static storage starts zeroed, so every port is unused and the device name is empty before the
// first start.
OsAudioMixer g_mix;
int g_state = 0; // 0 not tried, 1 running, -1 failed (final); under g_mix.mu
// This and the three below are filled by wasapi_open before it creates the render thread, which
// then reads them without the mutex.
IAudioClient* g_client = nullptr;
IAudioRenderClient* g_render = nullptr;
UINT32 g_bufframes = 0;
HANDLE g_event = nullptr;

uint64_t tick_ms() {
    return GetTickCount64();
}

template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

void set_realtime(int value) {
    std::lock_guard<std::mutex> lock(g_mix.mu);
    g_mix.stats.realtime = value;
}

void render_thread() {
    // COM is initialised per thread, so the opening thread's call does not cover this one.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Late-bound: avrt is missing on some systems, and the multimedia class
    // service is only a better scheduling hint than the priority below.
    int realtime = 0;
    if (HMODULE avrt = LoadLibraryW(L"avrt.dll")) {
        using SetMm = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
        auto set_mm = reinterpret_cast<SetMm>(
            reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
        DWORD task = 0;
        if (set_mm && set_mm(L"Pro Audio", &task)) realtime = 2;
    }
    if (!realtime && SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        realtime = 1;
    // Needs g_mix.mu, so the thread stops here until os_audio_start has finished and let go of it.
    set_realtime(realtime);

    for (;;) {
        // A late event still gets a pass every 200 ms.
        if (WaitForSingleObject(g_event, 200) == WAIT_FAILED) break;
        UINT32 padding = 0;
        if (FAILED(g_client->GetCurrentPadding(&padding))) continue;
        // Frames the device has already played and that can be refilled: a 1440-frame buffer with
        // 960 still queued gives 480.
        const UINT32 space = g_bufframes - padding;
        if (space == 0) continue;
        BYTE* data = nullptr;
        if (FAILED(g_render->GetBuffer(space, &data))) continue;
        float* out = reinterpret_cast<float*>(data);
        // The mixer adds to what is there, so the buffer must start at silence; clamping waits
        // until all ports have been added.
        std::memset(out, 0, size_t(space) * 2 * sizeof(float));
        os_audio_mixer_pass(&g_mix, out, space, tick_ms());
        os_audio_clamp(out, size_t(space) * 2);
        // Hands back the full count taken by GetBuffer; frames that no port filled play as
        // silence.
        g_render->ReleaseBuffer(space, 0);
    }
}

// Steps 2-5 of the start; called with g_mix.mu held. 0 when the device runs.
int wasapi_open() {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    int result = -1;
    do {
        const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // RPC_E_CHANGED_MODE means the calling thread already has COM in another apartment mode;
        // COM is usable then, so opening goes on.
        if (FAILED(co) && co != RPC_E_CHANGED_MODE) break;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator))))
            break;
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) break;
        IPropertyStore* props = nullptr;
        // The name is only for the statistics: failing to read it leaves the text empty and does
        // not stop the start.
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &props))) {
            PROPVARIANT name;
            PropVariantInit(&name);
            if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR)
                WideCharToMultiByte(CP_UTF8, 0, name.pwszVal, -1, g_mix.stats.device,
                                    sizeof(g_mix.stats.device), nullptr, nullptr);
            PropVariantClear(&name);
            props->Release();
        }
        if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&g_client))))
            break;
        WAVEFORMATEXTENSIBLE fmt{};
        fmt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        fmt.Format.nChannels = 2;
        fmt.Format.nSamplesPerSec = 48000;
        fmt.Format.wBitsPerSample = 32;
        // Two channels of 4 bytes make 8 bytes a frame, and 384000 bytes a second below.
        fmt.Format.nBlockAlign = 8;
        fmt.Format.nAvgBytesPerSec = 48000 * 8;
        fmt.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        fmt.Samples.wValidBitsPerSample = 32;
        fmt.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        fmt.SubFormat = kSubtypeFloat;
        // In units of 100 ns: 300000 is 30 ms, or 1440 frames at 48000 Hz.
        constexpr REFERENCE_TIME k30ms = 300000;
        if (FAILED(g_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                        AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                            AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                        k30ms, 0, &fmt.Format, nullptr)))
            break;
        g_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // A client opened with the event flag needs its event set before Start, or Start fails.
        if (!g_event || FAILED(g_client->SetEventHandle(g_event))) break;
        // The real size may be larger than the 30 ms asked for, so the render thread works from
        // this value.
        if (FAILED(g_client->GetBufferSize(&g_bufframes))) break;
        if (FAILED(g_client->GetService(__uuidof(IAudioRenderClient),
                                        reinterpret_cast<void**>(&g_render))))
            break;
        BYTE* data = nullptr;
        if (FAILED(g_render->GetBuffer(g_bufframes, &data))) break;
        // Queues a full buffer of silence, giving the device something to play until the first
        // pass.
        g_render->ReleaseBuffer(g_bufframes, AUDCLNT_BUFFERFLAGS_SILENT);
        // The thread's first pass waits for g_mix.mu, which the start holds.
        std::thread(render_thread).detach();
        if (FAILED(g_client->Start())) break;
        result = 0;
    } while (false);
    release(device);
    release(enumerator);
    return result;
}

// Swapped by os_audio_set_device_opener; read and changed under g_mix.mu.
int (*g_opener)() = wasapi_open;

} // namespace

int os_audio_start() {
    std::lock_guard<std::mutex> lock(g_mix.mu);
    if (g_state != 0) return g_state == 1 ? 0 : -1;
    // Set to failed before trying, so that an error return or an exception leaves the final state
    // without further code. The mutex is held throughout, so a second caller waits for the outcome
    // and does not open the device again.
    g_state = -1;
    try {
        if (g_opener() == 0) g_state = 1;
    } catch (...) {
        // No thread could be made: the device stays failed.
    }
    return g_state == 1 ? 0 : -1;
}

int os_audio_port_new() {
    return os_audio_mixer_port_new(&g_mix);
}

void os_audio_port_free(int port) {
    os_audio_mixer_port_free(&g_mix, port);
}

int os_audio_port_write(int port, const float* stereo, unsigned frames) {
    {
        std::lock_guard<std::mutex> lock(g_mix.mu);
        // The lock ends with this block because os_audio_mixer_write takes the same non-recursive
        // mutex.
        if (g_state != 1) return -1;
    }
    return os_audio_mixer_write(&g_mix, port, stereo, frames, tick_ms);
}

void os_audio_stats(OsAudioStats* out) {
    std::lock_guard<std::mutex> lock(g_mix.mu);
    *out = g_mix.stats;
    // The shared statistics never hold this number; it is counted into the caller's copy under the
    // lock, so it matches the other values.
    out->ports_open = 0;
    for (const OsAudioPort& p : g_mix.port) out->ports_open += p.used ? 1 : 0;
}

const char* os_audio_realtime_text(int realtime) {
    switch (realtime) {
    case 2: return "MMCSS Pro Audio";
    case 1: return "time-critical";
    default: return "normal priority";
    }
}

void os_audio_set_device_opener(int (*open)()) {
    std::lock_guard<std::mutex> lock(g_mix.mu);
    // Has no effect once a start has been tried, since os_audio_start then returns the stored
    // result.
    g_opener = open ? open : wasapi_open;
}
