/*
 * Checks the driver's export table from the outside: it registers the library, looks functions up
 * by key and calls them through the addresses it gets back. Register runs the library's start-up
 * with a chosen SDK answer, Resolve turns a "nid#library" key into an address, and the tests cast
 * that address to a guest function type. Start-up fills globals such as Gnm::liverpool and
 * Gnm::sdk_version, which live on between tests, so a test that depends on them registers again
 * first. Cases that end the process, or need a flag read afresh, run as death tests in a child
 * process.
 */
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform/irq_controller.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/gnmdriver/gnm_test_util.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

namespace Gnm = Libraries::GnmDriver;

using GuestCall = s32(__attribute__((sysv_abi)) *)();
using GuestSize = u32(__attribute__((sysv_abi)) *)();

// A negative answer leaves Gnm::sdk_version at 0, as the context size test shows; other answers
// are stored as they are.
void Register(int sdk_answer) {
    GnmTest::RegisterWithFakes(sdk_answer);
}

u64 Resolve(const std::string& key) {
    return ogpu_resolve(key.c_str());
}

// Three counts work together: 254 rows, 254 registered symbols and 251 different addresses. Equal
// row and symbol counts mean that no two rows share a key, and the gap of 3 comes from rows that
// lead to a function already listed.
TEST(GnmRegistration, RegistersEveryRowUnderItsNidAndLibrary) {
    Register(0x4000000);
    const auto rows = Gnm::ExportRows();
    EXPECT_EQ(rows.size(), 254u);
    std::set<u64> functions;
    for (const Gnm::ExportRow& row : rows) {
        functions.insert(row.address);
        // Eleven characters of NID and the terminator.
        char nid[12];
        Gnm::ExportNid(row.name, nid);
        const std::string key = std::string(nid) + "#" + row.library;
        EXPECT_EQ(Resolve(key), row.address) << row.name;
        EXPECT_STREQ(ogpu_symbol_name(key.c_str()), row.name);
    }
    EXPECT_EQ(functions.size(), 251u);
    EXPECT_EQ(ogpu_symbol_count(), 254u);
    EXPECT_NE(Gnm::liverpool, nullptr);
    EXPECT_NE(Gnm::presenter, nullptr);

    // One function exported by two libraries: both keys must give the same address.
    const u64 wait_free = Resolve("R3TYO7Tdv5o#libSceGnmWaitFreeSubmit");
    EXPECT_NE(wait_free, 0u);
    EXPECT_EQ(Resolve("R3TYO7Tdv5o#libSceGnmDriver"), wait_free);
    // The platform NID of a named entry point.
    EXPECT_NE(Resolve("xbxNatawohc#libSceGnmDriver"), 0u);
}

