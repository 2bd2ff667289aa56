// Sony controllers over HID. Three threads meet here: the guest thread that
// polls (poll, rumble, name), the reader and the writer. Every shared field is
// read and written under g_lock; the writer sends on its own duplicate of the
// output handle, so the reader can close the shared one at any time.

#include "runtime/orvand_os.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <windows.h>
#include <hidsdi.h>
#include <setupapi.h>

namespace {

constexpr uint16_t kSonyVendor = 0x054C;

// The kind doubles as os_sonypad_identify's result, where 0 means no match, so a row needs a
// nonzero kind.
struct Model {
    uint16_t product;
    int kind;
    const char* name;
};
constexpr Model kModels[] = {
    {0x05C4, SONY_DS4, "DualShock 4"},  {0x09CC, SONY_DS4, "DualShock 4"},
    {0x0BA0, SONY_DS4, "DualShock 4"},  {0x0CE6, SONY_DUALSENSE, "DualSense"},
    {0x0DF2, SONY_DUALSENSE, "DualSense Edge"},
};

constexpr size_t kBtReportLength = 78;
// The checksum takes the last four of the 78 bytes, 74 to 77, and covers the bytes before it.
constexpr size_t kBtCrcOffset = 74;
// Sizes the reader's input buffer and the writer's report buffer alike; a rumble report that would
// be longer is not built.
constexpr size_t kMaxInputReport = 1024;
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr auto kLostDelay = std::chrono::milliseconds(250);

// The d-pad hat, 0-7 clockwise from up; 8 and above is centred.
constexpr uint32_t kHat[8] = {
    PADBTN_UP,   PADBTN_UP | PADBTN_RIGHT,   PADBTN_RIGHT, PADBTN_DOWN | PADBTN_RIGHT,
    PADBTN_DOWN, PADBTN_DOWN | PADBTN_LEFT, PADBTN_LEFT,  PADBTN_UP | PADBTN_LEFT,
};

struct BitMap {
    uint8_t bit;
    uint32_t pad;
};
// Only the high half of this byte holds buttons; the low half is the hat, which os_sonypad_parse
// looks up in kHat.
constexpr BitMap kByte0[] = {
    {0x10, PADBTN_SQUARE}, {0x20, PADBTN_CROSS}, {0x40, PADBTN_CIRCLE}, {0x80, PADBTN_TRIANGLE}};
constexpr BitMap kByte1[] = {{0x01, PADBTN_L1},      {0x02, PADBTN_R1}, {0x04, PADBTN_L2},
                             {0x08, PADBTN_R2},      {0x20, PADBTN_OPTIONS},
                             {0x40, PADBTN_L3},      {0x80, PADBTN_R3}};
constexpr BitMap kByte2[] = {{0x02, PADBTN_TOUCHPAD}};

// Where an accepted report keeps its fields.
struct Layout {
    // Offsets count from the report id at byte 0. The minimum lengths in os_sonypad_parse cover
    // the highest offset of each layout, so a new layout needs a matching length check there.
    uint8_t sticks; // lx, ly, rx, ry follow
    uint8_t buttons[3];
    uint8_t triggers[2];
};
constexpr Layout kUsbDs4 = {1, {5, 6, 7}, {8, 9}};
constexpr Layout kUsbDualSense = {1, {8, 9, 10}, {5, 6}};
constexpr Layout kBtDs4Full = {3, {7, 8, 9}, {10, 11}};
constexpr Layout kBtDualSenseFull = {2, {9, 10, 11}, {6, 7}};
constexpr Layout kBtSimple = {1, {5, 6, 7}, {8, 9}};

template <size_t N>
uint32_t map_bits(uint8_t byte, const BitMap (&map)[N]) {
    uint32_t out = 0;
    for (const BitMap& m : map)
        if (byte & m.bit) out |= m.pad;
    return out;
}

// Reflected CRC-32 (polynomial 0xEDB88320), the Bluetooth output report's
// checksum; `crc` carries the running value between calls.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
    // Built on the first call; the language makes the initialisation of a local static
    // thread-safe.
    static const auto table = [] {
        struct {
            uint32_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i) crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// ---------------------------------------------------------------------------
// The host's HID access, bound at run time.

using GetAttributesFn = BOOLEAN(WINAPI*)(HANDLE, PHIDD_ATTRIBUTES);
using GetHidGuidFn = void(WINAPI*)(LPGUID);
using GetPreparsedDataFn = BOOLEAN(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*);
using FreePreparsedDataFn = BOOLEAN(WINAPI*)(PHIDP_PREPARSED_DATA);
using GetCapsFn = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                       PSP_DEVICE_INTERFACE_DATA);
using GetInterfaceDetailFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                           PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, PDWORD,
                                           PSP_DEVINFO_DATA);
