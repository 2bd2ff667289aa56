#pragma once

// Small kernel services the game calls constantly: clocks, sleeping, the
// time-stamp counter, process time and identity, the per-thread errno cell, the
// signal mask, resource usage and time zone, dynamic TLS access, the
// stack-protector symbols and the guest's own process exit. Guest-callable
// functions use the System V convention and touch only the calling thread's
// state; the host-side services (rt_fd_alloc, rt_errno_cell, ...) are declared in
// orvand_rt.h.

#include <cstdint>

// Guest records (guest layout, little-endian).
struct KTimespec {
    int64_t tv_sec;
    int64_t tv_nsec;
};
struct KTimeval {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct KTimezone {
    int32_t tz_minuteswest; // negative east of UTC
    int32_t tz_dsttime;
};
struct KRusage {
    int64_t utime_s;
    int64_t utime_us;
    int64_t stime_s;
    int64_t stime_us;
    int64_t rest[14];
};
struct KSigset {
    uint32_t bits[4];
};
struct TlsIndex {
    uint64_t module;
    uint64_t offset;
};
static_assert(sizeof(KRusage) == 144 && sizeof(KSigset) == 16 && sizeof(KTimezone) == 8);

// Data rows: the guard value the guest's prologues read, and the program name.
extern uint64_t g_stack_guard;
extern const char* g_progname;

__attribute__((sysv_abi)) void* k_sceKernelGetProcParam();
__attribute__((sysv_abi)) int k_RtldSetApplicationHeapAPI(void* api);
__attribute__((sysv_abi)) int* k_error();
__attribute__((sysv_abi)) void* k_tls_get_addr(const TlsIndex* index);
__attribute__((sysv_abi)) int k_clock_gettime(int32_t clock_id, KTimespec* ts);
__attribute__((sysv_abi)) int k_sceKernelClockGettime(int32_t clock_id, KTimespec* ts);
__attribute__((sysv_abi)) int k_gettimeofday(KTimeval* tv, KTimezone* tz);
__attribute__((sysv_abi)) int k_sceKernelGettimeofday(KTimeval* tv);
__attribute__((sysv_abi)) int k_usleep(uint32_t usec);
__attribute__((sysv_abi)) int k_nanosleep(const KTimespec* request, KTimespec* remain);
__attribute__((sysv_abi)) uint64_t k_getprocesstime();
__attribute__((sysv_abi)) uint64_t k_readtsc();
__attribute__((sysv_abi)) uint64_t k_tscfreq();
__attribute__((sysv_abi)) int k_getpid();
__attribute__((sysv_abi)) int k_getpagesize();

// Rows of evf_symbols.
[[noreturn]] __attribute__((sysv_abi)) void k_exit(int code);
[[noreturn]] __attribute__((sysv_abi)) void k_stack_chk_fail();
__attribute__((sysv_abi)) int k_gettimezone(KTimezone* tz);
__attribute__((sysv_abi)) int k_getrusage(int who, KRusage* usage);
__attribute__((sysv_abi)) int k_sigfillset(KSigset* set);
__attribute__((sysv_abi)) int k_sigprocmask(int how, const KSigset* set, KSigset* old);
