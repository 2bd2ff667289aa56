#include "runtime/orvand_rt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_kernel_sync.h"
#include "runtime/orvand_kernel_time.h"

// The platform kernel's thread interface: every guest thread is one host thread
// of the POSIX-threads layer. Priority and affinity are recorded for the guest
// and never applied to the host thread.

thread_local GuestThread* t_self = nullptr;

namespace {

constexpr size_t kAttrBlock = 256;
constexpr uint16_t kX87Control = 0x037F; // all exceptions masked, 64-bit precision, nearest

// Exit jump: the start trampoline's frame, resume point and stack pointer
// (__builtin_setjmp's five words). __builtin_longjmp does not unwind, so the
// guest frames in between (which carry no unwind data) are simply abandoned;
// the C library's longjmp would unwind through them and crash.
thread_local int t_exit_armed = 0;
thread_local void* t_exit_buf[5];
thread_local void* t_exit_value = nullptr;

// Registry of live guest threads for the monitor's samples.
GuestThread* g_thr[kGuestThreadRegistry];
int g_nthr = 0;
std::mutex g_thr_mu;

// The host thread layer's failure numbers as the guest sees them.
int32_t host_failure(int n) {
    switch (n) {
    case ESRCH: n = K_ESRCH; break;     // no such thread
    case EAGAIN: n = K_EAGAIN; break;   // no resources to create a thread
    case EINVAL: n = K_EINVAL; break;   // e.g. joining a detached thread
    case EDEADLK: n = K_EDEADLK; break; // joining the calling thread itself
    default: break;
    }
    return kernel_error(n);
}

// ---------------------------------------------------------------------------
// Records
//
// A record holds the thread's guest thread pointer, which gs:[0] (the first
// word of the Windows thread block, NT_TIB.ExceptionList) points to while the
// thread runs: the preparation turned the guest's fs:[0] loads into gs:[0]
// loads. 64-bit Windows dispatches exceptions by unwind tables and never reads
// that word, but Wine keeps a list of its own handler frames there and, while
// it dispatches an exception, calls every list entry that lies below the stack
// pointer of the frame being unwound. The self-pointing block must therefore
// lie above every thread stack, or a host C++ exception on a guest thread would
// call it as a handler: records live in chunks placed high in the address space.

constexpr uint64_t kRecordArea = 0x7E00'0000'0000ull;
constexpr size_t kRecordChunk = 0x10'0000;
constexpr int kRecordChunkTries = 64;

std::mutex g_rec_mu;
uint8_t* g_rec_next = nullptr;
size_t g_rec_left = 0;
int g_rec_chunks = 0;
std::vector<GuestThread*> g_rec_free; // records of failed creations, reused first

GuestThread* alloc_record() {
    std::lock_guard lock(g_rec_mu);
    if (!g_rec_free.empty()) {
        GuestThread* t = g_rec_free.back();
        g_rec_free.pop_back();
        std::memset(static_cast<void*>(t), 0, sizeof *t);
        return t;
    }
    constexpr size_t size = (sizeof(GuestThread) + 63) & ~size_t(63);
    if (g_rec_left < size) {
        void* chunk = nullptr;
        for (int k = 0; k < kRecordChunkTries && !chunk; ++k, ++g_rec_chunks)
            chunk = os_map_anon(reinterpret_cast<void*>(kRecordArea + g_rec_chunks * kRecordChunk),
                                kRecordChunk, OS_PROT_READ | OS_PROT_WRITE, OS_MAP_FIXED_NOREPLACE);
        if (!chunk)
            chunk = os_map_anon(nullptr, kRecordChunk, OS_PROT_READ | OS_PROT_WRITE, OS_MAP_ANYWHERE);
        // Without memory for a record the process cannot go on.
        if (!chunk) std::abort();
        g_rec_next = static_cast<uint8_t*>(chunk);
        g_rec_left = kRecordChunk;
    }
    GuestThread* t = reinterpret_cast<GuestThread*>(g_rec_next);
    g_rec_next += size;
    g_rec_left -= size;
    return t; // mapped memory is zero-filled
}

void free_record(GuestThread* t) {
    std::lock_guard lock(g_rec_mu);
    g_rec_free.push_back(t);
}

void set_name(GuestThread* t, const char* name) {
    std::snprintf(t->name, sizeof t->name, "%s", name ? name : "unnamed");
}

void load_x87_control() {
    const uint16_t cw = kX87Control;
    asm volatile("fldcw %0" : : "m"(cw));
}

// Points gs:[0] at the record's thread-pointer block; returns what was there.
void* install_thread_pointer(GuestThread* t) {
    t->tp[0] = reinterpret_cast<uint64_t>(&t->tp[0]);
    void* old;
    asm volatile("movq %%gs:0, %0" : "=r"(old));
    asm volatile("movq %0, %%gs:0" : : "r"(&t->tp[0]) : "memory");
    return old;
}

void restore_thread_pointer(void* old) {
    asm volatile("movq %0, %%gs:0" : : "r"(old) : "memory");
}

void registry_add(GuestThread* t) {
    std::lock_guard lock(g_thr_mu);
    if (g_nthr < kGuestThreadRegistry) g_thr[g_nthr++] = t;
}

void registry_remove(GuestThread* t) {
    std::lock_guard lock(g_thr_mu);
    for (int i = 0; i < g_nthr; ++i) {
        if (g_thr[i] != t) continue;
        g_thr[i] = g_thr[--g_nthr];
        g_thr[g_nthr] = nullptr;
        return;
    }
}

const char* guest_thread_name() {
    return rt_current_thread_name();
}

// Reports and the per-thread import counts name the calling thread through
// this hook; set once, before the first guest thread exists.
void hook_thread_names() {
    static const bool hooked = (g_guest_thread_name = guest_thread_name, true);
    (void)hooked;
}

// Runs fn with the exit jump armed; the jump lands after the call. Kept out of
// line so that its frame (which __builtin_setjmp's receiver restores every
// callee-saved register from) lives exactly as long as the guest code.
__attribute__((noinline)) void run_armed(void (*fn)(void*), void* ctx) {
    if (__builtin_setjmp(t_exit_buf) == 0) {
        t_exit_armed = 1;
        fn(ctx);
    }
    t_exit_armed = 0;
}

void call_start_routine(void* p) {
    GuestThread* t = static_cast<GuestThread*>(p);
    // The call from the host convention into System V keeps rdi, rsi and
    // xmm6-xmm15 for us (the compiler saves them around it).
    t_exit_value = t->entry(t->arg);
}

void* host_thread_start(void* p) {
    GuestThread* t = static_cast<GuestThread*>(p);
    t_self = t;
    load_x87_control();
    rt_logf("thread '%s' started", t->name);
    registry_add(t);
    void* old_tp = install_thread_pointer(t);
    run_armed(call_start_routine, t);
    restore_thread_pointer(old_tp);
    registry_remove(t);
    return t_exit_value;
}

// scePthreadCreate with an attribute object (or none).
int32_t create_thread(GuestThread** out, const GuestAttr* attr, GuestThreadEntry entry, void* arg,
                      const char* name) {
    hook_thread_names();
    GuestThread* t = alloc_record();
    t->entry = entry;
    t->arg = arg;
    t->affinity = ~0ull;
    set_name(t, name);

    size_t stack = kGuestThreadStack;
    if (attr) {
        stack = attr->stack;
        t->detached = attr->detach;
        t->prio = attr->prio;
        t->affinity = attr->affinity;
    }
    pthread_attr_t host_attr;
    pthread_attr_init(&host_attr);
    // The whole stack is committed when the thread is made (the size is the
    // thread's initial commit): guest code may lack stack probes.
    pthread_attr_setstacksize(&host_attr, stack);
    if (t->detached) pthread_attr_setdetachstate(&host_attr, PTHREAD_CREATE_DETACHED);
    const int r = pthread_create(&t->host, &host_attr, host_thread_start, t);
    pthread_attr_destroy(&host_attr);
    if (r != 0) {
        free_record(t);
        return host_failure(r);
    }
    if (out) *out = t;
    return 0;
}

GuestAttr* new_attr() {
    GuestAttr* a = static_cast<GuestAttr*>(std::calloc(1, kAttrBlock));
    if (!a) std::abort();
    return a;
}

bool slot_empty(GuestAttr* const* slot) {
    return !slot || !*slot;
}

// Names a guest address ("module+0x..."); false for anything outside the image.
bool guest_address(uint64_t v, char* out, size_t n) {
    rt_locate(v, out, n);
    return std::strncmp(out, "host/other", 10) != 0;
}

struct ThreadShot {
    char name[32];
    int ok;
    OsThreadSample sample;
};

} // namespace

