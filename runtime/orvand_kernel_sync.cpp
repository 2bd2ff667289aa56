#include "runtime/orvand_kernel_sync.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {


// The host thread layer numbers its failures its own way (ETIMEDOUT is 138
// here); the guest sees the platform's numbers.
int guest_errno(int host) {
    switch (host) {
    case EPERM: return K_EPERM;
    case EBUSY: return K_EBUSY;
    case EINVAL: return K_EINVAL;
    case EDEADLK: return K_EDEADLK;
    case ETIMEDOUT: return K_ETIMEDOUT;
    default: return host;
    }
}

int host_result(int rc) {
    return rc == 0 ? 0 : kernel_error(guest_errno(rc));
}

// Guards every binding, the once-controls and the key table. Never held while a
// guest object is locked or waited on.
std::mutex g_lazy;

// Guest-callable functions must not hold objects with destructors: the
// compiler cannot give a System V function on this host an unwind region. So
// everything that takes a lock lives in host-convention helpers below.

using ObjectInit = void (*)(void* object, int arg);

template <class T>
T* object_at(uint64_t block) {
    return reinterpret_cast<T*>(block + kSyncBlockHeader);
}

// A zero-filled block of the header and the host object, initialised by `init`.
uint64_t new_block(size_t object_size, ObjectInit init, int arg) {
    void* block = std::calloc(1, kSyncBlockHeader + object_size);
    if (!block) std::abort(); // the runtime cannot go on without memory
    init(static_cast<uint8_t*>(block) + kSyncBlockHeader, arg);
    return reinterpret_cast<uint64_t>(block);
}

__attribute__((noinline)) uint64_t bind_slow(uint64_t* slot, size_t object_size, ObjectInit init,
                                             int arg) {
    std::lock_guard<std::mutex> lock(g_lazy);
    uint64_t v = __atomic_load_n(slot, __ATOMIC_RELAXED);
    if (v == 0) {
        v = new_block(object_size, init, arg);
        __atomic_store_n(slot, v, __ATOMIC_RELEASE);
    }
    return v;
}

// The host object of a slot, bound on first use. A bound slot never changes
// until destroy or init, so it is read with an acquire load and g_lazy is only
// taken while the slot is still zero: the second of two threads that race on
// an unbound slot finds it filled under g_lazy and uses the same object.
template <class T>
inline T* bind(uint64_t* slot, ObjectInit init, int arg = 0) {
    uint64_t v = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (__builtin_expect(v == 0, 0)) v = bind_slow(slot, sizeof(T), init, arg);
    return object_at<T>(v);
}

// Init functions bind a fresh block whatever the slot held; the old block stays
// allocated, as the guest may still use it.
__attribute__((noinline)) void rebind(uint64_t* slot, size_t object_size, ObjectInit init, int arg) {
    std::lock_guard<std::mutex> lock(g_lazy);
    __atomic_store_n(slot, 0, __ATOMIC_RELAXED);
    __atomic_store_n(slot, new_block(object_size, init, arg), __ATOMIC_RELEASE);
}

// Clears a bound slot and returns its block (0 when it was not bound).
__attribute__((noinline)) uint64_t unbind(uint64_t* slot) {
    std::lock_guard<std::mutex> lock(g_lazy);
    const uint64_t v = __atomic_load_n(slot, __ATOMIC_RELAXED);
    if (v != 0) __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
    return v;
}

// The host object of a guest mutex: a lock word with an event to sleep on,
// and the holder and depth that the error-checking and recursive types need.
// The host layer's mutexes cost a second call layer per lock and unlock (and
// its error-checking type asks for the thread id three times per pair), which
// made a guest lock/unlock pair about 3.7 times as slow as a host std::mutex.
struct GuestMutex {
    int32_t state;   // 0 free, 1 held, 2 held and a thread may sleep on `wake`
    int32_t kind;    // kMutexErrorCheck, kMutexRecursive or kMutexNormal
    uintptr_t owner; // holder's thread block, 0 when free
    uint32_t depth;  // further locks of a recursive holder
    OsEvent wake;    // auto-reset event: one sleeper may try again
};

// The calling thread's thread block (NT_TIB.Self): one load, unique among
// live threads. gs:[0] holds the guest thread pointer, gs:[0x30] is untouched.
inline uintptr_t self_id() {
    uintptr_t teb;
    asm("movq %%gs:0x30, %0" : "=r"(teb));
    return teb;
}

uintptr_t owner_of(const GuestMutex* m) {
    return __atomic_load_n(&m->owner, __ATOMIC_RELAXED);
}

// Written only by the holder; other threads compare it with their own id,
// which it can never wrongly equal.
void set_owner(GuestMutex* m, uintptr_t owner) {
    __atomic_store_n(&m->owner, owner, __ATOMIC_RELAXED);
}

