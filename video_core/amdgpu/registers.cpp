#include "video_core/amdgpu/registers.h"

namespace AmdGpu {

namespace {
constexpr CompSwizzle Z = CompSwizzle::Zero;
constexpr CompSwizzle R = CompSwizzle::Red;
constexpr CompSwizzle G = CompSwizzle::Green;
constexpr CompSwizzle B = CompSwizzle::Blue;
constexpr CompSwizzle A = CompSwizzle::Alpha;
} // namespace

const std::array<std::array<CompMapping, 4>, 4> mrt_swizzles{{
    // Standard
    {{{R, Z, Z, Z}, {R, G, Z, Z}, {R, G, B, Z}, {R, G, B, A}}},
    // Alternate
    {{{G, Z, Z, Z}, {R, A, Z, Z}, {R, G, A, Z}, {B, G, R, A}}},
    // StandardReverse
    {{{B, Z, Z, Z}, {G, R, Z, Z}, {B, G, R, Z}, {A, B, G, R}}},
    // AlternateReverse
    {{{A, Z, Z, Z}, {A, R, Z, Z}, {A, G, R, Z}, {A, R, G, B}}},
}};

CompMapping ColorBuffer::Swizzle() const {
    const DataFormat format = GetDataFmt();
    const u32 components = NumComponents(format);
    // A format without components has no row; read it as one component so
    // that its default clear lanes still come out.
    const u32 row = components == 0 ? 0 : components - 1;
    return RemapSwizzle(format, mrt_swizzles[static_cast<u32>(CompSwap())][row]);
}

} // namespace AmdGpu