// ---------------------------------------------------------------------------
// Host-side operations

void rt_thread_attach_main() {
    hook_thread_names();
    GuestThread* t = alloc_record();
    t->host = pthread_self();
    t->affinity = ~0ull;
    set_name(t, "main");
    t_self = t;
    registry_add(t);
}

namespace {

void call_main_body(void* body) {
    reinterpret_cast<void (*)()>(body)();
}

} // namespace

void* rt_thread_run_main(void (*body)()) {
    // The guest main thread ends through the same jump as every other guest
    // thread: the host layer's pthread_exit unwinds, which cannot cross guest frames.
    void* old_tp = t_self ? install_thread_pointer(t_self) : nullptr;
    run_armed(call_main_body, reinterpret_cast<void*>(body));
    if (t_self) {
        restore_thread_pointer(old_tp);
        registry_remove(t_self);
    }
    return t_exit_value;
}

const char* rt_current_thread_name() {
    return t_self ? t_self->name : "(not a guest thread: a host, GPU or driver thread)";
}

int32_t rt_spawn_guest_thread(GuestThreadEntry entry, void* arg, const char* name) {
    GuestAttr attr{kGuestThreadStack, 1, 0, ~0ull};
    return create_thread(nullptr, &attr, entry, arg, name);
}

int32_t runtime_thread_spawn(GuestThread** out, GuestThreadEntry entry, void* arg, size_t stack,
                             const char* name) {
    if (!out || !entry) return KERR_EINVAL;
    GuestAttr attr{stack == 0 ? kGuestThreadStack : std::max(stack, kGuestThreadMinStack), 0, 0,
                   ~0ull};
    return create_thread(out, &attr, entry, arg, name ? name : "net");
}