using DestroyInfoListFn = BOOL(WINAPI*)(HDEVINFO);

struct HidApi {
    GetAttributesFn get_attributes;
    GetHidGuidFn get_hid_guid;
    GetPreparsedDataFn get_preparsed;
    FreePreparsedDataFn free_preparsed;
    GetCapsFn get_caps;
    GetClassDevsFn get_class_devs;
    EnumInterfacesFn enum_interfaces;
    GetInterfaceDetailFn get_detail;
    DestroyInfoListFn destroy_list;
};
HidApi g_api;

// A module that failed to load gives null like a missing export, so host_start needs no separate
// check of its two libraries.
template <typename Fn>
bool bind(HMODULE module, const char* name, Fn* out) {
    *out = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
    return *out != nullptr;
}

int host_start() {
    HMODULE hid = LoadLibraryA("hid.dll");
    HMODULE setup = LoadLibraryA("setupapi.dll");
    bool ok = bind(hid, "HidD_GetAttributes", &g_api.get_attributes);
    // The call stands before `&& ok` so that each later pointer is still bound after an earlier
    // one failed. The other host functions call these pointers without a check, which is why a
    // single missing one makes the whole start fail.
    ok = bind(hid, "HidD_GetHidGuid", &g_api.get_hid_guid) && ok;
    ok = bind(hid, "HidD_GetPreparsedData", &g_api.get_preparsed) && ok;
    ok = bind(hid, "HidD_FreePreparsedData", &g_api.free_preparsed) && ok;
    ok = bind(hid, "HidP_GetCaps", &g_api.get_caps) && ok;
    ok = bind(setup, "SetupDiGetClassDevsW", &g_api.get_class_devs) && ok;
    ok = bind(setup, "SetupDiEnumDeviceInterfaces", &g_api.enum_interfaces) && ok;
    ok = bind(setup, "SetupDiGetDeviceInterfaceDetailW", &g_api.get_detail) && ok;
    ok = bind(setup, "SetupDiDestroyDeviceInfoList", &g_api.destroy_list) && ok;
    return ok ? 1 : 0;
}

std::string to_utf8(const wchar_t* w) {
    // With a length of -1 the count includes the terminating null: "ab" gives 3 and a string of 2.
    // A result of 1 is empty text and 0 a failure, and both return an empty string. The second
    // call's null lands on the string's own terminator.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring to_wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring w(size_t(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

// Sharing both ways lets the reader's and the writer's handles to one device exist together, and
// lets other programs keep theirs. Without the overlapped flag, reads and writes on the handle
// block until they finish.
HANDLE open_path(const wchar_t* path, DWORD access) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// Calls `visit` for each present HID interface whose attributes can be read, until it returns
// nonzero. A device that fails on the way is skipped and does not end the search. The path handed
// over lives only for the duration of that visit.
void host_enumerate(OsHidVisit visit, void* context) {
    GUID guid{};
    g_api.get_hid_guid(&guid);
    HDEVINFO set =
        g_api.get_class_devs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    alignas(8) uint8_t detail_buf[4096];
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!g_api.enum_interfaces(set, nullptr, &guid, i, &iface)) break;
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail_buf);
        // Windows expects the size of the fixed structure here, not of the buffer; the buffer's
        // size goes in as its own argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        DWORD required = 0;
        if (!g_api.get_detail(set, &iface, detail, sizeof detail_buf, &required, nullptr)) continue;
        // Without access rights the attributes can be read from devices that
        // another program holds open exclusively.
        HANDLE h = open_path(detail->DevicePath, 0);
        if (h == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attr{};
        attr.Size = sizeof attr;
        const bool have = g_api.get_attributes(h, &attr);
        CloseHandle(h);
        if (!have) continue;
        const std::string path = to_utf8(detail->DevicePath);
        const OsHidDevice dev{path.c_str(), attr.VendorID, attr.ProductID};
        if (visit(context, &dev)) break;
    }
    // Both ways out of the loop, the end of the list and a visitor's stop, come through here, so
    // the device set is released once.
    g_api.destroy_list(set);
}

