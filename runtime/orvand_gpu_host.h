#pragma once

// GPU host services: the runtime's side of the GPU library's seam, frame timing
// of the guest's submit-and-flip calls, and the ornet layer (the online
// libraries, which this system does not contain). Every rt_gpu_ function does
// nothing (0, null or "") while the GPU library has not started.

#include <cstdint>

struct OgpuHost;
struct OsFault;

// Display flags of rt_gpu_start.
enum : int { RT_DISPLAY_FULLSCREEN = 1, RT_DISPLAY_MATCH_REFRESH = 2 };

// The callback table handed to the GPU library.
const OgpuHost* rt_gpu_host_table();

// Starts the GPU library: 0 started, 1 not (its window could not be created).
int rt_gpu_start(const char* title, const char* data_dir, const char* capture_dir, int width,
                 int height, int display);

// The GPU library's export for an import name "NID#library", with the
// submit-and-flip and flip-rate calls replaced by the frame-timing wrappers.
void* rt_gpu_resolve(const char* nid_lib);
// The GPU library's symbol name for an import name, or "".
const char* rt_gpu_symbol_name(const char* nid_lib);

// Guest mappings the GPU may use, and their release (memory services).
void rt_gpu_mem_map(uint64_t address, uint64_t length);
void rt_gpu_mem_unmap(uint64_t address, uint64_t length);

// The host layer's fault pre-hook: non-zero when the GPU library handled the
// fault and the thread resumes.
int fault_prehook(OsFault* fault);

// Requests n screenshots (monitor).
void rt_gpu_capture(int n);
// The GPU library's widescreen scale cell (null while off); a non-zero enable
// also switches widescreen presentation on.
float* rt_gpu_widescreen(int enable);
// The FidelityFX provider probe and its report line.
void rt_gpu_fsr_probe();
// draws, dispatches, flips_requested, gnm_frames, mem_maps; zeros while off.
void rt_gpu_stats(uint64_t out[5]);
// "GPU stats <when>: draws=... gpu_maps=..." in the log.
void rt_gpu_log_stats(const char* when, const uint64_t stats[5]);
// Right before a run ends on purpose: no new GPU work starts and the device
// finishes what it was given (a bounded wait, logged when it runs out), then
// the statistics at exit are logged. Nothing while the library is off.
void rt_gpu_finish_for_exit();

// Frame timing: statistics every 5 s, and --flip-rate (override -1 = none)
// from flip_rate_after seconds on.
void rt_gpu_timing_configure(int frame_stats, int flip_rate, int flip_rate_after);
// Once a second from the monitor.
void rt_gpu_timing_tick(int second);
// The time stamps of guest submissions and their frequency (tests); null
// restores the time-stamp counter.
void rt_gpu_timing_set_clock(uint64_t (*now)(), uint64_t (*frequency)());

// ornet layer: the online library behind it. No shipped build has one, so the
// layer is never available and never answers; a test may set a provider.
struct RtOrnetProvider {
    void (*setup)(const char* game_root);
    void* (*resolve)(const char* nid_lib); // guest-callable address or null
};
// Null removes it.
void rt_ornet_set_provider(const RtOrnetProvider* provider);
// 1 while a provider is set.
int rt_ornet_available();
void rt_ornet_setup(const char* game_root);
void* rt_ornet_resolve(const char* nid_lib);
void rt_ornet_start();
