#pragma once

// Pad input: one pad (handle 1) whose state comes from the input script, else a
// Sony controller, an XInput controller or the keyboard while the game window
// has focus. Rows of input_symbols; the host-side switches are declared in
// orvand_rt.h.

#include <cstddef>
#include <cstdint>

#include "runtime/orvand_os.h"

struct PadTouch {
    uint16_t x;
    uint16_t y;
    uint8_t id;
    uint8_t reserve[3];
};

struct PadTouchData {
    uint8_t touchNum;
    uint8_t reserve[3];
    uint32_t held;
    PadTouch touch[2];
};

// Guest record filled by scePadReadState (120 bytes, little-endian).
struct PadData {
    uint32_t buttons;
    uint8_t left[2];  // x, y
    uint8_t right[2];
    uint8_t l2;
    uint8_t r2;
    uint8_t pad2[2];
    float orientation[4];
    float accel[3];
    float gyro[3];
    PadTouchData touch;
    uint8_t connected;
    uint8_t pad3[3];
    uint64_t timestamp; // monotonic microseconds of the read
    uint8_t ext[16];
    uint8_t connectedCount;
    uint8_t reserve[2];
    uint8_t uniqueLen;
    uint8_t unique[12];
};
static_assert(sizeof(PadTouchData) == 24);
static_assert(offsetof(PadData, left) == 4 && offsetof(PadData, right) == 6);
static_assert(offsetof(PadData, l2) == 8 && offsetof(PadData, r2) == 9);
static_assert(offsetof(PadData, orientation) == 12 && offsetof(PadData, accel) == 28);
static_assert(offsetof(PadData, gyro) == 40 && offsetof(PadData, touch) == 52);
static_assert(offsetof(PadData, connected) == 76 && offsetof(PadData, timestamp) == 80);
static_assert(offsetof(PadData, ext) == 88 && offsetof(PadData, connectedCount) == 104);
static_assert(offsetof(PadData, uniqueLen) == 107 && offsetof(PadData, unique) == 108);
static_assert(sizeof(PadData) == 120);

// scePadSetVibration's parameter.
struct PadVibration {
    uint8_t large;
    uint8_t small;
};

// One script line: active from t0 up to t1 (seconds); a repeating event
// (period > 0) starts again every period until `end`.
struct ScriptEv {
    double t0, t1;
    uint32_t buttons;
    int stick; // 0 buttons, 1 left stick, 2 right stick
    uint8_t x, y;
    double period;
    double end;
};

// Parses one script line (comments and the line end included): 1 with `ev`
// filled, 0 for a line without content, -1 for a bad line with its message.
int rt_input_parse_line(const char* line, ScriptEv* ev, char* message, size_t capacity);
// The script's pad state at t seconds after the first scePadOpen.
OsPadState rt_input_script_state(const ScriptEv* events, size_t count, double t);
// Pressed names joined with "+" in the script-name order, or "(none)".
void rt_input_button_names(uint32_t buttons, char* out, size_t capacity);

// Tests: the live poll (os_pad_poll when null) and a fresh module state (no
// script, keyboard allowed, no focus query, nothing logged, pad not opened).
using RtPadPoll = int (*)(OsPadState* state, int allow_keyboard, int focused);
void rt_input_set_poll(RtPadPoll poll);
void rt_input_reset();

__attribute__((sysv_abi)) int32_t p_init();
__attribute__((sysv_abi)) int32_t p_open(int32_t user, int32_t type, int32_t index,
                                         const void* parameter);
__attribute__((sysv_abi)) int32_t p_close(int32_t handle);
__attribute__((sysv_abi)) int32_t p_read(int32_t handle, PadData* data);
__attribute__((sysv_abi)) int32_t p_vibration(int32_t handle, const PadVibration* parameter);
__attribute__((sysv_abi)) int32_t m_init();
