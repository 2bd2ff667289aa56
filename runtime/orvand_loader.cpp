#include "runtime/orvand_rt.h"

#include <cstdio>

int rt_main(int, char**) {
    // The start sequence is not built yet; say so instead of pretending to run.
    std::fputs("FATAL: the runtime's start sequence is not built yet\n", stderr);
    return 2;
}
