#pragma once

// The runtime's entry, log, fatal reports and exits (orvand_loader.cpp), shared by
// every runtime area.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <pthread.h>

#include "formats/boot_file.h"
#include "formats/nid.h"

struct OsFault;

// ---------------------------------------------------------------------------
// Guest error values: kernel functions fail with 0x80020000 + a guest errno.

// Guest errno values.
enum : int {
    K_EPERM = 1,
    K_ENOENT = 2,
    K_ESRCH = 3,
    K_EIO = 5,
    K_EBADF = 9,
    K_EAGAIN = 11, // as the host thread layer numbers it (key table full)
    K_ENOMEM = 12,
    K_EACCES = 13,
    K_EBUSY = 16,
    K_EEXIST = 17,
    K_ENOTDIR = 20,
    K_EISDIR = 21,
    K_EINVAL = 22,
    K_EMFILE = 24,
    K_ENOSPC = 28,
    K_EDEADLK = 36, // as the host thread layer numbers it (error-checking relock)
    K_ETIMEDOUT = 60,
    K_ENAMETOOLONG = 63,
    K_ENOTEMPTY = 66,
    K_ECANCELED = 85,
};

// The kernel's error value of a guest errno.
constexpr int32_t kernel_error(int guest_errno) {
    return static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(guest_errno));
}

inline constexpr int32_t KERR_EPERM = kernel_error(K_EPERM);
inline constexpr int32_t KERR_ESRCH = kernel_error(K_ESRCH);
inline constexpr int32_t KERR_EAGAIN = kernel_error(K_EAGAIN);
inline constexpr int32_t KERR_ENOMEM = kernel_error(K_ENOMEM);
inline constexpr int32_t KERR_EACCES = kernel_error(K_EACCES);
inline constexpr int32_t KERR_EBUSY = kernel_error(K_EBUSY);
inline constexpr int32_t KERR_EINVAL = kernel_error(K_EINVAL);
inline constexpr int32_t KERR_EDEADLK = kernel_error(K_EDEADLK);
inline constexpr int32_t KERR_ETIMEDOUT = kernel_error(K_ETIMEDOUT);
inline constexpr int32_t KERR_ENAMETOOLONG = kernel_error(K_ENAMETOOLONG);
inline constexpr int32_t KERR_ECANCELED = kernel_error(K_ECANCELED);

// ---------------------------------------------------------------------------

// Runs the runtime: options, log, loader, guest start. Returns the process exit code.
int rt_main(int argc, char** argv);

inline constexpr const char kRuntimeVersion[] = "0.5.4";

// The command line's options (the entry's locals); filled by rt_parse_options.
struct RtOptions {
    const char* boot = nullptr;
    const char* logpath = "orvand-boot.log";
    const char* gpu_dir = nullptr;
    const char* capture_dir = nullptr;
    const char* game_root = nullptr;
    const char* user_dir = nullptr;
    const char* pad_script = nullptr;
    const char* experiments = nullptr;
    int online = 0, trace_net = 0, trace_np = 0, lumonet = 0, frame_stats = 0, ffx_probe = 0;
    int check_only = 0;
    int selftest = 0; // 0 none, 1 host, 2 network
    int audit_dump = 0, stop_at_gnm = 0, fullscreen = 0, widescreen = 0, match_refresh = 0;
    int trace_projection = 0;
    int frame_rate = 30;
    int flip_rate = -1; // -1: the game's own
    int flip_rate_after = 0;
    uint16_t lobby_port = 0;
    const char* vblank_hz = nullptr;
    const char* present_mode = nullptr;
    const char* lobby_peers = nullptr;
    int win_w = 1280, win_h = 720;
    // At-once settings of areas that take them through their own switches
    // (save data, input, audio-out), also kept here as given.
    const char* title_id = nullptr;
    int no_keyboard = 0, pad_none = 0, no_audio = 0;
    int volume = -1; // percent; -1: not given
    const char* dump_audio = nullptr;
};

