#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The few services the GPU side takes from its host (the bridge to the
// runtime). They are plain process-wide pointers, set once by the bridge
// before the GPU side starts its threads (tests set them directly); each
// has a stand-alone behaviour when unset.

extern "C" {
// Receives one finished GPU-side log line (NUL-terminated, no line end).
// Null until the bridge installs the host table: lines then go to stderr.
using OgpuLogSink = void (*)(const char* line);
extern OgpuLogSink ogpu_log_sink;
}

namespace Common::Host {

// Ends the process (the runtime logs "GPU FATAL: %s" and exits with code 5).
using FatalCallback = void (*)(const char* message);
// The GPU data folder (and the capture folder); null or empty means ".".
using DataDirCallback = const char* (*)();
// Lowest free descriptor of the host's one descriptor table, -1 when none.
using FdAllocCallback = int (*)();
using FdFreeCallback = void (*)(int fd);
// Copies up to `size` bytes from guest memory at `source` (guest addresses
// are host addresses) into `dest`, stopping at the first byte it cannot
// read; returns the bytes copied. The bridge sets it to the host table's
// `safe_read`, which has this signature.
using GuestReadCallback = std::size_t (*)(void* dest, const void* source, std::size_t size);
// The Windows CreateFileMapping2 with its nine arguments (the bridge's
// late-bound wrapper); without it, file sections use CreateFileMappingW.
using CreateFileMappingCallback = void* (*)(void* file, void* security_attributes,
                                            unsigned long desired_access,
                                            unsigned long page_protection,
                                            unsigned long allocation_attributes,
                                            unsigned long long maximum_size,
                                            const wchar_t* name, void* extended_parameters,
                                            unsigned long parameter_count);
// Non-zero when the platform runs as the enhanced (Neo) console model.
using IsNeoModeCallback = int (*)();
// The calling guest thread's errno cell.
using ErrnoCellCallback = int* (*)();
// A 64-bit clock reading: the time-stamp counter (nanoseconds of the host's
// monotonic clock), its frequency, or microseconds since the process start.
using ClockCallback = std::uint64_t (*)();
// The game's compiled SDK version, -1 when unknown.
using CompiledSdkVersionCallback = int (*)();

extern FatalCallback fatal_callback;
extern DataDirCallback data_dir_callback;
extern DataDirCallback capture_dir_callback;
extern FdAllocCallback fd_alloc_callback;
extern FdFreeCallback fd_free_callback;
extern GuestReadCallback guest_read_callback;
extern CreateFileMappingCallback create_file_mapping_callback;
extern IsNeoModeCallback is_neo_mode_callback;
extern ErrnoCellCallback errno_cell_callback;
extern ClockCallback read_tsc_callback;
extern ClockCallback tsc_frequency_callback;
extern ClockCallback process_time_us_callback;
extern CompiledSdkVersionCallback compiled_sdk_version_callback;

// Calls the fatal callback; without one, or should it return, prints
// "gpu fatal: %s\n" to stderr and aborts.
[[noreturn]] void Fatal(const char* message);

// The data folder, "." when the host gives none.
const char* DataDir();
// The folder screenshots go to, "." when the host gives none.
const char* CaptureDir();

// -1 without a callback.
int FdAlloc();

// Nothing without a callback.
void FdFree(int fd);

// The clocks and the console-model query, with the stand-alone answers when
// the host gives none: the time-stamp counter in nanoseconds of the steady
// clock, its frequency 1,000,000,000, microseconds since the first call, and
// the base model.
std::uint64_t ReadTsc();
std::uint64_t TscFrequency();
std::uint64_t ProcessTimeUs();
bool IsNeoMode();

// Reads guest memory without faulting on a bad address: the bytes copied into
// `dest`, fewer than `size` where the memory stops being readable. Every read
// fails (returns 0) without a callback.
std::size_t ReadGuestMemory(void* dest, std::uint64_t guest_address, std::size_t size);

// Whether guest memory at `guest_address` can be read and still holds `words`.
bool GuestMemoryHolds(std::uint64_t guest_address, std::span<const std::uint32_t> words);

} // namespace Common::Host
