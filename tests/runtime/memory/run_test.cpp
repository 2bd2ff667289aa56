// A whole run of orvand-runtime.exe with a guest that maps direct memory twice.

#include <string>

#include <gtest/gtest.h>

#include "memory_fixture.h"

using namespace memory_test;

namespace {

TEST(MemoryGuestRun, GuestSeesOneDirectMemoryThroughTwoMappings) {
    const std::string log = temp_dir("guest-run") + "/run.log";
    const ChildResult r = run_runtime({"--boot", std::string(ORVAND_MEMORY_FIXTURES) +
                                                     "/dm/boot-linked.bin",
                                       "--log", log, "--stop-at-first-gnm"});
    const std::string text = read_text(log);
    // The guest calls its exit function only when every check held; a failed
    // check returns from the entry instead ("FATAL: entry returned", code 2).
    EXPECT_EQ(r.exit_code, 0) << text << r.err;
    EXPECT_NE(text.find("imports bound: 8 host, 0 game modules, 0 unimplemented (trapped)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("guest called its exit function"), std::string::npos) << text;
}

} // namespace
