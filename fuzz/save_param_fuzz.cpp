// A save's sce_sys/param.bin as the runtime's save-data service reads it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/orvand_savedata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamFile pf;
    if (sd_param_parse(data, size, &pf)) {
        // The service compares and hands out these fields as stored.
        volatile uint64_t sink = pf.blocks + pf.param.user_param + uint64_t(pf.param.mtime);
        (void)sink;
        if (std::memcmp(pf.magic, "PDRO", 4) != 0) __builtin_trap();
    }
    return 0;
}
