#include "video_core/amdgpu/registers.h"

#include <utility>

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
    CompMapping m = mrt_swizzles[static_cast<u32>(CompSwap())][row];
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        for (CompSwizzle* s : {&m.r, &m.g, &m.b, &m.a}) {
            if (*s == A) {
                *s = R;
            }
        }
        break;
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        std::swap(m.r, m.b);
        break;
    case DataFormat::Format10_10_10_2:
        m = {m.a, m.b, m.g, m.r};
        break;
    case DataFormat::Format4_4_4_4:
        m = {m.g, m.b, m.a, m.r};
        break;
    default:
        break;
    }
    return m;
}

} // namespace AmdGpu
