// Linked module of the synthetic game: a boot file carries at least one.

int module_init(unsigned long argc, void* argv, void* env) {
    (void)argc;
    (void)argv;
    (void)env;
    return 0;
}
