/*
 * Turns a failed check or an impossible path into a critical log line followed by a call that does
 * not return. The log line comes first because the fatal message is fixed text; the caller's own
 * details appear only in the log. Nothing here depends on the build type, so conditions are
 * evaluated in every build and may contain calls that must run.
 */
#pragma once

#include "common/log.h"

// End the process through the host's fatal path after the "Debug" critical
// line has been written. Never return.
[[noreturn]] void assert_fail_impl();
// Being noreturn, it lets a value-returning function end in UNREACHABLE() with no return statement
// after it.
[[noreturn]] void unreachable_impl();

// Critical lines always pass the threshold (it never exceeds error), so the
// "Assertion Failed!" line always precedes the fatal message.
#define ASSERT(_a_)                                                                            \
    do {                                                                                       \
        if (!(_a_)) [[unlikely]] {                                                             \
            LOG_CRITICAL(Debug, "Assertion Failed!");                                          \
            assert_fail_impl();                                                                \
        }                                                                                      \
    } while (0)

// The format must be a string literal, since it is joined to the prefix by literal concatenation.
// __VA_OPT__ drops the comma when no arguments follow. The arguments are evaluated only when the
// condition fails.
#define ASSERT_MSG(_a_, _fmt_, ...)                                                            \
    do {                                                                                       \
        if (!(_a_)) [[unlikely]] {                                                             \
            LOG_CRITICAL(Debug, "Assertion Failed!\n" _fmt_ __VA_OPT__(, ) __VA_ARGS__);      \
            assert_fail_impl();                                                                \
        }                                                                                      \
    } while (0)

#define UNREACHABLE()                                                                          \
    do {                                                                                       \
        LOG_CRITICAL(Debug, "Unreachable code!");                                              \
        unreachable_impl();                                                                    \
    } while (0)

// Takes a literal format under the same rule as ASSERT_MSG.
#define UNREACHABLE_MSG(_fmt_, ...)                                                            \
    do {                                                                                       \
        LOG_CRITICAL(Debug, "Unreachable code!\n" _fmt_ __VA_OPT__(, ) __VA_ARGS__);          \
        unreachable_impl();                                                                    \
    } while (0)