int mutex_kind(int guest_type) {
    switch (guest_type) {
    case kMutexRecursive: return kMutexRecursive;
    case kMutexNormal: return kMutexNormal;
    default: return kMutexErrorCheck; // error-checking, adaptive, unset
    }
}

void mutex_init(void* object, int guest_type) {
    auto* m = static_cast<GuestMutex*>(object);
    m->kind = mutex_kind(guest_type);
    m->wake = os_event_create();
    if (!m->wake) std::abort(); // as an allocation failure
}

bool try_lock_word(GuestMutex* m) {
    int32_t expected = 0;
    return __atomic_compare_exchange_n(&m->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

// The word was held: sleep until an unlock lets this thread try again. A
// thread that leaves the loop holds the word as 2, so that its own unlock
// wakes the next sleeper. (Spinning first was measured: with 8 threads on one
// mutex it made the pairs slower, not faster.)
__attribute__((noinline)) void lock_word_held(GuestMutex* m) {
    while (__atomic_exchange_n(&m->state, 2, __ATOMIC_ACQUIRE) != 0)
        os_event_wait(m->wake);
}

inline void lock_word(GuestMutex* m) {
    if (!try_lock_word(m)) lock_word_held(m);
}

__attribute__((noinline)) void wake_sleeper(GuestMutex* m) {
    os_event_signal(m->wake);
}

inline void unlock_word(GuestMutex* m) {
    if (__atomic_exchange_n(&m->state, 0, __ATOMIC_RELEASE) == 2) wake_sleeper(m);
}

// Condition variable: a host condition variable under its own host mutex, and
// a count of wake-ups. A waiter takes the host mutex before it lets go of the
// guest mutex, so a signal sent after that finds it waiting.
struct GuestCond {
    pthread_mutex_t lock;
    pthread_cond_t cv;
    uint64_t seq; // under `lock`: signals and broadcasts so far
};

void cond_init(void* object, int) {
    auto* c = static_cast<GuestCond*>(object);
    pthread_mutex_init(&c->lock, nullptr);
    // Timed waits give an absolute time on the real-time clock.
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_REALTIME);
    pthread_cond_init(&c->cv, &a);
    pthread_condattr_destroy(&a);
}

// A condition wait on a guest mutex that the caller holds: the guest mutex is
// released in full for the wait (holder and depth kept aside) and taken again
// after it, also after a time-out.
int cond_wait_on(GuestCond* c, GuestMutex* m, const timespec* until) {
    const uintptr_t self = self_id();
    const bool held = m->kind == kMutexNormal ? __atomic_load_n(&m->state, __ATOMIC_RELAXED) != 0
                                              : owner_of(m) == self;
    if (!held) return KERR_EPERM;
    pthread_mutex_lock(&c->lock);
    const uint64_t seq = c->seq;
    const uint32_t depth = m->depth;
    m->depth = 0;
    set_owner(m, 0);
    unlock_word(m);
    int rc = 0;
    while (rc == 0 && c->seq == seq)
        rc = until ? pthread_cond_timedwait(&c->cv, &c->lock, until) : pthread_cond_wait(&c->cv, &c->lock);
    pthread_mutex_unlock(&c->lock);
    lock_word(m);
    set_owner(m, self);
    m->depth = depth;
    return host_result(rc);
}

int cond_wake(GuestCond* c, bool all) {
    pthread_mutex_lock(&c->lock);
    ++c->seq;
    const int rc = all ? pthread_cond_broadcast(&c->cv) : pthread_cond_signal(&c->cv);
    pthread_mutex_unlock(&c->lock);
    return rc == 0 ? 0 : KERR_EINVAL;
}

void rw_init(void* object, int) {
    pthread_rwlock_init(static_cast<pthread_rwlock_t*>(object), nullptr);
}

GuestMutex* mutex_of(uint64_t* slot, int guest_type) {
    return bind<GuestMutex>(slot, mutex_init, guest_type);
}

GuestCond* cond_of(uint64_t* slot) {
    return bind<GuestCond>(slot, cond_init);
}

pthread_rwlock_t* rw_of(uint64_t* slot) {
    return bind<pthread_rwlock_t>(slot, rw_init);
}

MutexAttr* attr_of(const uint64_t* slot) {
    return slot ? reinterpret_cast<MutexAttr*>(*slot) : nullptr;
}

// Once-controls whose routine is running, with the thread that runs it. The
// control word only says "started" (1), so a second caller needs this to wait
// for the end of the routine instead of going on with state it has not set up.
struct OnceRun {
    const int32_t* control;
    std::thread::id runner;
};
std::vector<OnceRun> g_once_running;
std::condition_variable g_once_done;

// Under g_lazy: another thread is still running the routine of `control`.
bool once_running_elsewhere(const int32_t* control) {
    const std::thread::id self = std::this_thread::get_id();
    for (const OnceRun& r : g_once_running)
        if (r.control == control && r.runner != self) return true;
    return false;
}

// True when the caller is to run the routine (the control word was 0; it is 1
// now). Otherwise waits until the routine that another thread runs has ended;
// the thread running it may come here again from inside the routine and
// returns at once.
__attribute__((noinline)) bool once_begin(int32_t* control) {
    std::unique_lock<std::mutex> lock(g_lazy);
    if (*control != 0) {
        g_once_done.wait(lock, [control] { return !once_running_elsewhere(control); });
        return false;
    }
    *control = 1;
    g_once_running.push_back({control, std::this_thread::get_id()});
    return true;
}

__attribute__((noinline)) void once_end(const int32_t* control) {
    {
        std::lock_guard<std::mutex> lock(g_lazy);
        for (size_t i = 0; i < g_once_running.size(); ++i) {
            if (g_once_running[i].control == control) {
                g_once_running[i] = g_once_running.back();
                g_once_running.pop_back();
                break;
            }
        }
    }
    g_once_done.notify_all();
}

// Key table, guarded by g_lazy for changes; the used flags are read without it.
pthread_key_t host_key[kSyncKeyCount];
std::atomic<bool> host_key_used[kSyncKeyCount];

__attribute__((noinline)) int key_create(uint32_t* key) {
    std::lock_guard<std::mutex> lock(g_lazy);
    for (uint32_t i = 0; i < kSyncKeyCount; ++i) {
        if (host_key_used[i].load(std::memory_order_relaxed)) continue;
        const int rc = pthread_key_create(&host_key[i], nullptr);
        if (rc != 0) return rc == EAGAIN ? KERR_EAGAIN : host_result(rc);
        host_key_used[i].store(true, std::memory_order_release);
        *key = i;
        return 0;
    }
    return KERR_EAGAIN;
}

__attribute__((noinline)) int key_delete(uint32_t key) {
    std::lock_guard<std::mutex> lock(g_lazy);
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_relaxed)) return KERR_EINVAL;
    host_key_used[key].store(false, std::memory_order_release);
    pthread_key_delete(host_key[key]);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Mutex attributes