// Scans the words from argv[1] on, applying the at-once effects in order.
// Returns -1 when the run goes on, else the exit code (usage and version output
// already written).
int rt_parse_options(int argc, char** argv, RtOptions* o);

// Process-wide settings, read by the monitor thread.
extern int g_max_seconds;     // 0 = no limit
extern int g_sample_interval; // seconds, 0 = off
extern int g_capture_flips;   // 0 = off
extern int g_capture_interval;
extern int g_capture_max;

// Monotonic time of the process start, taken by the kernel_init constructor.
extern timespec g_start;

// Guest stage: 0 load, 1 module initialisers running, 2 entry running.
extern int g_stage;
void rt_set_stage(int s);

// Log: one line per call, "[%9.3f] %s\n" to standard error and to the log file.
void rt_log_open(const char* path);
void rt_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rt_log_line(const char* message); // one message, already formatted

// Import names for reports: the symbol name of import i, or "(unnamed NID)".
const char* rt_import_name(uint64_t i);
// Describes a code address: "<module>+0x<offset>" inside the image, else "host/other ...".
char* rt_locate(uint64_t address, char* out, size_t n);

// Ends the process at once with `code` after the audio dumps are completed and
// the streams are flushed.
[[noreturn]] void rt_exit(int code);
// A kind of write that the exits of a window close, the guest's _exit and its
// exit function let finish: how many are in flight now, and what the log says
// when the wait runs out with some still going ("exit: <abandoned>").
struct RtExitWait {
    int (*pending)();
    const char* abandoned;
};
// Adds a kind (start-up, before the guest runs). Saves are always waited for:
// no save-mount file open for writing and no save-data call on another thread.
void rt_exit_wait_add(RtExitWait wait);
// The exits of a window close, the guest's _exit and its exit function: waits
// at most 2 s in all until no kind has a write in flight (logged for each that
// still has one when the wait runs out), then rt_exit_finishing_gpu(code).
[[noreturn]] void rt_exit_after_writes(int code);
// The end of a run on purpose (--max-seconds, and after the writes above): the
// GPU finishes its work first (rt_gpu_finish_for_exit), then rt_exit(code).
// Never from a fatal path, which may hold the GPU's locks.
[[noreturn]] void rt_exit_finishing_gpu(int code);
// Fatal loader error: "FATAL: %s", exit code 2.
[[noreturn]] void fail(const char* message);
// Fatal fault report, exit code 4; the fault callback of the host exception handler.
void fault(OsFault* f);

// Unimplemented-import trap target and the exit function handed to the guest entry.
__attribute__((sysv_abi)) uint64_t unresolved(uint64_t index, uint64_t arg0);
__attribute__((sysv_abi)) void guest_exit();

// Hooks of areas that the reports and exits call when they exist (set during start-up).
extern const char* (*g_guest_thread_name)(); // name of the calling guest thread, or null
extern uint8_t* g_probe_counters;       // "online-probe" experiment: one byte per import

// ---------------------------------------------------------------------------
// Symbol NIDs, host tables and import resolution (orvand_rt.cpp)

// One row of a host table: a guest-visible symbol and its host implementation.
struct HostSymbol {
    const char* name; // platform symbol name, e.g. "scePthreadCreate"
    const char* lib;  // library name without "#", or null for any library
    void* fn;         // host function (System V) or host data object
    int is_data;      // 1 data symbol, 0 function
};

// A host table and the address of its row count.
struct SymbolSet {
    const HostSymbol* table;
    const size_t* count;
};

