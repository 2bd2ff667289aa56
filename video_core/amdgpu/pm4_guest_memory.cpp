// The command processor's reach into guest memory, where guest addresses are
// host addresses.

#include <cstring>

#include "core/memory.h"
#include "video_core/amdgpu/pm4_packets.h"

namespace AmdGpu {

// memcpy puts no alignment demand on the address, but the whole range must be mapped, as nothing
// here checks it.
void ReadGuest(u64 address, void* out, size_t size) {
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
}

void StoreGuest(u64 address, const void* data, size_t size) {
    std::memcpy(reinterpret_cast<void*>(address), data, size);
}

void WriteGuest(u64 address, const void* data, size_t size) {
    void* const target = reinterpret_cast<void*>(address);
    if (!Core::MemoryManager::Instance()->TryWriteBacking(target, data, size)) {
        std::memcpy(target, data, size);
    }
}

std::span<const u32> GuestDwords(u64 address, size_t dwords) {
    // The span is a view, not a copy: no dword is read here, and later guest writes show through
    // it.
    return {reinterpret_cast<const u32*>(address), dwords};
}

} // namespace AmdGpu
