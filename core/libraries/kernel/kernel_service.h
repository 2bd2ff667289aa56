#pragma once

namespace boost::asio {
class io_context;
}

// The kernel service thread: the one thread that runs the I/O context on
// which the event-queue timers expire. Started by the GPU library's start
// before the event-queue exports exist; nothing stops it in the runtime.
namespace Libraries::Kernel {

// The process-wide context the timers are created on.
boost::asio::io_context& KernelServiceContext();

// Clears the stop flag and starts the thread; fatal when it already runs.
void StartKernelService();

// Wakes the thread to run the context (call after arming a timer). Any thread.
void KernelSignalRequest();

// Stops the context and joins the thread when one was started.
void StopKernelService();

} // namespace Libraries::Kernel
