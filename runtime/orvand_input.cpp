/*
 * Answers the guest's calls for a single pad by building a full record at each read from one
 * source: nothing when input is switched off, else the script, else the live poll. Start-up code
 * sets the switches and loads the script into a growing array of events; a read then evaluates
 * those events at the time since the pad was opened. The clock's start and the last logged values
 * are shared under g_read_lock, so the log shows changes rather than every read. The table at the
 * end binds guest names to the functions.
 */
#include "runtime/orvand_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "runtime/orvand_rt.h"

namespace {

constexpr int32_t kPadHandle = 1;
// Both codes have the top bit set, so the guest sees negative results.
constexpr int32_t kPadInvalidArg = static_cast<int32_t>(0x80920001u);
constexpr int32_t kPadInvalidHandle = static_cast<int32_t>(0x80920003u);

// Mind the units: this one is in milliseconds and the stick default in seconds, while a written
// "for" value is in milliseconds for both.
constexpr double kDefaultPressMs = 150;
constexpr double kDefaultStickSeconds = 0.5;

// Script names in table order, which is also the order of names in log lines.
struct ButtonName {
    const char* name;
    uint32_t bit;
};
// Used in both directions, by parse_buttons for names to bits and by rt_input_button_names for
// bits to names.
constexpr ButtonName k_names[] = {
    {"CROSS", PADBTN_CROSS},       {"CIRCLE", PADBTN_CIRCLE}, {"SQUARE", PADBTN_SQUARE},
    {"TRIANGLE", PADBTN_TRIANGLE}, {"L1", PADBTN_L1},         {"R1", PADBTN_R1},
    {"L2", PADBTN_L2},             {"R2", PADBTN_R2},         {"L3", PADBTN_L3},
    {"R3", PADBTN_R3},             {"OPTIONS", PADBTN_OPTIONS}, {"TOUCHPAD", PADBTN_TOUCHPAD},
    {"UP", PADBTN_UP},             {"DOWN", PADBTN_DOWN},     {"LEFT", PADBTN_LEFT},
    {"RIGHT", PADBTN_RIGHT},
};

// A source code beside os_pad_poll's for the script.
constexpr int kSourceScript = 16;

// Written by the start-up before the guest runs.
int g_script_on = 0;
char g_script_path[512] = "";
// The array may move whenever add_event grows it, so no pointer into it may be kept across a load.
ScriptEv* g_ev = nullptr;
size_t g_nev = 0;
size_t g_ev_capacity = 0;
int g_keyboard_ok = 1;
int g_none = 0;
RtFocusQuery g_focus = nullptr;
// Without a hook the window counts as focused, which lets controllers work, but the keyboard stays
// off.
int g_focus_hooked = 0;
RtPadPoll g_poll = os_pad_poll;

// Reading state; the game reads from one thread, the lock keeps a second one safe.
std::mutex g_read_lock;
// Start of the script clock; 0 means it has not started.
uint64_t g_open_us = 0;
int g_opened = 0;
int g_last_source = -1;
// Not 0, so that a first read with no button pressed is logged too.
uint32_t g_last_logged = ~0u;
int g_last_focus = -1;

// Buttons of a "+"-joined list; 0 when a name is unknown or the list is empty.
uint32_t parse_buttons(const char* list) {
    // strtok_r writes into its input, hence the copy.
    char copy[128];
    std::snprintf(copy, sizeof copy, "%s", list);
    uint32_t bits = 0;
    char* save = nullptr;
    int names = 0;
    // Empty parts are skipped, so "CROSS++UP" reads the same as "CROSS+UP"; case does not matter
    // either.
    for (char* name = strtok_r(copy, "+", &save); name; name = strtok_r(nullptr, "+", &save)) {
        uint32_t bit = 0;
        for (const ButtonName& b : k_names)
            if (strcasecmp(name, b.name) == 0) bit = b.bit;
        // One unknown name rejects the whole list, so a typing error cannot leave half a
        // combination pressed.
        if (!bit) return 0;
        bits |= bit;
        ++names;
    }
    return names ? bits : 0;
}

// Milliseconds become seconds here: t0 = 2 with a hold of 150 gives t1 = 2.15. The zeroed stick
// and period mark a button event that happens once.
ScriptEv button_event(double t0, double hold_ms, uint32_t buttons) {
    ScriptEv ev{};
    ev.t0 = t0;
    ev.t1 = t0 + hold_ms / 1000;
    ev.buttons = buttons;
    return ev;
}

void add_event(const ScriptEv& ev) {
    if (g_nev == g_ev_capacity) {
        // Grows 64, 128, 256 and so on; running out of memory ends the process.
        const size_t capacity = g_ev_capacity ? g_ev_capacity * 2 : 64;
        void* grown = std::realloc(g_ev, capacity * sizeof(ScriptEv));
        if (!grown) std::abort();
        g_ev = static_cast<ScriptEv*>(grown);
        g_ev_capacity = capacity;
    }
    g_ev[g_nev++] = ev;
}

double seconds_since_open(uint64_t now_us) {
    // The subtraction is unsigned, so now_us must not be earlier than the clock's start or the
    // result becomes huge.
    return double(now_us - g_open_us) / 1e6;
}

// A Sony controller has no case here; pad_read replaces the default text with the device's own
// name.
const char* source_name(int source) {
    switch (source) {
    case kSourceScript: return "SCRIPTED TEST INPUT";
    case OS_PAD_XINPUT: return "XInput controller";
    case OS_PAD_KEYBOARD: return "keyboard";
    default: return "none (connected=0)";
    }
}

} // namespace