// The eleven host tables, in index order; each area defines its own.
extern const HostSymbol kernel_symbols[];
extern const size_t kernel_symbols_count;
extern const HostSymbol memory_symbols[];
extern const size_t memory_symbols_count;
extern const HostSymbol system_symbols[];
extern const size_t system_symbols_count;
extern const HostSymbol input_symbols[];
extern const size_t input_symbols_count;
extern const HostSymbol av_symbols[];
extern const size_t av_symbols_count;
extern const HostSymbol fs_symbols[];
extern const size_t fs_symbol_count;
extern const HostSymbol evf_symbols[];
extern const size_t evf_symbols_count;
extern const HostSymbol platform_symbols[];
extern const size_t platform_symbols_count;
extern const HostSymbol net_symbols[];
extern const size_t net_symbols_count;
extern const HostSymbol avplayer_symbols[];
extern const size_t avplayer_symbols_count;
extern const HostSymbol savedata_symbols[];
extern const size_t savedata_symbols_count;

// SHA-1 (FIPS 180-1), shared with the preparation.
using tundra::nid::Sha1;
using tundra::nid::sha1_block;
using tundra::nid::sha1_final;
using tundra::nid::sha1_init;
using tundra::nid::sha1_update;

// The 11-character NID of a symbol name, NUL-terminated.
void rt_nid(const char* name, char out[12]);
// The import key "NID#library" of symbol `name` in library `lib`, NUL-terminated
// and cut to `size` bytes.
void rt_import_key(const char* name, const char* lib, char* out, size_t size);
// Host address for an import "NID#library", or null: the ornet layer, the GPU
// library (functions only), then the host tables. `name` is for reports only.
void* rt_resolve(const char* nid_lib, const char* name, int is_data);
// Where the last rt_resolve on this thread found its answer ("runtime", "gpu",
// "lumonet") and the symbol name it found ("" when none).
const char* rt_resolve_origin();
const char* rt_resolve_name();
// fn of the first host row named `name`, or null.
void* rt_find_host(const char* name);
// One line per index row: name, lib, NID, audit status, note (tab-separated).
void rt_audit_dump(FILE* out);
// Rebuilds the NID index from `sets` (tests), or from the eleven tables when null.
void rt_index_rebuild(const SymbolSet* sets, size_t set_count);
// The eleven host tables in index order.
const SymbolSet* rt_host_tables(size_t* count);

// ---------------------------------------------------------------------------
// Boot-file loader and guest image (orvand_loader.cpp)

struct RtBindCounts {
    uint64_t host;          // distinct imports bound to host functions or data
    uint64_t modules;       // distinct imports bound to exports of the linked modules
    uint64_t unimplemented; // distinct imports bound to traps
};

// Where the loader placed things; valid after rt_boot_load.
struct RtBootLayout {
    uint8_t* image;
    uint64_t image_size;     // rounded up to the guest page
    uint64_t total_size;     // image, trap, data-trap and thunk areas
    uint8_t* traps;
    uint8_t* data_traps;
    uint8_t* thunks;
    uint64_t import_count;
    uint64_t module_count;
    uint64_t entry;          // entry offset
    const tundra::boot::Module* modules;
    const char* import_names; // import_count records of 128 bytes
};

// Reads and checks the boot file and import-names.tsv, reserves the block and
// copies the image. Null on success, else the fatal message (nothing kept).
const char* rt_boot_load(const char* path);
// Releases the block and everything read (a new load does this first).
void rt_boot_unload();
// Writes the 32-byte trap stub of every import.
void rt_boot_write_traps();
// Applies the relocations and binds the imports; logs "MISSING" lines when
// check_imports is set and the "imports bound" counts.
RtBindCounts rt_boot_bind(bool check_imports);
// Page protections of the image, traps and thunks. Null or the fatal message.
const char* rt_boot_protect();
RtBootLayout rt_boot_layout();

uint8_t* rt_image();
void* rt_procparam();
// TLS template of the module with TLS module number module_id: 1 and the three
// values, or 0 when no module has it.
int rt_tls_template(uint64_t module_id, void** init, uint64_t* filesz, uint64_t* memsz);

