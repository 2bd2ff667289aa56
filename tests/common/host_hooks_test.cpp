#include <cstring>

#include <gtest/gtest.h>

#include "common/host_hooks.h"

namespace {

const void* g_source = nullptr;
std::size_t g_report = 0;

// Copies one byte and reports g_report bytes, recording the address it was given.
std::size_t FakeRead(void* dest, const void* source, std::size_t) {
    g_source = source;
    std::memcpy(dest, source, 1);
    return g_report;
}

// Unset, every read fails; set, the host's count is passed on, never more than
// was asked, and the guest address reaches the host as the pointer it is.
TEST(HostHooks, GuestReadGoesThroughTheHost) {
    const unsigned char guest[4] = {1, 2, 3, 4};
    unsigned char copy[4] = {};
    const auto address = reinterpret_cast<std::uint64_t>(guest);
    ASSERT_EQ(Common::Host::guest_read_callback, nullptr);
    EXPECT_EQ(Common::Host::ReadGuestMemory(copy, address, sizeof(copy)), 0u);
    EXPECT_EQ(copy[0], 0);

    Common::Host::guest_read_callback = &FakeRead;
    for (const std::size_t report : {0u, 3u, 4u, 100u}) {
        g_report = report;
        EXPECT_EQ(Common::Host::ReadGuestMemory(copy, address, sizeof(copy)),
                  report < sizeof(copy) ? report : sizeof(copy));
        EXPECT_EQ(g_source, guest);
    }
    EXPECT_EQ(copy[0], 1);
    Common::Host::guest_read_callback = nullptr;
}

} // namespace