// The 16 hex digits after "Func_" are the NID itself, written as base64 with '-' in place of '/'.
// For Func_063D065A2D6359C3 the first byte 0x06 and the top bits of 0x3D give the groups 000001
// and 100011, which are 'B' and 'j'. The 64 bits fill ten characters, and the last four bits with
// two zeros make the eleventh.
TEST(GnmRegistration, NamesOfUnnamedFunctionsSpellTheirNid) {
    struct Case {
        const char* name;
        const char* nid;
    };
    const Case cases[] = {
        {"Func_063D065A2D6359C3", "Bj0GWi1jWcM"}, {"Func_0CABACAFB258429D", "DKusr7JYQp0"},
        {"Func_150CF336FC2E99A3", "FQzzNvwumaM"}, {"Func_17CA687F9EE52D49", "F8pof57lLUk"},
        {"Func_1870B89F759C6B45", "GHC4n3Wca0U"}, {"Func_26F9029EF68A955E", "JvkCnvaKlV4"},
        {"Func_301E3DBBAB092DB0", "MB49u6sJLbA"}, {"Func_30BAFE172AF17FEF", "MLr+Fyrxf+8"},
        {"Func_3E6A3E8203D95317", "Pmo+ggPZUxc"}, {"Func_40FEEF0C6534C434", "QP7vDGU0xDQ"},
        {"Func_416B9079DE4CBACE", "QWuQed5Mus4"}, {"Func_4774D83BB4DDBF9A", "R3TYO7Tdv5o"},
        {"Func_50678F1CCEEB9A00", "UGePHM7rmgA"}, {"Func_54A2EC5FA4C62413", "VKLsX6TGJBM"},
        {"Func_5A9C52C83138AE6B", "WpxSyDE4rms"}, {"Func_5D22193A31EA1142", "XSIZOjHqEUI"},
        {"Func_725A36DEBB60948D", "clo23rtglI0"}, {"Func_8021A502FA61B9BB", "gCGlAvphubs"},
        {"Func_9D002FE0FA40F0E6", "nQAv4PpA8OY"}, {"Func_9D297F36A7028B71", "nSl-NqcCi3E"},
        {"Func_A2D7EC7A7BCF79B3", "otfsenvPebM"}, {"Func_AA12A3CB8990854A", "qhKjy4mQhUo"},
        {"Func_ADC8DDC005020BC6", "rcjdwAUCC8Y"}, {"Func_B0A8688B679CB42D", "sKhoi2ectC0"},
        {"Func_B489020B5157A5FF", "tIkCC1FXpf8"}, {"Func_BADE7B4C199140DD", "ut57TBmRQN0"},
        {"Func_D1511B9DCFFB3DD9", "0VEbnc-7Pdk"}, {"Func_D53446649B02E58E", "1TRGZJsC5Y4"},
        {"Func_D8B6E8E28E1EF0A3", "2Lbo4o4e8KM"}, {"Func_D93D733A19DD7454", "2T1zOhnddFQ"},
        {"Func_DE995443BC2A8317", "3plUQ7wqgxc"}, {"Func_DF6E9528150C23FF", "326VKBUMI-8"},
        {"Func_ECB4C6BA41FE3350", "7LTGukH+M1A"}, {"Func_C4C328B7CF3B4171", "xMMot887QXE"},
        {"Func_1C43886B16EE5530", "HEOIaxbuVTA"}, {"Func_81037019ECCD0E01", "gQNwGezNDgE"},
        {"Func_BFB41C057478F0BF", "v7QcBXR48L8"}, {"Func_E51D44DB8151238C", "5R1E24FRI4w"},
        {"Func_F916890425496553", "+RaJBCVJZVM"},
    };
    std::set<std::string> exported;
    for (const Gnm::ExportRow& row : Gnm::ExportRows()) {
        if (std::string(row.name).starts_with("Func_")) {
            exported.insert(row.name);
        }
    }
    // Equal counts here and a hit for each name below mean that the list and the exports hold the
    // same names, so a new Func_ export needs a row above.
    EXPECT_EQ(exported.size(), std::size(cases));
    for (const Case& c : cases) {
        char nid[12];
        Gnm::ExportNid(c.name, nid);
        EXPECT_STREQ(nid, c.nid) << c.name;
        EXPECT_EQ(exported.count(c.name), 1u) << c.name;
    }
}

TEST(GnmRegistration, AResourceRegistrationStubLogsAtErrorAndReturnsZero) {
    Register(0);
    // Has to exist before the stub is called, as the text is read from it afterwards.
    TestHost::CapturedLog log;
    const u64 address = Resolve("HEOIaxbuVTA#libSceGnmDriverResourceRegistration");
    ASSERT_NE(address, 0u);
    EXPECT_EQ(reinterpret_cast<GuestCall>(address)(), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("gpu[Lib.GnmDriver/error]"), std::string::npos) << text;
    EXPECT_NE(text.find(" Func_1C43886B16EE5530: (STUBBED) called"), std::string::npos) << text;

    // These three return the error 0x8EEE00FF instead of 0. It does not fit a positive s32, hence
    // the cast for the comparison.
    for (const char* name : {"sceGnmFindResources", "sceGnmGetResourceRegistrationBuffers",
                             "sceGnmRegisterOwnerForSystem"}) {
        char nid[12];
        Gnm::ExportNid(name, nid);
        const u64 stub = Resolve(std::string(nid) + "#libSceGnmDriverResourceRegistration");
        ASSERT_NE(stub, 0u) << name;
        EXPECT_EQ(reinterpret_cast<GuestCall>(stub)(), static_cast<s32>(0x8EEE00FF)) << name;
    }
}