// The monitor thread: one tick a second for the whole run (GPU statistics,
// captures, frame timing, reports, --max-seconds). The hooks are the real ones
// when null; a test's sleep returns non-zero to end the loop, and its exit may
// return, which ends the loop too.
struct MonitorHooks {
    int (*sleep_ms)(int ms);
    void (*stats)(uint64_t out[5]);
    void (*capture)(int n);
    void (*timing_tick)(int second);
    void (*exit)(int code);
};
void monitor_main(const MonitorHooks* hooks);

// ---------------------------------------------------------------------------
// Descriptor table and errno cell (orvand_kernel_time.cpp)

// Lowest free number of 3-4095, or -1 ("descriptor table exhausted" logged).
int rt_fd_alloc();
// Frees a number of 3-4095; others are ignored.
void rt_fd_free(int fd);
// The calling thread's guest errno cell.
int* rt_errno_cell();

// ---------------------------------------------------------------------------
// Guest file system (orvand_fs.cpp) and save data (orvand_savedata.cpp)

// The reporting callback of the area self-tests: counts one check, logs it and
// returns `ok`.
using AreaCheck = bool (*)(bool ok, const char* what);
// Reports one area check and counts it in `failed` when it does not hold.
struct AreaTally {
    AreaCheck check;
    int* failed;
    void operator()(bool ok, const char* what) const {
        if (!check(ok, what)) ++*failed;
    }
};

// Area self-test of the file system: builds "<scratch>/fs-selftest" (a game
// folder with the patterned a.bin and sub/b.txt, a user folder with a save
// mount), points the guest roots at it and checks the entry points; the
// number of failed checks.
int rt_fs_selftest(const char* scratch_dir, AreaCheck check);
// Sets /app0 and the folder of the writable mounts (null counts as empty).
void rt_fs_configure(const char* game_root, const char* user_root);
const char* rt_fs_user_root();
// Save mount slot 0-14: host folder (null unmounts) and read-only flag.
void rt_fs_save_mount(int slot, const char* host_dir, int read_only);
// 0 with the host path of a guest path (nothing written for /dev/null), else errno.
int rt_fs_host_path(const char* path, char* host, size_t cap);
// One log line with the reads of every open file since the last report.
void rt_fs_report();
// Save-mount files open for writing now (the exit's save wait).
int rt_fs_save_writers();
// Save-data calls running now on threads other than the calling one.
int rt_savedata_calls_elsewhere();
// Writes text to a guest path (created or truncated); 0 or errno.
int rt_fs_test_write(const char* path, const char* text);
// Default title id of save data (at most 10 characters are kept).
void rt_set_title_id(const char* id);

// ---------------------------------------------------------------------------
// Guest memory services (orvand_memory.cpp): direct memory, flexible memory and
// the POSIX mappings. Rows of memory_symbols.

inline constexpr uint64_t kDirectMemorySize = 0x180000000ull; // 6 GiB of physical offsets

__attribute__((sysv_abi)) uint64_t k_dm_size();
__attribute__((sysv_abi)) int32_t k_dm_allocate(uint64_t search_start, uint64_t search_end,
                                                uint64_t length, uint64_t alignment,
                                                int32_t memory_type, uint64_t* out);
__attribute__((sysv_abi)) int32_t k_dm_release(uint64_t start, uint64_t length);
__attribute__((sysv_abi)) int32_t k_dm_map(void** address, uint64_t length, int32_t prot,
                                           int32_t flags, int64_t phys, uint64_t alignment);
__attribute__((sysv_abi)) int32_t k_flex_map(void** address, uint64_t length, int32_t prot,
                                             int32_t flags);
__attribute__((sysv_abi)) int32_t k_flex_map_named(void** address, uint64_t length, int32_t prot,
                                                   int32_t flags, const char* name);
__attribute__((sysv_abi)) int32_t k_munmap_sce(void* address, uint64_t length);
__attribute__((sysv_abi)) void* k_mmap(void* address, uint64_t length, int32_t prot,
                                       int32_t flags, int32_t fd, int64_t offset);
