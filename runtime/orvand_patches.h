#pragma once

// Code patches of the supported build: native 60 fps, widescreen (Hor+) and a
// trace of the game's perspective projections. Each proves the layout, the
// original bytes, its empty cave, its constants and that no relocation touches
// what it changes before it writes anything, so a patch is applied whole or not
// at all. Applied on the main thread after the imports are bound and before the
// page protections are set. Offsets are from the image base.

#include <cstddef>
#include <cstdint>

#include "formats/boot_file.h"

// The mapped image as the patches check and change it.
struct PatchImage {
    uint8_t* base;
    const tundra::boot::Segment* segs;
    size_t seg_count;
    const tundra::boot::Reloc* relocs;
    size_t reloc_count;
};

// Each returns whether it applied; a refusal is logged and changes nothing.
// A rate of 30 does nothing and logs nothing.
bool native_rate_patch(int rate, const PatchImage& image);
// scale_cell: the GPU library's widescreen scale cell (null: the library is off).
bool widescreen_patch(float* scale_cell, const PatchImage& image);
bool projection_trace_patch(bool widescreen_applied, const PatchImage& image);

// Offsets the patches use (tests plant the original code at them).
namespace patch_layout {
inline constexpr uint64_t kSegmentSize = 0x7300E4;
inline constexpr uint64_t kPresentSite = 0x433E6A;
inline constexpr uint64_t kPresentResume = 0x433E73;
inline constexpr uint64_t kRateCave = 0x730100;
inline constexpr uint64_t kRateCaveBytes = 31;
inline constexpr uint64_t kFrameCounter = 0x81F374;
inline constexpr uint64_t kRateSite = 0x1E01B1;
inline constexpr uint64_t kProjectionSite = 0x3EC310;
inline constexpr uint64_t kProjectionResume = 0x3EC319;
inline constexpr uint64_t kWideCave = 0x730140;
inline constexpr uint64_t kWideCaveBytes = 88;
inline constexpr uint64_t kTraceCave = 0x730200;
inline constexpr uint64_t kTraceCaveWithWide = 93;
inline constexpr uint64_t kTraceCaveAlone = 102;

// The displaced prologue at the projection site.
inline constexpr uint8_t kPrologue[9] = {0x55, 0x48, 0x89, 0xE5, 0x53, 0x48, 0x83, 0xEC, 0x18};
inline constexpr uint8_t kPresentBytes[9] = {0x44, 0x89, 0xFE, 0xFF, 0x90, 0xF0, 0x00, 0x00, 0x00};
inline constexpr uint8_t kRateBytes[10] = {0xBF, 0x1E, 0x00, 0x00, 0x00,
                                           0xE8, 0x75, 0x41, 0x22, 0x00};

// The rate constants: offset, expected bits, new bits.
struct RateConstant {
    uint64_t offset;
    uint32_t expected;
    uint32_t value;
};
inline constexpr RateConstant kRateConstants[6] = {
    {0x585C08, 0x3D088889, 0x3C888889}, // per-frame step 1/30 -> 1/60
    {0x5791EC, 0x41F00000, 0x42700000}, // 30.0 -> 60.0
    {0x5791F0, 0x41F00000, 0x42700000},
    {0x575868, 0x41F00000, 0x42700000},
    {0x57586C, 0x41F00000, 0x42700000},
    {0x579200, 0x41F00000, 0x42700000},
};
} // namespace patch_layout

// ---------------------------------------------------------------------------
// Projection records of the trace

struct ProjRecord {
    uint64_t site; // return-address offset in the image
    float fov, scale, aspect, znear, zfar;
    uint64_t count;
};
inline constexpr uint32_t kProjRecords = 64;

// Called from the trace cave: args points to five 16-byte slots holding the
// projection's first five float arguments (fov, scale, aspect as height/width,
// near, far).
__attribute__((sysv_abi)) void proj_trace(const void* args, uint64_t return_address);
void proj_record(const void* args, uint64_t return_address);

// Tests: a copy of the records (returns how many), the calls recorded, and a
// fresh start with the image base that sites are taken from.
uint32_t proj_entries(ProjRecord out[kProjRecords]);
uint64_t proj_call_count();
void proj_reset(const uint8_t* image_base);
