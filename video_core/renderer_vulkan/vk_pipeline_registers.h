/*
 * Fixed register positions for code that reads guest GPU state as an array of 32-bit words, so
 * each constant is a word index and not a byte address. Three kinds are mixed here: absolute
 * indices, offsets to add to a stage's or color target's base, and indices that count from the
 * start of the compute program block.
 */
#pragma once

#include "common/types.h"

// Dword indices of the registers the pipeline cache reads.
namespace Vulkan::PipelineReg {

// SPI_SHADER_PGM_LO of each hardware stage (HI follows, then RSRC1, RSRC2
// and the 16 SPI_SHADER_USER_DATA words from +4), by Shader::HwStage.
inline constexpr u32 PgmLo[6] = {0x2C08, 0x2C48, 0x2C88, 0x2CC8, 0x2D08, 0x2D48};
// Added to a PgmLo entry: for stage index 1, RSRC1 is word 0x2C48 + 2 = 0x2C4A and the user data
// runs from 0x2C4C to 0x2C5B.
inline constexpr u32 PgmRsrc1 = 2; // from PGM_LO
inline constexpr u32 PgmRsrc2 = 3;
inline constexpr u32 PgmUserData = 4;

// Words of AmdGpu::ComputeProgram (from COMPUTE_DISPATCH_INITIATOR).
inline constexpr u32 ComputeNumThreadX = 7;
// The compute block has its own spacing: RSRC1 lies 6 words after PGM_LO, not 2, so PgmRsrc1 and
// PgmRsrc2 must not be applied to it.
inline constexpr u32 ComputePgmLo = 12;
inline constexpr u32 ComputePgmRsrc1 = 18;
inline constexpr u32 ComputePgmRsrc2 = 19;
inline constexpr u32 ComputeUserData = 64;

inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 CbShaderMask = 0xA08F;
inline constexpr u32 SpiPsInputCntl0 = 0xA191;
inline constexpr u32 SpiPsInputEna = 0xA1B3;
inline constexpr u32 SpiPsInputAddr = 0xA1B4;
inline constexpr u32 SpiPsInControl = 0xA1B6;
inline constexpr u32 SpiBarycCntl = 0xA1B8;
inline constexpr u32 SpiShaderZFormat = 0xA1C4;
inline constexpr u32 SpiShaderColFormat = 0xA1C5;
inline constexpr u32 CbBlend0Control = 0xA1E0;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 DbShaderControl = 0xA203;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVsOutCntl = 0xA207;
inline constexpr u32 VgtGsMode = 0xA290;
inline constexpr u32 VgtGsOutPrimType = 0xA29B;
inline constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
inline constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
inline constexpr u32 VgtEsgsRingItemsize = 0xA2AB;
inline constexpr u32 VgtGsMaxVertOut = 0xA2CE;
inline constexpr u32 VgtShaderStagesEn = 0xA2D5;
inline constexpr u32 VgtLsHsConfig = 0xA2D6;
inline constexpr u32 VgtGsVertItemsize = 0xA2D7;
inline constexpr u32 VgtTfParam = 0xA2DB;
inline constexpr u32 VgtGsInstanceCnt = 0xA2E4;
inline constexpr u32 VgtStrmoutConfig = 0xA2E5;
inline constexpr u32 PaScAaConfig = 0xA2F8;
inline constexpr u32 CbColor0Base = 0xA318; // 15 dwords per target
inline constexpr u32 CbColorStride = 15;
// Target n has its info word at CbColor0Base + n * CbColorStride + CbColorInfo; for n = 2 that is
// 0xA318 + 30 + 4 = 0xA33A.
inline constexpr u32 CbColorInfo = 4; // from CB_COLORn_BASE
inline constexpr u32 CbColorAttrib = 5;
inline constexpr u32 VgtPrimitiveType = 0xC242;

// VGT_SHADER_STAGES_EN values the cache draws with.
inline constexpr u32 StagesVsPs = 0;
inline constexpr u32 StagesTessellation = 0x45;
// Not the OR of the tessellation and geometry values (0x45 | 0xB0 is 0xF5), so it can't be
// composed from them.
inline constexpr u32 StagesTessellationGeometry = 0xAD;
inline constexpr u32 StagesGeometry = 0xB0;

// AmdGpu::PrimitiveType values the stage records test.
inline constexpr u32 PrimRectList = 17;
inline constexpr u32 PrimQuadList = 19;

} // namespace Vulkan::PipelineReg
