#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

/// sRGB to linear for one component.
F32 ApplyGammaToLinear(IREmitter& ir, const F32& c);

/// Converts one component after a read (conversions 0-7).
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              AmdGpu::NumberConversion conversion);

/// Converts one component before a write (conversions 0-6; sRGB has no write form).
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion);

/// The F32x4 `vector` read through `swizzle`: selector 0 gives 0.0, 1 gives
/// 1.0, 4-7 components 0-3, and the unnamed values 2 and 3 give 0.0.
Value ApplySwizzle(IREmitter& ir, const Value& vector, const AmdGpu::CompMapping& swizzle);

/// The F32x4 to write so that reading it through `swizzle` gives `vector`: each
/// channel takes the first position whose selector names it, 0.0 when none does.
Value ApplyInverseSwizzle(IREmitter& ir, const Value& vector, const AmdGpu::CompMapping& swizzle);

} // namespace Shader::IR
