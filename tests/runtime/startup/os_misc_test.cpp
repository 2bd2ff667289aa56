/*
 * Exercises the environment, address-naming and thread-sampling calls of the OS layer against the
 * live test process. Both sampling tests start a helper thread and share atomics with it: the test
 * body polls until the helper has stored a value, then goes on. The helper lambdas capture the
 * test's locals by reference, so a helper has to be joined before those locals go away.
 */
#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <windows.h>

#include "runtime/orvand_os.h"

namespace {

TEST(OsEnv, SetenvIsSeenByGetenv) {
    ASSERT_EQ(os_setenv("ORVAND_STARTUP_TEST", "a=b c"), 0);
    EXPECT_STREQ(getenv("ORVAND_STARTUP_TEST"), "a=b c");
    ASSERT_EQ(os_setenv("ORVAND_STARTUP_TEST", "2"), 0);
    EXPECT_STREQ(getenv("ORVAND_STARTUP_TEST"), "2");
}

TEST(OsWhere, NamesTheHostModule) {
    char out[256];
    EXPECT_TRUE(std::regex_match(std::string(os_where(reinterpret_cast<uint64_t>(&os_where), out, sizeof(out))),
                                 std::regex(R"(runtime_startup_tests\.exe\+0x[0-9a-f]+)")))
        << out;
    EXPECT_TRUE(std::regex_match(std::string(os_where(reinterpret_cast<uint64_t>(&getenv), out, sizeof(out))),
                                 std::regex(R"(.+\+0x[0-9a-f]+)")))
        << out;
    // 0x10 lies in no module, so the text must come back without a "+offset" part.
    const std::string none = os_where(0x10, out, sizeof(out));
    EXPECT_EQ(none.find('+'), std::string::npos) << none;
}

// Regression: a thread that sampled itself suspended itself for good.
TEST(OsThreadSample, RefusesTheCallingThread) {
    std::atomic<int> result{1};
    std::thread sampler([&] {
        OsThreadSample s{};
        result = os_thread_sample(pthread_self(), &s);
    });
    // Waits up to 500 * 10 ms = 5 s. A result still at 1 means the thread is stuck, and the resume
    // below lets join return.
    for (int i = 0; i < 500 && result.load() == 1; ++i) Sleep(10);
    if (result.load() == 1) ResumeThread(static_cast<HANDLE>(pthread_gethandle(sampler.native_handle())));
    sampler.join();
    EXPECT_EQ(result.load(), -1);
}

TEST(OsThreadSample, ReadsRegistersAndStack) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> stack_address{0};
    std::thread worker([&] {
        volatile uint64_t marker = 0x5A5A5A5A12345678ull;
        stack_address = reinterpret_cast<uint64_t>(&marker);
        while (!stop) std::this_thread::yield();
        (void)marker;
    });
    while (!stack_address) std::this_thread::yield();
    OsThreadSample s{};
    ASSERT_EQ(os_thread_sample(worker.native_handle(), &s), 0);
    stop = true;
    worker.join();
    EXPECT_GT(s.nwords, 0);
    EXPECT_LE(s.nwords, 256);
    EXPECT_NE(s.rip, 0u);
    // The sampled stack pointer lies below the marker on the same stack.
    EXPECT_LT(s.rsp, stack_address.load());
    EXPECT_GT(s.rsp + 0x100000, stack_address.load());
    bool found = false;
    for (int i = 0; i < s.nwords; ++i) found |= s.words[i] == 0x5A5A5A5A12345678ull;
    // 256 words of 8 bytes cover 2048 bytes of stack. A marker that far or farther above rsp is
    // out of the sample's reach, so not finding it is accepted.
    EXPECT_TRUE(found || stack_address - s.rsp >= 2048);
}

} // namespace
