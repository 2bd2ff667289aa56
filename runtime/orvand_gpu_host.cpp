#include "runtime/orvand_gpu_host.h"

// The GPU library is not linked into the runtime yet, so it never starts: every
// query answers as for a library that is off, and the host tables serve.

void* rt_gpu_resolve(const char* nid_lib) {
    (void)nid_lib;
    return nullptr;
}

const char* rt_gpu_symbol_name(const char* nid_lib) {
    (void)nid_lib;
    return "";
}

int rt_ornet_available() {
    return 0;
}

void* rt_ornet_resolve(const char* nid_lib) {
    (void)nid_lib;
    return nullptr;
}
