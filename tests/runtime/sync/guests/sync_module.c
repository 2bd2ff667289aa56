// The one linked module the boot format needs beside the test executable; its
// TLS template (16 bytes of data, then zeros) serves the dynamic TLS tests.

__attribute__((used)) __thread unsigned int sync_tls_data[4] = {0x11111111, 0x22222222, 0x33333333,
                                                                 0x44444444};
__attribute__((used)) __thread unsigned char sync_tls_zero[100];

int module_init(unsigned long argc, void* argv, void* env) {
    (void)argc;
    (void)argv;
    (void)env;
    return 0;
}
