// The guest side of the mutex benchmark, alone in its file: System V code that
// calls the guest-callable functions as the game does.

#include "bench/runtime/sync_bench_guest.h"

#include "runtime/orvand_kernel_sync.h"

namespace {

long g_guest_counter = 0;

} // namespace

__attribute__((sysv_abi, noinline)) void bench_guest_mutex_pairs(uint64_t* slot, long n) {
    for (long i = 0; i < n; ++i) {
        k_mutex_lock(slot);
        ++g_guest_counter;
        asm volatile("" : : "r"(g_guest_counter) : "memory");
        k_mutex_unlock(slot);
    }
}
