#pragma once

#include "shader_recompiler/ir/program.h"

namespace Shader {
struct RuntimeInfo;
}

namespace Shader::Optimization {

/// Rewrites the ES-GS and GS-VS ring accesses and the local stage's LDS
/// writes into attribute reads and writes, by the hardware stage; in the
/// geometry stage it also stores the copy shader's description in the Info.
void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info);

} // namespace Shader::Optimization
