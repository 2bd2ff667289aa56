#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace AmdGpu {
// How a shader reinterprets a fetched or stored component; defined with the
// GPU format tables.
enum class NumberConversion : u32;
} // namespace AmdGpu

namespace Shader::IR {

/// sRGB to linear for one component.
F32 ApplyGammaToLinear(IREmitter& ir, const F32& c);

/// Converts one component after a read (conversions 0-7).
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              AmdGpu::NumberConversion conversion);

/// Converts one component before a write (conversions 0-6; sRGB has no write form).
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion);

} // namespace Shader::IR
