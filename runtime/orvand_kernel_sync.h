#pragma once

// Guest synchronisation objects: the game's mutexes, condition variables,
// read-write locks, once-controls and thread-specific keys, answered by host
// objects (mutexes: a lock word and an event; the rest: POSIX-threads
// objects). A guest object is an 8-byte slot in guest memory that
// holds 0 (not bound yet, e.g. statically initialised) or the address of a
// binding block; the host object lives at block + kSyncBlockHeader. Every
// function is guest-callable (System V) and runs on the calling guest thread.

#include <cstddef>
#include <cstdint>

// Bytes of the zero-filled header in front of the host object in a binding block.
inline constexpr size_t kSyncBlockHeader = 256;
// Number of thread-specific keys (guest keys are 0-255).
inline constexpr uint32_t kSyncKeyCount = 256;

// Guest mutex types.
enum : int {
    kMutexErrorCheck = 1,
    kMutexRecursive = 2,
    kMutexNormal = 3,
    kMutexAdaptive = 4,
};

// Mutex attribute object, the start of a zero-filled 256-byte block.
struct MutexAttr {
    int type;
};

using GuestOnceRoutine = void(__attribute__((sysv_abi)) *)();


__attribute__((sysv_abi)) int k_mutexattr_init(uint64_t* attr);
__attribute__((sysv_abi)) int k_mutexattr_destroy(uint64_t* attr);
__attribute__((sysv_abi)) int k_mutexattr_settype(uint64_t* attr, int type);
__attribute__((sysv_abi)) int k_mutexattr_setprotocol(uint64_t* attr, int protocol);

__attribute__((sysv_abi)) int k_mutex_init(uint64_t* mutex, uint64_t* attr, const char* name);
__attribute__((sysv_abi)) int k_mutex_destroy(uint64_t* mutex);
__attribute__((sysv_abi)) int k_mutex_lock(uint64_t* mutex);
__attribute__((sysv_abi)) int k_mutex_trylock(uint64_t* mutex);
__attribute__((sysv_abi)) int k_mutex_unlock(uint64_t* mutex);

__attribute__((sysv_abi)) int k_cond_init(uint64_t* cond, uint64_t* attr, const char* name);
__attribute__((sysv_abi)) int k_cond_destroy(uint64_t* cond);
__attribute__((sysv_abi)) int k_cond_wait(uint64_t* cond, uint64_t* mutex);
__attribute__((sysv_abi)) int k_cond_timedwait(uint64_t* cond, uint64_t* mutex, uint32_t usec);
__attribute__((sysv_abi)) int k_cond_signal(uint64_t* cond);
__attribute__((sysv_abi)) int k_cond_broadcast(uint64_t* cond);

__attribute__((sysv_abi)) int k_rw_init(uint64_t* lock, uint64_t* attr, const char* name);
__attribute__((sysv_abi)) int k_rw_destroy(uint64_t* lock);
__attribute__((sysv_abi)) int k_rw_rdlock(uint64_t* lock);
__attribute__((sysv_abi)) int k_rw_wrlock(uint64_t* lock);
__attribute__((sysv_abi)) int k_rw_tryrdlock(uint64_t* lock);
__attribute__((sysv_abi)) int k_rw_trywrlock(uint64_t* lock);
__attribute__((sysv_abi)) int k_rw_unlock(uint64_t* lock);

__attribute__((sysv_abi)) int k_once(int32_t* control, GuestOnceRoutine routine);

__attribute__((sysv_abi)) int k_key_create(uint32_t* key, void* destructor);
__attribute__((sysv_abi)) int k_key_delete(uint32_t key);
__attribute__((sysv_abi)) int k_setspecific(uint32_t key, const void* value);
__attribute__((sysv_abi)) void* k_getspecific(uint32_t key);