__attribute__((sysv_abi)) int32_t k_munmap(void* address, uint64_t length);
__attribute__((sysv_abi)) int32_t k_msync(void* address, uint64_t length, int32_t flags);
__attribute__((sysv_abi)) int32_t k_mlock(const void* address, uint64_t length);

// 1 when every 4 KiB page of [address, address + size) can be read (a size of 0
// counts as 1); 0 for a null address, an overflowing range or any unreadable page.
int runtime_memory_is_mapped(const void* address, size_t size);

// ---------------------------------------------------------------------------
// Event flags (orvand_evf.cpp). The guest's handle is the address of the flag.

struct Evf;

__attribute__((sysv_abi)) int32_t k_evf_create(Evf** out, const char* name, uint32_t attr,
                                               uint64_t init, const void* option);
__attribute__((sysv_abi)) int32_t k_evf_delete(Evf* evf);
__attribute__((sysv_abi)) int32_t k_evf_set(Evf* evf, uint64_t bits);
__attribute__((sysv_abi)) int32_t k_evf_clear(Evf* evf, uint64_t bits);
__attribute__((sysv_abi)) int32_t k_evf_cancel(Evf* evf, uint64_t pattern, int32_t* waiters);
__attribute__((sysv_abi)) int32_t k_evf_wait(Evf* evf, uint64_t pattern, uint32_t mode,
                                             uint64_t* result, uint32_t* timeout_us);
__attribute__((sysv_abi)) int32_t k_evf_poll(Evf* evf, uint64_t pattern, uint32_t mode,
                                             uint64_t* result);
// Threads queued on the flag now (diagnostics; tests wait on it for a waiter).
int rt_evf_waiter_count(Evf* evf);

// ---------------------------------------------------------------------------
// Guest threads (orvand_kernel.cpp). Rows of kernel_symbols; the host-side
// functions (rt_, runtime_thread_) use the host convention.

// Start routine of a guest thread.
using GuestThreadEntry = __attribute__((sysv_abi)) void* (*)(void*);

// One per guest thread, allocated zero-filled and never freed: its address is
// the guest's thread handle, so a stale handle stays valid memory.
struct GuestThread {
    pthread_t host;           // the host thread that runs it
    GuestThreadEntry entry;   // null for the attached main thread
    void* arg;
    char name[32];            // cut to 31 characters; "unnamed" when none is given
    int detached;
    int prio;                 // as last set by the guest; never applied
    uint64_t affinity;        // as last set by the guest; never applied
    // The guest's thread pointer while the thread runs guest code (gs:[0]): its
    // first word points to itself, as the ELF TLS convention has it.
    uint64_t tp[8];
};

// The guest's thread attribute object (a zero-filled 256-byte block; the guest
// holds a slot with its address).
struct GuestAttr {
    size_t stack;
    int detach;
    int prio;
    uint64_t affinity;
};

inline constexpr size_t kGuestThreadStack = 0x100000;   // 1 MiB
inline constexpr size_t kGuestThreadMinStack = 0x10000; // 64 KiB
inline constexpr int kGuestThreadRegistry = 128;

// The calling thread's record; null on threads the runtime neither started nor attached.
extern thread_local GuestThread* t_self;

// Makes the calling host thread the guest's main thread ("main").
void rt_thread_attach_main();
// Runs body on the attached main thread; returns when body returns or when the
// main thread ends itself with scePthreadExit (its guest frames abandoned).
void* rt_thread_run_main(void (*body)());
// The calling thread's name, or a text saying it is no guest thread.
const char* rt_current_thread_name();
// A detached guest thread (1 MiB, priority 0); the scePthreadCreate result.
int32_t rt_spawn_guest_thread(GuestThreadEntry entry, void* arg, const char* name);
// Joinable guest threads for the ornet layer.
int32_t runtime_thread_spawn(GuestThread** out, GuestThreadEntry entry, void* arg, size_t stack,
                             const char* name);
