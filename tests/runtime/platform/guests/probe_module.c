// Test module of the probe guest: the boot file needs one linked module.

int module_init(unsigned long a, void* b, void* c) {
    (void)a;
    (void)b;
    (void)c;
    return 0;
}
