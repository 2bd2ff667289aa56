/*
 * Reserves and commits pages in one VirtualAlloc call and gives them back whole.
 */
#include "common/virtual_memory.h"

#include <windows.h>

namespace Common {

void* AllocateZeroedMemory(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedMemory(void* address) {
    if (address != nullptr) {
        // MEM_RELEASE requires size 0 and the exact address that VirtualAlloc returned.
        VirtualFree(address, 0, MEM_RELEASE);
    }
}

} // namespace Common