OsHidHandle host_open(const char* path, size_t* input_length, size_t* output_length) {
    const std::wstring w = to_wide(path);
    HANDLE h = open_path(w.c_str(), GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A caller that passes null for both lengths skips the capability query, as visit_device does
    // for its second handle.
    if (input_length || output_length) {
        PHIDP_PREPARSED_DATA pre = nullptr;
        HIDP_CAPS caps{};
        const bool have = g_api.get_preparsed(h, &pre) &&
                          g_api.get_caps(pre, &caps) == HIDP_STATUS_SUCCESS;
        // Freed before the result is looked at, because the first call may have succeeded and the
        // second failed.
        if (pre) g_api.free_preparsed(pre);
        if (!have) {
            CloseHandle(h);
            return nullptr;
        }
        if (input_length) *input_length = caps.InputReportByteLength;
        if (output_length) *output_length = caps.OutputReportByteLength;
    }
    return h;
}

// Blocks until a report arrives. A return of 0 is what ends reader_thread's inner loop and is
// taken as the loss of the controller.
int host_read(OsHidHandle handle, uint8_t* buffer, size_t capacity, size_t* length) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, DWORD(capacity), &got, nullptr)) return 0;
    *length = got;
    return 1;
}

int host_write(OsHidHandle handle, const uint8_t* report, size_t length) {
    DWORD put = 0;
    return WriteFile(static_cast<HANDLE>(handle), report, DWORD(length), &put, nullptr) ? 1 : 0;
}

