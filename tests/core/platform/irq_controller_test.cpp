/*
 * Drives IrqController through its register, signal and unregister calls and checks which handlers
 * have run after each step. The handlers capture local counters or a string list by reference, so
 * the effect of a Signal can be read as soon as it returns. Cases that must be fatal, and the one
 * that needs its own log threshold, run in a child process through EXPECT_EXIT, where the exit
 * code and standard error carry the result.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/irq_controller.h"
#include "tests/common/test_host.h"

namespace {

using Platform::InterruptId;
using Platform::IrqController;

TEST(IrqController, OneShotsRunOnePerSignalInOrder) {
    IrqController irq;
    std::vector<std::string> ran;
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId id) {
        ran.push_back("first " + std::to_string(static_cast<u32>(id)));
    });
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId) { ran.push_back("second"); });

    // Each signal takes the oldest waiting one-shot and leaves the rest. The third finds none
    // left, so the size stays 2. The 8 in the text is the numeric value of GfxFlip as handed to
    // the handler.
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(ran, (std::vector<std::string>{"first 8"}));
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(ran, (std::vector<std::string>{"first 8", "second"}));
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(ran.size(), 2u);
}

TEST(IrqController, PersistentHandlersRunAtEverySignalUntilUnregistered) {
    IrqController irq;
    int a = 0;
    int b = 0;
    int once = 0;
    // The last argument is the owner, an address that later serves as the key for Unregister.
    // Handlers can share an id as long as their owners differ.
    irq.Register(InterruptId::GfxEop, [&](InterruptId) { ++a; }, &a);
    irq.Register(InterruptId::GfxEop, [&](InterruptId) { ++b; }, &b);
    irq.RegisterOnce(InterruptId::GfxEop, [&](InterruptId) { ++once; });
    // The same owner on another id is a separate registration.
    irq.Register(InterruptId::GpuIdle, [&](InterruptId) { a += 100; }, &a);

    irq.Signal(InterruptId::GfxEop);
    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(once, 1);

    // Drops the GfxEop entry of &a but not its GpuIdle entry, so a goes from 2 to 102 through the
    // GpuIdle handler, while b still counts the third GfxEop and reaches 3.
    irq.Unregister(InterruptId::GfxEop, &a);
    irq.Unregister(InterruptId::GfxEop, &once); // no handler: nothing happens
    irq.Signal(InterruptId::GfxEop);
    irq.Signal(InterruptId::GpuIdle);
    EXPECT_EQ(a, 102);
    EXPECT_EQ(b, 3);

    // An id never used before has no handlers.
    irq.Signal(InterruptId::Compute3RelMem);
}

TEST(IrqControllerDeathTest, SameOwnerTwiceOnOneIdIsFatal) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IrqController irq;
            int owner = 0;
            irq.Register(InterruptId::GfxFlip, [](InterruptId) {}, &owner);
            irq.Register(InterruptId::GfxFlip, [](InterruptId) {}, &owner);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nThe handler is already registered!");
}

TEST(IrqControllerDeathTest, IdsAbove64AreFatal) {
    const auto id65 = static_cast<InterruptId>(65);
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IrqController().Signal(id65);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nUnexpected IRQ signaled");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IrqController().Register(id65, [](InterruptId) {}, nullptr);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nInvalid IRQ number");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IrqController().RegisterOnce(id65, [](InterruptId) {});
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nInvalid IRQ number");
    // An unknown owner on a valid id is ignored, but an id out of range ends the process even when
    // nothing was registered.
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IrqController().Unregister(id65, nullptr);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nInvalid IRQ number");
}

// The log threshold is read once per process, so the trace line is checked in
// a child that sets it first.
TEST(IrqControllerDeathTest, SignalLogsTheNameAtTraceLevel) {
    // The size check stands first in the && chain, so lines[0] and lines[1] are not read unless
    // both exist.
    EXPECT_EXIT(
        {
            _putenv("ORVAND_GPU_LOG=trace");
            TestHost::CapturedLog log;
            IrqController irq;
            irq.Signal(InterruptId::GpuIdle);
            irq.Signal(static_cast<InterruptId>(7)); // accepted, no name
            const auto lines = log.Take();
            const bool ok = lines.size() == 2 &&
                            lines[0].starts_with("gpu[Core/trace] irq_controller.cpp:") &&
                            lines[0].ends_with(" Signal: IRQ signaled: GpuIdle") &&
                            lines[1].ends_with(" Signal: IRQ signaled: ");
            for (const auto& line : lines) {
                // On a mismatch the child's standard error shows what was captured. _Exit need not
                // flush open streams, so the fflush after this loop has to come before it.
                std::fprintf(stderr, "%s\n", line.c_str());
            }
            std::fflush(nullptr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