// Tries the "every", "at ... press" and "at ... stick" forms in turn; the number of values sscanf
// filled tells whether a form matched. Only the first 255 characters of a line are looked at.
int rt_input_parse_line(const char* text, ScriptEv* ev, char* message, size_t capacity) {
    char line[256];
    std::snprintf(line, sizeof line, "%s", text);
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    const char* start = line;
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    // Blank and comment-only lines end here, with ev left untouched.
    if (!*start) return 0;
    const bool has_for = std::strstr(line, " for ") != nullptr;

    double a = 0, b = 0, c = 0, hold = kDefaultPressMs;
    char list[64] = "";
    int n = std::sscanf(line, " every %lf from %lf to %lf press %63s for %lf", &a, &b, &c, list,
                        &hold);
    if (n >= 4) {
        // A hold counts only if it was scanned and "for" stands between spaces: "press CROSS
        // for200" keeps the default 150 ms.
        if (!has_for || n < 5) hold = kDefaultPressMs;
        const uint32_t buttons = parse_buttons(list);
        // A period of 0 would make rt_input_script_state treat the event as one that happens once,
        // so it is refused.
        if (a <= 0 || !buttons) {
            std::snprintf(message, capacity, "bad 'every' line");
            return -1;
        }
        *ev = button_event(b, hold, buttons);
        // The interval is in milliseconds, the range in seconds: "every 500 from 2 to 10 press
        // CROSS for 100" gives t0 2, t1 2.1, period 0.5 and end 10.
        ev->period = a / 1000;
        ev->end = c;
        return 1;
    }
    hold = kDefaultPressMs;
    n = std::sscanf(line, " at %lf press %63s for %lf", &a, list, &hold);
    // A stick line stops matching at "press" with one value read, and so falls through to the next
    // form.
    if (n >= 2) {
        if (!has_for || n < 3) hold = kDefaultPressMs;
        const uint32_t buttons = parse_buttons(list);
        if (!buttons) {
            std::snprintf(message, capacity, "unknown button in '%s'", list);
            return -1;
        }
        *ev = button_event(a, hold, buttons);
        return 1;
    }
    char which[16] = "";
    int x = 0, y = 0;
    n = std::sscanf(line, " at %lf stick %15s %d %d for %lf", &a, which, &x, &y, &hold);
    if (n >= 4) {
        *ev = ScriptEv{};
        ev->t0 = a;
        // "at 3 stick left 255 128 for 250" lasts from 3 to 3.25 s; without "for" it lasts until
        // 3.5 s.
        ev->t1 = has_for && n >= 5 ? a + hold / 1000 : a + kDefaultStickSeconds;
        // The word is compared exactly: "right" selects 2 and any other word the left stick.
        ev->stick = std::strcmp(which, "right") == 0 ? 2 : 1;
        // The cast keeps the low 8 bits, so values belong in 0 to 255; 256 would become 0.
        ev->x = static_cast<uint8_t>(x);
        ev->y = static_cast<uint8_t>(y);
        return 1;
    }
    std::snprintf(message, capacity, "unrecognised line: %s", start);
    return -1;
}

// Depends on nothing but its arguments and starts from neutral each time, so a release needs no
// event of its own. Overlapping button events add up, while for a stick the later event in the
// array wins.
OsPadState rt_input_script_state(const ScriptEv* events, size_t count, double t) {
    OsPadState s = kOsPadNeutral;
    for (size_t i = 0; i < count; ++i) {
        const ScriptEv& e = events[i];
        bool active;
        // With t0 2, t1 2.1 and period 0.5, t = 3.05 lies 0.05 s into a repeat and is active; t =
        // 3.2 lies 0.2 s in and is not. A repeat still held at `end` is cut off there.
        if (e.period > 0)
            active = e.t0 <= t && t <= e.end && std::fmod(t - e.t0, e.period) < e.t1 - e.t0;
        else
            active = e.t0 <= t && t < e.t1;
        if (!active) continue;
        if (e.stick == 1) {
            s.lx = e.x;
            s.ly = e.y;
        } else if (e.stick == 2) {
            s.rx = e.x;
            s.ry = e.y;
        } else {
            s.buttons |= e.buttons;
            // The triggers have an analogue value beside their bit; a scripted press sets it to
            // full travel so that the two agree.
            if (e.buttons & PADBTN_L2) s.l2 = 255;
            if (e.buttons & PADBTN_R2) s.r2 = 255;
        }
    }
    return s;
}

