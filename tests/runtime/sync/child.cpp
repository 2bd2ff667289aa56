// The child modes of runtime_sync_time_test (see main.cpp).

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/orvand_kernel_time.h"
#include "runtime/orvand_rt.h"

// Each mode opens the log given as argv[3] and ends the process its own way;
// the TLS modes load the boot file given as argv[4] first.
int run_child_mode(int argc, char** argv) {
    const char* mode = argv[2];
    rt_log_open(argv[3]);
    if (!strcmp(mode, "exit5")) {
        k_exit(5);
    } else if (!strcmp(mode, "exit-negative")) {
        k_exit(-1);
    } else if (!strcmp(mode, "stack-chk")) {
        k_stack_chk_fail();
    } else if (!strcmp(mode, "tls-unknown") || !strcmp(mode, "tls-range")) {
        if (argc < 5 || rt_boot_load(argv[4])) return 98;
        const TlsIndex index{!strcmp(mode, "tls-range") ? 9u : 3u, 0};
        k_tls_get_addr(&index);
    }
    fprintf(stderr, "child mode %s did not end the process\n", mode);
    return 99;
}
