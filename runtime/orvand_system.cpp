/*
 * Answers the guest's calls to the system, user, module and clock services from environment
 * variables, fixed values and the host's clock. The guest reaches these functions through the
 * system_symbols table at the end, and they use the System V convention it calls with. The only
 * state changed between calls is g_user_init, which u_initialize sets and u_initial_user requires.
 * Clock ticks are microseconds counted from the start of year 1; the date functions go through day
 * numbers relative to 1970, so one pair of calendar routines serves them.
 */
#include "runtime/orvand_system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/orvand_rt.h"

namespace {

constexpr int32_t kSysInvalidParam = static_cast<int32_t>(0x80A10003u);
constexpr int32_t kSysNoEvent = static_cast<int32_t>(0x80A10004u);
constexpr int32_t kUserNotInitialized = static_cast<int32_t>(0x80960002u);
constexpr int32_t kUserInvalidArgument = static_cast<int32_t>(0x80960005u);
constexpr int32_t kUserNoEvent = static_cast<int32_t>(0x80960007u);

constexpr int32_t kUserId = 1;
constexpr uint64_t kUsPerSec = 1000000;
constexpr uint64_t kUsPerDay = 86400 * kUsPerSec;
constexpr int64_t kDaysYear1To1970 = 719162;

std::atomic<int> g_user_init{0};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), in 400-year
// eras of 146097 days counted from March, so the leap day ends each year.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February belong to the year before, as the counted year starts in March. For
    // 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306; 4 * 146097 + 135080
    // is 719468, and the subtraction at the end makes it day 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to land in the era
    // below.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. Day 0 gives era 4 and day 135080 of it, hence year 369, day 306
// and March-based month 10, which is January 1; the year goes up by one again for January and
// February.
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the era's final day,
    // 146096, in year 399 instead of spilling into a year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Rounds down where plain division rounds towards zero: floor_div(-1, 12) is -1, not 0.
// rt_rtc_day_of_week needs this for months below 1.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Unset and empty both give the fallback, but text that is not a number gives 0, as atoi does.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void wall_clock(timespec* now) {
    if (clock_gettime(CLOCK_REALTIME, now) != 0) *now = timespec{};
}

} // namespace

void rt_rtc_tick_to_date(uint64_t tick, RtcDateTime* out) {
    // The last microsecond of year 65535, the highest year the 16-bit field can hold. Later ticks
    // are clamped to it, so the year does not wrap to a small number.
    static const uint64_t kLastTick =
        uint64_t(days_from_civil(65536, 1, 1) + kDaysYear1To1970) * kUsPerDay - 1;
    if (tick > kLastTick) tick = kLastTick;
    const uint64_t days = tick / kUsPerDay;
    const uint64_t in_day = tick % kUsPerDay;
    int64_t y, m, d;
    // Tick 0 is day -719162 counted from 1970, which is 0001-01-01.
    civil_from_days(int64_t(days) - kDaysYear1To1970, &y, &m, &d);
    const uint64_t seconds = in_day / kUsPerSec;
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint16_t>(m);
    out->day = static_cast<uint16_t>(d);
    out->hour = static_cast<uint16_t>(seconds / 3600);
    out->minute = static_cast<uint16_t>(seconds / 60 % 60);
    out->second = static_cast<uint16_t>(seconds % 60);
    out->microsecond = static_cast<uint32_t>(in_day % kUsPerSec);
}