TEST(GnmRegistration, TheContextStateSizeFollowsTheSdkVersion) {
    char nid[12];
    Gnm::ExportNid("sceGnmDrawInitToDefaultContextStateInternalSize", nid);
    const std::string key = std::string(nid) + "#libSceGnmDriverCompat";
    struct Case {
        int sdk_answer;
        u32 size;
    };
    // 0x3FFFFFF is the last version with 32 dwords and 0x4000000 the first with 256. The order
    // moves from large to small and back, so each registration must replace the version left by
    // the one before.
    for (const Case c : {Case{0x4000000, 256}, Case{0x3FFFFFF, 32}, Case{-1, 32},
                         Case{0x4500000, 256}}) {
        Register(c.sdk_answer);
        EXPECT_EQ(Gnm::sdk_version, c.sdk_answer < 0 ? 0u : static_cast<u32>(c.sdk_answer));
        EXPECT_EQ(reinterpret_cast<GuestSize>(Resolve(key))(), c.size) << c.sdk_answer;
    }
}

// Ends with 0 when RegisterLib reserved the copy space, else 1. In a child:
// the flag is read once per process.
void RegisterWithCopyFlag(const char* value) {
    // Empty removes the variable.
    _putenv_s("ORVAND_COPY_GPU_BUFFERS", value ? value : "");
    // Must come after the variable is set, because registration is what acts on it.
    Register(0);
    // Looks at capacity, not size: reserved vectors are still empty. Both copy buffers of queue 0
    // must have the room for the answer to count as yes.
    const bool reserved = Gnm::liverpool->mapped_queues[0].dcb_copy_buffer.capacity() >=
                              AmdGpu::Liverpool::CopyBufferDwords &&
                          Gnm::liverpool->mapped_queues[0].ccb_copy_buffer.capacity() >=
                              AmdGpu::Liverpool::CopyBufferDwords;
    // _Exit does not flush the C streams, so pending output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(reserved ? 0 : 1);
}

TEST(GnmRegistrationDeathTest, TheCopySpaceIsReservedOnlyWhenTheFlagIsSet) {
    struct Case {
        const char* value;
        int exit_code;
    };
    // Unset, "0" and "N" leave the space unreserved; "1", "t" and "y" reserve it. Each case gets
    // its own child process and so its own reading of the flag.
    for (const Case c : {Case{nullptr, 1}, Case{"0", 1}, Case{"N", 1}, Case{"1", 0},
                         Case{"t", 0}, Case{"y", 0}}) {
        EXPECT_EXIT(RegisterWithCopyFlag(c.value), testing::ExitedWithCode(c.exit_code), "")
            << (c.value ? "set" : "unset");
    }
}

TEST(GnmRegistration, TheGpuIdleInterruptClearsTheLockAndWakesAWaiter) {
    Register(0);
    // Set before the thread starts, so the waiter cannot find the lock clear and pass before the
    // interrupt.
    Gnm::submission_lock = true;
    std::atomic<bool> woke{false};
    std::thread waiter{[&] {
        std::unique_lock lock{Gnm::m_wait_idle};
        Gnm::cv_lock.wait(lock, [] { return !Gnm::submission_lock.load(); });
        woke = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    Common::Singleton<Platform::IrqController>::Instance()->Signal(
        Platform::InterruptId::GpuIdle);
    // Returns only once the waiter has seen the lock clear, so an interrupt that fails to clear it
    // makes the test hang here.
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(Gnm::submission_lock.load());
    // Again while clear: it stays clear.
    Common::Singleton<Platform::IrqController>::Instance()->Signal(
        Platform::InterruptId::GpuIdle);
    EXPECT_FALSE(Gnm::submission_lock.load());
}

// Calls RegisterLib directly with no presenter factory, since Register would go through the fakes.
// The fatal handler is installed first, so that the failure ends with its message and exit code 5.
void RegisterWithoutAPresenter() {
    TestHost::InstallRuntimeFatal();
    Gnm::SetPresenterFactory(nullptr);
    Core::Loader::SymbolsResolver resolver;
    Gnm::RegisterLib(&resolver);
}

TEST(GnmRegistrationDeathTest, WhatIsNotBuiltEndsTheProcess) {
    EXPECT_EXIT(RegisterWithoutAPresenter(), testing::ExitedWithCode(5),
                "GPU FATAL: the presenter is not built yet");
}

} // namespace
