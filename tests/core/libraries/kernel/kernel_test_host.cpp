/*
 * Supplies the host callbacks for the kernel tests and keeps the kernel service running around the
 * whole test program. A GoogleTest environment, registered during static initialisation, installs
 * the callbacks before it starts the service and stops the service after the last test. Descriptor
 * allocation, release and inspection share one set under a mutex, while the errno cell is separate
 * for each thread.
 */
#include "tests/core/libraries/kernel/kernel_test_host.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "core/libraries/kernel/kernel_service.h"

namespace KernelTestHost {

namespace {

std::mutex g_mutex;
std::set<int> g_live;
std::atomic<bool> g_exhausted{false};
thread_local int t_errno = 0;

int FdAlloc() {
    if (g_exhausted) {
        return -1;
    }
    std::scoped_lock lock{g_mutex};
    // Takes the lowest free number: with 3 and 5 live, inserting 3 fails and 4 is returned. With 3
    // to 4095 all live the answer is -1, as in the exhausted state.
    for (int fd = 3; fd < 4096; ++fd) {
        if (g_live.insert(fd).second) {
            return fd;
        }
    }
    return -1;
}

void FdFree(int fd) {
    std::scoped_lock lock{g_mutex};
    g_live.erase(fd);
}

int* ErrnoCell() {
    return &t_errno;
}

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Install();
        Libraries::Kernel::StartKernelService();
    }
    void TearDown() override {
        Libraries::Kernel::StopKernelService();
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace

void Install() {
    Common::Host::fd_alloc_callback = &FdAlloc;
    Common::Host::fd_free_callback = &FdFree;
    Common::Host::errno_cell_callback = &ErrnoCell;
}

void SetDescriptorsExhausted(bool exhausted) {
    g_exhausted = exhausted;
}

std::set<int> LiveDescriptors() {
    std::scoped_lock lock{g_mutex};
    return g_live;
}

int& Errno() {
    return t_errno;
}

} // namespace KernelTestHost
