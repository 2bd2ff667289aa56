/*
 * Fills the guest register file with its clear-state values and turns raw register words into
 * addresses, typed views and reported colour formats. SetDefaults builds the state in layers:
 * zeros, then one contiguous block of context registers, then short runs elsewhere. The getters
 * read what reg_array holds at the time of the call and return copies, so a view taken earlier
 * does not follow later register writes. ReportColorFormat uses no register state and works from
 * the INFO word it is given.
 */
#include "video_core/amdgpu/regs.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace AmdGpu {

namespace {

constexpr u32 TopLeft = 0x80000000;     // (0, 0), window offset disabled
constexpr u32 BottomRight = 0x40004000; // (16384, 16384)
constexpr u32 One = 0x3f800000;         // 1.0f

// Short runs of registers outside REG_ARRAY_DEFAULT.
struct DefaultRun {
    u32 offset;
    // Refers to its values without owning them. The backing arrays last as long as kDefaultRuns
    // because they are initialised with it at namespace scope; a run copied out of a
    // function-local one would dangle.
    std::initializer_list<u32> values;
};

const DefaultRun kDefaultRuns[] = {
    {0xA00D, {BottomRight}},                   // PA_SC_SCREEN_SCISSOR_BR
    {0xA1B6, {2}},                             // SPI_PS_IN_CONTROL
    {0xA204, {0x00090000, 4}},                 // PA_CL_CLIP_CNTL, PA_SU_SC_MODE_CNTL
    {0xA295, {0x100, 0x80, 2}},                // VGT_GS_PER_ES, VGT_ES_PER_GS, VGT_GS_PER_VS
    {0xA2AA, {0x1000}},                        // IA_MULTI_VGT_PARAM
    {0xA2F7, {0x1000}},                        // PA_SC_LINE_CNTL
    {0xA2F9, {5, One, One, One, One}},         // PA_SU_VTX_CNTL, PA_CL_GB_*_ADJ
    {0xA316, {0xe, 0x10}},                     // VGT_VERTEX_REUSE_BLOCK_CNTL, VGT_OUT_DEALLOC_CNTL
};

} // namespace

// clang-format off
const std::array<u32, 85> REG_ARRAY_DEFAULT{
    0,                                      // PA_SC_WINDOW_OFFSET
    TopLeft, BottomRight,                   // PA_SC_WINDOW_SCISSOR_TL, _BR
    0xdeadbeef,                             // PA_SC_CLIPRECT_RULE
    0, BottomRight, 0, BottomRight,         // PA_SC_CLIPRECT_0-3 TL/BR
    0, BottomRight, 0, BottomRight,
    0xaa99aaaa,                             // PA_SC_EDGERULE
    0,                                      // PA_SU_HARDWARE_SCREEN_OFFSET
    0xdeadbeef, 0xdeadbeef,                 // CB_TARGET_MASK, CB_SHADER_MASK
    TopLeft, BottomRight,                   // PA_SC_GENERIC_SCISSOR_TL, _BR
    0, 0,
    TopLeft, BottomRight, TopLeft, BottomRight, // PA_SC_VPORT_SCISSOR_0-15 TL/BR
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    TopLeft, BottomRight, TopLeft, BottomRight,
    0, One, 0, One, 0, One, 0, One,         // PA_SC_VPORT_ZMIN_0-15 / ZMAX
    0, One, 0, One, 0, One, 0, One,
    0, One, 0, One, 0, One, 0, One,
    0, One, 0, One, 0, One, 0, One,
    0x2a00161a,                             // PA_SC_RASTER_CONFIG
};
// clang-format on

void Regs::SetDefaults() {
    // Has to come first: the copies below touch only some registers, so values left by earlier
    // writes would survive in the others.
    reg_array.fill(0);
    std::ranges::copy(REG_ARRAY_DEFAULT, reg_array.begin() + RegArrayDefaultBase);
    for (const DefaultRun& run : kDefaultRuns) {
        std::ranges::copy(run.values, reg_array.begin() + run.offset);
    }
}

u64 Regs::ShaderProgramAddress(u32 lo_offset) const {
    // HI is widened before the shift so its bits are kept. LO 0x123400 and HI 1 pair up as
    // 0x100123400, which returns 0x10012340000.
    const u64 pair = (u64{reg_array[lo_offset + 1]} << 32) | reg_array[lo_offset];
    return (pair & 0xffffffffffULL) << 8;
}

namespace {
template <typename View>
View ViewAt(const std::array<u32, Regs::NumRegs>& words, u32 offset) {
    // Copying into an array of the view's own size lets bit_cast build the view without aliasing
    // reg_array. A view whose size is not a multiple of 4 fails to compile.
    std::array<u32, sizeof(View) / 4> group;
    std::copy_n(words.begin() + offset, group.size(), group.begin());
    return std::bit_cast<View>(group);
}
} // namespace

ColorBuffer Regs::GetColorBuffer(u32 target) const {
    // Target 2 starts at 0xA318 + 2 * 15 = 0xA336; target must be below NumColorBuffers.
    return ViewAt<ColorBuffer>(reg_array, Reg::CbColor0Base + target * Reg::CbColorStride);
}

DepthBuffer Regs::GetDepthBuffer() const {
    return ViewAt<DepthBuffer>(reg_array, Reg::DbZInfo);
}

u64 Regs::ColorBufferAddress(u32 target) const {
    const ColorBuffer buffer = GetColorBuffer(target);
    return buffer.IsLinearGeneral() ? buffer.Address() | (buffer.view & 0xff) : buffer.Address();
}

// 0x620 holds format 8 and type 6 and comes back as {9, 9}.
ReportedColorFormat ReportColorFormat(u32 color_info) {
    const u32 format = (color_info >> 2) & 0x1f;
    const u32 type = (color_info >> 8) & 7;
    // 8, 18 and 7 are reported as 9, 17 and 6 whatever the number type.
    const u32 data = format == 8 ? 9 : format == 18 ? 17 : format == 7 ? 6 : format;
    if (type == 0) {
        // For type 0 the raw format decides: 0x10 (format 4) gives {4, 4}, while 0x28 (format 10)
        // gives {10, 0}.
        const bool uint = format == 4 || format == 11 || format == 13 || format == 14;
        return {data, uint ? 4u : 0u};
    }
    switch (type) {
    case 2:
        return {data, 4};
    case 3:
        return {data, 5};
    case 6:
        return {data, 9};
    case 7:
        return {data, format == 1 ? 4u : 7u};
    default:
        return {data, type};
    }
}

} // namespace AmdGpu