int32_t runtime_thread_join_spawned(GuestThread* thread, void** result) {
    if (!thread) return KERR_EINVAL;
    return k_pthread_join(thread, result);
}

void runtime_thread_exit(void* value) {
    k_pthread_exit(value);
}

void rt_sample_threads() {
    // Sampling suspends each thread, so nothing that may take a lock a guest
    // thread could hold (the heap) happens while they are sampled.
    std::vector<ThreadShot> shots(kGuestThreadRegistry);
    int n = 0;
    {
        std::lock_guard lock(g_thr_mu);
        for (int i = 0; i < g_nthr; ++i) {
            ThreadShot& s = shots[n++];
            std::memcpy(s.name, g_thr[i]->name, sizeof s.name);
            // A thread cannot suspend itself and read its own registers.
            s.ok = !pthread_equal(g_thr[i]->host, pthread_self()) &&
                   os_thread_sample(g_thr[i]->host, &s.sample) == 0;
        }
    }
    rt_logf("thread sample: %d guest threads", n);
    for (int i = 0; i < n; ++i) {
        const ThreadShot& s = shots[i];
        if (!s.ok) {
            rt_logf("  [%s] (could not be sampled)", s.name);
            continue;
        }
        char rip[512];
        if (!guest_address(s.sample.rip, rip, sizeof rip)) os_where(s.sample.rip, rip, sizeof rip);
        char line[1400];
        size_t used = 0;
        int items = 0;
        line[0] = 0;
        for (int w = 0; w < s.sample.nwords && items < 14; ++w) {
            char where[512];
            if (!guest_address(s.sample.words[w], where, sizeof where)) continue;
            const int wrote = std::snprintf(line + used, sizeof line - used, "%s%s",
                                            items ? " <- " : "", where);
            ++items;
            if (wrote < 0 || size_t(wrote) >= sizeof line - used) {
                used = sizeof line - 1;
                break;
            }
            used += size_t(wrote);
        }
        rt_logf("  [%s] rip=%s guest return addresses on stack: %s", s.name, rip,
                items ? line : "(none)");
    }
}

// ---------------------------------------------------------------------------
// Guest-callable thread functions

int32_t k_attr_init(GuestAttr** slot) {
    GuestAttr* a = new_attr();
    a->stack = kGuestThreadStack;
    a->affinity = ~0ull;
    *slot = a;
    return 0;
}

int32_t k_attr_destroy(GuestAttr** slot) {
    std::free(*slot);
    *slot = nullptr;
    return 0;
}

int32_t k_attr_setstacksize(GuestAttr** slot, size_t size) {
    if (slot_empty(slot)) return KERR_EINVAL;
    (*slot)->stack = std::max(size, kGuestThreadMinStack);
    return 0;
}

int32_t k_attr_setdetachstate(GuestAttr** slot, int32_t state) {
    if (slot_empty(slot)) return KERR_EINVAL;
    (*slot)->detach = state == 1 ? 1 : 0;
    return 0;
}