void rt_input_button_names(uint32_t buttons, char* out, size_t capacity) {
    size_t used = 0;
    // Needs a capacity of at least 1.
    out[0] = 0;
    for (const ButtonName& b : k_names) {
        if (!(buttons & b.bit)) continue;
        const int n = std::snprintf(out + used, capacity - used, "%s%s", used ? "+" : "", b.name);
        // snprintf returns the length it wanted to write. Stopping here keeps used below capacity,
        // so capacity - used cannot wrap around.
        if (n < 0 || size_t(n) >= capacity - used) break;
        used += size_t(n);
    }
    if (!used) std::snprintf(out, capacity, "(none)");
}

int rt_input_load_script(const char* path) {
    FILE* f = os_fopen(path, "r");
    if (!f) {
        rt_logf("pad script %s: cannot open", path);
        return -1;
    }
    char line[256];
    int number = 0, bad = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        const size_t len = std::strlen(line);
        // A full buffer without a newline means the line goes on. Its first 255 characters are
        // still parsed.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            // The rest of an overlong line belongs to it, not to the next line number.
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
            }
        }
        ScriptEv ev{};
        char message[320];
        const int r = rt_input_parse_line(line, &ev, message, sizeof message);
        if (r > 0) add_event(ev);
        if (r < 0) {
            ++bad;
            rt_logf("pad script %s:%d: %s", path, number, message);
        }
    }
    std::fclose(f);
    // The script takes over even when some lines were bad; only the return value reports them. A
    // second load adds its events to those already there.
    g_script_on = 1;
    std::snprintf(g_script_path, sizeof g_script_path, "%s", path);
    rt_logf("pad: SCRIPTED TEST INPUT loaded from %s (%llu events, %d bad lines). This is "
            "automated test input, not a controller",
            path, static_cast<unsigned long long>(g_nev), bad);
    return bad ? -1 : 0;
}

void rt_input_set_keyboard(int enabled) {
    g_keyboard_ok = enabled ? 1 : 0;
}

void rt_input_set_none(int on) {
    g_none = on ? 1 : 0;
}

void rt_input_set_focus_hook(RtFocusQuery query) {
    g_focus = query;
    g_focus_hooked = query ? 1 : 0;
}

void rt_input_set_poll(RtPadPoll poll) {
    g_poll = poll ? poll : os_pad_poll;
}

void rt_input_reset() {
    std::lock_guard<std::mutex> hold(g_read_lock);
    g_script_on = 0;
    g_script_path[0] = 0;
    // Only the count is cleared; the buffer and its capacity are kept for the next script.
    g_nev = 0;
    g_keyboard_ok = 1;
    g_none = 0;
    g_focus = nullptr;
    g_focus_hooked = 0;
    g_poll = os_pad_poll;
    g_open_us = 0;
    g_opened = 0;
    g_last_source = -1;
    g_last_logged = ~0u;
    g_last_focus = -1;
}

// ---------------------------------------------------------------------------
// Guest functions

__attribute__((sysv_abi)) int32_t p_init() {
    return 0;
}