// The copy refers to the same open file but has its own lifetime: closing the original leaves it
// usable, and the caller has to close it.
OsHidHandle host_duplicate(OsHidHandle handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(handle), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void host_close(OsHidHandle handle) {
    if (handle) CloseHandle(static_cast<HANDLE>(handle));
}

const OsHidOps kHostHid = {host_start, host_enumerate, host_open,  host_read,
                           host_write, host_duplicate, host_close};

// ---------------------------------------------------------------------------
// Shared state

const OsHidOps* g_hid = &kHostHid;

// Not recursive: code that holds it must not call a function that takes it again, such as
// os_sonypad_name.
SRWLOCK g_lock = SRWLOCK_INIT;
OsPadState g_state = kOsPadNeutral;
// Buttons seen down in any report since the last poll; together with g_reported, the buttons the
// last poll returned, it keeps short taps from being lost.
uint32_t g_latched = 0;
uint32_t g_reported = 0;
int g_connected = 0;
int g_kind = 0;
int g_bt = 0;
char g_name[96] = "";
OsHidHandle g_out = nullptr;
size_t g_out_len = 0;
// Goes up whenever g_out is set or cleared. The writer compares it with its own number to learn
// that its duplicate is stale, which a handle value could not tell, since Windows may reuse one.
uint64_t g_out_gen = 0;
// The levels last asked for, -1 until the first request; the pair below holds what the writer last
// took up. The writer acts only when the two pairs differ.
int g_rumble_strong = -1, g_rumble_weak = -1;
int g_sent_strong = -1, g_sent_weak = -1;
// Auto-reset: several signals before the writer wakes merge into one, and it then sends only the
// newest levels.
HANDLE g_rumble_event = nullptr;
LONG g_started = 0;
// Set once the threads run; polls and rumble requests before that do nothing.
volatile LONG g_active = 0;

class Locked {
public:
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// What reader_thread needs from a search. It owns `reader` and closes it itself; the matching
// output handle goes to g_out instead.
struct Opened {
    OsHidHandle reader = nullptr;
    int kind = 0;
    int bt = 0;
    size_t input_length = 0;
    char name[96] = "";
};

struct Search {
    Opened* result;
    int found;
};

// Returning 0 moves the enumeration on to the next device, so a controller that cannot be opened
// does not hide another one behind it. Kind, name and connection type found here become visible to
// polls only when reader_thread publishes them.
int visit_device(void* context, const OsHidDevice* dev) {
    Search* search = static_cast<Search*>(context);
    Opened& r = *search->result;
    const int kind = os_sonypad_identify(dev->path, dev->vendor, dev->product, &r.bt, r.name,
                                         sizeof r.name);
    if (!kind) return 0;
    size_t in_len = 0, out_len = 0;
    OsHidHandle reader = g_hid->open(dev->path, &in_len, &out_len);
    if (!reader) return 0;
    // A second open rather than a duplicate: duplicates share one file object, and Windows runs
    // synchronous requests on it one after another, so a rumble write would wait behind the
    // blocked read.
    OsHidHandle writer = g_hid->open(dev->path, nullptr, nullptr);
    if (!writer) {
        g_hid->close(reader);
        return 0;
    }
    {
        Locked hold;
        ++g_out_gen;
        g_out = writer;
        g_out_len = out_len;
        // The current request reaches the new device.
        g_sent_strong = -1;
        g_sent_weak = -1;
    }
    r.reader = reader;
    r.kind = kind;
    r.input_length = in_len;
    search->found = 1;
    return 1;
}

bool open_first(Opened* out) {
    Search search{out, 0};
    g_hid->enumerate(visit_device, &search);
    return search.found != 0;
}

void reader_thread() {
    uint8_t buffer[kMaxInputReport];
    for (;;) {
        Opened dev;
        // `dev` is new in each round, so nothing of the previous controller carries over into the
        // next search.
        if (!open_first(&dev)) {
            std::this_thread::sleep_for(kRetryDelay);
            continue;
        }
        {
            Locked hold;
            g_kind = dev.kind;
            g_bt = dev.bt;
            std::snprintf(g_name, sizeof g_name, "%s", dev.name);
            // Clears what the previous controller left behind, so that its held or latched buttons
            // do not show up as presses on this one.
            g_state = kOsPadNeutral;
            g_latched = 0;
            g_reported = 0;
            g_connected = 1;
        }
        // Wakes the writer to duplicate the new output handle and send the rumble levels already
        // asked for.
        SetEvent(g_rumble_event);
        // A HID read needs a buffer of at least the device's input report length. An unknown
        // length (0) or one above the buffer falls back to the full 1024 bytes.
        const size_t len = dev.input_length == 0 || dev.input_length > kMaxInputReport
                               ? kMaxInputReport
                               : dev.input_length;
        const int dualsense = dev.kind == SONY_DUALSENSE;
        size_t got = 0;
        // The read runs without the lock, so polls are not held up while the controller is silent.
        // The lock is taken just to store a parsed report.
        while (g_hid->read(dev.reader, buffer, len, &got)) {
            OsPadState s;
            // Reports of another id or too short are dropped, and the last good state stays in
            // force.
            if (!os_sonypad_parse(buffer, got, dualsense, dev.bt, &s)) continue;
            Locked hold;
            g_state = s;
            g_latched |= s.buttons;
        }
        // Unplugged or switched off.
        {
            Locked hold;
            g_connected = 0;
            // Closed under the lock because the writer duplicates g_out under the same lock;
            // otherwise it could duplicate a handle that has just been closed.
            if (g_out) g_hid->close(g_out);
            g_out = nullptr;
            ++g_out_gen;
        }
        // Lets the writer notice the new generation and close its own duplicate, even if no
        // further rumble request comes.
        SetEvent(g_rumble_event);
        g_hid->close(dev.reader);
        std::this_thread::sleep_for(kLostDelay);
    }
}

void writer_thread() {
    // Differs from the starting value of g_out_gen, so the first wake-up always looks at g_out.
    uint64_t gen = ~0ull;
    OsHidHandle mine = nullptr;
    int seq = 0;
    uint8_t report[kMaxInputReport];
    for (;;) {
        WaitForSingleObject(g_rumble_event, INFINITE);
        OsHidHandle previous = nullptr;
        int strong, weak, bt, kind, connected;
        size_t out_len;
        {
            // Everything the send needs is copied here in one go. The write itself happens after
            // the lock is released, as it can block and would hold up polls and the reader.
            Locked hold;
            if (g_out_gen != gen) {
                gen = g_out_gen;
                previous = mine;
                mine = g_out ? g_hid->duplicate(g_out) : nullptr;
            }
            strong = g_rumble_strong;
            weak = g_rumble_weak;
            bt = g_bt;
            kind = g_kind;
            connected = g_connected;
            out_len = g_out_len;
            if (strong == g_sent_strong && weak == g_sent_weak) {
                // -2 lies outside both the levels and the -1 of "no request yet", so it can mark
                // an unchanged request.
                strong = -2; // nothing new
            } else {
                g_sent_strong = strong;
                g_sent_weak = weak;
            }
        }
        // The old duplicate belongs to this thread alone, so it can be closed outside the lock.
        if (previous) g_hid->close(previous);
        if (strong == -2 || !connected || !mine || strong < 0) continue;
        const size_t n = os_sonypad_rumble_report(report, sizeof report, kind == SONY_DUALSENSE,
                                                  bt, out_len, seq, strong, weak);
        // Runs from 0 to 15 and around again, since the DualSense Bluetooth report has four bits
        // for it.
        seq = (seq + 1) % 16;
        if (n) g_hid->write(mine, report, n); // a failure waits for the next change
    }
}

void start_once() {
    // The first caller does the work and there is only one try: after a failure g_active stays 0
    // and polls keep returning 0.
    if (InterlockedExchange(&g_started, 1) != 0) return;
    if (!g_hid->start()) return; // no HID access: Sony controllers stay off
    // Has to exist before the threads start, as both use it without a check. The first FALSE makes
    // it auto-reset, the second leaves it unsignalled.
    g_rumble_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_rumble_event) return;
    std::thread(reader_thread).detach();
    std::thread(writer_thread).detach();
    InterlockedExchange(&g_active, 1);
}

} // namespace

