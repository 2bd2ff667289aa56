#pragma once

#include <cstdint>

// n lock/unlock pairs of the guest mutex in `slot`, called from System V code.
__attribute__((sysv_abi)) void bench_guest_mutex_pairs(uint64_t* slot, long n);
