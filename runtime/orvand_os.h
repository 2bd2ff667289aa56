#pragma once

// Host OS layer: every contact of the runtime with Windows for memory, exceptions,
// files, environment and thread inspection. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <pthread.h>

// Protection bits.
enum : int { OS_PROT_READ = 1, OS_PROT_WRITE = 2, OS_PROT_EXEC = 4 };

// Mapping modes.
enum : int { OS_MAP_ANYWHERE = 0, OS_MAP_FIXED = 1, OS_MAP_FIXED_NOREPLACE = 2 };

// Error codes of the file functions.
enum : int {
    OS_OK = 0,
    OS_E_NOENT = 1,
    OS_E_ACCES = 2,
    OS_E_EXIST = 3,
    OS_E_NOTDIR = 4,
    OS_E_ISDIR = 5,
    OS_E_INVAL = 6,
    OS_E_NOSPC = 7,
    OS_E_NOTEMPTY = 8,
    OS_E_IO = 9,
    OS_E_MFILE = 10,
    OS_E_BUSY = 11,
    OS_E_NAMETOOLONG = 12,
};

// Access bits of os_file_open.
enum : int {
    OS_FILE_READ = 1,
    OS_FILE_WRITE = 2,
    OS_FILE_CREATE = 4,
    OS_FILE_TRUNCATE = 8,
    OS_FILE_EXCLUSIVE = 16,
};

struct OsStat {
    uint64_t size;
    int is_dir;
    int64_t atime_ns; // nanoseconds since 1970-01-01 UTC
    int64_t mtime_ns;
    int64_t ctime_ns;
};

// Handed to the fault callbacks; lives on the faulting thread's stack.
struct OsFault {
    int signal;       // host exception code
    int code;         // access kind: 0 read, 1 write, 8 execute (0 when the host gives none)
    uint64_t address; // faulting data address (0 when the host gives none)
    uint64_t rip;
    uint64_t rsp;
    uint64_t gpr[16]; // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15
    void* native;     // EXCEPTION_POINTERS*, so a hook can resume with a changed context
};

struct OsThreadSample {
    uint64_t rip;
    uint64_t rsp;
    uint64_t rbp;
    int nwords;
    uint64_t words[256];
};

using OsFaultCallback = void (*)(OsFault*);
using OsFaultHook = int (*)(OsFault*);
using OsFile = void*;
struct OsDir;

// Memory.
size_t os_page_size();
size_t os_dm_granularity();
void os_va_window(uint64_t lo, uint64_t hi);
void* os_map_anon(void* hint, size_t len, int prot, int mode);
int os_unmap(void* addr);
int os_protect(void* addr, size_t len, int prot);
int os_dm_init(uint64_t size);
void* os_dm_map(void* hint, size_t len, int prot, uint64_t phys, int mode);
void* os_alloc_aligned(size_t alignment, size_t size);
size_t os_safe_read(void* dst, const void* src, size_t len);

// Log. The layer's own reports (exceptions) go to a sink that the entry sets at
// start-up, so that it calls nothing above it; without one they go to stderr.
using OsLogSink = void (*)(const char* message);
void os_set_log_sink(OsLogSink sink);

// Exceptions.
void os_install_fault_handler(OsFaultCallback callback);
void os_set_fault_prehook(OsFaultHook hook);
char* os_where(uint64_t address, char* out, size_t n);

// Files and directories.
OsFile os_file_open(const char* path, int access, int* err);
int64_t os_file_pread(OsFile handle, void* buffer, size_t n, uint64_t offset, int* err);
int64_t os_file_pwrite(OsFile handle, const void* buffer, size_t n, uint64_t offset, int* err);
int os_file_size(OsFile handle, uint64_t* size);
int os_file_truncate(OsFile handle, uint64_t size);
int os_file_sync(OsFile handle);
void os_file_close(OsFile handle);
int os_stat(const char* path, OsStat* st);
FILE* os_fopen(const char* path, const char* mode);
int os_mkdir(const char* path);
int os_unlink(const char* path);
int os_rmdir(const char* path);
int os_rename(const char* from, const char* to);
OsDir* os_dir_open(const char* path, int* err);
int os_dir_next(OsDir* dir, char* name, size_t capacity, int* is_dir);
void os_dir_close(OsDir* dir);
// 1 when the path itself is a link or junction (a reparse point), else 0; tree
// walks remove such an entry instead of entering it.
int os_is_link(const char* path);

// Threads and events.
// An auto-reset event: a signal lets one waiter go (or the next one to wait).
// Null when the host has no handle left.
using OsEvent = void*;
OsEvent os_event_create();
void os_event_wait(OsEvent event);
void os_event_signal(OsEvent event);
void os_event_close(OsEvent event);
// The calling thread's host id (never 0).
uint32_t os_thread_id();
// Ends the calling thread at once, without unwinding its frames.
[[noreturn]] void os_exit_thread(uint32_t code);
int os_thread_sample(pthread_t thread, OsThreadSample* sample);