int32_t k_attr_setaffinity(GuestAttr** slot, uint64_t mask) {
    if (slot_empty(slot)) return KERR_EINVAL;
    (*slot)->affinity = mask;
    return 0;
}

int32_t k_attr_ignore_int(GuestAttr** slot, int32_t) {
    return slot_empty(slot) ? KERR_EINVAL : 0;
}

int32_t k_attr_setschedparam(GuestAttr** slot, const int32_t* param) {
    if (slot_empty(slot)) return KERR_EINVAL;
    (*slot)->prio = param[0];
    return 0;
}

int32_t k_attr_setguardsize(GuestAttr** slot, size_t) {
    return slot_empty(slot) ? KERR_EINVAL : 0;
}

int32_t k_attr_get(GuestThread* thread, GuestAttr** slot) {
    // Whatever the slot held stays allocated: the guest may still own it.
    GuestAttr* a = new_attr();
    a->stack = kGuestThreadStack; // whatever the thread really got
    a->prio = thread->prio;
    a->affinity = thread->affinity;
    *slot = a;
    return 0;
}

int32_t k_attr_getaffinity(GuestAttr* const* slot, uint64_t* mask) {
    *mask = (*slot)->affinity;
    return 0;
}

int32_t k_pthread_create(GuestThread** out, GuestAttr* const* attr, GuestThreadEntry entry,
                         void* arg, const char* name) {
    return create_thread(out, attr ? *attr : nullptr, entry, arg, name);
}

GuestThread* k_pthread_self() {
    return t_self;
}

int32_t k_pthread_join(GuestThread* thread, void** value) {
    // The host layer answers "no such thread" for a detached one; the guest
    // expects "invalid" for a thread it created detached.
    if (thread->detached) return KERR_EINVAL;
    void* result = nullptr;
    const int r = pthread_join(thread->host, &result);
    if (r != 0) return host_failure(r);
    if (value) *value = result;
    return 0;
}

int32_t k_pthread_detach(GuestThread* thread) {
    const int r = pthread_detach(thread->host);
    return r == 0 ? 0 : host_failure(r);
}

