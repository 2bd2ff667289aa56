#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/registers.h"

namespace AmdGpu {

// Dword offsets of the registers that the command processor and the
// rasterizer read by number.
namespace Reg {
inline constexpr u32 ConfigBase = 0x2000;  // SET_CONFIG_REG
inline constexpr u32 ShBase = 0x2C00;      // SET_SH_REG
inline constexpr u32 ContextBase = 0xA000; // SET_CONTEXT_REG
inline constexpr u32 UconfigBase = 0xC000; // SET_UCONFIG_REG, up to 0xCFFF

inline constexpr u32 SpiShaderPgmLoPs = 0x2C08; // HI follows
inline constexpr u32 SpiShaderPgmLoVs = 0x2C48; // HI follows
inline constexpr u32 ComputeDispatchInitiator = 0x2E00;
inline constexpr u32 DbRenderControl = 0xA000;
inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbHtileDataBase = 0xA005;
inline constexpr u32 DbDepthBoundsMin = 0xA008;
inline constexpr u32 DbDepthBoundsMax = 0xA009;
inline constexpr u32 DbStencilClear = 0xA00A;
inline constexpr u32 DbDepthClear = 0xA00B;
inline constexpr u32 PaScScreenScissorTl = 0xA00C;
inline constexpr u32 PaScScreenScissorBr = 0xA00D;
inline constexpr u32 DbZInfo = 0xA010; // DB_Z_INFO .. DB_DEPTH_SLICE: the depth target
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 DbZWriteBase = 0xA014;
inline constexpr u32 DbStencilWriteBase = 0xA015;
inline constexpr u32 DbDepthSize = 0xA016;
inline constexpr u32 TaBcBaseAddr = 0xA020;
inline constexpr u32 PaScWindowOffset = 0xA080;
inline constexpr u32 PaScWindowScissorTl = 0xA081;
inline constexpr u32 PaScWindowScissorBr = 0xA082;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 PaScGenericScissorTl = 0xA090;
inline constexpr u32 PaScGenericScissorBr = 0xA091;
inline constexpr u32 PaScVportScissor0Tl = 0xA094;
inline constexpr u32 VgtIndxOffset = 0xA102;
inline constexpr u32 VgtMultiPrimIbResetIndx = 0xA103;
inline constexpr u32 CbBlendRed = 0xA105;
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
inline constexpr u32 PaClVport0XScale = 0xA10F;
inline constexpr u32 PaClUcp0X = 0xA16F;
inline constexpr u32 VgtDmaBaseHi = 0xA1F9;
inline constexpr u32 VgtDmaBase = 0xA1FA;
inline constexpr u32 VgtDrawInitiator = 0xA1FC;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVteCntl = 0xA206;
inline constexpr u32 PaSuLineCntl = 0xA282;
inline constexpr u32 PaScModeCntl0 = 0xA292;
inline constexpr u32 VgtDmaMaxSize = 0xA29E;
inline constexpr u32 VgtDmaIndexType = 0xA29F;
inline constexpr u32 VgtMultiPrimIbResetEn = 0xA2A5;
inline constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
inline constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
inline constexpr u32 PaSuPolyOffsetClamp = 0xA2DF;
inline constexpr u32 PaSuPolyOffsetFrontScale = 0xA2E0;
inline constexpr u32 PaSuPolyOffsetFrontOffset = 0xA2E1;
inline constexpr u32 PaSuPolyOffsetBackScale = 0xA2E2;
inline constexpr u32 PaSuPolyOffsetBackOffset = 0xA2E3;
// CB_COLORi_*: 15 dwords per target from CB_COLOR0_BASE.
inline constexpr u32 CbColor0Base = 0xA318;
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 CbColorPitch = 1; // offsets within one target
inline constexpr u32 CbColorSlice = 2;
inline constexpr u32 CbColorView = 3;
inline constexpr u32 CbColorInfo = 4;
inline constexpr u32 CbColorCmask = 7;
inline constexpr u32 CpStrmoutCntl = 0xC03F;
inline constexpr u32 VgtPrimitiveType = 0xC242;
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;
} // namespace Reg

inline constexpr u32 NumColorBuffers = 8;

// The compute-shader register block, 80 dwords from COMPUTE_DISPATCH_INITIATOR
// (SH offsets 0x200-0x24F). Each queue keeps its own copy, not the register file.
struct ComputeProgram {
    static constexpr u32 NumWords = 80;

    std::array<u32, NumWords> words{};

    // [0] compute shader enable
    [[nodiscard]] u32 DispatchInitiator() const {
        return words[0];
    }
    [[nodiscard]] bool ComputeShaderEnabled() const {
        return (words[0] & 1) != 0;
    }
    // Thread groups in X, Y, Z.
    [[nodiscard]] u32 Dim(u32 axis) const {
        return words[1 + axis];
    }
};
static_assert(sizeof(ComputeProgram) == ComputeProgram::NumWords * 4);

// The guest register file, indexed by dword offset. The typed views of the
// register groups overlay these words; the ones the command processor reads
// itself are the accessors below.
struct Regs {
    static constexpr u32 NumRegs = 0xD000;

    std::array<u32, NumRegs> reg_array{};

    // Every word to 0, then the hardware's clear-state values (CLEAR_STATE).
    void SetDefaults();

    [[nodiscard]] u32& operator[](u32 offset) {
        return reg_array[offset];
    }
    [[nodiscard]] u32 operator[](u32 offset) const {
        return reg_array[offset];
    }

    // Address of a shader program from its LO/HI pair: 40 bits of 256-byte units.
    [[nodiscard]] u64 ShaderProgramAddress(u32 lo_offset) const;
    // Copies of the register groups as their views.
    [[nodiscard]] ColorBuffer GetColorBuffer(u32 target) const;
    [[nodiscard]] DepthBuffer GetDepthBuffer() const;
    // base << 8, ORed with the view's low byte for a linear-general target.
    [[nodiscard]] u64 ColorBufferAddress(u32 target) const;
};
static_assert(sizeof(Regs) == Regs::NumRegs * 4);

// The context registers 0xA080-0xA0D4 after CLEAR_STATE.
inline constexpr u32 RegArrayDefaultBase = 0xA080;
extern const std::array<u32, 85> REG_ARRAY_DEFAULT;

// A colour target's data and number format as the draw trace reports them,
// from CB_COLORi_INFO ([6:2] format, [10:8] number type).
struct ReportedColorFormat {
    u32 data_format;
    u32 number_format;
    bool operator==(const ReportedColorFormat&) const = default;
};
[[nodiscard]] ReportedColorFormat ReportColorFormat(u32 color_info);

} // namespace AmdGpu
