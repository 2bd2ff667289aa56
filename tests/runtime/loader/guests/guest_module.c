// Test module: exports a function and a data object, has an initialiser and TLS.

int mod_value = 5;
__thread int mod_tls = 0x1234;

long mod_twice(long a) {
    return 2 * a;
}

int module_init(unsigned long a, void* b, void* c) {
    (void)a;
    (void)b;
    (void)c;
    return 0;
}
