#include "runtime/orvand_kernel_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

// Any fixed value will do; the zero lowest byte stops string overruns from
// copying a matching guard.
uint64_t g_stack_guard = 0x7C5E1A93D46B2F00ull;
const char* g_progname = "eboot.bin";

namespace {

constexpr int kGuestEinval = 22;
constexpr int kGuestEfault = 14;
constexpr int64_t kNsPerSec = 1000000000;

thread_local int t_errno = 0;
thread_local KSigset t_sigmask{};
// One dynamic TLS block per module id; never freed, also not when the thread ends.
thread_local void* t_tls_block[8] = {};

int g_sdk_version_test = -1;

// Descriptor numbers 3-4095; 0-2 are never handed out.
constexpr int kFdFirst = 3;
constexpr int kFdCount = 4096;
std::mutex g_fd_lock;
uint8_t g_fd_used[kFdCount];

// The host clock of a guest clock id, or -1 when the id is not supported.
clockid_t host_clock(int32_t id) {
    switch (id) {
    case 0: case 9: case 10: return CLOCK_REALTIME;
    case 4: case 5: case 7: case 8: case 11: case 12: return CLOCK_MONOTONIC;
    case 14: return CLOCK_THREAD_CPUTIME_ID;
    case 15: return CLOCK_PROCESS_CPUTIME_ID;
    default: return -1;
    }
}

// 0, or the guest errno of the failure.
int read_clock(int32_t id, KTimespec* out) {
    const clockid_t clock = host_clock(id);
    if (clock == static_cast<clockid_t>(-1)) return kGuestEinval;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return kGuestEinval;
    out->tv_sec = ts.tv_sec;
    out->tv_nsec = ts.tv_nsec;
    return 0;
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// Sleeps at least `ns`. The host's sleep counts whole milliseconds and drops a
// remainder below one, so each step is rounded up and the monotonic clock
// decides when the full time has passed (also after an interrupted sleep).
void sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    const int64_t deadline = monotonic_ns() + ns;
    for (int64_t left = ns; left > 0; left = deadline - monotonic_ns()) {
        const int64_t ms = (left + 999999) / 1000000;
        const timespec step{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        nanosleep(&step, nullptr);
    }
}

bool wall_clock(KTimeval* tv) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return true;
}

[[noreturn]] void tls_abort() {
    std::fflush(nullptr);
    std::abort();
}

} // namespace

void rt_sleep_ns(int64_t ns) {
    sleep_ns(ns);
}

// ---------------------------------------------------------------------------
// Process identity and parameters

void* k_sceKernelGetProcParam() {
    return rt_procparam();
}

int k_RtldSetApplicationHeapAPI(void* api) {
    (void)api;
    return 0;
}

int k_getpid() {
    return 1;
}

int k_getpagesize() {
    return 0x4000;
}

int* k_error() {
    return &t_errno;
}

int* rt_errno_cell() {
    return &t_errno;
}

int rt_compiled_sdk_version() {
    if (g_sdk_version_test >= 0) return g_sdk_version_test;
    const uint8_t* p = static_cast<const uint8_t*>(rt_procparam());
    if (!p) return -1;
    uint32_t magic = 0;
    std::memcpy(&magic, p + 8, 4);
    if (magic != 0x4942524F) return -1; // "ORBI"
    int32_t version = 0;
    std::memcpy(&version, p + 16, 4);
    return version;
}

void rt_set_test_sdk_version(int v) {
    g_sdk_version_test = v;
}

// ---------------------------------------------------------------------------
// Clocks, sleeping, counters

int k_clock_gettime(int32_t clock_id, KTimespec* ts) {
    const int e = ts ? read_clock(clock_id, ts) : kGuestEfault;
    if (e == 0) return 0;
    t_errno = e;
    return -1;
}

int k_sceKernelClockGettime(int32_t clock_id, KTimespec* ts) {
    if (!ts) return KERR_EINVAL;
    const int e = read_clock(clock_id, ts);
    if (e == 0) return 0;
    t_errno = e;
    return KERR_EINVAL;
}

int k_gettimeofday(KTimeval* tv, KTimezone* tz) {
    (void)tz;
    if (tv) wall_clock(tv);
    return 0;
}

int k_sceKernelGettimeofday(KTimeval* tv) {
    return tv && wall_clock(tv) ? 0 : KERR_EINVAL;
}

int k_usleep(uint32_t usec) {
    sleep_ns(int64_t(usec) * 1000);
    return 0;
}

int k_nanosleep(const KTimespec* request, KTimespec* remain) {
    if (!request || request->tv_nsec < 0 || request->tv_nsec >= kNsPerSec) return -1;
    // A negative request has already passed; seconds are capped where the
    // nanosecond count would overflow (about 292 years).
    if (request->tv_sec >= 0) {
        const int64_t cap = INT64_MAX / kNsPerSec - 1;
        sleep_ns((request->tv_sec > cap ? cap : request->tv_sec) * kNsPerSec + request->tv_nsec);
    }
    if (remain) *remain = KTimespec{0, 0};
    return 0;
}

