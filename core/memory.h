#pragma once

#include "common/singleton.h"
#include "common/types.h"

namespace VideoCore {
class RasterizerInterface;
}

namespace Core {

// The GPU side's view of guest memory, which the runtime owns. Holds the
// rasterizer once it registers itself; the guest mappings reported before that
// are replayed to it then.
class MemoryManager : public Common::Singleton<MemoryManager> {
public:
    // Called once by the rasterizer's constructor; sends it every recorded
    // mapping below the GPU-visible window's end.
    void SetRasterizer(VideoCore::RasterizerInterface* rasterizer);

    // Copies size guest bytes; what cannot be read becomes zeros (never a fault).
    void CopySparseMemory(u64 address, u8* destination, u64 size);

    // The runtime has no backing view to write through: always false, and the
    // caller writes guest memory itself.
    bool TryWriteBacking(void* address, const void* data, u64 size);

    // The size unchanged; the extent of a guest mapping is not known here, so
    // sizes of 1 GiB or more are only reported.
    u64 ClampRangeSize(u64 address, u64 size);

    VideoCore::RasterizerInterface* Rasterizer() const {
        return rasterizer;
    }

private:
    VideoCore::RasterizerInterface* rasterizer = nullptr; // guarded by the mapping list's mutex
};

// Ranges forwarded to the rasterizer end below 1 TiB (the guest address window).
inline constexpr u64 GpuVisibleEnd = 1ull << 40;

} // namespace Core
