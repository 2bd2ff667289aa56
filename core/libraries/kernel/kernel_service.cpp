#include "core/libraries/kernel/kernel_service.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "common/host_hooks.h"
#include "common/thread.h"

namespace Libraries::Kernel {

namespace {

struct ServiceContext {
    boost::asio::io_context context;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<u32> pending{0};
    std::mutex mutex;
    std::condition_variable cv;
};

// Never destroyed: the runtime ends by exiting with the thread still running,
// and destroying a running context (or a joinable thread) at exit would abort.
ServiceContext& Service() {
    static ServiceContext* const service = new ServiceContext;
    return *service;
}

void ServiceThread() {
    Common::SetCurrentThreadName("KernelService");
    ServiceContext& service = Service();
    while (!service.stop) {
        {
            std::unique_lock lock{service.mutex};
            service.cv.wait(lock, [&] { return service.pending != 0 || service.stop; });
            if (service.stop) {
                break;
            }
            // Reset before running: a request made while the context runs
            // wakes the thread again.
            service.pending = 0;
        }
        // Returns once every armed timer has expired and its handler has run.
        service.context.run();
        service.context.restart();
    }
}

} // namespace

boost::asio::io_context& KernelServiceContext() {
    return Service().context;
}

void StartKernelService() {
    ServiceContext& service = Service();
    if (service.thread.joinable()) {
        Common::Host::Fatal("the kernel service thread is already running");
    }
    service.stop = false;
    service.context.restart();
    service.thread = std::thread(&ServiceThread);
}

void KernelSignalRequest() {
    ServiceContext& service = Service();
    {
        std::scoped_lock lock{service.mutex};
        ++service.pending;
    }
    service.cv.notify_one();
}

void StopKernelService() {
    ServiceContext& service = Service();
    {
        std::scoped_lock lock{service.mutex};
        service.stop = true;
    }
    service.cv.notify_one();
    service.context.stop();
    if (service.thread.joinable()) {
        service.thread.join();
    }
}

} // namespace Libraries::Kernel
