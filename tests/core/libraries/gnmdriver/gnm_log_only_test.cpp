// The entry points that only log: their classes, lines and results.

#include <map>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnm_exports.h"
#include "core/libraries/gnmdriver/gnm_log_only.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "tests/core/libraries/gnmdriver/gnm_test_util.h"

namespace {

namespace Gnm = Libraries::GnmDriver;

using GuestCall = s32(__attribute__((sysv_abi)) *)();
using RegisterOwner = s32(__attribute__((sysv_abi)) *)(u32* owner, const char* name);

// Compares text, not pointers. An unknown name fails the test but still returns the first member,
// so that the caller holds a valid reference.
const Gnm::LogOnlyMember& Member(const std::string& name) {
    for (const Gnm::LogOnlyMember& m : Gnm::kLogOnlyMembers) {
        if (name == m.name) {
            return m;
        }
    }
    ADD_FAILURE() << name;
    return Gnm::kLogOnlyMembers[0];
}

// Room for the 11 characters of a NID and its terminator. The lookup key has the form
// "nid#library".
u64 Resolve(const char* name, const char* library = "libSceGnmDriver") {
    char nid[12];
    Gnm::ExportNid(name, nid);
    return ogpu_resolve((std::string(nid) + "#" + library).c_str());
}

TEST(GnmLogOnly, MembersFallIntoTheirElevenClasses) {
    using Class = std::tuple<int, std::string, s64>; // level, message, result (none: 1 << 40)
    std::map<Class, int> counts;
    for (const Gnm::LogOnlyMember& m : Gnm::kLogOnlyMembers) {
        // The marker 1 << 40 lies outside the range of s32, so a member without a result cannot be
        // mistaken for one with a result.
        ++counts[{m.level, m.message, m.result ? *m.result : (s64{1} << 40)}];
    }
    // The codes are cast to s32 before they widen to s64, which makes them negative like the
    // stored results; without the cast 0x8EEE00FF would stay positive and match nothing. The
    // counts add up to the 176 checked below.
    const std::map<Class, int> expected = {
        {{0, "called", static_cast<s32>(0x8EEE00FF)}, 75},
        {{4, "(STUBBED) called", 0}, 55},
        {{0, "called", 0}, 19},
        {{0, "called", static_cast<s32>(0x80D13FFF)}, 9},
        {{0, "called", static_cast<s32>(0x80000000)}, 7},
        {{0, "called", static_cast<s32>(0x80D1500F)}, 4},
        {{0, "called", s64{1} << 40}, 3},
        {{0, "called", static_cast<s32>(0x80D15001)}, 1},
        {{0, "(STUBBED) called", s64{1} << 40}, 1},
        {{0, "called", -1}, 1},
        {{0, "called", 0x00800000}, 1},
    };
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(std::size(Gnm::kLogOnlyMembers), 176u);
    EXPECT_EQ(Member("sceGnmFlushGarlic").level, spdlog::level::trace);
    EXPECT_STREQ(Member("sceGnmFlushGarlic").message, "(STUBBED) called");
}

TEST(GnmLogOnly, EachMemberAnswersUnderItsOwnName) {
    // Comes before the lookups, which need the entry points registered.
    GnmTest::RegisterWithFakes(0);
    struct Case {
        const char* name;
        const char* library;
        s32 result;
        const char* line; // "" when the default threshold hides it
    };
    const Case cases[] = {
        {"sceGnmSqttInit", "libSceGnmDriver", static_cast<s32>(0x8EEE00FF), ""},
        {"sceGnmDebugReset", "libSceGnmDebugReset", static_cast<s32>(0x8EEE00FF), ""},
        {"sceGnmGetDbgGcHandle", "libSceGnmDriver", -1, ""},
        {"sceGnmGetOffChipTessellationBufferSize", "libSceGnmDriver", 0x00800000, ""},
        {"sceGnmValidateCommandBuffers", "libSceGnmDriver", static_cast<s32>(0x80D13FFF), ""},
        {"sceGnmDrawOpaqueAuto", "libSceGnmDriver", 0,
         "gpu[Lib.GnmDriver/error] gnm_log_only.cpp"},
        {"Func_063D065A2D6359C3", "libSceGnmDriver", 0, " Func_063D065A2D6359C3: (STUBBED) called"},
        {"Func_BADE7B4C199140DD", "libSceGnmWaitFreeSubmit", 0,
         " Func_BADE7B4C199140DD: (STUBBED) called"},
    };
    for (const Case& c : cases) {
        TestHost::CapturedLog log;
        const u64 address = Resolve(c.name, c.library);
        // Stops the test here, because the next line calls the address.
        ASSERT_NE(address, 0u) << c.name;
        // The pointer type carries the System V calling convention, which differs from the Windows
        // default; a plain function pointer would call it wrongly.
        EXPECT_EQ(reinterpret_cast<GuestCall>(address)(), c.result) << c.name;
        const std::string text = log.Text();
        // An empty expectation means that nothing at all was logged, while any other one is only
        // searched for in the text.
        if (*c.line == 0) {
            EXPECT_EQ(text, "") << c.name;
        } else {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
    // "Bj0GWi1jWcM" is the NID the name spells.
    EXPECT_EQ(ogpu_resolve("Bj0GWi1jWcM#libSceGnmDriver"), Resolve("Func_063D065A2D6359C3"));

    // A recognizable pattern, to show that the call leaves the caller's variable untouched
    // although it is given its address.
    u32 owner = 0x5A5A5A5A;
    const u64 register_owner = Resolve("sceGnmRegisterOwner");
    ASSERT_NE(register_owner, 0u);
    EXPECT_EQ(reinterpret_cast<RegisterOwner>(register_owner)(&owner, "game"),
              static_cast<s32>(0x8EEE00FF));
    EXPECT_EQ(owner, 0x5A5A5A5Au);
}

} // namespace
