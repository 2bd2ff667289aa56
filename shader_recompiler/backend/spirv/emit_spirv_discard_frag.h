#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Backend::SPIRV {

// A fragment shader for pipelines without a guest pixel shader whose vertex
// stage computes clip distances the device cannot clip by: it demotes every
// fragment with a negative interpolated clip distance (a NaN one is kept).
// `outputs` is the vertex stage's output map; the distances are read where
// the vertex stage writes emulated clip distances.
std::vector<u32> EmitDiscardFragmentShader(const OutputMap& outputs);

} // namespace Shader::Backend::SPIRV
