// The host-callback wrappers and the kernel service thread.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/kernel/kernel_service.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"

namespace {

using namespace Libraries::Kernel;
using namespace std::chrono_literals;

// Swaps one host callback for the length of a test.
template <typename T>
class Swap {
public:
    // The exchange stores the new value and yields the old one in a single step, so m_previous
    // holds what the cell had before. Two swaps of the same cell must end in reverse order, which
    // nested scopes give by themselves.
    Swap(T& cell, T value) : m_cell(cell), m_previous(std::exchange(cell, value)) {}
    ~Swap() {
        // Runs on every way out of the scope, including the early return of a failed ASSERT and a
        // thrown exception, so a replaced callback does not leak into the next test.
        m_cell = m_previous;
    }

private:
    T& m_cell;
    T m_previous;
};

TEST(KernelMisc, CompiledSdkVersion) {
    {
        TestHost::CapturedLog log;
        // The unary plus turns the captureless lambda into a plain function pointer. Without it T
        // would be deduced as the lambda's type from one argument and as a function pointer from
        // the other, and the template would not compile.
        Swap sdk{Common::Host::compiled_sdk_version_callback, +[] { return 0x4508001; }};
        EXPECT_EQ(sceKernelGetCompiledSdkVersion(nullptr), ORBIS_KERNEL_ERROR_EINVAL);
        EXPECT_TRUE(log.Take().empty()) << "a null pointer is not logged";
        int version = 0;
        EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), ORBIS_OK);
        EXPECT_EQ(version, 0x4508001);
    }
    // A callback that answers a negative number and a missing callback must end alike: EINVAL, one
    // log line and an untouched output.
    for (const auto callback : {+[] { return -1; }, static_cast<int (*)()>(nullptr)}) {
        TestHost::CapturedLog log;
        Swap sdk{Common::Host::compiled_sdk_version_callback, callback};
        // 77 is a marker: finding it again after the call proves that the failing path does not
        // write through the pointer.
        int version = 77;
        EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), ORBIS_KERNEL_ERROR_EINVAL);
        EXPECT_EQ(version, 77);
        const auto lines = log.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("gpu[Lib.Kernel/error]"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("compiled SDK version is not known; reporting EINVAL instead of "
                                "inventing one"),
                  std::string::npos)
            << lines[0];
    }
}

TEST(KernelMisc, ClockAndModelQueriesPassTheHostAnswers) {
    {
        Swap tsc{Common::Host::read_tsc_callback, +[] { return u64{123456789}; }};
        Swap frequency{Common::Host::tsc_frequency_callback, +[] { return u64{1'000'000'000}; }};
        Swap process{Common::Host::process_time_us_callback, +[] { return u64{4242}; }};
        Swap neo{Common::Host::is_neo_mode_callback, +[] { return 0; }};
        EXPECT_EQ(sceKernelReadTsc(), 123456789u);
        EXPECT_EQ(sceKernelGetTscFrequency(), 1'000'000'000u);
        EXPECT_EQ(sceKernelGetProcessTime(), 4242u);
        EXPECT_EQ(sceKernelIsNeoMode(), 0);
    }
    // The swaps of the inner block have ended here, so each callback is taken away from its normal
    // value and not from the lambdas above.
    Swap neo{Common::Host::is_neo_mode_callback, static_cast<int (*)()>(nullptr)};
    EXPECT_EQ(sceKernelIsNeoMode(), 0) << "no callback: the base model";
    Swap tsc{Common::Host::read_tsc_callback, static_cast<u64 (*)()>(nullptr)};
    const u64 first = sceKernelReadTsc();
    // The check below wants a strictly larger reading, so the clock gets time to move.
    std::this_thread::sleep_for(2ms);
    EXPECT_GT(sceKernelReadTsc(), first) << "no callback: the host's monotonic clock";
}

TEST(KernelMisc, ErrnoCellComesFromTheHost) {
    int* cell = __Error();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell, __Error()) << "the same cell on one thread";
    Swap errno_cell{Common::Host::errno_cell_callback, static_cast<int* (*)()>(nullptr)};
    // Static, because a lambda that becomes a plain function pointer cannot capture and may only
    // name variables with static storage.
    static std::string message;
    Swap fatal{Common::Host::fatal_callback, +[](const char* text) {
                   message = text;
                   // Leaving by an exception carries control out of __Error to EXPECT_THROW, so
                   // nothing after the fatal call runs with a missing cell.
                   throw TestHost::FatalReached{};
               }};
    EXPECT_THROW((void)__Error(), TestHost::FatalReached);
    EXPECT_EQ(message, "the runtime did not provide an errno cell");
}

// The service context is running for a periodic timer; a timer armed on it
// without a further request is still served.
TEST(KernelService, TimerArmedWhileTheContextRunsIsServed) {
    long long eq = -1;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "keeps the context busy"), ORBIS_OK);
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 50'000, nullptr), ORBIS_OK);
    // Gives the service thread time to be inside the context, with the queue's timer pending,
    // before the second timer is armed.
    std::this_thread::sleep_for(10ms);

    boost::asio::steady_timer timer(KernelServiceContext());
    std::promise<bool> fired;
    timer.expires_after(5ms);
    // The handler runs on the service thread. It reports true for a normal expiry and false when
    // the wait ends with an error such as a cancellation.
    timer.async_wait([&](const boost::system::error_code& error) { fired.set_value(!error); });
    // Taking the future after arming loses nothing: the promise keeps the value even if the
    // handler has already run.
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(sceKernelDeleteEqueue(eq), ORBIS_OK);
}

} // namespace

namespace {

// The runtime ends by exiting with the service thread running and a timer
// armed; the exit used to destroy the running thread's context and abort.
TEST(KernelServiceDeathTest, ExitingWhileItRunsEndsCleanly) {
    // The statement runs in a child process, where std::exit runs the static destructors while the
    // service thread is still alive. An abort there would end the child with something other than
    // code 0.
    EXPECT_EXIT(
        {
            long long eq = -1;
            Libraries::Kernel::sceKernelCreateEqueue(&eq, "alive at exit");
            Libraries::Kernel::sceKernelAddTimerEvent(eq, 1, 1000, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
