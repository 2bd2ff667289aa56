#pragma once

// Shared by the freestanding test guests (host gcc, no C library): the
// process-parameter block the loader looks for in an executable.

// Size word, "ORBI" at byte 8, SDK version at byte 16.
struct ProcParam {
    unsigned long size;
    unsigned int magic;
    unsigned int entries;
    unsigned int sdk_version;
    unsigned int pad[3];
};
const struct ProcParam sce_process_param = {sizeof(struct ProcParam), 0x4942524F, 1, 0x4508101, {0}};