int k_mutexattr_init(uint64_t* attr) {
    if (!attr) return KERR_EINVAL;
    auto* a = static_cast<MutexAttr*>(std::calloc(1, kSyncBlockHeader));
    if (!a) std::abort();
    a->type = kMutexErrorCheck;
    *attr = reinterpret_cast<uint64_t>(a);
    return 0;
}

int k_mutexattr_destroy(uint64_t* attr) {
    if (!attr) return KERR_EINVAL;
    std::free(attr_of(attr));
    *attr = 0;
    return 0;
}

int k_mutexattr_settype(uint64_t* attr, int type) {
    MutexAttr* a = attr_of(attr);
    if (!a || type < kMutexErrorCheck || type > kMutexAdaptive) return KERR_EINVAL;
    a->type = type;
    return 0;
}

int k_mutexattr_setprotocol(uint64_t* attr, int protocol) {
    (void)protocol; // priority protocols have no meaning for host threads
    return attr_of(attr) ? 0 : KERR_EINVAL;
}

// ---------------------------------------------------------------------------
// Mutexes

int k_mutex_init(uint64_t* mutex, uint64_t* attr, const char* name) {
    (void)name;
    if (!mutex) return KERR_EINVAL;
    const MutexAttr* a = attr_of(attr);
    rebind(mutex, sizeof(GuestMutex), mutex_init, a ? a->type : kMutexErrorCheck);
    return 0;
}

