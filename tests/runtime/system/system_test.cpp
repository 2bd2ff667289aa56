// System parameters, the user service and the RTC, called in-process.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_system.h"
#include "tests/runtime/support/child_process.h"

using runtime_test::read_text;
using runtime_test::scratch_dir;

namespace {

// The cast keeps the bit pattern: the top bit is set, so as an int32_t the code is negative, the
// type the service calls return.
constexpr int32_t kSysInvalid = static_cast<int32_t>(0x80A10003u);

// Null unsets: the Windows C library removes a variable set to "".
void set_env(const char* name, const char* value) {
    // Null and "" reach os_setenv as the same call, so the rows using them in the tables below
    // test one state, not two.
    os_setenv(name, value ? value : "");
}

int32_t param(int32_t id) {
    // A value none of the checks accept: if the call returned 0 without writing, -12345 would fail
    // each comparison, even the time zone range.
    int32_t v = -12345;
    EXPECT_EQ(s_paramgetint(id, &v), 0) << "id " << id;
    return v;
}

// The variables change between calls within one process, so the parameter has to be read from the
// environment each time; a value cached at the first call would fail the second row.
TEST(SystemParams, LanguageAndEnterButtonFollowTheEnvironment) {
    struct Case {
        const char* lang;
        int32_t want;
    } const langs[] = {{nullptr, 1}, {"12", 12}, {"", 1}};
    for (const Case& c : langs) {
        set_env("ORVAND_LANG", c.lang);
        EXPECT_EQ(param(1), c.want) << (c.lang ? c.lang : "(unset)");
    }
    struct Enter {
        const char* value;
        int32_t want;
    } const enters[] = {{"circle", 0}, {"cross", 1}, {nullptr, 1}, {"Circle", 1}};
    // The match is exact and case-sensitive: "circle" gives 0, while "Circle" falls back to 1 just
    // as an unset variable does.
    for (const Enter& c : enters) {
        set_env("ORVAND_ENTER_BUTTON", c.value);
        EXPECT_EQ(param(1000), c.want) << (c.value ? c.value : "(unset)");
    }
    // Clears both variables so that later tests in this process do not inherit the last row.
    set_env("ORVAND_LANG", nullptr);
    set_env("ORVAND_ENTER_BUTTON", nullptr);
    EXPECT_EQ(param(2), 1);
    EXPECT_EQ(param(3), 1);
    EXPECT_EQ(param(7), 0);
    const int32_t dst = param(5);
    EXPECT_TRUE(dst == 0 || dst == 1);
    // The offset is in minutes and depends on the host, so the test can only bound it: 14 hours
    // either way is -840 to 840.
    const int32_t zone = param(4);
    EXPECT_GE(zone, -14 * 60);
    EXPECT_LE(zone, 14 * 60);
}

// The Windows C library drops a variable set to "" in-process, but a child
// started with "ORVAND_LANG=" in its environment block sees it empty.
} // namespace

// The child mode of this program: the language parameter as the runtime sees it.
int system_child_language() {
    // getenv tells an absent variable (null) from an empty one, which the parent test needs to
    // see. lang starts at 0, so a call that writes nothing prints 0 and not the expected 1.
    const char* v = std::getenv("ORVAND_LANG");
    int32_t lang = 0;
    s_paramgetint(1, &lang);
    std::printf("%s, language %d\n", v ? (*v ? "set" : "set empty") : "unset", lang);
    return 0;
}