uint64_t k_getprocesstime() {
    return rt_process_time_us();
}

uint64_t k_readtsc() {
    return rt_read_tsc();
}

uint64_t k_tscfreq() {
    return rt_tsc_frequency();
}

uint64_t rt_read_tsc() {
    return static_cast<uint64_t>(monotonic_ns());
}

uint64_t rt_tsc_frequency() {
    return 1000000000;
}

uint64_t rt_process_time_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(int64_t(now.tv_sec - g_start.tv_sec) * 1000000 +
                                 (now.tv_nsec - g_start.tv_nsec) / 1000);
}

// ---------------------------------------------------------------------------
// Time zone, resource usage, signal mask

int k_gettimezone(KTimezone* tz) {
    if (!tz) return KERR_EINVAL;
    const time_t now = time(nullptr);
    tm local{};
    tm utc{};
    localtime_s(&local, &now);
    gmtime_s(&utc, &now);
    // The UTC breakdown read back as local time lies as far from now as the
    // zone lies west of UTC.
    utc.tm_isdst = local.tm_isdst;
    const time_t as_local = mktime(&utc);
    tz->tz_minuteswest = static_cast<int32_t>((as_local - now) / 60);
    tz->tz_dsttime = local.tm_isdst > 0 ? 1 : 0;
    return 0;
}

int k_getrusage(int who, KRusage* usage) {
    (void)who;
    if (!usage) {
        t_errno = kGuestEfault;
        return -1;
    }
    std::memset(usage, 0, sizeof *usage);
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    usage->utime_s = cpu.tv_sec;
    usage->utime_us = cpu.tv_nsec / 1000;
    return 0;
}

int k_sigfillset(KSigset* set) {
    if (!set) {
        t_errno = kGuestEfault;
        return -1;
    }
    for (uint32_t& w : set->bits) w = 0xFFFFFFFFu;
    return 0;
}

int k_sigprocmask(int how, const KSigset* set, KSigset* old) {
    // Only recorded: no signal is ever delivered to guest threads. The set is
    // read before `old` is written, as the two may be one record.
    const KSigset change = set ? *set : KSigset{};
    if (old) *old = t_sigmask;
    if (!set) return 0;
    for (int i = 0; i < 4; ++i) {
        switch (how) {
        case 1: t_sigmask.bits[i] |= change.bits[i]; break;
        case 2: t_sigmask.bits[i] &= ~change.bits[i]; break;
        case 3: t_sigmask.bits[i] = change.bits[i]; break;
        default:
            t_errno = kGuestEinval;
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Process exits

void k_exit(int code) {
    rt_logf("guest called _exit(%d)", code);
    rt_exit_after_writes(code);
}

void k_stack_chk_fail() {
    // Reached by a jump from the import thunk: the return address is the guest's.
    void* from = __builtin_return_address(0);
    rt_logf("FATAL: __stack_chk_fail called by the guest (stack smashing detected) from %p", from);
    rt_exit(8);
}

// ---------------------------------------------------------------------------
// Dynamic TLS

void* k_tls_get_addr(const TlsIndex* index) {
    const uint64_t module = index->module;
    if (module > 7) {
        rt_logf("__tls_get_addr: module id %llu out of range", static_cast<unsigned long long>(module));
        tls_abort();
    }
    void*& block = t_tls_block[module];
    if (!block) {
        void* init = nullptr;
        uint64_t filesz = 0;
        uint64_t memsz = 0;
        if (!rt_tls_template(module, &init, &filesz, &memsz)) {
            rt_logf("__tls_get_addr: unknown TLS module %llu", static_cast<unsigned long long>(module));
            tls_abort();
        }
        // Rounded up to whole 64-byte lines: a size near 2^64 would wrap to a
        // tiny block that the clear below then overruns.
        if (filesz > memsz || memsz > UINT64_MAX - 63) tls_abort();
        const uint64_t size = memsz == 0 ? 64 : (memsz + 63) / 64 * 64;
        auto* b = static_cast<uint8_t*>(os_alloc_aligned(64, size));
        if (!b) tls_abort();
        std::memset(b, 0, memsz);
        std::memcpy(b, init, filesz);
        block = b;
    }
    return static_cast<uint8_t*>(block) + index->offset;
}

// ---------------------------------------------------------------------------
// Descriptor table

int rt_fd_alloc() {
    {
        std::lock_guard<std::mutex> lock(g_fd_lock);
        for (int fd = kFdFirst; fd < kFdCount; ++fd) {
            if (g_fd_used[fd]) continue;
            g_fd_used[fd] = 1;
            return fd;
        }
    }
    rt_logf("descriptor table exhausted");
    return -1;
}

void rt_fd_free(int fd) {
    if (fd < kFdFirst || fd >= kFdCount) return;
    std::lock_guard<std::mutex> lock(g_fd_lock);
    g_fd_used[fd] = 0;
}
