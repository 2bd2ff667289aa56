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

namespace {

// Kernel results: the platform's error base plus the guest's error number.
constexpr int kernel_error(int n) {
    return static_cast<int>(0x80020000u + static_cast<uint32_t>(n));
}
constexpr int kEinval = kernel_error(22);
constexpr int kEagain = kernel_error(11);

// The host thread layer numbers its failures its own way (ETIMEDOUT is 138
// here); the guest sees the platform's numbers.
int guest_errno(int host) {
    switch (host) {
    case EPERM: return 1;
    case EBUSY: return 16;
    case EINVAL: return 22;
    case EDEADLK: return 36;
    case ETIMEDOUT: return 60;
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

int host_mutex_type(int guest_type) {
    switch (guest_type) {
    case kMutexRecursive: return PTHREAD_MUTEX_RECURSIVE;
    case kMutexNormal: return PTHREAD_MUTEX_NORMAL;
    default: return PTHREAD_MUTEX_ERRORCHECK; // error-checking, adaptive, unset
    }
}

void mutex_init(void* object, int guest_type) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, host_mutex_type(guest_type));
    pthread_mutex_init(static_cast<pthread_mutex_t*>(object), &a);
    pthread_mutexattr_destroy(&a);
}

void cond_init(void* object, int) {
    // Timed waits give an absolute time on the real-time clock.
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_REALTIME);
    pthread_cond_init(static_cast<pthread_cond_t*>(object), &a);
    pthread_condattr_destroy(&a);
}

void rw_init(void* object, int) {
    pthread_rwlock_init(static_cast<pthread_rwlock_t*>(object), nullptr);
}

pthread_mutex_t* mutex_of(uint64_t* slot, int guest_type) {
    return bind<pthread_mutex_t>(slot, mutex_init, guest_type);
}

pthread_cond_t* cond_of(uint64_t* slot) {
    return bind<pthread_cond_t>(slot, cond_init);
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
        if (rc != 0) return rc == EAGAIN ? kEagain : host_result(rc);
        host_key_used[i].store(true, std::memory_order_release);
        *key = i;
        return 0;
    }
    return kEagain;
}

__attribute__((noinline)) int key_delete(uint32_t key) {
    std::lock_guard<std::mutex> lock(g_lazy);
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_relaxed)) return kEinval;
    host_key_used[key].store(false, std::memory_order_release);
    pthread_key_delete(host_key[key]);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Mutex attributes

int k_mutexattr_init(uint64_t* attr) {
    if (!attr) return kEinval;
    auto* a = static_cast<MutexAttr*>(std::calloc(1, kSyncBlockHeader));
    if (!a) std::abort();
    a->type = kMutexErrorCheck;
    *attr = reinterpret_cast<uint64_t>(a);
    return 0;
}

int k_mutexattr_destroy(uint64_t* attr) {
    if (!attr) return kEinval;
    std::free(attr_of(attr));
    *attr = 0;
    return 0;
}

int k_mutexattr_settype(uint64_t* attr, int type) {
    MutexAttr* a = attr_of(attr);
    if (!a || type < kMutexErrorCheck || type > kMutexAdaptive) return kEinval;
    a->type = type;
    return 0;
}

int k_mutexattr_setprotocol(uint64_t* attr, int protocol) {
    (void)protocol; // priority protocols have no meaning for host threads
    return attr_of(attr) ? 0 : kEinval;
}

// ---------------------------------------------------------------------------
// Mutexes

int k_mutex_init(uint64_t* mutex, uint64_t* attr, const char* name) {
    (void)name;
    if (!mutex) return kEinval;
    const MutexAttr* a = attr_of(attr);
    rebind(mutex, sizeof(pthread_mutex_t), mutex_init, a ? a->type : kMutexErrorCheck);
    return 0;
}

