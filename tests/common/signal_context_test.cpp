/*
 * Builds an exception record and a CPU context by hand and checks what the helpers read from them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "common/signal_context.h"

namespace {

TEST(SignalContext, ReadsTheFaultRecord) {
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.NumberParameters = 2;
    context.Rip = 0x7ff612345678;

    // Windows stores the kind of access here. Only 1 is a write; a mere test for non-zero would
    // also take 8.
    record.ExceptionInformation[0] = 1; // write
    EXPECT_EQ(Common::GetRip(&pointers), reinterpret_cast<void*>(0x7ff612345678));
    EXPECT_TRUE(Common::IsWriteError(&pointers));
    record.ExceptionInformation[0] = 0; // read
    EXPECT_FALSE(Common::IsWriteError(&pointers));
    record.ExceptionInformation[0] = 8; // execute
    EXPECT_FALSE(Common::IsWriteError(&pointers));
}

} // namespace