namespace {

// The lock's unwind data cannot sit in a System V function under mingw, so the
// guest functions call these.
[[gnu::noinline]] void pad_open() {
    std::lock_guard<std::mutex> hold(g_read_lock);
    // Later opens do not restart the script, not even after p_close, which leaves this flag set.
    // The first open does restart a clock that an earlier read had started.
    if (!g_opened) {
        g_opened = 1;
        g_open_us = rt_process_time_us();
        rt_logf("pad: scePadOpen; source order: %s%s%s",
                g_script_on ? "scripted test input, " : "",
                "Sony controller (DualSense / DualShock 4), XInput controller, ",
                g_keyboard_ok && g_focus_hooked ? "keyboard (game window focused)"
                                                : "no keyboard");
    }
}

[[gnu::noinline]] void pad_read(PadData* data) {
    std::lock_guard<std::mutex> hold(g_read_lock);
    const uint64_t now = rt_process_time_us();
    // A game that reads without opening first starts the script clock here.
    if (!g_opened && !g_open_us) g_open_us = now;

    OsPadState s = kOsPadNeutral;
    int source = OS_PAD_NONE;
    int connected = 0;
    // Comes first, so switching input off also silences a loaded script.
    if (g_none) {
        // Neutral and disconnected.
    } else if (g_script_on) {
        s = rt_input_script_state(g_ev, g_nev, seconds_since_open(now));
        source = kSourceScript;
        connected = 1;
    } else {
        const int focused = g_focus ? (g_focus() ? 1 : 0) : 1;
        // Polled without focus as well. The state is then replaced by neutral but the source is
        // kept, so the game sees an idle pad, not an unplugged one.
        source = g_poll(&s, g_keyboard_ok && g_focus_hooked, focused);
        if (focused != g_last_focus) {
            rt_logf("pad: game window %s",
                    focused ? "has focus: live input enabled" : "lost focus: input held neutral");
            g_last_focus = focused;
        }
        if (!focused) s = kOsPadNeutral;
        connected = source != OS_PAD_NONE;
    }

    // Touch, motion and reserved fields are not supplied here; clearing the record first makes
    // them read as zero instead of whatever the guest's buffer held.
    std::memset(data, 0, sizeof *data);
    data->buttons = s.buttons;
    data->left[0] = s.lx;
    data->left[1] = s.ly;
    data->right[0] = s.rx;
    data->right[1] = s.ry;
    data->l2 = s.l2;
    data->r2 = s.r2;
    // (0, 0, 0, 1) is the quaternion for no rotation; four zeros would not be a valid one.
    data->orientation[3] = 1.0f;
    data->connected = static_cast<uint8_t>(connected);
    data->connectedCount = static_cast<uint8_t>(connected);
    data->timestamp = now;

    if (source != g_last_source) {
        char sony[96];
        const char* name = source_name(source);
        if (source == OS_PAD_SONY) {
            os_sonypad_name(sony, sizeof sony);
            name = sony;
        }
        rt_logf("pad: input source is now %s", name);
        g_last_source = source;
    }
    // Compares buttons only, so stick and trigger movement adds no log lines.
    if (s.buttons != g_last_logged) {
        // All sixteen names with their fifteen plus signs take 82 characters, so any combination
        // fits.
        char names[160];
        rt_input_button_names(s.buttons, names, sizeof names);
        rt_logf("pad: %s buttons -> %s (t=%.2fs)",
                source == kSourceScript ? "SCRIPTED TEST INPUT" : "live input", names,
                seconds_since_open(now));
        g_last_logged = s.buttons;
    }
}

} // namespace

__attribute__((sysv_abi)) int32_t p_open(int32_t user, int32_t type, int32_t index,
                                         const void* parameter) {
    (void)user;
    (void)type;
    (void)index;
    (void)parameter;
    pad_open();
    return kPadHandle;
}

__attribute__((sysv_abi)) int32_t p_close(int32_t handle) {
    // Checks the handle and nothing else: reads with it go on working after a close.
    return handle == kPadHandle ? 0 : kPadInvalidHandle;
}

__attribute__((sysv_abi)) int32_t p_read(int32_t handle, PadData* data) {
    // The handle is tested first, so a bad handle together with a null record reports the handle.
    if (handle != kPadHandle) return kPadInvalidHandle;
    if (!data) return kPadInvalidArg;
    pad_read(data);
    return 0;
}

__attribute__((sysv_abi)) int32_t p_vibration(int32_t handle, const PadVibration* parameter) {
    if (handle != kPadHandle) return kPadInvalidHandle;
    // A null parameter succeeds without any rumble. The request goes out whichever source feeds
    // the reads, scripted input included.
    if (parameter) os_pad_rumble(parameter->large, parameter->small);
    return 0;
}

__attribute__((sysv_abi)) int32_t m_init() {
    return 0;
}

// ---------------------------------------------------------------------------
// Host table

#define ROW(name, lib, fn) {name, lib, reinterpret_cast<void*>(&fn), 0}

// The cast in ROW drops each function's type, so the compiler cannot check a row: every function
// listed must be sysv_abi and have the signature the guest expects.
const HostSymbol input_symbols[] = {
    ROW("scePadInit", "libScePad", p_init),
    ROW("scePadOpen", "libScePad", p_open),
    ROW("scePadClose", "libScePad", p_close),
    ROW("scePadReadState", "libScePad", p_read),
    ROW("scePadSetVibration", "libScePad", p_vibration),
    ROW("sceMouseInit", "libSceMouse", m_init),
};
// Taken from the array itself, so a new row is counted without further changes.
const size_t input_symbols_count = sizeof input_symbols / sizeof input_symbols[0];

#undef ROW