// Returns the model's kind, or 0 for a foreign device, in which case `bluetooth` and `name` stay
// untouched. Product 0x0CE6 on a USB path gives the name "DualSense (USB, 054c:0ce6)".
int os_sonypad_identify(const char* path, uint16_t vendor, uint16_t product, int* bluetooth,
                        char* name, size_t capacity) {
    if (vendor != kSonyVendor) return 0;
    for (const Model& m : kModels) {
        if (m.product != product) continue;
        // USB interface paths carry the vendor id; Bluetooth ones do not.
        std::string lower(path);
        // The cast matters because std::tolower is undefined for negative values, which bytes of a
        // UTF-8 path can be where char is signed.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        *bluetooth = lower.find("vid_054c") == std::string::npos ? 1 : 0;
        std::snprintf(name, capacity, "%s (%s, %04x:%04x)", m.name,
                      *bluetooth ? "Bluetooth" : "USB", vendor, product);
        return m.kind;
    }
    return 0;
}

// Picks a layout from connection, model, report id and length, then reads through it. Returns 0
// and leaves `out` alone when none fits, so the caller can keep its earlier state.
int os_sonypad_parse(const uint8_t* r, size_t length, int dualsense, int bluetooth,
                     OsPadState* out) {
    if (length == 0) return 0;
    const Layout* layout = nullptr;
    if (!bluetooth) {
        // The id alone is not enough: 0x01 is also the short Bluetooth form, where a DualSense
        // keeps its buttons at bytes 5 to 7 instead of 8 to 10.
        if (r[0] == 0x01 && length >= 11) layout = dualsense ? &kUsbDualSense : &kUsbDs4;
    } else if (!dualsense && r[0] == 0x11 && length >= 12) {
        layout = &kBtDs4Full;
    } else if (dualsense && r[0] == 0x31 && length >= 12) {
        layout = &kBtDualSenseFull;
    } else if (r[0] == 0x01 && length >= 10) {
        // Before it is asked for full reports, a controller sends the short form.
        layout = &kBtSimple;
    }
    if (!layout) return 0;
    OsPadState s;
    s.lx = r[layout->sticks];
    s.ly = r[layout->sticks + 1];
    s.rx = r[layout->sticks + 2];
    s.ry = r[layout->sticks + 3];
    const uint8_t b0 = r[layout->buttons[0]];
    // A byte of 0x21 has hat 1, up and right, plus the cross bit 0x20. A byte of 0x28 has hat 8,
    // past the end of kHat, so the test for below 8 leaves the d-pad empty and only cross is set.
    s.buttons = ((b0 & 0x0F) < 8 ? kHat[b0 & 0x0F] : 0) | map_bits(b0, kByte0) |
                map_bits(r[layout->buttons[1]], kByte1) | map_bits(r[layout->buttons[2]], kByte2);
    s.l2 = r[layout->triggers[0]];
    s.r2 = r[layout->triggers[1]];
    *out = s;
    return 1;
}

