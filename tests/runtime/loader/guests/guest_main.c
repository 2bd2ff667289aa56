// Test executable: calls and reads imports of every kind the loader binds.

extern long test_add(long a, long b);                       // host row
extern double test_mix(long a, double x, double y, long b); // host row, vector arguments
extern long test_missing(long a);                           // nothing provides it
extern long mod_twice(long a);                              // export of the linked module
extern long raw_symbol_fn(long a);                          // import without a library
extern int test_counter[4];                                 // host data row
extern int test_missing_data;                               // nothing provides it
extern int mod_value;                                       // data export of the module

#include "tests/runtime/support/guest.h"

// A second relocation of test_missing (beside the call's GOT slot).
long (*volatile missing_ptr)(long) = test_missing;
// A data import with an addend.
int* volatile counter_third = &test_counter[2];
// Image-relative pointers.
static long local_value = 77;
long* volatile local_ptr = &local_value;

long guest_call_add(long a, long b) {
    return test_add(a, b);
}

// "+ 1" keeps this from a tail jump, so test_add's first caller is guest code.
long guest_call_add_first(long a, long b) {
    return test_add(a, b) + 1;
}

double guest_call_mix(long a, double x, double y, long b) {
    return test_mix(a, x, y, b);
}

// "+ 1" keeps the calls from becoming tail jumps, so the caller is guest code.
long guest_call_missing(long a) {
    return test_missing(a) + 1;
}

long guest_call_missing_ptr(long a) {
    return missing_ptr(a) + 1;
}

long guest_call_module(long a) {
    return mod_twice(a);
}

long guest_call_raw(long a) {
    return raw_symbol_fn(a) + 1;
}

int guest_read_counter(int i) {
    return test_counter[i];
}

int* guest_counter_third(void) {
    return counter_third;
}

int guest_read_missing_data(void) {
    return test_missing_data;
}

int guest_read_mod_value(void) {
    return mod_value;
}

long guest_read_local(void) {
    return *local_ptr;
}

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    test_add(1, 2);
    exit_fn();
}