int rt_rtc_day_of_week(int64_t year, int64_t month, int64_t day) {
    // Guest values are 32-bit, so the carried year stays far inside int64.
    const int64_t m0 = month - 1;
    // Months outside 1 to 12 carry into the year: month 13 becomes January of the next year, and
    // month 0 of 2024 becomes December 2023. The day is simply added later, so it may run past the
    // month's end as well.
    const int64_t y = year + floor_div(m0, 12);
    const int64_t m = m0 - floor_div(m0, 12) * 12 + 1;
    const int64_t days = days_from_civil(y, m, 1) + day - 1;
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

// ---------------------------------------------------------------------------
// System service

__attribute__((sysv_abi)) int32_t s_paramgetint(int32_t id, int32_t* value) {
    if (!value) return kSysInvalidParam;
    switch (id) {
    case 1: *value = env_int("ORVAND_LANG", 1); return 0;
    case 2: *value = 1; return 0;
    case 3: *value = 1; return 0;
    case 4: {
        // The standard offset, daylight saving left out: seconds west of UTC.
        _tzset();
        *value = static_cast<int32_t>(-_timezone / 60);
        return 0;
    }
    case 5: {
        // tm_isdst is negative when the host does not know, and that counts as no daylight saving.
        const time_t now = time(nullptr);
        tm local{};
        localtime_s(&local, &now);
        *value = local.tm_isdst > 0 ? 1 : 0;
        return 0;
    }
    case 7: *value = 0; return 0;
    case 1000: {
        const char* v = std::getenv("ORVAND_ENTER_BUTTON");
        *value = v && std::strcmp(v, "circle") == 0 ? 0 : 1;
        return 0;
    }
    default:
        // An unknown id is logged and leaves `*value` as it was.
        rt_logf("sceSystemServiceParamGetInt: unsupported parameter id %d", id);
        return kSysInvalidParam;
    }
}

__attribute__((sysv_abi)) int32_t s_hide_splash() {
    return 0;
}

__attribute__((sysv_abi)) int32_t s_getstatus(uint8_t* status) {
    // Exactly nine bytes are cleared, so the guest's buffer must hold at least that many and
    // anything after them keeps its contents.
    if (!status) return kSysInvalidParam;
    // Event count, then the overlay and background flags: no events, nothing shown.
    std::memset(status, 0, 9);
    return 0;
}

__attribute__((sysv_abi)) int32_t s_receiveevent(void* event) {
    // Nothing is written to `event`; the guest learns from the result alone that the queue is
    // empty.
    return event ? kSysNoEvent : kSysInvalidParam;
}

__attribute__((sysv_abi)) int32_t s_music() {
    return 0;
}

// ---------------------------------------------------------------------------
// User service

__attribute__((sysv_abi)) int32_t u_initialize(const void* params) {
    (void)params;
    // A flag and not a count: after two initialisations a single u_terminate already resets it.
    g_user_init = 1;
    return 0;
}

__attribute__((sysv_abi)) int32_t u_terminate() {
    g_user_init = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t u_initial_user(int32_t* user) {
    // Null is tested first, so it gives the argument error even before initialisation.
    if (!user) return kUserInvalidArgument;
    if (!g_user_init) return kUserNotInitialized;
    *user = kUserId;
    return 0;
}

const char* rt_user_name() {
    const char* name = std::getenv("ORVAND_USER_NAME");
    return name && *name ? name : "Player";
}

__attribute__((sysv_abi)) int32_t u_username(int32_t user, char* buffer, uint64_t size) {
    // Only the one user that u_initial_user hands out is accepted. Unlike that function, this one
    // does not ask for prior initialisation.
    if (!buffer || size == 0 || user != kUserId) return kUserInvalidArgument;
    const char* name = rt_user_name();
    // snprintf cuts to size - 1 bytes; sizes beyond int are no real buffer.
    std::snprintf(buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : size_t(size), "%s", name);
    return 0;
}

__attribute__((sysv_abi)) int32_t u_getevent(void* event) {
    (void)event;
    return kUserNoEvent;
}

// ---------------------------------------------------------------------------
// System modules

__attribute__((sysv_abi)) int32_t sm_load(uint32_t id) {
    // Loads nothing: any id is logged and reported as a success.
    rt_logf("sceSysmoduleLoadModule(0x%x): API availability is decided per import by this runtime",
            id);
    return 0;
}

__attribute__((sysv_abi)) int32_t sm_unload(uint32_t id) {
    (void)id;
    return 0;
}

// ---------------------------------------------------------------------------
// Real-time clock

__attribute__((sysv_abi)) int32_t r_local_time(RtcDateTime* out) {
    timespec now{};
    wall_clock(&now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_s(&local, &seconds);
    // The tm structure counts years from 1900 and months from 0, while RtcDateTime takes the
    // calendar values.
    out->year = static_cast<uint16_t>(local.tm_year + 1900);
    out->month = static_cast<uint16_t>(local.tm_mon + 1);
    out->day = static_cast<uint16_t>(local.tm_mday);
    out->hour = static_cast<uint16_t>(local.tm_hour);
    out->minute = static_cast<uint16_t>(local.tm_min);
    out->second = static_cast<uint16_t>(local.tm_sec);
    out->microsecond = static_cast<uint32_t>(now.tv_nsec / 1000);
    return 0;
}

__attribute__((sysv_abi)) int32_t r_current_tick(uint64_t* out) {
    // Unlike r_local_time this is UTC: the clock's time since 1970 in microseconds, with the
    // remaining nanoseconds cut off, moved to the tick origin by adding kRtcEpochTick.
    timespec now{};
    wall_clock(&now);
    *out = uint64_t(now.tv_sec) * kUsPerSec + uint64_t(now.tv_nsec / 1000) + kRtcEpochTick;
    return 0;
}

__attribute__((sysv_abi)) int32_t r_set_tick(RtcDateTime* out, const uint64_t* tick) {
    rt_rtc_tick_to_date(*tick, out);
    return 0;
}

// Negative minutes work through unsigned wrap-around: -1 turns into 2^64 - 60000000, and adding
// that lowers the tick by one minute.
__attribute__((sysv_abi)) int32_t r_tick_add_minutes(uint64_t* out, const uint64_t* in,
                                                     int64_t minutes) {
    *out = *in + uint64_t(minutes) * 60000000ull;
    return 0;
}

__attribute__((sysv_abi)) int32_t r_day_of_week(int32_t year, int32_t month, int32_t day) {
    return rt_rtc_day_of_week(year, month, day);
}

// ---------------------------------------------------------------------------
// Host table

#define ROW(name, lib, fn) {name, lib, reinterpret_cast<void*>(&fn), 0}

// A guest import is matched by these names, so their spelling has to stay exact. Two rows may
// share a function: the network tick is the plain host clock, and both music player calls do
// nothing.
const HostSymbol system_symbols[] = {
    ROW("sceSystemServiceParamGetInt", "libSceSystemService", s_paramgetint),
    ROW("sceSystemServiceHideSplashScreen", "libSceSystemService", s_hide_splash),
    ROW("sceSystemServiceGetStatus", "libSceSystemService", s_getstatus),
    ROW("sceSystemServiceReceiveEvent", "libSceSystemService", s_receiveevent),
    ROW("sceSystemServiceReenableMusicPlayer", "libSceSystemService", s_music),
    ROW("sceSystemServiceDisableMusicPlayer", "libSceSystemService", s_music),
    ROW("sceUserServiceInitialize", "libSceUserService", u_initialize),
    ROW("sceUserServiceTerminate", "libSceUserService", u_terminate),
    ROW("sceUserServiceGetInitialUser", "libSceUserService", u_initial_user),
    ROW("sceUserServiceGetUserName", "libSceUserService", u_username),
    ROW("sceUserServiceGetEvent", "libSceUserService", u_getevent),
    ROW("sceSysmoduleLoadModule", "libSceSysmodule", sm_load),
    ROW("sceSysmoduleUnloadModule", "libSceSysmodule", sm_unload),
    ROW("sceRtcGetCurrentClockLocalTime", "libSceRtc", r_local_time),
    ROW("sceRtcGetCurrentTick", "libSceRtc", r_current_tick),
    ROW("sceRtcGetCurrentNetworkTick", "libSceRtc", r_current_tick),
    ROW("sceRtcSetTick", "libSceRtc", r_set_tick),
    ROW("sceRtcTickAddMinutes", "libSceRtc", r_tick_add_minutes),
    ROW("sceRtcGetDayOfWeek", "libSceRtc", r_day_of_week),
};
const size_t system_symbols_count = sizeof system_symbols / sizeof system_symbols[0];

#undef ROW