// Process.
int os_setenv(const char* name, const char* value);
// The words of the process's wide command line as UTF-8 (a word that cannot be
// converted is empty). False when the splitter fails.
bool os_command_line_utf8(std::vector<std::string>* words);
// Asks for 1 ms timer resolution (winmm, late-bound); false when not available.
bool os_timer_resolution_1ms();

// The wide form of a UTF-8 path as every file function uses it (long-path prefix
// after a drive letter, backslashes); false when the path is no valid UTF-8.
bool os_wide_path(const char* path, std::wstring* out);

// ---------------------------------------------------------------------------
// Pad input: XInput controllers and the keyboard (orvand_os.cpp), Sony
// controllers over HID (orvand_sonypad.cpp).

// Pad button bits, as the guest's pad library has them.
enum : uint32_t {
    PADBTN_L3 = 0x2,
    PADBTN_R3 = 0x4,
    PADBTN_OPTIONS = 0x8,
    PADBTN_UP = 0x10,
    PADBTN_RIGHT = 0x20,
    PADBTN_DOWN = 0x40,
    PADBTN_LEFT = 0x80,
    PADBTN_L2 = 0x100,
    PADBTN_R2 = 0x200,
    PADBTN_L1 = 0x400,
    PADBTN_R1 = 0x800,
    PADBTN_TRIANGLE = 0x1000,
    PADBTN_CIRCLE = 0x2000,
    PADBTN_CROSS = 0x4000,
    PADBTN_SQUARE = 0x8000,
    PADBTN_TOUCHPAD = 0x100000,
};

// What every live pad source delivers. Axes: 0x80 centre, 0 left or up, 255
// right or down; triggers 0 released.
struct OsPadState {
    uint32_t buttons;
    uint8_t lx, ly, rx, ry;
    uint8_t l2, r2;
};
inline constexpr OsPadState kOsPadNeutral = {0, 0x80, 0x80, 0x80, 0x80, 0, 0};

// Sources of os_pad_poll.
enum : int { OS_PAD_NONE = 0, OS_PAD_XINPUT = 1, OS_PAD_KEYBOARD = 2, OS_PAD_SONY = 4 };

// Polls the Sony controller, then XInput, then (when allowed) the keyboard;
// returns the first source that delivered, with its state in `state` (neutral
// when none did). Never waits for a device.
int os_pad_poll(OsPadState* state, int allow_keyboard, int focused);
// Motor strengths 0-255 for every physical controller that has motors.
void os_pad_rumble(int large, int small);

// An XInput gamepad record (the host's layout, without its header).
struct OsXInputGamepad {
    uint16_t buttons;
    uint8_t left_trigger, right_trigger;
    int16_t lx, ly, rx, ry;
};
// The pad state of an XInput gamepad: dead zones, trigger threshold, button map.
OsPadState os_xinput_map(const OsXInputGamepad& pad);

// Keyboard state query in the host's shape: bit 15 down now, bit 0 pressed
// since the last query of that key (the query clears it).
using OsKeyQuery = int16_t (*)(int virtual_key);
// The keyboard source between polls: whether the window had focus last time.
struct OsKeyboard {
    int focused = 0;
};
// One keyboard poll (always source 2): neutral while unfocused; the first poll
// after gaining focus queries every mapped key once to discard presses made
// elsewhere and stays neutral; later polls map each key queried once.
int os_keyboard_poll(OsKeyboard* keyboard, int focused, OsKeyQuery query, OsPadState* out);

// Sony controllers (DualShock 4, DualSense) over HID: a reader thread keeps the
// latest state of the first supported controller, a writer thread sends its
// rumble reports. Both start on the first poll and run until the process ends.
enum : int { SONY_DS4 = 1, SONY_DUALSENSE = 2 };

// 1 with the controller's state (buttons pressed and released since the last
// poll included), else 0. Never waits for the device.
int os_sonypad_poll(OsPadState* out);
// The open controller's name, as "DualSense (USB, 054c:0ce6)".
void os_sonypad_name(char* out, size_t capacity);
// Requests motor strengths 0-255; the writer sends them when they change.
void os_sonypad_rumble(int strong, int weak);

// Report parsing and building, without a device.
int os_sonypad_parse(const uint8_t* report, size_t length, int dualsense, int bluetooth,
                     OsPadState* out);
