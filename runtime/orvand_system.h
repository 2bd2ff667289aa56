#pragma once

// System and user services answered on this machine: system parameters, the one
// logged-in user (id 1), system-module loads that only log, and the real-time
// clock in microseconds since 0001-01-01 UTC. Rows of system_symbols; every
// function is guest-callable (System V).

#include <cstdint>

// Guest record of a broken-down RTC time (16 bytes).
struct RtcDateTime {
    uint16_t year;
    uint16_t month; // 1-12
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t microsecond;
};
static_assert(sizeof(RtcDateTime) == 16);

// The Unix epoch as an RTC tick.
inline constexpr uint64_t kRtcEpochTick = 62135596800000000ull;

// Breaks a tick down as UTC with the proleptic Gregorian calendar; valid for
// every tick whose year fits the record (up to 65535), later ticks saturate at
// 65535-12-31 23:59:59.999999.
void rt_rtc_tick_to_date(uint64_t tick, RtcDateTime* out);
// Day of the week (0 Sunday) of a date; month and day outside their ranges
// carry into the neighbouring months and years.
int rt_rtc_day_of_week(int64_t year, int64_t month, int64_t day);

// The local user's name: ORVAND_USER_NAME when set and not empty, else
// "Player"; read again at every call.
const char* rt_user_name();

__attribute__((sysv_abi)) int32_t s_paramgetint(int32_t id, int32_t* value);
__attribute__((sysv_abi)) int32_t s_hide_splash();
__attribute__((sysv_abi)) int32_t s_getstatus(uint8_t* status);
__attribute__((sysv_abi)) int32_t s_receiveevent(void* event);
__attribute__((sysv_abi)) int32_t s_music();
__attribute__((sysv_abi)) int32_t u_initialize(const void* params);
__attribute__((sysv_abi)) int32_t u_terminate();
__attribute__((sysv_abi)) int32_t u_initial_user(int32_t* user);
__attribute__((sysv_abi)) int32_t u_username(int32_t user, char* buffer, uint64_t size);
__attribute__((sysv_abi)) int32_t u_getevent(void* event);
__attribute__((sysv_abi)) int32_t sm_load(uint32_t id);
__attribute__((sysv_abi)) int32_t sm_unload(uint32_t id);
__attribute__((sysv_abi)) int32_t r_local_time(RtcDateTime* out);
__attribute__((sysv_abi)) int32_t r_current_tick(uint64_t* out);
__attribute__((sysv_abi)) int32_t r_set_tick(RtcDateTime* out, const uint64_t* tick);
__attribute__((sysv_abi)) int32_t r_tick_add_minutes(uint64_t* out, const uint64_t* in,
                                                     int64_t minutes);
__attribute__((sysv_abi)) int32_t r_day_of_week(int32_t year, int32_t month, int32_t day);
