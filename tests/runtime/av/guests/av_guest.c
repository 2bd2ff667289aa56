// Test guest of audio-out: opens a float-stereo port at 48 kHz, plays a short
// triangle tone and ends with _exit(5), which must still leave a complete dump.

extern int sceAudioOutInit(void);
extern int sceAudioOutOpen(int user, int type, int index, unsigned length, unsigned frequency,
                           unsigned parameter);
extern int sceAudioOutOutput(int handle, const void* buffer);
extern void _exit(int code);

#include "tests/runtime/support/guest.h"

enum { kFrames = 256, kBuffers = 20 };

static float g_buffer[kFrames * 2];

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    (void)exit_fn;
    if (sceAudioOutInit() != 0) _exit(20);
    const int handle = sceAudioOutOpen(0xFF, 0, 0, kFrames, 48000, 4);
    if (handle != 1) _exit(21);
    unsigned phase = 0;
    for (int b = 0; b < kBuffers; ++b) {
        for (int i = 0; i < kFrames; ++i, ++phase) {
            const unsigned t = phase % 96; // 500 Hz
            const float v = (t < 48 ? (float)t : (float)(96 - t)) / 48.0f - 0.5f;
            g_buffer[i * 2] = v;
            g_buffer[i * 2 + 1] = -v;
        }
        if (sceAudioOutOutput(handle, g_buffer) != kFrames) _exit(22);
    }
    _exit(5);
}
