// Test executable whose every import is an export of the linked module.

extern long mod_twice(long a);
extern int mod_value;

long guest_call_module(long a) {
    return mod_twice(a) + mod_value;
}

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    exit_fn();
}
