#include "common/recursive_lock.h"

#include <array>

#include "common/assert.h"

namespace Common::Detail {

namespace {

struct RecursiveLockState {
    void* mutex = nullptr;
    RecursiveLockType type = RecursiveLockType::None;
    u32 count = 0;
};

// A thread holds only a few mutexes at once. The table is a plain array on
// purpose: a thread_local with a destructor (a map) is destroyed after the
// thread's TLS block is freed on this toolchain, corrupting the heap.
constexpr std::size_t MaxHeldMutexes = 64;
thread_local std::array<RecursiveLockState, MaxHeldMutexes> g_recursive_locks{};

RecursiveLockState* Find(void* mutex) {
    for (RecursiveLockState& state : g_recursive_locks) {
        if (state.mutex == mutex) {
            return &state;
        }
    }
    return nullptr;
}

} // namespace

bool IncrementRecursiveLock(void* mutex, RecursiveLockType kind) {
    RecursiveLockState* state = Find(mutex);
    if (state == nullptr) {
        state = Find(nullptr);
        ASSERT_MSG(state != nullptr, "More than {} mutexes held by one thread", MaxHeldMutexes);
        *state = RecursiveLockState{mutex, RecursiveLockType::None, 0};
    }
    if (state->count == 0) {
        ASSERT(state->type == RecursiveLockType::None || state->type == kind);
        state->type = kind;
        state->count = 1;
        return true;
    }
    ASSERT(state->type == kind);
    ++state->count;
    return false;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType kind) {
    RecursiveLockState* state = Find(mutex);
    ASSERT(state != nullptr);
    ASSERT(state->type == kind && state->count > 0);
    if (--state->count == 0) {
        *state = RecursiveLockState{};
        return true;
    }
    return false;
}

} // namespace Common::Detail
