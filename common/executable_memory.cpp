#include "common/executable_memory.h"

#include <windows.h>

namespace Common {

void* AllocateExecutableMemory(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ);
}

bool MakeWritable(void* address, std::size_t size) {
    DWORD previous = 0;
    return VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous) != 0;
}

bool MakeExecutable(void* address, std::size_t size) {
    DWORD previous = 0;
    if (VirtualProtect(address, size, PAGE_EXECUTE_READ, &previous) == 0) {
        return false;
    }
    return FlushInstructionCache(GetCurrentProcess(), address, size) != 0;
}

} // namespace Common
