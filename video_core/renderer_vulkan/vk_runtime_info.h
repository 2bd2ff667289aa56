#pragma once

#include "common/types.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Vulkan {

// Fills the exported vertex-output vectors that PA_CL_VS_OUT_CNTL enables (the
// misc vector, then clip/cull vectors 0 and 1); returns how many it wrote.
u32 MapOutputs(Shader::OutputMap& outputs, u32 vs_out_cntl);

} // namespace Vulkan
