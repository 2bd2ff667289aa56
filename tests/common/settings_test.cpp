/*
 * Checks how flags and numbers are parsed from environment variables, and that the accessors keep
 * the first value they read. The parsing rules run in this process from tables. The accessors are
 * called in child processes, because a value once read would stay for all later tests; a child
 * reports success by exit code 0.
 */
#include <cstdlib>
#include <tuple>

#include <gtest/gtest.h>

#include "common/emulator_settings.h"

namespace {

// Only a null value yields the default. For a set value the results follow its first character:
// "1", "y" or "t" in lower case means true, so "10" is true while "True", " 1" and "on" are false.
TEST(Settings, FlagRules) {
    const std::tuple<const char*, bool, bool> cases[] = {
        // value, default, expected
        {nullptr, false, false}, {nullptr, true, true},  {"1", false, true},
        {"y", false, true},      {"t", false, true},     {"yes", false, true},
        {"true", false, true},   {"10", false, true},    {"Y", false, false},
        {"T", true, false},      {"True", true, false},  {"0", true, false},
        {"no", true, false},     {"", true, false},      {" 1", false, false},
        {"on", true, false},
    };
    for (const auto& [value, default_value, expected] : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::ParseFlag(value, default_value), expected)
            << (value ? value : "(unset)") << " default " << default_value;
    }
}

// Reads a decimal prefix: blanks and a sign may lead, and the first other character ends it.
// "720p" gives 720, "0x10" gives 0 and "012" gives 12, not octal 10. Text without digits gives 0,
// not the default.
TEST(Settings, NumberRules) {
    const std::tuple<const char*, long, long> cases[] = {
        {nullptr, 1920, 1920}, {"1280", 1920, 1280}, {"720p", 1080, 720}, {"  42", 0, 42},
        {"+7", 0, 7},          {"-3", 60, -3},       {"abc", 1920, 0},    {"", 1920, 0},
        {"0x10", 5, 0},        {"012", 0, 12},
    };
    for (const auto& [value, default_value, expected] : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::ParseNumber(value, default_value), expected)
            << (value ? value : "(unset)");
    }
}

TEST(Settings, FlagAndNumberReadTheEnvironment) {
    _putenv_s("ORVAND_TEST_FLAG", "yes");
    _putenv_s("ORVAND_TEST_NUMBER", "640x480");
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("ORVAND_TEST_FLAG", false));
    EXPECT_EQ(EmulatorSettingsImpl::Number("ORVAND_TEST_NUMBER", 1), 640);
    _putenv_s("ORVAND_TEST_FLAG", "");
    _putenv_s("ORVAND_TEST_NUMBER", "");
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("ORVAND_TEST_FLAG", true)); // removed: default
    EXPECT_EQ(EmulatorSettingsImpl::Number("ORVAND_TEST_NUMBER", 1), 1);
}

// -5 is raised to the minimum of 1, and the height and GPU id show their defaults. The second
// round of values must change nothing.
TEST(SettingsDeathTest, AccessorsReadOncePerProcess) {
    // In a child process, so that every accessor starts unread.
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_VBLANK_HZ", "-5");
            _putenv_s("ORVAND_INTERNAL_WIDTH", "2560");
            _putenv_s("ORVAND_DUMP_SHADERS", "y");
            bool ok = EmulatorSettingsImpl::GetVblankFrequency() == 1 &&
                      EmulatorSettingsImpl::GetInternalScreenWidth() == 2560 &&
                      EmulatorSettingsImpl::GetInternalScreenHeight() == 1080 &&
                      EmulatorSettingsImpl::IsDumpShaders() &&
                      EmulatorSettingsImpl::GetGpuId() == -1;
            _putenv_s("ORVAND_VBLANK_HZ", "120");
            _putenv_s("ORVAND_INTERNAL_WIDTH", "800");
            _putenv_s("ORVAND_DUMP_SHADERS", "0");
            ok = ok && EmulatorSettingsImpl::GetVblankFrequency() == 1 &&
                 EmulatorSettingsImpl::GetInternalScreenWidth() == 2560 &&
                 EmulatorSettingsImpl::IsDumpShaders();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SettingsDeathTest, VblankDefaultsTo60) {
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_VBLANK_HZ", "");
            std::_Exit(EmulatorSettingsImpl::GetVblankFrequency() == 60 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Needs a child of its own, as the first one has already fixed its value. A set 0 is raised to
    // 1 and does not fall back to 60.
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_VBLANK_HZ", "0");
            std::_Exit(EmulatorSettingsImpl::GetVblankFrequency() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The one variable turns on both switches; the attenuation variable is removed, so 250 is its
// default.
TEST(SettingsDeathTest, FsrSwitchesShareOneVariable) {
    EXPECT_EXIT(
        {
            _putenv_s("ORVAND_FSR", "1");
            _putenv_s("ORVAND_FSR_ATTENUATION_MILLI", "");
            const bool ok = EmulatorSettingsImpl::IsFsrEnabled() &&
                            EmulatorSettingsImpl::IsRcasEnabled() &&
                            EmulatorSettingsImpl::GetRcasAttenuation() == 250.0f;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
