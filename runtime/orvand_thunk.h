#pragma once

// Import thunks: every guest call of an import bound to a host function goes
// through a 32-byte stub in the thunk area behind the guest image. The first
// call of each import is logged once; afterwards the stub jumps straight to the
// host function, or with counting on keeps counting every call.
//
// Area for n imports: n stubs of 32 bytes, then n 64-bit jump slots, then the
// address of the common first-call routine.

#include <atomic>
#include <cstddef>
#include <cstdint>

struct ThunkInfo {
    const char* nid_lib;             // "NID#library"
    const char* name;                // symbol name, "" when unknown
    const char* origin;              // "runtime", "gpu" or "lumonet"
    void* target;                    // host function
    std::atomic<int> called;         // set by the first call
    std::atomic<uint64_t> calls;     // calls counted (counting on)
    uint64_t reported;               // `calls` at the last report
};

// Bytes of the thunk area for n imports (before rounding to the page).
size_t rt_thunk_bytes(size_t n);
// Takes the area (rt_thunk_bytes(n) bytes, writable) for n imports.
void rt_thunks_init(void* area, size_t n);
// The guest-callable entry of import `index`, bound to `target`. The first call
// for an index writes its stub; later calls return the same entry unchanged.
void* rt_thunk_for(uint32_t index, void* target, const char* nid_lib, const char* name,
                   const char* origin);
void rt_thunk_set_counting(int on);
// The periodic import report (counting on only).
void rt_thunk_report();

// Test and report access: the jump slot and the record of import `index`.
uint64_t rt_thunk_slot(uint32_t index);
const ThunkInfo* rt_thunk_info(uint32_t index);

extern "C" {
// Entered from a stub with the import index in r11d and the guest's return
// address on top of the stack; keeps every argument register.
void rt_first_call_common();
// Logs the first call of an import and returns the host address to continue at.
__attribute__((sysv_abi)) uint64_t rt_first_call(uint32_t index, uint64_t caller, uint64_t a0);
}