namespace {

TEST(SystemParams, EmptyLanguageFromTheEnvironmentBlockGivesOne) {
    // Goes to the Win32 call directly, because set_env would remove the variable instead of
    // leaving it empty for the child to inherit.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ORVAND_LANG", L""));
    const runtime_test::ChildResult r =
        runtime_test::run_child(runtime_test::self_exe(), "", {"--child-language"});
    os_setenv("ORVAND_LANG", "");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    // "set empty" proves that the empty value really reached the child; without it, "language 1"
    // could just be the result for an unset variable.
    EXPECT_EQ(r.out, "set empty, language 1\n");
}

TEST(SystemParams, UnsupportedIdsAndNullAreRefused) {
    const std::string log = scratch_dir("system_params") + "/params.log";
    rt_log_open(log.c_str());
    int32_t v = 77;
    EXPECT_EQ(s_paramgetint(6, &v), kSysInvalid);
    // A refused id must leave the caller's value alone.
    EXPECT_EQ(v, 77);
    EXPECT_EQ(s_paramgetint(1, nullptr), kSysInvalid);
    EXPECT_EQ(s_paramgetint(-1, &v), kSysInvalid);
    // The log is read while still open, so the refusal lines must have reached the file by the
    // time the calls return.
    const std::string text = read_text(log);
    EXPECT_NE(text.find("] sceSystemServiceParamGetInt: unsupported parameter id 6\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("unsupported parameter id -1\n"), std::string::npos) << text;
}

TEST(SystemService, StatusAndEvents) {
    uint8_t status[16];
    std::memset(status, 0xAA, sizeof status);
    EXPECT_EQ(s_getstatus(status), 0);
    // The call may write exactly nine bytes: 0 to 8 become zero, and byte 9 keeps its 0xAA fill,
    // which catches an overrun.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(status[i], 0) << i;
    EXPECT_EQ(status[9], 0xAA);
    EXPECT_EQ(s_getstatus(nullptr), kSysInvalid);
    uint8_t event[64];
    EXPECT_EQ(s_receiveevent(event), static_cast<int32_t>(0x80A10004u));
    EXPECT_EQ(s_receiveevent(nullptr), kSysInvalid);
}

// Initialisation is process-wide state, so the order matters: the first call expects a service
// nobody has initialised yet, and after u_terminate the same error must return.
TEST(UserService, InitialUserNeedsInitialisation) {
    int32_t user = 0;
    EXPECT_EQ(u_initial_user(&user), static_cast<int32_t>(0x80960002u));
    EXPECT_EQ(u_initialize(nullptr), 0);
    // Checked while initialised, so that the error can only come from the null pointer.
    EXPECT_EQ(u_initial_user(nullptr), static_cast<int32_t>(0x80960005u));
    EXPECT_EQ(u_initial_user(&user), 0);
    EXPECT_EQ(user, 1);
    EXPECT_EQ(u_terminate(), 0);
    EXPECT_EQ(u_initial_user(&user), static_cast<int32_t>(0x80960002u));
    EXPECT_EQ(u_getevent(&user), static_cast<int32_t>(0x80960007u));
}

TEST(UserService, NameFromTheEnvironmentCutToTheBuffer) {
    char buf[32];
    set_env("ORVAND_USER_NAME", nullptr);
    // No u_initialize comes first: the name must be available without it.
    ASSERT_EQ(u_username(1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Player");
    set_env("ORVAND_USER_NAME", "");
    ASSERT_EQ(u_username(1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Player");
    set_env("ORVAND_USER_NAME", "ABCDEFGHIJKLMNOPQRST"); // 20 bytes
    std::memset(buf, 'x', sizeof buf);
    // A size of 17 leaves room for 16 characters and the terminator at buf[16], so
    // "ABCDEFGHIJKLMNOP" fits and buf[17] must keep its 'x'.
    ASSERT_EQ(u_username(1, buf, 17), 0);
    EXPECT_STREQ(buf, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(buf[17], 'x');
    // A 100 % sign in the name is no format.
    set_env("ORVAND_USER_NAME", "100%s");
    ASSERT_EQ(u_username(1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "100%s");
    const int32_t bad = static_cast<int32_t>(0x80960005u);
    EXPECT_EQ(u_username(1, nullptr, 16), bad);
    // A zero size has no room even for the terminator, so it is an error rather than an empty
    // name.
    EXPECT_EQ(u_username(1, buf, 0), bad);
    EXPECT_EQ(u_username(2, buf, sizeof buf), bad);
    set_env("ORVAND_USER_NAME", nullptr);
}

TEST(Rtc, TickBreakdownTable) {
    struct Case {
        // Microseconds since 0001-01-01 00:00:00, as the zero row shows. In the leap day row,
        // 45296 is 12 * 3600 + 34 * 60 + 56 seconds.
        uint64_t tick;
        RtcDateTime want;
    } const cases[] = {
        {kRtcEpochTick, {1970, 1, 1, 0, 0, 0, 0}},
        {kRtcEpochTick - 1, {1969, 12, 31, 23, 59, 59, 999999}},
        {0, {1, 1, 1, 0, 0, 0, 0}},
        // 2000-02-29 12:34:56.789012 (a leap day of a year divisible by 400).
        {kRtcEpochTick + (951782400ull + 45296) * 1000000 + 789012, {2000, 2, 29, 12, 34, 56, 789012}},
        // 2100-03-01: 2100 is no leap year.
        {kRtcEpochTick + 4107542400ull * 1000000, {2100, 3, 1, 0, 0, 0, 0}},
        // Beyond what the C library's gmtime covers.
        {kRtcEpochTick + 32503680000ull * 1000000, {3000, 1, 1, 0, 0, 0, 0}},
        // The record's year is 16-bit: later ticks stop at its last microsecond.
        {~0ull, {65535, 12, 31, 23, 59, 59, 999999}},
    };
    for (const Case& c : cases) {
        RtcDateTime got{};
        ASSERT_EQ(r_set_tick(&got, &c.tick), 0);
        // Compares the whole record by bytes, which is why got starts zeroed.
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << c.tick << " -> " << got.year << "-" << got.month << "-" << got.day << " "
            << got.hour << ":" << got.minute << ":" << got.second << "." << got.microsecond;
    }
}

TEST(Rtc, AddMinutesAndDayOfWeek) {
    uint64_t out = 0;
    const uint64_t in = kRtcEpochTick;
    ASSERT_EQ(r_tick_add_minutes(&out, &in, -1), 0);
    // One minute is 60,000,000 ticks, and a negative count goes back; 1440 minutes make a day,
    // 86,400,000,000 ticks.
    EXPECT_EQ(out, kRtcEpochTick - 60000000ull);
    ASSERT_EQ(r_tick_add_minutes(&out, &in, 1440), 0);
    EXPECT_EQ(out, kRtcEpochTick + 86400000000ull);

    struct Case {
        // Days count from Sunday as 0, so Saturday 2000-01-01 gives 6. A month or day out of range
        // carries over into the neighbouring year or month instead of failing.
        int32_t y, m, d, want;
    } const days[] = {
        {2000, 1, 1, 6}, {1970, 1, 1, 4}, {2024, 2, 29, 4}, {1, 1, 1, 1},
        {2000, 13, 1, 1},  // 2001-01-01, a Monday
        {2000, 3, 0, 2},   // 2000-02-29, a Tuesday
    };
    for (const Case& c : days)
        EXPECT_EQ(r_day_of_week(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Rtc, CurrentTickAndLocalTimeAgreeWithTheHostClock) {
    uint64_t tick = 0;
    ASSERT_EQ(r_current_tick(&tick), 0);
    const uint64_t now = uint64_t(time(nullptr));
    // Both sides are seconds since 1970 in UTC, so a tick taken from local time would miss by the
    // zone offset. Two seconds allow for the gap between the two readings.
    EXPECT_NEAR(double((tick - kRtcEpochTick) / 1000000), double(now), 2.0);
    uint64_t network = 0;
    ASSERT_EQ(r_current_tick(&network), 0);
    // The network tick shares this function, and two readings in a row may be equal but must not
    // go backwards.
    EXPECT_GE(network, tick);
    RtcDateTime local{};
    ASSERT_EQ(r_local_time(&local), 0);
    EXPECT_GE(local.year, 2024);
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 12);
    EXPECT_LT(local.microsecond, 1000000u);
}

TEST(SystemTable, RowsResolveByNid) {
    EXPECT_EQ(rt_find_host("sceRtcGetDayOfWeek"), reinterpret_cast<void*>(&r_day_of_week));
    EXPECT_EQ(rt_find_host("sceRtcGetCurrentNetworkTick"), reinterpret_cast<void*>(&r_current_tick));
    char nid[12];
    rt_nid("sceUserServiceGetUserName", nid);
    // The resolver takes the hashed name and the library joined by '#', unlike rt_find_host above,
    // which takes the plain name.
    EXPECT_EQ(rt_resolve((std::string(nid) + "#libSceUserService").c_str(), "", 0),
              reinterpret_cast<void*>(&u_username));
}

} // namespace