int k_mutex_destroy(uint64_t* mutex) {
    if (!mutex) return KERR_EINVAL;
    if (const uint64_t block = unbind(mutex)) {
        os_event_close(object_at<GuestMutex>(block)->wake);
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_mutex_lock(uint64_t* mutex) {
    if (!mutex) return KERR_EINVAL;
    GuestMutex* m = mutex_of(mutex, kMutexErrorCheck);
    const uintptr_t self = self_id();
    if (m->kind != kMutexNormal && owner_of(m) == self) {
        if (m->kind != kMutexRecursive) return KERR_EDEADLK;
        ++m->depth;
        return 0;
    }
    lock_word(m);
    set_owner(m, self);
    return 0;
}

int k_mutex_trylock(uint64_t* mutex) {
    if (!mutex) return KERR_EINVAL;
    GuestMutex* m = mutex_of(mutex, kMutexErrorCheck);
    const uintptr_t self = self_id();
    if (m->kind != kMutexNormal && owner_of(m) == self) {
        if (m->kind != kMutexRecursive) return KERR_EBUSY;
        ++m->depth;
        return 0;
    }
    if (!try_lock_word(m)) return KERR_EBUSY;
    set_owner(m, self);
    return 0;
}

int k_mutex_unlock(uint64_t* mutex) {
    if (!mutex) return KERR_EINVAL;
    GuestMutex* m = mutex_of(mutex, kMutexErrorCheck);
    if (m->kind == kMutexNormal) {
        // Any thread may unlock a held normal mutex; nobody holding it is
        // "not the owner" for the guest.
        if (__atomic_load_n(&m->state, __ATOMIC_RELAXED) == 0) return KERR_EPERM;
    } else {
        if (owner_of(m) != self_id()) return KERR_EPERM;
        if (m->depth != 0) {
            --m->depth;
            return 0;
        }
    }
    set_owner(m, 0);
    unlock_word(m);
    return 0;
}

// ---------------------------------------------------------------------------
// Condition variables

int k_cond_init(uint64_t* cond, uint64_t* attr, const char* name) {
    (void)attr;
    (void)name;
    if (!cond) return KERR_EINVAL;
    rebind(cond, sizeof(GuestCond), cond_init, 0);
    return 0;
}

int k_cond_destroy(uint64_t* cond) {
    if (!cond) return KERR_EINVAL;
    if (const uint64_t block = unbind(cond)) {
        GuestCond* c = object_at<GuestCond>(block);
        pthread_cond_destroy(&c->cv);
        pthread_mutex_destroy(&c->lock);
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_cond_wait(uint64_t* cond, uint64_t* mutex) {
    if (!cond || !mutex) return KERR_EINVAL;
    GuestMutex* m = mutex_of(mutex, kMutexErrorCheck);
    return cond_wait_on(cond_of(cond), m, nullptr);
}

int k_cond_timedwait(uint64_t* cond, uint64_t* mutex, uint32_t usec) {
    if (!cond || !mutex) return KERR_EINVAL;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += usec / 1000000;
    until.tv_nsec += static_cast<long>(usec % 1000000) * 1000;
    if (until.tv_nsec > 999999999) {
        until.tv_nsec -= 1000000000;
        until.tv_sec += 1;
    }
    GuestMutex* m = mutex_of(mutex, kMutexErrorCheck);
    return cond_wait_on(cond_of(cond), m, &until);
}

int k_cond_signal(uint64_t* cond) {
    if (!cond) return KERR_EINVAL;
    return cond_wake(cond_of(cond), false);
}

int k_cond_broadcast(uint64_t* cond) {
    if (!cond) return KERR_EINVAL;
    return cond_wake(cond_of(cond), true);
}

// ---------------------------------------------------------------------------
// Read-write locks

int k_rw_init(uint64_t* lock, uint64_t* attr, const char* name) {
    (void)attr;
    (void)name;
    if (!lock) return KERR_EINVAL;
    rebind(lock, sizeof(pthread_rwlock_t), rw_init, 0);
    return 0;
}

int k_rw_destroy(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    if (const uint64_t block = unbind(lock)) {
        pthread_rwlock_destroy(object_at<pthread_rwlock_t>(block));
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_rw_rdlock(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    return host_result(pthread_rwlock_rdlock(rw_of(lock)));
}

int k_rw_wrlock(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    return host_result(pthread_rwlock_wrlock(rw_of(lock)));
}

int k_rw_tryrdlock(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    return host_result(pthread_rwlock_tryrdlock(rw_of(lock)));
}

int k_rw_trywrlock(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    return host_result(pthread_rwlock_trywrlock(rw_of(lock)));
}

int k_rw_unlock(uint64_t* lock) {
    if (!lock) return KERR_EINVAL;
    return host_result(pthread_rwlock_unlock(rw_of(lock)));
}

// ---------------------------------------------------------------------------
// Once-controls

int k_once(int32_t* control, GuestOnceRoutine routine) {
    if (!control || !routine) return KERR_EINVAL;
    if (once_begin(control)) {
        routine();
        once_end(control);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Thread-specific keys

int k_key_create(uint32_t* key, void* destructor) {
    (void)destructor; // accepted and never called
    if (!key) return KERR_EINVAL;
    return key_create(key);
}

int k_key_delete(uint32_t key) {
    return key_delete(key);
}

int k_setspecific(uint32_t key, const void* value) {
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_acquire)) return KERR_EINVAL;
    return pthread_setspecific(host_key[key], value) == 0 ? 0 : KERR_EINVAL;
}

void* k_getspecific(uint32_t key) {
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_acquire)) return nullptr;
    return pthread_getspecific(host_key[key]);
}
