// The boot file of the player guest needs one linked module; this one has
// only an initialiser.

int module_init(unsigned long argc, void* argv, void* param) {
    (void)argc;
    (void)argv;
    (void)param;
    return 0;
}
