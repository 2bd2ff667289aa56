#include "common/host_hooks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/same_bytes.h"

extern "C" {
OgpuLogSink ogpu_log_sink = nullptr;
}

namespace Common::Host {

FatalCallback fatal_callback = nullptr;
DataDirCallback data_dir_callback = nullptr;
DataDirCallback capture_dir_callback = nullptr;
FdAllocCallback fd_alloc_callback = nullptr;
FdFreeCallback fd_free_callback = nullptr;
GuestReadCallback guest_read_callback = nullptr;
CreateFileMappingCallback create_file_mapping_callback = nullptr;
IsNeoModeCallback is_neo_mode_callback = nullptr;
ErrnoCellCallback errno_cell_callback = nullptr;
ClockCallback read_tsc_callback = nullptr;
ClockCallback tsc_frequency_callback = nullptr;
ClockCallback process_time_us_callback = nullptr;
CompiledSdkVersionCallback compiled_sdk_version_callback = nullptr;

void Fatal(const char* message) {
    if (fatal_callback) {
        fatal_callback(message);
    }
    std::fprintf(stderr, "gpu fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

namespace {
const char* FolderOrDot(DataDirCallback callback) {
    const char* dir = callback ? callback() : nullptr;
    return (dir && *dir) ? dir : ".";
}

std::uint64_t SteadyNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
} // namespace

const char* DataDir() {
    return FolderOrDot(data_dir_callback);
}

const char* CaptureDir() {
    return FolderOrDot(capture_dir_callback);
}

int FdAlloc() {
    return fd_alloc_callback ? fd_alloc_callback() : -1;
}

void FdFree(int fd) {
    if (fd_free_callback) {
        fd_free_callback(fd);
    }
}

std::uint64_t ReadTsc() {
    return read_tsc_callback ? read_tsc_callback() : SteadyNanoseconds();
}

std::uint64_t TscFrequency() {
    return tsc_frequency_callback ? tsc_frequency_callback() : 1'000'000'000;
}

std::uint64_t ProcessTimeUs() {
    if (process_time_us_callback) {
        return process_time_us_callback();
    }
    static const std::uint64_t start = SteadyNanoseconds();
    return (SteadyNanoseconds() - start) / 1000;
}

bool IsNeoMode() {
    return is_neo_mode_callback && is_neo_mode_callback() != 0;
}

std::size_t ReadGuestMemory(void* dest, std::uint64_t guest_address, std::size_t size) {
    if (!guest_read_callback || size == 0) {
        return 0;
    }
    const std::size_t copied =
        guest_read_callback(dest, reinterpret_cast<const void*>(guest_address), size);
    // A host that reports more than was asked must not make callers read past
    // their buffer.
    return copied < size ? copied : size;
}

bool GuestMemoryHolds(std::uint64_t guest_address, std::span<const std::uint32_t> words) {
    std::array<std::uint32_t, 64> chunk;
    for (std::size_t done = 0; done < words.size();) {
        const std::size_t count = std::min(chunk.size(), words.size() - done);
        const std::size_t bytes = count * sizeof(std::uint32_t);
        if (ReadGuestMemory(chunk.data(), guest_address + done * sizeof(std::uint32_t), bytes) !=
                bytes ||
            !Common::SameWords({chunk.data(), count}, words.subspan(done, count))) {
            return false;
        }
        done += count;
    }
    return true;
}

} // namespace Common::Host
