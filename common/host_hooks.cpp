#include "common/host_hooks.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
OgpuLogSink ogpu_log_sink = nullptr;
}

namespace Common::Host {

FatalCallback fatal_callback = nullptr;
DataDirCallback data_dir_callback = nullptr;
FdAllocCallback fd_alloc_callback = nullptr;
FdFreeCallback fd_free_callback = nullptr;

void Fatal(const char* message) {
    if (fatal_callback) {
        fatal_callback(message);
    }
    std::fprintf(stderr, "gpu fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

const char* DataDir() {
    const char* dir = data_dir_callback ? data_dir_callback() : nullptr;
    return (dir && *dir) ? dir : ".";
}

int FdAlloc() {
    return fd_alloc_callback ? fd_alloc_callback() : -1;
}

void FdFree(int fd) {
    if (fd_free_callback) {
        fd_free_callback(fd);
    }
}

} // namespace Common::Host
