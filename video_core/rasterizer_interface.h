#pragma once

#include "common/types.h"

namespace VideoCore {

// What the command processor and the memory views drive. Vulkan::Rasterizer
// implements it; tests use a recording fake. The map calls come with the
// mapping list's mutex held, so they must not call back into it.
class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Makes a guest range visible to the GPU side (buffer cache, page tracking).
    virtual void MapMemory(u64 base, u64 size) = 0;
    virtual void UnmapMemory(u64 base, u64 size) = 0;
};

} // namespace VideoCore
