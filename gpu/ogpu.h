#pragma once

// The GPU library's seam: plain records and unmangled functions through which
// the runtime starts the library, binds its exports, reports guest memory and
// faults, and reads statistics. Nothing here needs Win32 or Vulkan headers, so
// the runtime's guest-service files can include it.

#include <cstddef>
#include <cstdint>
#include <span>

// The runtime's callbacks (host calling convention), copied by value by
// ogpu_set_host. Callable from any GPU-library thread.
struct OgpuHost {
    void (*log)(const char* line);
    void (*fatal)(const char* message); // ends the process (exit code 5)
    int (*protect)(void* address, size_t length, int prot); // 0 on success; prot 1 r, 2 w, 4 x
    size_t (*safe_read)(void* destination, const void* source, size_t length);
    int (*fd_alloc)();
    void (*fd_free)(int fd);
    void (*window_closed)(); // ends the process (exit code 0)
    int* (*errno_cell)();
    uint64_t (*read_tsc)();
    uint64_t (*tsc_frequency)();
    uint64_t (*process_time_us)();
    int (*compiled_sdk_version)();
    int (*is_neo_mode)();
};

// Start parameters of ogpu_init.
struct OgpuConfig {
    const char* title;
    const char* data_dir;
    const char* capture_dir;
    int32_t width;  // window client size
    int32_t height;
    int headless_window; // not read
    int fullscreen;
    int match_refresh;
};

struct OgpuStats {
    uint64_t draws;
    uint64_t dispatches;
    uint64_t flips_requested;
    uint64_t gnm_frames;
    uint64_t mem_maps;
};

extern "C" {

// ---- Called by the runtime ------------------------------------------------

void ogpu_set_host(const OgpuHost* host);
// 0 started, 1 the game window could not be created.
int ogpu_init(const OgpuConfig* config);
// Export table lookups by "NID#library"; 0 and "" when the key is unknown.
uint64_t ogpu_resolve(const char* key);
const char* ogpu_symbol_name(const char* key);
uint32_t ogpu_symbol_count();
void ogpu_mem_map(uint64_t base, uint64_t size);
void ogpu_mem_unmap(uint64_t base, uint64_t size);
// 1 when a registered access handler resolved the fault (resume the thread).
int ogpu_handle_fault(void* context, void* address);
// The widescreen scale cell; a non-zero argument also switches widescreen on.
float* ogpu_widescreen(int enable);
// n rounds of screenshot requests; returns whether widescreen is on.
int ogpu_request_capture(int n);
// Files the library is still writing that an exit should let finish:
// screenshots taken but not yet written, and the shader cache's queued or
// in-flight blobs. Any thread.
int ogpu_pending_writes();
void ogpu_get_stats(OgpuStats* out);
// 1 when the game window has the keyboard focus.
int ogpu_window_focused();
// Probes the FidelityFX loader beside the runtime against the presenter's
// device: 0 with a full report, 1 when it stopped early.
int ogpu_fsr_probe();
// The last probe's report, valid until the next probe.
const char* ogpu_fsr_report();
void ogpu_shutdown();
// For a run that ends on purpose, right before the process ends: no new GPU
// work starts and the device finishes what it was given, for up to
// `timeout_ms`. 1 when it finished in time or there is no device, else 0.
int ogpu_finish_for_exit(uint32_t timeout_ms);

// ---- Called by the rest of the GPU library --------------------------------

[[noreturn]] void ogpu_fatal(const char* message);
int ogpu_fd_alloc();
void ogpu_fd_free(int fd);
const OgpuHost* ogpu_host_ptr();
const char* ogpu_data_dir();
const char* ogpu_capture_dir();
// Horizontal widescreen factor for one present (0.0 when none applies).
float ogpu_widescreen_present(int w1, int h1, int w2, int h2);
// The Windows CreateFileMapping2 with its nine arguments, late-bound; where
// the system has none (Wine 8), the same section through CreateFileMappingW.
void* ogpu_CreateFileMapping2(void* file, void* security_attributes, unsigned long desired_access,
                              unsigned long page_protection, unsigned long allocation_attributes,
                              uint64_t maximum_size, const wchar_t* name,
                              void* extended_parameters, unsigned long parameter_count);

} // extern "C"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Ogpu {

// One step of ogpu_init's start sequence (after the window exists). A step
// without a function is not built yet: reaching it is fatal.
struct StartStep {
    const char* name;
    void (*run)(Core::Loader::SymbolsResolver* resolver);
};

// The steps ogpu_init runs, in order.
std::span<const StartStep> StartSteps();
// Replaces them (tests); an empty span restores the built-in table.
void SetStartSteps(std::span<const StartStep> steps);

} // namespace Ogpu