int32_t runtime_thread_join_spawned(GuestThread* thread, void** result);
[[noreturn]] void runtime_thread_exit(void* value);
// The monitor's thread report: "thread sample: ..." and one line per registered thread.
void rt_sample_threads();

__attribute__((sysv_abi)) int32_t k_attr_init(GuestAttr** slot);
__attribute__((sysv_abi)) int32_t k_attr_destroy(GuestAttr** slot);
__attribute__((sysv_abi)) int32_t k_attr_setstacksize(GuestAttr** slot, size_t size);
__attribute__((sysv_abi)) int32_t k_attr_setdetachstate(GuestAttr** slot, int32_t state);
__attribute__((sysv_abi)) int32_t k_attr_setaffinity(GuestAttr** slot, uint64_t mask);
__attribute__((sysv_abi)) int32_t k_attr_ignore_int(GuestAttr** slot, int32_t value);
__attribute__((sysv_abi)) int32_t k_attr_setschedparam(GuestAttr** slot, const int32_t* param);
__attribute__((sysv_abi)) int32_t k_attr_setguardsize(GuestAttr** slot, size_t size);
__attribute__((sysv_abi)) int32_t k_attr_get(GuestThread* thread, GuestAttr** slot);
__attribute__((sysv_abi)) int32_t k_attr_getaffinity(GuestAttr* const* slot, uint64_t* mask);
__attribute__((sysv_abi)) int32_t k_pthread_create(GuestThread** out, GuestAttr* const* attr,
                                                   GuestThreadEntry entry, void* arg,
                                                   const char* name);
__attribute__((sysv_abi)) GuestThread* k_pthread_self();
__attribute__((sysv_abi)) int32_t k_pthread_join(GuestThread* thread, void** value);
__attribute__((sysv_abi)) int32_t k_pthread_detach(GuestThread* thread);
[[noreturn]] __attribute__((sysv_abi)) void k_pthread_exit(void* value);
__attribute__((sysv_abi)) int32_t k_pthread_equal(GuestThread* a, GuestThread* b);
__attribute__((sysv_abi)) int32_t k_pthread_yield();
__attribute__((sysv_abi)) int32_t k_sched_yield();
__attribute__((sysv_abi)) int32_t k_setprio(GuestThread* thread, int32_t prio);
__attribute__((sysv_abi)) int32_t k_getprio(GuestThread* thread, int32_t* prio);
__attribute__((sysv_abi)) int32_t k_setaffinity(GuestThread* thread, uint64_t mask);
__attribute__((sysv_abi)) int32_t k_getaffinity(GuestThread* thread, uint64_t* mask);

// ---------------------------------------------------------------------------
// Time and process services (orvand_kernel_time.cpp); the guest-callable
// functions and the sync objects are declared in orvand_kernel_time.h and
// orvand_kernel_sync.h.

// Monotonic nanoseconds, its frequency (1000000000) and microseconds since start.
uint64_t rt_read_tsc();
uint64_t rt_tsc_frequency();
uint64_t rt_process_time_us();
// Sleeps at least `ns` nanoseconds.
void rt_sleep_ns(int64_t ns);
// The test override when set (0 or more), else the SDK version of the
// process-parameter record ("ORBI" at byte 8, version at byte 16), else -1.
int rt_compiled_sdk_version();
void rt_set_test_sdk_version(int v);

// ---------------------------------------------------------------------------
// Pad input (orvand_input.cpp): switches set by the start-up and the GPU host.

// Loads the input script: 0 when every line parsed, -1 when the file cannot be
// opened or a line was bad (the good lines are used all the same).
int rt_input_load_script(const char* path);
// --no-keyboard clears it.
void rt_input_set_keyboard(int enabled);
// --pad-none: every read reports a neutral, disconnected pad.
void rt_input_set_none(int on);
// The game window's focus query (non-zero while focused); null removes it.
// Without one the keyboard stays off and the pad counts as focused.
using RtFocusQuery = int (*)();
void rt_input_set_focus_hook(RtFocusQuery query);