void k_pthread_exit(void* value) {
    if (t_exit_armed) {
        t_exit_value = value;
        __builtin_longjmp(t_exit_buf, 1);
    }
    // A thread the runtime did not start: end it without unwinding, which the
    // host layer's pthread_exit would do through the guest frames.
    os_exit_thread(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}

int32_t k_pthread_equal(GuestThread* a, GuestThread* b) {
    return a == b ? 1 : 0;
}

int32_t k_pthread_yield() {
    sched_yield();
    return 0;
}

int32_t k_sched_yield() {
    sched_yield();
    return 0;
}

int32_t k_setprio(GuestThread* thread, int32_t prio) {
    thread->prio = prio;
    return 0;
}

int32_t k_getprio(GuestThread* thread, int32_t* prio) {
    *prio = thread->prio;
    return 0;
}

int32_t k_setaffinity(GuestThread* thread, uint64_t mask) {
    thread->affinity = mask;
    return 0;
}

int32_t k_getaffinity(GuestThread* thread, uint64_t* mask) {
    *mask = thread->affinity;
    return 0;
}

// ---------------------------------------------------------------------------
// Host table: every row is guest-callable and belongs to "libkernel".

namespace {

template <class F>
HostSymbol kernel_fn(const char* name, F* fn) {
    return {name, "libkernel", reinterpret_cast<void*>(fn), 0};
}

} // namespace

const HostSymbol kernel_symbols[] = {
    // Threads
    kernel_fn("scePthreadAttrInit", &k_attr_init),
    kernel_fn("scePthreadAttrDestroy", &k_attr_destroy),
    kernel_fn("scePthreadAttrSetstacksize", &k_attr_setstacksize),
    kernel_fn("scePthreadAttrSetdetachstate", &k_attr_setdetachstate),
    kernel_fn("scePthreadAttrSetaffinity", &k_attr_setaffinity),
    kernel_fn("scePthreadAttrSetinheritsched", &k_attr_ignore_int),
    kernel_fn("scePthreadAttrSetschedpolicy", &k_attr_ignore_int),
    kernel_fn("scePthreadAttrSetschedparam", &k_attr_setschedparam),
    kernel_fn("scePthreadAttrSetguardsize", &k_attr_setguardsize),
    kernel_fn("scePthreadAttrGet", &k_attr_get),
    kernel_fn("scePthreadAttrGetaffinity", &k_attr_getaffinity),
    kernel_fn("scePthreadCreate", &k_pthread_create),
    kernel_fn("scePthreadSelf", &k_pthread_self),
    kernel_fn("scePthreadJoin", &k_pthread_join),
    kernel_fn("scePthreadDetach", &k_pthread_detach),
    kernel_fn("scePthreadExit", &k_pthread_exit),
    kernel_fn("scePthreadEqual", &k_pthread_equal),
    kernel_fn("scePthreadYield", &k_pthread_yield),
    kernel_fn("sched_yield", &k_sched_yield),
    kernel_fn("scePthreadSetprio", &k_setprio),
    kernel_fn("scePthreadGetprio", &k_getprio),
    kernel_fn("scePthreadSetaffinity", &k_setaffinity),
    kernel_fn("scePthreadGetaffinity", &k_getaffinity),
    // Synchronisation objects
    kernel_fn("scePthreadMutexattrInit", &k_mutexattr_init),
    kernel_fn("scePthreadMutexattrDestroy", &k_mutexattr_destroy),
    kernel_fn("scePthreadMutexattrSettype", &k_mutexattr_settype),
    kernel_fn("scePthreadMutexattrSetprotocol", &k_mutexattr_setprotocol),
    kernel_fn("scePthreadMutexInit", &k_mutex_init),
    kernel_fn("scePthreadMutexDestroy", &k_mutex_destroy),
    kernel_fn("scePthreadMutexLock", &k_mutex_lock),
    kernel_fn("scePthreadMutexTrylock", &k_mutex_trylock),
    kernel_fn("scePthreadMutexUnlock", &k_mutex_unlock),
    kernel_fn("scePthreadCondInit", &k_cond_init),
    kernel_fn("scePthreadCondDestroy", &k_cond_destroy),
    kernel_fn("scePthreadCondWait", &k_cond_wait),
    kernel_fn("scePthreadCondTimedwait", &k_cond_timedwait),
    kernel_fn("scePthreadCondSignal", &k_cond_signal),
    kernel_fn("scePthreadCondBroadcast", &k_cond_broadcast),
    kernel_fn("scePthreadRwlockInit", &k_rw_init),
    kernel_fn("scePthreadRwlockDestroy", &k_rw_destroy),
    kernel_fn("scePthreadRwlockRdlock", &k_rw_rdlock),
    kernel_fn("scePthreadRwlockWrlock", &k_rw_wrlock),
    kernel_fn("scePthreadRwlockTryrdlock", &k_rw_tryrdlock),
    kernel_fn("scePthreadRwlockTrywrlock", &k_rw_trywrlock),
    kernel_fn("scePthreadRwlockUnlock", &k_rw_unlock),
    kernel_fn("scePthreadOnce", &k_once),
    kernel_fn("scePthreadKeyCreate", &k_key_create),
    kernel_fn("scePthreadKeyDelete", &k_key_delete),
    kernel_fn("scePthreadSetspecific", &k_setspecific),
    kernel_fn("scePthreadGetspecific", &k_getspecific),
    // Time, process services and TLS
    kernel_fn("sceKernelGetProcParam", &k_sceKernelGetProcParam),
    kernel_fn("_sceKernelRtldSetApplicationHeapAPI", &k_RtldSetApplicationHeapAPI),
    kernel_fn("__error", &k_error),
    {"__stack_chk_guard", "libkernel", &g_stack_guard, 1},
    {"__progname", "libkernel", &g_progname, 1},
    kernel_fn("__tls_get_addr", &k_tls_get_addr),
    kernel_fn("clock_gettime", &k_clock_gettime),
    kernel_fn("sceKernelClockGettime", &k_sceKernelClockGettime),
    kernel_fn("gettimeofday", &k_gettimeofday),
    kernel_fn("sceKernelGettimeofday", &k_sceKernelGettimeofday),
    kernel_fn("sceKernelUsleep", &k_usleep),
    kernel_fn("nanosleep", &k_nanosleep),
    kernel_fn("sceKernelGetProcessTime", &k_getprocesstime),
    kernel_fn("sceKernelReadTsc", &k_readtsc),
    kernel_fn("sceKernelGetTscFrequency", &k_tscfreq),
    kernel_fn("getpid", &k_getpid),
    kernel_fn("getpagesize", &k_getpagesize),
};
const size_t kernel_symbols_count = std::size(kernel_symbols);