int k_mutex_destroy(uint64_t* mutex) {
    if (!mutex) return kEinval;
    if (const uint64_t block = unbind(mutex)) {
        pthread_mutex_destroy(object_at<pthread_mutex_t>(block));
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_mutex_lock(uint64_t* mutex) {
    if (!mutex) return kEinval;
    return host_result(pthread_mutex_lock(mutex_of(mutex, kMutexErrorCheck)));
}

int k_mutex_trylock(uint64_t* mutex) {
    if (!mutex) return kEinval;
    return host_result(pthread_mutex_trylock(mutex_of(mutex, kMutexErrorCheck)));
}

int k_mutex_unlock(uint64_t* mutex) {
    if (!mutex) return kEinval;
    const int rc = pthread_mutex_unlock(mutex_of(mutex, kMutexErrorCheck));
    // The host calls an unlock of a mutex that nobody holds invalid; for the
    // guest it is a mutex the caller does not own.
    return rc == EINVAL ? kernel_error(1) : host_result(rc);
}

// ---------------------------------------------------------------------------
// Condition variables

int k_cond_init(uint64_t* cond, uint64_t* attr, const char* name) {
    (void)attr;
    (void)name;
    if (!cond) return kEinval;
    rebind(cond, sizeof(pthread_cond_t), cond_init, 0);
    return 0;
}

int k_cond_destroy(uint64_t* cond) {
    if (!cond) return kEinval;
    if (const uint64_t block = unbind(cond)) {
        pthread_cond_destroy(object_at<pthread_cond_t>(block));
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_cond_wait(uint64_t* cond, uint64_t* mutex) {
    if (!cond || !mutex) return kEinval;
    pthread_mutex_t* m = mutex_of(mutex, kMutexErrorCheck);
    return host_result(pthread_cond_wait(cond_of(cond), m));
}

int k_cond_timedwait(uint64_t* cond, uint64_t* mutex, uint32_t usec) {
    if (!cond || !mutex) return kEinval;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += usec / 1000000;
    until.tv_nsec += static_cast<long>(usec % 1000000) * 1000;
    if (until.tv_nsec > 999999999) {
        until.tv_nsec -= 1000000000;
        until.tv_sec += 1;
    }
    pthread_mutex_t* m = mutex_of(mutex, kMutexErrorCheck);
    return host_result(pthread_cond_timedwait(cond_of(cond), m, &until));
}

int k_cond_signal(uint64_t* cond) {
    if (!cond) return kEinval;
    return pthread_cond_signal(cond_of(cond)) == 0 ? 0 : kEinval;
}

int k_cond_broadcast(uint64_t* cond) {
    if (!cond) return kEinval;
    return pthread_cond_broadcast(cond_of(cond)) == 0 ? 0 : kEinval;
}

// ---------------------------------------------------------------------------
// Read-write locks

int k_rw_init(uint64_t* lock, uint64_t* attr, const char* name) {
    (void)attr;
    (void)name;
    if (!lock) return kEinval;
    rebind(lock, sizeof(pthread_rwlock_t), rw_init, 0);
    return 0;
}

int k_rw_destroy(uint64_t* lock) {
    if (!lock) return kEinval;
    if (const uint64_t block = unbind(lock)) {
        pthread_rwlock_destroy(object_at<pthread_rwlock_t>(block));
        std::free(reinterpret_cast<void*>(block));
    }
    return 0;
}

int k_rw_rdlock(uint64_t* lock) {
    if (!lock) return kEinval;
    return host_result(pthread_rwlock_rdlock(rw_of(lock)));
}

int k_rw_wrlock(uint64_t* lock) {
    if (!lock) return kEinval;
    return host_result(pthread_rwlock_wrlock(rw_of(lock)));
}

int k_rw_tryrdlock(uint64_t* lock) {
    if (!lock) return kEinval;
    return host_result(pthread_rwlock_tryrdlock(rw_of(lock)));
}

int k_rw_trywrlock(uint64_t* lock) {
    if (!lock) return kEinval;
    return host_result(pthread_rwlock_trywrlock(rw_of(lock)));
}

int k_rw_unlock(uint64_t* lock) {
    if (!lock) return kEinval;
    return host_result(pthread_rwlock_unlock(rw_of(lock)));
}

// ---------------------------------------------------------------------------
// Once-controls

int k_once(int32_t* control, GuestOnceRoutine routine) {
    if (!control || !routine) return kEinval;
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
    if (!key) return kEinval;
    return key_create(key);
}

int k_key_delete(uint32_t key) {
    return key_delete(key);
}

int k_setspecific(uint32_t key, const void* value) {
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_acquire)) return kEinval;
    return pthread_setspecific(host_key[key], value) == 0 ? 0 : kEinval;
}

void* k_getspecific(uint32_t key) {
    if (key >= kSyncKeyCount || !host_key_used[key].load(std::memory_order_acquire)) return nullptr;
    return pthread_getspecific(host_key[key]);
}