uint32_t os_sonypad_buttons(uint32_t current, uint32_t latched, uint32_t reported_before) {
    // A button tapped and released between two polls is absent from `current` but latched, so it
    // is reported once. If the previous poll already returned it, the latch is masked out and the
    // release shows at once.
    return current | (latched & ~reported_before);
}

// Fills `b` and returns the number of bytes to send, or 0 when the report does not fit the device
// or the buffer. Both levels are cut to their low eight bits, so callers keep them within 0 to
// 255; the writer filters out negative ones beforehand.
size_t os_sonypad_rumble_report(uint8_t* b, size_t capacity, int dualsense, int bluetooth,
                                size_t out_len, int seq, int strong, int weak) {
    const uint8_t s = static_cast<uint8_t>(strong);
    const uint8_t w = static_cast<uint8_t>(weak);
    if (!bluetooth) {
        // The length must be above 7, which covers the highest byte written below, b[5].
        if (out_len <= 7 || out_len > capacity) return 0;
        std::memset(b, 0, out_len);
        if (dualsense) {
            b[0] = 0x02;
            b[1] = 0x03; // rumble enable bits
            b[3] = w;
            b[4] = s;
        } else {
            b[0] = 0x05;
            b[1] = 0x01; // rumble enable bit
            b[4] = w;
            b[5] = s;
        }
        return out_len;
    }
    // Raised to 78 when the device states less, since the checksum ends at byte 77: an out_len of
    // 64 gives 78 bytes, and a longer one is kept.
    const size_t len = out_len < kBtReportLength ? kBtReportLength : out_len;
    if (len > capacity) return 0;
    std::memset(b, 0, len);
    if (dualsense) {
        b[0] = 0x31;
        // The sequence number sits in the high half of the byte: 5 becomes 0x50.
        b[1] = static_cast<uint8_t>((seq & 0x0F) << 4);
        b[2] = 0x10;
        b[3] = 0x03;
        b[5] = w;
        b[6] = s;
    } else {
        b[0] = 0x11;
        b[1] = 0xC0;
        b[3] = 0x01;
        b[6] = w;
        b[7] = s;
    }
    // The checksum covers the Bluetooth HID output header byte 0xA2 first.
    const uint8_t header = 0xA2;
    uint32_t crc = crc32_update(0xFFFFFFFFu, &header, 1);
    // The running value goes from the header byte straight into the report and is inverted only
    // once, at the end. The header byte counts towards the checksum but is not part of the
    // returned report.
    crc = ~crc32_update(crc, b, kBtCrcOffset);
    // Lowest byte first: a checksum of 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) b[kBtCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
    return len;
}

int os_sonypad_poll(OsPadState* out) {
    // The first poll starts the threads, so it usually returns 0 while the search is still
    // running.
    start_once();
    if (!g_active) return 0;
    Locked hold;
    if (!g_connected) return 0;
    *out = g_state;
    out->buttons = os_sonypad_buttons(g_state.buttons, g_latched, g_reported);
    // Stores what was returned, latched taps included, so that a tap is not reported a second
    // time. It has to follow the merge above, which still needs the previous value.
    g_reported = out->buttons;
    g_latched = 0;
    return 1;
}

// The name stays after a disconnect until another controller replaces it; before the first one it
// is empty.
void os_sonypad_name(char* out, size_t capacity) {
    Locked hold;
    std::snprintf(out, capacity, "%s", g_name);
}

void os_sonypad_rumble(int strong, int weak) {
    if (!g_active) return;
    {
        Locked hold;
        // A repeated request ends here, so a game that sets the same levels every frame does not
        // wake the writer.
        if (strong == g_rumble_strong && weak == g_rumble_weak) return;
        g_rumble_strong = strong;
        g_rumble_weak = weak;
    }
    // Signalled after the lock is released, so the writer does not wake only to wait for it.
    SetEvent(g_rumble_event);
}

// Null goes back to the host's own HID access.
void os_sonypad_set_hid(const OsHidOps* ops) {
    g_hid = ops ? ops : &kHostHid;
}
