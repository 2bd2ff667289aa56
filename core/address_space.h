#pragma once

#include "common/types.h"

namespace Core {

// Bits 0-2 as the host's protect callback reads them: read 1, write 2, execute 4.
enum class MemoryPermission : u32 {
    None = 0,
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    Execute = 4,
    ReadWriteExecute = 7,
};

class AddressSpace {
public:
    // Changes the protection of guest pages through the runtime; a failure is
    // fatal (the page tracking would be wrong from then on).
    static void Protect(u64 address, u64 size, MemoryPermission permission);
};

} // namespace Core
