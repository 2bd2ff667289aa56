#pragma once

#include "shader_recompiler/ir/program.h"

namespace Shader {
struct RuntimeInfo;

/// Fragment side: discards fragments whose interpolated clip distances (one
/// new input after the used ones) are negative, when the pipeline asks.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);

} // namespace Shader

namespace Shader::Optimization {

/// Vertex side: declares the clip-plane buffer and writes one clip distance
/// per enabled user plane from the final position.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

} // namespace Shader::Optimization
