#pragma once

// The runtime's entry, log, fatal reports and exits (orvand_loader.cpp), shared by
// every runtime area.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "launcher/boot_file.h"
#include "launcher/nid.h"

struct OsFault;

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
    // (save data, input, audio-out); kept here in command-line order until then.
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

// Import names for reports: the symbol name of import i, or "(unnamed NID)".
const char* rt_import_name(uint64_t i);
// Describes a code address: "<module>+0x<offset>" inside the image, else "host/other ...".
char* rt_locate(uint64_t address, char* out, size_t n);

// Ends the process at once with `code` after the streams are flushed; `audio`
// completes the audio dump first.
[[noreturn]] void rt_exit(int code, bool audio);
// Fatal loader error: "FATAL: %s", exit code 2.
[[noreturn]] void fail(const char* message);
// Fatal fault report, exit code 4; the fault callback of the host exception handler.
void fault(OsFault* f);

// Unimplemented-import trap target and the exit function handed to the guest entry.
__attribute__((sysv_abi)) uint64_t unresolved(uint64_t index, uint64_t arg0);
__attribute__((sysv_abi)) void guest_exit();

// Hooks of areas that the reports and exits call when they exist (set during start-up).
extern void (*g_audio_dump_complete)();  // completes the WAV dump files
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
extern const size_t fs_symbols_count;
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
