// The GPU library's guest-memory view as the pipeline cache and rasterizer
// tests need it,
// without the library's game window (the tests bring their own): reads go
// through the host's guarded read, the rest as far as they reach.
#include <cstring>

#include "common/host_hooks.h"
#include "core/memory.h"

namespace Core {

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) {
    const std::size_t copied = Common::Host::ReadGuestMemory(destination, address, size);
    std::memset(destination + copied, 0, size - copied);
}

bool MemoryManager::TryWriteBacking(void*, const void*, u64) {
    return false;
}

// No mappings are recorded here, so there are none to replay.
void MemoryManager::SetRasterizer(VideoCore::RasterizerInterface* rasterizer_) {
    rasterizer = rasterizer_;
}

u64 MemoryManager::ClampRangeSize(u64, u64 size) {
    return size;
}

} // namespace Core