uint32_t os_sonypad_buttons(uint32_t current, uint32_t latched, uint32_t reported_before);
size_t os_sonypad_rumble_report(uint8_t* buffer, size_t capacity, int dualsense, int bluetooth,
                                size_t out_len, int seq, int strong, int weak);
// SONY_DS4 or SONY_DUALSENSE for a supported device, with its transport and
// name; 0 for any other device.
int os_sonypad_identify(const char* path, uint16_t vendor, uint16_t product, int* bluetooth,
                        char* name, size_t capacity);

// HID access of the reader and writer: the host's hid.dll and setupapi.dll,
// or a test's fake device. Handles are opaque; null is invalid.
using OsHidHandle = void*;
struct OsHidDevice {
    const char* path; // UTF-8
    uint16_t vendor;
    uint16_t product;
};
using OsHidVisit = int (*)(void* context, const OsHidDevice* device);
struct OsHidOps {
    // 1 when device access is available (run once, before anything else).
    int (*start)();
    // Calls visit for every present HID interface until it returns non-zero.
    void (*enumerate)(OsHidVisit visit, void* context);
    // Opens for reading and writing; the report lengths come from the device.
    OsHidHandle (*open)(const char* path, size_t* input_length, size_t* output_length);
    // Blocking read of one input report: 1 with its length, 0 when the device is gone.
    int (*read)(OsHidHandle handle, uint8_t* buffer, size_t capacity, size_t* length);
    int (*write)(OsHidHandle handle, const uint8_t* report, size_t length);
    OsHidHandle (*duplicate)(OsHidHandle handle);
    void (*close)(OsHidHandle handle);
};
// Replaces the device access; only before the first poll (tests).
void os_sonypad_set_hid(const OsHidOps* ops);

// UDP sockets (WinSock, orvand_os_net.cpp). Functions return 0 or the WinSock
// error code; the socket functions that move data return a byte count or -1
// with the code in *err.

using OsUdp = uint64_t;
inline constexpr OsUdp OS_UDP_NONE = ~uint64_t(0);

// An IPv4 socket address; both fields in network byte order.
struct OsUdpAddr {
    uint32_t addr;
    uint16_t port;
};

// The WinSock error codes the runtime tells apart, with their WinSock values.
enum : int {
    OS_NET_EINTR = 10004,
    OS_NET_EBADF = 10009,
    OS_NET_EACCES = 10013,
    OS_NET_EFAULT = 10014,
    OS_NET_EINVAL = 10022,
    OS_NET_EMFILE = 10024,
    OS_NET_EWOULDBLOCK = 10035,
    OS_NET_ENOTSOCK = 10038,
    OS_NET_EMSGSIZE = 10040,
    OS_NET_EPROTONOSUPPORT = 10043,
    OS_NET_EOPNOTSUPP = 10045,
    OS_NET_EAFNOSUPPORT = 10047,
    OS_NET_EADDRINUSE = 10048,
    OS_NET_EADDRNOTAVAIL = 10049,
    OS_NET_ENETDOWN = 10050,
    OS_NET_ECONNRESET = 10054,
    OS_NET_ETIMEDOUT = 10060,
};

// Socket-level options of os_udp_setopt and os_udp_getopt.
enum : int { OS_UDP_REUSEADDR = 1, OS_UDP_BROADCAST = 2, OS_UDP_SNDBUF = 3, OS_UDP_RCVBUF = 4 };

// WinSock 2.2 start-up (counted by WinSock; never torn down here).
int os_net_start();
// A new non-blocking UDP socket whose receives never report a peer's ICMP
// port-unreachable; OS_UDP_NONE with *err on failure.
OsUdp os_udp_open(int* err);
int os_udp_bind(OsUdp s, OsUdpAddr at);
// Fixes the peer (no datagram is sent); the local address then names the route.
int os_udp_connect(OsUdp s, OsUdpAddr to);
int os_udp_local(OsUdp s, OsUdpAddr* out);
int64_t os_udp_sendto(OsUdp s, const void* data, size_t n, OsUdpAddr to, int* err);
// `from` may be null. A datagram longer than n fails with OS_NET_EMSGSIZE and is gone.
int64_t os_udp_recvfrom(OsUdp s, void* data, size_t n, int peek, OsUdpAddr* from, int* err);
// Waits up to timeout_ms for a datagram to read: 1 readable, 0 timed out, -1 error.
int os_udp_wait(OsUdp s, int timeout_ms);
int os_udp_setopt(OsUdp s, int option, int value);
int os_udp_getopt(OsUdp s, int option, int* value);
// how: 0 receive, 1 send, 2 both.
int os_udp_shutdown(OsUdp s, int how);
void os_udp_close(OsUdp s);
// inet_pton for IPv4: 1 with the 4 bytes written, 0 for text that is no address.
int os_inet_pton4(const char* text, void* out);
